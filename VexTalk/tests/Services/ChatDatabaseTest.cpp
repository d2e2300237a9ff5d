// The operations of the chat database on a real file, with a manual clock.
#include "ChatDatabaseTestSupport.h"

#include "Platform/Logger.h"
#include "Services/DatabaseError.h"
#include "Services/SQLiteError.h"
#include "Utilities/Clock.h"
#include "Utilities/Identifiers.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {

const QString kLabel = QStringLiteral("com.morlenco.vextalk.ChatDatabase");
// The milliseconds are not zero on purpose: they show that times are stored and read back to the
// millisecond, as in "2025-03-01 14:05:09.123".
const QDateTime kStart = QDateTime::fromString(QStringLiteral("2025-03-01T14:05:09.123Z"), Qt::ISODateWithMs);
// Anchored at both ends and upper case only, so an id in lower-case hex or with anything around it
// does not match.
const QRegularExpression kUuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

// Gives each test a fresh database in its own temporary folder, with time that moves only when the
// test moves it. The base class is constructed first, so XDG_DATA_HOME already points to the
// temporary folder when the database member is constructed. Tests act through the database object
// and then check either its own read methods or the raw rows through sqlite(), which sees the file
// from a separate process.
class ChatDatabaseOperations : public ChatDatabaseFolder {
protected:
    // Builds a message without saving it. The creation time is taken from the clock here, not at
    // the save, so a test can fix the time first and choose the order of saving later. The
    // thinking text, its duration, the image path and the tool call are filled in although the
    // database does not give them back; AMessageKeepsItsStoredPartOnly relies on them being set.
    ChatMessage message(const QString &threadId, const QString &content,
                        std::optional<QList<SearchResult>> results = std::nullopt,
                        ChatMessage::MessageRole role = ChatMessage::MessageRole::user)
    {
        return ChatMessage(newUUID(), threadId, role, content, QStringLiteral("thinking"), 2.5, std::move(results),
                           true, Clock::now(), QStringList{QStringLiteral("/i/a.png")},
                           QList<ToolCall>{ToolCall{.id = QStringLiteral("C1"), .toolName = QStringLiteral("ls")}});
    }

    // Reads the threads anew on each call and keeps the order getAllThreads gives, so comparing
    // the list checks both the content and the sorting.
    QStringList titles()
    {
        QStringList list;
        for (const ChatThread &thread : database.getAllThreads())
            list << thread.title;
        return list;
    }

    // One step is enough to make two stored times differ and keeps the expected seconds easy to
    // count.
    void advance() { clock.advance(std::chrono::seconds(1)); }

    // Must stay above the database: members are constructed in this order and destroyed in
    // reverse, so the manual clock is in place for the whole life of the database.
    ManualClock clock{kStart};
    ChatDatabase database;
};

// Runs `body` and returns the SQLiteError it throws.
template<typename Body>
std::optional<SQLiteError> sqliteErrorOf(Body &&body)
{
    // Only SQLiteError is turned into a value. Any other exception leaves the function and fails
    // the test, and a body that throws nothing gives nullopt, which callers check before they look
    // at the error.
    try {
        body();
    } catch (const SQLiteError &error) {
        return error;
    }
    return std::nullopt;
}

