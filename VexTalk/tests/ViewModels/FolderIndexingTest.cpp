// Folder choice and indexing through a scripted indexer: the progress posting, the ends of a
// run, one run at a time, the resets that belong to their run, cancelling, the chooser and
// the window's folder drop.
#include "ViewModels/ViewModelFixture.h"

#include "AwaitTask.h"
#include "EventLoop.h"
#include "Platform/Logger.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QUrl>

using namespace std::chrono_literals;

// GoogleTest finds this by argument-dependent lookup, which is why it stands outside the unnamed
// namespace. A report without a share prints as -1, which keeps it apart from a real 0.
void PrintTo(const IndexingProgress &progress, std::ostream *out)
{
    *out << phaseName(progress.phase).toStdString() << " \"" << progress.message.toStdString() << "\" "
         << progress.percentComplete.value_or(-1);
}

namespace {

using Phase = IndexingProgress::Phase;
using Script = ScriptedIndexer::Script;

// Takes the share before the two counts so that the counts can be left out; the returned struct
// has them the other way round.
IndexingProgress report(Phase phase, const QString &message, std::optional<double> share,
                        std::optional<qint64> files = std::nullopt, std::optional<qint64> chunks = std::nullopt)
{
    return {phase, message, files, chunks, share};
}

const IndexingProgress kCompleteDisplay = report(Phase::complete, u"✅ Indexing complete!"_s, 1.0);
// Uses the same phase as a successful end, so the message and the share are what tell the two
// apart. The share is the one the run had reached when it was cancelled.
IndexingProgress cancelledDisplay(double share) { return report(Phase::complete, u"⊘ Indexing cancelled"_s, share); }

// Starts each test with two existing folders that have no index and a model set to the first of
// them. The slot connected in SetUp collects the published progress in shown, where an empty
// optional means that the display was cleared.
class FolderIndexing : public ViewModelFixture {
protected:
    void SetUp() override
    {
        // Shortened before makeViewModel() so that the model is built with them; the tests wait
        // for these displays to run out.
        timings.indexingCompleteDisplay = 150ms;
        timings.indexingCancelledDisplay = 150ms;
        QDir().mkpath(folder);
        QDir().mkpath(otherFolder);
        model = makeViewModel();
        model->setActiveFolderPath(folder);
        // Every published report, in the order shown.
        QObject::connect(model.get(), &ChatViewModel::indexingProgressChanged, model.get(),
                         [this] { shown.push_back(model->indexingProgress()); });
    }

    // A send in an indexed folder whose answer never comes.
    QCoro::Task<> startStalledSend()
    {
        // Sending is refused in a folder without an index, so the store directory has to exist
        // first.
        QDir().mkpath(folder + u"/.vexdig.db"_s);
        ai->availability = true;
        settings.setStreamingEnabled(true);
        ai->streams.push_back({.ending = {ScriptedEnding::Kind::stall}});
        model->createNewThread();
        model->setInputText(u"where is the parser?"_s);
        // The caller owns the task. Since the stream stalls, it must call stopGeneration() and
        // then await the task before the test ends.
        return model->sendMessage();
    }

    bool logged(LogLevel level, const QString &text) const { return capture.contains(kLabel, level, text); }
    // Loading is shared by indexing runs and sends, so this is true when neither is going on.
    bool idle() const { return !model->isLoading(); }

