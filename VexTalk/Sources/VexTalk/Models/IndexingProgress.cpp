/*
 * Converts progress records to and from JSON, with the phase carried as its case name, so
 * reordering the enumeration does not change the meaning of written records. The reverse lookup
 * searches the phase list using the forward mapping, which keeps the spelling of each name in one
 * place.
 */
#include "Models/IndexingProgress.h"

using namespace Qt::StringLiterals;

QString phaseName(IndexingProgress::Phase phase)
{
    using Phase = IndexingProgress::Phase;
    // No default label, so the compiler can warn about a phase without a name. The return after
    // the switch covers a value outside the enumeration.
    switch (phase) {
    case Phase::fileDiscovery: return u"fileDiscovery"_s;
    case Phase::imageOCR: return u"imageOCR"_s;
    case Phase::documentExtraction: return u"documentExtraction"_s;
    case Phase::semanticChunking: return u"semanticChunking"_s;
    case Phase::embeddingGeneration: return u"embeddingGeneration"_s;
    case Phase::vectorStorage: return u"vectorStorage"_s;
    case Phase::complete: return u"complete"_s;
    }
    return u"complete"_s;
}

std::optional<IndexingProgress::Phase> phaseFromName(const QString &name)
{
    // A new phase must also join kIndexingPhases; otherwise it could be written but not read back.
    // Case counts: "Complete" finds nothing.
    for (const IndexingProgress::Phase phase : kIndexingPhases) {
        if (phaseName(phase) == name)
            return phase;
    }
    return std::nullopt;
}

namespace {

IndexingProgress::Phase decodePhase(const Json &value)
{
    const QString name = decodeString(value);
    if (const std::optional<IndexingProgress::Phase> phase = phaseFromName(name))
        return *phase;
    // An unknown name fails the whole record instead of passing as some other phase.
    throw DecodingError(DecodingError::Kind::dataCorrupted, {}, QStringLiteral("no phase is named \"%1\"").arg(name));
}

} // namespace

Json encodeIndexingProgress(const IndexingProgress &progress)
{
    Json json = Json::object();
    json["phase"] = encodeString(phaseName(progress.phase));
    json["message"] = encodeString(progress.message);
    // A count of 0 is a present value and is written, unlike an absent one.
    putOptional(json, "filesFound", progress.filesFound, [](qint64 count) { return std::int64_t(count); });
    putOptional(json, "chunksCreated", progress.chunksCreated, [](qint64 count) { return std::int64_t(count); });
    putOptional(json, "percentComplete", progress.percentComplete, [](double share) { return share; });
    return json;
}

IndexingProgress decodeIndexingProgress(const Json &json)
{
    requireObject(json);
    // Initialisers run in the order written, so a record with a bad phase and no message reports
    // the phase.
    return IndexingProgress{
        .phase = field(json, "phase", decodePhase),
        .message = field(json, "message", decodeString),
        .filesFound = optionalField(json, "filesFound", decodeInteger),
        .chunksCreated = optionalField(json, "chunksCreated", decodeInteger),
        .percentComplete = optionalField(json, "percentComplete", decodeDouble),
    };
}
