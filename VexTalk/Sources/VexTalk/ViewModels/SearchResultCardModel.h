// One search result card for `SearchResultCard.qml`: what it shows of `result` (a result's
// form, SearchResultRules.h) and its own view state, expanded and hovered, both false when the
// card is made. `copy()` puts the whole chunk on the clipboard, `reveal()` shows the document
// in the file manager. QML type `SearchResultCardModel`; main thread.
#pragma once

#include "Models/SearchResult.h"

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class SearchResultCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantMap result READ result WRITE setResult NOTIFY resultChanged)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
    Q_PROPERTY(bool hovered READ hovered WRITE setHovered NOTIFY hoveredChanged)
    Q_PROPERTY(QString fileIcon READ fileIcon NOTIFY resultChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY resultChanged)
    // "Line 42"; empty without a line number.
    Q_PROPERTY(QString lineText READ lineText NOTIFY resultChanged)
    Q_PROPERTY(QString percentText READ percentText NOTIFY resultChanged)
    Q_PROPERTY(QString starSymbol READ starSymbol NOTIFY resultChanged)
    Q_PROPERTY(QString scoreColor READ scoreColor NOTIFY resultChanged)
    Q_PROPERTY(bool longChunk READ longChunk NOTIFY resultChanged)
    Q_PROPERTY(QString displayedSnippet READ displayedSnippet NOTIFY snippetChanged)
    Q_PROPERTY(QString shortPath READ shortPath NOTIFY resultChanged)

public:
    explicit SearchResultCardModel(QObject *parent = nullptr);

    [[nodiscard]] QVariantMap result() const { return m_form; }
    void setResult(const QVariantMap &form);
    [[nodiscard]] bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    [[nodiscard]] bool hovered() const { return m_hovered; }
    void setHovered(bool hovered);

    [[nodiscard]] QString fileIcon() const;
    [[nodiscard]] QString fileName() const;
    [[nodiscard]] QString lineText() const;
    [[nodiscard]] QString percentText() const;
    [[nodiscard]] QString starSymbol() const;
    [[nodiscard]] QString scoreColor() const;
    [[nodiscard]] bool longChunk() const;
    [[nodiscard]] QString displayedSnippet() const;
    [[nodiscard]] QString shortPath() const;

    Q_INVOKABLE void toggleExpanded() { setExpanded(!m_expanded); }
    Q_INVOKABLE void copy() const;
    Q_INVOKABLE void reveal() const;

signals:
    void resultChanged();
    void expandedChanged();
    void hoveredChanged();
    void snippetChanged();

private:
    QVariantMap m_form;
    SearchResult m_result;
    bool m_expanded = false;
    bool m_hovered = false;
};