    LogCapture capture;
    QString folder = QString::fromStdString((dir.path() / "project").string());
    QString otherFolder = QString::fromStdString((dir.path() / "other").string());
    std::unique_ptr<ChatViewModel> model;
    std::vector<std::optional<IndexingProgress>> shown;
};

// Queues 200 reports, one discovery, 198 batches and one final, and expects exactly that sequence.
// A report that was lost, merged with its neighbour or applied out of turn would make the vectors
// differ.
TEST_F(FolderIndexing, ReportsFromAWorkerThreadAreAppliedInOrder)
{
    // Held, so that the run stays open after its last report and the completion display cannot
    // replace it before the checks.
    Script script{.held = true};
    script.reports.push_back(report(Phase::fileDiscovery, u"📂 Discovering files..."_s, 0.02));
    // The share grows by 0.004 a batch. The last one, i = 198, has 0.1 + 0.792 = 0.892, which is
    // logged as 89%.
    for (int i = 1; i < 199; ++i)
        script.reports.push_back(report(Phase::embeddingGeneration, u"🧠 Batch %1"_s.arg(i), 0.1 + i * 0.004, 40, i));
    // The last has no share: the bar goes back to 0.
    script.reports.push_back(report(Phase::vectorStorage, u"💾 Building search index..."_s, std::nullopt));
    indexer->scripts.push_back(script);

    model->indexFolder(false);
    ASSERT_TRUE(waitUntil([&] { return model->indexingProgress() == script.reports.back(); }));
    EXPECT_EQ(shown, std::vector<std::optional<IndexingProgress>>(script.reports.begin(), script.reports.end()));
    // The report before had 0.892. A missing share must reset the bar rather than leave it there,
    // and it is logged as 0%.
    EXPECT_EQ(model->indexingPercentComplete(), 0.0);
    EXPECT_TRUE(logged(LogLevel::Info, u"[📂 Discovering files...] 2%"_s));
    EXPECT_TRUE(logged(LogLevel::Info, u"[🧠 Batch 198] 89%"_s));
    EXPECT_TRUE(logged(LogLevel::Info, u"[💾 Building search index...] 0%"_s));
    EXPECT_TRUE(model->isLoading());
    indexer->release();
    EXPECT_TRUE(waitUntil([&] { return idle(); }));
}

TEST_F(FolderIndexing, SuccessShowsTheCompletionThenNothingAndUnlocksTheFolder)
{
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force);
        // Both are emptied for each pass; otherwise records of the first run could satisfy the
        // checks of the second.
        capture.clear();
        shown.clear();
        indexer->scripts.push_back({.reports = {report(Phase::fileDiscovery, u"📂 Discovering files..."_s, 0.02)},
                                    .makesStore = true});
        model->indexFolder(force);
        ASSERT_TRUE(waitUntil([&] { return idle(); }));
        EXPECT_EQ(indexer->requests.back().folder, folder);
        EXPECT_EQ(indexer->requests.back().force, force);
        EXPECT_TRUE(logged(LogLevel::Info, u"Indexing documents in: "_s + folder + (force ? u" (force)"_s : u""_s)));
        // Looks for the suffix by itself: it must be logged in the forced pass and be absent in
        // the other.
        EXPECT_EQ(logged(LogLevel::Info, u" (force)"_s), force);
        EXPECT_TRUE(logged(LogLevel::Info, u"Indexing complete: -1 chunks, -1 files"_s));
        // The completion is still on display when loading ends, and is removed later by its own
        // timer of 150 ms.
        EXPECT_EQ(model->indexingProgress(), kCompleteDisplay);
        EXPECT_EQ(model->indexingPercentComplete(), 1.0);
        // Both counts are -1 here, in the log line as well as in the published stats.
        EXPECT_EQ(model->documentStats(), (DocumentStats{-1, -1}));
        EXPECT_EQ(model->errorMessage(), std::nullopt);
        EXPECT_TRUE(model->folderIndexed());
        EXPECT_TRUE(waitUntil([&] { return !model->indexingProgress(); }));
        EXPECT_EQ(shown.back(), std::nullopt);
    }
}

TEST_F(FolderIndexing, FailureShowsTheBannerKeepsTheStatsAndClearsTheDisplay)
{
    // Given values no failed run could produce, so that the check further down shows they were
    // left alone.
    model->setDocumentStats({120, 8});
    indexer->scripts.push_back({.reports = {report(Phase::semanticChunking, u"🔄 Chunking documents..."_s, 0.2)},
                                .ending = ScriptedIndexer::Ending::error,
                                .error = u"Execution failed: no space left on device"_s});
    model->indexFolder(false);
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(model->errorMessage(), u"Indexing failed: Execution failed: no space left on device"_s);
    EXPECT_TRUE(logged(LogLevel::Error, u"Indexing error: Execution failed: no space left on device"_s));
    EXPECT_EQ(model->documentStats(), (DocumentStats{120, 8}));
    // A failure leaves no display behind once loading is over, unlike success and cancelling,
    // which keep theirs for a while.
    EXPECT_EQ(model->indexingProgress(), std::nullopt);
    EXPECT_FALSE(model->folderIndexed());

    // The next run clears the banner before the indexer is called.
    std::optional<std::optional<QString>> bannerAtCall;
    // The outer optional tells whether the indexer was called at all, the inner one what the
    // banner held at that moment. Checking after the run would not show that the banner was
    // cleared before the call.
    indexer->onCall = [&] { bannerAtCall = model->errorMessage(); };
    model->indexFolder(false);
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    ASSERT_TRUE(bannerAtCall.has_value());
    EXPECT_EQ(*bannerAtCall, std::nullopt);
}

