// The road of a sent message: the send itself, the search road, the four answer roads of the
// chat road, stopping, the input history and the message actions that re-ask.
#include "ViewModels/ChatViewModel.h"

#include "Platform/Async.h"
#include "Platform/CancelledError.h"
#include "Services/AISettings.h"
#include "Services/ChatDatabase.h"
#include "Utilities/Clock.h"
#include "Utilities/Identifiers.h"
#include "Utilities/TextUtilities.h"
#include "Utilities/VexTalkError.h"

#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString indexBanner = u"Please index this folder first. It only needs to be done once."_s;
const QString noContentText =
    u"No response received. The model may still be loading or there was a connection issue. Try again."_s;
const QString timedOutText =
    u"Response timed out. The model may be overloaded or processing a complex request. Try again with a simpler query."_s;
// The notices open with a blank line because they follow text that has already arrived; the plain
// texts stand alone.
const QString timeoutNotice = u"\n\n\u26A0\uFE0F Response was cut off due to timeout."_s;
const QString errorNotice = u"\n\n\u26A0\uFE0F Error: "_s;
const QString unavailableText = u"AI is not available. Please configure it in Settings."_s;
const QString stoppedNotice = u"\n\n\u23F9 *Generation stopped*"_s;
const QString stoppedText = u"\u23F9 Generation stopped"_s;
// Counted in grapheme clusters: a text of 41 keeps 40 and gets "...", one of 40 stays whole.
constexpr qsizetype titleLength = 40;
// Earlier messages given to the model as context, the new question not counted.
constexpr int historyMessages = 8;
constexpr int searchResultCount = 5;

// A new assistant message of `threadId`.
ChatMessage assistantMessage(const QString &threadId, QString content, bool showResultCards,
                             std::optional<QList<SearchResult>> searchResults = std::nullopt)
{
    return ChatMessage(newUUID(), threadId, ChatMessage::MessageRole::assistant, std::move(content), std::nullopt,
                       std::nullopt, std::move(searchResults), showResultCards, Clock::now(), std::nullopt,
                       std::nullopt);
}

// The thread title made of a first message.
QString titleFromText(const QString &text)
{
    if (graphemeCount(text) <= titleLength)
        return text;
    return graphemePrefix(text, titleLength) + u"..."_s;
}

// The paths of the attached images, in attachment order.
QStringList imagePaths(const QList<AttachedFile> &files)
{
    static const QStringList imageExtensions{u"png"_s, u"jpg"_s, u"jpeg"_s, u"gif"_s, u"svg"_s, u"webp"_s};
    QStringList paths;
    for (const AttachedFile &file : files) {
        // Judged by the suffix of the name in any case: "PHOTO.JPG" counts, a name without a
        // suffix does not.
        if (imageExtensions.contains(lowercased(QFileInfo(file.name).suffix())))
            paths.append(file.path);
    }
    return paths;
}

// "text" when nothing arrived, else what arrived followed by the notice.
void appendNotice(QString &content, const QString &whenEmpty, const QString &notice)
{
    if (content.isEmpty())
        content = whenEmpty;
    else
        content += notice;
}

// How an awaited request ended.
template<typename T>
struct Outcome {
    // outcomeOf() sets exactly one of the three, so a caller that has ruled out two may read the
    // third without a test.
    std::optional<T> value;
    std::optional<QString> failure;  // the error's description
    bool cancelled = false;
};

// A plain function: its parameter lives in the coroutine frame.
template<typename T>
QCoro::Task<Outcome<T>> outcomeOf(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        outcome.value = co_await std::move(task);
    } catch (const CancelledError &) {
        // Handled ahead of the general case, so a cancelled request carries no failure text.
        outcome.cancelled = true;
    } catch (const std::exception &error) {
        outcome.failure = errorDescription(error);
    }
    co_return outcome;
}

} // namespace