// Threads a to e are created at seconds 0 to 4, so each has its own update time. The pinned group
// comes first, and within each group the latest update time decides.
TEST_F(ChatDatabaseOperations, ThreadsComePinnedFirstEachGroupNewestFirst)
{
    LogCapture log;
    QStringList ids;
    for (const char *title : {"a", "b", "c", "d", "e"}) {
        const ChatThread thread = database.createThread(QString::fromLatin1(title), QStringLiteral("/w"));
        EXPECT_TRUE(kUuid.match(thread.id).hasMatch()) << thread.id.toStdString();
        EXPECT_EQ(thread.createdAt, Clock::now());
        EXPECT_EQ(thread.updatedAt, Clock::now());
        EXPECT_FALSE(thread.isPinned);
        EXPECT_EQ(thread.category, std::nullopt);
        EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Created thread: ") + QString::fromLatin1(title)));
        ids << thread.id;
        advance();
    }
    // The return value is the new pin state. With b (second 1) and d (second 3) pinned, d leads b,
    // and the rest follow as e, c, a.
    EXPECT_TRUE(database.toggleThreadPin(ids[1]));
    EXPECT_TRUE(database.toggleThreadPin(ids[3]));
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("d"), QStringLiteral("b"), QStringLiteral("e"), QStringLiteral("c"), QStringLiteral("a")}));

    // A message moves its thread to the top of its group; a pin alone moves nothing within one.
    database.saveMessage(message(ids[0], QStringLiteral("hi")));
    // The clock stands at second 5 when a gets its message, so a passes e (4) and c (2) but stays
    // below the pinned threads.
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("d"), QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("e"), QStringLiteral("c")}));
    advance();
    database.saveMessage(message(ids[1], QStringLiteral("hi")));
    // The message at second 6 lifts b over d, whose time is still second 3.
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("a"), QStringLiteral("e"), QStringLiteral("c")}));
    advance();
    EXPECT_FALSE(database.toggleThreadPin(ids[1]));
    // Unpinned at second 7, b drops into the lower group but leads it, because its time is still
    // second 6 and a has second 5.
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("d"), QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("e"), QStringLiteral("c")}));
    const QList<ChatThread> threads = database.getAllThreads();
    EXPECT_EQ(threads[1].updatedAt, kStart.addSecs(6));  // the time of its message, not of the pin

    // Equal keys: the later row first.
    ManualClock still(kStart.addDays(1));
    database.createThread(QStringLiteral("x"), std::nullopt);
    database.createThread(QStringLiteral("y"), std::nullopt);
    // Both threads carry the same time, a day later than the others, so they come directly after
    // the pinned d at index 0. Only the order of creation can separate them.
    EXPECT_EQ(titles().mid(1, 2), (QStringList{QStringLiteral("y"), QStringLiteral("x")}));
}

// The result is true both times, so for an unknown id it is a fixed answer and not a state that
// flips.
TEST_F(ChatDatabaseOperations, TogglingAnUnknownThreadGivesTrueAndChangesNothing)
{
    database.createThread(QStringLiteral("a"), std::nullopt);
    // The dump is the whole database as SQL text, so one comparison covers the rows of every table
    // and not just the thread list.
    const std::string before = sqlite(".dump");
    EXPECT_TRUE(database.toggleThreadPin(QStringLiteral("NO-SUCH-ID")));
    EXPECT_TRUE(database.toggleThreadPin(QStringLiteral("NO-SUCH-ID")));
    EXPECT_EQ(sqlite(".dump"), before);
}

// The clock moves before each change, so the seconds in the stored times tell which call wrote
// them: 09 for the creation, 10 for the title, 12 for the cleared category.
TEST_F(ChatDatabaseOperations, TitleAndCategoryMoveTheUpdateTime)
{
    const ChatThread thread = database.createThread(QStringLiteral("a"), std::nullopt);
    advance();
    database.updateThreadTitle(thread.id, QStringLiteral("Renamed"));
    EXPECT_EQ(sqlite("SELECT title, updated_at, created_at FROM chat_threads"),
              "Renamed|2025-03-01 14:05:10.123|2025-03-01 14:05:09.123");
    advance();
    database.updateThreadCategory(thread.id, QStringLiteral("Work"));
    EXPECT_EQ(database.getAllThreads()[0].category, QStringLiteral("Work"));
    advance();
    database.updateThreadCategory(thread.id, std::nullopt);
    // Clearing the category stores a real NULL, not an empty text, and counts as an update like
    // setting one does.
    EXPECT_EQ(sqlite("SELECT category IS NULL, updated_at FROM chat_threads"), "1|2025-03-01 14:05:12.123");
    EXPECT_EQ(database.getAllThreads()[0].folderPath, std::nullopt);
    // Unknown ids change nothing and are no error.
    database.updateThreadTitle(QStringLiteral("NO-SUCH-ID"), QStringLiteral("x"));
    EXPECT_EQ(database.getAllThreads()[0].title, QStringLiteral("Renamed"));
}

