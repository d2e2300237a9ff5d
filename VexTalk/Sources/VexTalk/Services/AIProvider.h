// The chat services VexTalk talks to. The raw value is also the provider's name on screen
// and in log lines; base URLs have no trailing "/" because request paths are joined to them
// as plain text.
//
//   aiProviderFromRawValue(u"OpenRouter"_s);           // AIProvider::OpenRouter
//   defaultBaseURL(AIProvider::OpenRouter) + "/v1/chat/completions";
#pragma once

#include <QString>

#include <array>
#include <optional>

enum class AIProvider { Ollama, OpenAI, OpenRouter };

// Every provider in the order pickers list them.
inline constexpr std::array<AIProvider, 3> kAllAIProviders{AIProvider::Ollama, AIProvider::OpenAI,
                                                           AIProvider::OpenRouter};

// "Ollama", "OpenAI", "OpenRouter".
[[nodiscard]] QString rawValue(AIProvider provider);
// The provider whose raw value is exactly `text` (case-sensitive), else nothing.
[[nodiscard]] std::optional<AIProvider> aiProviderFromRawValue(const QString &text);
// The chat model used when none is chosen.
[[nodiscard]] QString defaultModel(AIProvider provider);
// The service's root address: "http://localhost:11434", "https://api.openai.com",
// "https://openrouter.ai/api".
[[nodiscard]] QString defaultBaseURL(AIProvider provider);
