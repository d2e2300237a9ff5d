// The file the chat database makes and upgrades, looked at with the sqlite3 program.
#include "ChatDatabaseTestSupport.h"

#include "Platform/Logger.h"
#include "Services/DatabaseError.h"
#include "Services/SQLiteError.h"
#include "Services/SQLiteValue.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// The label the database logs under; the tests filter the captured records by it.
const QString kLabel = QStringLiteral("com.morlenco.vextalk.ChatDatabase");

// "PRAGMA table_info" lines: cid|name|type|notnull|dflt_value|pk.
const struct {
    const char *table;
    // Rows are joined by newlines as sqlite3 prints them, and a null default prints as nothing,
    // hence the two bars side by side. For example "5|is_pinned|BOOLEAN|1|0|0" is column 5, not
    // null, default 0, outside the primary key. In chat_threads is_pinned and category stand last
    // because ALTER TABLE appends columns, so new and upgraded files end up with the same order.
    const char *columns;
} kTables[] = {
    {"chat_threads", "0|id|TEXT|1||1\n"
                     "1|title|TEXT|1||0\n"
                     "2|folder_path|TEXT|0||0\n"
                     "3|created_at|DATETIME|1||0\n"
                     "4|updated_at|DATETIME|1||0\n"
                     "5|is_pinned|BOOLEAN|1|0|0\n"
                     "6|category|TEXT|0||0"},
    {"chat_messages", "0|id|TEXT|1||1\n"
                      "1|thread_id|TEXT|1||0\n"
                      "2|role|TEXT|1||0\n"
                      "3|content|TEXT|1||0\n"
                      "4|search_results_json|TEXT|0||0\n"
                      "5|show_result_cards|BOOLEAN|1|1|0\n"
                      "6|created_at|DATETIME|1||0"},
    {"prompt_templates", "0|id|TEXT|1||1\n"
                         "1|title|TEXT|1||0\n"
                         "2|prompt|TEXT|1||0\n"
                         "3|category|TEXT|1||0\n"
                         "4|icon|TEXT|1||0\n"
                         "5|is_builtin|BOOLEAN|1|0|0\n"
                         "6|is_favorite|BOOLEAN|1|0|0\n"
                         "7|created_at|DATETIME|1||0\n"
                         "8|updated_at|DATETIME|1||0"},
    {"saved_queries", "0|id|TEXT|1||1\n"
                      "1|name|TEXT|1||0\n"
                      "2|query|TEXT|1||0\n"
                      "3|file_type_filter|TEXT|0||0\n"
                      "4|path_filter|TEXT|0||0\n"
                      "5|is_favorite|BOOLEAN|1|0|0\n"
                      "6|created_at|DATETIME|1||0\n"
                      "7|last_used_at|DATETIME|1||0"},
    {"search_history", "0|id|TEXT|1||1\n"
                       "1|query|TEXT|1||0\n"
                       "2|file_type_filter|TEXT|0||0\n"
                       "3|path_filter|TEXT|0||0\n"
                       "4|results_count|INTEGER|1||0\n"
                       "5|created_at|DATETIME|1||0"},
};

// In the order they must be applied. The bookkeeping table is read by rowid and compared with this
// text as a whole, so a changed order fails as well as an absent name.
const char *const kAllMigrations = "v1_create_tables\nv2_add_is_pinned\nv3_add_category\nv4_create_prompts\n"
                                   "v5_create_saved_queries";

// Splits on any white space into a set, because .tables lays the names out in padded columns whose
// layout and order should not matter.
std::set<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

using ChatDatabaseSchema = ChatDatabaseFolder;

