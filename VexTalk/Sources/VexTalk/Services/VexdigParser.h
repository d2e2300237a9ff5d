// Reads the reply of `vexdig search --json` into search hits. The reply is the child's output
// and is checked as untrusted input: one JSON object with "query" (a string) and "results" (an
// array of objects with "path" string, "start_line" integer, "content" string and "score"
// number); other keys are ignored. Anything else fails the whole reply.
//
//   QList<SearchResult> hits = VexdigParser::parseSearchResults(result.standardOutput);
#pragma once

#include "Models/SearchResult.h"

#include <QByteArray>
#include <QList>

struct VexdigParser {
    // The hits in reply order, each with a fresh id; `start_line` counts from 0, the hit's
    // line number from 1. Throws VexdigService::ServiceError (parseError).
    [[nodiscard]] static QList<SearchResult> parseSearchResults(const QByteArray &reply);
};
