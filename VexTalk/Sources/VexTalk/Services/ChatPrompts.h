// The two prompts of every chat request of the AI service (blocking and streamed, every
// provider): a system prompt with the assistant's rules, chosen by whether search hits were
// given, and a user prompt with the recent conversation, the question, the document context
// and a closing instruction. Lengths and cuts count grapheme clusters.
//
//   const ChatPrompts prompts = buildPrompts(query, hits, history, false);
//   messages = {{"system", prompts.system}, {"user", prompts.user}};
#pragma once

#include "Models/SearchResult.h"

#include <QList>
#include <QString>

// One earlier message of a conversation as the providers see it.
struct ConversationEntry {
    QString role;  // "user", "assistant", ...
    QString content;
};

struct ChatPrompts {
    QString system;
    QString user;
};

// Uses at most the first two of `searchResults` (best first) and the last eight of `history`
// (oldest first); `disableThinking` appends the "/no_think" directive to the system prompt.
// Logs the counts at info level and the prompt texts at debug level (they carry the user's
// documents and conversation).
[[nodiscard]] ChatPrompts buildPrompts(const QString &query, const QList<SearchResult> &searchResults,
                                       const QList<ConversationEntry> &history, bool disableThinking);
