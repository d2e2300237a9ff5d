// The sidebar's pure rules: sections by calendar age in a time zone, filtering by title and
// category, what the list area shows and the preview line.
#include "ViewModels/SidebarRules.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Passed to the rules explicitly, so the expected sections do not depend on the time zone of the
// machine. Berlin changes its clock twice a year, which the cases below need.
const QTimeZone kBerlin("Europe/Berlin");

// A wall-clock time in Berlin.
QDateTime berlin(const char *local)
{
    // The text has no offset, so parsing it gives a time in the machine's zone. Only its date and
    // its time of day are taken over and read as Berlin wall clock.
    return QDateTime(QDateTime::fromString(QString::fromLatin1(local), Qt::ISODate).date(),
                     QDateTime::fromString(QString::fromLatin1(local), Qt::ISODate).time(), kBerlin);
}

ChatThread thread(const QString &id, const QString &title, QDateTime updatedAt = berlin("2025-03-12T12:00:00"),
                  bool pinned = false, std::optional<QString> category = std::nullopt,
                  std::optional<QString> folder = std::nullopt)
{
    return {.id = id, .title = title, .folderPath = std::move(folder), .category = std::move(category),
            .isPinned = pinned, .createdAt = updatedAt, .updatedAt = updatedAt};
}

// The filter and the sections hold pointers into the caller's thread list, so the tests keep that
// list in a named variable for as long as they look at the result.
QStringList ids(const QList<const ChatThread *> &threads)
{
    QStringList out;
    for (const ChatThread *each : threads)
        out.append(each->id);
    return out;
}

// Every thread of `threads`, as the filter leaves them without search and chip.
QList<const ChatThread *> all(const QList<ChatThread> &threads) { return filterThreads(threads, QString(), std::nullopt); }

// The cases fix the order of the decisions. A pin wins over any age; then the calendar date
// decides on Today and Yesterday; then whole calendar days count, below 7 for the week and below
// 30 for the month. Thus 10 March 23:00 seen on 12 March 05:00 is one whole day old, but its date
// is not yesterday's, so it falls into "Last 7 Days". A later date gives a negative age, which is
// below 7 as well.
TEST(SidebarRules, AThreadFallsIntoTheSectionOfItsCalendarAgeInTheZone)
{
    const struct {
        const char *name;
        const char *updated;  // Berlin wall clock
        const char *now;
        bool pinned;
        QString heading;
    } cases[] = {
        {"updated 23:59 yesterday, seen 00:01", "2025-03-11T23:59:00", "2025-03-12T00:01:00", false, u"Yesterday"_s},
        {"30 hours ago, on the day before yesterday", "2025-03-10T23:00:00", "2025-03-12T05:00:00", false, u"Last 7 Days"_s},
        {"exactly 6 whole days", "2025-03-06T12:00:00", "2025-03-12T12:00:00", false, u"Last 7 Days"_s},
        {"a minute short of 7 whole days", "2025-03-05T12:01:00", "2025-03-12T12:00:00", false, u"Last 7 Days"_s},
        {"exactly 7 whole days", "2025-03-05T12:00:00", "2025-03-12T12:00:00", false, u"Last 30 Days"_s},
        {"exactly 29 whole days", "2025-02-11T12:00:00", "2025-03-12T12:00:00", false, u"Last 30 Days"_s},
        {"exactly 30 whole days", "2025-02-10T12:00:00", "2025-03-12T12:00:00", false, u"Older"_s},
        {"later today", "2025-03-12T18:00:00", "2025-03-12T09:00:00", false, u"Today"_s},
        {"on a later day", "2025-03-20T09:00:00", "2025-03-12T09:00:00", false, u"Last 7 Days"_s},
        {"pinned and 40 days old", "2025-01-31T12:00:00", "2025-03-12T12:00:00", true, u"Pinned"_s},
        // Across the change to summer time (30 March, 02:00 -> 03:00): 167.5 hours are 6 by
        // hours / 24, but 7 calendar days have passed at the same wall-clock time.
        {"a week across the March change", "2025-03-23T12:00:00", "2025-03-30T12:30:00", false, u"Last 30 Days"_s},
        {"half an hour short of that week", "2025-03-23T12:00:00", "2025-03-30T11:30:00", false, u"Last 7 Days"_s},
        // And back to winter time (26 October, 03:00 -> 02:00): 168 hours are not yet 7 days.
        {"168 hours across the October change", "2025-10-20T12:00:00", "2025-10-27T11:00:00", false, u"Last 7 Days"_s},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        const QList<ChatThread> threads{thread(u"t"_s, u"T"_s, berlin(each.updated), each.pinned)};
        const QList<ThreadSection> sections = groupThreads(all(threads), berlin(each.now), kBerlin);
        // One thread gives one section, and the assertion must stop here otherwise, because the
        // next lines read sections[0].
        ASSERT_EQ(sections.size(), 1);
        EXPECT_EQ(rawValue(sections[0].period), each.heading);
        EXPECT_EQ(ids(sections[0].threads), QStringList{u"t"_s});
    }
}

