// One tool call the model asked for: the tool's name as the model gave it and its arguments
// with the JSON kinds that arrived, ready to become the agent's ToolCall unchanged.
//
//   ToolCall call{.toolName = parsed.name, .arguments = parsed.arguments};
#pragma once

#include "Models/ToolCall.h"

#include <QString>

struct ParsedToolCall {
    QString name;
    ToolCall::Arguments arguments;
    bool operator==(const ParsedToolCall &) const = default;
};
