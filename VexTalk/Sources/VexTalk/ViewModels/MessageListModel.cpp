#include "ViewModels/MessageListModel.h"

#include "Models/ChatMessage.h"

using namespace Qt::Literals::StringLiterals;

MessageListModel::MessageListModel(QObject *parent) : QAbstractListModel(parent) {}

std::optional<int> MessageListModel::indexOf(const QString &id) const
{
    for (qsizetype row = 0; row < m_messages.size(); ++row) {
        if (m_messages[row].id == id)
            return static_cast<int>(row);
    }
    return std::nullopt;
}

void MessageListModel::keepRowState(const ChatMessage &message)
{
    if (!m_rowStates.contains(message.id))
        m_rowStates.insert(message.id, MessageRowState{.showThinking = message.content.isEmpty()});
}

void MessageListModel::reset(QList<ChatMessage> messages)
{
    beginResetModel();
    m_messages = std::move(messages);
    QHash<QString, MessageRowState> kept;
    for (const ChatMessage &message : std::as_const(m_messages)) {
        if (const auto it = m_rowStates.constFind(message.id); it != m_rowStates.cend())
            kept.insert(message.id, *it);
    }
    m_rowStates = std::move(kept);
    for (const ChatMessage &message : std::as_const(m_messages))
        keepRowState(message);
    endResetModel();
    emit countChanged();
}

void MessageListModel::append(ChatMessage message)
{
    const int row = count();
    beginInsertRows({}, row, row);
    keepRowState(message);
    m_messages.append(std::move(message));
    endInsertRows();
    emit countChanged();
}

bool MessageListModel::update(const ChatMessage &message)
{
    const std::optional<int> row = indexOf(message.id);
    if (!row)
        return false;
    m_messages[*row] = message;
    emit dataChanged(index(*row), index(*row));
    return true;
}

void MessageListModel::remove(const QString &id)
{
    // Bounded by the list's length: each pass removes one row or ends.
    while (const std::optional<int> row = indexOf(id)) {
        beginRemoveRows({}, *row, *row);
        m_messages.removeAt(*row);
        endRemoveRows();
    }
    m_rowStates.remove(id);
    emit countChanged();
}

MessageRowState MessageListModel::rowState(const QString &id) const { return m_rowStates.value(id); }

void MessageListModel::setRowState(const QString &id, const MessageRowState &state)
{
    const std::optional<int> row = indexOf(id);
    if (!row || m_rowStates.value(id) == state)
        return;
    m_rowStates.insert(id, state);
    emit dataChanged(index(*row), index(*row), {RowStateRole});
}

QVariantMap MessageListModel::rowStateMap(const QString &id) const
{
    const MessageRowState state = rowState(id);
    return {{u"isHovering"_s, state.isHovering}, {u"showCopied"_s, state.showCopied},
            {u"animatingDots"_s, state.animatingDots}, {u"showThinking"_s, state.showThinking},
            {u"isEditing"_s, state.isEditing}, {u"editText"_s, state.editText}};
}

void MessageListModel::setRowStateValue(const QString &id, const QString &name, const QVariant &value)
{
    MessageRowState state = rowState(id);
    if (name == u"isHovering")
        state.isHovering = value.toBool();
    else if (name == u"showCopied")
        state.showCopied = value.toBool();
    else if (name == u"animatingDots")
        state.animatingDots = value.toBool();
    else if (name == u"showThinking")
        state.showThinking = value.toBool();
    else if (name == u"isEditing")
        state.isEditing = value.toBool();
    else if (name == u"editText")
        state.editText = value.toString();
    else
        return;
    setRowState(id, state);
}

int MessageListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const ChatMessage &message = m_messages[index.row()];
    switch (role) {
    case IdRole:
        return message.id;
    case RoleRole:
        return message.role == ChatMessage::MessageRole::user ? u"user"_s : u"assistant"_s;
    case ContentRole:
        return message.content;
    case ThinkingContentRole:
        return message.thinkingContent.value_or(QString());
    case CreatedAtRole:
        return message.createdAt;
    case RowStateRole:
        return rowStateMap(message.id);
    default:
        return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {{IdRole, "messageId"}, {RoleRole, "role"}, {ContentRole, "content"},
            {ThinkingContentRole, "thinkingContent"}, {CreatedAtRole, "createdAt"}, {RowStateRole, "rowState"}};
}
