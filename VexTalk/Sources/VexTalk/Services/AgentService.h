// The agent: answers one chat message by alternating model turns and tool runs in the active
// folder, under the confirmation rules of the agent settings, until the model answers without
// a tool call, the user refuses a call or the settings' bound of turns is reached.
//
//   AgentService agent(aiClient, ToolRegistry::shared(), std::make_shared<HybridSearchEngine>(),
//                      AgentSettings::shared(), AISettings::shared());
//   agent.setWorkingDirectory(folder);
//   agent.setOnConfirmationRequired(askTheUser);   // without it, calls that need consent are refused
//   const AgentResponse answer = co_await agent.processQuery(text, history, onToken, onThinking,
//                                                            onToolCall, token);
//
// Main thread. A run waits (folder search, model requests, the confirmation hook, tools)
// without blocking it. Runs on one service take turns: a second run waits for the first to
// end. Cancelling the run's token stops the requests and the running tool at once; the loop
// itself stops with CancelledError before each model turn and right after each tool run,
// the ended calls staying in `toolHistory`. Destroying the service ends its run with
// CancelledError (OwnerGone). The service keeps its AI client and folder search alive while a
// run uses them; the registry and the settings must outlive it.
#pragma once

#include "Models/AgentResponse.h"
#include "Models/SearchResult.h"
#include "Models/ToolCall.h"
#include "Models/ToolResult.h"
#include "Platform/CancelToken.h"
#include "Services/ChatPrompts.h"
#include "Services/FunctionCallingMessage.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AISettings;
class AgentAIClient;
class AgentSettings;
class HybridSearchEngine;
class ToolRegistry;

// What one model turn gives: either a tool call (pending, no result) or the chat model's
// answer with the reasoning text that streamed, when any did.
class LLMResponseWithTools {
public:
    [[nodiscard]] static LLMResponseWithTools toolCallTurn(ToolCall call) { return {{}, std::nullopt, std::move(call)}; }
    [[nodiscard]] static LLMResponseWithTools answerTurn(QString content, std::optional<QString> thinking)
    {
        return {std::move(content), std::move(thinking), std::nullopt};
    }

    [[nodiscard]] const QString &content() const { return m_content; }  // empty with a tool call
    [[nodiscard]] const std::optional<QString> &thinking() const { return m_thinking; }
    [[nodiscard]] const std::optional<ToolCall> &toolCall() const { return m_toolCall; }

private:
    LLMResponseWithTools(QString content, std::optional<QString> thinking, std::optional<ToolCall> toolCall)
        : m_content(std::move(content)), m_thinking(std::move(thinking)), m_toolCall(std::move(toolCall))
    {
    }

    QString m_content;
    std::optional<QString> m_thinking;
    std::optional<ToolCall> m_toolCall;
};

class AgentService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isExecutingTools READ isExecutingTools NOTIFY isExecutingToolsChanged)

