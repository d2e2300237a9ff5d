/*
 * Checks the one-line descriptions that saved queries, history entries and search filters produce,
 * and how filters compare. The tables run from no optional part to all of them, and treat a part
 * that is absent differently from one that is present but empty. Filters built from sets must give
 * sorted text, so the output doesn't depend on insertion order.
 */
#include "Models/SavedQuery.h"
#include "Models/SearchFilters.h"
#include "Models/SearchHistoryEntry.h"

#include <gtest/gtest.h>

namespace {

// Stands for an absent filter in the tables, as opposed to q(""), which is a present but empty
// one.
const std::optional<QString> none;
QString q(const char *text) { return QString::fromUtf8(text); }

TEST(SavedQuery, DisplayDescriptionJoinsPresentPartsWithBullets)
{
    // In the last row both filters are empty strings, and their labels still appear with nothing
    // after them.
    const struct {
        std::optional<QString> types, path;
        const char *shown;
    } cases[] = {
        {none, none, "parser"},
        {q("py"), none, "parser \u2022 type: py"},
        {none, q("src"), "parser \u2022 path: src"},
        {q("md,py"), q("src"), "parser \u2022 type: md,py \u2022 path: src"},
        {q(""), q(""), "parser \u2022 type:  \u2022 path: "},
    };
    for (const auto &c : cases) {
        const SavedQuery saved{.id = q("S"), .name = q("n"), .query = q("parser"), .fileTypeFilter = c.types, .pathFilter = c.path};
        EXPECT_EQ(saved.displayDescription(), QString::fromUtf8(c.shown));
    }
}

TEST(SearchHistoryEntry, DisplayTextAppendsTypesAndPath)
{
    // The types text is used whole, with one dot in front: "md,py" becomes "(.md,py)", not
    // "(.md,.py)".
    const struct {
        std::optional<QString> types, path;
        const char *shown;
    } cases[] = {
        {none, none, "parser"},
        {q("py"), none, "parser (.py)"},
        {q("py"), q("src"), "parser (.py) in src"},
        {q("md,py"), q("src"), "parser (.md,py) in src"},
        {none, q("src"), "parser in src"},
    };
    for (const auto &c : cases) {
        const SearchHistoryEntry entry{.id = q("H"), .query = q("parser"), .fileTypeFilter = c.types, .pathFilter = c.path};
        EXPECT_EQ(entry.displayText(), QString::fromUtf8(c.shown));
    }
}

TEST(SearchFilters, ActivityAndDescription)
{
    // One day serves for both bounds, since the description says only that a date filter exists
    // and never shows the date.
    const QDateTime day = QDateTime::fromString(q("2025-03-01T00:00:00Z"), Qt::ISODate);
    const struct {
        const char *label;
        SearchFilters filters;
        bool active;
        const char *shown;
    } cases[] = {
        {"new", {}, false, "No filters"},
        {"types", {.fileTypes = {q("txt"), q("md"), q("py")}}, true, "Types: md, py, txt"},
        {"empty path", {.pathPattern = q("")}, true, "Path: "},
        {"path", {.pathPattern = q("src/*")}, true, "Path: src/*"},
        {"exclude", {.excludePatterns = {q("target"), q("build")}}, true, "Exclude: build, target"},
        {"from", {.dateFrom = day}, true, "Date filtered"},
        {"to", {.dateTo = day}, true, "Date filtered"},
        {"all",
         {.fileTypes = {q("rs")}, .pathPattern = q("src"), .excludePatterns = {q("tests")}, .dateFrom = day, .dateTo = day},
         true, "Types: rs \u2022 Path: src \u2022 Exclude: tests \u2022 Date filtered"},
        // code point order: upper case before lower case, U+FB01 before U+1F600 (UTF-16 order differs)
        {"order", {.fileTypes = {q("b"), q("B"), q("\U0001F600"), q("\uFB01")}}, true, "Types: B, b, \uFB01, \U0001F600"},
    };
    for (const auto &c : cases) {
        // An empty path pattern counts as active because it is present; only the default filters
        // are inactive here.
        EXPECT_EQ(c.filters.isActive(), c.active) << c.label;
        EXPECT_EQ(c.filters.displayDescription(), QString::fromUtf8(c.shown)) << c.label;
    }
}

TEST(SearchFilters, SetsCompareAsSets)
{
    SearchFilters a;
    SearchFilters b;
    EXPECT_EQ(a, b);
    // The two loops insert the same three types in different orders, so equality must ignore
    // order.
    for (const char *t : {"md", "py", "txt"})
        a.fileTypes.insert(q(t));
    for (const char *t : {"txt", "md", "py"})
        b.fileTypes.insert(q(t));
    a.excludePatterns = {q("x"), q("y")};
    b.excludePatterns = {q("y"), q("x")};
    EXPECT_EQ(a, b);
    // Here b has an empty pattern and a has none, which must make them unequal.
    b.pathPattern = q("");
    EXPECT_NE(a, b);
    // Giving a the same pattern removes that difference, so the next inequality can come only from
    // the missing "md".
    a.pathPattern = q("");
    b.fileTypes.remove(q("md"));
    EXPECT_NE(a, b);
}

} // namespace
