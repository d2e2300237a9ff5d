// The rules of an assistant message's search results and tool calls without a window: the card
// section's groups and ranks, the file buttons, the card's helpers and the tool lines.
#include "ViewModels/SearchResultRules.h"
#include "ViewModels/ToolCallRules.h"

#include "IcuDefaults.h"
#include "QtPrinters.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Feeds hand-made search results and tool calls to free functions and compares the texts, colours
// and icon names they return with literals, mostly in tables whose rows sit on both sides of a
// limit. Nested answers are flattened to short strings first, so one comparison covers membership,
// order and content. The tests share no objects, but the badge test changes process-wide locales
// and has to put them back before it ends.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// "rank:score*" per card, * marking the top result.
QStringList placements(const QList<ResultCardPlacement> &cards)
{
    QStringList shown;
    for (const ResultCardPlacement &card : cards)
        shown.append(u"%1:%2%3"_s.arg(card.rank).arg(card.result.score).arg(card.isTopResult ? u"*"_s : QString()));
    return shown;
}

// Scores from 0.7 up go to the top group, the others to the related one. Ranks count from the best
// across both groups, while each list runs from worst to best: 0.95, 0.92, 0.8, 0.6, 0.5 gives
// related 5, 4 and top 3, 2, 1. Rank 1 is marked only inside the top group, so a lone 0.6999 has
// no mark. The groups are labelled only when both hold a card.
TEST(SearchResultRules, CardSectionGroupsRanksAndHeader)
{
    const struct {
        QList<double> scores;
        QStringList related;
        QStringList top;
        bool labelled;
        const char *count;
        const char *match;
        const char *matchColor;
    } cases[] = {
        {{0.95, 0.92, 0.8, 0.6, 0.5}, {u"5:0.5"_s, u"4:0.6"_s}, {u"3:0.8"_s, u"2:0.92"_s, u"1:0.95*"_s}, true,
         "5 results found", "• Excellent match", "green"},
        {{0.9, 0.8, 0.7}, {}, {u"3:0.7"_s, u"2:0.8"_s, u"1:0.9*"_s}, false, "3 results found", "• Excellent match", "green"},
        {{0.6, 0.5}, {u"2:0.5"_s, u"1:0.6"_s}, {}, false, "2 results found", "", ""},
        {{0.75}, {}, {u"1:0.75*"_s}, false, "1 result found", "• Good match", "blue"},
        // The first result decides the label, not the best one.
        {{0.65, 0.95}, {u"2:0.65"_s}, {u"1:0.95*"_s}, true, "2 results found", "", ""},
        {{0.7}, {}, {u"1:0.7*"_s}, false, "1 result found", "• Good match", "blue"},
        {{0.9}, {}, {u"1:0.9*"_s}, false, "1 result found", "• Excellent match", "green"},
        {{0.6999}, {u"1:0.6999"_s}, {}, false, "1 result found", "", ""},
        {{kNaN, 0.8}, {u"2:nan"_s}, {u"1:0.8*"_s}, true, "2 results found", "", ""},
    };
    for (const auto &c : cases) {
        QList<SearchResult> results;
        // All results share one path and chunk and still get a card each: cards are not merged by
        // file, unlike the file buttons.
        for (double score : c.scores)
            results.append(SearchResult(u"/p/a.rs"_s, std::nullopt, u"x"_s, score));
        const ResultCardGroups groups = resultCardGroups(results);
        const MatchQuality quality = matchQuality(results.first().score);
        EXPECT_EQ(placements(groups.related), c.related) << c.count << " " << results.first().score;
        EXPECT_EQ(placements(groups.top), c.top) << c.count << " " << results.first().score;
        EXPECT_EQ(groups.labelled(), c.labelled) << c.count;
        EXPECT_EQ(resultCountText(results.size()), QString::fromUtf8(c.count));
        EXPECT_EQ(matchQualityText(quality), QString::fromUtf8(c.match)) << results.first().score;
        EXPECT_EQ(matchQualityColor(quality), QString::fromUtf8(c.matchColor)) << results.first().score;
    }
}

