/*
 * Turns the map QML hands over into a typed report and derives from it what an indexing card
 * displays. A new report passes through indexingProgressFromVariant inside setProgress, which
 * stores the result, compares it with the previous one and signals the parts that differ. The
 * getters compute their values from the stored report on each call, so nothing derived can go
 * stale. The share behind the percentage text takes its own path through setPercentComplete and is
 * independent of the report.
 */
#include "ViewModels/IndexingProgressPresenter.h"

#include <QJSValue>
#include <QVariantMap>

#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;
using Phase = IndexingProgress::Phase;

namespace {

struct PhaseStyle {
    QString title;
    QString badgeSymbol;
    QString timelineSymbol;
};

// Indexes the table by the phase's numeric value without a bounds check, so the rows must stay in
// the enum's declaration order, one per phase. The table is built once and lives for the whole
// program, so the returned reference stays valid.
const PhaseStyle &styleOf(Phase phase)
{
    static const std::array<PhaseStyle, 7> styles{{
        {u"Discovering Files"_s, u"doc.text.magnifyingglass"_s, u"doc"_s},
        {u"Processing Images"_s, u"photo.on.rectangle.angled"_s, u"photo"_s},
        {u"Extracting Documents"_s, u"doc.richtext"_s, u"doc.richtext"_s},
        {u"Creating Chunks"_s, u"scissors"_s, u"scissors"_s},
        {u"Generating Embeddings"_s, u"brain.head.profile"_s, u"brain"_s},
        {u"Storing Vectors"_s, u"cylinder.fill"_s, u"cylinder"_s},
        {u"Complete"_s, u"checkmark.circle.fill"_s, QString()},
    }};
    return styles[static_cast<std::size_t>(phase)];
}

// A count the map holds as a number; nothing when it is absent or null.
std::optional<qint64> countOf(const QVariantMap &map, const QString &key)
{
    // An absent key gives an invalid variant, which is null too. Both cases leave ok false, so a
    // missing count is never shown as zero.
    const QVariant value = map.value(key);
    bool ok = false;
    const qint64 count = value.isNull() ? 0 : value.toLongLong(&ok);
    return ok ? std::optional<qint64>(count) : std::nullopt;
}

QVariantMap counter(const QString &symbol, qint64 value, const QString &label)
{
    // The value is put in as text, so QML receives "1200" and not a number.
    return {{u"symbol"_s, symbol}, {u"value"_s, QString::number(value)}, {u"label"_s, label}};
}

} // namespace

QString phaseTitle(Phase phase) { return styleOf(phase).title; }

QString phaseBadgeSymbol(Phase phase) { return styleOf(phase).badgeSymbol; }

QString phaseTimelineSymbol(Phase phase) { return styleOf(phase).timelineSymbol; }

// Relies on the enum being declared in the order the work is done; reordering it changes the
// timeline.
bool phaseCompleted(Phase phase, Phase current) { return static_cast<int>(phase) < static_cast<int>(current); }

QString percentageText(double share)
{
    const double percent = share * 100.0;
    // Tested after the multiplication, so a share that overflows to infinity only when scaled also
    // gives "0%".
    if (!std::isfinite(percent))
        return u"0%"_s;
    // Truncation keeps an unfinished share from reading as finished: 0.999 gives 99.9 and then
    // "99%"; only 1.0 or more reaches "100%".
    return QString::number(static_cast<qint64>(std::trunc(percent))) + u'%';
}

