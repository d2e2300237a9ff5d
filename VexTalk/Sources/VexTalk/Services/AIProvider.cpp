/*
 * Keeps the fixed name, model and address of each provider in switches and finds a provider again
 * by its name. A new provider needs a case in all three switches and an entry in kAllAIProviders,
 * which is the list the search by name walks.
 */
#include "Services/AIProvider.h"

QString rawValue(AIProvider provider)
{
    switch (provider) {
    case AIProvider::Ollama: return QStringLiteral("Ollama");
    case AIProvider::OpenAI: return QStringLiteral("OpenAI");
    case AIProvider::OpenRouter: return QStringLiteral("OpenRouter");
    }
    // Reached only with a value outside the enum, which is undefined behaviour in release builds.
    Q_UNREACHABLE();
}

std::optional<AIProvider> aiProviderFromRawValue(const QString &text)
{
    for (const AIProvider provider : kAllAIProviders) {
        if (rawValue(provider) == text)
            return provider;
    }
    return std::nullopt;
}

QString defaultModel(AIProvider provider)
{
    switch (provider) {
    case AIProvider::Ollama: return QStringLiteral("llama3.2:3b");
    case AIProvider::OpenAI: return QStringLiteral("gpt-4o-mini");
    case AIProvider::OpenRouter: return QStringLiteral("meta-llama/llama-3.2-3b-instruct:free");
    }
    Q_UNREACHABLE();
}

QString defaultBaseURL(AIProvider provider)
{
    switch (provider) {
    case AIProvider::Ollama: return QStringLiteral("http://localhost:11434");
    case AIProvider::OpenAI: return QStringLiteral("https://api.openai.com");
    case AIProvider::OpenRouter: return QStringLiteral("https://openrouter.ai/api");
    }
    Q_UNREACHABLE();
}
