/*
 * Builds each error through a named factory, since the constructor is private, and pairs a kind
 * that code can test with the sentence for users. The two factories with a detail put it after a
 * fixed prefix unchanged, so "timeout" becomes "Stream error: timeout".
 */
#include "Services/AIError.h"

AIError AIError::streamError(const QString &detail)
{
    return {Kind::streamError, QStringLiteral("Stream error: ") + detail};
}

AIError AIError::ollamaError(const QString &detail)
{
    return {Kind::ollamaError, QStringLiteral("Ollama error: ") + detail};
}

AIError AIError::invalidURL()
{
    return {Kind::invalidURL, QStringLiteral("Invalid API URL")};
}

AIError AIError::invalidResponse()
{
    return {Kind::invalidResponse, QStringLiteral("Invalid response from AI")};
}

AIError AIError::parseError()
{
    return {Kind::parseError, QStringLiteral("Failed to parse response")};
}

AIError AIError::noResponse()
{
    return {Kind::noResponse, QStringLiteral("No response received from AI model")};
}

AIError AIError::agentRequiresOllama()
{
    return {Kind::agentRequiresOllama,
            QStringLiteral("Agent mode works only with the Ollama provider. Choose Ollama in Settings, or turn agent mode off.")};
}
