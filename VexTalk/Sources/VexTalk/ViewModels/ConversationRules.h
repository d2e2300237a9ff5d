// The rules the conversation view follows, as pure functions of the view model's state: when
// the typing indicator shows, where the list scrolls when a chat request starts, when the
// composer may send and when the folder search status shows. `ChatViewModel` publishes them.
//
//   if (showsTypingIndicator(model.isLoading(), model.searchMode(), lastMessage(model.messages())))
//       ...
#pragma once

#include "Models/ChatMessage.h"

#include <QList>
#include <QString>

enum class SearchMode;

// Where the list scrolls when loading starts in chat mode.
enum class LoadingScrollTarget { lastRow, typingIndicator };

// The last message of `messages`, or null for none.
[[nodiscard]] const ChatMessage *lastMessage(const QList<ChatMessage> &messages);
// An assistant message without content.
[[nodiscard]] bool isEmptyAnswer(const ChatMessage *message);
// An assistant message with at least one tool call.
[[nodiscard]] bool carriesToolCalls(const ChatMessage *message);

// Loading, in chat mode, and the last message (or none) neither an empty answer nor one that
// carries tool calls.
[[nodiscard]] bool showsTypingIndicator(bool isLoading, SearchMode mode, const ChatMessage *last);
// The last row when it is an empty answer or carries tool calls (it draws its own progress),
// the typing indicator otherwise.
[[nodiscard]] LoadingScrollTarget loadingScrollTarget(const ChatMessage *last);
// The text with spaces and tabs trimmed is not empty, nothing is loading and the folder is
// indexed. Line breaks count as text.
[[nodiscard]] bool canSend(const QString &inputText, bool isLoading, bool folderIndexed);
// A folder search is running: loading in search mode while no indexing progress shows.
[[nodiscard]] bool showsSearchStatus(bool isLoading, bool hasIndexingProgress, SearchMode mode);