TEST_F(FolderIndexing, ARunWhileLoadingIsRefused)
{
    // Loading by a run going on.
    indexer->scripts.push_back({.held = true});
    model->indexFolder(false);
    ASSERT_TRUE(model->isLoading());
    // The forced call must be turned away as well. The number of requests stays at 1, so the
    // refusal happens before the indexer is reached.
    model->indexFolder(true);
    EXPECT_EQ(indexer->requests.size(), 1u);
    EXPECT_TRUE(logged(LogLevel::Info, u"Indexing already in progress"_s));
    indexer->release();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));

    // Loading by a send.
    auto send = startStalledSend();
    // Waits until the service has the request, so that the send is truly under way when indexing
    // is tried.
    ASSERT_TRUE(waitUntil([&] { return !ai->streamRequests.empty(); }));
    ASSERT_TRUE(model->isLoading());
    // Removes the refusal logged in the first half, which would otherwise satisfy the check below.
    capture.clear();
    model->indexFolder(false);
    EXPECT_EQ(indexer->requests.size(), 1u);
    EXPECT_TRUE(logged(LogLevel::Info, u"Indexing already in progress"_s));
    model->stopGeneration();
    awaitTask(std::move(send));
}

// A finished or cancelled run leaves a timer that clears its display. Here a second run starts
// before that timer is due, and its own progress must still be there afterwards.
TEST_F(FolderIndexing, AnEarlierRunsResetLeavesTheNextRunsCardAlone)
{
    const IndexingProgress next = report(Phase::fileDiscovery, u"📂 Discovering files..."_s, 0.02);
    struct Case {
        const char *name;
        Script first;
        bool cancelFirst;
        std::chrono::milliseconds reset;
    };
    // The first run ends either by itself or by a cancel, and the reset is the display time that
    // belongs to that ending.
    const Case cases[] = {
        {"after success", Script{}, false, timings.indexingCompleteDisplay},
        {"after a cancel", Script{.held = true}, true, timings.indexingCancelledDisplay},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        indexer->scripts.push_back(c.first);
        model->indexFolder(false);
        if (c.cancelFirst)
            model->cancelIndexing();
        ASSERT_TRUE(waitUntil([&] { return idle(); }));
        // Held after its one report, so nothing but the old timer could change the display during
        // the wait.
        indexer->scripts.push_back({.reports = {next}, .held = true});
        model->indexFolder(false);
        ASSERT_TRUE(waitUntil([&] { return model->indexingProgress() == next; }));
        // Passes the moment at which the first run's timer was due. Without a check of which run
        // it belongs to, the timer would clear this report.
        ASSERT_TRUE(waitPast(c.reset));
        EXPECT_EQ(model->indexingProgress(), next);
        EXPECT_TRUE(model->isLoading());
        indexer->release();
        ASSERT_TRUE(waitUntil([&] { return idle(); }));
    }
}

TEST_F(FolderIndexing, CancellingDropsLaterReportsAndWaitsForTheIndexerToReturn)
{
    const IndexingProgress chunking = report(Phase::semanticChunking, u"🔄 Chunking documents..."_s, 0.2);
    // The indexer goes on after the cancel until it is released, and then sends one more report.
    // That gives both a long gap between cancel and return and a report that comes too late.
    indexer->scripts.push_back({.reports = {chunking},
                                .held = true,
                                .ignoresCancel = true,
                                .lateReports = {report(Phase::embeddingGeneration, u"🧠 Generating embeddings..."_s, 0.45)}});
    model->setDocumentStats({120, 8});
    model->indexFolder(false);
    ASSERT_TRUE(waitUntil([&] { return model->indexingProgress() == chunking; }));
    // Starts at -1 so that a signal that never came can be told from the expected 0. The slot
    // takes the number of running calls at the moment loading ends, which must not come before the
    // indexer has returned.
    int runningWhenIdle = -1;
    QObject::connect(model.get(), &ChatViewModel::isLoadingChanged, model.get(), [&] {
        if (!model->isLoading())
            runningWhenIdle = indexer->running();
    });

    model->cancelIndexing();
    // Checked right after the call: the display changes at once and keeps the 0.2 of the last
    // report.
    EXPECT_EQ(model->indexingProgress(), cancelledDisplay(0.2));
    EXPECT_TRUE(logged(LogLevel::Info, u"Indexing cancelled by user"_s));
    // The display outlasts its second while the indexer has not returned.
    ASSERT_TRUE(waitPast(timings.indexingCancelledDisplay));
    // The display time has passed, but the run is not over, so the display has to stay and loading
    // with it.
    EXPECT_EQ(model->indexingProgress(), cancelledDisplay(0.2));
    EXPECT_TRUE(model->isLoading());

    indexer->release();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(runningWhenIdle, 0);
    // A cleared display is an empty optional; it is read as the chunking report so that it passes
    // the comparison.
    for (const std::optional<IndexingProgress> &each : shown)
        EXPECT_NE(each.value_or(chunking).phase, Phase::embeddingGeneration) << "a late report was shown";
    EXPECT_EQ(model->indexingProgress(), std::nullopt) << "cleared when the run ended";
    EXPECT_EQ(model->errorMessage(), std::nullopt);
}

