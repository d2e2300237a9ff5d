/*
 * Runs a chat query as a coroutine loop: each model turn yields a tool call or a final answer, and
 * a tool's output joins a local message list that the next turn reads. processQuery owns that
 * loop, generateWithTools asks the agent model and turns to the chat model through streamAnswer
 * when no tool is wanted, and executeToolCall converts tool exceptions into failed results. Runs
 * share the current call, the tool history and the busy flag, so RunScope makes them take turns.
 * The service can be destroyed during a wait, so code that uses members after a co_await first
 * checks a QPointer taken before it.
 */
#include "Services/AgentService.h"

#include "Platform/Async.h"
#include "Platform/CancelledError.h"
#include "Platform/Logger.h"
#include "Services/AIError.h"
#include "Services/AISettings.h"
#include "Services/AgentAIClient.h"
#include "Services/AgentPrompts.h"
#include "Services/AgentSettings.h"
#include "Services/HybridSearchEngine.h"
#include "Services/Tools/FileSystemTool.h"
#include "Services/Tools/ShellTool.h"
#include "Services/Tools/ToolRegistry.h"
#include "Utilities/TextUtilities.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>

namespace {

const QString kCancelledAnswer = QStringLiteral("Tool execution was cancelled by user.");
const QString kBoundAnswer =
    QStringLiteral("I've reached the maximum number of tool calls. Here's what I found so far based on the tool results.");

// Ends the run when its service went away during a wait.
void ensureAlive(const QPointer<AgentService> &self)
{
    // The QPointer turns null when the service is destroyed, while the suspended coroutine's frame
    // lives on. Call this after a co_await and before the next use of a member, which would
    // otherwise go through a dangling `this`.
    if (!self)
        throw CancelledError(CancelReason::OwnerGone);
}

bool declaresParameter(const AgentTool &tool, const QString &name)
{
    const QList<ToolParameter> parameters = tool.parameters();
    return std::any_of(parameters.begin(), parameters.end(),
                       [&](const ToolParameter &parameter) { return parameter.name == name; });
}

// The index of the last "user" message, or -1.
qsizetype lastUserMessage(const QList<FunctionCallingMessage> &messages)
{
    // The index is signed, so an empty list starts at -1, skips the loop and returns -1.
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (messages.at(i).role == u"user")
            return i;
    }
    return -1;
}

// The history of the chat model's answer: every message but the last user message; an
// assistant message that only called tools as "[Used tool: <names>]", one with neither text
// nor calls left out.
QList<ConversationEntry> chatHistory(const QList<FunctionCallingMessage> &messages, qsizetype userPrompt)
{
    // Example: for user "hi", assistant "hello", user "is there a readme", an assistant message
    // with only a filesystem call, and its tool output, `userPrompt` is 2. The history is then
    // "hi", "hello", "[Used tool: filesystem]" and the tool output; the question itself travels
    // separately as the prompt.
    QList<ConversationEntry> history;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const FunctionCallingMessage &message = messages.at(i);
        if (i == userPrompt)
            continue;
        // Messages of other roles pass unchanged even when empty. An assistant message that has
        // both text and calls keeps just its text.
        if (message.role != u"assistant" || !message.content.trimmed().isEmpty()) {
            history.append({message.role, message.content});
            continue;
        }
        if (!message.toolCalls || message.toolCalls->isEmpty())
            continue;
        QStringList names;
        for (const ParsedToolCall &call : *message.toolCalls)
            names.append(call.name);
        history.append({message.role, QStringLiteral("[Used tool: %1]").arg(names.join(QStringLiteral(", ")))});
    }
    return history;
}

// What the model reads of a tool run.
QString toolMessageContent(const ToolResult &result)
{
    // A failed run hands the model its error text alone; anything in `output` is left out.
    if (result.success)
        return result.output;
    return QStringLiteral("Error: ") + result.error.value_or(QStringLiteral("Unknown error"));
}

// Call this before using any part of a reply, so that a tool call or an answer cut off midway is
// neither run nor returned as complete.
void throwIfInterrupted(const StreamEnd &end)
{
    if (end.interruption)
        throw AIError::streamError(*end.interruption);
}

} // namespace

