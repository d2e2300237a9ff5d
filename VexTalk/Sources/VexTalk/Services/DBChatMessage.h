// The stored part of a ChatMessage, a row of "chat_messages". Reasoning text and time, image
// paths and tool calls are not stored; the search results travel as compact JSON text
// ("search_results_json", see docs/chat-database.md).
//
//   insertRow(db, DBChatMessage(message));
//   ChatMessage back = dbChatMessageFromRow(row).toChatMessage();
#pragma once

#include "Models/ChatMessage.h"

#include <QDateTime>
#include <QString>

#include <optional>

struct DBChatMessage {
    // The row of `message`. No results store NULL, an empty list `[]`; results that cannot be
    // encoded (a score that is not a finite number) are dropped and the rest is kept.
    explicit DBChatMessage(const ChatMessage &message);
    DBChatMessage(QString id, QString threadId, QString role, QString content, std::optional<QString> searchResultsJson,
                  bool showResultCards, QDateTime createdAt);

    // A message with the stored fields. A role other than "user" reads as assistant, and
    // "search_results_json" that is not a list of search results reads as no results.
    [[nodiscard]] ChatMessage toChatMessage() const;

    QString id;                                // "id"
    QString threadId;                          // "thread_id"
    QString role;                              // "role": "user" or "assistant"
    QString content;                           // "content"
    std::optional<QString> searchResultsJson;  // "search_results_json"
    bool showResultCards;                      // "show_result_cards"
    QDateTime createdAt;                       // "created_at"
};
