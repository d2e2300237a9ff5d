/*
 * Holds a conversation's messages for item views, with a second store of view flags beside them,
 * joined by message id. Changes to messages go through the reset, append, update and remove calls,
 * which keep the two stores in step; changes to flags all end in `setRowState`, which signals only
 * real changes. The copy and edit actions are built on that path and leave the messages untouched.
 * A timer that restarts itself, together with clock change signals, keeps the time labels current.
 */
#include "ViewModels/MessageListModel.h"

#include "Models/ChatMessage.h"
#include "Utilities/Clock.h"
#include "Utilities/Formatters.h"
#include "ViewModels/MessageRowRules.h"
#include "ViewModels/SearchResultRules.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// An absent list and an empty one both give an empty result, so the reader needs no separate check
// for absence.
template<typename T>
QVariantList jsonForms(const std::optional<QList<T>> &records, Json (*encode)(const T &))
{
    QVariantList forms;
    for (const T &record : records.value_or(QList<T>()))
        forms.append(variantFromJson(encode(record)));
    return forms;
}

} // namespace

MessageListModel::MessageListModel(QObject *parent) : QAbstractListModel(parent), m_labelsMadeAt(Clock::now())
{
    m_midnight.setSingleShot(true);
    // A coarse timer may be off by 5% of its interval, which over a whole day is more than an
    // hour.
    m_midnight.setTimerType(Qt::PreciseTimer);
    connect(&m_midnight, &QTimer::timeout, this, &MessageListModel::followTheDay);
    connect(&ClockChanges::shared(), &ClockChanges::moved, this, &MessageListModel::followTheDay);
    // Called directly to start the first wait; each later call starts the next one.
    followTheDay();
}

void MessageListModel::followTheDay()
{
    const QDateTime now = Clock::now();
    if (calendarRelation(m_labelsMadeAt, now) != CalendarRelation::Today) {
        m_labelsMadeAt = now;
        // Without rows, `count() - 1` would be -1 and give an invalid index.
        if (!m_messages.isEmpty())
            emit dataChanged(index(0), index(count() - 1), {FormattedTimeRole});
    }
    // A timer that fires early or late only looks again.
    const qint64 untilMidnight = now.msecsTo(nextLocalMidnight(now));
    // At 23:59:30 this waits 30000 ms. The lower bound keeps the timer from being started with
    // zero or a negative wait, and the upper one is 86400000 ms, which fits an int; on a 25-hour
    // day it fires an hour early and then waits for the rest.
    m_midnight.start(int(std::clamp<qint64>(untilMidnight, 1, 24LL * 60 * 60 * 1000)));
}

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
    // Flags already there win, so a row carried over by `reset` keeps what the user opened or
    // typed.
    if (!m_rowStates.contains(message.id))
        m_rowStates.insert(message.id, MessageRowState{.showThinking = message.content.isEmpty()});
}

