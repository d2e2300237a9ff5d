// The file buttons of an assistant message's search results for `FileButtonsView.qml`: the
// results of `fileButtonResults`, each a map of "id", "name" (the document's name),
// "percentText" and "percentColor"; `reveal(index)` shows that button's document in the file
// manager. Set `results` to the message's `searchResults` role. QML type `FileButtonsModel`;
// main thread.
#pragma once

#include "Models/SearchResult.h"

#include <QList>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class FileButtonsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList results READ results WRITE setResults NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList buttons READ buttons NOTIFY resultsChanged)

public:
    explicit FileButtonsModel(QObject *parent = nullptr) : QObject(parent) {}

    [[nodiscard]] QVariantList results() const { return m_results; }
    void setResults(const QVariantList &results);
    [[nodiscard]] QVariantList buttons() const { return m_buttons; }

    Q_INVOKABLE void reveal(int index) const;

signals:
    void resultsChanged();

private:
    QVariantList m_results;
    QList<SearchResult> m_shown;
    QVariantList m_buttons;
};
