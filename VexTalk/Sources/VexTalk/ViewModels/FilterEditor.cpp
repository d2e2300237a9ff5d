/*
 * Keeps a working copy of the search filters between the sheet and the view model. `load()` and
 * `clear()` fill the fields through one shared routine that signals only real changes, while
 * `apply()` builds a fresh filter object and hands it over in a single call. Dates are held as
 * optional moments, and the day shown is worked out in the system time zone on each read. Without
 * a view model, fields can still be edited and cleared.
 */
#include "ViewModels/FilterEditor.h"

#include "Utilities/Clock.h"
#include "Utilities/Formatters.h"
#include "ViewModels/ChatViewModel.h"
#include "ViewModels/SearchFilterRules.h"

#include <QTimeZone>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The local day a date field shows: the stored one, else today.
QDate shownDay(const std::optional<QDateTime> &date)
{
    // Converted to the system zone before the day is taken: 23:30 UTC on 1 March is 2 March at
    // UTC+2.
    return (date ? *date : Clock::now()).toTimeZone(QTimeZone::systemTimeZone()).date();
}

QDateTime startOfPickedDay(int year, int month, int day)
{
    // `startOfDay` gives the first moment that exists on that day, which matters where a clock
    // change skips midnight.
    return QDate(year, month, day).startOfDay(QTimeZone::systemTimeZone());
}

QString shownDayText(const std::optional<QDateTime> &date)
{
    return formatDateStyle(shownDay(date).startOfDay(QTimeZone::systemTimeZone()), DateTimeStyle::Medium,
                           DateTimeStyle::None);
}

} // namespace

FilterEditor::FilterEditor(QObject *parent) : QObject(parent) {}

void FilterEditor::setViewModel(ChatViewModel *viewModel)
{
    if (m_viewModel == viewModel)
        return;
    m_viewModel = viewModel;
    emit viewModelChanged();
}

QStringList FilterEditor::fileTypes() const { return commonFileTypes(); }

QStringList FilterEditor::selectedFileTypeList() const
{
    QStringList types = m_selectedFileTypes.values();
    // A `QSet` has no fixed order; sorting gives the same list for the same picks.
    std::sort(types.begin(), types.end());
    return types;
}

void FilterEditor::setFileTypeSelected(const QString &type, bool selected)
{
    // Covers both no-op cases: adding a type already picked and removing one that is not.
    if (m_selectedFileTypes.contains(type) == selected)
        return;
    if (selected)
        m_selectedFileTypes.insert(type);
    else
        m_selectedFileTypes.remove(type);
    emit selectedFileTypesChanged();
}

void FilterEditor::setPathPattern(const QString &pattern)
{
    if (m_pathPattern == pattern)
        return;
    m_pathPattern = pattern;
    emit pathPatternChanged();
}

void FilterEditor::setExcludePattern(const QString &text)
{
    if (m_excludePattern == text)
        return;
    m_excludePattern = text;
    emit excludePatternChanged();
}

void FilterEditor::setUseDateRange(bool use)
{
    if (m_useDateRange == use)
        return;
    m_useDateRange = use;
    emit useDateRangeChanged();
}

QString FilterEditor::dateFromDay() const { return shownDay(m_dateFrom).toString(Qt::ISODate); }
QString FilterEditor::dateToDay() const { return shownDay(m_dateTo).toString(Qt::ISODate); }
QString FilterEditor::dateFromText() const { return shownDayText(m_dateFrom); }
QString FilterEditor::dateToText() const { return shownDayText(m_dateTo); }

void FilterEditor::pickDateFrom(int year, int month, int day)
{
    // Stored whether or not the switch is on; picking a day does not turn it on.
    m_dateFrom = startOfPickedDay(year, month, day);
    emit datesChanged();
}

void FilterEditor::pickDateTo(int year, int month, int day)
{
    m_dateTo = startOfPickedDay(year, month, day);
    emit datesChanged();
}

void FilterEditor::setFields(QSet<QString> types, QString path, QString exclusions, std::optional<QDateTime> from,
                             std::optional<QDateTime> to, bool useDates)
{
    // Fields are set and announced one after another, so a slot on this signal still sees the
    // previous path, exclusions and dates.
    if (m_selectedFileTypes != types) {
        m_selectedFileTypes = std::move(types);
        emit selectedFileTypesChanged();
    }
    setPathPattern(path);
    setExcludePattern(exclusions);
    // Both dates are replaced before the shared signal, so no listener sees a new start beside an
    // old end.
    if (m_dateFrom != from || m_dateTo != to) {
        m_dateFrom = std::move(from);
        m_dateTo = std::move(to);
        emit datesChanged();
    }
    setUseDateRange(useDates);
}

void FilterEditor::load()
{
    // The `QPointer` turns null when the view model is destroyed, so this also covers one that has
    // gone away; the fields then stay as they are.
    if (!m_viewModel)
        return;
    const SearchFilters &filters = m_viewModel->searchFilters();
    setFields(filters.fileTypes, filters.pathPattern.value_or(QString()), joinExcludePatterns(filters.excludePatterns),
              filters.dateFrom, filters.dateTo, filters.dateFrom.has_value() || filters.dateTo.has_value());
}

void FilterEditor::apply()
{
    if (!m_viewModel)
        return;
    SearchFilters filters;
    filters.fileTypes = m_selectedFileTypes;
    if (!m_pathPattern.isEmpty())
        filters.pathPattern = m_pathPattern;
    filters.excludePatterns = parseExcludePatterns(m_excludePattern);
    // With the switch off the new filters carry no dates, but the editor keeps its own, so turning
    // it on again brings them back.
    if (m_useDateRange) {
        filters.dateFrom = m_dateFrom;
        filters.dateTo = m_dateTo;
    }
    m_viewModel->setSearchFilters(filters);
}

void FilterEditor::clear()
{
    // The fields empty first, even without a view model to update.
    setFields({}, {}, {}, std::nullopt, std::nullopt, false);
    if (m_viewModel)
        m_viewModel->setSearchFilters(SearchFilters());
}
