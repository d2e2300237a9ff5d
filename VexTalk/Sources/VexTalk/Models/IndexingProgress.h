// One progress record of a folder-indexing run: made by the folder indexer, published by the
// chat window and drawn by the indexing progress view.
#pragma once

#include "Models/JsonCoding.h"

#include <QString>

#include <array>
#include <optional>

struct IndexingProgress {
    enum class Phase { fileDiscovery, imageOCR, documentExtraction, semanticChunking, embeddingGeneration, vectorStorage, complete };

    Phase phase;
    QString message;                        // one line for the user, beginning with an emoji
    std::optional<qint64> filesFound;       // files the search program found, when it said
    std::optional<qint64> chunksCreated;    // chunks, embeddings or stored chunks, when it said
    std::optional<double> percentComplete;  // fraction of the whole run, 0 to 1

    bool operator==(const IndexingProgress &) const = default;
};

// Every phase in declaration order.
inline constexpr std::array<IndexingProgress::Phase, 7> kIndexingPhases{
    IndexingProgress::Phase::fileDiscovery,      IndexingProgress::Phase::imageOCR,
    IndexingProgress::Phase::documentExtraction, IndexingProgress::Phase::semanticChunking,
    IndexingProgress::Phase::embeddingGeneration, IndexingProgress::Phase::vectorStorage,
    IndexingProgress::Phase::complete};

// The phase's case name, as the views receive it: "fileDiscovery" … "complete".
[[nodiscard]] QString phaseName(IndexingProgress::Phase phase);
// The phase of exactly that case name; nothing for any other text.
[[nodiscard]] std::optional<IndexingProgress::Phase> phaseFromName(const QString &name);

// {"phase", "message", "filesFound", "chunksCreated", "percentComplete"}, the phase as its case
// name, the three counts left out when absent: the form the chat window publishes to QML and
// the preview seeds read.
[[nodiscard]] Json encodeIndexingProgress(const IndexingProgress &progress);
[[nodiscard]] IndexingProgress decodeIndexingProgress(const Json &json);
