/*
 * Builds chat messages, labels them with a short time and converts them to and from JSON. The role
 * travels as text through a pair of functions that must stay inverse, or a saved message could not
 * be loaded. List fields hand each element to the coder of its own type, and optional fields take
 * a separate path from required ones in both directions.
 */
#include "Models/ChatMessage.h"

#include "Utilities/Clock.h"
#include "Utilities/Formatters.h"

namespace {

// Turns an unknown role into an error instead of choosing a default. The coding path is empty
// because this function does not know which key held the value.
ChatMessage::MessageRole decodeRole(const Json &json)
{
    const QString raw = decodeString(json);
    if (const auto role = messageRole(raw))
        return *role;
    throw DecodingError(DecodingError::Kind::dataCorrupted, {}, QStringLiteral("\"%1\" is not a message role").arg(raw));
}

} // namespace

// Parameters and members share names: inside the parentheses the name means the parameter, which
// is moved from. Code added to the body would therefore see emptied parameters and must use
// `this->` to reach the members. The two leading ids have the same type, so swapping them still
// compiles.
ChatMessage::ChatMessage(QString id, QString threadId, MessageRole role, QString content,
                         std::optional<QString> thinkingContent, std::optional<double> thinkingDuration,
                         std::optional<QList<SearchResult>> searchResults, bool showResultCards, QDateTime createdAt,
                         std::optional<QStringList> attachedImagePaths, std::optional<QList<ToolCall>> toolCalls)
    : id(std::move(id)), threadId(std::move(threadId)), role(role), content(std::move(content)),
      thinkingContent(std::move(thinkingContent)), thinkingDuration(thinkingDuration),
      searchResults(std::move(searchResults)), showResultCards(showResultCards), createdAt(std::move(createdAt)),
      attachedImagePaths(std::move(attachedImagePaths)), toolCalls(std::move(toolCalls))
{
}

QString ChatMessage::formattedTime() const
{
    // With no default label, the compiler can warn when a new relation is added. `Other` leaves
    // the switch for the final return, which gives every path a value. In an English locale a
    // message from 14:05 today shows "2:05 PM".
    switch (calendarRelation(createdAt, Clock::now())) {
    case CalendarRelation::Today: return formatDatePattern(createdAt, QStringLiteral("h:mm a"));
    case CalendarRelation::Yesterday: return QStringLiteral("Yesterday");
    case CalendarRelation::SameWeek: return formatDatePattern(createdAt, QStringLiteral("EEEE"));
    case CalendarRelation::Other: break;
    }
    return formatDatePattern(createdAt, QStringLiteral("MMM d"));
}

// Whatever is not `user` is written as "assistant", so a third role needs its own branch here and
// in messageRole, or it would come back as an assistant message.
QString rawValue(ChatMessage::MessageRole role)
{
    return role == ChatMessage::MessageRole::user ? QStringLiteral("user") : QStringLiteral("assistant");
}

// The match is exact: "User" or an empty text gives nothing, and the caller decides whether that
// is an error.
std::optional<ChatMessage::MessageRole> messageRole(const QString &raw)
{
    if (raw == QLatin1String("user"))
        return ChatMessage::MessageRole::user;
    if (raw == QLatin1String("assistant"))
        return ChatMessage::MessageRole::assistant;
    return std::nullopt;
}

Json encodeChatMessage(const ChatMessage &message)
{
    // These lambdas bind each list to its element coder, giving putOptional a function of one
    // argument.
    const auto searchResults = [](const QList<SearchResult> &r) { return encodeList(r, encodeSearchResult); };
    const auto paths = [](const QStringList &p) { return encodeList(p, encodeString); };
    const auto toolCalls = [](const QList<ToolCall> &c) { return encodeList(c, encodeToolCall); };

    Json json = Json::object();
    json["id"] = encodeString(message.id);
    json["threadId"] = encodeString(message.threadId);
    json["role"] = encodeString(rawValue(message.role));
    json["content"] = encodeString(message.content);
    putOptional(json, "thinkingContent", message.thinkingContent, encodeString);
    putOptional(json, "thinkingDuration", message.thinkingDuration, [](double d) { return Json(d); });
    putOptional(json, "searchResults", message.searchResults, searchResults);
    json["showResultCards"] = message.showResultCards;
    json["createdAt"] = encodeDate(message.createdAt);
    putOptional(json, "attachedImagePaths", message.attachedImagePaths, paths);
    putOptional(json, "toolCalls", message.toolCalls, toolCalls);
    return json;
}

ChatMessage decodeChatMessage(const Json &json)
{
    requireObject(json);
    const auto searchResults = [](const Json &j) { return decodeList(j, decodeSearchResult); };
    const auto paths = [](const Json &j) { return QStringList(decodeList(j, decodeString)); };
    const auto toolCalls = [](const Json &j) { return decodeList(j, decodeToolCall); };
    // Arguments go by position and must follow the constructor's parameter order. Braces make them
    // evaluate from left to right, so a record lacking both "id" and "role" reports "id".
    return ChatMessage{
        field(json, "id", decodeString),
        field(json, "threadId", decodeString),
        field(json, "role", decodeRole),
        field(json, "content", decodeString),
        optionalField(json, "thinkingContent", decodeString),
        optionalField(json, "thinkingDuration", decodeDouble),
        optionalField(json, "searchResults", searchResults),
        field(json, "showResultCards", decodeBool),
        field(json, "createdAt", decodeDate),
        optionalField(json, "attachedImagePaths", paths),
        optionalField(json, "toolCalls", toolCalls),
    };
}