// Checks, shows and saves the question, then runs one road to its end. Nothing suspends before the
// road is chosen, so the question is in the list and the loading state is on before any waiting
// starts.
QCoro::Task<> ChatViewModel::sendMessage()
{
    const QString text = trimmingHorizontalWhitespace(m_inputText);
    if (text.isEmpty())
        co_return;
    // Recorded before the index check, so a refused question can be recalled with Up as well.
    addToHistory(text);
    if (!isFolderIndexed()) {
        setErrorMessage(indexBanner);
        co_return;
    }
    if (!m_currentThreadId) {
        createNewThread();
        // createNewThread() may leave the view model without a thread, so the id is tested again.
        if (!m_currentThreadId)
            co_return;
    }
    // A copy, since the user can switch threads while the answer is on its way; the exchange stays
    // with this one.
    const QString threadId = *m_currentThreadId;
    const ChatMessage question(newUUID(), threadId, ChatMessage::MessageRole::user, text, std::nullopt, std::nullopt,
                               std::nullopt, true, Clock::now(), std::nullopt, std::nullopt);
    m_messages.append(question);
    setInputText(QString());
    bool saved = true;
    try {
        m_database.saveMessage(question);
    } catch (const std::exception &error) {
        // A failed save does not end the exchange: the question stays in the list and is still
        // answered, but the thread is not renamed.
        m_logger.error(u"Failed to save user message: "_s + errorDescription(error));
        saved = false;
    }
    // A count of 1 means the question just appended is the first message, so it names the thread.
    if (saved && m_messages.count() == 1) {
        renameThread(threadId, titleFromText(text));
        loadThreads();
    }

    // The state shared by the coroutines, the queued calls and stopGeneration(). Each holds a
    // shared pointer, so it stays valid after a stop or a newer question.
    auto exchange = std::make_shared<Exchange>();
    exchange->number = ++m_exchangeCount;
    exchange->threadId = threadId;
    // From here on an older exchange is no longer current, and its finishExchange() changes
    // nothing.
    m_currentExchange = exchange;
    m_runningExchanges.insert(exchange->number, exchange);
    setIsLoading(true);
    setErrorMessage(std::nullopt);

    // The view model can be destroyed during the awaits below, so members are touched afterwards
    // only if self is still set.
    QPointer<ChatViewModel> self(this);
    if (m_searchMode == SearchMode::chat)
        co_await runChatRoad(exchange, text);
    else
        co_await runSearchRoad(exchange, text);
    // Reached after a stop too, because the roads return early then.
    if (self)
        m_runningExchanges.remove(exchange->number);
}

QCoro::Task<> ChatViewModel::runChatRoad(ExchangePtr exchange, QString text)
{
    QPointer<ChatViewModel> self(this);
    m_logger.info(u"MODE: Chat - Pure conversation mode (no document search)"_s);
    // Built while the question is still the last message, as buildConversationHistory() leaves the
    // last one out.
    const QList<ConversationEntry> history = buildConversationHistory();
    // Copied before clearAttachedFiles() empties the list; the streaming road still needs the
    // files.
    const QList<AttachedFile> attachments = m_attachedFiles;
    QString query = text;
    if (const std::optional<QString> fileContext = buildFileContext()) {
        // The file texts go into the query alone; the question shown and saved keeps the text as
        // typed.
        query += *fileContext;
        clearAttachedFiles();
    }
    if (!m_ollamaAvailable) {
        // The provider may have come up since the last check.
        co_await checkAIAvailability();
        // The check suspends, so the view model may be gone or the user may have pressed stop.
        if (!self || exchange->stopped)
            co_return;
    }
    // The order decides: agent mode wins over streaming, and the blocking road takes what is left.
    // The attachments themselves are handed to the streaming road alone.
    if (!m_ollamaAvailable)
        answerUnavailable(exchange);
    else if (m_agentModeEnabled && m_services.agentService)
        co_await runAgentRoad(exchange, query, history);
    else if (m_settings.streamingEnabled())
        co_await runStreamingRoad(exchange, query, history, attachments);
    else
        co_await runBlockingRoad(exchange, query, history);
}

