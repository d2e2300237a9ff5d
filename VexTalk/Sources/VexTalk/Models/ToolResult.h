// What a tool returned: whether it did what was asked, its output and the failure message.
#pragma once

#include "Models/JsonCoding.h"

#include <QString>

#include <optional>

struct ToolResult {
    bool success = false;
    QString output;                // may be empty
    std::optional<QString> error;  // absent on success
};

// A tool's failure with `error`, and what it printed before it failed.
[[nodiscard]] inline ToolResult toolFailure(const QString &error, const QString &output = {})
{
    return ToolResult{.success = false, .output = output, .error = error};
}

// {"success", "output", "error"}; "error" is left out when absent.
[[nodiscard]] Json encodeToolResult(const ToolResult &result);
[[nodiscard]] ToolResult decodeToolResult(const Json &json);
