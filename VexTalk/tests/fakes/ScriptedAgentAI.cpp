/*
 * Stands in for the model in agent tests. Both request methods follow the same path: store the
 * arguments, note the event, take the front reply from their own queue, then wait on the event
 * loop before calling back. Recording and taking happen before the first wait, so overlapping
 * requests get replies in the order they were made.
 */
#include "fakes/ScriptedAgentAI.h"

#include "Platform/Async.h"

FunctionCallingReply ScriptedAgentAI::calling(QList<ParsedToolCall> calls, QString content)
{
    return FunctionCallingReply{std::move(content), std::move(calls), StreamEnd::complete()};
}

QCoro::Task<FunctionCallingReply> ScriptedAgentAI::generateWithFunctionCalling(
    QString systemPrompt, QList<FunctionCallingMessage> conversationHistory, Json tools,
    std::function<void(const QString &)> onToken, CancelToken token)
{
    functionCallingRequests.push_back({std::move(systemPrompt), std::move(conversationHistory), std::move(tools)});
    events.append(QStringLiteral("function-calling"));
    FunctionCallingReply reply = calling({});
    if (!turns.empty()) {
        reply = std::move(turns.front());
        turns.pop_front();
    }
    // Even a zero wait suspends the coroutine, so the caller has its task back before a callback
    // runs.
    co_await sleepFor(std::chrono::milliseconds(0), token);
    // The content arrives as a single token; a reply with only tool calls triggers no callback.
    if (onToken && !reply.content.isEmpty())
        onToken(reply.content);
    co_return reply;
}

QCoro::Task<StreamEnd> ScriptedAgentAI::generateAgentStreamingResponse(QString systemPrompt, QString userPrompt,
                                                                       QList<ConversationEntry> conversationHistory,
                                                                       std::function<void(const QString &)> onToken,
                                                                       std::function<void(const QString &)> onThinking,
                                                                       CancelToken token)
{
    streamingRequests.push_back({std::move(systemPrompt), std::move(userPrompt), std::move(conversationHistory)});
    events.append(QStringLiteral("streaming"));
    StreamedReply reply;
    if (!answers.empty()) {
        reply = std::move(answers.front());
        answers.pop_front();
    }
    for (const QString &piece : reply.thinking) {
        co_await sleepFor(std::chrono::milliseconds(0), token);
        // The thinking callback may be empty, while onToken below is called unchecked and must be
        // set.
        if (onThinking)
            onThinking(piece);
    }
    for (const QString &piece : reply.tokens) {
        co_await sleepFor(std::chrono::milliseconds(0), token);
        onToken(piece);
    }
    co_return StreamEnd::complete();
}
