/*
 * Turns the search program's JSON reply into SearchResult values, all or nothing: one bad entry
 * fails the whole reply. Decoding errors leave through fail(), which logs them and throws the
 * service's parse error.
 */
#include "Services/VexdigParser.h"

#include "Platform/Logger.h"
#include "Services/VexdigService.h"
#include "Utilities/TextUtilities.h"

#include <limits>

namespace {

const Logger &vexdigParserLogger()
{
    static const Logger log(QStringLiteral("com.morlenco.vextalk.parser"));
    return log;
}

SearchResult decodeEntry(const Json &entry)
{
    requireObject(entry);
    QString path = field(entry, "path", decodeString);
    const qint64 startLine = field(entry, "start_line", decodeInteger);
    QString content = field(entry, "content", decodeString);
    const double score = field(entry, "score", decodeDouble);
    std::optional<qint64> lineNumber;
    if (startLine >= 0 && startLine < std::numeric_limits<qint64>::max())
        lineNumber = startLine + 1;
    return SearchResult(std::move(path), lineNumber, std::move(content), score);
}

[[noreturn]] void fail(const QString &message)
{
    vexdigParserLogger().error(QStringLiteral("Failed to parse JSON: ") + message);
    throw VexdigService::ServiceError::parseError(message);
}

} // namespace

QList<SearchResult> VexdigParser::parseSearchResults(const QByteArray &reply)
{
    // Checked on the raw bytes before parsing, so that invalid text is refused here and does not
    // depend on how the JSON reader treats it.
    if (!decodeUtf8Strict(reply))
        fail(QStringLiteral("reply is not valid UTF-8"));
    QList<SearchResult> results;
    try {
        const Json json = parseJson(reply);
        requireObject(json);
        (void)field(json, "query", decodeString);
        results = field(json, "results", [](const Json &list) { return decodeList(list, decodeEntry); });
    } catch (const DecodingError &error) {
        fail(error.description());
    }
    vexdigParserLogger().debug(QStringLiteral("Parsed %1 search results").arg(results.size()));
    return results;
}
