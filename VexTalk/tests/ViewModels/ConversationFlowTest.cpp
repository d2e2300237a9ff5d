// The road of a sent message through scripted services: the send's refusals and trims, the
// search road, the four answer roads, stopping, the input history and the message actions.
#include "ViewModels/ViewModelFixture.h"

#include "AwaitTask.h"
#include "Platform/Logger.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QUrl>

using namespace std::chrono_literals;

namespace {

using Role = ChatMessage::MessageRole;
using Piece = ScriptedPiece;
using Ending = ScriptedEnding;

// Compared as a whole string, so any change of wording in the view model has to be repeated here.
// A plain send, a regenerate and an edit all have to end in this text when the folder has no
// index.
const QString kBanner = u"Please index this folder first. It only needs to be done once."_s;

// Runs the event loop for `duration`.
void runEventsFor(std::chrono::milliseconds duration)
{
    QDeadlineTimer deadline(duration);
    // processEvents() returns as soon as nothing is pending, so the loop keeps spinning until the
    // time is up. Timers that fall due meanwhile are served on the next pass.
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the event loop until `done` holds (at most 5 s); whether it held.
bool runEventsUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asked once more after the loop, so a condition that came true in the very last pass before
    // the deadline still counts as held.
    return done();
}

// `after` is the delay before the piece is delivered. The time limit and stop tests use it to
// place a piece behind a chosen moment.
Piece token(const QString &text, std::chrono::milliseconds after = 0ms) { return {Piece::Kind::token, text, after, {}}; }
Piece thinking(const QString &text, std::chrono::milliseconds after = 0ms)
{
    return {Piece::Kind::thinking, text, after, {}};
}
// Reports with the same id stand for one call at successive stages. The merge test depends on
// that, so only the id and the status can be chosen.
Piece toolReport(const QString &id, ToolCallStatus status)
{
    ToolCall call;
    call.id = id;
    call.toolName = u"filesystem"_s;
    call.status = status;
    return {Piece::Kind::toolCall, QString(), 0ms, call};
}

// Only the path tells two hits apart, because the tests compare nothing but paths and counts.
SearchResult hit(const QString &path) { return SearchResult(path, 1, u"chunk"_s, 0.5); }

// Adds a ready view model and short ways to send, script and read back. The usual order in a test
// is start(), then the scripts for the doubles, then send(), then a comparison of the model with
// the store.
class ConversationFixture : public ViewModelFixture {
protected:
    // Lies inside the base fixture's `dir`, which as a base class member is already constructed
    // when this initializer runs.
    QString folder = QString::fromStdString((dir.path() / "project").string());
    // Null until start() has run. Tests that go through several cases reset it at the end of each
    // one and call start() again.
    std::unique_ptr<ChatViewModel> model;

    // A view model on an indexed folder with one current thread.
    void start(bool available = true)
    {
        // One call creates both the project folder and the index entry in it. The `.vexdig.db`
        // entry is what makes the folder count as indexed: removing it brings up the banner. A
        // repeated start() finds the path in place, which mkpath() accepts.
        QDir().mkpath(folder + u"/.vexdig.db"_s);
        // Has to be set before the view model is made, so that it starts out with this state. A
        // later change goes through `ai->availability`.
        availability = available;
        model = makeViewModel();
        model->setActiveFolderPath(folder);
        // stored() dereferences the current thread id without a check, so there has to be a
        // current thread before any helper is used.
        model->createNewThread();
    }

    // sendMessage() takes its text from the composer, so the input is set first. On return the
    // whole exchange is over, including a scripted answer with its delays.
    void send(const QString &text)
    {
        model->setInputText(text);
        awaitTask(model->sendMessage());
    }

    // Starts a send without waiting for its answer.
    QCoro::Task<> startSend(const QString &text)
    {
        // A QCoro task begins to run at the call, up to its first real suspension. The state of a
        // started generation can therefore be checked right after this returns. The caller keeps
        // the task and awaits it later.
        model->setInputText(text);
        return model->sendMessage();
    }

    // Reads the database and not the view model's list, so a test can tell what was saved from
    // what is shown. It follows the current thread: after createNewThread() it reads the new one.
    [[nodiscard]] QList<ChatMessage> stored() { return database->getMessages(*model->currentThreadId()); }
    [[nodiscard]] QStringList storedTexts()
    {
        QStringList texts;
        for (const ChatMessage &message : stored())
            texts.append(message.content);
        return texts;
    }
    // Needs at least one message. The reference points into the view model's list, so use it at
    // once and do not keep it across a send.
    [[nodiscard]] const ChatMessage &last() const { return model->messages().last(); }

    // Queues one script for one streamed answer, so it is called again before each further send.
    // The streaming setting stays on afterwards.
    void streamWith(ScriptedStream stream)
    {
        settings.setStreamingEnabled(true);
        ai->streams.push_back(std::move(stream));
    }

