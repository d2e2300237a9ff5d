/*
 * Creates search hits, maps a sidecar's path back to its source document, and converts hits to and
 * from JSON. Decoding goes through the constructor, which is why a decoded hit gets a new id.
 */
#include "Models/SearchResult.h"

SearchResult::SearchResult(QString filePath, std::optional<qint64> lineNumber, QString chunk, double score)
    : id(QUuid::createUuid()), filePath(std::move(filePath)), lineNumber(lineNumber), chunk(std::move(chunk)),
      score(score)
{
}

QString SearchResult::originalFilePath() const
{
    static const QString ocrSidecar = QStringLiteral(".ocr.txt");
    static const QString textSuffix = QStringLiteral(".txt");
    // "scan.png.ocr.txt" loses the whole suffix, while "report.pdf.txt" below loses only ".txt"
    // and becomes "report.pdf". A plain "notes.txt" matches neither test and is returned
    // unchanged.
    if (filePath.endsWith(ocrSidecar))
        return filePath.chopped(ocrSidecar.size());
    if (filePath.endsWith(QLatin1String(".pdf.txt")) || filePath.endsWith(QLatin1String(".docx.txt")))
        return filePath.chopped(textSuffix.size());
    return filePath;
}

Json encodeSearchResult(const SearchResult &result)
{
    Json json = Json::object();
    json["file"] = encodeString(result.filePath);
    putOptional(json, "line", result.lineNumber, [](qint64 line) { return Json(std::int64_t(line)); });
    json["chunk"] = encodeString(result.chunk);
    json["score"] = result.score;
    return json;
}

SearchResult decodeSearchResult(const Json &json)
{
    requireObject(json);
    return SearchResult{field(json, "file", decodeString), optionalField(json, "line", decodeInteger),
                        field(json, "chunk", decodeString), field(json, "score", decodeDouble)};
}