QCoro::Task<> ChatViewModel::runSearchRoad(ExchangePtr exchange, QString text)
{
    QPointer<ChatViewModel> self(this);
    m_logger.info(u"MODE: Search - Searching documents"_s);
    // A copy, so the search and its history entry use the same filters even if the user changes
    // them meanwhile.
    const SearchFilters filters = m_searchFilters;
    const Outcome<QList<SearchResult>> outcome = co_await outcomeOf(m_services.hybridSearchEngine->search(
        text, m_activeFolderPath, searchResultCount, exchange->token, filters));
    // After a stop there is nothing to finish: stopGeneration() has already ended the loading
    // state.
    if (!self || exchange->stopped || outcome.cancelled)
        co_return;
    if (outcome.failure) {
        m_logger.error(u"Search error: "_s + *outcome.failure);
        const QString banner = u"Search failed: "_s + *outcome.failure;
        setErrorMessage(banner);
        // The message reads "Error: Search failed: ...", while the banner starts at "Search
        // failed".
        addAnswer(assistantMessage(exchange->threadId, u"Error: "_s + banner, true), u"Failed to save error message: "_s);
        finishExchange(exchange);
        co_return;
    }
    const QList<SearchResult> &results = *outcome.value;
    const qsizetype count = results.size();
    // Queued, so the answer is added first and the history entry is written on a later turn of the
    // event loop. With `this` as the context the call is dropped if the view model is destroyed
    // before.
    QMetaObject::invokeMethod(
        this, [this, text, filters, count] { recordSearch(text, filters, count); }, Qt::QueuedConnection);
    if (count == 0) {
        addAnswer(assistantMessage(exchange->threadId, u"No results found."_s, true), u"Failed to save assistant message: "_s);
    } else {
        // 1 gives "Found 1 result:", 3 gives "Found 3 results:".
        const QString content = u"Found %1 result%2:"_s.arg(count).arg(count == 1 ? QString() : u"s"_s);
        addAnswer(assistantMessage(exchange->threadId, content, true, results), u"Failed to save assistant message: "_s);
    }
    m_logger.debug(u"Search returned %1 results"_s.arg(count));
    finishExchange(exchange);
}

void ChatViewModel::recordSearch(const QString &query, const SearchFilters &filters, qsizetype resultsCount)
{
    std::optional<QString> fileTypes;
    if (!filters.fileTypes.isEmpty()) {
        QStringList types = filters.fileTypes.values();
        // Sorted so that equal filters give equal text, such as "md,pdf", whichever type was
        // picked first.
        std::sort(types.begin(), types.end());
        fileTypes = types.join(u',');
    }
    try {
        m_database.addSearchHistory(query, fileTypes, filters.pathPattern, int(resultsCount));
    } catch (const std::exception &error) {
        m_logger.error(u"Failed to save search history: "_s + errorDescription(error));
        // Nothing new was stored, so the list is not loaded again.
        return;
    }
    loadSearchHistory();
}

QCoro::Task<> ChatViewModel::runAgentRoad(ExchangePtr exchange, QString query, QList<ConversationEntry> history)
{
    QPointer<ChatViewModel> self(this);
    m_logger.info(u"MODE: Agent - Using agent loop with tools"_s);
    // Set for each question, because the active folder can change between two of them.
    m_services.agentService->setWorkingDirectory(m_activeFolderPath);
    ChatMessage placeholder = assistantMessage(exchange->threadId, QString(), false);
    placeholder.toolCalls = QList<ToolCall>();
    startPlaceholder(exchange, std::move(placeholder));
    auto run = runAgentTask(exchange, std::move(query), std::move(history));
    // The task starts on the call above and may have finished already; finishExchange() has then
    // reset m_currentExchange and nothing is marked as running.
    if (m_currentExchange == exchange)
        m_currentGenerationTask = exchange;
    co_await std::move(run);
    // A newer exchange may have taken the place meanwhile, so an exchange clears just its own
    // mark.
    if (self && m_currentGenerationTask == exchange)
        m_currentGenerationTask.reset();
}

