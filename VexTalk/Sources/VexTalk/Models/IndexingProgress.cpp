#include "Models/IndexingProgress.h"

#include <array>
#include <utility>

namespace {

using Phase = IndexingProgress::Phase;

constexpr std::array<std::pair<Phase, const char *>, 7> kPhaseNames{{
    {Phase::fileDiscovery, "fileDiscovery"},
    {Phase::imageOCR, "imageOCR"},
    {Phase::documentExtraction, "documentExtraction"},
    {Phase::semanticChunking, "semanticChunking"},
    {Phase::embeddingGeneration, "embeddingGeneration"},
    {Phase::vectorStorage, "vectorStorage"},
    {Phase::complete, "complete"},
}};

Phase decodePhase(const Json &value)
{
    const QString name = decodeString(value);
    for (const auto &[phase, caseText] : kPhaseNames) {
        if (name == QLatin1String(caseText))
            return phase;
    }
    throw DecodingError(DecodingError::Kind::dataCorrupted, {}, QStringLiteral("no phase is named \"%1\"").arg(name));
}

} // namespace

QString caseName(IndexingProgress::Phase phase)
{
    for (const auto &[candidate, caseText] : kPhaseNames) {
        if (candidate == phase)
            return QString::fromLatin1(caseText);
    }
    return {};
}

Json encodeIndexingProgress(const IndexingProgress &progress)
{
    Json json = Json::object();
    json["phase"] = encodeString(caseName(progress.phase));
    json["message"] = encodeString(progress.message);
    putOptional(json, "filesFound", progress.filesFound, [](qint64 count) { return std::int64_t(count); });
    putOptional(json, "chunksCreated", progress.chunksCreated, [](qint64 count) { return std::int64_t(count); });
    putOptional(json, "percentComplete", progress.percentComplete, [](double share) { return share; });
    return json;
}

IndexingProgress decodeIndexingProgress(const Json &json)
{
    requireObject(json);
    return IndexingProgress{
        .phase = field(json, "phase", decodePhase),
        .message = field(json, "message", decodeString),
        .filesFound = optionalField(json, "filesFound", decodeInteger),
        .chunksCreated = optionalField(json, "chunksCreated", decodeInteger),
        .percentComplete = optionalField(json, "percentComplete", decodeDouble),
    };
}
