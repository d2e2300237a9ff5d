// The SQLite access layer on real files: storage forms, binding, row reading, transactions,
// misuse and the migrator.
#include "Services/SQLiteError.h"
#include "Services/SQLiteMigrator.h"
#include "Services/SQLiteQueue.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <test_support/temp_dir.h>

#include <chrono>
#include <random>
#include <thread>

namespace {

// Exercises the SQLite layer on database files in temporary folders, plus the text form in which
// it stores dates. Access goes through a SQLiteQueue, whose read and write hand a SQLiteConnection
// to a closure and pass its result back; a second closure turns each SQLiteRow into a value.
// Failures arrive as SQLiteError, which sqliteErrorOf catches so that codes and flags can be
// compared. A write closure is one transaction, kept on return and undone by an exception, and the
// migrator runs its steps over the same queue and records them in a table.
QString pathIn(const test_support::TempDir &dir, const char *name)
{
    return QString::fromStdString((dir.path() / name).string());
}

// Runs `body` and returns the SQLiteError it throws; fails the test when it throws none.
template<typename Body>
SQLiteError sqliteErrorOf(Body &&body)
{
    try {
        // Only SQLiteError is caught; an exception of another type passes through to the caller.
        body();
    } catch (const SQLiteError &error) {
        return error;
    }
    ADD_FAILURE() << "no SQLiteError";
    // Gives callers something to compare after the failure is recorded. No caller expects
    // SQLITE_OK, so their own comparison fails as well.
    return SQLiteError(SQLITE_OK, {});
}

// The statement must name its result column "n" and yield a row. A count without GROUP BY yields
// exactly one even for an empty table, which is why the result of fetchOne is dereferenced
// unchecked.
qint64 countRows(SQLiteQueue &queue, const char *sql)
{
    return queue.read([&](SQLiteConnection &db) {
        return *db.fetchOne(sql, {}, [](const SQLiteRow &row) { return row.integer("n"); });
    });
}

TEST(StorageDate, IsWrittenDigitByDigitInUtc)
{
    // The second case moves to UTC, 23:30 at +02:00 becoming 21:30. Year 0999 and millisecond 007
    // show that leading zeros are kept, so every stored text has the same width and sorts by time.
    const struct {
        const char *iso;
        const char *stored;
    } cases[] = {
        {"2025-03-01T14:05:09.123Z", "2025-03-01 14:05:09.123"},
        {"2025-03-01T23:30:00.000+02:00", "2025-03-01 21:30:00.000"},
        {"0999-12-31T23:59:59.999Z", "0999-12-31 23:59:59.999"},
        {"2024-02-29T00:00:00.007Z", "2024-02-29 00:00:00.007"},
    };
    for (const auto &c : cases) {
        const QDateTime date = QDateTime::fromString(QString::fromLatin1(c.iso), Qt::ISODateWithMs);
        ASSERT_TRUE(date.isValid()) << c.iso;
        EXPECT_EQ(formatStorageDate(date).toStdString(), c.stored);
        const auto back = parseStorageDate(QString::fromLatin1(c.stored));
        ASSERT_TRUE(back) << c.stored;
        EXPECT_EQ(*back, date);
        // QDateTime compares points in time, so the equality above would also hold for a local
        // time; the time zone needs its own check.
        EXPECT_EQ(back->timeSpec(), Qt::UTC);
    }
}

TEST(StorageDate, OnlyTheExactFormIsRead)
{
    // The refused texts lack the milliseconds, use another separator, carry a zone, name a day or
    // time that does not exist, or put a sign, blank or letter where a digit belongs. The last one
    // uses Arabic-Indic digits, which QChar::isDigit would accept, so the parser has to insist on
    // ASCII.
    for (const char *text : {"", "2025-03-01 14:05:09", "2025-03-01T14:05:09.123", "2025-03-01 14:05:09.123Z",
                             "2025-02-30 00:00:00.000", "2025-03-01 24:00:00.000", "2025-03-01 14:05:09.12a",
                             "+025-03-01 14:05:09.123", " 025-03-01 14:05:09.123", "2025/03/01 14:05:09.123",
                             "2025-03-01 14:05:60.000", "0000-01-01 00:00:00.000", "-001-01-01 00:00:00.000",
                             "٢٠٢٥-03-01 14:05:09.123"})
        EXPECT_FALSE(parseStorageDate(QString::fromUtf8(text))) << text;
}

TEST(SQLiteQueue, BindsEachKindInItsStorageForm)
{
    test_support::TempDir dir;
    SQLiteQueue queue(pathIn(dir, "x.db"));
    const QDateTime date = QDateTime::fromString(QStringLiteral("2025-03-01T14:05:09.123Z"), Qt::ISODateWithMs);
    // A null QString is stored as empty text, while nullptr and an empty optional become NULL. The
    // long integer is -(2^53 + 1), which a double can't hold: a detour through one would give
    // ...992. Booleans are stored as 1 and 0, since SQLite has no type for them.
    const struct {
        SQLiteValue value;
        const char *type;
        const char *quoted;
    } cases[] = {
        {QStringLiteral("it's ü"), "text", "'it''s ü'"},
        {QString(), "text", "''"},
        {qint64(-9007199254740993), "integer", "-9007199254740993"},
        {std::int64_t(7), "integer", "7"},
        {true, "integer", "1"},
        {false, "integer", "0"},
        {2.5, "real", "2.5"},
        {nullptr, "null", "NULL"},
        {std::optional<QString>(), "null", "NULL"},
        {std::optional<QString>(QStringLiteral("a")), "text", "'a'"},
        {date, "text", "'2025-03-01 14:05:09.123'"},
        {std::optional<QDateTime>(), "null", "NULL"},
    };
    for (const auto &c : cases) {
        const auto [type, quoted] = queue.read([&](SQLiteConnection &db) {
            // The inner SELECT lets one bound value be used twice. An expression column has no
            // affinity, so typeof shows the kind exactly as bound, and quote shows the value as an
            // SQL literal, with the apostrophe in "it's" doubled.
            return *db.fetchOne("SELECT typeof(v) AS t, quote(v) AS q FROM (SELECT ? AS v)", {c.value},
                                [](const SQLiteRow &row) { return std::pair(row.text("t"), row.text("q")); });
        });
        EXPECT_EQ(type.toStdString(), c.type) << c.quoted;
        EXPECT_EQ(quoted.toStdString(), c.quoted);
    }
}

TEST(SQLiteQueue, ReadsColumnsByNameAndChecksTheirKinds)
{
    test_support::TempDir dir;
    SQLiteQueue queue(pathIn(dir, "x.db"));
    // One column for each kind of value. A SELECT without FROM yields a single row, so the closure
    // below runs once.
    const char *row = "SELECT 'a' AS t, NULL AS n, 3 AS i, 0 AS f, 2.5 AS r, x'00' AS b, "
                      "'2025-03-01 14:05:09.123' AS d, '2025-03-01T14:05:09Z' AS bad_date";
    queue.read([&](SQLiteConnection &db) {
        db.forEachRow(row, {}, [](const SQLiteRow &r) {
            EXPECT_EQ(r.text("t"), QStringLiteral("a"));
            EXPECT_EQ(r.optionalText("n"), std::nullopt);
            // optionalText treats a missing column like NULL, whereas text refuses both, as the
            // table below shows.
            EXPECT_EQ(r.optionalText("missing"), std::nullopt);
            EXPECT_EQ(r.optionalBoolean("n"), std::nullopt);
            EXPECT_EQ(r.integer("i"), 3);
            // Any integer other than 0 reads as true, here 3.
            EXPECT_TRUE(r.boolean("i"));
            EXPECT_FALSE(r.boolean("f"));
            EXPECT_EQ(r.dateTime("d"), QDateTime::fromString(QStringLiteral("2025-03-01T14:05:09.123Z"), Qt::ISODateWithMs));
            // The readers hold a reference to the row, so they have to run inside the row closure.
            // Kinds are not converted: an integer is no text, a real is no boolean, and a blob is
            // refused even by the optional reader.
            const struct {
                const char *column;
                std::function<void()> read;
            } refused[] = {
                {"missing", [&] { (void)r.text("missing"); }},
                {"n", [&] { (void)r.text("n"); }},
                {"i", [&] { (void)r.text("i"); }},
                {"b", [&] { (void)r.optionalText("b"); }},
                {"t", [&] { (void)r.integer("t"); }},
                {"r", [&] { (void)r.boolean("r"); }},
                {"bad_date", [&] { (void)r.dateTime("bad_date"); }},
            };
            for (const auto &c : refused) {
                const SQLiteError error = sqliteErrorOf(c.read);
                EXPECT_EQ(error.code(), SQLITE_MISMATCH) << c.column;
                // The message has to name the column, since the code is the same for all of these
                // refusals.
                EXPECT_TRUE(error.message().contains(QString::fromLatin1(c.column))) << error.message().toStdString();
            }
        });
    });
}

TEST(SQLiteQueue, WriteCommitsOnReturnAndRollsBackOnAnyError)
{
    test_support::TempDir dir;
    SQLiteQueue queue(pathIn(dir, "x.db"));
    queue.write([](SQLiteConnection &db) { db.execute("CREATE TABLE t (v TEXT NOT NULL UNIQUE)"); });
    queue.write([](SQLiteConnection &db) { db.execute("INSERT INTO t (v) VALUES (?)", {QStringLiteral("kept")}); });

    // A type unrelated to SQLiteError shows that whatever is thrown undoes the write, and that it
    // reaches the caller with its own type.
    struct Abort {};
    EXPECT_THROW(queue.write([](SQLiteConnection &db) {
        db.execute("INSERT INTO t (v) VALUES (?)", {QStringLiteral("dropped")});
        throw Abort{};
    }),
                 Abort);
    // The first insert succeeds and the second breaks the UNIQUE rule, so "also dropped" can
    // vanish only if the whole closure is undone.
    const SQLiteError duplicate = sqliteErrorOf([&] {
        queue.write([](SQLiteConnection &db) {
            db.execute("INSERT INTO t (v) VALUES (?)", {QStringLiteral("also dropped")});
            db.execute("INSERT INTO t (v) VALUES (?)", {QStringLiteral("kept")});
        });
    });
    EXPECT_TRUE(duplicate.isUniqueViolation());
    EXPECT_TRUE(duplicate.isConstraintViolation());
    EXPECT_FALSE(duplicate.isForeignKeyViolation());
    EXPECT_TRUE(duplicate.sql().startsWith(QStringLiteral("INSERT INTO t")));
    EXPECT_TRUE(duplicate.description().contains(QStringLiteral("UNIQUE constraint failed: t.v")));

    const QList<QString> values = queue.read([](SQLiteConnection &db) {
        return db.fetchAll("SELECT v FROM t ORDER BY rowid", {}, [](const SQLiteRow &row) { return row.text("v"); });
    });
    EXPECT_EQ(values, QList<QString>{QStringLiteral("kept")});
    // The queue is usable after every failure.
    EXPECT_EQ(queue.write([](SQLiteConnection &db) {
        db.execute("DELETE FROM t WHERE v = ?", {QStringLiteral("kept")});
        // Reports the rows touched by the latest INSERT, UPDATE or DELETE on this connection, so
        // it is read in the closure that ran the DELETE.
        return db.changes();
    }),
              1);
}

TEST(SQLiteQueue, RefusesMisuse)
{
    test_support::TempDir dir;
    SQLiteQueue queue(pathIn(dir, "x.db"));
    queue.write([](SQLiteConnection &db) { db.execute("CREATE TABLE t (v INTEGER)"); });
    // A bad argument count is SQLITE_RANGE in both directions. An access nested in another on the
    // same queue is refused instead of waiting for itself.
    const struct {
        const char *what;
        int code;
        std::function<void()> misuse;
    } cases[] = {
        {"a write inside a read", SQLITE_READONLY,
         [&] { queue.read([](SQLiteConnection &db) { db.execute("INSERT INTO t (v) VALUES (1)"); }); }},
        {"two statements in one text", SQLITE_MISUSE,
         [&] { queue.write([](SQLiteConnection &db) { db.execute("INSERT INTO t (v) VALUES (1); DROP TABLE t"); }); }},
        {"too few arguments", SQLITE_RANGE,
         [&] { queue.write([](SQLiteConnection &db) { db.execute("INSERT INTO t (v) VALUES (?)"); }); }},
        {"too many arguments", SQLITE_RANGE,
         [&] { queue.write([](SQLiteConnection &db) { db.execute("INSERT INTO t (v) VALUES (1)", {2}); }); }},
        {"an access nested in another", SQLITE_MISUSE,
         [&] { queue.write([&](SQLiteConnection &) { queue.read([](SQLiteConnection &) {}); }); }},
        {"no statement", SQLITE_MISUSE, [&] { queue.write([](SQLiteConnection &db) { db.execute("  "); }); }},
        {"bad SQL", SQLITE_ERROR, [&] { queue.write([](SQLiteConnection &db) { db.execute("SELEKT 1"); }); }},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sqliteErrorOf(c.misuse).code(), c.code) << c.what;
    // None of the refused inserts may leave a row, not even the valid first half of the
    // two-statement text. The count also shows that the queue still works after the nested access.
    EXPECT_EQ(countRows(queue, "SELECT count(*) AS n FROM t"), 0);
}

TEST(SQLiteQueue, SerialisesClosuresOfManyThreads)
{
    test_support::TempDir dir;
    SQLiteQueue queue(pathIn(dir, "x.db"));
    queue.write([](SQLiteConnection &db) { db.execute("CREATE TABLE t (v INTEGER)"); });
    constexpr int kThreads = 4;
    constexpr int kWrites = 15;
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kWrites; ++i) {
                // A SQLiteError leaving the thread's function would end the process through
                // std::terminate, so it is counted and checked after the join.
                try {
                    // A read and a write of the same value: interleaved closures would lose updates.
                    queue.write([](SQLiteConnection &db) {
                        const qint64 n = *db.fetchOne("SELECT count(*) AS n FROM t", {},
                                                      [](const SQLiteRow &row) { return row.integer("n"); });
                        db.execute("INSERT INTO t (v) VALUES (?)", {n});
                    });
                } catch (const SQLiteError &) {
                    ++failures;
                }
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    // With closures run one after another, the counts seen are 0 to 59, each once, giving 4 * 15 =
    // 60 distinct values. Two closures that overlapped would insert the same count twice and lower
    // the number.
    EXPECT_EQ(countRows(queue, "SELECT count(DISTINCT v) AS n FROM t"), kThreads * kWrites);
}

TEST(SQLiteConnection, TurnsForeignKeysOn)
{
    test_support::TempDir dir;
    SQLiteQueue queue(pathIn(dir, "x.db"));
    // SQLite sets foreign key checks per connection and normally starts with them off, so the
    // layer must switch them on when it opens the file.
    EXPECT_TRUE(queue.write([](SQLiteConnection &db) {
        return *db.fetchOne("PRAGMA foreign_keys", {}, [](const SQLiteRow &row) { return row.boolean("foreign_keys"); });
    }));
    queue.write([](SQLiteConnection &db) {
        db.execute("CREATE TABLE p (id TEXT PRIMARY KEY)");
        db.execute("CREATE TABLE c (p TEXT NOT NULL REFERENCES p(id) ON DELETE CASCADE)");
    });
    const SQLiteError error = sqliteErrorOf([&] {
        // Table p is empty, so "none" has no parent row.
        queue.write([](SQLiteConnection &db) { db.execute("INSERT INTO c (p) VALUES (?)", {QStringLiteral("none")}); });
    });
    EXPECT_TRUE(error.isForeignKeyViolation());
    EXPECT_FALSE(error.isUniqueViolation());
}

TEST(SQLiteConnection, AWriteWaitsForTheLockOfAnotherConnection)
{
    test_support::TempDir dir;
    const QString path = pathIn(dir, "x.db");
    SQLiteQueue queue(path);
    queue.write([](SQLiteConnection &db) { db.execute("CREATE TABLE t (v INTEGER)"); });
    // Another process reading the file: its read transaction holds the shared lock a moment.
    sqlite3 *reader = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &reader), SQLITE_OK);
    // BEGIN alone takes no lock; the SELECT takes the shared one, and the open transaction keeps
    // it until COMMIT. It has to be held before the write below starts.
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM t;", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([reader] {
        // The write can succeed only if the layer goes on trying for longer than these 300 ms
        // instead of failing at once with SQLITE_BUSY.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    });
    EXPECT_NO_THROW(queue.write([](SQLiteConnection &db) { db.execute("INSERT INTO t (v) VALUES (1)"); }));
    // The thread still uses `reader`, so it must end before the connection is closed.
    release.join();
    sqlite3_close(reader);
    EXPECT_EQ(queue.read([](SQLiteConnection &db) {
        return *db.fetchOne("SELECT count(*) AS n FROM t", {}, [](const SQLiteRow &row) { return row.integer("n"); });
    }), 1);
}

