/*
 * Filters the sidebar's threads and sorts them into dated sections without copying one:
 * `filterThreads` hands on pointers into the caller's list, and `groupThreads` drops those
 * pointers into one bucket per period. The pinned flag is looked at before any date. For the rest,
 * `PeriodBoundaries` compares milliseconds with five instants worked out once, and falls back on
 * `datePeriod` near one of them, so the two have to agree. The other functions derive texts and
 * icons from their arguments alone.
 */
#include "ViewModels/SidebarRules.h"

#include "Utilities/TextUtilities.h"

#include <array>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// `groupThreads` sizes its buckets by this array and indexes them by enum value, so every
// `DatePeriod` has to be listed here, in section order.
constexpr std::array kPeriods{DatePeriod::pinned,   DatePeriod::today,     DatePeriod::yesterday,
                              DatePeriod::lastWeek, DatePeriod::lastMonth, DatePeriod::older};

} // namespace

QString rawValue(DatePeriod period)
{
    switch (period) {
    case DatePeriod::pinned:
        return u"Pinned"_s;
    case DatePeriod::today:
        return u"Today"_s;
    case DatePeriod::yesterday:
        return u"Yesterday"_s;
    case DatePeriod::lastWeek:
        return u"Last 7 Days"_s;
    case DatePeriod::lastMonth:
        return u"Last 30 Days"_s;
    case DatePeriod::older:
        return u"Older"_s;
    }
    return {};
}

const QStringList &sidebarCategories()
{
    static const QStringList categories{u"Work"_s, u"Personal"_s, u"Research"_s};
    return categories;
}

QList<const ChatThread *> filterThreads(const QList<ChatThread> &threads, const QString &searchText,
                                        const std::optional<QString> &category)
{
    QList<const ChatThread *> kept;
    kept.reserve(threads.size());
    for (const ChatThread &thread : threads) {
        if (!searchText.isEmpty() && !containsIgnoringCase(thread.title, searchText))
            continue;
        // Without a category this test is skipped; a given one has to match exactly, so "work"
        // does not find "Work".
        if (category && thread.category != category)
            continue;
        kept.append(&thread);
    }
    return kept;
}

// From 10 March 18:00 to 12 March 09:00 the dates differ by 2, but 18:00 on the 12th is past the
// end, so the count is 1.
int wholeCalendarDays(const QDateTime &from, const QDateTime &to, const QTimeZone &zone)
{
    const QDateTime start = from.toTimeZone(zone);
    const QDateTime end = to.toTimeZone(zone);
    // The date difference is the count or one more; the wall-clock times decide.
    int days = int(start.date().daysTo(end.date()));
    if (start <= end) {
        if (start.addDays(days) > end)
            --days;
    } else if (start.addDays(days) < end) {
        // The same example turned round starts at -2, lands on 10 March 09:00, which is before
        // 18:00, and goes up to -1.
        ++days;
    }
    return days;
}

DatePeriod datePeriod(const QDateTime &updatedAt, const QDateTime &now, const QTimeZone &zone)
{
    const QDate updated = updatedAt.toTimeZone(zone).date();
    const QDate today = now.toTimeZone(zone).date();
    if (updated == today)
        return DatePeriod::today;
    if (updated == today.addDays(-1))
        return DatePeriod::yesterday;
    // Seen on 15 March at 12:00, an update on 8 March at 13:00 is 6 whole days old and still in
    // the last week; one at 11:00 is 7 and is not. An update on a later day than today counts zero
    // or less and so lands in the last week too.
    const int days = wholeCalendarDays(updatedAt, now, zone);
    if (days <= 6)
        return DatePeriod::lastWeek;
    if (days <= 29)
        return DatePeriod::lastMonth;
    return DatePeriod::older;
}

namespace {

// The periods of one `now` and zone by instants: a time more than a day away from every
// boundary gets its period from them (a zone's offset moves by hours, never a day); one near a
// boundary is worked out in the zone's calendar.
class PeriodBoundaries {
public:
    PeriodBoundaries(const QDateTime &now, const QTimeZone &zone) : m_now(now), m_zone(zone)
    {
        const QDate today = now.toTimeZone(zone).date();
        // `startOfDay` gives the first moment of the day in the zone, which is not midnight where
        // a clock change skips it.
        m_startOfTomorrow = today.addDays(1).startOfDay(zone).toMSecsSinceEpoch();
        m_startOfToday = today.startOfDay(zone).toMSecsSinceEpoch();
        m_startOfYesterday = today.addDays(-1).startOfDay(zone).toMSecsSinceEpoch();
        const QDateTime local = now.toTimeZone(zone);
        // Stepping calendar days in local time keeps the wall-clock time across an offset change,
        // as `wholeCalendarDays` does; subtracting 7 times 24 hours would drift from it by that
        // change.
        m_weekAgo = local.addDays(-7).toMSecsSinceEpoch();
        m_monthAgo = local.addDays(-30).toMSecsSinceEpoch();
    }

