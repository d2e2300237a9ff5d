/*
 * Converts a tool parameter to and from a JSON object; both directions must use the same four key
 * names, or an encoded parameter no longer decodes.
 */
#include "Models/ToolParameter.h"

Json encodeToolParameter(const ToolParameter &parameter)
{
    Json json = Json::object();
    json["name"] = encodeString(parameter.name);
    json["type"] = encodeString(parameter.type);
    json["description"] = encodeString(parameter.description);
    json["required"] = parameter.required;
    return json;
}

ToolParameter decodeToolParameter(const Json &json)
{
    // Comes first, so that the field lookups below can count on an object.
    requireObject(json);
    return ToolParameter{
        .name = field(json, "name", decodeString),
        .type = field(json, "type", decodeString),
        .description = field(json, "description", decodeString),
        .required = field(json, "required", decodeBool),
    };
}