// Marks the service busy for one run and, however the run ends, leaves no call in hand and
// lets the next run start.
class AgentService::RunScope {
public:
    // Construct this with no co_await between the check of `m_isRunning` and this line; a wait in
    // between would let two runs both find the service free.
    explicit RunScope(AgentService &service) : m_service(&service) { service.m_isRunning = true; }
    ~RunScope()
    {
        if (!m_service)
            return;
        // The order matters: a run waiting on runEnded() may continue from inside the emit. The
        // old call must be gone and the flag down by then, or the new run would lose its own call
        // or go back to waiting.
        m_service->setCurrentToolCall(std::nullopt);
        m_service->m_isRunning = false;
        emit m_service->runEnded();
    }
    // A copy would release the service a second time, possibly while the next run is using it.
    RunScope(const RunScope &) = delete;
    RunScope &operator=(const RunScope &) = delete;

private:
    // A QPointer, because the service may be destroyed while the run is suspended; the destructor
    // then has nothing to reset.
    QPointer<AgentService> m_service;
};

AgentService::AgentService(std::shared_ptr<AgentAIClient> aiService, ToolRegistry &toolRegistry,
                           std::shared_ptr<HybridSearchEngine> hybridSearch, AgentSettings &settings,
                           AISettings &aiSettings, QObject *parent)
    : QObject(parent), m_aiService(std::move(aiService)), m_toolRegistry(toolRegistry),
      m_hybridSearch(std::move(hybridSearch)), m_settings(settings), m_aiSettings(aiSettings)
{
}

void AgentService::setWorkingDirectory(const QString &folder)
{
    m_workingDirectory = folder;
    // The cast gives null for a missing tool as well as for one of another class, and both are
    // skipped. A run under way puts the new folder into the prompt of its next model turn but
    // keeps the search hits it started with.
    if (const auto files = std::dynamic_pointer_cast<FileSystemTool>(m_toolRegistry.tool(QStringLiteral("filesystem"))))
        files->setAllowedBasePath(folder);
    if (const auto shell = std::dynamic_pointer_cast<ShellTool>(m_toolRegistry.tool(QStringLiteral("shell"))))
        shell->setWorkingDirectory(folder);
}

