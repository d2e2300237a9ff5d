// The outside web pages the settings and the first-run wizard link to; they open in the
// default browser through UrlOpener.
#pragma once

#include "Services/AIProvider.h"

#include <QString>
#include <QUrl>

namespace WebLinks {
// The OpenAI developer platform's API-key page.
inline const QString openAIKeys = QStringLiteral("https://platform.openai.com/api-keys");
// OpenRouter's key page.
inline const QString openRouterKeys = QStringLiteral("https://openrouter.ai/keys");
// The local model runner's site.
inline const QString ollamaSite = QStringLiteral("https://ollama.com");

// The API-key page of a remote provider; an empty URL for Ollama.
inline QUrl apiKeyPage(AIProvider provider)
{
    switch (provider) {
    case AIProvider::OpenAI:
        return QUrl(openAIKeys);
    case AIProvider::OpenRouter:
        return QUrl(openRouterKeys);
    case AIProvider::Ollama:
        break;
    }
    return {};
}
} // namespace WebLinks
