/*
 * Checks how DefaultsStore keeps typed values in a JSON file, working in temporary folders. Round
 * trips write through one store and read through a second one opened on the same path, so the file
 * is what gets tested. Two tests also look at the folder itself: what remains after a failed
 * write, and what becomes of a file that cannot be read. In both, LogCapture is created before the
 * step whose log record is checked.
 */
#include "Platform/DefaultsStore.h"
#include "Platform/Logger.h"

#include "test_support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <sys/resource.h>

namespace {

QString storePath(const test_support::TempDir &dir)
{
    return QString::fromStdString((dir.path() / "defaults.json").string());
}

struct KindCase {
    const char *name;
    DefaultsValue value;
};

TEST(DefaultsStore, EveryKindSurvivesARestartWithItsKind)
{
    // Several entries are easy to damage in a round trip. 2^53 + 1 = 9007199254740993 turns into
    // 9007199254740992 as a double, 1.0 could come back as the integer 1, and the byte arrays need
    // an explicit length because a C string would stop at the first zero. `$data` also appears in
    // the unreadable files below, so a plain map that uses this key must stay a map.
    const std::vector<KindCase> cases{
        {"true", DefaultsValue(true)},
        {"zero", DefaultsValue(qint64(0))},
        {"beyond double precision", DefaultsValue(qint64((1LL << 53) + 1))},
        {"one as double", DefaultsValue(1.0)},
        {"temperature", DefaultsValue(0.7)},
        {"empty text", DefaultsValue(QString())},
        {"emoji text", DefaultsValue(QStringLiteral("👨‍👩‍👧‍👦 e\u0301 ✅"))},
        {"bytes with zero", DefaultsValue(QByteArray("a\0b\0", 4))},
        {"list", DefaultsValue(DefaultsList{DefaultsValue(true), DefaultsValue(QStringLiteral("x")), DefaultsValue(2.5)})},
        {"nested map", DefaultsValue(DefaultsMap{{QStringLiteral("$data"), DefaultsValue(qint64(1))},
                                                 {QStringLiteral("inner"), DefaultsValue(DefaultsMap{{QStringLiteral("k"), DefaultsValue(QByteArray("\x00", 1))}})}})},
    };
    test_support::TempDir dir;
    {
        // This store is destroyed before the next one opens, so the values compared below come
        // from the file, not from its memory.
        DefaultsStore store(storePath(dir));
        for (const KindCase &c : cases)
            store.set(QString::fromLatin1(c.name), c.value);
    }
    DefaultsStore reopened(storePath(dir));
    for (const KindCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = reopened.value(QString::fromLatin1(c.name));
        ASSERT_TRUE(value.has_value());
        // The index says which kind is held, so a number that kept its size but changed its kind
        // fails here.
        EXPECT_EQ(value->index(), c.value.index());
        EXPECT_TRUE(*value == c.value);
    }
}

TEST(DefaultsStore, ValuesSetTogetherAreWrittenOnceInOrder)
{
    test_support::TempDir dir;
    {
        DefaultsStore store(storePath(dir));
        // `a` is given twice and the later pair wins. NaN has no JSON form, so that pair is
        // dropped while the ones around it are still stored.
        store.setValues({
            {QStringLiteral("a"), DefaultsValue(QStringLiteral("first"))},
            {QStringLiteral("nan"), DefaultsValue(std::nan(""))},
            {QStringLiteral("a"), DefaultsValue(QStringLiteral("second"))},
            {QStringLiteral("b"), DefaultsValue(qint64(2))},
        });
        EXPECT_EQ(store.stringValue(QStringLiteral("a")), QStringLiteral("second"));
    }
    DefaultsStore reopened(storePath(dir));
    EXPECT_EQ(reopened.stringValue(QStringLiteral("a")), QStringLiteral("second"));
    EXPECT_EQ(reopened.integerValue(QStringLiteral("b")), 2);
    EXPECT_FALSE(reopened.contains(QStringLiteral("nan"))) << "a value JSON cannot hold is refused alone";
}

// Reading does not convert: the double 1.0 is no integer, the text "12" is no integer, and the
// integer 12 is neither a double nor a bool. A mismatch looks the same to the caller as a missing
// key.
TEST(DefaultsStore, AValueReadAsAnotherKindIsAbsent)
{
    test_support::TempDir dir;
    DefaultsStore store(storePath(dir));
    store.setDouble(QStringLiteral("d"), 1.0);
    store.setString(QStringLiteral("s"), QStringLiteral("12"));
    store.setInteger(QStringLiteral("i"), 12);
    EXPECT_FALSE(store.integerValue(QStringLiteral("d")));
    EXPECT_EQ(store.doubleValue(QStringLiteral("d")), 1.0);
    EXPECT_FALSE(store.integerValue(QStringLiteral("s")));
    EXPECT_FALSE(store.doubleValue(QStringLiteral("i")));
    EXPECT_FALSE(store.boolValue(QStringLiteral("i")));
    EXPECT_FALSE(store.stringValue(QStringLiteral("missing")));
}

TEST(DefaultsStore, AFailedWriteIsLoggedAndKeepsTheOldFile)
{
    test_support::TempDir dir;
    DefaultsStore store(storePath(dir));
    store.setString(QStringLiteral("kept"), QStringLiteral("old"));
    QFile file(storePath(dir));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The store is still alive here, so setString has already written the file by the time it
    // returns.
    const QByteArray before = file.readAll();
    file.close();

    LogCapture capture;
    {
        // Files may not grow past one byte: the temporary file's write fails part-way, as
        // on a full disk. (A read-only folder does not stop root.)
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit tiny = saved;
        // Only the soft limit drops. The hard limit stays as it was, so the process may raise the
        // soft one again without privileges.
        tiny.rlim_cur = 1;
        setrlimit(RLIMIT_FSIZE, &tiny);
        store.setString(QStringLiteral("kept"), QStringLiteral("new value that does not fit"));
        // Restored before the checks, because the limit applies to every file this process writes.
        setrlimit(RLIMIT_FSIZE, &saved);
    }
    EXPECT_FALSE(capture.records(QStringLiteral("com.morlenco.vextalk.DefaultsStore"), LogLevel::Error).isEmpty());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    // A single file means the failed write left no temporary file beside defaults.json.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files).size(), 1);
}

TEST(DefaultsStore, AnUnreadableFileIsMovedAsideAndTheStoreStartsEmpty)
{
    // In turn: no JSON at all, JSON whose top level is not an object, a null value, `$data` text
    // that does not decode, and bytes that are not UTF-8.
    for (const char *garbage : {"not json", "[1, 2]", "{\"k\": null}", "{\"k\": {\"$data\": \"@@@\"}}", "\xff\xfe{"}) {
        SCOPED_TRACE(garbage);
        test_support::TempDir dir;
        dir.write("defaults.json", garbage);
        LogCapture capture;
        DefaultsStore store(storePath(dir));
        EXPECT_FALSE(store.contains(QStringLiteral("k")));
        EXPECT_FALSE(capture.records(QStringLiteral("com.morlenco.vextalk.DefaultsStore"), LogLevel::Warning).isEmpty());
        const QStringList files = QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files);
        // One file under a new name means the original was renamed, not copied; its bytes must be
        // unchanged so that the user's data can still be recovered.
        ASSERT_EQ(files.size(), 1);
        EXPECT_TRUE(files[0].startsWith(QStringLiteral("defaults.json.corrupt-")));
        QFile aside(QString::fromStdString(dir.path().string()) + u'/' + files[0]);
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), QByteArray(garbage));
    }
}

TEST(DefaultsStore, DeepNestingIsRefusedWithoutCrashing)
{
    test_support::TempDir dir;
    // 100000 arrays inside one another, about 200 kB. A parser that recurses once per level
    // without a limit would run out of stack on this.
    dir.write("defaults.json", "{\"k\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
    DefaultsStore store(storePath(dir));
    EXPECT_FALSE(store.contains(QStringLiteral("k")));
}

} // namespace