// Parameters are taken by value because the coroutine frame must own them across waits; references
// could outlive the caller's objects.
QCoro::Task<AgentResponse> AgentService::processQuery(QString query, QList<ConversationEntry> conversationHistory,
                                                      TextCallback onToken, TextCallback onThinking,
                                                      ToolCallCallback onToolCall, CancelToken token)
{
    const QPointer<AgentService> self(this);
    // A loop rather than a single test: several runs may wait for the same signal, and the first
    // to continue sets the flag again, so the others have to wait once more.
    while (m_isRunning) {
        co_await waitForSignal(this, &AgentService::runEnded, token);
        ensureAlive(self);
    }
    const RunScope run(*this);
    const Logger &log = agentServiceLogger();

    // Cleared only once this run has its turn, so a queued query doesn't wipe the history of the
    // run still in progress.
    m_toolHistory.clear();
    emit toolHistoryChanged();
    // Read once, so a settings change during the run doesn't move its bound.
    const qint64 maxIterations = m_settings.maxIterations();

    QList<SearchResult> context;
    if (!m_workingDirectory.isEmpty()) {
        // The local shared_ptr keeps the engine alive through the wait even if the service, and
        // its own pointer, go away.
        const std::shared_ptr<HybridSearchEngine> search = m_hybridSearch;
        try {
            auto searching = search->search(query, m_workingDirectory, kMaxSearchResults, token);
            context = co_await std::move(searching);
        } catch (const CancelledError &) {
            // Cancellation must end the run; the handler below would treat it as a failed search
            // and carry on.
            throw;
        } catch (const std::exception &error) {
            const auto *described = dynamic_cast<const VexTalkError *>(&error);
            log.warning(QStringLiteral("Failed to search indexed content: ") +
                        (described ? described->description() : QString::fromLocal8Bit(error.what())));
        }
        // Needed after a failed search too, since the service may have gone during the wait
        // whichever way it ended.
        ensureAlive(self);
        if (!context.isEmpty())
            log.info(QStringLiteral("Found %1 relevant indexed documents for context").arg(context.size()));
    }

    QList<FunctionCallingMessage> messages;
    for (const ConversationEntry &entry : conversationHistory)
        messages.append({entry.role, entry.content, std::nullopt});
    messages.append({QStringLiteral("user"), query, std::nullopt});

    log.info(QStringLiteral("Starting agent processing for query: ") + graphemePrefix(query, 100) + QStringLiteral("..."));

    // This path passes on the query and any search hits, but not the conversation history, and it
    // takes no turn of the loop.
    if (isNonsenseQuery(query)) {
        log.info(QStringLiteral("Query appears to be nonsense - skipping tools, using direct chat"));
        auto answering = generateDirectChatResponse(query, buildAgentSystemPrompt(context, m_workingDirectory),
                                                    onToken, onThinking, token);
        AgentResponse response = co_await std::move(answering);
        ensureAlive(self);
        co_return response;
    }

    // With a bound of 3, three turns that each ask for a tool run three tools, and the bound
    // answer follows without a model turn that reads the third result. A bound of zero or less
    // skips the loop and gives that answer at once.
    for (qint64 iteration = 1; iteration <= maxIterations; ++iteration) {
        token.throwIfCancelled();
        log.info(QStringLiteral("Agent iteration %1/%2").arg(iteration).arg(maxIterations));
        auto turn = generateWithTools(messages, context, onToken, onThinking, onToolCall, token);
        const LLMResponseWithTools response = co_await std::move(turn);
        ensureAlive(self);

        if (!response.toolCall()) {
            log.info(QStringLiteral("Agent completed without tool call"));
            co_return AgentResponse{response.content(), m_toolHistory, response.thinking()};
        }

        ToolCall call = *response.toolCall();
        call.status = ToolCallStatus::pending;
        setCurrentToolCall(call);
        if (onToolCall)
            onToolCall(call);

        if (shouldRequireConfirmation(call)) {
            call.status = ToolCallStatus::awaitingConfirmation;
            setCurrentToolCall(call);
            reportStatus(call);
            bool confirmed = false;
            // The hook is copied into the coroutine, so replacing it or destroying the service
            // during the wait doesn't destroy the callable being awaited. With no hook set,
            // `confirmed` stays false and the call is refused.
            if (const ConfirmationHook hook = m_onConfirmationRequired) {
                auto asking = hook(call);
                confirmed = co_await std::move(asking);
                ensureAlive(self);
            }
            if (!confirmed) {
                // A refusal ends the whole run: the call is kept in the history as cancelled, the
                // model isn't told, and the status hook gets no report.
                call.status = ToolCallStatus::cancelled;
                appendToHistory(call);
                setCurrentToolCall(std::nullopt);
                co_return AgentResponse{kCancelledAnswer, m_toolHistory, std::nullopt};
            }
        }

        call.status = ToolCallStatus::executing;
        setCurrentToolCall(call);
        reportStatus(call);
        // The tool run receives a copy, so `call` stays intact here for its result, status and
        // message.
        auto running = executeToolCall(call, token);
        const ToolResult result = co_await std::move(running);
        ensureAlive(self);

        call.result = result;
        call.status = result.success ? ToolCallStatus::completed : ToolCallStatus::failed;
        // Recorded before the cancellation check below, so a tool run that ended stays in the
        // history even when the run then stops.
        appendToHistory(call);
        setCurrentToolCall(std::nullopt);
        reportStatus(call);

        token.throwIfCancelled();

        // The assistant's call must precede its tool message, so the model can match output to
        // request. It holds the arguments as corrected and filtered, not as the model first wrote
        // them, and so agrees with the output that follows.
        messages.append({QStringLiteral("assistant"), QString(),
                         QList<ParsedToolCall>{ParsedToolCall{call.toolName, call.arguments}}});
        messages.append({QStringLiteral("tool"), toolMessageContent(result), std::nullopt});
        // Separates streamed text only; these line feeds aren't part of the returned answer.
        if (onToken)
            onToken(QStringLiteral("\n\n"));
    }

    log.warning(QStringLiteral("Agent reached max iterations (%1)").arg(maxIterations));
    // The response copies the history before `run` is destroyed and lets a waiting run clear it.
    co_return AgentResponse{kBoundAnswer, m_toolHistory, std::nullopt};
}

