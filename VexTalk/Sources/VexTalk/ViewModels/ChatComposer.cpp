// What the conversation view calls and reads: the starters of the message operations, the
// input field's wiring and the published rules of the list and the composer.
#include "ViewModels/ChatViewModel.h"

#include "Utilities/VexTalkError.h"
#include "ViewModels/ConversationRules.h"
#include "ViewModels/OCRTextFieldController.h"

#include <exception>

using namespace Qt::Literals::StringLiterals;

// A QCoro task starts when it is called, so sendMessage() has already run up to its first
// suspension when this returns.
void ChatViewModel::send()
{
    (void)awaitStarted(this, sendMessage(), u"Failed to send message: "_s);  // runs on by itself
}

void ChatViewModel::regenerate()
{
    (void)awaitStarted(this, regenerateLastResponse(), u"Failed to regenerate response: "_s);
}

// editMessage() takes its strings by value, so the caller's may go away while it runs.
void ChatViewModel::edit(const QString &messageId, const QString &newContent)
{
    (void)awaitStarted(this, editMessage(messageId, newContent), u"Failed to edit message: "_s);
}

// Wraps a task that nobody awaits. Without the catch here its exception would be lost with the
// dropped task; it is logged instead, provided the view model still exists.
QCoro::Task<> ChatViewModel::awaitStarted(QPointer<ChatViewModel> self, QCoro::Task<> task, QString failurePrefix)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        if (self)
            self->m_logger.error(failurePrefix + errorDescription(error));
    }
}

// Runs when the input field reports a changed text. The next Up then starts at the newest entry
// again and keeps the text of that moment as the draft.
void ChatViewModel::endHistoryBrowsing()
{
    m_historyIndex = -1;
    m_tempInput.clear();
}

bool ChatViewModel::loadingScrollsToLastRow() const
{
    return loadingScrollTarget(lastMessage(messages())) == LoadingScrollTarget::lastRow;
}

void ChatViewModel::attachInputField(OCRTextFieldController *field)
{
    if (!field)
        return;
    field->bindText(this, u"inputText"_s);
    // The field may outlive the view model, so the callbacks hold a guarded pointer and do nothing
    // once it is null.
    const QPointer<ChatViewModel> self(this);
    // Turns a member function without parameters into a callback for the field.
    const auto forward = [self](void (ChatViewModel::*operation)()) {
        return [self, operation] {
            if (self)
                (self->*operation)();
        };
    };
    field->setCallbacks({.onSubmit = forward(&ChatViewModel::send),
                         .onUpArrow = forward(&ChatViewModel::navigateHistoryUp),
                         .onDownArrow = forward(&ChatViewModel::navigateHistoryDown),
                         .onTextChanged = forward(&ChatViewModel::endHistoryBrowsing)});
}

// Builds a snapshot: a list already handed out does not follow later changes of m_attachedFiles.
QVariantList ChatViewModel::attachedFileItems() const
{
    QVariantList items;
    for (const AttachedFile &file : m_attachedFiles) {
        items.append(QVariantMap{{u"id"_s, file.id},
                                 {u"name"_s, file.name},
                                 {u"path"_s, file.path},
                                 {u"size"_s, file.size},
                                 {u"mimeType"_s, file.mimeType},
                                 {u"iconName"_s, file.iconName()}});
    }
    return items;
}

// Connects what the rules read to updateConversationRules() and calls it once at the end, so the
// published values are right before the first signal. A rule that reads something new needs its
// signal connected here too.
void ChatViewModel::followConversationRules()
{
    for (const auto signal : {&ChatViewModel::isLoadingChanged, &ChatViewModel::searchModeChanged,
                              &ChatViewModel::inputTextChanged, &ChatViewModel::folderIndexedChanged,
                              &ChatViewModel::indexingProgressChanged})
        connect(this, signal, this, &ChatViewModel::updateConversationRules);
    // The indicator reads the count and the last row.
    connect(&m_messages, &MessageListModel::countChanged, this, &ChatViewModel::updateConversationRules);
    connect(&m_messages, &MessageListModel::modelReset, this, &ChatViewModel::updateConversationRules);
    // A streamed answer changes its row with each flush. The rules read no row but the last, so a
    // change that ends above it is skipped.
    connect(&m_messages, &MessageListModel::dataChanged, this, [this](const QModelIndex &, const QModelIndex &bottom) {
        if (bottom.row() == m_messages.count() - 1)
            updateConversationRules();
    });
    updateConversationRules();
}

void ChatViewModel::updateConversationRules()
{
    // Stores the value before it emits, so a slot that reads the property gets the new one; an
    // unchanged value emits nothing.
    const auto publish = [this](bool &field, bool value, void (ChatViewModel::*changed)()) {
        if (field == value)
            return;
        field = value;
        emit(this->*changed)();
    };
    // The leading :: calls the free function that holds the rule, not a member of the same name.
    publish(m_showsTypingIndicator, ::showsTypingIndicator(m_isLoading, m_searchMode, lastMessage(messages())),
            &ChatViewModel::showsTypingIndicatorChanged);
    publish(m_canSend, ::canSend(m_inputText, m_isLoading, m_folderIndexed), &ChatViewModel::canSendChanged);
    publish(m_showsSearchStatus, ::showsSearchStatus(m_isLoading, m_indexingProgress.has_value(), m_searchMode),
            &ChatViewModel::showsSearchStatusChanged);
}
