// The runner with the real program of this build on small fixture folders, the fixture model
// cache and no network; a few stand-in scripts where the program's behaviour cannot be forced.
#include "Services/VexdigService.h"

#include "AwaitTask.h"
#include "Platform/Logger.h"
#include "ProcessGroups.h"
#include "Services/VexdigTestSupport.h"
#include "Utilities/TextUtilities.h"
#include "TestData.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

namespace {

using Phase = VexdigService::IndexProgress::Phase;
using Progress = VexdigService::IndexProgress;
using Options = VexdigService::SearchOptions;

const QString kLabel = QStringLiteral("com.morlenco.vextalk.vexdig");

class VexdigServiceRun : public ::testing::Test {
protected:
    // Both settings belong to the whole process, so they are made anew for each test. Failures
    // leaves the environment pointing at an empty model cache, and the next test in the same
    // process would otherwise inherit it.
    void SetUp() override
    {
        VexdigTest::useModelCache(VexdigTest::fixtureModelCache());
        // Several tests look for Debug records such as "Executing: ...", which need this level.
        Logger::configure(QStringLiteral("debug"));
        ASSERT_TRUE(m_temp.isValid());
    }
    void TearDown() override { Logger::configure(QStringLiteral("info")); }

    // A copy of the fixture folder `name` below the test's temporary folder.
    QString fixture(const QString &name, const QString &as = {})
    {
        // `as` renames the copy, so one test can hold two copies of a fixture side by side: name
        // "project" with `as` "copy" ends in /copy, while an empty `as` keeps /project.
        const QString folder = m_temp.path() + u'/' + (as.isEmpty() ? name : as);
        VexdigTest::copyFixture(name, folder);
        return folder;
    }
    QString temp() const { return m_temp.path(); }

    // Runs one index request to its end and returns its reports in the order they came. The
    // callback appends to a local by reference, which works because awaitTask waits here for the
    // task. A failed run leaves as an exception, and its reports are lost; tests that need them
    // keep their own list.
    QList<Progress> index(VexdigService &service, const QString &folder, bool force = false, CancelToken token = {})
    {
        QList<Progress> reports;
        awaitTask(service.index(folder, force, [&](const Progress &p) { reports.append(p); }, token));
        return reports;
    }

