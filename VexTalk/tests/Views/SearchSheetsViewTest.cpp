// The filter sheet and the saved-searches sheet under the offscreen platform over a real chat
// view model and chat database: Return and Escape, "Clear All" and the footer summary, the
// date fields, loading and reusing without a search (a stand-in search program on PATH logs
// every start), the save dialog, "Clear History" and the rows' texts.
#include "ViewModels/ViewModelFixture.h"

#include "Platform/Logger.h"
#include "ToolRun.h"
#include "Utilities/Formatters.h"
#include "ViewModels/FilterEditor.h"
#include "ViewModels/SavedSearchesModel.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/QmlModule.h"
#include "Views/QuickItems.h"

#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <limits>

namespace {

const QString kQtLabel = u"com.morlenco.vextalk.Qt"_s;
constexpr int kWaitMs = 10000;

// Shows one sheet at a time over a view model whose folder search and indexer would really start
// `vexdig`. `SetUp` puts a logging script of that name on PATH before a model exists, `makeModel`
// wires the services, and `show` makes the model if the test has not, loads the sheet and gives it
// the keyboard. Tests read the outcome from the model, from the sheet's `editor` or `sheet`
// object, or straight from the database file; warnings under the Qt label fail the test in
// `TearDown`.
class SearchSheetsViewTest : public ViewModelFixture {
protected:
    ManualClock clock{at("2025-03-05T14:07:00Z")};
    LogCapture capture;
    QQmlEngine engine;
    std::unique_ptr<ChatViewModel> model;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *view = nullptr;
    QString callLog = QString::fromStdString((dir.path() / "vexdig-calls.log").string());
    std::unique_ptr<test_support::ScopedEnv> path;

    // A search program on PATH that logs its arguments and fails; the view model's folder
    // search and indexer are the real ones, which would start it.
    void SetUp() override
    {
        const QString bin = QString::fromStdString((dir.path() / "bin").string());
        QDir().mkpath(bin);
        QFile script(bin + u"/vexdig"_s);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\nexit 1\n").arg(callLog).toUtf8());
        script.close();
        // A newly written file is not executable, and without the bit a search along PATH passes
        // over it.
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        // The folder goes first so that it wins over an installed `vexdig`, and the old PATH
        // follows, as `sql` still has to find `sqlite3` there.
        path = std::make_unique<test_support::ScopedEnv>("PATH", (bin + u':' + qEnvironmentVariable("PATH")).toStdString());
    }

    void TearDown() override
    {
        // Closing the window first lets warnings from its teardown be caught as well.
        window.reset();
        for (const LogRecord &record : capture.records(kQtLabel, LogLevel::Warning))
            ADD_FAILURE() << record.text.toStdString();
    }

    void makeModel()
    {
        // A test that has opened the database itself, say as a closed one, keeps it.
        if (!database)
            openDatabase();
        ScriptedChatServices scripted = makeScriptedChatServices();
        search = nullptr;
        indexer = nullptr;
        scripted.services.hybridSearchEngine = makeFolderSearch();
        scripted.services.documentIndexer = makeFolderIndexer();
        model = std::make_unique<ChatViewModel>(std::move(scripted.services), *database, *defaults, settings,
                                                fileDialogs, timings);
    }

    void show(const QString &file, QSize size)
    {
        if (!model)
            makeModel();
        // References from `editor()` and `sheet()` end with the old view, so they are to be
        // fetched again after each showing.
        window.reset();
        addVexTalkImportPath(engine);
        QStringList errors;
        window = PreviewRenderer::create(engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + file),
                                         {{u"viewModel"_s, QVariant::fromValue(model.get())}}, size, &errors);
        ASSERT_TRUE(window) << errors.join(u'\n').toStdString();
        view = window->contentItem()->childItems().value(0);
        ASSERT_TRUE(view);
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Key clicks reach the item that has the focus in the active window, so Return and Escape
        // could be lost without this wait and the forced focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        view->forceActiveFocus();
    }
    void showFilters() { show(u"Views/AdvancedSearchSheet.qml"_s, QSize(450, 500)); }
    void showSaved() { show(u"Views/SavedQueriesSheet.qml"_s, QSize(400, 500)); }

