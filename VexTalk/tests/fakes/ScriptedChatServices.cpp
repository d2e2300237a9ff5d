/*
 * Replaces the chat's services with fakes that record requests and play back what the test
 * scripted. The service methods aren't coroutines themselves: they copy or take the script and
 * hand it to a free coroutine that owns its arguments, so a task can outlive its fake. Text,
 * streaming and agent replies run through play(), which does the waiting, callbacks and failures;
 * its wrappers turn the ending into the service's result. makeScriptedChatServices() bundles the
 * fakes with plain pointers for the test.
 */
#include "fakes/ScriptedChatServices.h"

#include "Platform/Async.h"

#include <qcoro/qcorosignal.h>

namespace {

// Holding the shared pointer in the coroutine keeps the signal's sender alive for the whole wait.
QCoro::Task<bool> awaitPending(std::shared_ptr<PendingAnswer> answer)
{
    const bool available = co_await qCoro(answer.get(), &PendingAnswer::answered);
    co_return available;
}

QCoro::Task<bool> answerAtOnce(bool available) { co_return available; }

// Plays `script` into the callbacks; touches nothing of its fake, which may be gone by the
// time a wait ends. Returns the text pieces joined.
QCoro::Task<QString> play(ScriptedStream script, TextCallback onToken, TextCallback onThinking,
                          std::function<void(const ToolCall &)> onToolCall, ChatAgent::ConfirmationHook confirm,
                          std::shared_ptr<std::vector<bool>> answers, CancelToken token)
{
    // A fresh token cuts the waits below off from the caller's cancellation.
    if (script.ignoresCancel)
        token = CancelToken();
    // Only token pieces are collected: token "Hel", thinking "hm", token "lo" gives "Hello".
    QString text;
    for (const ScriptedPiece &piece : script.pieces) {
        co_await sleepFor(piece.after, token);
        switch (piece.kind) {
        case ScriptedPiece::Kind::token:
            text += piece.text;
            onToken(piece.text);
            break;
        case ScriptedPiece::Kind::thinking:
            onThinking(piece.text);
            break;
        case ScriptedPiece::Kind::toolCall:
            onToolCall(piece.call);
            break;
        case ScriptedPiece::Kind::confirmation: {
            // Later pieces wait until the hook's task is answered, and their delays count from
            // then.
            auto asked = confirm(piece.call);
            const bool allowed = co_await std::move(asked);
            answers->push_back(allowed);
            break;
        }
        }
    }
    co_await sleepFor(script.ending.after, token);
    // A stall waits five more minutes and, if nothing cancels it, then ends like a normal reply.
    if (script.ending.kind == ScriptedEnding::Kind::stall)
        co_await sleepFor(std::chrono::minutes(5), token);
    if (script.ending.kind == ScriptedEnding::Kind::error)
        throw ScriptedError(script.ending.text);
    co_return text;
}

QCoro::Task<StreamEnd> playStream(ScriptedStream script, TextCallback onToken, TextCallback onThinking,
                                  CancelToken token)
{
    // Both values are read before `script` is moved into play(). An error ending leaves play() as
    // an exception, while an interruption is a normal return that carries its reason.
    const bool interrupted = script.ending.kind == ScriptedEnding::Kind::interrupted;
    const QString reason = script.ending.text;
    (void)co_await play(std::move(script), std::move(onToken), std::move(onThinking), {}, {}, {}, std::move(token));
    co_return interrupted ? StreamEnd::interrupted(reason) : StreamEnd::complete();
}

QCoro::Task<AgentResponse> playRun(ScriptedStream script, AgentResponse response, TextCallback onToken,
                                   TextCallback onThinking, std::function<void(const ToolCall &)> onToolCall,
                                   ChatAgent::ConfirmationHook confirm, std::shared_ptr<std::vector<bool>> answers,
                                   CancelToken token)
{
    const bool ignoresCancel = script.ignoresCancel;
    (void)co_await play(std::move(script), std::move(onToken), std::move(onThinking), std::move(onToolCall),
                        std::move(confirm), std::move(answers), token);
    // A cancellation that came too late for play()'s waits still stops the response here, so
    // `token` is copied, not moved, into play().
    if (!ignoresCancel)
        token.throwIfCancelled();
    co_return response;
}

QCoro::Task<QList<SearchResult>> answerSearch(QList<SearchResult> results, std::optional<QString> failure,
                                              std::chrono::milliseconds delay, CancelToken token)
{
    // Without a delay the task finishes before the call returns. With one, a set failure is thrown
    // only after the wait; either way it takes precedence over the results.
    if (delay > std::chrono::milliseconds(0))
        co_await sleepFor(delay, token);
    if (failure)
        throw ScriptedError(*failure);
    co_return results;
}

} // namespace

