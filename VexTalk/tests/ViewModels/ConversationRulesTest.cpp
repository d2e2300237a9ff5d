// The rules of the conversation view as functions of the state, and the view model that
// publishes them, the starters QML calls and the attachments as QML reads them.
#include "ViewModels/ViewModelFixture.h"

#include "AwaitTask.h"
#include "Platform/Logger.h"
#include "ViewModels/ConversationRules.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

using Role = ChatMessage::MessageRole;

// The ids tell the calls apart; the tool name is the same for each of them.
ToolCall toolCall(const QString &id)
{
    ToolCall call;
    call.id = id;
    call.toolName = u"filesystem"_s;
    return call;
}

// Without a second argument toolCalls stays unset, which is a different state from a list that is
// set but empty. The typing-indicator test has a row for both.
ChatMessage answer(const QString &content, std::optional<QList<ToolCall>> toolCalls = std::nullopt)
{
    ChatMessage message = makeMessage(u"thread"_s, Role::assistant, content);
    message.toolCalls = std::move(toolCalls);
    return message;
}

// Runs the six kinds of last row through both loading flags and both modes, 24 combinations in
// all. The expected value is a plain conjunction, so idle or search mode must give false whatever
// the last row is.
TEST(ConversationRules, TheTypingIndicatorShowsWhileLoadingInChatModeUnlessTheLastRowShowsItsOwnProgress)
{
    const ChatMessage user = makeMessage(u"thread"_s, Role::user, u"Where is the parser?"_s);
    const ChatMessage emptyAnswer = answer(QString());
    const ChatMessage textAnswer = answer(u"It is in"_s);
    // Has text as well as a tool call. The text alone would let the indicator show, so this row
    // proves that the tool call decides.
    const ChatMessage oneToolCall = answer(u"Looking"_s, QList<ToolCall>{toolCall(u"1"_s)});
    // The optional is set but its list is empty. The rule has to look at the number of calls and
    // not at whether the optional has a value, so this row behaves like an answer with plain text.
    const ChatMessage noToolCalls = answer(u"Looking"_s, QList<ToolCall>());
    const struct {
        const char *name;
        // Points at the messages above, which must outlive the table; nullptr stands for a thread
        // without a last row.
        const ChatMessage *last;
        bool shownWhileLoadingInChat;
    } lasts[] = {
        {"no message", nullptr, true},
        {"a user message", &user, true},
        {"an empty answer", &emptyAnswer, false},
        {"an answer with text", &textAnswer, true},
        {"an answer with one tool call", &oneToolCall, false},
        {"an answer with an empty tool-call list", &noToolCalls, true},
    };
    for (const auto &last : lasts) {
        for (const bool loading : {false, true}) {
            for (const SearchMode mode : {SearchMode::chat, SearchMode::search}) {
                SCOPED_TRACE(std::string(last.name) + (loading ? ", loading, " : ", idle, ")
                             + rawValue(mode).toStdString());
                const bool expected = loading && mode == SearchMode::chat && last.shownWhileLoadingInChat;
                EXPECT_EQ(showsTypingIndicator(loading, mode, last.last), expected);
            }
        }
    }
}

// Ties the scroll target to the indicator rule: scrolling to an indicator that is hidden, or to a
// row that shows no progress, would make the two functions disagree.
TEST(ConversationRules, LoadingStartScrollsToTheRowThatShowsProgressElseToTheIndicator)
{
    const ChatMessage user = makeMessage(u"thread"_s, Role::user, u"Where is the parser?"_s);
    const ChatMessage emptyAnswer = answer(QString());
    const ChatMessage toolCalls = answer(u"Looking"_s, QList<ToolCall>{toolCall(u"1"_s), toolCall(u"2"_s)});
    const struct {
        const char *name;
        const ChatMessage *last;
        LoadingScrollTarget target;
    } cases[] = {
        {"an empty answer", &emptyAnswer, LoadingScrollTarget::lastRow},
        {"an answer with tool calls", &toolCalls, LoadingScrollTarget::lastRow},
        {"a user message", &user, LoadingScrollTarget::typingIndicator},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadingScrollTarget(c.last), c.target);
        // Rule 2 scrolls to the indicator exactly when it shows.
        EXPECT_EQ(c.target == LoadingScrollTarget::typingIndicator, showsTypingIndicator(true, SearchMode::chat, c.last));
    }
}

