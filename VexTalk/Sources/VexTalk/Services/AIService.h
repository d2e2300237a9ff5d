// The app's one entry point to the chat providers: whole answers, the availability probe and
// the stop flag of streams. The chat window creates one and hands it to its agent. Requests
// read the settings afresh when they start and touch nothing of the service after a wait, so
// a request may outlive the service. Main thread.
//
//   AIService service;
//   const QString answer = co_await service.generateResponse(query, hits, folder, history, token);
//
// Every request follows one set-up: the effective base URL text joined directly with the
// path (AIError::invalidURL when that is no http(s) URL, before anything is sent), POST with
// "Content-Type: application/json" and a compact JSON body, "Authorization: Bearer <key>"
// for OpenAI and OpenRouter and "X-Title: VexTalk" for OpenRouter, the request kind's idle
// time-out, status 200 or AIError::invalidResponse. Transport failures (NetworkError),
// cancellation (CancelledError) and JSON reader failures (DecodingError) pass unchanged.
#pragma once

#include "Models/AttachedFile.h"
#include "Models/SearchResult.h"
#include "Platform/CancelToken.h"
#include "Services/AgentAIClient.h"
#include "Services/ChatPrompts.h"
#include "Services/FunctionCallingMessage.h"
#include "Services/FunctionCallingReply.h"
#include "Services/StreamEnd.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>

class AISettings;
class Logger;

// The logger of the AI service, "com.morlenco.vextalk.AIService".
[[nodiscard]] const Logger &aiServiceLogger();

class AIService : public QObject, public AgentAIClient {
    Q_OBJECT
public:
    // Over AISettings::shared().
    explicit AIService(QObject *parent = nullptr);
    explicit AIService(AISettings &settings, QObject *parent = nullptr);

    // The whole answer of the selected provider, trimmed. `folderPath` is not used.
    [[nodiscard]] QCoro::Task<QString> generateResponse(QString query, QList<SearchResult> searchResults,
                                                        QString folderPath, QList<ConversationEntry> conversationHistory,
                                                        CancelToken token);
    // The selected provider's answer, streamed: each fragment goes to `onToken` (answer text)
    // or `onThinking` (reasoning, Ollama only; dropped without it) on the main thread, in
    // stream order, before the next line is read. Attachments reach Ollama only (images, as
    // Base64). Ollama stops at `cancelStreaming()` between lines; a cancelled token ends any
    // stream at once with CancelledError, what was delivered staying delivered. Failing
    // servers and connections end the reply as StreamEnd::interrupted once answer text has
    // arrived, as AIError before. `folderPath` is not used.
    [[nodiscard]] QCoro::Task<StreamEnd> generateStreamingResponse(
        QString query, QList<SearchResult> searchResults, QString folderPath,
        QList<ConversationEntry> conversationHistory, QList<AttachedFile> attachedFiles,
        std::function<void(const QString &)> onToken, std::function<void(const QString &)> onThinking,
        CancelToken token);
    // Ollama: whether "/api/tags" answers 200. Others: whether the current destination has a
    // key (nothing is sent). Every failure but a cancelled token reads as false.
    [[nodiscard]] QCoro::Task<bool> isAvailable(CancelToken token);
    // The agent's requests go only to Ollama's "/api/chat" (AIError::agentRequiresOllama
    // before anything is sent otherwise), streamed, with an idle time-out of 180 s. A server
    // "error" line before anything was delivered is AIError::ollamaError; after it, or when
    // the stream closes without "done", the reply ends interrupted with what arrived.
    // Callbacks run on the main thread, each returning before the next line is read.

    // One model turn with tools: the agent model, the system prompt then `conversationHistory`,
    // `tools` as given, temperature 0.1. `onToken` (optional) sees every text fragment.
    [[nodiscard]] QCoro::Task<FunctionCallingReply>
    generateWithFunctionCalling(QString systemPrompt, QList<FunctionCallingMessage> conversationHistory, Json tools,
                                std::function<void(const QString &)> onToken, CancelToken token) override;
    // A streamed text reply of the chat model: system, user `userPrompt`, then the history's
    // tool results as user messages and its non-blank assistant turns; other roles are left out.
    [[nodiscard]] QCoro::Task<StreamEnd>
    generateAgentStreamingResponse(QString systemPrompt, QString userPrompt, QList<ConversationEntry> conversationHistory,
                                   std::function<void(const QString &)> onToken,
                                   std::function<void(const QString &)> onThinking, CancelToken token) override;

    // Sets `isCancelled`, which the Ollama stream checks; the caller stops a transfer by
    // cancelling its token.
    void cancelStreaming();
    [[nodiscard]] bool isCancelled() const { return m_isCancelled.load(); }

private:
    QCoro::Task<QString> generateOllamaResponse(QString query, QList<SearchResult> searchResults,
                                                QList<ConversationEntry> history, CancelToken token);
    QCoro::Task<QString> generateOpenAICompatibleResponse(QString query, QList<SearchResult> searchResults,
                                                          QList<ConversationEntry> history, CancelToken token);
    QCoro::Task<StreamEnd> generateOllamaStreamingResponse(QString query, QList<SearchResult> searchResults,
                                                           QList<ConversationEntry> history,
                                                           QList<AttachedFile> attachedFiles,
                                                           std::function<void(const QString &)> onToken,
                                                           std::function<void(const QString &)> onThinking,
                                                           CancelToken token);
    // OpenAI and OpenRouter (which adds "X-Title").
    QCoro::Task<StreamEnd> generateOpenAICompatibleStreamingResponse(QString query, QList<SearchResult> searchResults,
                                                                     QList<ConversationEntry> history,
                                                                     std::function<void(const QString &)> onToken,
                                                                     CancelToken token);
    QCoro::Task<bool> checkOllamaAvailable(CancelToken token);

    AISettings &m_settings;
    std::atomic<bool> m_isCancelled = false;
};
