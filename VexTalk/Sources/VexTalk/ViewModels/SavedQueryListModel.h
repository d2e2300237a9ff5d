// The rows of the saved-searches sheet's "Saved" tab: one per saved query, in the view model's
// order, keyed by the query's id and changed in place (KeyedListModel), so a new query slides
// in, a deleted one slides out and a favourite toggle keeps its row. Main thread.
#pragma once

#include "Models/SavedQuery.h"
#include "ViewModels/KeyedListModel.h"

#include <QList>
#include <QtQml/qqmlregistration.h>

class SavedQueryListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the saved searches model")

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        DescriptionRole,  // SavedQuery::displayDescription
        IsFavoriteRole,
        LastUsedRole,     // the time since `lastUsedAt`, relative to the clock now
    };

    explicit SavedQueryListModel(QObject *parent = nullptr);

    [[nodiscard]] const QList<SavedQuery> &rows() const { return m_rows; }
    void reset(QList<SavedQuery> queries);
    void apply(const QList<SavedQuery> &queries);
    // Signals every row's time since last use again.
    void refreshTimes();

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

private:
    QList<SavedQuery> m_rows;
};