QCoro::Task<LLMResponseWithTools> AgentService::generateWithTools(QList<FunctionCallingMessage> messages,
                                                                  QList<SearchResult> indexedContext,
                                                                  TextCallback onToken, TextCallback onThinking,
                                                                  ToolCallCallback onToolDetected, CancelToken token)
{
    const QPointer<AgentService> self(this);
    const std::shared_ptr<AgentAIClient> ai = m_aiService;
    const Logger &log = agentServiceLogger();
    // Built anew on each turn from the same hits and the folder set at that moment.
    const QString systemPrompt = buildAgentSystemPrompt(indexedContext, m_workingDirectory);
    Json tools = m_toolRegistry.openAIToolDefinitions();
    log.info(QStringLiteral("Using native function calling with agent model"));
    log.info(QStringLiteral("Agent model: %1, Chat model: %2")
                 .arg(m_aiSettings.effectiveAgentModel(), m_aiSettings.effectiveModel()));

    // The empty callback discards text from the agent model, so the answer pieces reaching
    // `onToken` come from the chat model alone.
    auto asking = ai->generateWithFunctionCalling(systemPrompt, messages, std::move(tools),
                                                  [](const QString &) {}, token);
    const FunctionCallingReply reply = co_await std::move(asking);
    ensureAlive(self);
    throwIfInterrupted(reply.end);

    // The loop appends only assistant and tool messages after the query, so during a run this
    // finds the query itself, on later turns too.
    const qsizetype userPrompt = lastUserMessage(messages);
    if (!reply.toolCalls.isEmpty()) {
        // Further calls in the same reply are ignored; the model can ask again after reading the
        // first result.
        const ParsedToolCall &first = reply.toolCalls.constFirst();
        log.info(QStringLiteral("Native function call detected: ") + first.name);
        const QString query = userPrompt < 0 ? QString() : lowercased(messages.at(userPrompt).content);
        // The correction comes first, so the arguments it adds go through the same filter as the
        // model's own. It expects lower-cased text, hence the lowered query.
        ToolCall call = makeToolCall(fixToolCallBasedOnIntent(first, query));
        if (onToolDetected)
            onToolDetected(call);
        co_return LLMResponseWithTools::toolCallTurn(std::move(call));
    }

    log.info(QStringLiteral("No tool calls - using chat model for response"));
    const QString prompt = userPrompt < 0 ? QString() : messages.at(userPrompt).content;
    log.info(QStringLiteral("User prompt for chat response: ") + graphemePrefix(prompt, 50) + QStringLiteral("..."));
    auto answering = streamAnswer(systemPrompt, prompt, chatHistory(messages, userPrompt), std::move(onToken),
                                  std::move(onThinking), token);
    const StreamedAnswer answer = co_await std::move(answering);
    ensureAlive(self);
    // Cleaning applies to the returned text only. The pieces were already streamed as they came,
    // so the final content can differ from what `onToken` received.
    co_return LLMResponseWithTools::answerTurn(cleanFakeToolUsage(answer.content).trimmed(),
                                               answer.thinking.isEmpty() ? std::nullopt
                                                                         : std::optional(answer.thinking));
}

QCoro::Task<AgentResponse> AgentService::generateDirectChatResponse(QString query, QString systemPrompt,
                                                                    TextCallback onToken, TextCallback onThinking,
                                                                    CancelToken token)
{
    const QPointer<AgentService> self(this);
    auto answering = streamAnswer(std::move(systemPrompt), std::move(query), {}, std::move(onToken),
                                  std::move(onThinking), token);
    const StreamedAnswer answer = co_await std::move(answering);
    ensureAlive(self);
    // Unlike the answer of a tool-capable turn, this one is trimmed but not cleaned of imitated
    // tool output.
    co_return AgentResponse{answer.content.trimmed(), {},
                            answer.thinking.isEmpty() ? std::nullopt : std::optional(answer.thinking)};
}

QCoro::Task<AgentService::StreamedAnswer> AgentService::streamAnswer(QString systemPrompt, QString userPrompt,
                                                                     QList<ConversationEntry> history,
                                                                     TextCallback onToken, TextCallback onThinking,
                                                                     CancelToken token)
{
    const std::shared_ptr<AgentAIClient> ai = m_aiService;
    StreamedAnswer answer;
    auto streaming = ai->generateAgentStreamingResponse(
        std::move(systemPrompt), std::move(userPrompt), std::move(history),
        [&answer, &onToken](const QString &piece) {
            answer.content += piece;
            if (onToken)
                onToken(piece);
        },
        [&answer, &onThinking](const QString &piece) {
            answer.thinking += piece;
            if (onThinking)
                onThinking(piece);
        },
        token);
    const StreamEnd end = co_await std::move(streaming);
    // No member is used after the wait, so no liveness check is needed here; the callers make it.
    throwIfInterrupted(end);
    co_return answer;
}