TEST_F(ChatDatabaseOperations, AMessageKeepsItsStoredPartOnly)
{
    const ChatThread thread = database.createThread(QStringLiteral("a"), std::nullopt);
    // One result has a line number and one has none, to cover both forms in the JSON. The scores
    // 0.5 and 0.25 are exact in binary, so they can be compared with plain equality after the
    // round trip.
    const ChatMessage sent = message(thread.id, QStringLiteral("Where?"),
                                     QList<SearchResult>{SearchResult(QStringLiteral("/w/a.rs"), 4, QStringLiteral("fn a()"), 0.5),
                                                         SearchResult(QStringLiteral("/w/b.md"), std::nullopt, QStringLiteral("# B"), 0.25)});
    database.saveMessage(sent);
    // A missing line number leaves the key out instead of writing null, and the id of a result is
    // not written at all. The raw string needs the delimiter j because the text itself contains a
    // closing parenthesis followed by a quote, in "fn a()", which would end a plain raw string.
    EXPECT_EQ(sqlite("SELECT search_results_json FROM chat_messages"),
              R"j([{"file":"/w/a.rs","line":4,"chunk":"fn a()","score":0.5},{"file":"/w/b.md","chunk":"# B","score":0.25}])j");
    // The stored text has a space between date and time, exactly three decimals and no zone
    // suffix.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$)"))
                    .match(QString::fromStdString(sqlite("SELECT created_at FROM chat_messages")))
                    .hasMatch());
    EXPECT_TRUE(kUuid.match(QString::fromStdString(sqlite("SELECT id FROM chat_messages"))).hasMatch());

    const QList<ChatMessage> back = database.getMessages(thread.id);
    // Fatal, because the next line takes the first element and would index an empty list.
    ASSERT_EQ(back.size(), 1);
    const ChatMessage &got = back[0];
    EXPECT_EQ(got.id, sent.id);
    EXPECT_EQ(got.threadId, thread.id);
    EXPECT_EQ(got.role, ChatMessage::MessageRole::user);
    EXPECT_EQ(got.content, sent.content);
    EXPECT_TRUE(got.showResultCards);
    EXPECT_EQ(got.createdAt, sent.createdAt);
    // From here to the tool calls, the fields that message() filled in come back empty: they live
    // only in the object and are not in the stored row.
    EXPECT_EQ(got.thinkingContent, std::nullopt);
    EXPECT_EQ(got.thinkingDuration, std::nullopt);
    EXPECT_EQ(got.attachedImagePaths, std::nullopt);
    EXPECT_FALSE(got.toolCalls.has_value());
    ASSERT_TRUE(got.searchResults);
    ASSERT_EQ(got.searchResults->size(), 2);
    for (qsizetype i = 0; i < 2; ++i) {
        const SearchResult &a = sent.searchResults->at(i);
        const SearchResult &b = got.searchResults->at(i);
        EXPECT_EQ(b.filePath, a.filePath);
        EXPECT_EQ(b.lineNumber, a.lineNumber);
        EXPECT_EQ(b.chunk, a.chunk);
        EXPECT_EQ(b.score, a.score);
        // Ids of results are not stored, so reading makes new ones. Code must not use them to
        // match a result before and after a reload.
        EXPECT_NE(b.id, a.id);
    }
}