    // Holds records from the whole test. Tests call clear() where an earlier step could already
    // have logged a line that matches.
    LogCapture m_log;

private:
    QTemporaryDir m_temp;
};

// The description of the ServiceError that `task` ends with, or a note that it did not fail.
template<typename T>
QString failure(QCoro::Task<T> task)
{
    // Only ServiceError is turned into text. Another type of exception, such as one for a
    // cancelled run, passes through to the caller instead of being taken for a service failure.
    try {
        awaitTask(std::move(task));
    } catch (const VexdigService::ServiceError &error) {
        return error.description();
    }
    return QStringLiteral("(no ServiceError)");
}

// Reduces the reports to phase and fraction so that a whole run compares against one list. A
// report without a percentage becomes -1, which matches none of the expected fractions.
std::vector<std::pair<Phase, double>> phases(const QList<Progress> &reports)
{
    std::vector<std::pair<Phase, double>> out;
    for (const Progress &p : reports)
        out.emplace_back(p.phase, p.percentComplete.value_or(-1));
    return out;
}

// The number vexdig printed in its line matching `pattern` (one capture group).
qint64 printedCount(const QByteArray &output, const char *pattern)
{
    // The check is EXPECT because ASSERT cannot be used in a function that returns a value.
    // Without a match the test is marked failed and the empty capture converts to 0.
    const QRegularExpressionMatch match = QRegularExpression(QString::fromUtf8(pattern)).match(QString::fromUtf8(output));
    EXPECT_TRUE(match.hasMatch()) << pattern;
    return match.captured(1).toLongLong();
}

// Runs the event loop until `done` holds, for at most 10 s.
void processEventsUntil(const std::function<bool()> &done)
{
    // Reaching the deadline is not reported here, so callers must check afterwards that the
    // awaited state was reached.
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) {
        // processEvents returns as soon as no events are pending, even before its 20 ms are over.
        // The short sleep below keeps the loop from spinning while a child process works.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
}

// The closing report, the same after a full build and after a sync. It carries neither a file
// count nor a chunk count.
const Progress kComplete{Phase::complete, QStringLiteral("✅ Indexing complete!"), {}, {}, 1.0};

TEST_F(VexdigServiceRun, IndexReportsFollowTheRun)
{
    const QString folder = fixture(QStringLiteral("project"));
    VexdigService service(VexdigTest::program());
    const QList<Progress> reports = index(service, folder);

    // Four stages report at their start and at their end, and the closing report follows: 4 * 2 +
    // 1 = 9. Other tests use that size to tell a full build from a sync.
    const std::vector<std::pair<Phase, double>> expected{
        {Phase::fileDiscovery, 0.1},        {Phase::fileDiscovery, 0.15},      {Phase::semanticChunking, 0.2},
        {Phase::semanticChunking, 0.4},     {Phase::embeddingGeneration, 0.45}, {Phase::embeddingGeneration, 0.65},
        {Phase::vectorStorage, 0.7},        {Phase::vectorStorage, 0.85},      {Phase::complete, 1.0}};
    // Fatal on a mismatch, because the checks below index into the list as far as reports[7].
    ASSERT_EQ(phases(reports), expected);
    EXPECT_EQ(reports[1].filesFound, 12);
    EXPECT_EQ(reports[1].message, QStringLiteral("✅ Found 12 documents"));
    EXPECT_EQ(reports.last(), kComplete);

    // The counts are vexdig's own: a direct run over a copy of the same files prints them.
    const QString copy = fixture(QStringLiteral("project"), QStringLiteral("copy"));
    // The copy has no store yet, so this run does a full build too. In `folder` the first run has
    // left a store, and indexing there again could print sync messages without these counts.
    const VexdigTest::DirectRun direct = VexdigTest::runDirectly({QStringLiteral("index"), QStringLiteral("--"), copy});
    ASSERT_EQ(direct.status, 0) << direct.standardError.toStdString();
    // Positions 3, 5 and 7 are the end reports of chunking, embedding and storage, the ones that
    // carry a chunk count.
    EXPECT_EQ(reports[3].chunksCreated, printedCount(direct.standardOutput, "✅ Created (\\d+) chunks"));
    EXPECT_EQ(reports[5].chunksCreated, printedCount(direct.standardOutput, "✅ Generated (\\d+) embeddings"));
    EXPECT_EQ(reports[7].chunksCreated, printedCount(direct.standardOutput, "✅ Inserted (\\d+) chunks"));
    // The run's log records (the start record among them) were on standard output too.
    EXPECT_TRUE(direct.standardOutput.contains("Starting vexdig v0.1.0"));

    EXPECT_TRUE(m_log.contains(kLabel, LogLevel::Debug,
                               QStringLiteral("Executing: ") + VexdigTest::program() + QStringLiteral(" index -- ") + folder));
    EXPECT_TRUE(m_log.contains(kLabel, LogLevel::Debug, QStringLiteral("Indexing completed successfully")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/.vexdig.db/metadata.json")));
}

TEST_F(VexdigServiceRun, SearchFindsTheFileWithLinesCountedFromOne)
{
    const QString folder = fixture(QStringLiteral("project"));
    VexdigService service(VexdigTest::program());
    index(service, folder);
    const QString query = QStringLiteral("glacier moraine crevasse meltwater");
    // Drops the records of the index run, so the lines expected below have to come from the
    // search.
    m_log.clear();
    const QList<SearchResult> hits = awaitTask(service.search(query, folder, 5, Options::json, {}));
    ASSERT_FALSE(hits.isEmpty());
    EXPECT_EQ(hits[0].filePath, folder + QStringLiteral("/notes/glacier.txt"));
    EXPECT_TRUE(m_log.contains(kLabel, LogLevel::Debug,
                               QStringLiteral("Executing: %1 search --max-results 5 --json --path=%2 -- %3")
                                   .arg(VexdigTest::program(), folder, query)));
    EXPECT_TRUE(m_log.contains(kLabel, LogLevel::Debug, QStringLiteral("Execution successful")));

    // Uses the same arguments that the service logs above, so both replies can be compared entry
    // by entry.
    const VexdigTest::DirectRun direct = VexdigTest::runDirectly(
        {QStringLiteral("search"), QStringLiteral("--max-results"), QStringLiteral("5"), QStringLiteral("--json"),
         QStringLiteral("--path=") + folder, QStringLiteral("--"), query});
    ASSERT_EQ(direct.status, 0);
    const nlohmann::json reply = nlohmann::json::parse(direct.standardOutput.toStdString());
    // The loop uses one index for both lists, so their sizes must agree before it starts.
    ASSERT_EQ(qsizetype(reply["results"].size()), hits.size());
    bool sawFirstLine = false;
    for (qsizetype i = 0; i < hits.size(); ++i) {
        const nlohmann::json &entry = reply["results"][std::size_t(i)];
        EXPECT_EQ(hits[i].filePath.toStdString(), entry["path"].get<std::string>());
        // vexdig counts lines from 0 and SearchResult from 1: a start_line of 0 becomes lineNumber
        // 1.
        EXPECT_EQ(hits[i].lineNumber, entry["start_line"].get<qint64>() + 1);
        EXPECT_EQ(hits[i].chunk.toStdString(), entry["content"].get<std::string>());
        sawFirstLine = sawFirstLine || entry["start_line"].get<qint64>() == 0;
    }
    // Makes sure that the comparison met the edge case of start_line 0 at least once.
    EXPECT_TRUE(sawFirstLine) << "no hit on a first line to look at";
    EXPECT_EQ(hits[0].lineNumber, 1);
}

TEST_F(VexdigServiceRun, OptionLikeQueriesAndFolders)
{
    const QString folder = fixture(QStringLiteral("project"));
    VexdigService service(VexdigTest::program());
    index(service, folder);
    // Each query looks like an option and must reach vexdig as search text, which the "--" in
    // front of it ensures. For "--path=/elsewhere" the check on the hit paths also shows that the
    // query did not replace the folder.
    for (const char *query : {"-v flag handling", "--help", "-h", "--sync", "--path=/elsewhere"}) {
        const QList<SearchResult> hits = awaitTask(service.search(QString::fromUtf8(query), folder, 3, Options::json, {}));
        EXPECT_FALSE(hits.isEmpty()) << query;
        for (const SearchResult &hit : hits)
            EXPECT_TRUE(hit.filePath.startsWith(folder)) << query;
    }

    // A folder whose relative name begins with "-", from its parent folder.
    fixture(QStringLiteral("project"), QStringLiteral("-odd folder"));
    const QString previous = QDir::currentPath();
    // The name must be relative for this case: an absolute path begins with "/", so the dash would
    // not come first. The working folder is shared by the whole process and is inherited by the
    // child.
    ASSERT_TRUE(QDir::setCurrent(temp()));
    const QString odd = QStringLiteral("-odd folder");
    const QList<Progress> fresh = index(service, odd);
    // The second run over the same name has to find the store that the first one made, and so
    // starts with a sync message instead of file discovery.
    const QList<Progress> synced = index(service, odd);
    const QList<SearchResult> hits =
        awaitTask(service.search(QStringLiteral("walrus ice floe"), odd, 3, Options::json, {}));
    // Restored before the checks, since a failing ASSERT returns from the test at once and would
    // leave later tests in the temporary folder.
    QDir::setCurrent(previous);
    EXPECT_EQ(fresh.size(), 9);
    ASSERT_FALSE(synced.isEmpty());
    EXPECT_EQ(synced[0].message, QStringLiteral("🔄 Syncing database..."));
    ASSERT_FALSE(hits.isEmpty());
    EXPECT_TRUE(hits[0].filePath.endsWith(QStringLiteral("src/walrus.rs"))) << hits[0].filePath.toStdString();
}

TEST_F(VexdigServiceRun, ReplyLargerThanAPipeIsReadWhole)
{
    const QString folder = temp() + QStringLiteral("/many");
    VexdigTest::writeManyFiles(folder, 300);
    VexdigService service(VexdigTest::program());
    index(service, folder);
    const QString query = QStringLiteral("lantern keeper gulls");
    // The limit of 500 lies above the 300 files, leaving room for a reply with many entries.
    const QList<SearchResult> hits = awaitTask(service.search(query, folder, 500, Options::json, {}));
    const VexdigTest::DirectRun direct = VexdigTest::runDirectly(
        {QStringLiteral("search"), QStringLiteral("--max-results"), QStringLiteral("500"), QStringLiteral("--json"),
         QStringLiteral("--path=") + folder, QStringLiteral("--"), query});
    ASSERT_EQ(direct.status, 0);
    // Checks the premise of the test. A Linux pipe holds 65536 bytes by default, so a reply of
    // more than 131072 bytes cannot wait in it; the child can finish only if the service reads
    // while it writes.
    EXPECT_GT(direct.standardOutput.size(), 2 * 65536);
    EXPECT_EQ(hits.size(), qsizetype(nlohmann::json::parse(direct.standardOutput.toStdString())["results"].size()));
    EXPECT_GE(hits.size(), 200);
}

TEST_F(VexdigServiceRun, Failures)
{
    const QString empty = temp() + QStringLiteral("/no-store");
    QDir().mkpath(empty);
    const QString missing = temp() + QStringLiteral("/missing");
    VexdigService service(VexdigTest::program());

    // The folder exists but has no store. The expected error comes from parsing the reply, not
    // from running the program.
    const QString noStore = failure(service.search(QStringLiteral("q"), empty, 5, Options::json, {}));
    EXPECT_TRUE(noStore.startsWith(QStringLiteral("Parse error: "))) << noStore.toStdString();

    // Direct runs supply the expected error text, so the test does not depend on vexdig's exact
    // wording.
    const VexdigTest::DirectRun searchMissing = VexdigTest::runDirectly(
        {QStringLiteral("search"), QStringLiteral("--max-results"), QStringLiteral("5"), QStringLiteral("--json"),
         QStringLiteral("--path=") + missing, QStringLiteral("--"), QStringLiteral("q")});
    const VexdigTest::DirectRun indexMissing =
        VexdigTest::runDirectly({QStringLiteral("index"), QStringLiteral("--"), missing});
    // Guards the comparisons below: with empty error output on both sides they would match without
    // showing anything.
    ASSERT_TRUE(searchMissing.standardError.startsWith("Error: "));
    ASSERT_TRUE(indexMissing.standardError.startsWith("Error: "));
    EXPECT_EQ(failure(service.search(QStringLiteral("q"), missing, 5, Options::json, {})),
              QStringLiteral("Execution failed: ") + QString::fromUtf8(searchMissing.standardError));
    EXPECT_EQ(failure(service.index(missing, false, {}, {})),
              QStringLiteral("Execution failed: ") + QString::fromUtf8(indexMissing.standardError));

    VexdigService absent(QStringLiteral("/nonexistent/vexdig"));
    EXPECT_EQ(failure(absent.search(QStringLiteral("q"), empty, 5, Options::json, {})),
              QStringLiteral("vexdig binary not found"));
    EXPECT_EQ(failure(absent.index(empty, false, {}, {})), QStringLiteral("vexdig binary not found"));
    EXPECT_TRUE(m_log.contains(kLabel, LogLevel::Error, QStringLiteral("Failed to execute vexdig: ")));

    const QString textFile = temp() + QStringLiteral("/notes.txt");
    // The file exists but gets no execute permission, so it passes a check for existence and fails
    // at launch.
    VexdigTest::writeFile(textFile, "not a program\n");
    VexdigService notAProgram(textFile);
    const QString launch = failure(notAProgram.search(QStringLiteral("q"), empty, 5, Options::json, {}));
    EXPECT_TRUE(launch.startsWith(QStringLiteral("Execution failed: "))) << launch.toStdString();
    // Something must follow the prefix, so that the message names a reason.
    EXPECT_GT(launch.size(), QStringLiteral("Execution failed: ").size());
    // For the same file index reports a different error than search does: a failed launch counts
    // as a missing binary here.
    EXPECT_EQ(failure(notAProgram.index(empty, false, {}, {})), QStringLiteral("vexdig binary not found"));

    // A model that cannot be loaded: no cache and no reachable hub.
    const QString emptyCache = temp() + QStringLiteral("/empty-cache");
    QDir().mkpath(emptyCache);
    VexdigTest::useModelCache(emptyCache);
    // A fresh copy has no store, so the run has to embed its files and therefore needs the model.
    const QString folder = fixture(QStringLiteral("project"));
    const QString noModel = failure(service.index(folder, false, {}, {}));
    EXPECT_TRUE(noModel.startsWith(QStringLiteral("Execution failed: Error: "))) << noModel.toStdString();
    EXPECT_TRUE(noModel.contains(QStringLiteral("embedding model"))) << noModel.toStdString();
    EXPECT_TRUE(m_log.contains(kLabel, LogLevel::Error, QStringLiteral("vexdig failed with status 1: Error: ")));
}

TEST_F(VexdigServiceRun, IncrementalRoad)
{
    const QString folder = fixture(QStringLiteral("project"));
    VexdigService service(VexdigTest::program());
    index(service, folder);

    const QList<Progress> unchanged = index(service, folder);
    // With nothing changed the run skips chunking and embedding, and three reports remain, at 0.1,
    // 0.9 and 1.0.
    EXPECT_EQ(unchanged, (QList<Progress>{{Phase::fileDiscovery, QStringLiteral("🔄 Syncing database..."), {}, {}, 0.1},
                                          {Phase::vectorStorage, QStringLiteral("✅ Already up to date"), {}, {}, 0.9},
                                          kComplete}));

    VexdigTest::writeFile(folder + QStringLiteral("/notes/aurora.txt"),
                          "Aurora diary. The aurora borealis shimmered green and violet over the fjord, and the "
                          "magnetometer needle trembled all night.\n");
    const QList<Progress> added = index(service, folder);
    // Searches the messages by content, because the position of the file's line among the sync
    // reports is not fixed by this test.
    const auto hasMessage = [&](const std::function<bool(const QString &)> &test) {
        return std::any_of(added.begin(), added.end(), [&](const Progress &p) { return test(p.message); });
    };
    EXPECT_TRUE(hasMessage([](const QString &m) { return m.startsWith(QStringLiteral("📝 ")) && m.endsWith(QStringLiteral("notes/aurora.txt")); }));
    EXPECT_TRUE(hasMessage([](const QString &m) { return m == QStringLiteral("✅ 1 file(s) synced"); }));
    ASSERT_FALSE(added.isEmpty());
    EXPECT_EQ(added.last(), kComplete);
    const QList<SearchResult> hits =
        awaitTask(service.search(QStringLiteral("aurora borealis fjord"), folder, 3, Options::json, {}));
    ASSERT_FALSE(hits.isEmpty());
    EXPECT_TRUE(hits[0].filePath.endsWith(QStringLiteral("notes/aurora.txt"))) << hits[0].filePath.toStdString();

    // Only the metadata file goes; the rest of the .vexdig.db folder stays, leaving a store that
    // is present but incomplete.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/.vexdig.db/metadata.json")));
    m_log.clear();
    const QList<Progress> rebuilt = index(service, folder);
    // The caller passed force = false, so the service itself added --force on finding the metadata
    // gone.
    EXPECT_TRUE(m_log.contains(kLabel, LogLevel::Debug,
                               QStringLiteral("Executing: ") + VexdigTest::program() + QStringLiteral(" index --force -- ") + folder));
    EXPECT_EQ(rebuilt.size(), 9);
    // The 12 fixture files and the added aurora.txt make 13, so the rebuild covered the whole
    // folder.
    EXPECT_EQ(rebuilt[1].filesFound, 13);
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/.vexdig.db/metadata.json")));
}

TEST_F(VexdigServiceRun, CancelStopsTheChildsGroup)
{
    const QString folder = temp() + QStringLiteral("/many");
    VexdigTest::writeManyFiles(folder, 400);
    VexdigService service(VexdigTest::program());
    CancelToken token;
    QList<Progress> reports;
    std::optional<pid_t> group;
    auto task = service.index(folder, false,
                              [&](const Progress &p) {
                                  reports.append(p);
                                  // The group is noted before the cancel, while the child still
                                  // runs; afterwards there may be no process left to find it by.
                                  group = childGroup("vexdig");
                                  token.cancel(CancelReason::UserStop);
                              },
                              token);
    try {
        awaitTask(std::move(task));
        ADD_FAILURE() << "the run was not cancelled";
    } catch (const CancelledError &error) {
        EXPECT_EQ(error.reason(), CancelReason::UserStop);
    }
    // Cancelling from inside the first report must hold back each later one, even if the child had
    // already printed more lines.
    ASSERT_EQ(reports.size(), 1);
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(leftoversAfterSettling(*group), QStringList());
    // Checked a second time because the wait for leftover processes gives a late report time to
    // arrive.
    EXPECT_EQ(reports.size(), 1) << "a report after the call returned";
}

TEST_F(VexdigServiceRun, SearchTimeLimit)
{
    const QString folder = fixture(QStringLiteral("project"));
    VexdigService plain(VexdigTest::program());
    // The store is built with the plain program and the default limit, so the delay below affects
    // the search alone.
    index(plain, folder);
    // The real program, stopped before it begins its work.
    const QString wrapper = temp() + QStringLiteral("/stopped-vexdig");
    // The shell stops itself ($$ is its own process id) before exec, so the run cannot finish
    // within the limit however fast the machine is. A stopped process does not act on SIGTERM
    // until it is continued, which makes this a hard case for the clean-up as well.
    VexdigTest::writeFile(wrapper, "#!/bin/sh\nkill -STOP $$\nexec '" + VexdigTest::program().toUtf8() + "' \"$@\"\n");
    QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    VexdigService service(wrapper);
    service.setSearchTimeLimit(std::chrono::seconds(2));
    auto task = service.search(QStringLiteral("glacier"), folder, 5, Options::json, {});
    std::optional<pid_t> group;
    // The task has started but is not awaited yet, so the event loop is run here to let the child
    // appear. The group must be read while the child lives, before the time limit ends it.
    processEventsUntil([&] { return (group = childGroup("stopped-vexdig")).has_value(); });
    EXPECT_EQ(failure(std::move(task)), QStringLiteral("Execution failed: vexdig search timed out after 2 seconds"));
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(leftoversAfterSettling(*group), QStringList());
}

TEST_F(VexdigServiceRun, LongQueryIsCut)
{
    const QString folder = fixture(QStringLiteral("project"));
    VexdigService service(VexdigTest::program());
    index(service, folder);
    QString query;
    // Builds about 200000 bytes, more than the 128 KiB that Linux usually accepts for a single
    // argument, so an uncut query could not be passed at all. The "é" takes two bytes in UTF-8, so
    // byte and character counts differ.
    while (query.toUtf8().size() < 200 * 1000)
        query += QStringLiteral("glacier moraine crevasse é ");
    const QList<SearchResult> hits = awaitTask(service.search(query, folder, 3, Options::json, {}));
    EXPECT_FALSE(hits.isEmpty());
    EXPECT_TRUE(m_log.contains(kLabel, LogLevel::Debug, QStringLiteral("Query cut to 32 KiB for search")));
    const auto executing = m_log.records(kLabel, LogLevel::Debug);
    // The index run logged an "Executing: " line too, so the search line is picked out by its
    // subcommand.
    const auto line = std::find_if(executing.begin(), executing.end(), [](const LogRecord &r) {
        return r.text.startsWith(QStringLiteral("Executing: ")) && r.text.contains(QStringLiteral(" search "));
    });
    ASSERT_NE(line, executing.end());
    // The query starts after the four characters of " -- ".
    const QString passed = line->text.mid(line->text.indexOf(QStringLiteral(" -- ")) + 4);
    EXPECT_LE(passed.toUtf8().size(), VexdigService::kMaxQueryBytes);
    // At most 7 bytes below the limit may be given up, enough to step back to a whole character
    // but not to drop much text.
    EXPECT_GT(passed.toUtf8().size(), VexdigService::kMaxQueryBytes - 8);
    // Being a true prefix also rules out a character cut in half, which would decode to U+FFFD and
    // not match.
    EXPECT_TRUE(query.startsWith(passed));
}

TEST_F(VexdigServiceRun, LinesSplitAcrossReadsAndLossyErrors)
{
    VexdigService service(testDataPath(u"fakes/progress_writer.sh"));
    QList<Progress> reports;
    const QString error = failure(service.index(temp(), false, [&](const Progress &p) { reports.append(p); }, {}));
    // The run ends in an error, yet the reports made before it must still arrive, each from a
    // whole line.
    EXPECT_EQ(reports, (QList<Progress>{{Phase::semanticChunking, QStringLiteral("✅ Created 5 chunks"), {}, 5, 0.4},
                                        {Phase::embeddingGeneration, QStringLiteral("🧠 Generating embeddings..."), {}, {}, 0.45}}));
    // Error output that is not valid UTF-8 is decoded with the replacement character U+FFFD and
    // still reported.
    EXPECT_EQ(error, QStringLiteral("Execution failed: \uFFFD"));
}

TEST_F(VexdigServiceRun, RequestsOfOneRunnerRunInOrder)
{
    const QString order = temp() + QStringLiteral("/order.log");
    ::setenv("ORDER_LOG", QFile::encodeName(order).constData(), 1);
    const QString script = testDataPath(u"fakes/ordered_reply.sh");
    // Reads the log and removes it, so the second half of the test starts with an empty one.
    const auto lines = [&] {
        QFile file(order);
        const QStringList read = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                                                 : QStringList();
        QFile::remove(order);
        return read;
    };

    // One runner: one after another in the order made; a cancelled request waiting in line
    // leaves without holding up the next.
    VexdigService runner(script);
    CancelToken cancelled;
    // QCoro tasks start when they are called, so the requests take their places in line here, in
    // the order a, b, c, and not at the awaits below.
    auto a = runner.search(QStringLiteral("a"), std::nullopt, 1, Options::json, {});
    auto b = runner.search(QStringLiteral("b"), std::nullopt, 1, Options::json, cancelled);
    auto c = runner.search(QStringLiteral("c"), std::nullopt, 1, Options::json, {});
    // At this point `b` is still waiting behind `a`, so its script must not start: the log below
    // has no "start b".
    cancelled.cancel(CancelReason::UserStop);
    EXPECT_TRUE(awaitTask(std::move(a)).isEmpty());
    EXPECT_THROW(awaitTask(std::move(b)), CancelledError);
    EXPECT_TRUE(awaitTask(std::move(c)).isEmpty());
    EXPECT_EQ(lines(), (QStringList{"start a", "end a", "start c", "end c"}));

    // Two runners do not wait for each other.
    VexdigService other(script);
    auto d = runner.search(QStringLiteral("d"), std::nullopt, 1, Options::json, {});
    auto e = other.search(QStringLiteral("e"), std::nullopt, 1, Options::json, {});
    awaitTask(std::move(d));
    awaitTask(std::move(e));
    const QStringList overlapped = lines();
    ASSERT_EQ(overlapped.size(), 4);
    // Two starts in front mean that the scripts overlapped; one after the other would give "start
    // d", "end d" and fail on the second entry. Which of the two starts first is left open.
    EXPECT_TRUE(overlapped[0].startsWith(QStringLiteral("start")) && overlapped[1].startsWith(QStringLiteral("start")))
        << overlapped.join(u',').toStdString();
}

TEST_F(VexdigServiceRun, DestroyingTheRunnerStopsItsChild)
{
    const QString folder = temp() + QStringLiteral("/many");
    VexdigTest::writeManyFiles(folder, 400);
    // Held by pointer so that the service can be destroyed while its task is still pending.
    auto service = std::make_unique<VexdigService>(VexdigTest::program());
    std::optional<pid_t> group;
    bool destroy = false;
    QList<Progress> reports;
    auto task = service->index(folder, false,
                               [&](const Progress &p) {
                                   reports.append(p);
                                   if (!group)
                                       group = childGroup("vexdig");
                                   // Only sets a flag. Destroying the service here would remove it
                                   // while its own code is still calling this function.
                                   destroy = true;
                               },
                               {});
    processEventsUntil([&] { return destroy; });
    service.reset();
    try {
        awaitTask(std::move(task));
        ADD_FAILURE() << "the run went on";
    } catch (const CancelledError &error) {
        // The task outlives its service and must still end, with a reason that tells this case
        // from a stop by the user.
        EXPECT_EQ(error.reason(), CancelReason::OwnerGone);
    }
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(leftoversAfterSettling(*group), QStringList());
}

} // namespace