// The scripted error must not reach the banner: once a run is cancelled, the cancel decides how it
// ends.
TEST_F(FolderIndexing, ACancelledRunShowsNoBannerAndKeepsTheStats)
{
    // The run ends with CancelledError at once; the display waits for its second.
    indexer->scripts.push_back({.held = true, .ending = ScriptedIndexer::Ending::error, .error = u"unused"_s});
    model->setDocumentStats({120, 8});
    model->indexFolder(false);
    model->cancelIndexing();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    // Cancelled before any report, so the share is 0.0. The run is over but its display time is
    // not, so the display is still there and goes later.
    EXPECT_EQ(model->indexingProgress(), cancelledDisplay(0.0));
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    EXPECT_EQ(model->documentStats(), (DocumentStats{120, 8}));
    // Matches on the beginning of the completion line, so it would find one with whatever counts.
    EXPECT_FALSE(logged(LogLevel::Info, u"Indexing complete"_s));
    EXPECT_TRUE(waitUntil([&] { return !model->indexingProgress(); }));
}

TEST_F(FolderIndexing, CancellingWithoutARunShowsTheDisplayForItsSecond)
{
    // Sets the bar by hand, since there is no run to do it; the cancelled display takes its share
    // from here.
    model->setIndexingPercentComplete(0.3);
    model->cancelIndexing();
    EXPECT_EQ(model->indexingProgress(), cancelledDisplay(0.3));
    EXPECT_TRUE(waitUntil([&] { return !model->indexingProgress(); }));
    EXPECT_FALSE(model->isLoading());

    // With a send loading, its flag stays.
    auto send = startStalledSend();
    ASSERT_TRUE(waitUntil([&] { return !ai->streamRequests.empty(); }));
    model->cancelIndexing();
    EXPECT_TRUE(waitUntil([&] { return !model->indexingProgress(); }));
    // The flag belongs to the send. Neither the cancel nor the later clearing of its display may
    // switch loading off.
    EXPECT_TRUE(model->isLoading());
    model->stopGeneration();
    awaitTask(std::move(send));
}