// The callbacks queue their changes to the placeholder while the agent works. When it is done, the
// queued changes run first, then the final response is written over them, saved, and the exchange
// is finished.
QCoro::Task<> ChatViewModel::runAgentTask(ExchangePtr exchange, QString query, QList<ConversationEntry> history)
{
    QPointer<ChatViewModel> self(this);
    const auto appendContent = [self, exchange](const QString &text) {
        if (self)
            self->postForExchange(exchange, [self, exchange, text] {
                // self needs no test here: the call is posted with the view model as its context
                // and is dropped when that is destroyed.
                self->changeMessage(exchange, [&](ChatMessage &message) { message.content += text; });
            });
    };
    const auto appendThinking = [self, exchange](const QString &text) {
        if (self)
            self->postForExchange(exchange, [self, exchange, text] {
                self->changeMessage(exchange, [&](ChatMessage &message) {
                    message.thinkingContent = message.thinkingContent.value_or(QString()) + text;
                });
            });
    };
    const auto reportToolCall = [self, exchange](const ToolCall &call) {
        if (self)
            self->postForExchange(exchange, [self, exchange, call] {
                self->changeMessage(exchange, [&](ChatMessage &message) {
                    QList<ToolCall> calls = message.toolCalls.value_or(QList<ToolCall>());
                    // A call with a known id replaces its entry in place, a new one goes to the
                    // end: reports a, b, a leave a and b in that order.
                    if (const std::optional<qsizetype> index = firstIndexById(calls, call.id))
                        calls[*index] = call;
                    else
                        calls.append(call);
                    message.toolCalls = std::move(calls);
                });
            });
    };
    const Outcome<AgentResponse> outcome = co_await outcomeOf(m_services.agentService->processQuery(
        query, history, appendContent, appendThinking, reportToolCall, exchange->token));
    if (!self)
        co_return;
    // Returns without touching the message, which stopGeneration() has already marked and saved.
    if (outcome.cancelled) {
        m_logger.info(u"Agent processing cancelled by user"_s);
        co_return;
    }
    co_await afterQueuedCalls();  // the callbacks' updates come first
    // Tested again because the wait above gave the user another chance to stop.
    if (!self || exchange->stopped)
        co_return;
    const std::optional<AgentResponse> &response = outcome.value;
    const std::optional<QString> &failure = outcome.failure;
    if (response) {
        changeMessage(exchange, [&](ChatMessage &message) {
            // The complete reply replaces the pieces shown so far; if it is empty, the pieces
            // stay.
            if (!response->content.isEmpty())
                message.content = response->content;
            message.toolCalls = response->toolCalls;
        });
    } else {
        // Neither cancelled nor with a value, so the failure is set.
        m_logger.error(u"Agent processing failed: "_s + *failure);
        changeMessage(exchange, [&](ChatMessage &message) { message.content = u"Error: "_s + *failure; });
    }
    saveOnce(exchange, u"Failed to save agent message: "_s);
    finishExchange(exchange);
}

