// The folder search over the real program: filters, the number of hits asked for, and its log.
#include "Services/HybridSearchEngine.h"
#include "Services/VexdigService.h"

#include "AwaitTask.h"
#include "Platform/Logger.h"
#include "Services/VexdigTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Indexes a copied folder with the real program, searches it through the engine, and checks both
// the hits and the command line that the runner logs. The fixture prepares a fresh folder for each
// of its tests and empties the log capture after indexing, so a log match stems from the test's
// own searches. The number passed to the program shows whether filters were in play: without them
// it is the caller's number, with them a fixed fetch size whose hits are then narrowed and cut to
// that number.
const QString kSearchLabel = QStringLiteral("com.morlenco.vextalk.search");
const QString kRunnerLabel = QStringLiteral("com.morlenco.vextalk.vexdig");
const QString kQuery = QStringLiteral("harbour trawlers herring breakwater");

class HybridSearchRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The model cache is set before the indexing run, and the level is debug because the tests
        // look for Debug records.
        VexdigTest::useModelCache(VexdigTest::fixtureModelCache());
        Logger::configure(QStringLiteral("debug"));
        ASSERT_TRUE(m_temp.isValid());
        m_folder = m_temp.path() + QStringLiteral("/filters");
        VexdigTest::copyFixture(QStringLiteral("filters"), m_folder);
        awaitTask(m_runner->index(m_folder, false, {}, {}));
        m_log.clear();
    }
    // The level is set through a static call, so leaving it at debug would carry over into later
    // tests of the process.
    void TearDown() override { Logger::configure(QStringLiteral("info")); }

    // An empty `folder` is replaced by m_folder, so this helper can't ask for the current
    // directory; the test for that calls the engine directly.
    QList<SearchResult> search(int maxResults, SearchFilters filters = {}, std::optional<QString> folder = {})
    {
        return awaitTask(m_engine.search(kQuery, folder ? folder : m_folder, maxResults, {}, std::move(filters)));
    }
    [[nodiscard]] bool asked(int maxResults) const
    {
        // For asked(3) the text is " search --max-results 3 --json --path=<folder> -- ", with the
        // query following the last blank.
        return m_log.contains(kRunnerLabel, LogLevel::Debug,
                              QStringLiteral(" search --max-results %1 --json --path=%2 -- ").arg(maxResults).arg(m_folder));
    }

    QTemporaryDir m_temp;
    QString m_folder;
    std::shared_ptr<VexdigService> m_runner = std::make_shared<VexdigService>(VexdigTest::program());
    // Must stay declared below m_runner: members are built in declaration order and the engine
    // takes the runner as its argument.
    HybridSearchEngine m_engine{m_runner};
    LogCapture m_log;
};

QStringList relativePaths(const QList<SearchResult> &hits, const QString &folder)
{
    QStringList paths;
    for (const SearchResult &hit : hits)
        paths << QDir(folder).relativeFilePath(hit.filePath);
    return paths;
}

TEST_F(HybridSearchRun, WithoutFiltersTheGivenNumberIsAsked)
{
    const QList<SearchResult> hits = search(3);
    EXPECT_EQ(hits.size(), 3);
    EXPECT_TRUE(asked(3));
    EXPECT_TRUE(m_log.contains(kSearchLabel, LogLevel::Debug,
                               QStringLiteral("Starting search for: ") + kQuery + QStringLiteral(" in path: ") + m_folder));
    EXPECT_TRUE(m_log.contains(kSearchLabel, LogLevel::Debug, QStringLiteral("Search returned 3 results for: ") + kQuery));
}

TEST_F(HybridSearchRun, FileTypeKeepsOnlyTheSidecar)
{
    const QList<SearchResult> hits = search(5, SearchFilters{.fileTypes = {QStringLiteral("pdf")}});
    EXPECT_TRUE(asked(HybridSearchEngine::kFilteredFetch));
    // The hit is the text file beside the PDF, yet the filter "pdf" keeps it: the type is that of
    // the original file, not of the ".txt" name.
    EXPECT_EQ(relativePaths(hits, m_folder), QStringList{QStringLiteral("report.pdf.txt")});
    EXPECT_EQ(hits[0].originalFilePath(), m_folder + QStringLiteral("/report.pdf"));
}

TEST_F(HybridSearchRun, PathPatternKeepsHitsBelowIt)
{
    const QList<SearchResult> hits = search(5, SearchFilters{.pathPattern = QStringLiteral("archive/")});
    EXPECT_EQ(relativePaths(hits, m_folder), QStringList{QStringLiteral("archive/old.txt")});
    const QList<SearchResult> markdownOrText =
        search(1, SearchFilters{.fileTypes = {QStringLiteral("md"), QStringLiteral("txt")}});
    ASSERT_EQ(markdownOrText.size(), 1) << "at most the number asked for";
    EXPECT_TRUE(asked(HybridSearchEngine::kFilteredFetch));
}

TEST_F(HybridSearchRun, CurrentDirectoryAndFailures)
{
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_folder));
    const QList<SearchResult> hits = awaitTask(m_engine.search(kQuery, std::nullopt, 2, {}));
    // The current directory belongs to the whole process, so it is put back before the
    // expectations.
    QDir::setCurrent(previous);
    EXPECT_EQ(hits.size(), 2);
    EXPECT_TRUE(m_log.contains(kSearchLabel, LogLevel::Debug,
                               QStringLiteral("Starting search for: ") + kQuery + QStringLiteral(" in path: current directory")));
    EXPECT_TRUE(m_log.contains(kRunnerLabel, LogLevel::Debug, QStringLiteral(" search --max-results 2 --json -- ") + kQuery));

    // The folder exists but was never indexed, which the engine reports as an error instead of an
    // empty list.
    const QString noStore = m_temp.path() + QStringLiteral("/no-store");
    QDir().mkpath(noStore);
    try {
        (void)search(5, {}, noStore);
        ADD_FAILURE() << "no error";
    } catch (const VexdigService::ServiceError &error) {
        EXPECT_EQ(error.kind(), VexdigService::ServiceError::Kind::parseError);
        EXPECT_TRUE(m_log.contains(kSearchLabel, LogLevel::Error,
                                   QStringLiteral("Search failed for '") + kQuery + QStringLiteral("': ") + error.description()));
    }
}

TEST(HybridSearchEngine, MakesItsOwnRunner)
{
    // Without an argument each engine creates a runner of its own, so two engines share none.
    HybridSearchEngine first;
    HybridSearchEngine second;
    ASSERT_NE(first.vexdigService(), nullptr);
    EXPECT_NE(first.vexdigService(), second.vexdigService());
}

} // namespace