// Accepting a folder makes it active, gives it a new thread, passes it to the agent, stores it and
// removes the old banner. Cancelling the dialog must leave all of these as they were. In neither
// case may the indexer be called.
TEST_F(FolderIndexing, TheChooserTakesAFolderWithoutARun)
{
    struct Case {
        const char *name;
        QStringList answer;
        bool chosen;
    };
    const Case cases[] = {
        {"accepted", {otherFolder}, true},
        {"cancelled", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Folder, agent directory and banner are set again for each case, because the accepted one
        // changes all three.
        model->setActiveFolderPath(folder);
        agent->workingDirectory = u"/before"_s;
        model->setErrorMessage(u"Search failed: old"_s);
        const QStringList threadsBefore = threadIds(*model);
        const std::optional<QString> currentBefore = model->currentThreadId();
        fileDialogs.requests.clear();
        QSignalSpy closed(model.get(), &ChatViewModel::folderChooserClosed);

        model->chooseFolder();
        model->chooseFolder();  // one dialog at a time
        ASSERT_EQ(fileDialogs.requests.size(), 1);
        // The dialog opens at the folder that is active now.
        EXPECT_EQ(fileDialogs.requests.first().folder, folder);
        EXPECT_EQ(closed.count(), 0);
        // The dialog stays open until this answer, which is why the second chooseFolder() above
        // finds it busy. An empty list stands for a cancelled dialog.
        fileDialogs.answer(c.answer);
        ASSERT_TRUE(waitUntil([&] { return closed.count() > 0; }));
        EXPECT_EQ(closed.count(), 1);

        EXPECT_EQ(model->activeFolderPath(), c.chosen ? otherFolder : folder);
        EXPECT_EQ(agent->workingDirectory, c.chosen ? otherFolder : u"/before"_s);
        EXPECT_EQ(threadIds(*model).size(), threadsBefore.size() + (c.chosen ? 1 : 0));
        // The new thread comes first in the list and becomes the current one. value(0) gives an
        // empty string on an empty list, so a missing thread fails the comparison instead of the
        // access.
        EXPECT_EQ(model->currentThreadId(), c.chosen ? std::optional(threadIds(*model).value(0)) : currentBefore);
        EXPECT_EQ(model->errorMessage().has_value(), !c.chosen);
        if (c.chosen) {
            EXPECT_EQ(storedValue(u"lastActiveFolderPath"_s), DefaultsValue(otherFolder));
        }
        EXPECT_TRUE(indexer->requests.empty());
        EXPECT_FALSE(model->isLoading());
    }
}

TEST_F(FolderIndexing, AWindowDropIndexesOnlyAFolderGivenFirst)
{
    // The file has to exist, so that it is turned down for not being a folder and not for being
    // missing.
    const QString file = folder + u"/notes.txt"_s;
    QFile(file).open(QIODevice::WriteOnly);
    const QString link = QString::fromStdString((dir.path() / "link-to-other").string());
    // Asserted because the link case below would otherwise test a missing path.
    ASSERT_TRUE(QFile::link(otherFolder, link));
    struct Case {
        const char *name;
        QList<QUrl> urls;
        bool accepted;
        std::optional<QString> indexed;  // the folder that becomes active and is indexed
    };
    // Accepted depends on whether the drop holds a URL at all, not on whether it leads to a run.
    // The first URL alone decides about indexing: a folder behind a file is ignored, as is a
    // second folder. A link is kept under its own path and not replaced by the folder it points
    // to.
    const Case cases[] = {
        {"a folder", {QUrl::fromLocalFile(otherFolder)}, true, otherFolder},
        {"a file", {QUrl::fromLocalFile(file)}, true, std::nullopt},
        {"two folders", {QUrl::fromLocalFile(otherFolder), QUrl::fromLocalFile(folder)}, true, otherFolder},
        {"a file, then a folder", {QUrl::fromLocalFile(file), QUrl::fromLocalFile(otherFolder)}, true, std::nullopt},
        {"a link to a folder", {QUrl::fromLocalFile(link)}, true, link},
        {"a missing folder", {QUrl::fromLocalFile(folder + u"/gone"_s)}, true, std::nullopt},
        {"a web address", {QUrl(u"https://example.org/folder"_s)}, true, std::nullopt},
        {"no URL", {}, false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model->setActiveFolderPath(folder);
        // Stays when nothing is indexed and goes when a run starts, which the check on
        // errorMessage() below relies on.
        model->setErrorMessage(u"Search failed: old"_s);
        indexer->requests.clear();
        const qsizetype threadsBefore = model->threads().size();

        EXPECT_EQ(model->handleFolderDrop(c.urls), c.accepted);
        // Returns at once for the drops that start no run.
        ASSERT_TRUE(waitUntil([&] { return idle(); }));
        EXPECT_EQ(model->activeFolderPath(), c.indexed.value_or(folder));
        EXPECT_EQ(model->threads().size(), threadsBefore + (c.indexed ? 1 : 0));
        EXPECT_EQ(model->errorMessage().has_value(), !c.indexed);
        // Asserted so that front() is not called on an empty list.
        ASSERT_EQ(indexer->requests.size(), c.indexed ? 1u : 0u);
        if (c.indexed) {
            EXPECT_EQ(indexer->requests.front().folder, *c.indexed);
            // A drop asks for a normal run and never for a forced one.
            EXPECT_FALSE(indexer->requests.front().force);
            EXPECT_EQ(agent->workingDirectory, *c.indexed);
        }
    }
}

} // namespace