// Rows are written past the database class to hold values it would not write itself. Only the
// exact role "user" reads as user; "system", "User" and an empty role all become assistant.
// Results are all or nothing: a missing score or a line given as text makes the whole list absent,
// while a missing line is accepted. The message itself is still returned in each case.
TEST_F(ChatDatabaseOperations, StoredResultsAndRolesAreReadForgivingly)
{
    const ChatThread thread = database.createThread(QStringLiteral("a"), std::nullopt);
    const struct {
        const char *role;
        const char *json;  // nullptr for NULL
        ChatMessage::MessageRole expectedRole;
        // Absent and 0 are different outcomes: NULL and unreadable JSON give no list, but "[]"
        // gives a list that is present and empty.
        std::optional<int> expectedResults;
    } cases[] = {
        {"user", nullptr, ChatMessage::MessageRole::user, std::nullopt},
        {"assistant", "[]", ChatMessage::MessageRole::assistant, 0},
        {"system", R"([{"file":"a","chunk":"c","score":1}])", ChatMessage::MessageRole::assistant, 1},
        {"User", "not json", ChatMessage::MessageRole::assistant, std::nullopt},
        {"", R"({"file":"a"})", ChatMessage::MessageRole::assistant, std::nullopt},
        {"user", R"([{"file":"a","chunk":"c"}])", ChatMessage::MessageRole::user, std::nullopt},
        {"user", R"([{"file":"a","chunk":"c","score":1,"line":"4"}])", ChatMessage::MessageRole::user, std::nullopt},
    };
    for (const auto &c : cases) {
        // Clears the row of the previous case, so the fixed id 'M' can be used again and
        // getMessages returns exactly one message.
        sqlite("DELETE FROM chat_messages");
        // The values are given by position and must follow the column order of chat_messages; a
        // new or moved column needs a change here. They are pasted into the SQL without escaping,
        // which works only while no role or JSON text in the table contains a single quote.
        sqlite("INSERT INTO chat_messages VALUES ('M', '" + thread.id.toStdString() + "', '" + c.role + "', 'x', " +
               (c.json ? "'" + std::string(c.json) + "'" : std::string("NULL")) + ", 0, '2025-03-01 14:05:09.123')");
        const QList<ChatMessage> back = database.getMessages(thread.id);
        ASSERT_EQ(back.size(), 1) << c.role;
        EXPECT_EQ(back[0].role, c.expectedRole) << c.role;
        // Fatal, so that the size check below does not read a list that is absent.
        ASSERT_EQ(back[0].searchResults.has_value(), c.expectedResults.has_value()) << (c.json ? c.json : "NULL");
        if (c.expectedResults) {
            EXPECT_EQ(back[0].searchResults->size(), *c.expectedResults);
        }
    }
}

// JSON has no way to write NaN, so this score makes the list impossible to encode. The column then
// becomes NULL and the text of the message is still saved.
TEST_F(ChatDatabaseOperations, ResultsThatCannotBeEncodedAreDroppedAndTheMessageSaved)
{
    const ChatThread thread = database.createThread(QStringLiteral("a"), std::nullopt);
    database.saveMessage(message(thread.id, QStringLiteral("x"),
                                 QList<SearchResult>{SearchResult(QStringLiteral("a"), 1, QStringLiteral("c"),
                                                                  std::numeric_limits<double>::quiet_NaN())}));
    EXPECT_EQ(sqlite("SELECT content, search_results_json IS NULL FROM chat_messages"), "x|1");
    // An empty list is encoded as "[]" and not as NULL, so "searched and found nothing" stays
    // distinct from "no results" after a reload.
    database.saveMessage(message(thread.id, QStringLiteral("y"), QList<SearchResult>{}));
    EXPECT_EQ(sqlite("SELECT search_results_json FROM chat_messages WHERE content = 'y'"), "[]");
}

TEST_F(ChatDatabaseOperations, MessagesComeOldestFirstAndTiesInTheOrderSaved)
{
    const ChatThread thread = database.createThread(QStringLiteral("a"), std::nullopt);
    // A thread without messages gives nullopt here, and an unknown thread gives an empty list
    // below; neither is an error.
    EXPECT_EQ(database.getFirstMessage(thread.id), std::nullopt);
    EXPECT_TRUE(database.getMessages(QStringLiteral("NO-SUCH-ID")).isEmpty());
    clock.advance(std::chrono::seconds(10));
    const ChatMessage late = message(thread.id, QStringLiteral("late"));
    // The clock goes back, so the message made second is older: late has second 10, early and
    // "same ms" both have second 5. Saving them in the order late, early, same shows that reading
    // sorts by creation time and uses the order of saving only for the tie.
    clock.advance(std::chrono::seconds(-5));
    const ChatMessage early = message(thread.id, QStringLiteral("early"));
    const ChatMessage same = message(thread.id, QStringLiteral("same ms"), std::nullopt, ChatMessage::MessageRole::assistant);
    for (const ChatMessage &m : {late, early, same})
        database.saveMessage(m);
    QStringList contents;
    for (const ChatMessage &m : database.getMessages(thread.id))
        contents << m.content;
    EXPECT_EQ(contents, (QStringList{QStringLiteral("early"), QStringLiteral("same ms"), QStringLiteral("late")}));
    EXPECT_EQ(database.getFirstMessage(thread.id)->content, QStringLiteral("early"));

    database.deleteMessage(early.id);
    // Deleting an unknown id throws nothing and removes nothing.
    database.deleteMessage(QStringLiteral("NO-SUCH-ID"));
    EXPECT_EQ(database.getFirstMessage(thread.id)->content, QStringLiteral("same ms"));
}

