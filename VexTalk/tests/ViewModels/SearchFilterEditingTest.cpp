// The filter sheet's and the saved-searches sheet's rules and view state over a real chat view
// model: the exclusions line, the filter editor's load, apply and clear, history reuse, and the
// saved-searches model's rows, actions and save dialog.
#include "ViewModels/ViewModelFixture.h"

#include "Platform/Logger.h"
#include "ViewModels/FilterEditor.h"
#include "ViewModels/SavedSearchesModel.h"
#include "ViewModels/SearchFilterRules.h"

#include "test_paths.h"

#include <QAbstractItemModelTester>
#include <QProcess>
#include <QSignalSpy>

#include <functional>

namespace {

// Follows search filters through the places that change them: a typed line parsed into a set, a
// history entry laid over the current filters, the filter editor and the saved-searches sheet. The
// view model holds the stored filters; the editor works on its own copy, which reaches the view
// model only through apply or clear. Both sheet objects need their view model set before load or
// appear fills them, and a later opening reads the stored state afresh. Expected sets are compared
// without regard to order.
QSet<QString> setOf(std::initializer_list<QString> texts) { return QSet<QString>(texts); }

// Empty pieces are dropped before the trimming, not after it. In "a, ,b" the middle piece is one
// blank, so it survives and becomes an empty pattern, while ",," yields nothing at all. Trimming
// also takes tabs, the no-break space and the ideographic space, but a line break inside a piece
// stays. Repeats collapse because the result is a set.
TEST(ParseExcludePatterns, SplitsAtCommasDropsEmptyPiecesAndTrimsHorizontalBlanks)
{
    const struct {
        QString text;
        QSet<QString> patterns;
    } cases[] = {
        {u"test , build,,node_modules ,"_s, setOf({u"build"_s, u"node_modules"_s, u"test"_s})},
        {u"a, ,b"_s, setOf({u""_s, u"a"_s, u"b"_s})},
        {u"\ttest\u00a0,\u3000build \t"_s, setOf({u"test"_s, u"build"_s})},
        {u" gen\nerated , x"_s, setOf({u"gen\nerated"_s, u"x"_s})},
        {u"a,a , a"_s, setOf({u"a"_s})},
        {u""_s, {}},
        {u",,"_s, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(parseExcludePatterns(c.text), c.patterns);
    }
}

TEST(ParseExcludePatterns, TheLineReadsInCodePointOrderInEveryProcess)
{
    const QString typed = u"zeta, alpha, \uFF21wide, \U0001F600smile, mid, Beta, _under"_s;
    // A QSet has no fixed order, so joining has to sort. By code point the capital B comes before
    // the underscore, and that before the small letters.
    const QString line = joinExcludePatterns(parseExcludePatterns(typed));
    // U+FF21 comes before the astral U+1F600 by code point (UTF-16 would swap them).
    EXPECT_EQ(line, u"Beta, _under, alpha, mid, zeta, \uFF21wide, \U0001F600smile"_s);

    // Qt seeds its hashes anew in each process, so a line that followed the set's own order could
    // pass here and differ in another run. The second process shows that it does not. The text
    // goes over as one argument without a shell, so its commas and blanks arrive unchanged.
    QProcess other;
    other.start(QString::fromUtf8(VEXTALK_PRINT_EXCLUDE_PATTERNS), {typed});
    ASSERT_TRUE(other.waitForFinished(30'000));
    ASSERT_EQ(other.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(other.readAllStandardOutput()).trimmed(), line);
}

// A filter missing from the entry keeps the current one, but one that is present replaces it even
// when it holds nothing: the type text "," gives an empty set. Types are split at commas with
// empty pieces dropped and, unlike exclusions, not trimmed, so " md" keeps its blank. Exclusions
// and dates stay as they are in every row.
TEST(ApplyHistoryEntry, PutsTheQueryBackAndReplacesOnlyThePresentFilters)
{
    SearchFilters current;
    current.fileTypes = {u"swift"_s};
    current.pathPattern = u"Sources"_s;
    current.excludePatterns = {u"build"_s};
    current.dateFrom = at("2025-01-01T00:00:00Z");
    current.dateTo = at("2025-02-01T00:00:00Z");
    // Builds the expected filters from the current ones, so each row names only what changes and
    // the comparison also covers the fields that must stay.
    const auto with = [&](std::optional<QSet<QString>> types, std::optional<QString> path) {
        SearchFilters expected = current;
        if (types)
            expected.fileTypes = *types;
        if (path)
            expected.pathPattern = *path;
        return expected;
    };
    const struct {
        const char *name;
        std::optional<QString> typeFilter;
        std::optional<QString> pathFilter;
        SearchFilters expected;
    } cases[] = {
        {"two types", u"md,py"_s, std::nullopt, with(setOf({u"md"_s, u"py"_s}), std::nullopt)},
        {"empty pieces dropped", u",md,,py,"_s, std::nullopt, with(setOf({u"md"_s, u"py"_s}), std::nullopt)},
        {"blanks kept", u" md"_s, std::nullopt, with(setOf({u" md"_s}), std::nullopt)},
        {"only commas: no types", u","_s, std::nullopt, with(QSet<QString>(), std::nullopt)},
        {"path replaced", std::nullopt, u"docs"_s, with(std::nullopt, u"docs"_s)},
        {"both", u"ts"_s, u"src"_s, with(setOf({u"ts"_s}), u"src"_s)},
        {"neither: all kept", std::nullopt, std::nullopt, current},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SearchHistoryEntry entry{.id = u"h"_s, .query = u"needle"_s, .fileTypeFilter = c.typeFilter,
                                       .pathFilter = c.pathFilter};
        const SearchInput reused = applyHistoryEntry(entry, u"typed before"_s, current);
        EXPECT_EQ(reused.inputText, u"needle"_s);
        EXPECT_EQ(reused.filters, c.expected);
    }
}

class FilterEditorTest : public ViewModelFixture {
protected:
    // Makes today 5 March 2025, the day the editor shows for a missing date. It stands before the
    // model so that the time is already fixed when the model is made.
    ManualClock clock{at("2025-03-05T14:07:00Z")};
    std::unique_ptr<ChatViewModel> model = makeViewModel();

    // An editor made as the sheet makes it: over the view model, loaded.
    std::unique_ptr<FilterEditor> openEditor()
    {
        // The view model has to be set before load, which copies its filters into the editor. The
        // editor gets a plain pointer, so the fixture keeps the model alive for it.
        auto editor = std::make_unique<FilterEditor>();
        editor->setViewModel(model.get());
        editor->load();
        return editor;
    }
};

// Only an empty path text means no path; three blanks are stored as they are. Dates are stored
// only while the switch is on and a day was picked, and a start after the end is neither swapped
// nor refused. Types the sheet shows no toggle for are held in the same set, so apply keeps them
// and clear removes them.
TEST_F(FilterEditorTest, ApplyingWritesTheFieldsByTheSheetsSteps)
{
    SearchFilters withRs;
    withRs.fileTypes = {u"rs"_s, u"md"_s};
    const struct {
        const char *name;
        SearchFilters before;
        std::function<void(FilterEditor &)> edit;
        std::function<void(FilterEditor &)> finish;  // apply or clear
        SearchFilters after;
    } cases[] = {
        {"a path of blanks is stored as typed", {}, [](FilterEditor &e) { e.setPathPattern(u"   "_s); },
         &FilterEditor::apply, SearchFilters{.pathPattern = u"   "_s}},
        {"an emptied path stores none", SearchFilters{.pathPattern = u"src"_s},
         [](FilterEditor &e) { e.setPathPattern(u""_s); }, &FilterEditor::apply, {}},
        {"the switch on without a date stores no dates", {}, [](FilterEditor &e) { e.setUseDateRange(true); },
         &FilterEditor::apply, {}},
        {"a start after the end is stored as picked", {},
         [](FilterEditor &e) {
             // Each picked day becomes its midnight, here in UTC as the expected values show.
             e.setUseDateRange(true);
             e.pickDateFrom(2025, 3, 20);
             e.pickDateTo(2025, 3, 2);
         },
         &FilterEditor::apply,
         SearchFilters{.dateFrom = at("2025-03-20T00:00:00Z"), .dateTo = at("2025-03-02T00:00:00Z")}},
        {"dates picked, then the switch off: none stored", {},
         [](FilterEditor &e) {
             // The switch is on while the day is picked, so only turning it off again can keep the
             // date from being stored.
             e.setUseDateRange(true);
             e.pickDateFrom(2025, 3, 1);
             e.setUseDateRange(false);
         },
         &FilterEditor::apply, {}},
        {"a type without toggle is kept", withRs, [](FilterEditor &e) { e.setFileTypeSelected(u"md"_s, false); },
         &FilterEditor::apply, SearchFilters{.fileTypes = {u"rs"_s}}},
        {"exclusions are parsed", {}, [](FilterEditor &e) { e.setExcludePattern(u"a, ,b"_s); }, &FilterEditor::apply,
         SearchFilters{.excludePatterns = {u"a"_s, u""_s, u"b"_s}}},
        {"clearing removes a type without toggle", withRs, [](FilterEditor &) {}, &FilterEditor::clear, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one view model, so this wipes what the previous one stored. It has to
        // come before openEditor, which reads the filters once.
        model->setSearchFilters(c.before);
        const auto editor = openEditor();
        c.edit(*editor);
        c.finish(*editor);
        EXPECT_EQ(model->searchFilters(), c.after);
    }
}

TEST_F(FilterEditorTest, LoadingShowsTheFiltersAndEditsReachNothingBeforeApply)
{
    // Types and exclusions are given out of alphabetical order, and the start date is left out, so
    // the checks below show the sorting and the fallback for a missing date.
    SearchFilters filters;
    filters.fileTypes = {u"py"_s, u"md"_s};
    filters.pathPattern = u"src"_s;
    filters.excludePatterns = {u"test"_s, u"build"_s, u"node_modules"_s};
    filters.dateTo = at("2025-02-10T00:00:00Z");
    model->setSearchFilters(filters);

    const auto editor = openEditor();
    EXPECT_EQ(editor->selectedFileTypeList(), (QStringList{u"md"_s, u"py"_s}));
    EXPECT_EQ(editor->pathPattern(), u"src"_s);
    EXPECT_EQ(editor->excludePattern(), u"build, node_modules, test"_s);
    EXPECT_TRUE(editor->useDateRange()) << "one date is enough";
    EXPECT_EQ(editor->dateFromDay(), u"2025-03-05"_s) << "no start: today";
    EXPECT_EQ(editor->dateToDay(), u"2025-02-10"_s);
    EXPECT_EQ(editor->dateToText(), u"Feb 10, 2025"_s);

    editor->setFileTypeSelected(u"txt"_s, true);
    editor->setPathPattern(u"docs"_s);
    // The two edits above live in the editor alone; without apply the view model still holds what
    // was set at the start.
    EXPECT_EQ(model->searchFilters(), filters);
    // A fresh sheet shows the stored filters again: the abandoned edits are gone.
    EXPECT_EQ(openEditor()->pathPattern(), u"src"_s);
}

// The switch itself is not stored. Loading turns it on when the filters hold a date, and here
// apply had none to write, so the next editor starts with it off.
TEST_F(FilterEditorTest, TheSwitchOnWithoutADateIsOffAtTheNextOpening)
{
    auto editor = openEditor();
    editor->setUseDateRange(true);
    editor->apply();
    EXPECT_FALSE(openEditor()->useDateRange());
}

// Clearing does not wait for apply as the other edits do: it empties the view model's filters and
// the editor's own fields in one step.
TEST_F(FilterEditorTest, ClearAllWritesAtOnceSoCancelLeavesTheFiltersEmpty)
{
    SearchFilters filters;
    filters.fileTypes = {u"md"_s};
    filters.dateFrom = at("2025-01-01T00:00:00Z");
    model->setSearchFilters(filters);
    const auto editor = openEditor();
    editor->clear();  // then "Cancel": nothing more is written
    EXPECT_EQ(model->searchFilters(), SearchFilters());
    EXPECT_TRUE(editor->selectedFileTypes().isEmpty());
    EXPECT_FALSE(editor->useDateRange());
    EXPECT_FALSE(editor->dateFrom());
}

// New York is five hours behind UTC on 1 March, before summer time begins, so the day's midnight
// is 05:00 UTC. The stored moment read back in the same zone must still show 1 March.
TEST_F(FilterEditorTest, APickedDayIsStoredAsItsStartInTheUsersTimeZone)
{
    // The variable alone may not be noticed, so tzset makes the C library read it again before any
    // date is worked out.
    const test_support::ScopedEnv zone("TZ", "America/New_York");
    ::tzset();
    const auto editor = openEditor();
    editor->setUseDateRange(true);
    editor->pickDateFrom(2025, 3, 1);
    editor->apply();
    EXPECT_EQ(model->searchFilters().dateFrom, at("2025-03-01T05:00:00Z"));
    EXPECT_EQ(editor->dateFromDay(), u"2025-03-01"_s);
}

class SavedSearchesModelTest : public ViewModelFixture {
protected:
    ManualClock clock{at("2025-03-05T14:07:00Z")};

    // The favourite is the older of the two queries, so finding it in the first row shows that the
    // favourite mark outranks the time of last use. The database has to be open before this is
    // called.
    void seedRecords()
    {
        database->insertRecords(ChatRecords{
            .savedQueries = {SavedQuery{.id = u"q-fav"_s, .name = u"Favourite"_s, .query = u"parser"_s, .isFavorite = true,
                                        .createdAt = at("2025-03-01T10:00:00Z"), .lastUsedAt = at("2025-03-01T10:00:00Z")},
                             SavedQuery{.id = u"q-plain"_s, .name = u"Plain"_s, .query = u"retry"_s,
                                        .fileTypeFilter = u"md"_s, .pathFilter = u"docs"_s,
                                        .createdAt = at("2025-03-05T14:00:00Z"), .lastUsedAt = at("2025-03-05T14:00:00Z")}},
            .searchHistory = {SearchHistoryEntry{.id = u"h1"_s, .query = u"needle"_s, .fileTypeFilter = u"md,py"_s,
                                                 .pathFilter = u"src"_s, .resultsCount = 1,
                                                 .createdAt = at("2025-03-05T14:06:00Z")}}});
    }

    // Setting the view model and then calling appear fills the rows. The sheet keeps working with
    // the caller's view model, which therefore has to outlive it.
    std::unique_ptr<SavedSearchesModel> openSheet(ChatViewModel &viewModel)
    {
        auto sheet = std::make_unique<SavedSearchesModel>();
        sheet->setViewModel(&viewModel);
        sheet->appear();
        return sheet;
    }
};

TEST_F(SavedSearchesModelTest, TheRowsFollowTheListsInPlace)
{
    openDatabase();
    seedRecords();
    const auto model = makeViewModel();
    const auto sheet = openSheet(*model);
    // The testers check the models' signals against their contents at each change and abort on a
    // mismatch, so they have to be attached before the edits below.
    QAbstractItemModelTester savedTester(sheet->savedRows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester historyTester(sheet->historyRows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    SavedQueryListModel &saved = *sheet->savedRows();
    ASSERT_EQ(saved.count(), 2);
    EXPECT_EQ(saved.rows()[0].id, u"q-fav"_s) << "favourites first";
    const QModelIndex plain = saved.index(1);
    EXPECT_EQ(saved.data(plain, SavedQueryListModel::DescriptionRole).toString(), u"retry • type: md • path: docs"_s);
    // Last used at 14:00, with the clock standing at 14:07.
    EXPECT_EQ(saved.data(plain, SavedQueryListModel::LastUsedRole).toString(), u"7 min. ago"_s);
    EXPECT_EQ(sheet->historyRows()->data(sheet->historyRows()->index(0), SearchHistoryListModel::ResultsTextRole),
              u"1 results"_s);

    // A toggle changes its row in place; a new query comes first, above the favourite.
    QSignalSpy moves(&saved, &QAbstractItemModel::rowsMoved);
    // Watches the whole sequence; at the end moves and resets must both be empty, so each edit
    // reached the view as a change to single rows.
    QSignalSpy resets(&saved, &QAbstractItemModel::modelReset);
    sheet->toggleFavorite(u"q-plain"_s);
    EXPECT_EQ(saved.rows()[1].id, u"q-plain"_s);
    EXPECT_TRUE(saved.data(saved.index(1), SavedQueryListModel::IsFavoriteRole).toBool());
    QSignalSpy inserts(&saved, &QAbstractItemModel::rowsInserted);
    model->setInputText(u"fresh"_s);
    // The name comes after the opening, which empties that field; the query text is taken from the
    // view model's input.
    sheet->openSaveDialog();
    sheet->setNewQueryName(u"New"_s);
    ASSERT_TRUE(sheet->save());
    ASSERT_EQ(inserts.size(), 1);
    // Argument 1 of rowsInserted is the first new row, 0 for the top of the list.
    EXPECT_EQ(inserts.first().at(1).toInt(), 0);
    EXPECT_EQ(saved.rows()[0].name, u"New"_s);
    EXPECT_EQ(saved.count(), 3);

    QSignalSpy removals(&saved, &QAbstractItemModel::rowsRemoved);
    sheet->deleteQuery(u"q-fav"_s);
    EXPECT_EQ(removals.size(), 1);
    EXPECT_EQ(saved.count(), 2);
    EXPECT_TRUE(moves.isEmpty());
    EXPECT_TRUE(resets.isEmpty());

    // The next opening loads the stored order again.
    const auto reopened = openSheet(*model);
    // Now a favourite, q-plain stands first although the newer query was above it in the open
    // sheet: the order by favourites is applied on loading, not on a toggle.
    EXPECT_EQ(reopened->savedRows()->rows()[0].id, u"q-plain"_s);
}

// The entry brings types and a path, so both are replaced while the exclusions stay. No request
// reaching the search and no second history record show that nothing was run.
TEST_F(SavedSearchesModelTest, ReusingAnEntryFillsTheComposerAndFiltersAndRunsNothing)
{
    openDatabase();
    seedRecords();
    const auto model = makeViewModel();
    const auto sheet = openSheet(*model);
    SearchFilters current;
    current.excludePatterns = {u"build"_s};
    model->setSearchFilters(current);
    const QString modeBefore = model->searchModeText();

    sheet->reuseHistoryEntry(u"h1"_s);
    EXPECT_EQ(model->inputText(), u"needle"_s);
    EXPECT_EQ(model->searchFilters().fileTypes, setOf({u"md"_s, u"py"_s}));
    EXPECT_EQ(model->searchFilters().pathPattern, u"src"_s);
    EXPECT_EQ(model->searchFilters().excludePatterns, current.excludePatterns);
    EXPECT_EQ(model->searchModeText(), modeBefore);
    EXPECT_TRUE(search->requests.empty());
    EXPECT_EQ(database->getSearchHistory(20).size(), 1);

    // An unknown id changes nothing and the composer keeps its text.
    sheet->reuseHistoryEntry(u"no such entry"_s);
    EXPECT_EQ(model->inputText(), u"needle"_s);
}

// Saving needs a name and input text, and only emptiness counts, so three blanks pass as a name.
// The closed database then makes save fail: it returns false, leaves the dialog and the typed name
// in place and gives the reason as text, so the user can try again.
TEST_F(SavedSearchesModelTest, SaveNeedsANameAndTextAndAFailureKeepsTheDialogOpen)
{
    openDatabase(/*closed=*/true);
    const auto model = makeViewModel();
    const auto sheet = openSheet(*model);
    sheet->openSaveDialog();
    EXPECT_TRUE(sheet->showSaveDialog());
    EXPECT_FALSE(sheet->canSave()) << "no name, no text";
    sheet->setNewQueryName(u"   "_s);
    EXPECT_FALSE(sheet->canSave()) << "no text";
    model->setInputText(u"query"_s);
    EXPECT_TRUE(sheet->canSave()) << "a name of blanks is accepted";
    sheet->setNewQueryName(u""_s);
    EXPECT_FALSE(sheet->canSave());

    sheet->setNewQueryName(u"Mine"_s);
    EXPECT_FALSE(sheet->save());
    EXPECT_TRUE(sheet->showSaveDialog());
    EXPECT_EQ(sheet->newQueryName(), u"Mine"_s);
    EXPECT_EQ(sheet->saveFailure(), u"Could not save: Database not initialized"_s);

    sheet->closeSaveDialog();
    EXPECT_FALSE(sheet->showSaveDialog());
    // Opening again clears both the name and the message of the failed attempt.
    sheet->openSaveDialog();
    EXPECT_EQ(sheet->newQueryName(), u""_s) << "empty whenever it opens";
    EXPECT_EQ(sheet->saveFailure(), u""_s);
}

} // namespace
