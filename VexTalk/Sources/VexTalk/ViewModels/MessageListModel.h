// The messages of the current conversation as a list model keyed by message id. Appending,
// removing and changing one message signal that row only; `reset` replaces the whole list
// (another conversation). Each row's view state is kept by message id while the message is
// listed, so a row that a list view recycles finds its flags again, and the row's actions that
// change only that state (copy feedback, editing) are done here. The time labels are announced
// again at every local midnight of the clock. Main thread.
#pragma once

#include "Models/ChatMessage.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QTimer>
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
    enum Role {
        IdRole = Qt::UserRole + 1,
        RoleRole,
        ContentRole,
        ThinkingContentRole,
        CreatedAtRole,
        RowStateRole,
        ThinkingDurationRole,    // seconds, or undefined
        SearchResultsRole,       // the results' forms with their ids (searchResultForm); empty when absent
        ShowResultCardsRole,
        AttachedImagePathsRole,  // empty when absent
        ToolCallsRole,           // the calls' JSON forms; empty when absent
        FormattedTimeRole,
        BubbleRole,              // an assistant bubble's shape, `rawValue(AssistantBubble)`
        ThinkingTitleRole,       // the completed thinking header's title
        ThinkingWordCountRole,   // "N words"
    };

    // How long the copy feedback shows.
    static constexpr int kCopiedFeedbackMs = 1500;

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
    // For QML: the row's flags as a map with the field names (and "editSavable": the edit
    // buffer would save), and one flag or the edit text set by name.
    Q_INVOKABLE QVariantMap rowStateMap(const QString &id) const;
    Q_INVOKABLE void setRowStateValue(const QString &id, const QString &name, const QVariant &value);
    // The names `setRowStateValue` takes: the fields of MessageRowState.
    [[nodiscard]] static QStringList rowStateNames();

    // The row's actions. Copy: the clipboard cleared, then the message's content alone as plain
    // text; `showCopied` on, and off again kCopiedFeedbackMs later by the reset of this copy
    // (a second copy in between does not extend it).
    Q_INVOKABLE void copyContent(const QString &id);
    // Editing starts from the content as stored, untrimmed.
    Q_INVOKABLE void startEditing(const QString &id);
    Q_INVOKABLE void cancelEditing(const QString &id);
    // Ends editing and returns the buffer trimmed, for the edit callback; an empty text (and
    // editing goes on) when the trimmed buffer is empty.
    Q_INVOKABLE QString finishEditing(const QString &id);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();
    // A copy's reset has run (whether or not it still found the row).
    void copiedFeedbackReset(const QString &id);

private:
    void keepRowState(const ChatMessage &message);
    // Announces the time labels again when the local day of the clock is no longer the one they
    // were made on, and waits for the next midnight.
    void followTheDay();

    QList<ChatMessage> m_messages;
    QHash<QString, MessageRowState> m_rowStates;
    QDateTime m_labelsMadeAt;
    QTimer m_midnight;
};
