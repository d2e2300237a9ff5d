/*
 * Converts a chat message to its flat row form and back, with the search results carried as JSON
 * text. Encoding gives up the whole list when one score cannot be written, and decoding turns text
 * that raises a DecodingError into no results, so a message outlives the loss of its hits.
 */
#include "Services/DBChatMessage.h"

#include <algorithm>
#include <cmath>

namespace {

std::optional<QString> encodeResults(const std::optional<QList<SearchResult>> &results)
{
    if (!results)
        return std::nullopt;
    // JSON has no form for NaN or infinity; such a list is not stored rather than stored broken.
    if (std::any_of(results->begin(), results->end(), [](const SearchResult &r) { return !std::isfinite(r.score); }))
        return std::nullopt;
    // An empty list reaches this line and is encoded as a list, which keeps it distinct from
    // absent results.
    return QString::fromUtf8(compactJson(encodeList(*results, encodeSearchResult)));
}

std::optional<QList<SearchResult>> decodeResults(const std::optional<QString> &json)
{
    if (!json)
        return std::nullopt;
    try {
        return decodeList(parseJson(json->toUtf8()), decodeSearchResult);
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

} // namespace

DBChatMessage::DBChatMessage(const ChatMessage &message)
    : DBChatMessage(message.id, message.threadId, rawValue(message.role), message.content,
                    encodeResults(message.searchResults), message.showResultCards, message.createdAt)
{
}

DBChatMessage::DBChatMessage(QString id, QString threadId, QString role, QString content,
                             std::optional<QString> searchResultsJson, bool showResultCards, QDateTime createdAt)
    : id(std::move(id)), threadId(std::move(threadId)), role(std::move(role)), content(std::move(content)),
      searchResultsJson(std::move(searchResultsJson)), showResultCards(showResultCards), createdAt(std::move(createdAt))
{
}

ChatMessage DBChatMessage::toChatMessage() const
{
    // The empty optionals stand for the parts a row does not hold. The fallback role keeps a row
    // with an unknown role readable instead of failing the load.
    return ChatMessage(id, threadId, messageRole(role).value_or(ChatMessage::MessageRole::assistant), content,
                       std::nullopt, std::nullopt, decodeResults(searchResultsJson), showResultCards, createdAt,
                       std::nullopt, std::nullopt);
}