    // Delivers queued events, renders a frame by grabbing the window (the picture itself is thrown
    // away), then delivers what the frame queued, so the next line of a test reads a sheet that is
    // laid out.
    void settle()
    {
        QCoreApplication::processEvents();
        (void)window->grabWindow();
        QCoreApplication::processEvents();
    }
    void click(QQuickItem *item)
    {
        ASSERT_TRUE(item);
        clickItem(*window, item);
        settle();
    }
    void typeKeys(const char *text)
    {
        // The keys go to the window, not to a field, so they also prove which field has the focus.
        for (const char *c = text; *c; ++c)
            QTest::keyClick(window.get(), *c);
    }
    void clickButton(const QString &text)
    {
        QQuickItem *button = findButton(*window, text);
        ASSERT_TRUE(button) << text.toStdString();
        click(button);
    }
    [[nodiscard]] QQuickItem *visibleNamed(const QString &name) const { return findNamed(*window, name); }
    [[nodiscard]] QStringList texts() const { return PreviewRenderer::visibleTexts(*window); }
    // Waits for `text` to show (a list fades in when its rows arrive).
    [[nodiscard]] bool waitForText(const QString &text) const
    {
        return QTest::qWaitFor([&] { return texts().contains(text); }, kWaitMs);
    }
    // Asks the `sqlite3` program, not the view model, so a test sees what has reached the file.
    // Columns come back joined by `|`, and a failed run gives a text that no test expects.
    [[nodiscard]] QString sql(const QString &query) const
    {
        const QString file = QString::fromStdString((dir.path() / "data" / "com.morlenco.vextalk" / "chat_history.db").string());
        return QString::fromUtf8(runTool(u"sqlite3"_s, {file, query}).value_or("<sqlite3 failed>")).trimmed();
    }
    // The log comes into being only when the script runs, so its existence alone tells that the
    // search program was started.
    [[nodiscard]] bool programStarted() const { return QFile::exists(callLog); }
    [[nodiscard]] FilterEditor &editor() const { return *view->property("editor").value<FilterEditor *>(); }
    [[nodiscard]] SavedSearchesModel &sheet() const { return *view->property("sheet").value<SavedSearchesModel *>(); }
    // The button of a row of `list` whose role `key` is `value`.
    [[nodiscard]] QQuickItem *rowButton(const QString &list, const char *key, const QString &value, const QString &button)
    {
        QQuickItem *row = findItem(visibleNamed(list), [&](QQuickItem *item) { return item->property(key).toString() == value; });
        return row ? findNamed(row, button) : nullptr;
    }

    // Where the saved query named `name` is drawn in the list (its row's top), once built.
    [[nodiscard]] qreal savedRowY(const QString &name) const
    {
        QQuickItem *row = findItem(visibleNamed(u"savedList"_s), [&](QQuickItem *item) {
            return item->objectName() == u"savedRow" && item->property("name").toString() == name;
        });
        // A row not built yet counts as lowest of all, so "row A is above row B" stays false while
        // A is missing and the wait goes on.
        return row ? row->y() : std::numeric_limits<qreal>::max();
    }

    // Writes past the view model, straight into the database, so the tests call it before they
    // show the sheet that is to list the rows. The favourite is a day older than the plain query,
    // so it would not lead a list sorted by newest alone.
    void seedQueries()
    {
        if (!database)
            openDatabase();
        database->insertRecords(ChatRecords{
            .savedQueries = {SavedQuery{.id = u"q-fav"_s, .name = u"Favourite"_s, .query = u"parser"_s, .isFavorite = true,
                                        .createdAt = at("2025-03-01T10:00:00Z"), .lastUsedAt = at("2025-03-01T10:00:00Z")},
                             SavedQuery{.id = u"q-plain"_s, .name = u"Plain"_s, .query = u"retry"_s,
                                        .fileTypeFilter = u"md"_s, .pathFilter = u"docs"_s,
                                        .createdAt = at("2025-03-02T10:00:00Z"), .lastUsedAt = at("2025-03-02T10:00:00Z")}},
            .searchHistory = {SearchHistoryEntry{.id = u"h1"_s, .query = u"needle"_s, .fileTypeFilter = u"md,py"_s,
                                                 .pathFilter = u"src"_s, .resultsCount = 1,
                                                 .createdAt = at("2025-03-05T14:06:00Z")}}});
    }
};

