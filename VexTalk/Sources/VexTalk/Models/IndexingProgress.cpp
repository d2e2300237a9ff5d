#include "Models/IndexingProgress.h"

using namespace Qt::StringLiterals;

QString phaseName(IndexingProgress::Phase phase)
{
    using Phase = IndexingProgress::Phase;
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
    for (const IndexingProgress::Phase phase : kIndexingPhases) {
        if (phaseName(phase) == name)
            return phase;
    }
    return std::nullopt;
}
