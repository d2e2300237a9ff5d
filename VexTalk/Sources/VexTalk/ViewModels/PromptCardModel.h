// The cards of the prompt library's grid: the templates the filters leave, in their order, keyed
// by id. `apply` changes the list in place to another selection of the same templates (rows
// that went are removed, new ones inserted, changed ones signal their data), so the grid keeps
// its position and the delegates of the other cards. Main thread.
#pragma once

#include "Models/PromptTemplate.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

class PromptCardModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the prompt library model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        PromptIdRole = Qt::UserRole + 1,
        TitleRole,
        PromptRole,
        CategoryRole,
        IconRole,
        IsBuiltinRole,
        IsFavoriteRole,
        BadgeColorRole,  // the Theme colour name of the category badge
    };

    explicit PromptCardModel(QObject *parent = nullptr);

    [[nodiscard]] const QList<PromptTemplate> &cards() const { return m_cards; }
    [[nodiscard]] int count() const { return int(m_cards.size()); }

    // `cards` must keep the relative order of the cards shown now that it still holds (both are
    // selections of one list); otherwise the list is replaced whole.
    void apply(const QList<PromptTemplate> &cards);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    void removeCardsNotIn(const QList<PromptTemplate> &cards);
    void insertAndUpdate(const QList<PromptTemplate> &cards);

    QList<PromptTemplate> m_cards;
};
