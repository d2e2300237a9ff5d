// Cancelling an indexing run of the real folder indexer and runner, over a stand-in search
// program that prints two phase lines and then waits: the run really stops, its process
// group is gone, and the folder can be indexed again.
#include "ViewModels/ViewModelFixture.h"

#include "EventLoop.h"
#include "Platform/Logger.h"
#include "ProcessGroups.h"
#include "Services/VexdigService.h"
#include "TestData.h"

#include <QDir>
#include <QFile>

using namespace std::chrono_literals;

namespace {

const QString kStandIn = testDataPath(u"fakes/slow_vexdig.sh");

// The real indexer, counting its calls and whether the last one has returned.
class ObservedIndexer final : public ChatIndexer {
public:
    explicit ObservedIndexer(std::unique_ptr<ChatIndexer> indexer) : m_indexer(std::move(indexer)) {}
    QCoro::Task<IndexStats> indexFolder(QString folder, bool force, ProgressHandler progress, CancelToken token) override
    {
        ++calls;
        // Reset before the inner call, because a QCoro task starts running at once: a run that
        // ends without suspending sets the flag back to true inside this same call.
        returned = false;
        return observe(m_indexer->indexFolder(std::move(folder), force, std::move(progress), std::move(token)),
                       &returned);
    }
    int calls = 0;
    bool returned = false;

private:
    // Takes the task by value so that the coroutine frame owns it, and the flag by pointer, so the
    // ObservedIndexer must outlive the run. The flag goes up on both ways out, so a cancelled run
    // that ends by throwing counts as returned too.
    static QCoro::Task<IndexStats> observe(QCoro::Task<IndexStats> task, bool *returned)
    {
        try {
            const IndexStats stats = co_await std::move(task);
            *returned = true;
            co_return stats;
        } catch (...) {
            *returned = true;
            // Rethrown so that the view model sees the same failure it would get without this
            // wrapper.
            throw;
        }
    }
    std::unique_ptr<ChatIndexer> m_indexer;
};

class IndexingCancelVexdig : public ViewModelFixture {
protected:
    void SetUp() override
    {
        // Comes back as the 0.2 seconds in the cancelled progress value that the test expects.
        timings.indexingCancelledDisplay = 200ms;
        QDir().mkpath(folder);
        for (const char *name : {"a.txt", "b.txt"}) {
            QFile file(folder + u'/' + QString::fromLatin1(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("harbour notes\n");
        }
        openDatabase();
        ScriptedChatServices scripted = makeScriptedChatServices();
        auto observed = std::make_unique<ObservedIndexer>(makeFolderIndexer(std::make_shared<VexdigService>(kStandIn)));
        // The raw pointer is taken before the ownership moves into the services and on into the
        // model; it is good while the model lives.
        indexer = observed.get();
        scripted.services.documentIndexer = std::move(observed);
        model = std::make_unique<ChatViewModel>(std::move(scripted.services), *database, *defaults, settings,
                                                fileDialogs, timings);
        model->setActiveFolderPath(folder);
    }

    bool logged(const QString &text) const { return capture.contains(kLabel, LogLevel::Info, text); }

    LogCapture capture;
    QString folder = QString::fromStdString((dir.path() / "project").string());
    ObservedIndexer *indexer = nullptr;
    std::unique_ptr<ChatViewModel> model;
};

TEST_F(IndexingCancelVexdig, CancellingStopsTheProgramAndAFollowingRunCompletes)
{
    // The file is "project.hold" beside the folder, not inside it, so it is no part of what gets
    // indexed. It stays through the run to be cancelled and is removed before the run that has to
    // complete.
    QFile hold(folder + u".hold"_s);
    ASSERT_TRUE(hold.open(QIODevice::WriteOnly));
    hold.close();
    // Known counts to start from, so that the later check can tell stats left alone from stats
    // overwritten by the cancelled run.
    model->setDocumentStats({120, 8});
    model->indexFolder(false);
    ASSERT_TRUE(waitUntil([&] {
        return model->indexingProgress() && model->indexingProgress()->phase == IndexingProgress::Phase::semanticChunking;
    }));
    // Looked up while the program still runs; after the cancel there may be no child left to find
    // the group by.
    const std::optional<pid_t> group = childGroup("slow_vexdig.sh");
    ASSERT_TRUE(group.has_value());
    bool returnedWhenIdle = false;
    // Samples the flag at the very moment loading ends. Read after the wait instead, it could not
    // show that the indexer returned first.
    QObject::connect(model.get(), &ChatViewModel::isLoadingChanged, model.get(), [&] {
        if (!model->isLoading())
            returnedWhenIdle = indexer->returned;
    });

    model->cancelIndexing();
    EXPECT_EQ(model->indexingProgress(),
              (IndexingProgress{IndexingProgress::Phase::complete, u"⊘ Indexing cancelled"_s, std::nullopt, std::nullopt, 0.2}));
    EXPECT_TRUE(logged(u"Indexing cancelled by user"_s));
    // Cancelling changes the shown progress at once, but the model stays busy until the indexer
    // returns, so a new request is refused and the call count stays at 1.
    EXPECT_TRUE(model->isLoading());
    model->indexFolder(true);
    EXPECT_TRUE(logged(u"Indexing already in progress"_s));
    EXPECT_EQ(indexer->calls, 1);

    ASSERT_TRUE(waitUntil([&] { return !model->isLoading(); }));
    EXPECT_TRUE(returnedWhenIdle);
    // The group is polled for up to 3 s, as its processes may take a moment longer to vanish than
    // the run takes to return.
    EXPECT_TRUE(waitUntil([&] { return leftovers(*group).isEmpty(); }, 3s)) << leftovers(*group).join(u", "_s).toStdString();
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    EXPECT_EQ(model->documentStats(), (DocumentStats{120, 8}));
    EXPECT_FALSE(logged(u"Indexing complete"_s));
    ASSERT_TRUE(waitUntil([&] { return !model->indexingProgress(); }));

    ASSERT_TRUE(QFile::remove(hold.fileName()));
    model->indexFolder(false);
    EXPECT_EQ(indexer->calls, 2);
    ASSERT_TRUE(waitUntil([&] { return !model->isLoading(); }));
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    // Differs from the {120, 8} set at the start, which shows that a completed run does replace
    // the stats.
    EXPECT_EQ(model->documentStats(), (DocumentStats{-1, -1}));
    EXPECT_TRUE(model->folderIndexed());
    EXPECT_TRUE(logged(u"Indexing complete: -1 chunks, -1 files"_s));
}

} // namespace
