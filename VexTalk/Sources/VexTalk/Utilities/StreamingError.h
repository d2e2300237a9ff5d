// The error with which the chat window ends a streamed reply that takes too long. It has no
// text of its own: the chat window writes its own texts into the message.
//
//   throw StreamingError::timeout();
#pragma once

#include "Utilities/VexTalkError.h"

#include <cstddef>
#include <functional>

class StreamingError : public VexTalkError {
public:
    enum class Kind { timeout };

    [[nodiscard]] static StreamingError timeout() { return StreamingError(Kind::timeout); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    bool operator==(const StreamingError &other) const { return m_kind == other.m_kind; }

private:
    explicit StreamingError(Kind kind) : VexTalkError(QString()), m_kind(kind) {}
    Kind m_kind;
};

template<>
struct std::hash<StreamingError> {
    size_t operator()(const StreamingError &error) const noexcept { return std::hash<int>()(int(error.kind())); }
};