    // Makes every later insert of a message fail in the store.
    void refuseMessageInserts() const
    {
        // The trigger is written into the database file by a separate process, so it also binds
        // the view model's own connection. RAISE(ABORT) makes each insert into chat_messages fail,
        // while other tables stay writable. The sqlite3 command line tool must be on the PATH;
        // without it execute() returns -2 and the assertion fails.
        const QString path = QString::fromStdString((dir.path() / "data" / "com.morlenco.vextalk" / "chat_history.db").string());
        ASSERT_EQ(QProcess::execute(u"sqlite3"_s, {path, u"CREATE TRIGGER refuse BEFORE INSERT ON chat_messages "
                                                           u"BEGIN SELECT RAISE(ABORT, 'refused'); END;"_s}),
                  0);
    }
};

TEST_F(ConversationFixture, SendTrimsRefusesAndRecordsTheInputHistory)
{
    // With the AI unavailable, each accepted send is answered at once by a fixed notice. An
    // accepted send thus adds exactly two rows, the question and the notice, and a refused one
    // adds none.
    start(/*available=*/false);
    // The rows build on each other, as `history` is the whole list after that row. Sending strips
    // spaces, tabs and no-break spaces but keeps line breaks, so "\n\n" is sent as it is. The
    // history strips line breaks too: "\nask\n" is recorded as "ask", and "\n\n" leaves nothing to
    // record.
    const struct {
        QString text;
        // Empty when the send has to be refused.
        std::optional<QString> sent;  // the stored question
        QStringList history;
    } cases[] = {
        {u"   "_s, std::nullopt, {}},
        {u"\t \u00A0"_s, std::nullopt, {}},
        {u"  hello  "_s, u"hello"_s, {u"hello"_s}},
        {u"\n\n"_s, u"\n\n"_s, {u"hello"_s}},
        {u" \nask\n "_s, u"\nask\n"_s, {u"hello"_s, u"ask"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const qsizetype before = stored().size();
        send(c.text);
        const QList<ChatMessage> now = stored();
        if (c.sent) {
            // Must stop the test on failure, because the next lines index the list at `before`.
            ASSERT_EQ(now.size(), before + 2);
            EXPECT_EQ(now[before].content, *c.sent);
            EXPECT_EQ(now[before].role, Role::user);
            EXPECT_EQ(model->inputText(), QString());
        } else {
            // A refused text stays in the composer exactly as typed, with its blanks.
            EXPECT_EQ(now.size(), before);
            EXPECT_EQ(model->inputText(), c.text);
        }
        EXPECT_EQ(model->queryHistory(), c.history);
    }
    const ChatMessage question = stored().first();
    // Ids are UUIDs in upper case without braces: 32 hex digits and 4 hyphens make 36 characters.
    EXPECT_EQ(question.id, question.id.toUpper());
    EXPECT_EQ(question.id.size(), 36);
    EXPECT_TRUE(question.showResultCards);
    EXPECT_FALSE(question.searchResults);
}

TEST_F(ConversationFixture, AnUnindexedFolderShowsTheBannerAndKeepsTheComposer)
{
    // The folder is indexed when it becomes active and loses its index only afterwards. The banner
    // therefore shows that the index is looked up at the time of the send.
    start();
    QDir(folder + u"/.vexdig.db"_s).removeRecursively();
    QSignalSpy loading(model.get(), &ChatViewModel::isLoadingChanged);
    send(u"question"_s);
    EXPECT_EQ(model->errorMessage(), kBanner);
    EXPECT_EQ(model->inputText(), u"question"_s);
    EXPECT_TRUE(model->messages().isEmpty());
    // The text enters the input history before the index is checked, so even a send that ends in
    // the banner can be recalled.
    EXPECT_EQ(model->queryHistory(), QStringList{u"question"_s});
    // The loading state must not even flicker: a change to true and back would be counted as 2.
    EXPECT_EQ(loading.count(), 0);

    // Only a repeat of the newest entry is dropped. The second "b" goes, but the last "a" stays
    // because "b" lies between it and the earlier "a".
    for (const char *text : {"a", "b", "b", "a"})
        model->addToHistory(QString::fromLatin1(text));
    EXPECT_EQ(model->queryHistory(), (QStringList{u"question"_s, u"a"_s, u"b"_s, u"a"_s}));
    // Four entries plus 101 make 105, and the history holds 100. The five oldest fall out, namely
    // "question", "a", "b", "a" and "0", which leaves "1" to "100".
    for (int i = 0; i < 101; ++i)
        send(QString::number(i));
    ASSERT_EQ(model->queryHistory().size(), 100);
    EXPECT_EQ(model->queryHistory().first(), u"1"_s);
    EXPECT_EQ(model->queryHistory().last(), u"100"_s);
}

TEST_F(ConversationFixture, TheFirstMessageNamesTheThreadByItsFirst40Graphemes)
{
    // A thumbs-up with a skin tone is one grapheme but two code points and four UTF-16 units. The
    // string has 40 graphemes and a size() of 43, so counting QChars or code points would cut it
    // too early.
    const QString forty = QString(39, u'x') + u"\U0001F44D\U0001F3FD"_s;
    const struct {
        QString text;
        QString title;
    } cases[] = {
        {forty, forty},
        {forty + u"y"_s, forty + u"..."_s},
    };
    start(/*available=*/false);
    for (const auto &c : cases) {
        // Each case needs a thread of its own, since only the first message gives a title. The
        // newest thread is expected at the front of the list.
        model->createNewThread();
        send(c.text);
        EXPECT_EQ(model->threads().first().title, c.title);
        EXPECT_EQ(model->threads().first().id, model->currentThreadId());
    }
    send(u"second message"_s);
    EXPECT_EQ(model->threads().first().title, forty + u"..."_s);

    model->createNewThread();
    const QString generated = model->threads().first().title;
    // Called after the thread exists, so that only the message insert fails. A question that was
    // not stored must leave the generated title alone.
    refuseMessageInserts();
    LogCapture logs;
    send(u"not stored"_s);
    EXPECT_EQ(model->threads().first().title, generated);
    // Compares only the fixed prefix of 29 characters, so the error text behind it is not pinned
    // down.
    EXPECT_EQ(logs.records(kLabel, LogLevel::Error).first().text.left(29), u"Failed to save user message: "_s);
}

TEST_F(ConversationFixture, SearchRoadAnswersWithTheHitsAndRecordsTheSearch)
{
    start();
    model->setSearchMode(SearchMode::search);
    SearchFilters filters;
    // Deliberately out of order: the request carries the filters as set, while the search history
    // joins the types sorted, as "md,py,ts".
    filters.fileTypes = {u"ts"_s, u"md"_s, u"py"_s};
    filters.pathPattern = u"src"_s;
    model->setSearchFilters(filters);
    // Covers none, the singular and the plural of the answer line.
    const struct {
        QList<SearchResult> results;
        QString answer;
    } cases[] = {
        {{}, u"No results found."_s},
        {{hit(u"a.py"_s)}, u"Found 1 result:"_s},
        {{hit(u"a.py"_s), hit(u"b.md"_s)}, u"Found 2 results:"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        search->results = c.results;
        send(u"  parser  "_s);
        EXPECT_FALSE(model->isLoading());
        EXPECT_EQ(last().content, c.answer);
        EXPECT_EQ(last().role, Role::assistant);
        EXPECT_TRUE(last().showResultCards);
        // Without hits the list is absent, not present and empty. A failure has to stop the test
        // here because the list is dereferenced next.
        ASSERT_EQ(last().searchResults.has_value(), !c.results.isEmpty());
        if (!c.results.isEmpty()) {
            QStringList paths;
            for (const SearchResult &result : *last().searchResults)
                paths.append(result.filePath);
            EXPECT_EQ(paths.first(), c.results.first().filePath);
            EXPECT_EQ(paths.size(), c.results.size());
        }
        EXPECT_EQ(stored().last().content, c.answer);
    }
    // The last request stands for all three, since the filters and the text were the same. The
    // query arrives without the blanks around "parser".
    const SearchRequest &asked = search->requests.back();
    EXPECT_EQ(asked.query, u"parser"_s);
    EXPECT_EQ(asked.folderPath, folder);
    EXPECT_EQ(asked.maxResults, 5);
    EXPECT_EQ(asked.filters, filters);
    // The history entry is written after the send has returned.
    ASSERT_TRUE(runEventsUntil([&] { return model->searchHistory().size() == 3; }));
    // The newest entry comes first, so the count of 2 belongs to the last case. Three equal
    // queries gave three entries, the one without hits included.
    EXPECT_EQ(model->searchHistory().first().fileTypeFilter, u"md,py,ts"_s);
    EXPECT_EQ(model->searchHistory().first().pathFilter, u"src"_s);
    EXPECT_EQ(model->searchHistory().first().resultsCount, 2);

    // A failed search is reported twice: in the error message, and as a stored assistant message
    // with "Error: " in front.
    search->failure = u"vexdig was not found"_s;
    send(u"again"_s);
    EXPECT_EQ(model->errorMessage(), u"Search failed: vexdig was not found"_s);
    EXPECT_EQ(last().content, u"Error: Search failed: vexdig was not found"_s);
    EXPECT_EQ(storedTexts().last(), last().content);
    // History entries are written late, so an unwanted one could appear only after the send. The
    // wait gives it time before the count is checked to be still 3.
    runEventsFor(50ms);
    EXPECT_EQ(model->searchHistory().size(), 3);
}

// The same attachment goes through both modes: a search leaves it in the composer, while a chat
// send adds its text to the query and then clears it.
TEST_F(ConversationFixture, AttachmentsStayInSearchModeAndJoinTheQueryInChatMode)
{
    start();
    settings.setStreamingEnabled(true);
    const QString path = folder + u"/notes.txt"_s;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("some notes");
    file.close();
    const AttachedFile attached = *AttachedFile::fromUrl(QUrl::fromLocalFile(path));
    model->setAttachedFiles({attached});

    model->setSearchMode(SearchMode::search);
    send(u"find"_s);
    EXPECT_EQ(model->attachedFiles().size(), 1);

    model->setSearchMode(SearchMode::chat);
    // Odd numbers are questions and even ones answers, so the role in each expected pair can be
    // told from its number.
    for (int i = 1; i <= 12; ++i) {
        ChatMessage message = makeMessage(*model->currentThreadId(), i % 2 ? Role::user : Role::assistant,
                                          QString::number(i));
        database->saveMessage(message);
    }
    // The rows were written straight into the database, so the view model knows them only after
    // this reload.
    model->loadMessages(*model->currentThreadId());
    LogCapture logs;
    send(u"question"_s);
    ASSERT_EQ(ai->streamRequests.size(), 1u);
    const StreamRequest &asked = ai->streamRequests.front();
    EXPECT_EQ(asked.query, u"question\n\n--- Attached Files ---\n\n"_s + attached.getContextString() + u"\n\n"_s);
    EXPECT_EQ(asked.attachedFiles.size(), 1);
    QStringList pairs;
    // Only the last eight earlier messages go along. The thread holds 2 + 12 = 14, so the search
    // exchange and 1 to 4 drop out and 5 to 12 remain. The new question is not among them because
    // it travels as the query.
    for (const ConversationEntry &entry : asked.history)
        pairs.append(entry.role + u':' + entry.content);
    // The search exchange (2 messages) comes first, then the 12 seeded ones.
    EXPECT_EQ(pairs, (QStringList{u"user:5"_s, u"assistant:6"_s, u"user:7"_s, u"assistant:8"_s, u"user:9"_s,
                                  u"assistant:10"_s, u"user:11"_s, u"assistant:12"_s}));
    EXPECT_TRUE(model->attachedFiles().isEmpty());
    EXPECT_TRUE(logs.contains(kLabel, LogLevel::Info, u"Cleared 1 attached files"_s));
}

TEST_F(ConversationFixture, TheRoadFollowsAgentModeAvailabilityAndStreaming)
{
    const QString unavailable = u"AI is not available. Please configure it in Settings."_s;
    // Availability is decided first, then agent mode, then streaming. Agent mode therefore wins
    // with streaming on or off, but gives way to the notice when the AI is unavailable.
    const struct {
        bool agent;
        bool available;
        bool streaming;
        const char *road;
    } cases[] = {
        {true, true, false, "agent"},     {true, true, true, "agent"},        {false, true, true, "stream"},
        {false, true, false, "blocking"}, {true, false, true, "unavailable"}, {false, false, false, "unavailable"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.road);
        // Each start() begins with fresh doubles, so the request counts below are per case.
        // Scripts must be set after it, or they would be lost.
        start(c.available);
        model->setAgentModeEnabled(c.agent);
        settings.setStreamingEnabled(c.streaming);
        // All roads get a script with its own text in every case. A wrong turn then shows up as
        // the other road's words and not merely as an empty answer.
        agent->response.content = u"from the agent"_s;
        ai->reply.pieces = {token(u"whole answer"_s)};
        ai->streams.push_back({{token(u"streamed answer"_s)}, {}});
        send(u"question"_s);
        EXPECT_EQ(agent->requests.size(), std::string(c.road) == "agent" ? 1u : 0u);
        EXPECT_EQ(ai->streamRequests.size(), std::string(c.road) == "stream" ? 1u : 0u);
        EXPECT_EQ(ai->replyRequests.size(), std::string(c.road) == "blocking" ? 1u : 0u);
        const QString expected = std::string(c.road) == "agent"    ? u"from the agent"_s
                                 : std::string(c.road) == "stream" ? u"streamed answer"_s
                                 : std::string(c.road) == "blocking" ? u"whole answer"_s
                                                                     : unavailable;
        EXPECT_EQ(last().content, expected);
        EXPECT_EQ(storedTexts(), (QStringList{u"question"_s, expected}));
        EXPECT_FALSE(model->isLoading());
        EXPECT_FALSE(model->generatingMessageId());
        if (std::string(c.road) == "agent") {
            EXPECT_EQ(agent->workingDirectory, folder);
        }
        // Assigning a new view model would destroy the old one only after makeViewModel() had run.
        // The reset ends it before the next start() does anything.
        model.reset();
    }

    // Unavailable at start, available when the question is sent.
    start(/*available=*/false);
    // Guards the premise: if the view model already saw the AI as available, the rest would not
    // prove that a send asks again.
    ASSERT_FALSE(model->ollamaAvailable());
    ai->availability = true;
    ai->reply.pieces = {token(u"late but there"_s)};
    send(u"question"_s);
    EXPECT_TRUE(model->ollamaAvailable());
    EXPECT_EQ(last().content, u"late but there"_s);
}

TEST_F(ConversationFixture, BlockingAnswersAndFailuresAreStored)
{
    start();
    ai->reply.pieces = {token(u"answer"_s)};
    send(u"q1"_s);
    EXPECT_FALSE(last().showResultCards);
    // An answer without any pieces that ends in an error. The failure takes the place of the
    // answer, is stored like one, and unlike a normal answer has result cards switched on.
    ai->reply = {{}, {Ending::Kind::error, u"server said no"_s}};
    send(u"q2"_s);
    EXPECT_EQ(last().content, u"Error: server said no"_s);
    EXPECT_TRUE(last().showResultCards);
    EXPECT_EQ(storedTexts(), (QStringList{u"q1"_s, u"answer"_s, u"q2"_s, u"Error: server said no"_s}));
}

TEST_F(ConversationFixture, StreamedAnswersEndInOneStoredMessage)
{
    const QString noContent =
        u"No response received. The model may still be loading or there was a connection issue. Try again."_s;
    // Each stream is a list of pieces and an ending. An error before any text becomes the whole
    // answer; after text it is appended below a blank line, so what arrived is kept. An
    // interruption is treated like an error. Thinking does not count as text, so thinking alone
    // ends in the no-content notice but still has a duration.
    const struct {
        const char *name;
        ScriptedStream stream;
        QString content;
        bool thinkingDuration;
    } cases[] = {
        {"pieces", {{token(u"Hel"_s), token(u"lo. "_s), token(u"How are"_s), token(u" you?"_s)}, {}},
         u"Hello. How are you?"_s, false},
        {"nothing", {{}, {}}, noContent, false},
        {"thinking only", {{thinking(u"hmm, let me think"_s), thinking(u" more"_s, 20ms)}, {}}, noContent, true},
        {"thinking then answer", {{thinking(u"hmm"_s), token(u"Yes"_s, 20ms)}, {}}, u"Yes"_s, true},
        {"error first", {{}, {Ending::Kind::error, u"boom"_s}}, u"Error: boom"_s, false},
        {"error after text", {{token(u"Hello"_s)}, {Ending::Kind::error, u"boom"_s}},
         u"Hello\n\n\u26A0\uFE0F Error: boom"_s, false},
        {"interrupted after text", {{token(u"Hello"_s)}, {Ending::Kind::interrupted, u"connection lost"_s}},
         u"Hello\n\n\u26A0\uFE0F Error: connection lost"_s, false},
        {"interrupted first", {{}, {Ending::Kind::interrupted, u"connection lost"_s}},
         u"Error: connection lost"_s, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        streamWith(c.stream);
        LogCapture logs;
        send(u"question"_s);
        EXPECT_EQ(last().content, c.content);
        EXPECT_EQ(last().thinkingDuration.has_value(), c.thinkingDuration);
        if (c.thinkingDuration) {
            // The duration is in seconds. The scripted gap is 20 ms, and the lower bound of 15 ms
            // leaves room for timer inaccuracy.
            EXPECT_GE(*last().thinkingDuration, 0.015);
            EXPECT_TRUE(logs.contains(kLabel, LogLevel::Info,
                                      u"Thinking took %1s"_s.arg(*last().thinkingDuration, 0, 'f', 1)));
        }
        // Two rows in all: the pieces are collected and saved as one message, not one by one.
        EXPECT_EQ(storedTexts(), (QStringList{u"question"_s, c.content}));
        EXPECT_FALSE(model->generatingMessageId());
        model.reset();
    }
}

TEST_F(ConversationFixture, TheTimeLimitCutsTheStreamAndImagesGetMoreTime)
{
    // Chosen around the 300 ms streams below, which overrun the first limit and fit well into the
    // second. Both are set before start() builds the view model.
    timings.streamingLimit = 80ms;
    timings.imageStreamingLimit = 2000ms;
    start();
    // Still delivering at the limit: the text stays, with the notice, stored once.
    streamWith({{token(u"Partial answer\n"_s), token(u" more\n"_s, 400ms)}, {}});
    LogCapture logs;
    send(u"question"_s);
    // Three line breaks: one ends the partial answer itself, and two belong to the notice. The
    // second piece is due at 400 ms, long after the cut at 80 ms, and must not show up.
    EXPECT_EQ(last().content, u"Partial answer\n\n\n\u26A0\uFE0F Response was cut off due to timeout."_s);
    EXPECT_EQ(storedTexts(), (QStringList{u"question"_s, last().content}));
    // The log gives whole seconds, so 80 ms reads as 0.
    EXPECT_TRUE(logs.contains(u"com.morlenco.vextalk.ChatViewModel"_s, LogLevel::Warning,
                              u"AI streaming timed out after 0 seconds"_s));
    // A stall delivers nothing and does not end by itself. With no text to keep, the time-out
    // explanation becomes the whole answer in place of an appended notice.
    streamWith({{}, {Ending::Kind::stall}});
    send(u"silent"_s);
    EXPECT_EQ(last().content,
              u"Response timed out. The model may be overloaded or processing a complex request. Try again with a simpler query."_s);

    // A stream of 300 ms fits only the image limit; PNG counts in any case, PDF is no image.
    const auto attach = [&](const QString &name) {
        const QString path = folder + u'/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        model->setAttachedFiles({*AttachedFile::fromUrl(QUrl::fromLocalFile(path))});
        return path;
    };
    const QString png = attach(u"A.PNG"_s);
    streamWith({{token(u"Seen.\n"_s, 300ms)}, {}});
    send(u"look"_s);
    EXPECT_EQ(last().content, u"Seen.\n"_s);
    // The answer, not only the question, carries the paths of the images it refers to.
    EXPECT_EQ(last().attachedImagePaths, QStringList{png});
    attach(u"paper.pdf"_s);
    // The same 300 ms delay as for the image, but now under the 80 ms limit, so the time runs out
    // before the first piece.
    streamWith({{token(u"Read.\n"_s, 300ms)}, {}});
    send(u"read"_s);
    EXPECT_TRUE(last().content.endsWith(u"Try again with a simpler query."_s));
    EXPECT_FALSE(last().attachedImagePaths);
}

TEST_F(ConversationFixture, AgentRunsMergeToolCallsById)
{
    // `ids` lists the calls in the order of their first report: "c2" before "c1" shows that they
    // are not sorted. A later report with a known id updates that call in place. If the agent's
    // final answer is empty, the pieces streamed before are the content.
    const struct {
        const char *name;
        std::vector<Piece> pieces;
        QString answer;
        QStringList ids;
        QString content;
    } cases[] = {
        {"one call reported three times",
         {toolReport(u"c1"_s, ToolCallStatus::pending), toolReport(u"c1"_s, ToolCallStatus::executing),
          toolReport(u"c1"_s, ToolCallStatus::completed)},
         u"done"_s, {u"c1"_s}, u"done"_s},
        {"two calls",
         {toolReport(u"c2"_s, ToolCallStatus::pending), toolReport(u"c1"_s, ToolCallStatus::pending),
          toolReport(u"c2"_s, ToolCallStatus::completed)},
         u"done"_s, {u"c2"_s, u"c1"_s}, u"done"_s},
        {"empty answer keeps the pieces", {token(u"collected "_s), token(u"text"_s)}, QString(), {}, u"collected text"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        model->setAgentModeEnabled(true);
        agent->runs.push_back({c.pieces, {}});
        agent->response = {c.answer, {}, std::nullopt};
        // The final update replaces the list with the response's calls: keep what the reports left.
        QList<ToolCall> reported;
        // The view model is the context object, so the connection ends with model.reset(), while
        // `reported` is still alive.
        QObject::connect(model->messageModel(), &QAbstractItemModel::dataChanged, model.get(), [&] {
            const std::optional<QList<ToolCall>> &calls = model->messages().last().toolCalls;
            if (calls && !calls->isEmpty())
                reported = *calls;
        });
        send(u"question"_s);
        QStringList ids;
        for (const ToolCall &call : reported)
            ids.append(call.id);
        EXPECT_EQ(ids, c.ids);
        if (!reported.isEmpty()) {
            EXPECT_EQ(reported.first().status, ToolCallStatus::completed);
        }
        EXPECT_EQ(last().content, c.content);
        ASSERT_TRUE(last().toolCalls);
        // The response carries no calls, so its empty list has replaced the reported ones. The
        // list is present but empty.
        EXPECT_TRUE(last().toolCalls->isEmpty());
        EXPECT_EQ(storedTexts(), (QStringList{u"question"_s, c.content}));
        model.reset();
    }

    start();
    model->setAgentModeEnabled(true);
    // Differs from a plain stream: when an agent run fails, the text collected so far is replaced
    // by the error and not kept above it.
    agent->runs.push_back({{token(u"partial"_s)}, {Ending::Kind::error, u"model missing"_s}});
    send(u"question"_s);
    EXPECT_EQ(last().content, u"Error: model missing"_s);
    EXPECT_EQ(storedTexts(), (QStringList{u"question"_s, u"Error: model missing"_s}));
}

TEST_F(ConversationFixture, StopMarksStoresOnceAndLeavesTheNextExchangeAlone)
{
    // With text present the marker is added below it in italics; without text it stands alone and
    // plain.
    const struct {
        const char *name;
        std::vector<Piece> pieces;
        QString marked;
    } cases[] = {
        {"after text", {token(u"Hello"_s)}, u"Hello\n\n\u23F9 *Generation stopped*"_s},
        {"before text", {}, u"\u23F9 Generation stopped"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        // The stream goes on after the stop: its late pieces and its end must change nothing.
        ScriptedStream stream{c.pieces, {Ending::Kind::complete, QString(), 150ms}};
        stream.pieces.push_back(token(u" late words\n"_s, 100ms));
        // Makes the script play on despite the cancel call. Otherwise the late piece would not
        // arrive and the checks after the stop would prove nothing.
        stream.ignoresCancel = true;
        streamWith(stream);
        auto sending = startSend(u"question"_s);
        // Long enough for the immediate first piece, and well short of the late one at 100 ms.
        runEventsFor(40ms);
        ASSERT_TRUE(model->generatingMessageId());
        // Takes effect before it returns: the checks that follow run without the event loop in
        // between.
        model->stopGeneration();
        EXPECT_FALSE(model->isLoading());
        EXPECT_FALSE(model->generatingMessageId());
        EXPECT_EQ(last().content, c.marked);
        EXPECT_EQ(ai->cancelStreamingCalls, 1);
        awaitTask(std::move(sending));
        runEventsFor(50ms);
        // Checked a second time after the old send has ended, since a late piece or a second save
        // would show only now.
        EXPECT_EQ(last().content, c.marked);
        EXPECT_EQ(storedTexts(), (QStringList{u"question"_s, c.marked}));
        model.reset();
    }

    // During a confirmation: the agent is denied, the sheet closes; a new exchange started at
    // once keeps its state when the old run ends.
    start();
    model->setAgentModeEnabled(true);
    ScriptedStream confirming{{{Piece::Kind::confirmation, QString(), 0ms, ToolCall{}}, token(u"after"_s, 100ms)}, {}};
    confirming.ignoresCancel = true;
    agent->runs.push_back(confirming);
    // The second run stalls, so it is certain to be still going when the first one ends.
    agent->runs.push_back({{}, {Ending::Kind::stall}});
    auto first = startSend(u"first"_s);
    ASSERT_TRUE(runEventsUntil([&] { return model->hasPendingToolConfirmation(); }));
    model->stopGeneration();
    EXPECT_FALSE(model->hasPendingToolConfirmation());
    EXPECT_FALSE(model->hasToolConfirmationContinuation());
    EXPECT_FALSE(model->hasCurrentGenerationTask());
    auto second = startSend(u"second"_s);
    const std::optional<QString> generating = model->generatingMessageId();
    ASSERT_TRUE(generating);
    EXPECT_TRUE(model->hasCurrentGenerationTask());
    // Lets the old run finish while the second is active. Its clean-up must notice that the
    // generation is no longer its own, or it would clear the id, task and loading state of the new
    // exchange.
    awaitTask(std::move(first));
    runEventsFor(50ms);
    // Exactly one answer, and it is a refusal: the stop settles the open confirmation and leaves
    // no run waiting for it.
    EXPECT_EQ(*agent->confirmationAnswers, std::vector<bool>{false});
    EXPECT_EQ(model->generatingMessageId(), generating);
    EXPECT_TRUE(model->hasCurrentGenerationTask());
    EXPECT_TRUE(model->isLoading());
    LogCapture logs;
    model->stopGeneration();
    model->stopGeneration();  // nothing left: only the reset and the log
    awaitTask(std::move(second));
    qsizetype stops = 0;
    // The capture began after the first stop, so only the last two calls are counted. Both log,
    // but the store shows just one marker for the second exchange.
    for (const LogRecord &record : logs.records(kLabel, LogLevel::Info))
        stops += record.text == u"Generation stopped by user";
    EXPECT_EQ(stops, 2);
    EXPECT_EQ(storedTexts(), (QStringList{u"first"_s, u"\u23F9 Generation stopped"_s, u"second"_s,
                                          u"\u23F9 Generation stopped"_s}));
}

TEST_F(ConversationFixture, AnAnswerAfterAThreadChangeIsStoredWhereItWasAsked)
{
    for (const bool streaming : {false, true}) {
        SCOPED_TRACE(streaming ? "streaming" : "blocking");
        start();
        settings.setStreamingEnabled(streaming);
        // One script serves both roads; the setting decides whether it is read as a reply or as a
        // stream. The 100 ms leave time to change the thread first.
        const ScriptedStream late{{token(u"Late answer.\n"_s, 100ms)}, {}};
        ai->reply = late;
        ai->streams.push_back(late);
        // Taken before the change, because currentThreadId() then names the new thread. For the
        // same reason the rows are read by id below and not through stored().
        const QString asked = *model->currentThreadId();
        auto sending = startSend(u"question"_s);
        model->createNewThread();
        const QString other = *model->currentThreadId();
        awaitTask(std::move(sending));
        EXPECT_TRUE(model->messages().isEmpty());
        EXPECT_FALSE(model->isLoading());
        QStringList texts;
        for (const ChatMessage &message : database->getMessages(asked))
            texts.append(message.content);
        EXPECT_EQ(texts, (QStringList{u"question"_s, u"Late answer.\n"_s}));
        EXPECT_TRUE(database->getMessages(other).isEmpty());
        // Coming back loads the thread from the store, so the late answer appears although it was
        // not shown on arrival.
        model->selectThread(asked);
        EXPECT_EQ(messageTexts(*model), texts);
        model.reset();
    }
}

TEST_F(ConversationFixture, HistoryBrowsingKeepsTheDraft)
{
    start();
    model->navigateHistoryUp();
    EXPECT_EQ(model->inputText(), QString());
    model->addToHistory(u"a"_s);
    model->addToHistory(u"b"_s);
    model->navigateHistoryDown();
    // An index of -1 means that no browsing is going on. Going down in that state changes nothing.
    EXPECT_EQ(model->historyIndex(), -1);
    model->setInputText(u"draft"_s);
    // Going up starts at the newest entry and stops at the oldest, so a third step stays on "a".
    // Going down past the newest entry brings back the draft saved on the first step up.
    const struct {
        bool up;
        QString shown;
        int index;
    } steps[] = {
        {true, u"b"_s, 1}, {true, u"a"_s, 0}, {true, u"a"_s, 0}, {false, u"b"_s, 1}, {false, u"draft"_s, -1},
    };
    for (const auto &step : steps) {
        step.up ? model->navigateHistoryUp() : model->navigateHistoryDown();
        EXPECT_EQ(model->inputText(), step.shown);
        EXPECT_EQ(model->historyIndex(), step.index);
    }
    model->navigateHistoryDown();
    EXPECT_EQ(model->inputText(), u"draft"_s);
}

TEST_F(ConversationFixture, RegenerateEditAndDeleteWorkOnTheStoreFirst)
{
    // Unavailable on purpose: a question asked again gets the same fixed notice at once, so the
    // expected rows need no script.
    start(/*available=*/false);
    const QString thread = *model->currentThreadId();
    // Replaces the whole content of the thread. The rows are one second apart and lie in the past,
    // which gives them a definite order ahead of anything sent later. The reload brings the view
    // model in line.
    const auto seed = [&](std::vector<std::pair<Role, QString>> rows) {
        for (const ChatMessage &message : stored())
            database->deleteMessage(message.id);
        QDateTime time = Clock::now().addSecs(-100);
        for (const auto &[role, text] : rows)
            database->saveMessage(makeMessage(thread, role, text, time = time.addSecs(1)));
        model->loadMessages(thread);
    };
    const QString unavailable = u"AI is not available. Please configure it in Settings."_s;
    // Nothing to regenerate.
    for (const auto &rows : std::vector<std::vector<std::pair<Role, QString>>>{
             {}, {{Role::assistant, u"only"_s}, {Role::user, u"after"_s}}, {{Role::assistant, u"a1"_s}, {Role::assistant, u"a2"_s}}}) {
        seed(rows);
        const QStringList before = storedTexts();
        awaitTask(model->regenerateLastResponse());
        EXPECT_EQ(storedTexts(), before);
    }
    // From any row the last answer and its question go, and the question is asked again.
    seed({{Role::user, u"q1"_s}, {Role::assistant, u"a1"_s}, {Role::user, u"q2"_s}, {Role::assistant, u"a2"_s}});
    awaitTask(model->regenerateLastResponse());
    EXPECT_EQ(storedTexts(), (QStringList{u"q1"_s, u"a1"_s, u"q2"_s, unavailable}));
    EXPECT_EQ(messageTexts(*model), storedTexts());

    LogCapture logs;
    const QString answerId = model->messages()[1].id;
    awaitTask(model->editMessage(answerId, u"x"_s));
    awaitTask(model->editMessage(u"missing"_s, u"x"_s));
    EXPECT_TRUE(logs.contains(kLabel, LogLevel::Error, u"Can only edit user messages"_s));
    EXPECT_TRUE(logs.contains(kLabel, LogLevel::Error, u"Cannot find message to edit: missing"_s));
    EXPECT_EQ(storedTexts(), (QStringList{u"q1"_s, u"a1"_s, u"q2"_s, unavailable}));

    // An edit removes the edited question and all that follows, then sends the trimmed text.
    // Editing the first of four rows therefore leaves only the new question and its notice.
    awaitTask(model->editMessage(model->messages()[0].id, u"  new q1"_s));
    EXPECT_EQ(storedTexts(), (QStringList{u"new q1"_s, unavailable}));
    EXPECT_EQ(messageTexts(*model), storedTexts());

    // Without an index nothing is removed and the send's banner shows.
    QDir(folder + u"/.vexdig.db"_s).removeRecursively();
    // Kept with the ids, since equal texts alone would not show whether a row had been deleted and
    // written again under a new id.
    const QList<ChatMessage> before = stored();
    awaitTask(model->regenerateLastResponse());
    EXPECT_EQ(model->errorMessage(), kBanner);
    // Cleared so that the second banner can only come from the edit.
    model->setErrorMessage(std::nullopt);
    awaitTask(model->editMessage(model->messages()[0].id, u"other"_s));
    EXPECT_EQ(model->errorMessage(), kBanner);
    const QList<ChatMessage> after = stored();
    ASSERT_EQ(after.size(), before.size());
    for (qsizetype i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].id, before[i].id);
        EXPECT_EQ(after[i].content, before[i].content);
    }

    // Deleting an id without a listed row still removes the stored row and logs.
    const ChatMessage hidden = makeMessage(thread, Role::user, u"hidden"_s);
    // Saved without a reload afterwards, so the view model has no row for it.
    database->saveMessage(hidden);
    model->deleteMessage(hidden.id);
    EXPECT_TRUE(logs.contains(kLabel, LogLevel::Info, u"Deleted message: "_s + hidden.id));
    EXPECT_EQ(storedTexts(), (QStringList{u"new q1"_s, unavailable}));
}

} // namespace
