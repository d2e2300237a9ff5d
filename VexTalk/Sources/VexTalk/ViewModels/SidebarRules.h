// The conversation sidebar's rules as pure functions: which conversations a search text and a
// category leave, the sections they fall into by pinning and by the calendar age of their last
// update, the preview line of a first message, what the list area shows, and the icons of
// categories and headings. `SidebarModel` applies them to the chat view model's threads.
//
//   const QList<const ChatThread *> shown = filterThreads(model.threads(), u"budget"_s, u"Work"_s);
//   for (const ThreadSection &section : groupThreads(shown, Clock::now(), QTimeZone::systemTimeZone()))
//       ...
//
// The lists point into the list they came from (they copy no thread): they live no longer
// than it stays unchanged.
#pragma once

#include "Models/ChatThread.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

// The sections of the list, in their order; the heading is the raw value.
enum class DatePeriod { pinned, today, yesterday, lastWeek, lastMonth, older };
// "Pinned", "Today", "Yesterday", "Last 7 Days", "Last 30 Days", "Older".
[[nodiscard]] QString rawValue(DatePeriod period);

struct ThreadSection {
    DatePeriod period;
    QList<const ChatThread *> threads;  // in the order of the list they came from
};

// What the list area shows.
enum class SidebarListArea { threadList, emptyState, noSearchResults };

// "Work", "Personal", "Research": the categories of the chips and of every category menu.
[[nodiscard]] const QStringList &sidebarCategories();

// The threads whose stored title contains `searchText` (as typed; an empty text keeps all)
// under full case folding, then those whose category is exactly `category` (when given); the
// order of `threads` kept.
[[nodiscard]] QList<const ChatThread *> filterThreads(const QList<ChatThread> &threads, const QString &searchText,
                                                      const std::optional<QString> &category);

// The largest n for which `from` + n calendar days (the same wall-clock time in `zone`) is at
// most `to`; for `from` after `to` the same count toward the past, truncated toward zero.
[[nodiscard]] int wholeCalendarDays(const QDateTime &from, const QDateTime &to, const QTimeZone &zone);

// The period of an unpinned thread last updated at `updatedAt`, seen at `now` in `zone`.
[[nodiscard]] DatePeriod datePeriod(const QDateTime &updatedAt, const QDateTime &now, const QTimeZone &zone);

// The pinned threads under "Pinned", the others by their period, sections in the order of
// `DatePeriod`, none empty.
[[nodiscard]] QList<ThreadSection> groupThreads(const QList<const ChatThread *> &threads, const QDateTime &now,
                                                const QTimeZone &zone);

// `content` without white space and line breaks at either end, each line feed inside turned
// into one blank; nothing when that leaves no text.
[[nodiscard]] std::optional<QString> previewText(const QString &content);

// The thread list while anything is left, else the empty state without a search text and the
// no-results state with one.
[[nodiscard]] SidebarListArea listArea(bool anyThreadLeft, const QString &searchText);
// No matches for "<searchText>".
[[nodiscard]] QString noResultsText(const QString &searchText);
// Are you sure you want to delete "<displayTitle>"? This action cannot be undone.
[[nodiscard]] QString deleteConfirmationMessage(const QString &displayTitle);

// "briefcase.fill", "person.fill", "book.fill" for the three categories; "square.grid.2x2" for
// any other value and for none (the "All" chip).
[[nodiscard]] QString categoryIcon(const std::optional<QString> &category);
// The icon of a section heading; "folder.fill" for any other text.
[[nodiscard]] QString dateIcon(const QString &heading);
