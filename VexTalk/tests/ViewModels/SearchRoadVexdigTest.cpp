// The search road from end to end: the view model's folder search over the `vexdig` of this
// build on an indexed fixture folder, with and without a type filter.
#include "ViewModels/ViewModelFixture.h"

#include "AwaitTask.h"
#include "Services/VexdigService.h"
#include "Services/VexdigTestSupport.h"

#include <QDir>

namespace {

const QString kQuery = u"harbour trawlers herring breakwater"_s;

// The fixture's search runs a real program: SetUp copies the documents, indexes them through
// `runner`, and hands the same `runner` to the folder search, so the index and the queries go
// through one service.
class SearchRoadVexdig : public ViewModelFixture {
protected:
    void SetUp() override
    {
        VexdigTest::useModelCache(VexdigTest::fixtureModelCache());
        VexdigTest::copyFixture(u"filters"_s, folder);
        // The documents have to be in place before they are indexed, and awaitTask waits for the
        // index, so the first question already finds it complete.
        awaitTask(runner->index(folder, false, {}, {}));
        openDatabase();
        // The scripted services are changed here, before they are moved into the view model.
        ScriptedChatServices scripted = makeScriptedChatServices();
        scripted.ai->availability = true;
        scripted.services.hybridSearchEngine = makeFolderSearch(runner);
        model = std::make_unique<ChatViewModel>(std::move(scripted.services), *database, *defaults, settings,
                                                fileDialogs, timings);
        model->setActiveFolderPath(folder);
        model->setSearchMode(SearchMode::search);
        model->createNewThread();
    }

    // The answer's text and its hits relative to the folder.
    std::pair<QString, QStringList> ask()
    {
        model->setInputText(kQuery);
        awaitTask(model->sendMessage());
        const ChatMessage &answer = model->messages().last();
        QStringList paths;
        // An answer without results counts as an empty list, so the caller's check of the paths
        // fails, not this loop.
        for (const SearchResult &hit : answer.searchResults.value_or(QList<SearchResult>())) {
            // The slash keeps out a sibling folder: "filters2/a.txt" also starts with "filters".
            EXPECT_TRUE(hit.filePath.startsWith(folder + u'/')) << hit.filePath.toStdString();
            paths.append(QDir(folder).relativeFilePath(hit.filePath));
        }
        return {answer.content, paths};
    }

    QString folder = QString::fromStdString((dir.path() / "filters").string());
    std::shared_ptr<VexdigService> runner = std::make_shared<VexdigService>(VexdigTest::program());
    // Declared last, so it is destroyed before `runner` and before the base fixture's database and
    // settings.
    std::unique_ptr<ChatViewModel> model;
};

TEST_F(SearchRoadVexdig, FoundResultsLieInTheFolderAndATypeFilterNarrowsThem)
{
    const auto [all, allPaths] = ask();
    // At least two hits make the plural "results" right below and leave the filter something to
    // take away.
    ASSERT_GE(allPaths.size(), 2);
    EXPECT_EQ(all, u"Found %1 results:"_s.arg(allPaths.size()));

    model->setSearchFilters(SearchFilters{.fileTypes = {u"pdf"_s}});
    const auto [narrowed, narrowedPaths] = ask();
    EXPECT_EQ(narrowed, u"Found 1 result:"_s);
    EXPECT_EQ(narrowedPaths, QStringList{u"report.pdf.txt"_s});
    EXPECT_FALSE(model->isLoading());
}

} // namespace
