// One hit of a folder search: a chunk of an indexed file, where it starts and how well it
// matched. Every construction and every decode makes a new `id` (the row key of lists); the
// id is never written, so two decodes of the same JSON are two distinct results.
//
//   SearchResult hit(u"/docs/scan.png.ocr.txt"_s, 3, chunkText, 0.82);
//   hit.originalFilePath();  // "/docs/scan.png"
#pragma once

#include "Models/JsonCoding.h"

#include <QString>
#include <QUuid>

#include <optional>

struct SearchResult {
    SearchResult(QString filePath, std::optional<qint64> lineNumber, QString chunk, double score);

    QUuid id;                           // fixed
    QString filePath;                   // fixed; a text sidecar's path for converted documents
    std::optional<qint64> lineNumber;   // fixed; first line of the chunk, counted from 1
    QString chunk;                      // fixed
    double score;                       // higher is better

    // The document the user has: `filePath` without the ".ocr.txt" of an image's sidecar or
    // the ".txt" of a ".pdf.txt" or ".docx.txt" sidecar (exact, case-sensitive suffixes).
    [[nodiscard]] QString originalFilePath() const;
};

// {"file", "line", "chunk", "score"}: "line" is left out when absent; other keys are skipped
// when decoding, and a present "line" must be an integer.
[[nodiscard]] Json encodeSearchResult(const SearchResult &result);
[[nodiscard]] SearchResult decodeSearchResult(const Json &json);