void MessageListModel::reset(QList<ChatMessage> messages)
{
    beginResetModel();
    m_messages = std::move(messages);
    // States are filtered down to the ids in the new list first, and only then do new ids get
    // fresh ones. Both steps come before the reset ends, because views read the rows again at that
    // point.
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
    // The state must exist before the insertion is announced, since a view may read the new row at
    // once, and the id must be read before the message is moved away.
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
    // The row state is not touched: a message that began without content keeps its thinking
    // section as it was when content arrives.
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

// An id without a state gives the default flags.
MessageRowState MessageListModel::rowState(const QString &id) const { return m_rowStates.value(id); }

void MessageListModel::setRowState(const QString &id, const MessageRowState &state)
{
    const std::optional<int> row = indexOf(id);
    // Ignoring ids that are not listed keeps a late caller, such as the copy reset, from storing a
    // state for a removed message.
    if (!row || m_rowStates.value(id) == state)
        return;
    m_rowStates.insert(id, state);
    emit dataChanged(index(*row), index(*row), {RowStateRole});
}

QVariantMap MessageListModel::rowStateMap(const QString &id) const
{
    const MessageRowState state = rowState(id);
    // The keys must match the names `setRowStateValue` takes; "editSavable" is derived from the
    // edit text and cannot be set.
    return {{u"isHovering"_s, state.isHovering}, {u"showCopied"_s, state.showCopied},
            {u"animatingDots"_s, state.animatingDots}, {u"showThinking"_s, state.showThinking},
            {u"isEditing"_s, state.isEditing}, {u"editText"_s, state.editText},
            {u"editSavable"_s, savedEditText(state.editText).has_value()}};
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

QStringList MessageListModel::rowStateNames()
{
    return {u"isHovering"_s, u"showCopied"_s, u"animatingDots"_s, u"showThinking"_s, u"isEditing"_s, u"editText"_s};
}

void MessageListModel::copyContent(const QString &id)
{
    const std::optional<int> row = indexOf(id);
    if (!row)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_messages[*row].content);
    setRowStateValue(id, u"showCopied"_s, true);
    // The model is the timer's context, so the callback is dropped if the model is destroyed
    // first, and the id is captured by value because the reference ends with this call. With
    // copies at 0 and 1000 ms, the flag goes off at 1500; the reset at 2500 finds it off already
    // and changes nothing, but still emits its signal.
    QTimer::singleShot(kCopiedFeedbackMs, this, [this, id] {
        setRowStateValue(id, u"showCopied"_s, false);
        emit copiedFeedbackReset(id);
    });
}

void MessageListModel::startEditing(const QString &id)
{
    const std::optional<int> row = indexOf(id);
    if (!row)
        return;
    MessageRowState state = rowState(id);
    state.editText = m_messages[*row].content;
    state.isEditing = true;
    setRowState(id, state);
}

void MessageListModel::cancelEditing(const QString &id)
{
    MessageRowState state = rowState(id);
    state.isEditing = false;
    state.editText.clear();
    setRowState(id, state);
}

QString MessageListModel::finishEditing(const QString &id)
{
    MessageRowState state = rowState(id);
    // The trimmed text is taken before the buffer is cleared. The message itself is not changed
    // here; that is left to the caller.
    const std::optional<QString> text = savedEditText(state.editText);
    if (!text)
        return {};
    state.isEditing = false;
    state.editText.clear();
    setRowState(id, state);
    return *text;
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
    case ThinkingDurationRole:
        // An invalid QVariant reaches QML as undefined, which keeps a missing duration apart from
        // one of 0 seconds.
        return message.thinkingDuration ? QVariant(*message.thinkingDuration) : QVariant();
    case SearchResultsRole: {
        QVariantList forms;
        for (const SearchResult &result : message.searchResults.value_or(QList<SearchResult>()))
            forms.append(searchResultForm(result));
        return forms;
    }
    case ShowResultCardsRole:
        return message.showResultCards;
    case AttachedImagePathsRole:
        return message.attachedImagePaths.value_or(QStringList());
    case ToolCallsRole:
        return jsonForms(message.toolCalls, encodeToolCall);
    case FormattedTimeRole:
        return message.formattedTime();
    case BubbleRole:
        return rawValue(assistantBubble(message.content, message.thinkingContent));
    case ThinkingTitleRole:
        return completedThinkingTitle(message.thinkingDuration);
    case ThinkingWordCountRole:
        return thinkingWordCountText(message.thinkingContent.value_or(QString()));
    default:
        return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    // QML delegates reach roles by these names, so a role added to the enum needs an entry here as
    // well as a case in `data`.
    return {{IdRole, "messageId"},
            {RoleRole, "role"},
            {ContentRole, "content"},
            {ThinkingContentRole, "thinkingContent"},
            {CreatedAtRole, "createdAt"},
            {RowStateRole, "rowState"},
            {ThinkingDurationRole, "thinkingDuration"},
            {SearchResultsRole, "searchResults"},
            {ShowResultCardsRole, "showResultCards"},
            {AttachedImagePathsRole, "attachedImagePaths"},
            {ToolCallsRole, "toolCalls"},
            {FormattedTimeRole, "formattedTime"},
            {BubbleRole, "bubble"},
            {ThinkingTitleRole, "thinkingTitle"},
            {ThinkingWordCountRole, "thinkingWordCount"}};
}
