// One bubble of a conversation. Identified by `id` (no field-wise equality); `content`,
// `thinkingContent`, `thinkingDuration` and `toolCalls` change while an answer streams in,
// the other fields stay as made. Absent and empty lists differ: an absent `searchResults`
// is written as no key, an empty one as [].
//
//   ChatMessage message(newUUID(), thread.id, ChatMessage::MessageRole::user, text, std::nullopt,
//                       std::nullopt, std::nullopt, false, Clock::now(), std::nullopt, std::nullopt);
#pragma once

#include "Models/JsonCoding.h"
#include "Models/SearchResult.h"
#include "Models/ToolCall.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct ChatMessage {
    enum class MessageRole { user, assistant };

    ChatMessage(QString id, QString threadId, MessageRole role, QString content, std::optional<QString> thinkingContent,
                std::optional<double> thinkingDuration, std::optional<QList<SearchResult>> searchResults,
                bool showResultCards, QDateTime createdAt, std::optional<QStringList> attachedImagePaths,
                std::optional<QList<ToolCall>> toolCalls);

    QString id;
    QString threadId;
    MessageRole role;
    QString content;
    std::optional<QString> thinkingContent;
    std::optional<double> thinkingDuration;  // seconds
    std::optional<QList<SearchResult>> searchResults;
    bool showResultCards;  // draw `searchResults` as result cards
    QDateTime createdAt;
    std::optional<QStringList> attachedImagePaths;
    std::optional<QList<ToolCall>> toolCalls;

    // The short time label, against `Clock::now()` in the user's locale and time zone: "h:mm a"
    // today, "Yesterday", the weekday ("EEEE") within the same week, else "MMM d".
    [[nodiscard]] QString formattedTime() const;
};

// "user" or "assistant".
[[nodiscard]] QString rawValue(ChatMessage::MessageRole role);
[[nodiscard]] std::optional<ChatMessage::MessageRole> messageRole(const QString &raw);

// Keys: the field names in declaration order. "id", "threadId", "role", "content",
// "showResultCards" and "createdAt" are required; the other five are left out when absent.
[[nodiscard]] Json encodeChatMessage(const ChatMessage &message);
[[nodiscard]] ChatMessage decodeChatMessage(const Json &json);