TEST_F(ChatDatabaseSchema, FirstStartMakesTheFolderTheFileAndTheWholeSchema)
{
    // Must exist before the database, whose constructor does the whole setup and writes the log
    // lines looked for below.
    LogCapture log;
    ChatDatabase database;
    const QString path = QString::fromStdString(databasePath().string());
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Database path: ") + path));
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Database migrations complete")));
    EXPECT_TRUE(log.records(kLabel, LogLevel::Warning).isEmpty());
    struct stat info {};
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    // The mask drops the file type bits from st_mode. What is left must give access to the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    EXPECT_EQ(words(sqlite(".tables")), (std::set<std::string>{"chat_messages", "chat_threads", "prompt_templates",
                                                                "saved_queries", "schema_migrations", "search_history"}));
    for (const auto &table : kTables)
        EXPECT_EQ(sqlite(std::string("PRAGMA table_info(") + table.table + ")"), table.columns) << table.table;
    // The last fields are the actions on update and on delete: deleting a thread deletes its
    // messages, while changing a thread's id has no such effect.
    EXPECT_EQ(sqlite("PRAGMA foreign_key_list(chat_messages)"), "0|0|chat_threads|thread_id|id|NO ACTION|CASCADE|NONE");
    // Origin 'c' selects the indexes made by CREATE INDEX and leaves out those SQLite makes by
    // itself for primary keys. Each line reads name, unique, partial, column, so all three are
    // plain indexes that allow duplicates.
    EXPECT_EQ(sqlite("SELECT il.name, il.\"unique\", il.partial, ii.name FROM sqlite_master m, pragma_index_list(m.name) il, "
                     "pragma_index_info(il.name) ii WHERE m.type = 'table' AND il.origin = 'c' ORDER BY il.name"),
              "idx_messages_thread|0|0|thread_id\n"
              "idx_prompts_category|0|0|category\n"
              "idx_search_history_created|0|0|created_at");
    EXPECT_EQ(sqlite("SELECT tbl_name FROM sqlite_master WHERE name LIKE 'idx_%' ORDER BY name"),
              "chat_messages\nprompt_templates\nsearch_history");
    // The queries here that sort by rowid need ordinary tables, as a WITHOUT ROWID table has no
    // such column.
    EXPECT_EQ(sqlite("SELECT count(*) FROM sqlite_master WHERE sql LIKE '%WITHOUT ROWID%' OR "
                     "(sql LIKE '%IF NOT EXISTS%' AND name <> 'schema_migrations')"),
              "0");
    // Rowids grow with each insert, so this order is the order in which the migrations were
    // recorded.
    EXPECT_EQ(sqlite("SELECT identifier FROM schema_migrations ORDER BY rowid"), kAllMigrations);

    // 15 rows, all of them built in and none a favourite yet.
    EXPECT_EQ(sqlite("SELECT count(*), sum(is_builtin), sum(is_favorite) FROM prompt_templates"), "15|15|0");
    std::string expected;
    // Builds the text sqlite3 should print, one line per prompt with a newline before all but the
    // first. It calls defaultPrompts() again after the database has used it, so ids and dates must
    // come out the same on each call. Sorting by rowid also checks that the prompts were inserted
    // in list order.
    for (const PromptTemplate &prompt : PromptTemplate::defaultPrompts())
        expected += (expected.empty() ? "" : "\n") + prompt.id.toStdString() + '|' + prompt.title.toStdString() + '|' +
                    prompt.category.toStdString() + '|' + prompt.icon.toStdString() + '|' +
                    formatStorageDate(prompt.createdAt).toStdString() + '|' + formatStorageDate(prompt.updatedAt).toStdString();
    EXPECT_EQ(sqlite("SELECT id, title, category, icon, created_at, updated_at FROM prompt_templates ORDER BY rowid"),
              expected);
}

