// The errors of the AI providers and their streams; `description()` is the text users see.
//
//   throw AIError::ollamaError(u"model not found"_s);  // "Ollama error: model not found"
#pragma once

#include "Utilities/VexTalkError.h"

class AIError : public VexTalkError {
public:
    enum class Kind { streamError, ollamaError, invalidURL, invalidResponse, parseError, noResponse, agentRequiresOllama };

    [[nodiscard]] static AIError streamError(const QString &detail);
    [[nodiscard]] static AIError ollamaError(const QString &detail);
    [[nodiscard]] static AIError invalidURL();
    [[nodiscard]] static AIError invalidResponse();
    [[nodiscard]] static AIError parseError();
    [[nodiscard]] static AIError noResponse();
    // Agent requests go only to an Ollama server.
    [[nodiscard]] static AIError agentRequiresOllama();

    [[nodiscard]] Kind kind() const { return m_kind; }

private:
    AIError(Kind kind, QString description) : VexTalkError(std::move(description)), m_kind(kind) {}
    Kind m_kind;
};
