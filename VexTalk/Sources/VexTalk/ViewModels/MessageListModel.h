// The messages of the current conversation as a list model keyed by message id. Appending,
// removing and changing one message signal that row only; `reset` replaces the whole list
// (another conversation). Each row's view state is kept by message id while the message is
// listed, so a row that a list view recycles finds its flags again. Main thread.
#pragma once

#include "Models/ChatMessage.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The view state of one message row.
struct MessageRowState {
    bool isHovering = false;
    bool showCopied = false;
    bool animatingDots = false;
    bool showThinking = false;  // open at first for a message without content
    bool isEditing = false;
    QString editText;

    bool operator==(const MessageRowState &) const = default;
};

class MessageListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the chat view model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, RoleRole, ContentRole, ThinkingContentRole, CreatedAtRole, RowStateRole };

    explicit MessageListModel(QObject *parent = nullptr);

    [[nodiscard]] const QList<ChatMessage> &messages() const { return m_messages; }
    [[nodiscard]] int count() const { return static_cast<int>(m_messages.size()); }
    // The index of the first message with `id`.
    [[nodiscard]] std::optional<int> indexOf(const QString &id) const;

    void reset(QList<ChatMessage> messages);
    void append(ChatMessage message);
    // Replaces the listed message with the same id; false when it is not listed.
    bool update(const ChatMessage &message);
    // Removes every message with `id`; the others keep their order.
    void remove(const QString &id);

    [[nodiscard]] MessageRowState rowState(const QString &id) const;
    void setRowState(const QString &id, const MessageRowState &state);
    // For QML: the row's flags as a map with the field names, and one flag or the edit text
    // set by name.
    Q_INVOKABLE QVariantMap rowStateMap(const QString &id) const;
    Q_INVOKABLE void setRowStateValue(const QString &id, const QString &name, const QVariant &value);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    void keepRowState(const ChatMessage &message);

    QList<ChatMessage> m_messages;
    QHash<QString, MessageRowState> m_rowStates;
};