TEST_F(ChatDatabaseSchema, SecondStartAppliesNothing)
{
    { ChatDatabase first; }
    // A change made by hand to a built-in prompt. If the second start inserted or reset the
    // prompts again, the count or this mark would differ.
    sqlite("UPDATE prompt_templates SET is_favorite = 1 WHERE rowid = 3");
    // Taken after the change, so the comparison below covers the schema and every row as the
    // second start finds them.
    const std::string before = sqlite(".dump");
    LogCapture log;
    ChatDatabase second;
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Database migrations complete")));
    EXPECT_EQ(sqlite(".dump"), before);
    EXPECT_EQ(sqlite("SELECT count(*), sum(is_builtin), sum(is_favorite) FROM prompt_templates"), "15|15|1");
}

// The file an earlier version left: its schema after the first `k` migrations, with their
// bookkeeping rows and one row of each table it had.
std::string earlierFile(int k)
{
    // Entry i holds the statements of migration i + 1 and pairs with names[i]. The rows of the
    // first entry are inserted before the later columns exist, so the thread has five values. The
    // prompt in the last entry is not built in and is a favourite.
    const char *const steps[] = {
        "CREATE TABLE chat_threads (id TEXT NOT NULL PRIMARY KEY, title TEXT NOT NULL, folder_path TEXT, "
        "created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL);"
        "CREATE TABLE chat_messages (id TEXT NOT NULL PRIMARY KEY, thread_id TEXT NOT NULL REFERENCES "
        "chat_threads(id) ON DELETE CASCADE, role TEXT NOT NULL, content TEXT NOT NULL, search_results_json TEXT, "
        "show_result_cards BOOLEAN NOT NULL DEFAULT 1, created_at DATETIME NOT NULL);"
        "CREATE INDEX idx_messages_thread ON chat_messages(thread_id);"
        "INSERT INTO chat_threads VALUES ('0F8FAD5B-D9CB-469F-A165-70867728950E', 'Old', '/w/atlas', "
        "'2024-01-02 03:04:05.678', '2024-01-02 03:04:05.678');"
        "INSERT INTO chat_messages VALUES ('7C9E6679-7425-40DE-944B-E07FC1F90AE7', "
        "'0F8FAD5B-D9CB-469F-A165-70867728950E', 'user', 'hello', NULL, 1, '2024-01-02 03:04:05.678');",
        "ALTER TABLE chat_threads ADD COLUMN is_pinned BOOLEAN NOT NULL DEFAULT 0;",
        "ALTER TABLE chat_threads ADD COLUMN category TEXT;",
        "CREATE TABLE prompt_templates (id TEXT NOT NULL PRIMARY KEY, title TEXT NOT NULL, prompt TEXT NOT NULL, "
        "category TEXT NOT NULL, icon TEXT NOT NULL, is_builtin BOOLEAN NOT NULL DEFAULT 0, is_favorite BOOLEAN NOT "
        "NULL DEFAULT 0, created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL);"
        "CREATE INDEX idx_prompts_category ON prompt_templates(category);"
        "INSERT INTO prompt_templates VALUES ('A3BB189E-8BF9-4888-9912-ACE4E6543002', 'Mine', 'p', 'General', 'star', "
        "0, 1, '2024-01-02 03:04:05.678', '2024-01-02 03:04:05.678');",
    };
    const char *const names[] = {"v1_create_tables", "v2_add_is_pinned", "v3_add_category", "v4_create_prompts"};
    // Present even for k = 0, which stands for a file with bookkeeping but no migration applied
    // yet.
    std::string sql = "CREATE TABLE schema_migrations (identifier TEXT NOT NULL PRIMARY KEY);";
    // For k = 2 this makes the tables, adds is_pinned and records the first two names. k must lie
    // between 0 and 4, as both arrays have four entries.
    for (int i = 0; i < k; ++i)
        sql += std::string(steps[i]) + "INSERT INTO schema_migrations VALUES ('" + names[i] + "');";
    return sql;
}