// Each refusing row breaks one condition and leaves the other two met, so a failure names the
// condition that was lost.
TEST(ConversationRules, SendingNeedsTextBeyondSpacesAndTabsNoRequestAndAnIndex)
{
    // A lone newline can be sent while a space and a tab cannot, so the blank check must not treat
    // line breaks as spaces. The ideographic, no-break and em spaces do count as blank: U+3000
    // before an "a" is sendable, the three of them together are not.
    const struct {
        QString text;
        bool loading;
        bool indexed;
        bool canSend;
    } cases[] = {
        {u" \t"_s, false, true, false},
        {u"\n"_s, false, true, true},
        {u"a"_s, false, true, true},
        {u"\u3000a\t"_s, false, true, true},
        {u"\u3000\u00A0\u2003"_s, false, true, false},
        {u"a"_s, false, false, false},
        {u"a"_s, true, true, false},
    };
    for (const auto &c : cases) {
        // The flags are printed as 0 or 1, which tells apart the three rows that share the text
        // "a".
        SCOPED_TRACE(QString(u"\"%1\" loading %2 indexed %3"_s).arg(c.text).arg(c.loading).arg(c.indexed).toStdString());
        EXPECT_EQ(canSend(c.text, c.loading, c.indexed), c.canSend);
    }
}

class ConversationViewModelTest : public ViewModelFixture {
protected:
    // Built from the base fixture's dir, which is constructed before the members of this class.
    QString folder = QString::fromStdString((dir.path() / "project").string());
    std::unique_ptr<ChatViewModel> model;

    void SetUp() override
    {
        // Sending needs an indexed folder, and this directory is what makes the folder count as
        // one. Without it canSend() would stay false and the sends below would have nothing to
        // show.
        QDir().mkpath(folder + u"/.vexdig.db"_s);
        model = makeViewModel();
        model->setActiveFolderPath(folder);
        model->createNewThread();
    }
};

TEST_F(ConversationViewModelTest, ThePublishedRulesFollowTheirInputs)
{
    // Created after SetUp, so it counts the changes made by this test and not those of the folder
    // or the new thread.
    QSignalSpy sendChanges(model.get(), &ChatViewModel::canSendChanged);
    EXPECT_FALSE(model->canSend());
    model->setInputText(u"Where is the parser?"_s);
    EXPECT_TRUE(model->canSend());
    EXPECT_EQ(sendChanges.count(), 1);
    // The text changes but the rule's result stays true, so the count must remain 1.
    model->setInputText(u"Where is the parser? "_s);
    EXPECT_EQ(sendChanges.count(), 1);  // published on changes only

    // A streamed answer: the indicator under the question, hidden while the answer is
    // empty, back once text arrives, gone when the answer has ended.
    settings.setStreamingEnabled(true);
    ai->availability = true;
    ai->streams.push_back({{{ScriptedPiece::Kind::token, u"It is in"_s, 50ms, {}}}, {}, false});
    QList<bool> shown;
    // Connected before the send so that the first change is caught too. The slot reads the
    // property while the signal is delivered, which records the value QML would see at that
    // moment.
    QObject::connect(model.get(), &ChatViewModel::showsTypingIndicatorChanged, model.get(),
            [&] { shown.append(model->showsTypingIndicator()); });
    awaitTask(model->sendMessage());
    // The four entries follow the last row: true with the question last, false when the empty
    // answer is added below it, true once "It is in" fills that answer, and false when loading
    // ends.
    EXPECT_EQ(shown, (QList<bool>{true, false, true, false}));
    EXPECT_FALSE(model->showsTypingIndicator());

    // The search status: loading in search mode without indexing progress.
    EXPECT_FALSE(model->showsSearchStatus());
    model->setSearchMode(SearchMode::search);
    // Far longer than the test runs, so the search stays pending while the status is checked
    // against the other inputs.
    search->delay = std::chrono::minutes(5);
    model->setInputText(u"parser"_s);
    model->send();
    EXPECT_TRUE(model->isLoading());
    EXPECT_TRUE(model->showsSearchStatus());
    EXPECT_FALSE(model->canSend());
    // Loading is still on here; the progress alone hides the status. Clearing it again must bring
    // the status back, so the rule is worked out from both inputs each time either changes.
    model->setIndexingProgress(IndexingProgress{IndexingProgress::Phase::fileDiscovery, u"Discovering"_s, {}, {}, 0.02});
    EXPECT_FALSE(model->showsSearchStatus());
    model->setIndexingProgress(std::nullopt);
    EXPECT_TRUE(model->showsSearchStatus());
    // The next check runs without turning the event loop, so stopping has to end the loading state
    // before it returns.
    model->stopGeneration();
    EXPECT_FALSE(model->showsSearchStatus());
}