// A piece travels from the service's callback through a queued call into the buffer, whose onFlush
// changes the message. After the stream ends the order matters: stop the timer, let the queued
// pieces arrive, stop the buffer, then add a notice, save and finish.
QCoro::Task<> ChatViewModel::runStreamingRoad(ExchangePtr exchange, QString query, QList<ConversationEntry> history,
                                              QList<AttachedFile> attachments)
{
    QPointer<ChatViewModel> self(this);
    const QStringList images = imagePaths(attachments);
    ChatMessage placeholder = assistantMessage(exchange->threadId, QString(), false);
    if (!images.isEmpty())
        placeholder.attachedImagePaths = images;
    startPlaceholder(exchange, std::move(placeholder));
    // Questions with images have a time limit of their own.
    const std::chrono::milliseconds limit = images.isEmpty() ? m_timings.streamingLimit : m_timings.imageStreamingLimit;

    exchange->buffer = std::make_shared<StreamingBuffer>();
    // The buffer belongs to the exchange, so a shared pointer in its callback would form a cycle
    // that keeps both alive; hence the weak one.
    exchange->buffer->onFlush = [this, weak = std::weak_ptr<Exchange>(exchange)](const QString &answer,
                                                                                const QString &thinking) {
        const ExchangePtr exchange = weak.lock();
        if (!exchange)
            return;
        changeMessage(exchange, [&](ChatMessage &message) {
            message.content += answer;
            if (!thinking.isEmpty())
                message.thinkingContent = message.thinkingContent.value_or(QString()) + thinking;
        });
    };
    // Queued instead of called directly: the buffer has no lock and belongs to the main thread.
    const auto onToken = [self, exchange](const QString &text) {
        if (self)
            self->postForExchange(exchange, [exchange, text] { exchange->buffer->addToken(text); });
    };
    const auto onThinking = [self, exchange](const QString &text) {
        if (self)
            self->postForExchange(exchange, [exchange, text] { exchange->buffer->addThinking(text); });
    };

    QTimer timeLimit;
    timeLimit.setSingleShot(true);
    // The reason given here is read back in the catch below; it tells an expired limit from other
    // failures.
    QObject::connect(&timeLimit, &QTimer::timeout, [token = exchange->token] { token.cancel(CancelReason::TimeOut); });
    timeLimit.start(limit);
    std::optional<StreamEnd> end;
    std::optional<QString> failure;
    bool timedOut = false;
    try {
        auto stream = m_services.aiService->generateStreamingResponse(query, {}, m_activeFolderPath, history,
                                                                      attachments, onToken, onThinking,
                                                                      exchange->token);
        end = co_await std::move(stream);
    } catch (const std::exception &error) {
        // An expired limit arrives as an exception like any other; the token's reason tells which
        // it was.
        timedOut = exchange->token.reason() == CancelReason::TimeOut;
        failure = errorDescription(error);
    }
    // Stopped before the next await, so the limit cannot run out once the stream has ended.
    timeLimit.stop();
    if (!self)
        co_return;
    // A stream can also return normally and report that it broke off; from here on that is treated
    // like an exception.
    if (end && end->interruption)
        failure = end->interruption;
    co_await afterQueuedCalls();  // every piece posted so far reaches the buffer first
    if (!self)
        co_return;
    // stopGeneration() has already put its mark on the message and saved it, so nothing is added
    // here.
    if (exchange->stopped) {
        if (failure)
            m_logger.info(u"Streaming ended after user stop - skipping error handling"_s);
        co_return;
    }
    // Delivers the last piece and fixes the thinking time, so the notices below come behind the
    // whole text.
    exchange->buffer->stop();

    // A timeout sets `failure` as well, so it has to be tested first.
    if (timedOut) {
        m_logger.warning(
            u"AI streaming timed out after %1 seconds"_s.arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
        changeMessage(exchange, [](ChatMessage &message) { appendNotice(message.content, timedOutText, timeoutNotice); });
    } else if (failure) {
        m_logger.warning(u"AI streaming failed: "_s + *failure);
        changeMessage(exchange, [&](ChatMessage &message) {
            // With nothing received the message is just "Error: ..."; otherwise the partial answer
            // stays and the notice follows it.
            appendNotice(message.content, u"Error: "_s + *failure, errorNotice + *failure);
        });
    } else {
        // Has no value when the model sent no thinking text.
        const std::optional<double> thinkingDuration = exchange->buffer->thinkingDuration;
        changeMessage(exchange, [&](ChatMessage &message) {
            if (message.content.isEmpty()) {
                m_logger.warning(u"Streaming completed but no content received"_s);
                message.content = noContentText;
            } else {
                m_logger.info(u"Chat response generated successfully (streaming)"_s);
            }
            if (thinkingDuration) {
                message.thinkingDuration = thinkingDuration;
                // 2.34 is logged as "2.3s".
                m_logger.info(u"Thinking took %1s"_s.arg(*thinkingDuration, 0, 'f', 1));
            }
        });
    }
    saveOnce(exchange, u"Failed to save streamed message: "_s);
    finishExchange(exchange);
}

QCoro::Task<> ChatViewModel::runBlockingRoad(ExchangePtr exchange, QString query, QList<ConversationEntry> history)
{
    QPointer<ChatViewModel> self(this);
    // Waits for the whole text and shows no placeholder meanwhile.
    const Outcome<QString> outcome = co_await outcomeOf(
        m_services.aiService->generateResponse(query, {}, m_activeFolderPath, history, exchange->token));
    // No message exists yet on this road, so a stopped request leaves just the question behind.
    if (!self || exchange->stopped || outcome.cancelled)
        co_return;
    if (outcome.failure) {
        m_logger.warning(u"AI response failed: "_s + *outcome.failure);
        addAnswer(assistantMessage(exchange->threadId, u"Error: "_s + *outcome.failure, true),
                  u"Failed to save assistant message: "_s);
    } else {
        m_logger.info(u"Chat response generated successfully"_s);
        addAnswer(assistantMessage(exchange->threadId, *outcome.value, false), u"Failed to save assistant message: "_s);
    }
    finishExchange(exchange);
}

void ChatViewModel::answerUnavailable(const ExchangePtr &exchange)
{
    m_logger.info(u"MODE: Chat - AI not available. Configure in Settings."_s);
    // Saved like any other answer, so the notice is still there when the thread is opened again.
    addAnswer(assistantMessage(exchange->threadId, unavailableText, true), u"Failed to save assistant message: "_s);
    finishExchange(exchange);
}

void ChatViewModel::startPlaceholder(const ExchangePtr &exchange, ChatMessage placeholder)
{
    // The exchange owns the growing message and the list gets a copy, if its thread is the one
    // shown. The answer can therefore be completed and saved while the user looks at another
    // thread.
    exchange->message = std::move(placeholder);
    if (m_currentThreadId == exchange->threadId)
        m_messages.append(*exchange->message);
    // An exchange that is no longer current must not claim the mark of the message being
    // generated.
    if (m_currentExchange == exchange)
        setGeneratingMessageId(exchange->message->id);
}

void ChatViewModel::changeMessage(const ExchangePtr &exchange, const std::function<void(ChatMessage &)> &change)
{
    // The search and blocking roads have no placeholder, so there is nothing to change.
    if (!exchange->message)
        return;
    // The exchange's message is changed first and then written over the entry in the list, which
    // keeps the two alike.
    change(*exchange->message);
    m_messages.update(*exchange->message);
}

void ChatViewModel::postForExchange(const ExchangePtr &exchange, std::function<void()> call)
{
    QMetaObject::invokeMethod(
        this,
        [exchange, call = std::move(call)] {
            // Tested when the call runs, not when it is posted, so pieces already queued at the
            // moment of a stop are dropped.
            if (!exchange->stopped)
                call();
        },
        Qt::QueuedConnection);
}

void ChatViewModel::saveOnce(const ExchangePtr &exchange, const QString &failurePrefix)
{
    if (!exchange->message || exchange->saved)
        return;
    // Set before the attempt: a road and stopGeneration() cannot both save the message, and a
    // failed save is not repeated.
    exchange->saved = true;
    try {
        m_database.saveMessage(*exchange->message);
    } catch (const std::exception &error) {
        m_logger.error(failurePrefix + errorDescription(error));
    }
}

void ChatViewModel::addAnswer(const ChatMessage &answer, const QString &failurePrefix)
{
    // With another thread on screen the answer is just saved and appears when its own thread is
    // loaded.
    if (m_currentThreadId == answer.threadId)
        m_messages.append(answer);
    try {
        m_database.saveMessage(answer);
    } catch (const std::exception &error) {
        m_logger.error(failurePrefix + errorDescription(error));
    }
}

void ChatViewModel::finishExchange(const ExchangePtr &exchange)
{
    // A stopped or overtaken exchange must not end the loading state of the one now running.
    if (m_currentExchange != exchange)
        return;
    m_currentExchange.reset();
    setGeneratingMessageId(std::nullopt);
    setIsLoading(false);
}

void ChatViewModel::setIsLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

void ChatViewModel::setGeneratingMessageId(const std::optional<QString> &messageId)
{
    if (m_generatingMessageId == messageId)
        return;
    m_generatingMessageId = messageId;
    emit generatingMessageIdChanged();
}

// Cancels the request, then shows what has arrived, adds the mark and saves the message. Works
// without a running exchange too; then it just clears the loading state and the marks.
void ChatViewModel::stopGeneration()
{
    m_services.aiService->cancelStreaming();
    if (m_pendingToolConfirmation)
        denyToolCall();
    // Taken out before the cancel, so a road that resumes because of it is no longer current and
    // its finishExchange() does nothing.
    const ExchangePtr exchange = std::exchange(m_currentExchange, nullptr);
    if (exchange)
        exchange->token.cancel(CancelReason::UserStop);
    m_currentGenerationTask.reset();
    // Without a placeholder there is no message to mark, as on the search and blocking roads.
    if (m_generatingMessageId && exchange && exchange->message) {
        if (exchange->buffer)
            exchange->buffer->stop();  // what arrived is shown before the mark
        changeMessage(exchange, [](ChatMessage &message) {
            appendNotice(message.content, stoppedText, stoppedNotice);
        });
        saveOnce(exchange, u"Failed to save stopped message: "_s);
    }
    if (exchange)
        exchange->stopped = true;
    setGeneratingMessageId(std::nullopt);
    setIsLoading(false);
    m_logger.info(u"Generation stopped by user"_s);
}

void ChatViewModel::addToHistory(const QString &text)
{
    // trimmed() removes line breaks as well, which sendMessage() leaves in place, so the entry can
    // be empty although the text was not.
    const QString entry = text.trimmed();
    if (entry.isEmpty())
        return;
    // Compared with the newest entry alone: sending A, A, B, A stores A, B, A.
    if (m_queryHistory.isEmpty() || m_queryHistory.last() != entry) {
        m_queryHistory.append(entry);
        // One entry is added at a time, so dropping the oldest one is enough to keep the limit.
        if (m_queryHistory.size() > maxHistorySize)
            m_queryHistory.removeFirst();
    }
    m_historyIndex = -1;
    m_tempInput.clear();
}

void ChatViewModel::navigateHistoryUp()
{
    if (m_queryHistory.isEmpty())
        return;
    // -1 means that no entry is being browsed: the first Up saves the typed text as the draft and
    // shows the newest entry. With three entries the index goes 2, 1, 0 and then stays at 0.
    if (m_historyIndex == -1) {
        m_tempInput = m_inputText;
        m_historyIndex = int(m_queryHistory.size()) - 1;
    } else if (m_historyIndex > 0) {
        --m_historyIndex;
    }
    setInputText(m_queryHistory[m_historyIndex]);
}

void ChatViewModel::navigateHistoryDown()
{
    if (m_historyIndex == -1)
        return;
    if (m_historyIndex < m_queryHistory.size() - 1) {
        ++m_historyIndex;
        setInputText(m_queryHistory[m_historyIndex]);
        return;
    }
    // Down from the newest entry ends the browsing and brings the draft back.
    m_historyIndex = -1;
    setInputText(m_tempInput);
}

QList<ConversationEntry> ChatViewModel::buildConversationHistory() const
{
    const QList<ChatMessage> &messages = m_messages.messages();
    // The last message is the question itself, which goes out as the query. With 12 messages
    // `before` is 11 and the entries 3 to 10 are taken, eight in all; with one message the history
    // is empty.
    const qsizetype before = std::max<qsizetype>(messages.size() - 1, 0);
    QList<ConversationEntry> history;
    for (qsizetype i = std::max<qsizetype>(before - historyMessages, 0); i < before; ++i)
        history.append({rawValue(messages[i].role), messages[i].content});
    return history;
}

std::optional<QString> ChatViewModel::buildFileContext() const
{
    // nullopt tells runChatRoad() to leave the query alone and skip the clearing.
    if (m_attachedFiles.isEmpty())
        return std::nullopt;
    QString context = u"\n\n--- Attached Files ---\n\n"_s;
    for (const AttachedFile &file : m_attachedFiles)
        context += file.getContextString() + u"\n\n"_s;
    return context;
}

void ChatViewModel::clearAttachedFiles()
{
    const qsizetype count = m_attachedFiles.size();
    setAttachedFiles({});
    if (count > 0)
        m_logger.info(u"Cleared %1 attached files"_s.arg(count));
}

void ChatViewModel::deleteMessage(const QString &messageId)
{
    // A message still being generated is changed and saved by its road, so it cannot be deleted
    // until that ends.
    if (m_isLoading && m_generatingMessageId == messageId)
        return;
    // The database comes first: if it fails, the message also stays in the list and the two still
    // agree.
    try {
        m_database.deleteMessage(messageId);
    } catch (const std::exception &error) {
        m_logger.error(u"Failed to delete message: "_s + errorDescription(error));
        return;
    }
    m_messages.remove(messageId);
    m_logger.info(u"Deleted message: "_s + messageId);
}

// Tests beforehand what sendMessage() would refuse, and that nothing is running. Both callers
// delete messages before they send, so a refusal after that would lose the question.
bool ChatViewModel::canAskAgain(const QString &text)
{
    if (m_isLoading || trimmingHorizontalWhitespace(text).isEmpty())
        return false;
    if (!isFolderIndexed()) {
        setErrorMessage(indexBanner);
        return false;
    }
    return true;
}

QCoro::Task<> ChatViewModel::regenerateLastResponse()
{
    const QList<ChatMessage> &messages = m_messages.messages();
    // Searches from the end for the last answer, then on towards the start for the nearest user
    // message before it.
    const auto lastAnswer = std::find_if(messages.rbegin(), messages.rend(), [](const ChatMessage &message) {
        return message.role == ChatMessage::MessageRole::assistant;
    });
    if (lastAnswer == messages.rend() || std::next(lastAnswer) == messages.rend())
        co_return;
    const auto question = std::find_if(std::next(lastAnswer), messages.rend(), [](const ChatMessage &message) {
        return message.role == ChatMessage::MessageRole::user;
    });
    if (question == messages.rend())
        co_return;
    // Copied, because the iterators point into the list that the deletions below change.
    const QString answerId = lastAnswer->id;
    const QString questionId = question->id;
    const QString text = question->content;
    if (!canAskAgain(text))
        co_return;
    deleteMessage(answerId);
    deleteMessage(questionId);
    // sendMessage() takes its text from the input field; it appends the question again under a new
    // id.
    setInputText(text);
    co_await sendMessage();
}

// The strings are taken by value so that they live in the coroutine's frame after the caller has
// returned.
QCoro::Task<> ChatViewModel::editMessage(QString messageId, QString newContent)
{
    const std::optional<int> index = m_messages.indexOf(messageId);
    if (!index) {
        m_logger.error(u"Cannot find message to edit: "_s + messageId);
        co_return;
    }
    ChatMessage edited = m_messages.messages()[*index];
    if (edited.role != ChatMessage::MessageRole::user) {
        m_logger.error(u"Can only edit user messages"_s);
        co_return;
    }
    if (!canAskAgain(newContent))
        co_return;
    // A copy, since the second loop removes these messages from the list it was taken from.
    const QList<ChatMessage> later = m_messages.messages().mid(*index + 1);
    for (const ChatMessage &message : later) {
        try {
            m_database.deleteMessage(message.id);
        } catch (const std::exception &error) {
            // One failed deletion does not stop the others, and the list drops the message all the
            // same.
            m_logger.error(u"Failed to delete message during edit: "_s + errorDescription(error));
        }
    }
    for (const ChatMessage &message : later)
        m_messages.remove(message.id);
    edited.content = newContent;
    m_messages.update(edited);
    m_logger.info(u"Edited message %1, regenerating response"_s.arg(messageId));
    setInputText(newContent);
    // The old question goes too, as sendMessage() adds the new text as a fresh message; with the
    // later ones gone it lands in the same place.
    deleteMessage(messageId);
    co_await sendMessage();
}