// Covers both ways an insert can break a constraint: a message id that is already stored, and a
// thread id that does not exist.
TEST_F(ChatDatabaseOperations, AFailedInsertChangesNothing)
{
    const ChatThread thread = database.createThread(QStringLiteral("a"), std::nullopt);
    const ChatMessage first = message(thread.id, QStringLiteral("x"));
    database.saveMessage(first);
    const std::string before = sqlite(".dump");
    // Moves the clock away from the first save; otherwise a thread time rewritten from the clock
    // by a failing save would equal the old one and the dumps would not differ.
    advance();
    const auto duplicate = sqliteErrorOf([&] { database.saveMessage(first); });
    ASSERT_TRUE(duplicate);
    EXPECT_TRUE(duplicate->isUniqueViolation());
    const auto orphan = sqliteErrorOf([&] { database.saveMessage(message(QStringLiteral("NO-SUCH-ID"), QStringLiteral("y"))); });
    ASSERT_TRUE(orphan);
    // SQLite enforces foreign keys only when that is switched on for the connection, so this also
    // shows that the database's own connection has it on.
    EXPECT_TRUE(orphan->isForeignKeyViolation());
    EXPECT_EQ(sqlite(".dump"), before);
}

// A second thread with two messages of its own shows that the delete reaches only the rows of the
// given thread.
TEST_F(ChatDatabaseOperations, DeletingAThreadTakesItsMessages)
{
    LogCapture log;
    const ChatThread gone = database.createThread(QStringLiteral("a"), std::nullopt);
    const ChatThread kept = database.createThread(QStringLiteral("b"), std::nullopt);
    for (const ChatThread &thread : {gone, kept})
        for (int i = 0; i < 2; ++i)
            database.saveMessage(message(thread.id, QStringLiteral("m")));
    database.deleteThread(gone.id);
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Deleted thread: ") + gone.id));
    EXPECT_TRUE(database.getMessages(gone.id).isEmpty());
    EXPECT_EQ(database.getMessages(kept.id).size(), 2);
    // Counts the raw rows, because getMessages alone could not tell deleted messages from ones
    // left behind without a thread. Of four saved, the two of the kept thread remain.
    EXPECT_EQ(sqlite("SELECT count(*) FROM chat_messages"), "2");
    EXPECT_EQ(titles(), QStringList{QStringLiteral("b")});
}

