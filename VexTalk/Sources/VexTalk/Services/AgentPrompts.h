// The agent's text rules: which queries get tools at all, the system prompt of its requests,
// the correction of a file-system call that answers an existence question with a listing,
// and the cleaning of tool output that a chat model imitates in its answer. Pure functions;
// apart from log lines through `agentServiceLogger()` they have no effects. Character counts
// and cuts are in grapheme clusters.
//
//   if (isNonsenseQuery(query)) answerDirectly(buildAgentSystemPrompt(hits, folder));
//   const ParsedToolCall call = fixToolCallBasedOnIntent(parsed, lowercased(lastUserText));
#pragma once

#include "Models/SearchResult.h"
#include "Services/ParsedToolCall.h"

#include <QList>
#include <QString>

class Logger;

// "com.morlenco.vextalk.AgentService".
[[nodiscard]] const Logger &agentServiceLogger();

// At most this many hits enter the prompt, with at most kMaxContextChunkLength characters each.
inline constexpr qsizetype kMaxContextHits = 5;
inline constexpr qsizetype kMaxContextChunkLength = 1500;

// Whether `query` is answered without tools: shorter than two characters, a filler word
// ("hi", "thanks", ...), or free of every tool keyword (substring tests on the trimmed,
// lower-cased query, no word boundaries: "ready" holds "read"). The last case is logged.
[[nodiscard]] bool isNonsenseQuery(const QString &query);

// The system prompt of every agent request: the opening line, the first kMaxContextHits
// `hits` as document blocks, the rules, `workingDirectory` (or "(not set)") and the
// tool-usage text.
[[nodiscard]] QString buildAgentSystemPrompt(const QList<SearchResult> &hits, const QString &workingDirectory);

// A "filesystem" call whose action is "list", "ls", "exists" or "dir" (any case) for a query
// that asks whether something exists ("is there ...", "does ... exist", "any " without
// "list") becomes a search for "*<word>*" in "." (other arguments kept), the word following
// "is there any ", "is there a ", "is there " or "any "; every other call comes back as given.
// `query` is the last user message, lower-cased by the caller.
[[nodiscard]] ParsedToolCall fixToolCallBasedOnIntent(const ParsedToolCall &toolCall, const QString &query);

// The first piece of the lower-cased `text`, split at every character that is not a letter,
// mark or number, that is not a stop word ("file", "the", "named", ...); empty when none.
[[nodiscard]] QString extractFirstMeaningfulWord(const QString &text);

// `answer` without imitated tool markers, command and output fences and narration of tool
// use, runs of three or more line feeds made two, trimmed.
[[nodiscard]] QString cleanFakeToolUsage(const QString &answer);
