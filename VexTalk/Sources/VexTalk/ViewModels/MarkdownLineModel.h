// The lines of one text block of a message, by position: kind ("empty", "plain", "bullet",
// "numbered"), prefix, richText and plainText; `widestPrefix`, the longest numbered
// prefix of the block, sizes one number box for all its items, so "9." and "10." align.
// Made by `MarkdownContentModel`.
#pragma once

#include "ViewModels/MarkdownRenderer.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

class MarkdownLineModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by MarkdownContentModel")
    Q_PROPERTY(QString widestPrefix READ widestPrefix NOTIFY widestPrefixChanged)

public:
    enum Role { KindRole = Qt::UserRole + 1, PrefixRole, TextRole, PlainTextRole };

    explicit MarkdownLineModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}

    // Changes the rows whose line differs, then adds or removes rows at the end.
    void update(const QList<RenderedLine> &lines);
    [[nodiscard]] const QList<RenderedLine> &lines() const { return m_lines; }
    [[nodiscard]] QString widestPrefix() const { return m_widestPrefix; }

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    void widestPrefixChanged();

private:
    QList<RenderedLine> m_lines;
    QString m_widestPrefix;
};
