// The agent's model requests, scripted: every request is recorded (and noted in `events`),
// then answered on a later turn of the event loop with the next reply the test queued.
//
//   auto ai = std::make_shared<ScriptedAgentAI>();
//   ai->turns.push_back(ScriptedAgentAI::calling({{u"filesystem"_s, {...}}}));
//   ai->answers.push_back({.tokens = {u"Done"_s}});
#pragma once

#include "Services/AgentAIClient.h"

#include <QStringList>

#include <deque>
#include <vector>

class ScriptedAgentAI final : public AgentAIClient {
public:
    struct FunctionCallingRequest {
        QString systemPrompt;
        QList<FunctionCallingMessage> messages;
        Json tools;
    };
    struct StreamingRequest {
        QString systemPrompt;
        QString userPrompt;
        QList<ConversationEntry> history;
    };
    // Reasoning pieces first, then answer pieces, each to its callback in order.
    struct StreamedReply {
        QStringList tokens;
        QStringList thinking;
    };

    // A function-calling reply with `calls` and `content`.
    [[nodiscard]] static FunctionCallingReply calling(QList<ParsedToolCall> calls, QString content = {});

    QCoro::Task<FunctionCallingReply> generateWithFunctionCalling(QString systemPrompt,
                                                                  QList<FunctionCallingMessage> conversationHistory,
                                                                  Json tools,
                                                                  std::function<void(const QString &)> onToken,
                                                                  CancelToken token) override;
    QCoro::Task<StreamEnd> generateAgentStreamingResponse(QString systemPrompt, QString userPrompt,
                                                          QList<ConversationEntry> conversationHistory,
                                                          std::function<void(const QString &)> onToken,
                                                          std::function<void(const QString &)> onThinking,
                                                          CancelToken token) override;

    // Played in order; when they run out, a turn without calls and an empty answer.
    std::deque<FunctionCallingReply> turns;
    std::deque<StreamedReply> answers;

    std::vector<FunctionCallingRequest> functionCallingRequests;
    std::vector<StreamingRequest> streamingRequests;
    // "function-calling" and "streaming" per request; tests add their callbacks' events.
    QStringList events;
};
