// One call of a tool that the model asked for, moved by the agent through its statuses:
// pending -> (awaitingConfirmation -> cancelled | executing) | executing -> completed | failed.
// Identified by `id`; `status` and `result` change, the other fields stay as made.
//
//   ToolCall call{.toolName = u"read_file"_s, .arguments = {{u"path"_s, AnyCodableValue{u"a.txt"_s}}}};
//   // a fresh id, status pending, no result, timestamp Clock::now()
#pragma once

#include "Models/AnyCodableValue.h"
#include "Models/ToolResult.h"
#include "Utilities/Clock.h"
#include "Utilities/Identifiers.h"

#include <QDateTime>
#include <QString>

#include <map>
#include <optional>

enum class ToolCallStatus { pending, awaitingConfirmation, executing, completed, failed, cancelled };

// The case name: "pending", "awaitingConfirmation", ...
[[nodiscard]] QString rawValue(ToolCallStatus status);
// The status whose raw value is exactly `raw`.
[[nodiscard]] std::optional<ToolCallStatus> toolCallStatus(const QString &raw);

struct ToolCall {
    using Arguments = std::map<QString, AnyCodableValue>;

    QString id = newUUID();
    QString toolName;
    Arguments arguments;  // keyed by parameter name
    ToolCallStatus status = ToolCallStatus::pending;
    std::optional<ToolResult> result;  // set when the tool has returned
    QDateTime timestamp = Clock::now();
};

// {"id", "toolName", "arguments", "status", "result", "timestamp"}; "result" is left out
// when absent; the status is its raw value.
[[nodiscard]] Json encodeToolCall(const ToolCall &call);
[[nodiscard]] ToolCall decodeToolCall(const Json &json);
