// The two model requests of the agent, as an interface: AIService answers them for the app,
// tests play scripted replies. Both go to the Ollama chat endpoint; the function-calling
// request to the agent model, the streamed answer to the chat model.
//
//   const FunctionCallingReply reply =
//       co_await client.generateWithFunctionCalling(system, messages, tools, ignoreText, token);
//
// Main thread. Failures are the AI service's (AIError, NetworkError, CancelledError).
#pragma once

#include "Models/JsonCoding.h"
#include "Platform/CancelToken.h"
#include "Services/ChatPrompts.h"
#include "Services/FunctionCallingMessage.h"
#include "Services/FunctionCallingReply.h"
#include "Services/StreamEnd.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class AgentAIClient {
public:
    virtual ~AgentAIClient() = default;

    // One turn of the agent model with `tools` attached: its text and tool calls.
    [[nodiscard]] virtual QCoro::Task<FunctionCallingReply>
    generateWithFunctionCalling(QString systemPrompt, QList<FunctionCallingMessage> conversationHistory, Json tools,
                                std::function<void(const QString &)> onToken, CancelToken token) = 0;
    // A streamed answer of the chat model to `userPrompt`; pieces go to the callbacks as
    // they arrive.
    [[nodiscard]] virtual QCoro::Task<StreamEnd>
    generateAgentStreamingResponse(QString systemPrompt, QString userPrompt, QList<ConversationEntry> conversationHistory,
                                   std::function<void(const QString &)> onToken,
                                   std::function<void(const QString &)> onThinking, CancelToken token) = 0;
};