TEST_F(SearchSheetsViewTest, FilterSheetReturnAppliesAndClosesEscapeClosesWithoutWriting)
{
    for (const bool byReturn : {true, false}) {
        SCOPED_TRACE(byReturn ? "Return" : "Escape");
        // The view points at the model, so the window has to go before it. Each round then starts
        // from a model of its own.
        window.reset();
        model.reset();
        makeModel();
        model->setSearchFilters(SearchFilters{.pathPattern = u"src"_s});
        showFilters();
        // `view` is a plain `QQuickItem` here and `dismissed` a signal of its QML type, so it can
        // only be named by string.
        QSignalSpy dismissed(view, SIGNAL(dismissed()));
        click(findButton(*window, u".md"_s));
        EXPECT_EQ(editor().selectedFileTypeList(), QStringList{u"md"_s});
        QTest::keyClick(window.get(), byReturn ? Qt::Key_Return : Qt::Key_Escape);
        EXPECT_EQ(dismissed.size(), 1);
        // The click on `.md` changed the editor alone: Return writes it beside the path set
        // earlier, Escape drops it.
        const SearchFilters expected = byReturn ? SearchFilters{.fileTypes = {u"md"_s}, .pathPattern = u"src"_s}
                                                : SearchFilters{.pathPattern = u"src"_s};
        EXPECT_EQ(model->searchFilters(), expected);
    }
}

TEST_F(SearchSheetsViewTest, ClearAllHidesTheSummaryAtOnceAndLeavesTheSheetOpen)
{
    makeModel();
    model->setSearchFilters(SearchFilters{.fileTypes = {u"rs"_s}, .excludePatterns = {u"build"_s}});
    showFilters();
    QSignalSpy dismissed(view, SIGNAL(dismissed()));
    EXPECT_TRUE(texts().contains(u"Types: rs • Exclude: build"_s));
    ASSERT_TRUE(visibleNamed(u"filtersSummary"_s));
    // "Clear All" writes the empty filters to the model by itself, without closing, so the Cancel
    // that follows has nothing to bring back.
    clickButton(u"Clear All"_s);
    EXPECT_FALSE(visibleNamed(u"filtersSummary"_s));
    EXPECT_EQ(model->searchFilters(), SearchFilters());
    EXPECT_TRUE(dismissed.isEmpty());
    clickButton(u"Cancel"_s);
    EXPECT_EQ(dismissed.size(), 1);
    EXPECT_EQ(model->searchFilters(), SearchFilters());
}

TEST_F(SearchSheetsViewTest, DateFieldsShowTodayUntilADayIsPickedByKeyboard)
{
    makeModel();
    showFilters();
    EXPECT_FALSE(visibleNamed(u"dateRow"_s)) << "only while the switch is on";
    click(visibleNamed(u"dateRangeSwitch"_s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleNamed(u"dateFromField"_s) != nullptr; }, kWaitMs));
    // The fixture's clock stands at 5 March 2025, from which the key presses below start.
    const QString today = formatDateStyle(Clock::now(), DateTimeStyle::Medium, DateTimeStyle::None);
    QQuickItem *from = visibleNamed(u"dateFromField"_s);
    EXPECT_EQ(from->property("text").toString(), today);
    EXPECT_EQ(visibleNamed(u"dateToField"_s)->property("text").toString(), today);

    // Open, a day back, a month on, Return: the popup takes Return and the sheet stays open.
    QSignalSpy dismissed(view, SIGNAL(dismissed()));
    click(from);
    // Keys sent before the popup is open would go to the sheet, where Return applies and closes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return from->property("popupOpen").toBool(); }, kWaitMs));
    QTest::keyClick(window.get(), Qt::Key_Left);
    QTest::keyClick(window.get(), Qt::Key_PageDown);
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !from->property("popupOpen").toBool(); }, kWaitMs));
    EXPECT_TRUE(dismissed.isEmpty());
    // Left goes from 5 to 4 March, Page Down to 4 April, and Return takes that day at midnight
    // UTC.
    EXPECT_EQ(editor().dateFrom(), at("2025-04-04T00:00:00Z"));
    EXPECT_EQ(from->property("text").toString(), u"Apr 4, 2025"_s);

    // Escape closes an open popup only.
    click(from);
    ASSERT_TRUE(QTest::qWaitFor([&] { return from->property("popupOpen").toBool(); }, kWaitMs));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !from->property("popupOpen").toBool(); }, kWaitMs));
    EXPECT_TRUE(dismissed.isEmpty());
    EXPECT_EQ(model->searchFilters(), SearchFilters()) << "nothing written before Apply";
}

