/*
 * Derives what the conversation view shows and permits from plain values, keeping no state. Two
 * null-tolerant tests of the last message feed both the typing indicator and the scroll target, so
 * the two agree on which row shows progress.
 */
#include "ViewModels/ConversationRules.h"

#include "Utilities/TextUtilities.h"
#include "ViewModels/ChatViewModel.h"

const ChatMessage *lastMessage(const QList<ChatMessage> &messages)
{
    // Points into the caller's list: it holds only until that list is changed or destroyed, so a
    // temporary list must not be passed.
    return messages.isEmpty() ? nullptr : &messages.last();
}

bool isEmptyAnswer(const ChatMessage *message)
{
    return message && message->role == ChatMessage::MessageRole::assistant && message->content.isEmpty();
}

bool carriesToolCalls(const ChatMessage *message)
{
    // `toolCalls` may be absent, so its presence is tested before it is dereferenced.
    return message && message->role == ChatMessage::MessageRole::assistant && message->toolCalls
        && !message->toolCalls->isEmpty();
}

bool showsTypingIndicator(bool isLoading, SearchMode mode, const ChatMessage *last)
{
    return isLoading && mode == SearchMode::chat && !isEmptyAnswer(last) && !carriesToolCalls(last);
}

LoadingScrollTarget loadingScrollTarget(const ChatMessage *last)
{
    return isEmptyAnswer(last) || carriesToolCalls(last) ? LoadingScrollTarget::lastRow
                                                         : LoadingScrollTarget::typingIndicator;
}

bool canSend(const QString &inputText, bool isLoading, bool folderIndexed)
{
    return !trimmingHorizontalWhitespace(inputText).isEmpty() && !isLoading && folderIndexed;
}

bool showsSearchStatus(bool isLoading, bool hasIndexingProgress, SearchMode mode)
{
    return isLoading && !hasIndexingProgress && mode == SearchMode::search;
}
