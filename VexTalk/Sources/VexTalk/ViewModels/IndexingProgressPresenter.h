// What the indexing progress card shows for one report: the phase's title and symbols, the
// percentage, the counters present and the timeline of the six working phases, each entry
// completed, current or pending by the current phase alone. The card gives the report as a
// map with the record's field names and the phase's case name ({"phase": "imageOCR",
// "message", "filesFound", "chunksCreated", "percentComplete"}; null while there is none)
// and the share done separately. Each property announces a change only when its value has
// changed, so a report that moves the message alone leaves the rest of the card as it was.
// QML type `IndexingProgressPresenter`; main thread.
#pragma once

#include "Models/IndexingProgress.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>

// "Discovering Files", "Processing Images", … "Complete".
[[nodiscard]] QString phaseTitle(IndexingProgress::Phase phase);
// The system symbol of the phase's badge ("doc.text.magnifyingglass" … "checkmark.circle.fill").
[[nodiscard]] QString phaseBadgeSymbol(IndexingProgress::Phase phase);
// The system symbol of the phase's timeline entry; empty for `complete`, which has none.
[[nodiscard]] QString phaseTimelineSymbol(IndexingProgress::Phase phase);
// Whether `phase` comes strictly before `current` in declaration order; at `complete` every
// working phase has.
[[nodiscard]] bool phaseCompleted(IndexingProgress::Phase phase, IndexingProgress::Phase current);
// The integer part of share × 100 (in double arithmetic, so 0.29 gives "28%") and "%"; "0%"
// for a share that is not a finite number.
[[nodiscard]] QString percentageText(double share);

// The phases the timeline shows: all but `complete`.
inline constexpr std::array<IndexingProgress::Phase, 6> kWorkingPhases{
    IndexingProgress::Phase::fileDiscovery,      IndexingProgress::Phase::imageOCR,
    IndexingProgress::Phase::documentExtraction, IndexingProgress::Phase::semanticChunking,
    IndexingProgress::Phase::embeddingGeneration, IndexingProgress::Phase::vectorStorage};

// The report a card is given; nothing for null, a map without a known phase or anything else.
[[nodiscard]] std::optional<IndexingProgress> indexingProgressFromVariant(const QVariant &value);

class IndexingProgressPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(double percentComplete READ percentComplete WRITE setPercentComplete NOTIFY percentCompleteChanged)
    Q_PROPERTY(bool hasReport READ hasReport NOTIFY phaseChanged)
    Q_PROPERTY(bool isComplete READ isComplete NOTIFY phaseChanged)
    Q_PROPERTY(QString title READ title NOTIFY phaseChanged)
    Q_PROPERTY(QString badgeSymbol READ badgeSymbol NOTIFY phaseChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString percentageText READ percentageText NOTIFY percentCompleteChanged)
    // [{"symbol", "value", "label"}]: files, then chunks, each only when the report has it.
    Q_PROPERTY(QVariantList counters READ counters NOTIFY countersChanged)
    // [{"phase", "symbol", "look"}] for the six working phases; look is "completed",
    // "current" or "pending".
    Q_PROPERTY(QVariantList timeline READ timeline NOTIFY phaseChanged)

public:
    explicit IndexingProgressPresenter(QObject *parent = nullptr) : QObject(parent) {}

    [[nodiscard]] QVariant progress() const { return m_progressValue; }
    void setProgress(const QVariant &progress);
    [[nodiscard]] double percentComplete() const { return m_percentComplete; }
    void setPercentComplete(double share);

    [[nodiscard]] bool hasReport() const { return m_progress.has_value(); }
    [[nodiscard]] bool isComplete() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString badgeSymbol() const;
    [[nodiscard]] QString message() const;
    [[nodiscard]] QString percentageText() const { return ::percentageText(m_percentComplete); }
    [[nodiscard]] QVariantList counters() const;
    [[nodiscard]] QVariantList timeline() const;

signals:
    void progressChanged();
    // The phase or whether there is a report at all.
    void phaseChanged();
    void messageChanged();
    void countersChanged();
    void percentCompleteChanged();

private:
    QVariant m_progressValue;
    std::optional<IndexingProgress> m_progress;
    double m_percentComplete = 0.0;
};
