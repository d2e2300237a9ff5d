// The rows of the saved-searches sheet's "History" tab: one per history entry, newest first as
// the view model lists them, keyed by the entry's id and changed in place (KeyedListModel), so
// a cleared history slides out row by row. Main thread.
#pragma once

#include "Models/SearchHistoryEntry.h"
#include "ViewModels/KeyedListModel.h"

#include <QList>
#include <QtQml/qqmlregistration.h>

class SearchHistoryListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the saved searches model")

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        DisplayTextRole,   // SearchHistoryEntry::displayText
        ResultsTextRole,   // "12 results", also for one
        CreatedRole,       // the time since `createdAt`, relative to the clock now
    };

    explicit SearchHistoryListModel(QObject *parent = nullptr);

    [[nodiscard]] const QList<SearchHistoryEntry> &rows() const { return m_rows; }
    void reset(QList<SearchHistoryEntry> entries);
    void apply(const QList<SearchHistoryEntry> &entries);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

private:
    QList<SearchHistoryEntry> m_rows;
};
