/*
 * Converts tool calls to and from JSON, with their status, arguments and optional result. The
 * status names live in one table that rawValue and toolCallStatus search in opposite directions.
 * Argument values and results are passed to their own encoders and decoders.
 */
#include "Models/ToolCall.h"

#include <array>

namespace {

// Needs one row per enumerator: rawValue treats a status without a row as unreachable, which is
// undefined behaviour in release builds. A new status also needs the array size raised.
const std::array<std::pair<ToolCallStatus, const char *>, 6> kStatusNames{{
    {ToolCallStatus::pending, "pending"},
    {ToolCallStatus::awaitingConfirmation, "awaitingConfirmation"},
    {ToolCallStatus::executing, "executing"},
    {ToolCallStatus::completed, "completed"},
    {ToolCallStatus::failed, "failed"},
    {ToolCallStatus::cancelled, "cancelled"},
}};

// A non-string fails in decodeString as a type mismatch; an unknown name is reported as corrupted
// data.
ToolCallStatus decodeStatus(const Json &json)
{
    const QString raw = decodeString(json);
    if (const auto status = toolCallStatus(raw))
        return *status;
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        QStringLiteral("\"%1\" is not a tool call status").arg(raw));
}

ToolCall::Arguments decodeArguments(const Json &json)
{
    requireObject(json);
    ToolCall::Arguments arguments;
    for (const auto &[key, value] : json.items()) {
        try {
            // If a key comes up twice, the later value replaces the earlier one.
            arguments.insert_or_assign(QString::fromStdString(key), decodeAnyCodableValue(value));
        } catch (const DecodingError &error) {
            // Adds the argument's name to the error; field then adds "arguments" around it.
            throw error.inside(QString::fromStdString(key));
        }
    }
    return arguments;
}

} // namespace

QString rawValue(ToolCallStatus status)
{
    for (const auto &[value, name] : kStatusNames) {
        if (value == status)
            return QString::fromLatin1(name);
    }
    Q_UNREACHABLE();
}

std::optional<ToolCallStatus> toolCallStatus(const QString &raw)
{
    for (const auto &[value, name] : kStatusNames) {
        if (raw == QLatin1String(name))
            return value;
    }
    return std::nullopt;
}

Json encodeToolCall(const ToolCall &call)
{
    Json arguments = Json::object();
    // The map is sorted by name, so arguments are written in that order, not in the order they
    // were received.
    for (const auto &[name, value] : call.arguments)
        arguments[name.toStdString()] = encodeAnyCodableValue(value);

    Json json = Json::object();
    json["id"] = encodeString(call.id);
    json["toolName"] = encodeString(call.toolName);
    // Written even when empty, as {}, because decodeToolCall requires the key.
    json["arguments"] = std::move(arguments);
    json["status"] = encodeString(rawValue(call.status));
    putOptional(json, "result", call.result, encodeToolResult);
    json["timestamp"] = encodeDate(call.timestamp);
    return json;
}

ToolCall decodeToolCall(const Json &json)
{
    requireObject(json);
    // The struct's defaults for id, status and timestamp do not apply here: a missing key throws
    // instead of producing a fresh id or the current time.
    return ToolCall{
        .id = field(json, "id", decodeString),
        .toolName = field(json, "toolName", decodeString),
        .arguments = field(json, "arguments", decodeArguments),
        .status = field(json, "status", decodeStatus),
        .result = optionalField(json, "result", decodeToolResult),
        .timestamp = field(json, "timestamp", decodeDate),
    };
}