TEST_F(ChatDatabaseSchema, EveryEarlierFileIsBroughtUpToDateAndKeepsItsRows)
{
    for (int k = 0; k <= 4; ++k) {
        SCOPED_TRACE(k);
        // The database of the previous turn was closed at the end of its scope, so the folder can
        // go and each turn starts from the new file alone.
        std::filesystem::remove_all(folder());
        makeFile(earlierFile(k));
        ChatDatabase database;
        EXPECT_EQ(sqlite("SELECT identifier FROM schema_migrations ORDER BY rowid"), kAllMigrations);
        for (const auto &table : kTables)
            EXPECT_EQ(sqlite(std::string("PRAGMA table_info(") + table.table + ")"), table.columns) << table.table;
        // With no migration applied the file has no rows to look for.
        if (k == 0)
            continue;
        // From here on the rows are read through the class, to show that old data still fits the
        // current code.
        const QList<ChatThread> threads = database.getAllThreads();
        ASSERT_EQ(threads.size(), 1);
        EXPECT_EQ(threads[0].title, QStringLiteral("Old"));
        EXPECT_EQ(threads[0].folderPath, QStringLiteral("/w/atlas"));
        // The file had no such value for k = 1; the added column's default supplies it.
        EXPECT_FALSE(threads[0].isPinned);
        EXPECT_EQ(threads[0].category, std::nullopt);
        // The stored text names no time zone and is read as UTC, with its milliseconds kept.
        EXPECT_EQ(threads[0].updatedAt, QDateTime::fromString(QStringLiteral("2024-01-02T03:04:05.678Z"), Qt::ISODateWithMs));
        // Asks the file itself, since the class could hide the difference between a null category
        // and an empty one.
        EXPECT_EQ(sqlite("SELECT category IS NULL, is_pinned FROM chat_threads"), "1|0");
        EXPECT_EQ(database.getMessages(threads[0].id).size(), 1);
        // The built-in prompts come with the migration that makes their table, and only then.
        EXPECT_EQ(sqlite("SELECT count(*), sum(is_builtin) FROM prompt_templates"), k < 4 ? "15|15" : "1|0");
    }
}

TEST_F(ChatDatabaseSchema, AFailedMigrationKeepsTheOnesBeforeIt)
{
    // A table in the way of migration 4.
    makeFile(earlierFile(3) + "CREATE TABLE prompt_templates (id TEXT PRIMARY KEY);");
    // Opened before the database so that it catches the setup error, which the constructor logs
    // instead of throwing.
    LogCapture log;
    ChatDatabase database;
    const QList<LogRecord> errors = log.records(kLabel, LogLevel::Error);
    // One record only: setup stops at the first migration that fails and reports it once.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].text.startsWith(QStringLiteral("Failed to setup database: SQLite error 1: table prompt_templates already exists")))
        << errors[0].text.toStdString();
    EXPECT_FALSE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Database migrations complete")));
    // The failed migration is not recorded, and the fifth is not tried after it. The first three
    // keep their rows in the bookkeeping table.
    EXPECT_EQ(sqlite("SELECT identifier FROM schema_migrations ORDER BY rowid"),
              "v1_create_tables\nv2_add_is_pinned\nv3_add_category");
    // Counts one thing from the failed migration, its index, and one from the next, its table.
    // Neither may be left in the file.
    EXPECT_EQ(sqlite("SELECT count(*) FROM sqlite_master WHERE name IN ('idx_prompts_category', 'saved_queries')"), "0");
    // The parts that exist work; the missing ones fail with the statement's error.
    EXPECT_EQ(database.getAllThreads().size(), 1);
    try {
        // The file did open, so this is not the "not initialized" state of the tests further down:
        // the statement reaches SQLite and brings back its own error.
        database.createSavedQuery(QStringLiteral("q"), QStringLiteral("x"), std::nullopt, std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const SQLiteError &error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("no such table: saved_queries")));
    }
}

