// The prompt library's rules (filters, badge colours, grid columns, empty-state texts) and its
// model over a real chat database with the built-in templates, read back with `sqlite3`.
#include "ViewModels/PromptLibraryModel.h"

#include "ViewModels/NewPromptForm.h"
#include "ViewModels/ViewModelFixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <filesystem>

namespace {

// The label under which the library model writes its log records; the log checks below filter by
// it.
const QString kLibraryLabel = u"com.morlenco.vextalk.PromptsLibrary"_s;

// Fills in what the filter rules read and gives every prompt the same icon. Fields not named here
// keep the defaults of PromptTemplate.
PromptTemplate prompt(const QString &id, const QString &title, const QString &text, const QString &category,
                      bool favorite = false)
{
    return {.id = id, .title = title, .prompt = text, .category = category, .icon = u"lightbulb.fill"_s,
            .isFavorite = favorite};
}

// Keeps the order of the input, so comparing two results also checks sorting, not just membership.
QStringList idsOf(const QList<PromptTemplate> &prompts)
{
    QStringList ids;
    for (const PromptTemplate &entry : prompts)
        ids.append(entry.id);
    return ids;
}

QStringList titlesOf(const QList<PromptTemplate> &prompts)
{
    QStringList titles;
    for (const PromptTemplate &entry : prompts)
        titles.append(entry.title);
    return titles;
}

// One filter with the ids it should let through, listed in the stored order.
struct FilterCase {
    const char *name;
    PromptFilter filter;
    QStringList ids;
};

TEST(PromptLibraryRules, FavouritesCategoryAndSearchCombineAndKeepTheStoredOrder)
{
    // The entries are chosen to collide. "rewrite" hides "write" inside a prompt text, "lower" has
    // a category that differs from "Writing" by case alone, and "plan" and "code" have no blank in
    // title or text.
    const QList<PromptTemplate> prompts{
        prompt(u"haiku"_s, u"Write a Haiku"_s, u"about spring"_s, u"Writing"_s, true),
        prompt(u"summary"_s, u"Summarize"_s, u"make it shorter, rewrite less"_s, u"Analysis"_s),
        prompt(u"plan"_s, u"Plan"_s, u"steps"_s, u"Writing"_s),
        prompt(u"lower"_s, u"Lower"_s, u"tone it down"_s, u"writing"_s, true),
        prompt(u"code"_s, u"Refactor"_s, u"split_the_function"_s, u"Coding"_s),
    };
    // The conditions are joined by "and", and an unset one lets everything pass. "spring" finds
    // the haiku, but its category is Writing, so adding the Analysis chip leaves nothing.
    const std::vector<FilterCase> cases{
        {"nothing set", {}, {u"haiku"_s, u"summary"_s, u"plan"_s, u"lower"_s, u"code"_s}},
        // Title or prompt, ignoring case; "Plan" matches only by its category, which is not searched.
        {"upper-case search", {.searchText = u"WRITE"_s}, {u"haiku"_s, u"summary"_s}},
        {"favourites", {.showFavoritesOnly = true}, {u"haiku"_s, u"lower"_s}},
        // The chip compares exactly: "writing" is not "Writing".
        {"chip", {.selectedCategory = u"Writing"_s}, {u"haiku"_s, u"plan"_s}},
        {"chip and favourites", {.selectedCategory = u"Writing"_s, .showFavoritesOnly = true}, {u"haiku"_s}},
        {"all three", {.searchText = u"haiku"_s, .selectedCategory = u"Writing"_s, .showFavoritesOnly = true}, {u"haiku"_s}},
        {"search and chip without hit", {.searchText = u"spring"_s, .selectedCategory = u"Analysis"_s}, {}},
        // Used as typed: a blank finds every template with a blank in its title or prompt.
        {"only a blank", {.searchText = u" "_s}, {u"haiku"_s, u"summary"_s, u"lower"_s}},
        {"blank around a word", {.searchText = u" spring"_s}, {u"haiku"_s}},
    };
    for (const FilterCase &test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(idsOf(filteredPrompts(prompts, test.filter)), test.ids);
    }
}

TEST(PromptLibraryRules, BadgeColoursFollowTheExactCategoryText)
{
    // Gray is both the colour of General and the fallback, so a category in the wrong case or an
    // empty one looks like General.
    const std::vector<std::pair<QString, QString>> cases{
        {u"Writing"_s, u"blue"_s},  {u"Analysis"_s, u"green"_s}, {u"Research"_s, u"orange"_s},
        {u"Learning"_s, u"purple"_s}, {u"Coding"_s, u"pink"_s},  {u"General"_s, u"gray"_s},
        {u"writing"_s, u"gray"_s},  {u"CODING"_s, u"gray"_s},    {QString(), u"gray"_s},
    };
    for (const auto &[category, colour] : cases)
        EXPECT_EQ(categoryColor(category), colour) << category.toStdString();
}

TEST(PromptLibraryRules, ColumnsFitTheWidthAtMost320WideAndNeverFewerThanOne)
{
    // The arguments are the available width, the smallest and largest column width and the gap. A
    // column takes 280 + 16, and the last needs no gap: (800 + 16) / 296 is 2.75, so 2 columns
    // fit. Sharing the space would make them (800 - 16) / 2 = 392 wide, which the maximum cuts to
    // 320.
    const GridColumns sheet = adaptiveColumns(800, 280, 320, 16);
    EXPECT_EQ(sheet.count, 2);
    EXPECT_EQ(sheet.width, 320);
    const GridColumns inset = adaptiveColumns(768, 280, 320, 16);
    EXPECT_EQ(inset.count, 2);
    EXPECT_EQ(inset.width, 320);
    EXPECT_EQ(adaptiveColumns(1200, 280, 320, 16).count, 4);
    // These widths cover two columns, one column, less than the minimum width, and nothing at all.
    // The columns and their gaps together must not exceed the given width; the small tolerance
    // allows for floating-point division.
    for (const double width : {600.0, 300.0, 100.0, 0.0}) {
        SCOPED_TRACE(width);
        const GridColumns columns = adaptiveColumns(width, 280, 320, 16);
        EXPECT_GE(columns.count, 1);
        EXPECT_LE(columns.width, 320);
        EXPECT_GE(columns.width, 0);
        EXPECT_LE(columns.count * columns.width + (columns.count - 1) * 16, std::max(width, 0.0) + 1e-9);
    }
    // 600 is just enough for two columns, since 2 * 280 + 16 = 576. At 300 a single column takes
    // the whole width because that is still under the maximum.
    EXPECT_EQ(adaptiveColumns(600, 280, 320, 16).count, 2);
    EXPECT_EQ(adaptiveColumns(300, 280, 320, 16).width, 300);
}

TEST(PromptLibraryRules, TheEmptyStateSaysWhyNothingShows)
{
    // The order of precedence is favourites, then search, then category: with all three set, the
    // favourites text wins. Only that text has a second line here. Quotes in the search text are
    // shown as typed, and a filter with nothing set falls through to the category text.
    const std::vector<std::tuple<PromptFilter, QString, QString>> cases{
        {{.showFavoritesOnly = true}, u"No favorite prompts yet"_s, u"Star prompts to add them to your favorites"_s},
        {{.searchText = u"kube"_s, .selectedCategory = u"Coding"_s, .showFavoritesOnly = true}, u"No favorite prompts yet"_s,
         u"Star prompts to add them to your favorites"_s},
        {{.searchText = u"kube \"x\""_s}, u"No prompts match \"kube \"x\"\""_s, QString()},
        {{.searchText = u"kube"_s, .selectedCategory = u"Coding"_s}, u"No prompts match \"kube\""_s, QString()},
        {{.selectedCategory = u"General"_s}, u"No prompts in this category"_s, QString()},
        {{}, u"No prompts in this category"_s, QString()},
    };
    for (const auto &[filter, message, detail] : cases) {
        SCOPED_TRACE(message.toStdString());
        const EmptyStateText text = emptyStateText(filter);
        EXPECT_EQ(text.message, message);
        EXPECT_EQ(text.detail, detail);
    }
}

// The library works on the database of the base fixture, and the tester watches the library's card
// model. They are declared in that order so that the tester is destroyed first, then the library,
// and the database after both.
class PromptLibraryModelTest : public ViewModelFixture {
protected:
    LogCapture capture;
    std::unique_ptr<PromptLibraryModel> library;
    std::unique_ptr<QAbstractItemModelTester> tester;