    [[nodiscard]] DatePeriod period(const QDateTime &updatedAt) const
    {
        const qint64 at = updatedAt.toMSecsSinceEpoch();
        for (const qint64 boundary : {m_startOfTomorrow, m_startOfToday, m_startOfYesterday, m_weekAgo, m_monthAgo}) {
            if (std::abs(at - boundary) < kMargin)
                return datePeriod(updatedAt, m_now, m_zone);
        }
        if (at >= m_startOfTomorrow)
            return DatePeriod::lastWeek;  // a later day
        if (at >= m_startOfToday)
            return DatePeriod::today;
        if (at >= m_startOfYesterday)
            return DatePeriod::yesterday;
        if (at > m_weekAgo)
            return DatePeriod::lastWeek;
        return at > m_monthAgo ? DatePeriod::lastMonth : DatePeriod::older;
    }

private:
    // 26 hours in milliseconds. A day of 24 or 25 hours is shorter than this, so times of today
    // and yesterday go to `datePeriod`, and the saving is for older threads.
    static constexpr qint64 kMargin = 26 * 3600 * 1000;
    QDateTime m_now;
    QTimeZone m_zone;
    qint64 m_startOfTomorrow;
    qint64 m_startOfToday;
    qint64 m_startOfYesterday;
    qint64 m_weekAgo;   // now, 7 calendar days back
    qint64 m_monthAgo;  // now, 30 calendar days back
};

} // namespace

QList<ThreadSection> groupThreads(const QList<const ChatThread *> &threads, const QDateTime &now, const QTimeZone &zone)
{
    const PeriodBoundaries boundaries(now, zone);
    std::array<QList<const ChatThread *>, kPeriods.size()> buckets;
    for (const ChatThread *thread : threads) {
        const DatePeriod period = thread->isPinned ? DatePeriod::pinned : boundaries.period(thread->updatedAt);
        buckets[std::size_t(period)].append(thread);
    }
    QList<ThreadSection> sections;
    for (const DatePeriod period : kPeriods) {
        // The bucket is moved out, which is fine because each period comes up once in this loop.
        if (!buckets[std::size_t(period)].isEmpty())
            sections.append({period, std::move(buckets[std::size_t(period)])});
    }
    return sections;
}

std::optional<QString> previewText(const QString &content)
{
    // Trimming comes first, so line feeds at the ends vanish instead of turning into blanks. Two
    // in a row inside leave two blanks.
    QString text = content.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    text.replace(u'\n', u' ');
    return text;
}

SidebarListArea listArea(bool anyThreadLeft, const QString &searchText)
{
    if (anyThreadLeft)
        return SidebarListArea::threadList;
    return searchText.isEmpty() ? SidebarListArea::emptyState : SidebarListArea::noSearchResults;
}

QString noResultsText(const QString &searchText) { return u"No matches for \"%1\""_s.arg(searchText); }

QString deleteConfirmationMessage(const QString &displayTitle)
{
    return u"Are you sure you want to delete \"%1\"? This action cannot be undone."_s.arg(displayTitle);
}

QString categoryIcon(const std::optional<QString> &category)
{
    // An absent category equals none of the names and falls through to the grid icon. The names
    // have to stay those of `sidebarCategories`.
    if (category == u"Work")
        return u"briefcase.fill"_s;
    if (category == u"Personal")
        return u"person.fill"_s;
    if (category == u"Research")
        return u"book.fill"_s;
    return u"square.grid.2x2"_s;
}

QString dateIcon(const QString &heading)
{
    // Compared with `rawValue` rather than with literals, so a reworded heading keeps its icon.
    if (heading == rawValue(DatePeriod::pinned))
        return u"pin.fill"_s;
    if (heading == rawValue(DatePeriod::today))
        return u"calendar"_s;
    if (heading == rawValue(DatePeriod::yesterday))
        return u"clock.fill"_s;
    if (heading == rawValue(DatePeriod::lastWeek) || heading == rawValue(DatePeriod::lastMonth))
        return u"calendar.badge.clock"_s;
    if (heading == rawValue(DatePeriod::older))
        return u"archivebox.fill"_s;
    return u"folder.fill"_s;
}
