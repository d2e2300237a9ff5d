// The card section of an assistant message's search results for `SearchResultsSection.qml`:
// the header texts and the two card groups of `resultCardGroups`, each card a map of "id",
// "rank", "isTopResult" and "result" (the form `SearchResultCard.qml` takes). Set `results` to
// the message's `searchResults` role; the same list again changes nothing. QML type
// `SearchResultsSectionModel`; main thread.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class SearchResultsSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList results READ results WRITE setResults NOTIFY resultsChanged)
    Q_PROPERTY(QString headerText READ headerText NOTIFY resultsChanged)
    Q_PROPERTY(QString matchText READ matchText NOTIFY resultsChanged)
    Q_PROPERTY(QString matchColor READ matchColor NOTIFY resultsChanged)
    Q_PROPERTY(bool labelled READ labelled NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList relatedCards READ relatedCards NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList topCards READ topCards NOTIFY resultsChanged)

public:
    explicit SearchResultsSectionModel(QObject *parent = nullptr) : QObject(parent) {}

    [[nodiscard]] QVariantList results() const { return m_results; }
    void setResults(const QVariantList &results);
    [[nodiscard]] QString headerText() const { return m_headerText; }
    [[nodiscard]] QString matchText() const { return m_matchText; }
    [[nodiscard]] QString matchColor() const { return m_matchColor; }
    [[nodiscard]] bool labelled() const { return m_labelled; }
    [[nodiscard]] QVariantList relatedCards() const { return m_relatedCards; }
    [[nodiscard]] QVariantList topCards() const { return m_topCards; }

signals:
    void resultsChanged();

private:
    QVariantList m_results;
    QString m_headerText;
    QString m_matchText;
    QString m_matchColor;
    bool m_labelled = false;
    QVariantList m_relatedCards;
    QVariantList m_topCards;
};