// Each file is reduced to its best hit, the files are ordered by that score and the list stops at
// three: 0.1, 0.5, 0.9, 0.3, 0.7 for f1 to f5 leaves f3, f5, f2. Of f2's two hits at 0.8 the
// earlier one, a, stays. Not a number needs a place of its own, since it is neither less nor
// greater than any score and a plain comparison would give no valid sort order.
TEST(SearchResultRules, FileButtonsTakeEachFilesBestAndTheThreeBestFiles)
{
    const auto hit = [](const char *file, double score, const char *chunk = "c") {
        return SearchResult(QString::fromUtf8(file), std::nullopt, QString::fromUtf8(chunk), score);
    };
    const struct {
        const char *name;
        QList<SearchResult> results;
        QStringList shown;  // "file chunk" per button
    } cases[] = {
        {"best of a file", {hit("f1", 0.6, "a"), hit("f1", 0.9, "b"), hit("f2", 0.8, "c")}, {u"f1 b"_s, u"f2 c"_s}},
        {"three of five",
         {hit("f1", 0.1), hit("f2", 0.5), hit("f3", 0.9), hit("f4", 0.3), hit("f5", 0.7)},
         {u"f3 c"_s, u"f5 c"_s, u"f2 c"_s}},
        {"equal best scores keep the files' first appearance",
         {hit("f2", 0.8, "a"), hit("f1", 0.8, "b"), hit("f2", 0.8, "c"), hit("f3", 0.8, "d")},
         {u"f2 a"_s, u"f1 b"_s, u"f3 d"_s}},
        {"not a number sorts last", {hit("f1", kNaN), hit("f2", 0.2)}, {u"f2 c"_s, u"f1 c"_s}},
        {"paths compare as exact texts", {hit("/a/x", 0.4), hit("/a//x", 0.5)}, {u"/a//x c"_s, u"/a/x c"_s}},
    };
    for (const auto &c : cases) {
        QStringList shown;
        for (const SearchResult &result : fileButtonResults(c.results))
            shown.append(result.filePath + u' ' + result.chunk);
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

// The percentage is cut, not rounded: 0.499 shows an orange 49%, where rounding would show an
// orange 50% beside the green one for 0.5. Cutting goes towards zero, so -0.004 gives 0% without a
// minus sign. Infinity lies above one half and still has to be orange, so comparing with 0.5 alone
// does not settle the colour.
TEST(SearchResultRules, FileButtonPercentagesTruncateAndColourAtOneHalf)
{
    const struct {
        double score;
        const char *text;
        const char *color;
    } cases[] = {
        {0.876, "87%", "green"}, {0.5, "50%", "green"},   {0.499, "49%", "orange"}, {1.0, "100%", "green"},
        {0.0, "0%", "orange"},   {kNaN, "0%", "orange"},  {-0.004, "0%", "orange"},
        {std::numeric_limits<double>::infinity(), "0%", "orange"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(truncatedPercentText(c.score), QString::fromUtf8(c.text)) << c.score;
        EXPECT_EQ(fileScoreColor(c.score), QString::fromUtf8(c.color)) << c.score;
    }
    const SearchResult sidecar(u"/docs/report.pdf.txt"_s, 1, u"c"_s, 0.8);
    EXPECT_EQ(sidecar.originalFilePath(), u"/docs/report.pdf"_s);
}

TEST(SearchResultRules, CardSnippetPathAndIcon)
{
    const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;  // one grapheme cluster of emoji joined by zero-width joiners
    // 150 grapheme clusters but 157 UTF-16 units, as the family alone takes 8, so a limit counted
    // in units would cut this text.
    const QString exact = family + QString(149, u'a');
    const QString longer = exact + u'b';
    EXPECT_EQ(displayedSnippet(exact, false), exact);
    EXPECT_FALSE(isLongChunk(exact));
    EXPECT_EQ(displayedSnippet(longer, false), exact + u"..."_s);
    EXPECT_TRUE(isLongChunk(longer));
    EXPECT_EQ(displayedSnippet(longer, true), longer);

    // The results fit splitting at each slash with empty pieces kept, where more than three pieces
    // leaves the last two. /a/b/c has four, the first empty, and is cut; /a/b has three and stays
    // whole; /a/b/ has an empty fourth, hence .../b/ with its slash.
    const std::pair<const char *, const char *> paths[] = {
        {"/home/u/proj/src/main.rs", ".../src/main.rs"}, {"/a/b/c", ".../b/c"}, {"/a/b", "/a/b"},
        {"notes.md", "notes.md"}, {"/a/b/", ".../b/"},
    };
    for (const auto &[path, shown] : paths)
        EXPECT_EQ(truncatedPath(QString::fromUtf8(path)), QString::fromUtf8(shown)) << path;

    const std::pair<const char *, const char *> icons[] = {
        {"/p/Main.JSON", "doc.text.magnifyingglass"}, {"/p/Makefile", "doc"}, {"/p/notes.txt", "doc.plaintext"},
        {"/p/App.swift", "swift"}, {"/p/a.tsx", "doc.text"}, {"/p/b.yml", "doc.text.magnifyingglass"},
        {"/p/c.rs", "doc"},
    };
    for (const auto &[path, icon] : icons)
        EXPECT_EQ(resultFileIcon(QString::fromUtf8(path)), QString::fromUtf8(icon)) << path;
    // A PDF's sidecar shows as the PDF.
    const SearchResult sidecar(u"/p/report.pdf.txt"_s, std::nullopt, u"c"_s, 0.8);
    // Asked with the stored path, the .txt ending would give doc.plaintext, as for notes.txt
    // above.
    EXPECT_EQ(resultFileIcon(sidecar.originalFilePath()), u"doc"_s);
}

// Both limits belong to the higher step: 0.9 is already a full star and 0.7 a half one.
TEST(SearchResultRules, ScoreBadgeThresholdsAndRoundedPercentage)
{
    const struct {
        double score;
        const char *star;
        const char *color;
    } cases[] = {
        {0.9, "star.fill", "green"},           {0.8999, "star.leadinghalf.filled", "blue"},
        {0.7, "star.leadinghalf.filled", "blue"}, {0.6999, "star", "orange"},
        {kNaN, "star", "orange"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(relevanceStar(relevance(c.score)), QString::fromUtf8(c.star)) << c.score;
        EXPECT_EQ(relevanceColor(relevance(c.score)), QString::fromUtf8(c.color)) << c.score;
    }
    EXPECT_EQ(roundedPercentText(kNaN), u"0%"_s);
    // The percentage must not follow the user's locale: 12.3456 becomes 1235 without a separator,
    // where grouping would give 1,235 in en_US and 1.235 in de_DE. The 0.876 that the file buttons
    // cut to 87% rounds to 88% here.
    for (const char *locale : {"en_US", "de_DE"}) {
        const ScopedIcuDefaults icu(locale, "UTC");
        // A default-made QLocale copies the current default, so it has to be taken before the next
        // line replaces that.
        const QLocale before;
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        const std::string cName = std::string(locale) + ".UTF-8";
        std::setlocale(LC_NUMERIC, cName.c_str());
        // EXPECT goes on after a failure; an ASSERT would return here and skip the two restoring
        // lines below.
        EXPECT_EQ(roundedPercentText(0.876), u"88%"_s) << locale;
        EXPECT_EQ(roundedPercentText(12.3456), u"1235%"_s) << locale;
        std::setlocale(LC_NUMERIC, "C");
        QLocale::setDefault(before);
    }
}

TEST(SearchResultRules, FormsKeepTheResultAndItsId)
{
    // The id is not among the arguments, so the form has to carry it; the tags in the chunk must
    // come back unescaped.
    const SearchResult result(u"/p/a.pdf.txt"_s, 12, u"<b>chunk</b>"_s, 0.25);
    const SearchResult back = searchResultFromForm(searchResultForm(result));
    EXPECT_EQ(back.id, result.id);
    EXPECT_EQ(back.filePath, result.filePath);
    EXPECT_EQ(back.lineNumber, result.lineNumber);
    EXPECT_EQ(back.chunk, result.chunk);
    EXPECT_EQ(back.score, result.score);
    const SearchResult noLine(u"/p/b"_s, std::nullopt, u"c"_s, 1);
    EXPECT_EQ(searchResultFromForm(searchResultForm(noLine)).lineNumber, std::nullopt);
}

ToolCall::Arguments arguments(std::initializer_list<std::pair<const char *, PlainValue>> values)
{
    ToolCall::Arguments made;
    for (const auto &[name, value] : values)
        made.emplace(QString::fromUtf8(name), AnyCodableValue{value});
    return made;
}

// A text action leads the summary, followed by the last part of a text path; the command is used
// only without such an action and is cut after 30 clusters. Values of another type count as
// missing: action 7 with command ls -la gives ls -la, and path 3 leaves just read. Tool names are
// matched exactly, so Shell gets the fallback wrench.
TEST(ToolCallRules, HeaderIconAndArgumentSummary)
{
    EXPECT_EQ(toolCountText(1), u"1 tool used"_s);
    EXPECT_EQ(toolCountText(2), u"2 tools used"_s);

    // Echo and its blank are 5, the emoji 1, the next blank 1 and the letters 23: 30 clusters, but
    // 31 UTF-16 units.
    const QString thirty = u"echo \U0001F642 "_s + QString(23, u'x');  // 30 grapheme clusters, one an emoji
    const struct {
        const char *tool;
        ToolCall::Arguments arguments;
        const char *icon;
        QString summary;
    } cases[] = {
        {"filesystem", arguments({{"action", u"list"_s}}), "folder.fill", u"list"_s},
        {"filesystem", arguments({{"action", u"read"_s}, {"path", u"/srv/docs/notes.txt"_s}}), "folder.fill",
         u"read notes.txt"_s},
        {"filesystem", arguments({{"action", u"read"_s}, {"path", qint64(3)}}), "folder.fill", u"read"_s},
        {"shell", arguments({{"action", qint64(7)}, {"command", u"ls -la"_s}}), "terminal.fill", u"ls -la"_s},
        {"shell", arguments({{"command", thirty}}), "terminal.fill", thirty},
        {"shell", arguments({{"command", thirty + u'y'}}), "terminal.fill", thirty + u"..."_s},
        {"shell", arguments({{"action", u"run"_s}, {"command", u"ls"_s}}), "terminal.fill", u"run"_s},
        {"Shell", arguments({{"command", u"ls"_s}}), "wrench.fill", u"ls"_s},
        {"applescript", arguments({{"script", u"beep"_s}}), "applescript.fill", QString()},
        {"web", arguments({{"action", true}, {"command", nullptr}}), "wrench.fill", QString()},
    };
    for (const auto &c : cases) {
        const QString tool = QString::fromUtf8(c.tool);
        EXPECT_EQ(toolLineIcon(tool), QString::fromUtf8(c.icon)) << c.tool;
        EXPECT_EQ(briefArguments(c.arguments), c.summary) << c.tool << " " << c.summary.toStdString();
    }
}

TEST(ToolCallRules, StatusLooks)
{
    const struct {
        ToolCallStatus status;
        const char *color;
        const char *symbol;
    } cases[] = {
        {ToolCallStatus::pending, "blue", ""},
        {ToolCallStatus::executing, "blue", ""},
        {ToolCallStatus::awaitingConfirmation, "orange", "questionmark.circle.fill"},
        {ToolCallStatus::completed, "green", "checkmark.circle.fill"},
        {ToolCallStatus::failed, "red", "xmark.circle.fill"},
        {ToolCallStatus::cancelled, "gray", "slash.circle.fill"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(toolStatusColor(c.status), QString::fromUtf8(c.color)) << rawValue(c.status).toStdString();
        EXPECT_EQ(toolStatusSymbol(c.status), QString::fromUtf8(c.symbol)) << rawValue(c.status).toStdString();
    }
}

TEST(ToolCallRules, FormsReadBackAsTheirQmlValues)
{
    ToolCall call{.toolName = u"filesystem"_s,
                  .arguments = arguments({{"action", u"read"_s}, {"path", u"/a/b.txt"_s}, {"depth", qint64(2)}}),
                  .status = ToolCallStatus::completed};
    const QVariantMap form = variantFromJson(encodeToolCall(call)).toMap();
    const ToolCall back = toolCallFromForm(form);
    EXPECT_EQ(back.id, call.id);
    EXPECT_EQ(back.toolName, call.toolName);
    EXPECT_EQ(back.status, ToolCallStatus::completed);
    EXPECT_EQ(briefArguments(back.arguments), u"read b.txt"_s);
    // Only text is ruled out: the depth may come back as another number type than the qint64 it
    // went in as.
    EXPECT_FALSE(std::holds_alternative<QString>(back.arguments.at(u"depth"_s).value));
}

} // namespace
