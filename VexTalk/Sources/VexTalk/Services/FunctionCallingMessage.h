// One message of a tool-using conversation as the agent builds it: "user", "assistant" (with
// the calls it made) or "tool" (the tool's output).
//
//   FunctionCallingMessage reply{u"assistant"_s, QString(), QList<ParsedToolCall>{call}};
//   messages.push_back(reply.toDict());
//   // {"role": "assistant", "content": "", "tool_calls": [{"function": {"name", "arguments": {...}}}]}
#pragma once

#include "Models/JsonCoding.h"
#include "Services/ParsedToolCall.h"

#include <QList>
#include <QString>

#include <optional>

struct FunctionCallingMessage {
    QString role;
    QString content;
    std::optional<QList<ParsedToolCall>> toolCalls;

    // {"role", "content"}, and "tool_calls" when there are calls: one {"function": {"name",
    // "arguments"}} each, in order, the arguments an object; no call id and no "type".
    [[nodiscard]] Json toDict() const;
};