    // Opens the database, or leaves it unopened when closed is true, and loads the library. The
    // tester is attached before load() so that the first filling of the card model is checked too;
    // in Fatal mode an inconsistent row signal aborts the run.
    void open(bool closed = false)
    {
        openDatabase(closed);
        library = std::make_unique<PromptLibraryModel>(*database);
        tester = std::make_unique<QAbstractItemModelTester>(library->cardModel(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        library->load();
    }
    // Looks an id up by title in the full list, so an active filter doesn't hide the entry. Gives
    // an empty string when no title matches, and the first match when several do.
    [[nodiscard]] QString idOf(const QString &title) const
    {
        for (const PromptTemplate &entry : library->prompts()) {
            if (entry.title == title)
                return entry.id;
        }
        return {};
    }
    // The titles after filtering, in card order; library->prompts() is the list before it.
    [[nodiscard]] QStringList cardTitles() const { return titlesOf(library->cardModel()->cards()); }
    [[nodiscard]] bool logged(LogLevel level, const QString &text) const
    {
        return capture.contains(kLibraryLabel, level, text);
    }
};

TEST_F(PromptLibraryModelTest, LoadingListsTheFifteenBuiltInsInSeedOrder)
{
    open();
    // With no filter set, the full list and the cards must both match the built-in templates,
    // order included.
    EXPECT_EQ(titlesOf(library->prompts()), titlesOf(PromptTemplate::defaultPrompts()));
    EXPECT_EQ(cardTitles(), titlesOf(PromptTemplate::defaultPrompts()));
    EXPECT_TRUE(std::all_of(library->prompts().begin(), library->prompts().end(),
                            [](const PromptTemplate &entry) { return entry.isBuiltin && !entry.isFavorite; }));
    EXPECT_TRUE(logged(LogLevel::Info, u"Loaded 15 prompts"_s));
    EXPECT_EQ(library->searchText(), QString());
    EXPECT_EQ(library->selectedCategoryText(), QString());
    EXPECT_FALSE(library->showFavoritesOnly());
    EXPECT_FALSE(library->showingNewPromptSheet());
}

TEST_F(PromptLibraryModelTest, TypingNarrowsTheCardsRowByRowAndClearingBringsThemBack)
{
    open();
    // Attached after open(), so signals from the first load don't count.
    QSignalSpy resets(library->cardModel(), &QAbstractItemModel::modelReset);
    // Types a word letter by letter, goes one past it, steps back and clears, so rows have to
    // leave and return. The expected cards come from the plain filter function applied to the
    // model's own filter, which ties the incremental updates to the same rule.
    for (const QString &text : {u"b"_s, u"bu"_s, u"bug"_s, u"bugs"_s, u"bugsy"_s, u"bug"_s, QString()}) {
        library->setSearchText(text);
        EXPECT_EQ(cardTitles(), titlesOf(filteredPrompts(library->prompts(), library->filter()))) << text.toStdString();
    }
    // Filters are set and lifted so that they overlap. After the last one is lifted, the full list
    // must be back in its old order.
    library->selectCategory(u"Coding"_s);
    library->setShowFavoritesOnly(true);
    library->selectCategory(QString());
    library->setShowFavoritesOnly(false);
    EXPECT_EQ(cardTitles(), titlesOf(PromptTemplate::defaultPrompts()));
    // A reset would make a view rebuild all its cards; the model has to insert and remove single
    // rows instead.
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(PromptLibraryModelTest, StarringStoresTheFlagInPlaceAndUnstarringUnderTheFavouritesFilterHidesTheCard)
{
    open();
    const QString bugs = idOf(u"Find Bugs"_s);
    // sqlite3 separates columns with "|", so the answer reads "0|" followed by the update time.
    const QString query = u"select is_favorite, updated_at from prompt_templates where id='%1'"_s.arg(bugs);
    const QString before = sqlite(query);
    // Asserted because the later checks cut off these two characters with mid(2) and put the new
    // flag in front of the rest.
    ASSERT_TRUE(before.startsWith(u"0|"_s)) << before.toStdString();
    // The order before starring doubles as an index: with no filter set, a title has the same
    // position in the full list and among the cards.
    const QStringList order = titlesOf(library->prompts());
    QSignalSpy resets(library->cardModel(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(library->cardModel(), &QAbstractItemModel::dataChanged);

    library->toggleFavorite(bugs);
    EXPECT_EQ(sqlite(query), u"1|"_s + before.mid(2));  // "updated_at" untouched
    EXPECT_EQ(titlesOf(library->prompts()), order);
    EXPECT_TRUE(library->prompts()[order.indexOf(u"Find Bugs"_s)].isFavorite);
    // A single change signal is expected for the starred card, with its position and neighbours
    // left alone.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(library->cardModel()->cards()[order.indexOf(u"Find Bugs"_s)].isFavorite);

    library->setShowFavoritesOnly(true);
    EXPECT_EQ(cardTitles(), QStringList{u"Find Bugs"_s});
    // The card no longer passes the active filter once its star is gone, so it leaves the grid at
    // once, without another load or filter change.
    library->toggleFavorite(bugs);
    EXPECT_EQ(sqlite(query), u"0|"_s + before.mid(2));
    EXPECT_TRUE(cardTitles().isEmpty());
    EXPECT_EQ(library->emptyMessage(), u"No favorite prompts yet");
    EXPECT_EQ(resets.count(), 0);  // the grid changes row by row
    EXPECT_TRUE(capture.records(kLibraryLabel, LogLevel::Warning).isEmpty());
}

TEST_F(PromptLibraryModelTest, ABuiltInStaysWhileAUserPromptIsDeleted)
{
    open();
    const QString summary = idOf(u"Summarize Document"_s);
    // The refusal has to show in three places: the row is still in the database, the error is
    // logged, and the list in memory keeps all 15 entries.
    library->deletePrompt(summary);
    EXPECT_EQ(sqlite(u"select count(*) from prompt_templates where id='%1'"_s.arg(summary)), u"1");
    EXPECT_TRUE(logged(LogLevel::Error, u"Failed to delete prompt: Cannot delete built-in prompts"_s));
    EXPECT_EQ(library->prompts().size(), 15);

    // saveNewPrompt returns an error text if it fails and nothing on success, so a false result
    // means saved. It is asserted because the next line takes the last entry to be the new one.
    ASSERT_FALSE(library->saveNewPrompt(u"Mine"_s, u"Do it"_s, u"General"_s, u"pencil"_s));
    // The id is copied before the deletion takes the entry out of the list.
    const QString mine = library->prompts().last().id;
    // The new prompt is the sole entry in General, so this chip shows one card and, after the
    // deletion, the empty-category text.
    library->selectCategory(u"General"_s);
    EXPECT_EQ(cardTitles(), QStringList{u"Mine"_s});
    library->deletePrompt(mine);
    EXPECT_EQ(sqlite(u"select count(*) from prompt_templates where id='%1'"_s.arg(mine)), u"0");
    EXPECT_TRUE(logged(LogLevel::Info, u"Deleted prompt: Mine"_s));
    EXPECT_EQ(library->prompts().size(), 15);
    EXPECT_TRUE(cardTitles().isEmpty());
    EXPECT_EQ(library->emptyMessage(), u"No prompts in this category");
}

TEST_F(PromptLibraryModelTest, ASavedPromptIsTheLastEntryAsGiven)
{
    open();
    // The search is set before saving, so the new prompt has to pass through the active filter.
    // "release" matches its title ignoring case and matches no built-in, which leaves exactly one
    // card.
    library->setSearchText(u"release"_s);
    QSignalSpy resets(library->cardModel(), &QAbstractItemModel::modelReset);
    // The leading blanks, the line break and an icon name that stands for no symbol must all be
    // stored unchanged: the model neither trims nor checks its input.
    EXPECT_FALSE(library->saveNewPrompt(u"Release notes"_s, u"  List the changes\nfor users"_s, u"Writing"_s,
                                        u"no.such.symbol"_s));
    const PromptTemplate &saved = library->prompts().last();
    EXPECT_EQ(library->prompts().size(), 16);
    EXPECT_EQ(saved.title, u"Release notes");
    EXPECT_EQ(saved.prompt, u"  List the changes\nfor users");
    EXPECT_EQ(saved.category, u"Writing");
    EXPECT_EQ(saved.icon, u"no.such.symbol");
    EXPECT_FALSE(saved.isBuiltin);
    EXPECT_FALSE(saved.isFavorite);
    EXPECT_EQ(cardTitles(), QStringList{u"Release notes"_s});
    EXPECT_EQ(resets.count(), 0);
    EXPECT_TRUE(logged(LogLevel::Info, u"Created new prompt: Release notes"_s));
    // The highest rowid is the row inserted last, so the stored prompt is found without knowing
    // its id.
    EXPECT_EQ(sqlite(u"select title, category, icon, is_builtin, is_favorite from prompt_templates "
                     "where rowid = (select max(rowid) from prompt_templates)"_s),
              u"Release notes|Writing|no.such.symbol|0|0");
}

TEST_F(PromptLibraryModelTest, WithAnUnopenedDatabaseEveryOperationFailsAndTheListStays)
{
    // Loading already fails inside open(), so its error is logged before the first check.
    open(true);
    EXPECT_TRUE(library->prompts().isEmpty());
    EXPECT_TRUE(logged(LogLevel::Error, u"Failed to load prompts: Database not initialized"_s));
    // The same text goes to the caller and, with a prefix, to the log. The other operations report
    // through the log.
    EXPECT_EQ(library->saveNewPrompt(u"Mine"_s, u"Do it"_s, u"General"_s, u"pencil"_s), u"Database not initialized"_s);
    EXPECT_TRUE(logged(LogLevel::Error, u"Failed to create prompt: Database not initialized"_s));
    // No prompt has the id "x", but the unopened database is reported first, so the message is the
    // database one.
    library->toggleFavorite(u"x"_s);
    EXPECT_TRUE(logged(LogLevel::Error, u"Failed to toggle favorite: Database not initialized"_s));
    library->deletePrompt(u"x"_s);
    EXPECT_TRUE(logged(LogLevel::Error, u"Failed to delete prompt: Database not initialized"_s));
    EXPECT_TRUE(library->prompts().isEmpty());
    EXPECT_EQ(library->cardModel()->count(), 0);
}

TEST_F(PromptLibraryModelTest, TheFormSavesWithATitleAndAPromptAndKeepsItsTextAfterAFailure)
{
    // The same steps run with a working database and then with an unopened one, each time with a
    // new library and form.
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed);
        open(closed);
        NewPromptForm form;
        form.setLibrary(library.get());
        EXPECT_EQ(form.category(), u"General");
        EXPECT_EQ(form.icon(), u"lightbulb.fill");
        // Both fields must be non-empty, but blanks aren't trimmed: " " with "\n" can be saved.
        // The last pair stays in the form and is what save() sends below.
        const std::vector<std::tuple<QString, QString, bool>> entries{
            {QString(), QString(), false}, {u"T"_s, QString(), false}, {QString(), u"P"_s, false},
            {u" "_s, u"\n"_s, true}, {u"Flaky tests"_s, u"Find them"_s, true}};
        for (const auto &[title, text, canSave] : entries) {
            form.setTitle(title);
            form.setPrompt(text);
            EXPECT_EQ(form.canSave(), canSave) << title.toStdString() << "/" << text.toStdString();
        }
        form.setCategory(u"Coding"_s);
        // save() returns true on success, the opposite sense of saveNewPrompt's error result.
        EXPECT_EQ(form.save(), !closed);
        EXPECT_EQ(form.failure(), closed ? u"Could not save: Database not initialized"_s : QString());
        // The title is still there after either outcome, so a failed save loses none of the typed
        // text.
        EXPECT_EQ(form.title(), u"Flaky tests");
        if (!closed) {
            EXPECT_EQ(sqlite(u"select title, category from prompt_templates where title='Flaky tests'"_s), u"Flaky tests|Coding");
        }
        // Torn down from the user to the used: the tester watches the library's cards, and the
        // library holds the database. The files are deleted after the database object is gone, so
        // the next pass doesn't find the prompt saved in this one.
        tester.reset();
        library.reset();
        database.reset();
        dataHome.reset();
        std::filesystem::remove_all(dir.path() / "data");
    }
}

} // namespace