// Every operation, for the failed state.
const struct {
    // Named in the failure message, as the table is walked in a loop.
    const char *name;
    // Returns nothing, so the entries discard their results. Ids such as "x" need not exist,
    // because each call is expected to fail before it looks for them.
    std::function<void(ChatDatabase &)> call;
} kOperations[] = {
    {"createThread", [](ChatDatabase &d) { d.createThread(QStringLiteral("t"), std::nullopt); }},
    {"getAllThreads", [](ChatDatabase &d) { (void)d.getAllThreads(); }},
    {"toggleThreadPin", [](ChatDatabase &d) { d.toggleThreadPin(QStringLiteral("x")); }},
    {"updateThreadTitle", [](ChatDatabase &d) { d.updateThreadTitle(QStringLiteral("x"), QStringLiteral("t")); }},
    {"updateThreadCategory", [](ChatDatabase &d) { d.updateThreadCategory(QStringLiteral("x"), std::nullopt); }},
    {"deleteThread", [](ChatDatabase &d) { d.deleteThread(QStringLiteral("x")); }},
    {"saveMessage",
     [](ChatDatabase &d) {
         d.saveMessage(ChatMessage(QStringLiteral("m"), QStringLiteral("x"), ChatMessage::MessageRole::user,
                                   QStringLiteral("c"), std::nullopt, std::nullopt, std::nullopt, false,
                                   QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt));
     }},
    {"getMessages", [](ChatDatabase &d) { (void)d.getMessages(QStringLiteral("x")); }},
    {"getFirstMessage", [](ChatDatabase &d) { (void)d.getFirstMessage(QStringLiteral("x")); }},
    {"deleteMessage", [](ChatDatabase &d) { d.deleteMessage(QStringLiteral("x")); }},
    {"getAllPrompts", [](ChatDatabase &d) { (void)d.getAllPrompts(); }},
    {"createPrompt",
     [](ChatDatabase &d) { d.createPrompt(QStringLiteral("t"), QStringLiteral("p"), QStringLiteral("c"), QStringLiteral("i")); }},
    {"togglePromptFavorite", [](ChatDatabase &d) { d.togglePromptFavorite(QStringLiteral("x")); }},
    {"deletePrompt", [](ChatDatabase &d) { d.deletePrompt(QStringLiteral("x")); }},
    {"getAllSavedQueries", [](ChatDatabase &d) { (void)d.getAllSavedQueries(); }},
    {"createSavedQuery",
     [](ChatDatabase &d) { d.createSavedQuery(QStringLiteral("n"), QStringLiteral("q"), std::nullopt, std::nullopt); }},
    {"updateSavedQueryLastUsed", [](ChatDatabase &d) { d.updateSavedQueryLastUsed(QStringLiteral("x")); }},
    {"toggleSavedQueryFavorite", [](ChatDatabase &d) { d.toggleSavedQueryFavorite(QStringLiteral("x")); }},
    {"deleteSavedQuery", [](ChatDatabase &d) { d.deleteSavedQuery(QStringLiteral("x")); }},
    {"addSearchHistory", [](ChatDatabase &d) { d.addSearchHistory(QStringLiteral("q"), std::nullopt, std::nullopt, 1); }},
    {"getSearchHistory", [](ChatDatabase &d) { (void)d.getSearchHistory(20); }},
    {"clearSearchHistory", [](ChatDatabase &d) { d.clearSearchHistory(); }},
};

// Shared by the three tests in which setup fails before there is a usable database. It goes on
// after a failure, so one run names every operation that misbehaves.
void expectNotInitialized(ChatDatabase &database)
{
    for (const auto &operation : kOperations) {
        // Only DatabaseError is caught. An exception of another type leaves the loop and fails the
        // test.
        try {
            operation.call(database);
            ADD_FAILURE() << operation.name << " did not fail";
        } catch (const DatabaseError &error) {
            EXPECT_EQ(error, DatabaseError(DatabaseError::Kind::notInitialized)) << operation.name;
            EXPECT_EQ(error.description(), QStringLiteral("Database not initialized"));
        }
    }
}