TEST_F(SearchSheetsViewTest, LoadStampsTheQueryAndFillsTheComposerWithoutASearch)
{
    seedQueries();
    makeModel();
    const QString before = sql(u"select last_used_at from saved_queries where id='q-plain'"_s);
    const QString modeBefore = model->searchModeText();
    showSaved();
    ASSERT_TRUE(waitForText(u"Plain"_s));
    QSignalSpy dismissed(view, SIGNAL(dismissed()));
    clock.advance(std::chrono::minutes(5));
    click(rowButton(u"savedList"_s, "queryId", u"q-plain"_s, u"loadButton"_s));
    EXPECT_EQ(dismissed.size(), 1);
    const QString after = sql(u"select last_used_at from saved_queries where id='q-plain'"_s);
    // The two stamps are compared as text, which works as long as the stored form sorts by time:
    // the seeded one is 2 March, while the clock now stands at 14:12 on 5 March.
    EXPECT_GT(after, before);
    EXPECT_EQ(model->inputText(), u"retry"_s);
    EXPECT_EQ(model->searchFilters(), (SearchFilters{.fileTypes = {u"md"_s}, .pathPattern = u"docs"_s}));
    EXPECT_EQ(model->searchModeText(), modeBefore);
    EXPECT_FALSE(programStarted());
}

TEST_F(SearchSheetsViewTest, ReuseFillsTheComposerWithoutASearchOrANewHistoryRow)
{
    seedQueries();
    makeModel();
    showSaved();
    clickButton(u"History"_s);
    ASSERT_TRUE(waitForText(u"1 results"_s)) << "no singular form";
    // The stored `md,py` is shown as it is behind a single dot, while reusing the entry splits it
    // into two file types.
    EXPECT_TRUE(texts().contains(u"needle (.md,py) in src"_s));
    QSignalSpy dismissed(view, SIGNAL(dismissed()));
    QQuickItem *reuse = rowButton(u"historyList"_s, "entryId", u"h1"_s, u"reuseButton"_s);
    ASSERT_TRUE(reuse);
    click(reuse);
    EXPECT_EQ(dismissed.size(), 1);
    EXPECT_EQ(model->inputText(), u"needle"_s);
    EXPECT_EQ(model->searchFilters().fileTypes, (QSet<QString>{u"md"_s, u"py"_s}));
    EXPECT_EQ(sql(u"select count(*) from search_history"_s), u"1"_s);
    EXPECT_FALSE(programStarted());
}

