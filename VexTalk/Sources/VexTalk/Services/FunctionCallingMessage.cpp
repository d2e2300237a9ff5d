#include "Services/FunctionCallingMessage.h"

Json FunctionCallingMessage::toDict() const
{
    Json message{{"role", role.toStdString()}, {"content", content.toStdString()}};
    if (!toolCalls || toolCalls->isEmpty())
        return message;
    Json calls = Json::array();
    for (const ParsedToolCall &call : *toolCalls) {
        Json arguments = Json::object();
        for (const auto &[name, value] : call.arguments)
            arguments[name.toStdString()] = encodeAnyCodableValue(value);
        calls.push_back(Json{{"function", Json{{"name", call.name.toStdString()}, {"arguments", arguments}}}});
    }
    message["tool_calls"] = std::move(calls);
    return message;
}
