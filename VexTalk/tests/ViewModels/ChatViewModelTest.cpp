/*
 * Drives the chat view model against the fixture's settings, database, agent and AI service, and
 * checks what it holds, stores, logs and signals. A model reads its settings and threads while it
 * is being made, so whatever it should find at the start is stored before `makeViewModel`.
 * Availability probes and tool confirmations stay pending until a test answers them, which lets it
 * choose the order of overlapping requests. Thread tests run on a manual clock, and a database
 * opened as closed supplies the failures. The list helpers and the message list are also tested
 * without a view model.
 */
#include "ViewModels/ViewModelFixture.h"

#include "AwaitTask.h"
#include "Platform/AppEvents.h"
#include "Platform/DefaultsStore.h"
#include "Platform/Logger.h"
#include "Services/AISettings.h"
#include "Services/ChatDatabase.h"
#include "Utilities/Clock.h"
#include "Utilities/Identifiers.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/ScriptedChatServices.h"

#include "test_support/scoped_env.h"
#include "test_support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

using namespace Qt::StringLiterals;

namespace {

TEST_F(ViewModelFixture, EmptySettingsStartAtHomeInChatModeWithoutWritingAnyKey)
{
    const auto model = makeViewModel();
    EXPECT_EQ(model->activeFolderPath(), QDir::homePath());
    EXPECT_EQ(model->searchMode(), SearchMode::chat);
    EXPECT_FALSE(model->agentModeEnabled());
    EXPECT_EQ(agent->workingDirectory, QDir::homePath());
    // The starting values are fallbacks; storing them would make them look like choices of the
    // user.
    for (const QString &key : {u"lastActiveFolderPath"_s, u"searchMode"_s, u"agentModeEnabled"_s})
        EXPECT_FALSE(storedValue(key)) << key.toStdString();
    EXPECT_FALSE(model->currentThreadId());
    EXPECT_TRUE(model->messages().isEmpty());
}

TEST_F(ViewModelFixture, OnlyTheExactSearchRawValueStartsInSearchMode)
{
    // The match is exact, so another case, a trailing space or a number in place of text all end
    // in chat mode.
    const struct {
        DefaultsValue stored;
        SearchMode expected;
    } cases[] = {
        {u"Search"_s, SearchMode::search}, {u"Chat"_s, SearchMode::chat},   {u"search"_s, SearchMode::chat},
        {u"SEARCH"_s, SearchMode::chat},   {u"Chat "_s, SearchMode::chat},  {u"x"_s, SearchMode::chat},
        {qint64(1), SearchMode::chat},
    };
    for (const auto &c : cases) {
        // Stored before the model is made, since the mode is read at the start.
        defaults->set(u"searchMode"_s, c.stored);
        const auto model = makeViewModel();
        // Prints which type the stored value holds, not the value itself.
        EXPECT_EQ(model->searchMode(), c.expected) << testing::PrintToString(c.stored.index());
    }
    EXPECT_EQ(searchModeFromRawValue(u"Search"_s), SearchMode::search);
    // Starting in chat mode cannot tell a recognised value from a fallback. The function can:
    // lower-case "chat" is not recognised.
    EXPECT_EQ(searchModeFromRawValue(u"chat"_s), std::nullopt);
}

TEST_F(ViewModelFixture, SettingsAreWrittenOnEveryAssignmentAndAgentModeHandsTheFolderOver)
{
    const auto model = makeViewModel();
    // Home is the active folder already, so this shows that assigning the same value still writes
    // the key.
    model->setActiveFolderPath(QDir::homePath());
    EXPECT_EQ(storedValue(u"lastActiveFolderPath"_s), DefaultsValue(QDir::homePath()));

    const QString folder = QString::fromStdString(dir.path().string());
    model->setActiveFolderPath(folder);
    EXPECT_EQ(storedValue(u"lastActiveFolderPath"_s), DefaultsValue(folder));
    EXPECT_EQ(agent->workingDirectory, QDir::homePath()) << "the folder alone does not reach the agent";

    // Agent mode is off from the start, so this too writes an unchanged value, and it does not
    // hand the folder over.
    model->setAgentModeEnabled(false);
    EXPECT_EQ(storedValue(u"agentModeEnabled"_s), DefaultsValue(false));
    EXPECT_EQ(agent->workingDirectory, QDir::homePath());
    model->setAgentModeEnabled(true);
    EXPECT_EQ(storedValue(u"agentModeEnabled"_s), DefaultsValue(true));
    // Turning the mode on is what passes the current folder to the agent.
    EXPECT_EQ(agent->workingDirectory, folder);

    // Chat is the mode already; the key is written all the same, with the raw value "Chat".
    model->setSearchMode(SearchMode::chat);
    EXPECT_EQ(storedValue(u"searchMode"_s), DefaultsValue(u"Chat"_s));
    model->setSearchModeText(u"Search"_s);
    EXPECT_EQ(storedValue(u"searchMode"_s), DefaultsValue(u"Search"_s));
    // Text that names no mode is ignored, so the search mode set just before stays.
    model->setSearchModeText(u"nonsense"_s);
    EXPECT_EQ(model->searchMode(), SearchMode::search);
}

TEST_F(ViewModelFixture, AvailabilityFollowsTheLatestCheckAndLogsOnlyAFalseAnswerInChatMode)
{
    const QString unavailable = u"AI service not available - AI responses will be disabled"_s;
    LogCapture logs;
    const auto model = makeViewModel();
    // Answers the probes in the given order (indexes into the pending ones) and lets the
    // checks finish.
    const auto answer = [this](std::initializer_list<std::pair<size_t, bool>> answers) {
        // `at` throws on an index without a probe, so a wrong count shows up here at once.
        for (const auto &[index, available] : answers)
            ai->pending.at(index)->answer(available);
        // The checks resume from the event loop. The probes are dropped after that, so the next
        // step counts from 0 again.
        QCoreApplication::processEvents();
        ai->pending.clear();
    };
    // Making the model starts a check by itself, before any test step.
    ASSERT_EQ(ai->pending.size(), 1u);
    answer({{0, false}});
    EXPECT_FALSE(model->ollamaAvailable());
    EXPECT_TRUE(logs.contains(kLabel, LogLevel::Info, unavailable));

    // A burst of settings changes makes one check.
    logs.clear();
    // Both changes come before events are processed, so they are folded into one probe.
    settings.setModel(u"llama3"_s);
    settings.setModel(u"llama3.1"_s);
    QCoreApplication::processEvents();
    ASSERT_EQ(ai->pending.size(), 1u);
    answer({{0, true}});
    EXPECT_TRUE(model->ollamaAvailable());
    EXPECT_FALSE(logs.contains(kLabel, LogLevel::Info, unavailable));

    // Two overlapping checks: the later one's answer stands, whichever ends first.
    for (const bool laterAnswersFirst : {true, false}) {
        // The first check gets probe 0 and the second probe 1. The tasks are kept in variables
        // until both are answered.
        auto first = model->checkAIAvailability();
        auto second = model->checkAIAvailability();
        ASSERT_EQ(ai->pending.size(), 2u);
        // The later check answers false in both orders, and the earlier one true. Ending up
        // available would mean that the older answer had won.
        if (laterAnswersFirst)
            answer({{1, false}, {0, true}});
        else
            answer({{0, true}, {1, false}});
        EXPECT_FALSE(model->ollamaAvailable()) << laterAnswersFirst;
        // Puts the state back to true. Otherwise the second round would start at false and pass
        // even if no answer had been applied.
        auto restore = model->checkAIAvailability();
        answer({{0, true}});
    }

    // In search mode a false answer is not logged.
    logs.clear();
    // The same false answer as at the start, so the mode is what keeps the line out of the log.
    model->setSearchMode(SearchMode::search);
    auto third = model->checkAIAvailability();
    answer({{0, false}});
    EXPECT_FALSE(model->ollamaAvailable());
    EXPECT_FALSE(logs.contains(kLabel, LogLevel::Info, unavailable));
}

TEST_F(ViewModelFixture, ConfirmationAnswersTheWaitingAgentAndClearsBothFields)
{
    // Four ways for a waiting confirmation to end; all but an explicit confirm answer false.
    enum class Action { confirm, deny, secondRequest, destroy };
    const struct {
        Action action;
        bool expected;
    } cases[] = {{Action::confirm, true}, {Action::deny, false}, {Action::secondRequest, false}, {Action::destroy, false}};
    for (const auto &c : cases) {
        auto model = makeViewModel();
        // The agent's side of the exchange. The task stays suspended until the model answers, and
        // the request must be visible in the model as soon as the call returns.
        auto task = agent->onConfirmationRequired(ToolCall{.toolName = u"shell"_s});
        ASSERT_TRUE(model->pendingToolConfirmation());
        EXPECT_TRUE(model->hasToolConfirmationContinuation());
        // Filled by one case; it stays empty in the others.
        std::optional<QCoro::Task<bool>> second;
        switch (c.action) {
        case Action::confirm:
            model->confirmToolCall();
            break;
        case Action::deny:
            model->denyToolCall();
            break;
        case Action::secondRequest:
            // A new request takes the place of the waiting one, which is answered false so that
            // its caller does not hang.
            second = model->requestToolConfirmation(ToolCall{.toolName = u"filesystem"_s});
            ASSERT_EQ(model->pendingToolConfirmation()->toolName, u"filesystem"_s);
            break;
        case Action::destroy:
            // The agent must not wait for a model that is gone, so destruction answers too.
            model.reset();
            break;
        }
        EXPECT_EQ(awaitTask(std::move(task)), c.expected) << int(c.action);
        if (second) {
            // Confirming now reaches the second request, and it has to be answered before the
            // fields can be expected empty.
            model->confirmToolCall();
            EXPECT_TRUE(awaitTask(std::move(*second)));
        }
        // Null after the destroy case, where no fields are left to look at.
        if (model) {
            EXPECT_FALSE(model->pendingToolConfirmation());
            EXPECT_FALSE(model->hasToolConfirmationContinuation());
        }
    }
}

TEST_F(ViewModelFixture, AnswersWithNothingPendingOnlyClearTheFieldsAndAGoneModelAnswersFalse)
{
    auto model = makeViewModel();
    // There is no waiting task to resume here, so both calls must cope with an empty continuation.
    model->confirmToolCall();
    model->denyToolCall();
    EXPECT_FALSE(model->pendingToolConfirmation());
    // Copied out while the model lives and called after it is gone, as an agent still holding the
    // hook would. The answer is false at once, with no one left to confirm.
    const ChatAgent::ConfirmationHook hook = agent->onConfirmationRequired;
    model.reset();
    EXPECT_FALSE(awaitTask(hook(ToolCall{.toolName = u"shell"_s})));
}

TEST_F(ViewModelFixture, StartSelectsThePinnedThreadAndLoadsItsMessagesOldestFirst)
{
    // The threads must be in the database before the model is made, because it picks its selection
    // at the start.
    openDatabase();
    QString pinnedId;
    {
        // Lives until the end of the block, so the thread dates from 1 March and the one below
        // from 4 March.
        const ManualClock clock(at("2025-03-01T10:00:00Z"));
        const ChatThread pinned = database->createThread(u"older"_s, std::nullopt);
        pinnedId = pinned.id;
        // Without the pin the newer thread would come first and be selected.
        database->toggleThreadPin(pinned.id);
        for (const auto &[text, minute] : {std::pair{"first", 1}, std::pair{"second", 2}}) {
            // The two messages get 10:01 and 10:02, so their order follows from their times.
            database->saveMessage(makeMessage(pinned.id, ChatMessage::MessageRole::user, QString::fromLatin1(text),
                                              at("2025-03-01T10:00:00Z").addSecs(60 * minute)));
        }
    }
    {
        const ManualClock clock(at("2025-03-04T10:00:00Z"));
        database->createThread(u"newer"_s, std::nullopt);
    }
    const auto model = makeViewModel();
    ASSERT_EQ(model->threads().size(), 2);
    EXPECT_EQ(model->currentThreadId(), pinnedId);
    EXPECT_EQ(messageTexts(*model), (QStringList{u"first"_s, u"second"_s}));
}

class ThreadFixture : public ViewModelFixture {
protected:
    // Threads get their times from this clock, and the untitled ones their names. A test that
    // needs two threads in a definite order advances it between them.
    ManualClock clock{at("2025-03-05T14:07:00Z")};
};

TEST_F(ThreadFixture, DeletingTheOnlyCurrentThreadCreatesADatedOneFirst)
{
    const auto model = makeViewModel();
    model->createNewThread();
    const QString only = *model->currentThreadId();
    // Starts after the first thread was made, so the log holds the lines of the deletion alone.
    LogCapture logs;
    model->deleteThread(only);
    ASSERT_EQ(model->threads().size(), 1);
    // Taken from the clock: 14:07 is 2:07 PM, with no shift of zone.
    EXPECT_EQ(model->threads().first().title, u"Mar 5, 2:07 PM"_s);
    EXPECT_EQ(model->currentThreadId(), model->threads().first().id);
    QStringList order;
    for (const LogRecord &record : logs.records(kLabel, LogLevel::Info)) {
        // `section` keeps what stands before the first colon, which leaves the kind of line
        // without the thread it names.
        if (record.text.startsWith(u"Created new thread: ") || record.text.startsWith(u"Deleted thread: "))
            order.append(record.text.section(u':', 0, 0));
    }
    // The replacement comes before the removal, so there is a thread to move the selection to.
    EXPECT_EQ(order, (QStringList{u"Created new thread"_s, u"Deleted thread"_s}));
}

TEST_F(ThreadFixture, DeletingAnotherThreadKeepsTheSelectionAndMessages)
{
    const auto model = makeViewModel();
    model->createNewThread();
    const QString other = *model->currentThreadId();
    model->createNewThread();
    const QString current = *model->currentThreadId();
    database->saveMessage(makeMessage(current, ChatMessage::MessageRole::user, u"hello"_s));
    model->loadMessages(current);
    // Attached after the messages were loaded, so a reset counted here could come from the
    // deletion alone.
    QSignalSpy resets(model->messageModel(), &QAbstractItemModel::modelReset);
    model->deleteThread(other);
    EXPECT_EQ(model->currentThreadId(), current);
    EXPECT_EQ(messageTexts(*model), QStringList{u"hello"_s});
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(threadIds(*model), QStringList{current});
}

TEST_F(ThreadFixture, StoreFailuresLogTheirLineAndChangeNothing)
{
    // The database is there but closed, so the calls below fail in the store and not in the model.
    openDatabase(/*closed=*/true);
    const auto model = makeViewModel();
    QSignalSpy focus(&AppEvents::shared(), &AppEvents::focusInputField);
    // Each operation with the start of the line it must log; the store's own error text comes
    // after it.
    const struct {
        std::function<void(ChatViewModel &)> operation;
        QString line;
    } cases[] = {
        {[](ChatViewModel &m) { m.createNewThread(); }, u"Failed to create thread: "_s},
        {[](ChatViewModel &m) { m.renameThread(u"t"_s, u"x"_s); }, u"Failed to rename thread: "_s},
        {[](ChatViewModel &m) { m.toggleThreadPin(u"t"_s); }, u"Failed to toggle pin: "_s},
        {[](ChatViewModel &m) { m.updateThreadCategory(u"t"_s, u"Work"_s); }, u"Failed to update thread category: "_s},
        {[](ChatViewModel &m) { m.deleteThread(u"t"_s); }, u"Failed to delete thread: "_s},
    };
    for (const auto &c : cases) {
        // A new capture per operation, so the count of 1 belongs to this one.
        LogCapture logs;
        c.operation(*model);
        const QList<LogRecord> errors = logs.records(kLabel, LogLevel::Error);
        ASSERT_EQ(errors.size(), 1) << c.line.toStdString();
        EXPECT_TRUE(errors.first().text.startsWith(c.line)) << errors.first().text.toStdString();
        EXPECT_GT(errors.first().text.size(), c.line.size()) << "the store's error text follows";
        EXPECT_TRUE(model->threads().isEmpty());
        EXPECT_FALSE(model->currentThreadId());
    }
    // The focus request is posted later, so a plain count would come too early. Waiting 200 ms
    // without a signal shows that the failed creation asked for none.
    EXPECT_FALSE(focus.wait(200));
}

TEST_F(ThreadFixture, PinReloadsWhileRenameAndCategoryChangeInPlace)
{
    const auto model = makeViewModel();
    model->createNewThread();
    const QString older = *model->currentThreadId();
    // Gives the threads different times, which makes the order newest first definite.
    clock.advance(std::chrono::minutes(1));
    model->createNewThread();
    const QString newer = *model->currentThreadId();
    ASSERT_EQ(threadIds(*model), (QStringList{newer, older}));

    model->toggleThreadPin(older);
    // The pin moves the older thread to the front, which takes a new sort.
    EXPECT_EQ(threadIds(*model), (QStringList{older, newer}));
    EXPECT_TRUE(model->threads().first().isPinned);

    LogCapture logs;
    // Renaming at a later time must not move the row, although the thread has just been changed.
    clock.advance(std::chrono::minutes(1));
    model->renameThread(newer, u"Renamed"_s);
    model->updateThreadCategory(newer, u"Work"_s);
    EXPECT_EQ(threadIds(*model), (QStringList{older, newer}));
    EXPECT_EQ(model->threads()[1].title, u"Renamed"_s);
    EXPECT_EQ(model->threads()[1].category, u"Work"_s);
    // No value clears the category, and the log then says "none".
    model->updateThreadCategory(newer, std::nullopt);
    EXPECT_EQ(model->threads()[1].category, std::nullopt);
    EXPECT_TRUE(logs.contains(kLabel, LogLevel::Info, u"Updated thread "_s + newer + u" category to: none"_s));
    EXPECT_TRUE(logs.contains(kLabel, LogLevel::Info, u"Renamed thread "_s + newer + u" to: Renamed"_s));
}

TEST_F(ThreadFixture, ANewThreadAsksForTheInputFocus)
{
    const auto model = makeViewModel();
    QSignalSpy focus(&AppEvents::shared(), &AppEvents::focusInputField);
    model->createNewThread();
    // The signal must not come during the call; it arrives once the event loop runs.
    EXPECT_EQ(focus.count(), 0) << "posted later";
    EXPECT_TRUE(focus.wait(5000));
}

TEST(ListHelpers, RemovalKeepsOrderAndLookupFindsTheFirst)
{
    // The id "b" occurs twice with different titles. The lookup gives index 1, the first of them,
    // and the removal takes both and leaves a, c.
    QList<ChatThread> threads{{.id = u"a"_s}, {.id = u"b"_s, .title = u"1"_s}, {.id = u"c"_s}, {.id = u"b"_s, .title = u"2"_s}};
    EXPECT_EQ(firstIndexById(threads, u"b"_s), 1);
    EXPECT_EQ(firstIndexById(threads, u"z"_s), std::nullopt);
    removeById(threads, u"b"_s);
    ASSERT_EQ(threads.size(), 2);
    EXPECT_EQ(threads[0].id, u"a"_s);
    EXPECT_EQ(threads[1].id, u"c"_s);
}

TEST_F(ThreadFixture, SavedSearchesSaveRestoreAndSurviveClearingTheHistory)
{
    const auto model = makeViewModel();
    LogCapture logs;
    // An empty composer holds nothing to save: the call returns false, the store stays empty and
    // no line is logged.
    EXPECT_FALSE(model->saveCurrentSearch(u"empty"_s));
    EXPECT_TRUE(database->getAllSavedQueries().isEmpty());
    EXPECT_TRUE(logs.records(kLabel, LogLevel::Trace).isEmpty());

    model->setInputText(u"parser"_s);
    SearchFilters filters;
    // A saved query keeps one file type. Of ts, md and py it is md, the first by name; a QSet has
    // no order of its own to pick from.
    filters.fileTypes = {u"ts"_s, u"md"_s, u"py"_s};
    filters.pathPattern = u"src"_s;
    // This pattern and the date below are there to be lost: restoring a query must not leave them
    // in place.
    filters.excludePatterns = {u"build"_s};
    filters.dateFrom = at("2025-01-01T00:00:00Z");
    model->setSearchFilters(filters);
    ASSERT_TRUE(model->saveCurrentSearch(u"Parsers"_s));
    ASSERT_EQ(model->savedQueries().size(), 1);
    // A copy from before the favourite is set. The steps below use its id, and its old favourite
    // flag does not follow the model's list.
    const SavedQuery saved = model->savedQueries().first();
    EXPECT_EQ(saved.fileTypeFilter, u"md"_s);
    EXPECT_EQ(saved.pathFilter, u"src"_s);
    EXPECT_TRUE(logs.contains(kLabel, LogLevel::Info, u"Saved query: Parsers"_s));

    model->setInputText(u" "_s);
    EXPECT_TRUE(model->saveCurrentSearch(u"Spaces"_s)) << "spaces count as text";
    EXPECT_EQ(model->savedQueries().first().name, u"Spaces"_s);

    model->toggleSavedQueryFavorite(saved);
    // Marking a favourite changes the row where it stands, behind "Spaces"; the new order appears
    // with the next reload.
    EXPECT_EQ(model->savedQueries()[1].id, saved.id) << "not re-sorted";
    EXPECT_TRUE(model->savedQueries()[1].isFavorite);

    clock.advance(std::chrono::minutes(1));
    // Brings back text, file type and path as one set of filters, so the values set earlier are
    // gone. It also reloads the saved queries, which puts the favourite first.
    model->loadSavedQuery(saved);
    EXPECT_EQ(model->inputText(), u"parser"_s);
    EXPECT_EQ(model->searchFilters().fileTypes, QSet<QString>{u"md"_s});
    EXPECT_EQ(model->searchFilters().pathPattern, u"src"_s);
    EXPECT_TRUE(model->searchFilters().excludePatterns.isEmpty());
    EXPECT_FALSE(model->searchFilters().dateFrom);
    EXPECT_EQ(model->savedQueries().first().id, saved.id) << "reloaded: the favourite first";

    database->addSearchHistory(u"parser"_s, std::nullopt, std::nullopt, 3);
    model->loadSearchHistory();
    EXPECT_EQ(model->searchHistory().size(), 1);
    // Must empty the model's list and the table in the database, and leave both saved queries
    // alone.
    model->clearSearchHistory();
    EXPECT_TRUE(model->searchHistory().isEmpty());
    EXPECT_TRUE(database->getSearchHistory(20).isEmpty());
    EXPECT_EQ(model->savedQueries().size(), 2);
    EXPECT_TRUE(logs.contains(kLabel, LogLevel::Info, u"Search history cleared"_s));

    model->deleteSavedQuery(saved);
    EXPECT_EQ(model->savedQueries().size(), 1);
    EXPECT_TRUE(logs.contains(kLabel, LogLevel::Info, u"Deleted query: Parsers"_s));
}

TEST_F(ThreadFixture, RestoringAfterAFailedStampKeepsTheComposerAndFilters)
{
    openDatabase(/*closed=*/true);
    const auto model = makeViewModel();
    LogCapture logs;
    // The closed store cannot record the use of the query. That costs one error line; the text and
    // the filters are restored regardless.
    model->loadSavedQuery(SavedQuery{.id = u"q"_s, .query = u"needle"_s, .fileTypeFilter = u"rs"_s});
    EXPECT_EQ(model->inputText(), u"needle"_s);
    EXPECT_EQ(model->searchFilters().fileTypes, QSet<QString>{u"rs"_s});
    EXPECT_FALSE(model->searchFilters().pathPattern);
    EXPECT_EQ(logs.records(kLabel, LogLevel::Error).size(), 1);
    model->setInputText(u"x"_s);
    EXPECT_FALSE(model->saveCurrentSearch(u"n"_s)) << "a failed store reports no save";
    QString failure;
    // The optional pointer receives the reason in the store's own words.
    EXPECT_FALSE(model->saveCurrentSearch(u"n"_s, &failure));
    EXPECT_EQ(failure, u"Database not initialized"_s);
}

TEST_F(ViewModelFixture, MessageRowsChangeOneRowAndKeepTheirViewState)
{
    MessageListModel list;
    ChatMessage first = makeMessage(u"t"_s, ChatMessage::MessageRole::user, u"hi"_s);
    // Empty content, as at the start of a streamed answer, which opens the thinking part of its
    // row.
    ChatMessage second = makeMessage(u"t"_s, ChatMessage::MessageRole::assistant, QString());
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    list.append(first);
    list.append(second);
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_TRUE(list.rowState(second.id).showThinking) << "open for a message without content";
    EXPECT_FALSE(list.rowState(first.id).showThinking);

    // View state is kept under the message's id, beside the message itself, so replacing the
    // content does not wipe a draft being edited.
    list.setRowStateValue(second.id, u"editText"_s, u"draft"_s);
    second.content = u"streamed"_s;
    EXPECT_TRUE(list.update(second));
    // One change comes from the row state and one from the update. The latest must span row 1
    // alone, from its top left to its bottom right index.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.last().at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(changed.last().at(1).value<QModelIndex>().row(), 1);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(list.rowState(second.id).editText, u"draft"_s);

    // Both ids are in the new list, so their state outlives even a full reset.
    list.reset({first, second});
    EXPECT_EQ(list.rowState(second.id).editText, u"draft"_s) << "kept while listed";
    list.remove(second.id);
    EXPECT_EQ(list.count(), 1);
    // The same id comes back with fresh state, because removing the message also dropped what was
    // kept for it.
    list.append(second);
    EXPECT_EQ(list.rowState(second.id).editText, QString()) << "dropped when it left the list";
}

TEST_F(ViewModelFixture, FolderIndexedFollowsTheStoreInTheActiveFolder)
{
    const auto model = makeViewModel();
    const QString folder = QString::fromStdString((dir.path() / "project").string());
    // The folder has to exist before it becomes the active one, since a file watcher cannot watch
    // a path that is not there.
    QDir().mkpath(folder);
    model->setActiveFolderPath(folder);
    EXPECT_FALSE(model->folderIndexed());
    QSignalSpy changes(model.get(), &ChatViewModel::folderIndexedChanged);
    // Opening for writing creates an empty file, and that is enough: its presence counts here, not
    // its content. The temporary closes it at the end of the statement.
    QFile(folder + u"/.vexdig.db"_s).open(QIODevice::WriteOnly);
    EXPECT_TRUE(changes.wait(5000)) << "the folder watcher notices the store";
    EXPECT_TRUE(model->folderIndexed());
}

} // namespace