TEST_F(SearchSheetsViewTest, SaveIsEnabledForANameAndTextAndANewQueryShowsFirstUntilReopened)
{
    seedQueries();
    makeModel();
    showSaved();
    ASSERT_TRUE(waitForText(u"Favourite"_s));
    clickButton(u"Save Current"_s);
    QQuickItem *save = findButton(*window, u"Save"_s);
    // The dialog may take a moment to open, so the lookup is repeated until the button is there;
    // the pointer found then serves all the cases below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (save = findButton(*window, u"Save"_s)) != nullptr; }, kWaitMs));
    // The name counts as given once it has any character, even blanks, while the composer's text
    // must not be empty. Blanks with the text "query" enable the button; an empty name or an empty
    // text disables it.
    const struct {
        QString name;
        QString input;
        bool enabled;
    } cases[] = {
        {u""_s, u"query"_s, false},
        {u"   "_s, u""_s, false},
        {u"   "_s, u"query"_s, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString() + "|" + c.input.toStdString());
        model->setInputText(c.input);
        sheet().setNewQueryName(c.name);
        settle();
        EXPECT_EQ(save->isEnabled(), c.enabled);
    }
    // The last case left three blanks in the name, which would otherwise stand before the typed
    // letters.
    sheet().setNewQueryName(u""_s);
    QQuickItem *field = findNamed(*window, u"queryNameField"_s);
    ASSERT_TRUE(field);
    typeKeys("Fresh");
    EXPECT_EQ(sheet().newQueryName(), u"Fresh"_s) << "the name field has the focus";
    EXPECT_TRUE(texts().contains(u"Current query: query"_s));
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !findNamed(*window, u"saveDialogContent"_s); }, kWaitMs));
    EXPECT_EQ(sql(u"select name, query from saved_queries where name='Fresh'"_s), u"Fresh|query"_s);
    ASSERT_TRUE(waitForText(u"Fresh"_s));
    EXPECT_TRUE(QTest::qWaitFor([&] { return savedRowY(u"Fresh"_s) < savedRowY(u"Favourite"_s); }, kWaitMs))
        << "above the favourite";

    // Only the view is made anew; the model and database stay. A new query leads the list just for
    // the showing it was saved in, after which the favourite is above it again.
    window.reset();
    showSaved();
    ASSERT_TRUE(waitForText(u"Fresh"_s));
    EXPECT_TRUE(QTest::qWaitFor([&] { return savedRowY(u"Favourite"_s) < savedRowY(u"Fresh"_s); }, kWaitMs))
        << "the stored order again";
}

TEST_F(SearchSheetsViewTest, AFailedSaveKeepsTheDialogOpenWithItsNameAndTheErrorLine)
{
    // `makeModel` finds this database already set and does not open a working one, so the save
    // must fail.
    openDatabase(/*closed=*/true);
    makeModel();
    model->setInputText(u"query"_s);
    showSaved();
    clickButton(u"Save Current"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return findNamed(*window, u"saveDialogContent"_s) != nullptr; }, kWaitMs));
    typeKeys("Mine");
    clickButton(u"Save"_s);
    EXPECT_TRUE(findNamed(*window, u"saveDialogContent"_s));
    EXPECT_EQ(sheet().newQueryName(), u"Mine"_s);
    EXPECT_TRUE(texts().contains(u"Could not save: Database not initialized"_s));
    // Escape answers "Cancel" and leaves the sheet open.
    QSignalSpy dismissed(view, SIGNAL(dismissed()));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !findNamed(*window, u"saveDialogContent"_s); }, kWaitMs));
    EXPECT_TRUE(dismissed.isEmpty());
    // Cancelling also clears the name, which the failed save had kept.
    EXPECT_EQ(sheet().newQueryName(), u""_s);
}

TEST_F(SearchSheetsViewTest, ClearHistoryEmptiesOnlyTheHistoryAndTheEmptyStatesShow)
{
    openDatabase();
    makeModel();
    showSaved();
    EXPECT_TRUE(waitForText(u"No saved queries yet"_s));
    EXPECT_TRUE(texts().contains(u"Save your frequently used searches for quick access"_s));

    window.reset();
    seedQueries();
    showSaved();  // a new showing loads the lists again
    ASSERT_TRUE(waitForText(u"Favourite"_s));
    // Waited for, since the empty state may still be on screen while the list fades in.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !texts().contains(u"No saved queries yet"_s); }, kWaitMs));
    // Tab 1 is the history, chosen here through the property rather than its button.
    view->setProperty("currentTab", 1);
    ASSERT_TRUE(waitForText(u"Clear History"_s));
    clickButton(u"Clear History"_s);
    EXPECT_EQ(sql(u"select count(*) from search_history"_s), u"0"_s);
    EXPECT_EQ(sql(u"select count(*) from saved_queries"_s), u"2"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return texts().contains(u"No search history"_s); }, kWaitMs));
    EXPECT_FALSE(findButton(*window, u"Clear History"_s));
    EXPECT_TRUE(texts().contains(u"Your recent searches will appear here"_s));
}

} // namespace