TEST(SQLiteConnection, RefusesWhatIsNotADatabaseAndLeavesItAlone)
{
    test_support::TempDir dir;
    dir.mkdir("folder.db");
    // The constructor itself throws, so no queue on an unusable path comes into being.
    EXPECT_EQ(sqliteErrorOf([&] { SQLiteQueue queue(pathIn(dir, "folder.db")); }).code(), SQLITE_CANTOPEN);

    // The fixed seed gives the same bytes on every run, since the standard defines the sequence of
    // mt19937.
    std::mt19937 random(11);
    std::string noise(4096, '\0');
    for (char &byte : noise)
        byte = char(random());
    const auto path = dir.write("noise.db", noise);
    // sqlite3_open does not read the file's header, so the constructor has to touch the content
    // for this error to appear so early.
    EXPECT_EQ(sqliteErrorOf([&] { SQLiteQueue queue(pathIn(dir, "noise.db")); }).code(), SQLITE_NOTADB);
    EXPECT_EQ(test_support::read_file(path), noise);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "noise.db-journal"));
}

TEST(SQLiteMigrator, AppliesInOrderOnceAndStopsAtTheFirstFailure)
{
    test_support::TempDir dir;
    SQLiteQueue queue(pathIn(dir, "x.db"));
    QStringList ran;
    bool secondFails = true;
    // Builds a new migrator for each run, as a restarted program would. The steps refer to `ran`
    // and `secondFails` by reference, so changing the flag between runs changes what step "two"
    // does.
    const auto migrator = [&] {
        SQLiteMigrator m;
        m.registerMigration(QStringLiteral("one"), [&](SQLiteConnection &db) {
            ran << QStringLiteral("one");
            db.execute("CREATE TABLE a (v INTEGER)");
        });
        m.registerMigration(QStringLiteral("two"), [&](SQLiteConnection &db) {
            ran << QStringLiteral("two");
            db.execute("CREATE TABLE b (v INTEGER)");
            // Table a exists since step "one", so this fails after b was created, and b has to
            // disappear with the rest of the step.
            if (secondFails)
                db.execute("CREATE TABLE a (v INTEGER)");
        });
        m.registerMigration(QStringLiteral("three"), [&](SQLiteConnection &db) {
            ran << QStringLiteral("three");
            // Needs table b, so it works only after step "two" has been applied.
            db.execute("ALTER TABLE b ADD COLUMN w TEXT");
        });
        return m;
    };
    const auto applied = [&] {
        return queue.read([](SQLiteConnection &db) {
            // Sorting by rowid gives the order in which the steps were recorded.
            return db.fetchAll("SELECT identifier FROM schema_migrations ORDER BY rowid", {},
                               [](const SQLiteRow &row) { return row.text("identifier"); });
        });
    };
    const auto tables = [&] {
        return queue.read([](SQLiteConnection &db) {
            return db.fetchAll("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", {},
                               [](const SQLiteRow &row) { return row.text("name"); });
        });
    };

    EXPECT_EQ(sqliteErrorOf([&] { migrator().migrate(queue); }).code(), SQLITE_ERROR);
    EXPECT_EQ(ran, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    // Each step stands on its own: "one" stays recorded although "two" failed, and "three" was
    // never tried.
    EXPECT_EQ(applied(), QList<QString>{QStringLiteral("one")});
    EXPECT_EQ(tables(), (QList<QString>{QStringLiteral("a"), QStringLiteral("schema_migrations")}));

    ran.clear();
    secondFails = false;
    migrator().migrate(queue);
    // The second run skips the recorded "one" and resumes at the step that failed.
    EXPECT_EQ(ran, (QStringList{QStringLiteral("two"), QStringLiteral("three")}));
    EXPECT_EQ(applied(), (QList<QString>{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));

    ran.clear();
    migrator().migrate(queue);
    EXPECT_TRUE(ran.isEmpty());
    // The count is 1 only when identifier is a TEXT NOT NULL primary key. The column name
    // "notnull" is quoted because NOTNULL is an SQL keyword.
    EXPECT_EQ(countRows(queue, "SELECT count(*) AS n FROM pragma_table_info('schema_migrations') "
                               "WHERE name = 'identifier' AND type = 'TEXT' AND \"notnull\" = 1 AND pk = 1"),
              1);
}

} // namespace
