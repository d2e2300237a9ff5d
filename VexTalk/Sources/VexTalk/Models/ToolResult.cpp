/*
 * Turns a tool result into a JSON object and back, with the error as the one key that may be
 * missing in either direction.
 */
#include "Models/ToolResult.h"

Json encodeToolResult(const ToolResult &result)
{
    Json json = Json::object();
    json["success"] = result.success;
    json["output"] = encodeString(result.output);
    putOptional(json, "error", result.error, encodeString);
    return json;
}

ToolResult decodeToolResult(const Json &json)
{
    requireObject(json);
    return ToolResult{
        .success = field(json, "success", decodeBool),
        .output = field(json, "output", decodeString),
        .error = optionalField(json, "error", decodeString),
    };
}