std::optional<IndexingProgress> indexingProgressFromVariant(const QVariant &value)
{
    // QML hands a script object over as it is.
    const QVariant plain = value.typeId() == qMetaTypeId<QJSValue>() ? value.value<QJSValue>().toVariant() : value;
    // Null, a list or a plain string ends here and counts as no report.
    if (plain.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = plain.toMap();
    // The phase is the one required field. A missing message becomes an empty string and missing
    // numbers stay unset.
    const std::optional<Phase> phase = phaseFromName(map.value(u"phase"_s).toString());
    if (!phase)
        return std::nullopt;
    IndexingProgress progress{*phase, map.value(u"message"_s).toString(), countOf(map, u"filesFound"_s),
                              countOf(map, u"chunksCreated"_s), std::nullopt};
    bool ok = false;
    const QVariant share = map.value(u"percentComplete"_s);
    // The null test keeps an explicit null from being stored as a share of 0.
    if (const double number = share.toDouble(&ok); ok && !share.isNull())
        progress.percentComplete = number;
    return progress;
}

void IndexingProgressPresenter::setProgress(const QVariant &progress)
{
    // The old report is kept aside for the comparisons below. Both members are updated before the
    // first signal, so a slot that reads any property sees the new state throughout.
    const std::optional<IndexingProgress> before = std::exchange(m_progress, indexingProgressFromVariant(progress));
    m_progressValue = progress;
    // No report differs from every phase, so the arrival of the first report and the loss of the
    // last one both raise phaseChanged, which hasReport depends on.
    const auto phaseOf = [](const std::optional<IndexingProgress> &report) {
        return report ? std::optional<Phase>(report->phase) : std::nullopt;
    };
    // Treats no report as an empty message, just as message() does; a first report without a
    // message therefore raises no messageChanged.
    const auto messageOf = [](const std::optional<IndexingProgress> &report) {
        return report ? report->message : QString();
    };
    const auto countsOf = [](const std::optional<IndexingProgress> &report) {
        using Counts = std::pair<std::optional<qint64>, std::optional<qint64>>;
        return report ? Counts(report->filesFound, report->chunksCreated) : Counts();
    };
    emit progressChanged();
    if (phaseOf(before) != phaseOf(m_progress))
        emit phaseChanged();
    if (messageOf(before) != messageOf(m_progress))
        emit messageChanged();
    if (countsOf(before) != countsOf(m_progress))
        emit countersChanged();
}

void IndexingProgressPresenter::setPercentComplete(double share)
{
    if (m_percentComplete == share)
        return;
    m_percentComplete = share;
    emit percentCompleteChanged();
}

bool IndexingProgressPresenter::isComplete() const { return m_progress && m_progress->phase == Phase::complete; }

QString IndexingProgressPresenter::title() const { return m_progress ? phaseTitle(m_progress->phase) : QString(); }

QString IndexingProgressPresenter::badgeSymbol() const
{
    return m_progress ? phaseBadgeSymbol(m_progress->phase) : QString();
}

QString IndexingProgressPresenter::message() const { return m_progress ? m_progress->message : QString(); }

QVariantList IndexingProgressPresenter::counters() const
{
    QVariantList items;
    // Tests whether the count is present, not whether it is above zero, so a report of 0 files
    // still shows "0".
    if (m_progress && m_progress->filesFound)
        items.append(counter(u"doc.text"_s, *m_progress->filesFound, u"files"_s));
    if (m_progress && m_progress->chunksCreated)
        items.append(counter(u"square.grid.3x3"_s, *m_progress->chunksCreated, u"chunks"_s));
    return items;
}

QVariantList IndexingProgressPresenter::timeline() const
{
    QVariantList entries;
    if (!m_progress)
        return entries;
    // With imageOCR current, fileDiscovery is completed, imageOCR is current and the other four
    // are pending. At complete no entry is current, since that phase is not in the list.
    for (const Phase phase : kWorkingPhases) {
        const QString look = phaseCompleted(phase, m_progress->phase) ? u"completed"_s
                             : phase == m_progress->phase             ? u"current"_s
                                                                      : u"pending"_s;
        entries.append(QVariantMap{{u"phase"_s, phaseName(phase)}, {u"symbol"_s, phaseTimelineSymbol(phase)}, {u"look"_s, look}});
    }
    return entries;
}