TEST(SidebarRules, GroupingAgreesWithTheCalendarRuleAtEveryAgeAroundBothChanges)
{
    // Every 37 minutes from 40 days before to 2 days after `now`, for a `now` just after each
    // change of the clock and one far from both.
    for (const char *now : {"2025-03-30T04:10:00", "2025-10-26T02:30:00", "2025-07-15T12:00:00", "2025-04-05T00:20:00"}) {
        const QDateTime seen = berlin(now);
        // A step of 37 minutes does not divide the hour, so the samples fall on changing minutes
        // instead of the same few. The 42 days give about 1,600 ages for each `now`, among them
        // times on both sides of midnight and of the clock change.
        for (QDateTime updated = seen.addDays(-40); updated < seen.addDays(2); updated = updated.addSecs(37 * 60)) {
            const QList<ChatThread> threads{thread(u"t"_s, u"T"_s, updated)};
            const QList<ThreadSection> sections = groupThreads(all(threads), seen, kBerlin);
            ASSERT_EQ(sections.size(), 1);
            // Compares the grouping with datePeriod(), asked directly for the same thread. An
            // assertion, not an expectation, so one mismatch is reported instead of hundreds
            // alike.
            ASSERT_EQ(sections[0].period, datePeriod(updated, seen, kBerlin))
                << updated.toString(Qt::ISODate).toStdString() << " seen " << now;
        }
    }
}

// From 23 March 12:00 to 30 March 12:00 only 167 hours pass, yet seven days are counted because
// the clock shows the same time; one minute earlier it is six. Backwards, 47 hours give -1 and one
// hour gives 0, never rounding away from zero.
TEST(SidebarRules, WholeCalendarDaysCountTheWallClockAndTruncateTowardZero)
{
    const struct {
        const char *from;
        const char *to;
        int days;
    } cases[] = {
        {"2025-03-11T23:59:00", "2025-03-12T00:01:00", 0},  // QDateTime::daysTo says 1
        {"2025-03-23T12:00:00", "2025-03-30T12:00:00", 7},
        {"2025-03-23T12:00:00", "2025-03-30T11:59:00", 6},
        {"2025-03-12T10:00:00", "2025-03-10T11:00:00", -1},  // the future: toward zero
        {"2025-03-12T10:00:00", "2025-03-12T09:00:00", 0},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(std::string(each.from) + " -> " + each.to);
        EXPECT_EQ(wholeCalendarDays(berlin(each.from), berlin(each.to), kBerlin), each.days);
    }
}

TEST(SidebarRules, SectionsComeInOrderWithoutEmptyOnesAndKeepTheThreadsOrder)
{
    const QDateTime now = berlin("2025-03-12T12:00:00");
    // Deliberately out of order by date and by section. Seen from `now`, "month" is 20 whole days
    // old and "older" 101, while no thread falls into Yesterday or Last 7 Days, so these two
    // headings must be absent.
    const QList<ChatThread> threads{
        thread(u"older"_s, u"a"_s, berlin("2024-12-01T10:00:00")),
        thread(u"today-2"_s, u"b"_s, berlin("2025-03-12T08:00:00")),
        thread(u"pinned-old"_s, u"c"_s, berlin("2024-01-01T10:00:00"), true),
        thread(u"today-1"_s, u"d"_s, berlin("2025-03-12T11:00:00")),
        thread(u"pinned-new"_s, u"e"_s, berlin("2025-03-12T11:30:00"), true),
        thread(u"month"_s, u"f"_s, berlin("2025-02-20T10:00:00"))};
    const QList<ThreadSection> sections = groupThreads(all(threads), now, kBerlin);
    QStringList headings;
    for (const ThreadSection &section : sections)
        headings.append(rawValue(section.period));
    EXPECT_EQ(headings, (QStringList{u"Pinned"_s, u"Today"_s, u"Last 30 Days"_s, u"Older"_s}));
    ASSERT_EQ(sections.size(), 4);
    // Grouping does not sort: "pinned-old" of 2024 stays before "pinned-new" because it comes
    // first in the input. Likewise "today-2" of 08:00 stays before "today-1" of 11:00, so a caller
    // that wants the newest first has to pass the threads in that order.
    EXPECT_EQ(ids(sections[0].threads), (QStringList{u"pinned-old"_s, u"pinned-new"_s}));
    EXPECT_EQ(ids(sections[1].threads), (QStringList{u"today-2"_s, u"today-1"_s}));
    EXPECT_TRUE(groupThreads({}, now, kBerlin).isEmpty());
}

