// The error of every record decoder in Models: which key failed and why. The coding path
// names the failing value from the outermost object inward, such as "toolCalls[0].status".
//
//   try { const ChatMessage message = decodeChatMessage(parseJson(bytes)); }
//   catch (const DecodingError &error) { logger.error(error.description()); }
#pragma once

#include "Utilities/VexTalkError.h"

class DecodingError : public VexTalkError {
public:
    enum class Kind {
        keyNotFound,    // a required key is missing
        valueNotFound,  // a required key holds null
        typeMismatch,   // a value of the wrong JSON type
        dataCorrupted,  // not JSON, an unknown raw value, a date in another form
    };

    DecodingError(Kind kind, QString codingPath, QString detail);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString &codingPath() const { return m_codingPath; }
    [[nodiscard]] const QString &detail() const { return m_detail; }

    // The same error seen from the object that holds the failing value under `component`
    // (a key, or "[i]" for a list element).
    [[nodiscard]] DecodingError inside(const QString &component) const;

private:
    Kind m_kind;
    QString m_codingPath;
    QString m_detail;
};