TEST_F(ChatDatabaseSchema, AFolderInPlaceOfTheFileLeavesEveryOperationFailing)
{
    // Makes a directory at the path of the database file, parents included. SQLite cannot open a
    // directory as a database.
    std::filesystem::create_directories(databasePath());
    LogCapture log;
    ChatDatabase database;
    const QList<LogRecord> errors = log.records(kLabel, LogLevel::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].text.startsWith(QStringLiteral("Failed to setup database: "))) << errors[0].text.toStdString();
    // A second capture that starts after setup, so the error already checked is not in it. The
    // failing operations must throw without logging anything.
    LogCapture quiet;
    expectNotInitialized(database);
    EXPECT_TRUE(quiet.records(kLabel, LogLevel::Trace).isEmpty());
}

// Builds its own surroundings instead of using the fixture, because here the folder itself must be
// impossible to make.
TEST(ChatDatabaseSetUp, AFolderThatCannotBeMadeLeavesEveryOperationFailing)
{
    test_support::TempDir home;
    // A regular file cannot contain a folder, so making one below this path fails.
    const auto blocker = home.write("data", "a file where the data folder's parent should be");
    // Has to be set before the database is constructed. It is declared after the temporary folder,
    // so the variable is put back before the folder is removed.
    test_support::ScopedEnv dataHome("XDG_DATA_HOME", blocker.string());
    LogCapture log;
    ChatDatabase database;
    const QList<LogRecord> errors = log.records(kLabel, LogLevel::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].text.startsWith(QStringLiteral("Failed to setup database: Cannot create the folder ")))
        << errors[0].text.toStdString();
    // The path is logged only once the folder exists, so setup must have stopped before that
    // point.
    EXPECT_FALSE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Database path: ")));
    expectNotInitialized(database);
}

TEST_F(ChatDatabaseSchema, AFileThatIsNotADatabaseIsLeftAsItIs)
{
    std::filesystem::create_directories(folder());
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(5);
    std::string noise(8192, '\0');
    // The cast keeps the low byte of each number, so every byte value can occur.
    for (char &byte : noise)
        byte = char(random());
    {
        // The inner block closes the stream, which puts all the bytes on disk before the database
        // opens the file.
        std::ofstream out(databasePath(), std::ios::binary);
        out << noise;
    }
    LogCapture log;
    ChatDatabase database;
    // Guards the index in the next line.
    ASSERT_EQ(log.records(kLabel, LogLevel::Error).size(), 1);
    EXPECT_TRUE(log.records(kLabel, LogLevel::Error)[0].text.contains(QStringLiteral("file is not a database")));
    expectNotInitialized(database);
    // A file that SQLite refuses may be someone's data, so it has to stay byte for byte what it
    // was.
    EXPECT_EQ(test_support::read_file(databasePath()), noise);
    // One entry in the folder means that no journal, backup copy or fresh database was left beside
    // the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), std::filesystem::directory_iterator()), 1);
}

TEST(ChatDatabaseShared, IsMadeOnceForAllThreads)
{
    // Sized in advance and never resized, so each thread can write its own slot without a lock.
    std::vector<ChatDatabase *> seen(4, nullptr);
    std::vector<std::thread> threads;
    // The index is captured by value, because the loop changes it while the threads run. They
    // start close together, to make their first calls to shared() overlap.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &ChatDatabase::shared(); });
    // Each thread must be joined before the slots are read, and before the vector is destroyed,
    // since destroying a running std::thread ends the program.
    for (std::thread &thread : threads)
        thread.join();
    // A second instance made by a race would show up here as a different address.
    for (ChatDatabase *database : seen)
        EXPECT_EQ(database, &ChatDatabase::shared());
    // An instance whose setup had failed would throw DatabaseError here, so this shows that the
    // shared one is usable as well as unique.
    EXPECT_NO_THROW((void)ChatDatabase::shared().getAllPrompts());
}

} // namespace