QCoro::Task<bool> ScriptedAIClient::isAvailable(CancelToken)
{
    if (availability)
        return answerAtOnce(*availability);
    // With no fixed availability, each call gets its own answer object, shared by the test's list
    // and the waiting coroutine, so calls can be settled one at a time.
    auto answer = std::make_shared<PendingAnswer>();
    pending.push_back(answer);
    return awaitPending(std::move(answer));
}

QCoro::Task<QString> ScriptedAIClient::generateResponse(QString query, QList<SearchResult>, QString,
                                                        QList<ConversationEntry> conversationHistory, CancelToken token)
{
    replyRequests.push_back({query, conversationHistory, {}});
    // `reply` is copied, so it serves call after call. With no tool or confirmation hooks passed,
    // its script can hold only token and thinking pieces.
    return play(reply, [](const QString &) {}, [](const QString &) {}, {}, {}, {}, std::move(token));
}

QCoro::Task<StreamEnd> ScriptedAIClient::generateStreamingResponse(QString query, QList<SearchResult>, QString,
                                                                   QList<ConversationEntry> conversationHistory,
                                                                   QList<AttachedFile> attachedFiles,
                                                                   TextCallback onToken, TextCallback onThinking,
                                                                   CancelToken token)
{
    streamRequests.push_back({query, conversationHistory, attachedFiles});
    ScriptedStream script;
    // Each call uses up one script; with none left, a default-constructed one plays.
    if (!streams.empty()) {
        script = std::move(streams.front());
        streams.pop_front();
    }
    return playStream(std::move(script), std::move(onToken), std::move(onThinking), std::move(token));
}

QCoro::Task<AgentResponse> RecordingAgent::processQuery(QString query, QList<ConversationEntry> conversationHistory,
                                                        TextCallback onToken, TextCallback onThinking,
                                                        std::function<void(const ToolCall &)> onToolCall,
                                                        CancelToken token)
{
    requests.push_back({query, conversationHistory, {}});
    ScriptedStream script;
    if (!runs.empty()) {
        script = std::move(runs.front());
        runs.pop_front();
    }
    // The hook and `response` are copied now, so later changes to them don't reach this run. The
    // confirmation answers go to a shared list that outlives the agent if need be.
    return playRun(std::move(script), response, std::move(onToken), std::move(onThinking), std::move(onToolCall),
                   onConfirmationRequired, confirmationAnswers, std::move(token));
}

QCoro::Task<QList<SearchResult>> ScriptedFolderSearch::search(QString query, std::optional<QString> folderPath,
                                                              int maxResults, CancelToken token, SearchFilters filters)
{
    requests.push_back({query, folderPath, maxResults, filters});
    return answerSearch(results, failure, delay, std::move(token));
}

QString RecordingExporter::exportThreadAsMarkdown(const ChatThread &thread, const QList<ChatMessage> &messages) const
{
    QStringList ids;
    for (const ChatMessage &message : messages)
        ids.append(message.id);
    // Thread "t1" with messages "a" and "b" gives "thread t1: a b".
    return QStringLiteral("thread %1: %2").arg(thread.id, ids.join(u' '));
}

ScriptedChatServices makeScriptedChatServices()
{
    ScriptedChatServices scripted;
    auto ai = std::make_unique<ScriptedAIClient>();
    auto agent = std::make_unique<RecordingAgent>();
    auto search = std::make_unique<ScriptedFolderSearch>();
    auto exporter = std::make_unique<RecordingExporter>();
    auto indexer = std::make_unique<ScriptedIndexer>();
    // These pointers are taken before the moves below, which leave the local ones null. They stay
    // valid only while the fakes' new owners in `services` keep them.
    scripted.ai = ai.get();
    scripted.agent = agent.get();
    scripted.search = search.get();
    scripted.exporter = exporter.get();
    scripted.indexer = indexer.get();
    scripted.services.aiService = std::move(ai);
    scripted.services.agentService = std::move(agent);
    scripted.services.hybridSearchEngine = std::move(search);
    scripted.services.exportService = std::move(exporter);
    scripted.services.documentIndexer = std::move(indexer);
    return scripted;
}