TEST(SidebarRules, FilteringSearchesTheStoredTitleAsTypedThenTheExactCategory)
{
    // The empty dates are invalid on purpose, as the filter looks at title and category alone.
    // "Work" and "work" are two categories, and "folder" has no title, only a folder whose name
    // the sidebar would show.
    const QList<ChatThread> threads{
        thread(u"spaced"_s, u"Budget  review"_s, {}, false, u"Work"_s),
        thread(u"single"_s, u"Budget review"_s),
        thread(u"new"_s, u"New Chat"_s, {}, false, u"work"_s),
        thread(u"folder"_s, QString(), {}, false, std::nullopt, u"/home/maria/atlas"_s),
        thread(u"work"_s, u"Work plan"_s, {}, false, u"Work"_s),
        thread(u"accent"_s, u"Café notes"_s),
    };
    const struct {
        const char *name;
        QString search;
        // std::nullopt stands for the All chip, which also keeps threads without a category.
        std::optional<QString> category;
        QStringList kept;
    } cases[] = {
        {"nothing typed, All", QString(), std::nullopt, {u"spaced"_s, u"single"_s, u"new"_s, u"folder"_s, u"work"_s, u"accent"_s}},
        {"two blanks keep only two blanks in a row", u"  "_s, std::nullopt, {u"spaced"_s}},
        {"lower case finds the stored \"New Chat\"", u"new chat"_s, std::nullopt, {u"new"_s}},
        {"the shown folder name is not searched", u"atlas"_s, std::nullopt, {}},
        {"accents are kept", u"cafe"_s, std::nullopt, {}},
        {"accents match themselves in any case", u"CAFÉ"_s, std::nullopt, {u"accent"_s}},
        {"the Work chip hides threads without category and \"work\"", QString(), u"Work"_s, {u"spaced"_s, u"work"_s}},
        {"search and chip together, order kept", u"b"_s, u"Work"_s, {u"spaced"_s}},
    };
    // The last case shows both conditions at work: "b" is found in both "Budget" titles in spite
    // of the capital, but only "spaced" is also in "Work".
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(ids(filterThreads(threads, each.search, each.category)), each.kept);
    }
}

TEST(SidebarRules, TheListAreaShowsTheListTheEmptyStateOrTheNoResultsText)
{
    // Rows win over the search text: as long as something is listed, the list is shown, whatever
    // was typed.
    EXPECT_EQ(listArea(true, u"zz"_s), SidebarListArea::threadList);
    EXPECT_EQ(listArea(false, QString()), SidebarListArea::emptyState);
    EXPECT_EQ(listArea(false, u"zz"_s), SidebarListArea::noSearchResults);
    EXPECT_EQ(noResultsText(u"zz"_s), u"No matches for \"zz\"");
    EXPECT_EQ(noResultsText(u"  "_s), u"No matches for \"  \"");
    // The title contains a place marker of QString::arg() and must come through unchanged; a
    // second arg() over the finished text would replace it.
    EXPECT_EQ(deleteConfirmationMessage(u"Budget %1"_s),
              u"Are you sure you want to delete \"Budget %1\"? This action cannot be undone.");
}

// Trimming takes the white space off both ends, and each inner line break becomes one blank, so
// the empty line between "second" and "third" leaves two blanks. Text with nothing left gives
// std::nullopt, not an empty string.
TEST(SidebarRules, APreviewIsTheTrimmedTextOnOneLine)
{
    const struct {
        QString content;
        std::optional<QString> preview;
    } cases[] = {
        {u" \n \n"_s, std::nullopt},
        {QString(), std::nullopt},
        {u"a\nb"_s, u"a b"_s},
        {u"\n\t first line\nsecond\n\nthird  \n"_s, u"first line second  third"_s},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.content.toStdString());
        EXPECT_EQ(previewText(each.content), each.preview);
    }
}

} // namespace