public:
    using TextCallback = std::function<void(const QString &)>;
    using ToolCallCallback = std::function<void(const ToolCall &)>;
    // Whether the call (status awaitingConfirmation) may run. Answer every call exactly once.
    using ConfirmationHook = std::function<QCoro::Task<bool>(ToolCall)>;
    using StatusHook = std::function<void(const ToolCall &)>;

    // At most this many folder-search hits per run.
    static constexpr int kMaxSearchResults = 5;

    AgentService(std::shared_ptr<AgentAIClient> aiService, ToolRegistry &toolRegistry,
                 std::shared_ptr<HybridSearchEngine> hybridSearch, AgentSettings &settings, AISettings &aiSettings,
                 QObject *parent = nullptr);

    // True while a tool runs.
    [[nodiscard]] bool isExecutingTools() const { return m_isExecutingTools; }
    // The call the loop has in hand, with its latest status; none between calls.
    [[nodiscard]] const std::optional<ToolCall> &currentToolCall() const { return m_currentToolCall; }
    // The calls of the current (or last) run that ended, in the order they ended.
    [[nodiscard]] const QList<ToolCall> &toolHistory() const { return m_toolHistory; }

    void setOnConfirmationRequired(ConfirmationHook hook) { m_onConfirmationRequired = std::move(hook); }
    // Told of every change to awaitingConfirmation, executing, completed or failed.
    void setOnToolStatusUpdate(StatusHook hook) { m_onToolStatusUpdate = std::move(hook); }

    [[nodiscard]] const QString &workingDirectory() const { return m_workingDirectory; }
    // Every assignment, also of the same folder, becomes the file-system tool's base path and
    // the shell tool's folder (each only when the registry's tool of that name is of that kind).
    void setWorkingDirectory(const QString &folder);

    // One run for `query` after `conversationHistory` (oldest first, without the query).
    // Answer text streams to `onToken` (with "\n\n" after each tool run), reasoning to
    // `onThinking`; `onToolCall` gets every call the model asks for twice, pending (from the
    // turn and from the loop). Throws the AI client's errors and CancelledError; a failing
    // folder search is logged and the run goes on without context.
    [[nodiscard]] QCoro::Task<AgentResponse> processQuery(QString query, QList<ConversationEntry> conversationHistory,
                                                          TextCallback onToken, TextCallback onThinking,
                                                          ToolCallCallback onToolCall, CancelToken token);

    // The steps of a run, in the order the loop takes them.

    // One model turn: the agent model with the enabled tools; its first tool call (corrected
    // for existence questions, arguments the tool does not declare dropped) goes to
    // `onToolDetected` and ends the turn; without one, the chat model's streamed answer,
    // cleaned of imitated tool output. An interrupted reply is AIError::streamError.
    [[nodiscard]] QCoro::Task<LLMResponseWithTools> generateWithTools(QList<FunctionCallingMessage> messages,
                                                                      QList<SearchResult> indexedContext,
                                                                      TextCallback onToken, TextCallback onThinking,
                                                                      ToolCallCallback onToolDetected,
                                                                      CancelToken token);
    // The chat model's answer to `query` without tools and without history.
    [[nodiscard]] QCoro::Task<AgentResponse> generateDirectChatResponse(QString query, QString systemPrompt,
                                                                        TextCallback onToken, TextCallback onThinking,
                                                                        CancelToken token);
    // Whether the user must confirm `call`: always for an unregistered tool; otherwise the
    // settings decide, with the call's "action" text only for a tool that declares "action".
    [[nodiscard]] bool shouldRequireConfirmation(const ToolCall &call) const;
    // Runs `call` through the registry with `isExecutingTools` set; never throws for the tool's
    // failures (they come back as a failed result).
    [[nodiscard]] QCoro::Task<ToolResult> executeToolCall(ToolCall call, CancelToken token);

signals:
    void isExecutingToolsChanged();
    void currentToolCallChanged();
    void toolHistoryChanged();
    // A run ended, however it ended.
    void runEnded();

private:
    class RunScope;

    // The call the model turn hands on: arguments that `parsed`'s registered tool does not
    // declare are dropped.
    [[nodiscard]] ToolCall makeToolCall(const ParsedToolCall &parsed) const;
    // The chat model's streamed answer with its reasoning text.
    struct StreamedAnswer {
        QString content;
        QString thinking;
    };
    [[nodiscard]] QCoro::Task<StreamedAnswer> streamAnswer(QString systemPrompt, QString userPrompt,
                                                           QList<ConversationEntry> history, TextCallback onToken,
                                                           TextCallback onThinking, CancelToken token);

    void setExecutingTools(bool executing);
    void setCurrentToolCall(std::optional<ToolCall> call);
    void appendToHistory(const ToolCall &call);
    void reportStatus(const ToolCall &call) const;

    std::shared_ptr<AgentAIClient> m_aiService;
    ToolRegistry &m_toolRegistry;
    std::shared_ptr<HybridSearchEngine> m_hybridSearch;
    AgentSettings &m_settings;
    AISettings &m_aiSettings;

    bool m_isExecutingTools = false;
    std::optional<ToolCall> m_currentToolCall;
    QList<ToolCall> m_toolHistory;
    ConfirmationHook m_onConfirmationRequired;
    StatusHook m_onToolStatusUpdate;
    QString m_workingDirectory;
    bool m_isRunning = false;
};