// The text would close a string literal and a value list if it were pasted into a statement. It
// goes through each kind of text field that the calls below take and must come back unchanged.
TEST_F(ChatDatabaseOperations, SqlInValuesIsOnlyText)
{
    const QString hostile = QStringLiteral("'); DROP TABLE chat_threads; --");
    const ChatThread thread = database.createThread(hostile, hostile);
    database.saveMessage(message(thread.id, hostile));
    database.addSearchHistory(hostile, hostile, hostile, 1);
    database.createSavedQuery(hostile, hostile, hostile, hostile);
    EXPECT_EQ(database.getAllThreads()[0].title, hostile);
    EXPECT_EQ(database.getAllThreads()[0].folderPath, hostile);
    EXPECT_EQ(database.getMessages(thread.id)[0].content, hostile);
    EXPECT_EQ(database.getSearchHistory(1)[0].pathFilter, hostile);
    EXPECT_EQ(database.getAllSavedQueries()[0].name, hostile);
    // If the text had run as SQL, chat_threads would be gone and the count would be five.
    EXPECT_EQ(sqlite("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "6");
}

TEST_F(ChatDatabaseOperations, PromptsKeepTheirOrderAndBuiltInOnesStay)
{
    LogCapture log;
    const QList<PromptTemplate> builtin = database.getAllPrompts();
    // Fatal, because later lines index the list directly. The stored order must match that of
    // defaultPrompts(), and prompts made by the user come after it.
    ASSERT_EQ(builtin.size(), 15);
    for (qsizetype i = 0; i < builtin.size(); ++i) {
        EXPECT_EQ(builtin[i].id, PromptTemplate::defaultPrompts()[i].id);
        EXPECT_TRUE(builtin[i].isBuiltin);
        EXPECT_FALSE(builtin[i].isFavorite);
    }
    const PromptTemplate mine =
        database.createPrompt(QStringLiteral("Mine"), QStringLiteral("Do it"), QStringLiteral("General"), QStringLiteral("star"));
    EXPECT_TRUE(kUuid.match(mine.id).hasMatch());
    EXPECT_FALSE(mine.isBuiltin);
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Created prompt: Mine")));
    QList<PromptTemplate> all = database.getAllPrompts();
    ASSERT_EQ(all.size(), 16);
    EXPECT_EQ(all.last().id, mine.id);
    EXPECT_EQ(all.last().prompt, QStringLiteral("Do it"));
    EXPECT_EQ(all.last().createdAt, kStart);

    advance();
    EXPECT_TRUE(database.togglePromptFavorite(builtin[2].id));
    EXPECT_TRUE(database.togglePromptFavorite(mine.id));
    EXPECT_FALSE(database.togglePromptFavorite(mine.id));
    // As with thread pins, an unknown id gives true although nothing is stored.
    EXPECT_TRUE(database.togglePromptFavorite(QStringLiteral("NO-SUCH-ID")));
    all = database.getAllPrompts();
    EXPECT_TRUE(all[2].isFavorite);
    EXPECT_FALSE(all.last().isFavorite);
    // The clock has moved since the first read, so an equal time means that marking a favourite
    // does not count as an edit. The prompt also keeps its place at index 2.
    EXPECT_EQ(all[2].updatedAt, builtin[2].updatedAt);

    try {
        database.deletePrompt(builtin[2].id);
        // Reached only when the delete does not throw. It records the failure and lets the rest of
        // the test run.
        ADD_FAILURE() << "a built-in prompt was deleted";
    } catch (const DatabaseError &error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::cannotDeleteBuiltin);
        EXPECT_EQ(error.description(), QStringLiteral("Cannot delete built-in prompts"));
    }
    EXPECT_FALSE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Deleted prompt: ") + builtin[2].id));
    // An unknown id is not refused: the call succeeds and logs the deletion all the same. Only a
    // built-in prompt throws, and then without the log line.
    database.deletePrompt(QStringLiteral("NO-SUCH-ID"));
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Deleted prompt: NO-SUCH-ID")));
    database.deletePrompt(mine.id);
    all = database.getAllPrompts();
    EXPECT_EQ(all.size(), 15);
    EXPECT_EQ(all[2].id, builtin[2].id);
}

// The queries are made at seconds 0, 1 and 2, which gives c, b, a. Using a at second 3 moves it to
// the front, and making b a favourite puts it above a although b was used earlier.
TEST_F(ChatDatabaseOperations, SavedQueriesComeFavouritesFirstThenLastUsed)
{
    LogCapture log;
    QStringList ids;
    for (const char *name : {"a", "b", "c"}) {
        const SavedQuery query = database.createSavedQuery(QString::fromLatin1(name), QStringLiteral("parser"),
                                                           QStringLiteral("py"), std::nullopt);
        EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Created saved query: ") + QString::fromLatin1(name)));
        EXPECT_EQ(query.createdAt, Clock::now());
        EXPECT_EQ(query.lastUsedAt, Clock::now());
        ids << query.id;
        advance();
    }
    // Reads the database on each call, so every comparison below sees the state after the step
    // before it.
    const auto names = [&] {
        QStringList list;
        for (const SavedQuery &query : database.getAllSavedQueries())
            list << query.name;
        return list;
    };
    EXPECT_EQ(names(), (QStringList{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));
    database.updateSavedQueryLastUsed(ids[0]);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("b")}));
    EXPECT_TRUE(database.toggleSavedQueryFavorite(ids[1]));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")}));
    const SavedQuery b = database.getAllSavedQueries()[0];
    EXPECT_TRUE(b.isFavorite);
    EXPECT_EQ(b.fileTypeFilter, QStringLiteral("py"));
    EXPECT_EQ(b.pathFilter, std::nullopt);
    EXPECT_FALSE(database.toggleSavedQueryFavorite(ids[1]));
    EXPECT_TRUE(database.toggleSavedQueryFavorite(QStringLiteral("NO-SUCH-ID")));
    database.deleteSavedQuery(ids[2]);
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Deleted saved query: ") + ids[2]));
    // With its favourite mark removed, b is sorted by last use again and falls behind a.
    EXPECT_EQ(names(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

// Entry i has the query "qi", i results and the time kStart plus i seconds, so each value
// identifies its entry. Numbers run from 0 to 50, one more than is kept.
TEST_F(ChatDatabaseOperations, SearchHistoryKeepsTheFiftyNewest)
{
    LogCapture log;
    for (int i = 0; i < 51; ++i) {
        // The filter is set for odd numbers only. The explicit std::optional is needed because a
        // plain QString and std::nullopt have no common type for the conditional.
        database.addSearchHistory(QStringLiteral("q%1").arg(i), i % 2 ? std::optional(QStringLiteral("md,py")) : std::nullopt,
                                  std::nullopt, i);
        advance();
    }
    // The smallest count left is 1, so the entry dropped is number 0, the oldest.
    EXPECT_EQ(sqlite("SELECT count(*), min(results_count) FROM search_history"), "50|1");
    const QList<SearchHistoryEntry> recent = database.getSearchHistory(20);
    ASSERT_EQ(recent.size(), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(recent[i].query, QStringLiteral("q%1").arg(50 - i));
        EXPECT_EQ(recent[i].resultsCount, 50 - i);
        EXPECT_EQ(recent[i].createdAt, kStart.addSecs(50 - i));
        EXPECT_TRUE(kUuid.match(recent[i].id).hasMatch());
    }
    // Index 1 is entry 49, which is odd and has a filter; index 0 is entry 50, which has none.
    EXPECT_EQ(recent[1].fileTypeFilter, QStringLiteral("md,py"));
    EXPECT_EQ(recent[0].fileTypeFilter, std::nullopt);
    EXPECT_EQ(database.getSearchHistory(0).size(), 0);
    // SQLite takes a negative LIMIT as no limit at all, so an empty result means that -1 did not
    // reach the query with that meaning.
    EXPECT_EQ(database.getSearchHistory(-1).size(), 0);
    EXPECT_EQ(database.getSearchHistory(1000).size(), 50);
    // Adding and reading history leaves no line under this label, so search texts do not end up in
    // the log. Only clearing it is logged.
    EXPECT_TRUE(log.records(kLabel, LogLevel::Trace).isEmpty());

    database.clearSearchHistory();
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Cleared search history")));
    EXPECT_TRUE(database.getSearchHistory(20).isEmpty());
}

// Unlike the results of a message, a damaged thread row is not read forgivingly: the whole read
// throws, and the message names the column so that the bad value can be found.
TEST_F(ChatDatabaseOperations, ADamagedRowFailsTheReadWithItsColumn)
{
    database.createThread(QStringLiteral("a"), std::nullopt);
    sqlite("UPDATE chat_threads SET updated_at = 'yesterday'");
    const auto error = sqliteErrorOf([&] { (void)database.getAllThreads(); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message().contains(QStringLiteral("updated_at")));
    // Repairs the time in the same statement, so the next failure can come only from is_pinned.
    // SQLite keeps a text it cannot convert even in an integer column, so the bad value really is
    // stored.
    sqlite("UPDATE chat_threads SET updated_at = created_at, is_pinned = 'yes'");
    const std::string before = sqlite(".dump");
    EXPECT_TRUE(sqliteErrorOf([&] { (void)database.getAllThreads(); }));
    // The toggle has to read the pin state before it can flip it, so it fails too and must leave
    // the row as it was.
    EXPECT_TRUE(sqliteErrorOf([&] { database.toggleThreadPin(QString::fromStdString(sqlite("SELECT id FROM chat_threads"))); }));
    EXPECT_EQ(sqlite(".dump"), before);
}

} // namespace