bool AgentService::shouldRequireConfirmation(const ToolCall &call) const
{
    const std::shared_ptr<AgentTool> tool = m_toolRegistry.tool(call.toolName);
    // Without a registered tool there is no declaration to judge the call by, so consent is
    // required.
    if (!tool)
        return true;
    std::optional<QString> action;
    if (declaresParameter(*tool, QStringLiteral("action"))) {
        if (const auto entry = call.arguments.find(QStringLiteral("action")); entry != call.arguments.end()) {
            // An "action" that isn't text counts as absent, and the settings then decide by the
            // tool's name alone.
            if (const QString *text = std::get_if<QString>(&entry->second.value))
                action = *text;
        }
    }
    return m_settings.requiresConfirmation(tool->name(), action);
}

QCoro::Task<ToolResult> AgentService::executeToolCall(ToolCall call, CancelToken token)
{
    const QPointer<AgentService> self(this);
    ToolRegistry &registry = m_toolRegistry;
    const Logger &log = agentServiceLogger();
    // Copied because `call` is moved into the registry below, while the log lines still need the
    // name.
    const QString name = call.toolName;
    setExecutingTools(true);
    log.info(QStringLiteral("Executing tool: ") + name);

    ToolResult result;
    try {
        auto running = registry.execute(std::move(call), std::move(token));
        result = co_await std::move(running);
        log.info(QStringLiteral("Tool %1 completed: %2").arg(name, result.success ? QStringLiteral("success") : QStringLiteral("failed")));
    } catch (const VexTalkError &error) {
        // This handler stands before the general one so that the application's own errors give
        // their description() instead of what().
        log.error(QStringLiteral("Tool %1 threw error: %2").arg(name, error.description()));
        result = ToolResult{.success = false, .output = {}, .error = error.description()};
    } catch (const std::exception &error) {
        const QString text = QString::fromLocal8Bit(error.what());
        log.error(QStringLiteral("Tool %1 threw error: %2").arg(name, text));
        result = ToolResult{.success = false, .output = {}, .error = text};
    }
    // A plain test instead of ensureAlive(): the result is still returned when the service has
    // gone, and the awaiting code does its own check.
    if (self)
        setExecutingTools(false);
    co_return result;
}

ToolCall AgentService::makeToolCall(const ParsedToolCall &parsed) const
{
    ToolCall call;
    call.toolName = parsed.name;
    const std::shared_ptr<AgentTool> tool = m_toolRegistry.tool(parsed.name);
    for (const auto &[key, value] : parsed.arguments) {
        // Arguments of an unregistered tool are all kept, since there is no declaration to compare
        // them with.
        if (tool && !declaresParameter(*tool, key)) {
            agentServiceLogger().info(QStringLiteral("Dropped undeclared argument '%1' for tool %2").arg(key, parsed.name));
            continue;
        }
        call.arguments.emplace(key, value);
    }
    return call;
}

void AgentService::setExecutingTools(bool executing)
{
    // Emits on real changes only, so repeated calls with the same value don't notify observers.
    if (m_isExecutingTools == executing)
        return;
    m_isExecutingTools = executing;
    emit isExecutingToolsChanged();
}

void AgentService::setCurrentToolCall(std::optional<ToolCall> call)
{
    // Clearing an empty slot stays silent, so RunScope's final clearing adds no signal after a
    // normal end. Setting a call always emits, which is how observers see each new status.
    if (!call && !m_currentToolCall)
        return;
    m_currentToolCall = std::move(call);
    emit currentToolCallChanged();
}

void AgentService::appendToHistory(const ToolCall &call)
{
    m_toolHistory.append(call);
    emit toolHistoryChanged();
}

void AgentService::reportStatus(const ToolCall &call) const
{
    if (m_onToolStatusUpdate)
        m_onToolStatusUpdate(call);
}