// Each of send, regenerate and edit is called without awaiting anything. Loading must be on as
// soon as the call returns, and the result is read after the event loop has run the operation to
// its end.
TEST_F(ConversationViewModelTest, TheStartersReturnAtOnceAndTheirOperationsRunOn)
{
    LogCapture capture;
    // With streaming off the answer comes from ai->reply, which is replaced before each operation
    // so that every answer can be recognised by its text.
    settings.setStreamingEnabled(false);
    ai->availability = true;
    ai->reply = {{{ScriptedPiece::Kind::token, u"Parsers live in src/parse."_s, 50ms, {}}}, {}, false};
    model->setInputText(u"Where is the parser?"_s);
    model->send();
    // Returned before the answer: the question is listed and the request runs.
    EXPECT_TRUE(model->isLoading());
    EXPECT_EQ(messageTexts(*model), QStringList{u"Where is the parser?"_s});
    // Turns the event loop for up to five seconds. It is an ASSERT because the next operation must
    // not start while this one is still loading.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isLoading(); }, 5000));
    EXPECT_EQ(messageTexts(*model), (QStringList{u"Where is the parser?"_s, u"Parsers live in src/parse."_s}));

    ai->reply = {{{ScriptedPiece::Kind::token, u"In src/parse/Parser.cpp."_s, 50ms, {}}}, {}, false};
    // The question stays and the new answer takes the place of the old one, so the list still has
    // two rows afterwards.
    model->regenerate();
    EXPECT_TRUE(model->isLoading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isLoading(); }, 5000));
    EXPECT_EQ(messageTexts(*model), (QStringList{u"Where is the parser?"_s, u"In src/parse/Parser.cpp."_s}));

    ai->reply = {{{ScriptedPiece::Kind::token, u"The lexer is in src/lex."_s, 50ms, {}}}, {}, false};
    // Editing the first question changes its text and replaces the answer below it. The id is read
    // from the list at this point, after the regeneration.
    model->edit(model->messages().first().id, u"Where is the lexer?"_s);
    EXPECT_TRUE(model->isLoading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isLoading(); }, 5000));
    EXPECT_EQ(messageTexts(*model), (QStringList{u"Where is the lexer?"_s, u"The lexer is in src/lex."_s}));
    EXPECT_TRUE(capture.records(kLabel, LogLevel::Error).isEmpty());
}

TEST_F(ConversationViewModelTest, EndingHistoryBrowsingStartsTheNextUpFromTheNewest)
{
    model->addToHistory(u"first"_s);
    model->addToHistory(u"second"_s);
    model->setInputText(u"draft"_s);
    // The first Up goes from the draft to "second", the newest entry, and the next one to "first".
    model->navigateHistoryUp();
    model->navigateHistoryUp();
    ASSERT_EQ(model->inputText(), u"first"_s);
    // Must drop both the position and the saved draft. If the index survived, the following Up
    // would go on from "first" instead of starting at "second".
    model->endHistoryBrowsing();
    EXPECT_EQ(model->historyIndex(), -1);
    EXPECT_EQ(model->tempInput(), QString());
    model->navigateHistoryUp();
    EXPECT_EQ(model->inputText(), u"second"_s);
}

TEST_F(ConversationViewModelTest, AttachmentsArePublishedAsMapsInOrder)
{
    QSignalSpy changes(model.get(), &ChatViewModel::attachedFilesChanged);
    const AttachedFile notes{u"A1"_s, u"notes.md"_s, u"/work/notes.md"_s, 2048, u"text/markdown"_s, at("2024-05-01T10:00:00Z")};
    const AttachedFile scan{u"B2"_s, u"scan.PNG"_s, u"/work/scan.PNG"_s, 7, u"image/png"_s, at("2024-05-01T10:01:00Z")};
    model->setAttachedFiles({notes, scan});
    EXPECT_EQ(changes.count(), 1);
    // Reads the attachments by property name through the meta-object system, the way QML gets at
    // them, rather than through a C++ getter.
    const QVariantList items = model->property("attachedFiles").toList();
    ASSERT_EQ(items.size(), 2);
    const QVariantMap first = items[0].toMap();
    // A QVariantMap keeps its keys sorted, hence the alphabetical order. Comparing the whole list
    // also proves that nothing else is published, such as the time each attachment carries.
    EXPECT_EQ(first.keys(), (QStringList{u"iconName"_s, u"id"_s, u"mimeType"_s, u"name"_s, u"path"_s, u"size"_s}));
    EXPECT_EQ(first[u"id"_s], u"A1"_s);
    EXPECT_EQ(first[u"name"_s], u"notes.md"_s);
    EXPECT_EQ(first[u"path"_s], u"/work/notes.md"_s);
    EXPECT_EQ(first[u"size"_s].toLongLong(), 2048);
    EXPECT_EQ(first[u"mimeType"_s], u"text/markdown"_s);
    // The expected icon comes from AttachedFile itself, so this checks that the value is passed on
    // and leaves the choice of icon open.
    EXPECT_EQ(first[u"iconName"_s], notes.iconName());
    EXPECT_EQ(items[1].toMap()[u"iconName"_s], scan.iconName());
    EXPECT_EQ(items[1].toMap()[u"name"_s], u"scan.PNG"_s);
}

} // namespace
