// One parameter of an agent tool, as the tool registry describes it to the model.
#pragma once

#include "Models/JsonCoding.h"

#include <QString>

struct ToolParameter {
    QString name;         // the argument key the model must use
    QString type;         // JSON-Schema type name, such as "string"
    QString description;  // what the parameter means, shown to the model
    bool required = false;
};

// {"name", "type", "description", "required"}, all required when decoding.
[[nodiscard]] Json encodeToolParameter(const ToolParameter &parameter);
[[nodiscard]] ToolParameter decodeToolParameter(const Json &json);
