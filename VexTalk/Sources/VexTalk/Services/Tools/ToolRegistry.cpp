/*
 * Keeps the agent's tools in registration order, describes the usable ones to the model as JSON
 * function definitions, and runs the calls that come back. The enabled state is read from the
 * settings at each query, both when definitions are built and again when a call arrives. Lookup,
 * refusal and thrown errors all end in a ToolResult, and each run is logged before and after.
 */
#include "Services/Tools/ToolRegistry.h"

#include "Platform/Logger.h"
#include "Services/AgentSettings.h"
#include "Platform/UnavailableScriptRunner.h"
#include "Services/Tools/AppleScriptTool.h"
#include "Services/Tools/FileSystemTool.h"
#include "Services/Tools/ShellTool.h"
#include "Utilities/TextUtilities.h"
#include "Utilities/VexTalkError.h"

#include <QStringList>

#include <algorithm>

namespace {

// Longer argument values are cut in the log line.
constexpr qsizetype kMaxLoggedValueLength = 500;

const Logger &toolRegistryLogger()
{
    static const Logger instance(QStringLiteral("com.morlenco.vextalk.ToolRegistry"));
    return instance;
}

// Length is counted in graphemes, so a cut never splits a visible character. A value of 600
// becomes its first 500 followed by "... (600 characters)".
QString loggedValue(const PlainValue &value)
{
    const QString text = plainValueText(value);
    const qsizetype length = graphemeCount(text);
    if (length <= kMaxLoggedValueLength)
        return text;
    return graphemePrefix(text, kMaxLoggedValueLength) + QStringLiteral("... (%1 characters)").arg(length);
}

// Two arguments give, for example, [action='list', path='.'], and an empty map gives [].
QString loggedArguments(const PlainMap &arguments)
{
    QStringList pairs;
    for (const auto &[key, value] : arguments)
        pairs.append(QStringLiteral("%1='%2'").arg(key, loggedValue(value)));
    return u'[' + pairs.join(QStringLiteral(", ")) + u']';
}

} // namespace

// Builds the nested form {"type": "function", "function": {name, description, parameters}}, where
// parameters is a JSON Schema object. A tool without parameters still gets an empty properties
// object and an empty required array.
Json toolDefinition(const AgentTool &tool)
{
    Json properties = Json::object();
    Json required = Json::array();
    for (const ToolParameter &parameter : tool.parameters()) {
        properties[parameter.name.toStdString()] = Json{{"type", encodeString(parameter.type)},
                                                        {"description", encodeString(parameter.description)}};
        if (parameter.required)
            required.push_back(encodeString(parameter.name));
    }
    Json parameters = Json::object();
    parameters["type"] = "object";
    parameters["properties"] = std::move(properties);
    parameters["required"] = std::move(required);

    Json function = Json::object();
    function["name"] = encodeString(tool.name());
    function["description"] = encodeString(tool.description());
    function["parameters"] = std::move(parameters);

    Json definition = Json::object();
    definition["type"] = "function";
    definition["function"] = std::move(function);
    return definition;
}

ToolRegistry::ToolRegistry(AgentSettings &settings) : m_settings(settings) {}

// The static's initialiser runs once, on first use, even with several threads. The registration
// order here is also the order of the definitions sent to the model.
ToolRegistry &ToolRegistry::shared()
{
    static ToolRegistry *instance = [] {
        auto *registry = new ToolRegistry(AgentSettings::shared());  // lives as long as the process
        registry->registerTool(std::make_shared<FileSystemTool>());
        registry->registerTool(std::make_shared<ShellTool>(AgentSettings::shared()));
        registry->registerTool(std::make_shared<AppleScriptTool>(AgentSettings::shared(),
                                                                 std::make_shared<UnavailableScriptRunner>()));
        return registry;
    }();
    return *instance;
}

// Names stay unique: registering a name again replaces the tool in its old position, so the order
// of the others does not change.
void ToolRegistry::registerTool(std::shared_ptr<AgentTool> tool)
{
    // Copied first, because the pointer is moved from before the log line needs the name.
    const QString name = tool->name();
    const auto existing = std::find_if(m_tools.begin(), m_tools.end(), [&](const auto &entry) { return entry.first == name; });
    if (existing != m_tools.end())
        existing->second = std::move(tool);
    else
        m_tools.emplace_back(name, std::move(tool));
    toolRegistryLogger().info(QStringLiteral("Registered tool: %1").arg(name));
}

// The name must match exactly, including case; an unknown one gives a null pointer.
std::shared_ptr<AgentTool> ToolRegistry::tool(const QString &name) const
{
    for (const auto &[toolName, tool] : m_tools) {
        if (toolName == name)
            return tool;
    }
    return nullptr;
}

// A tool with no entry in the settings counts as enabled, so a newly registered one works until it
// is switched off.
bool ToolRegistry::isEnabled(const QString &name) const
{
    const auto &enabled = m_settings.enabledTools();
    const auto entry = enabled.find(name);
    return entry == enabled.end() || entry->second;
}

// Looks at the settings only; availability is checked separately when definitions are built.
QList<std::shared_ptr<AgentTool>> ToolRegistry::enabledTools() const
{
    QList<std::shared_ptr<AgentTool>> tools;
    for (const auto &[name, tool] : m_tools) {
        if (isEnabled(name))
            tools.append(tool);
    }
    return tools;
}

Json ToolRegistry::openAIToolDefinitions() const
{
    Json definitions = Json::array();
    for (const auto &tool : enabledTools()) {
        if (tool->isAvailable())
            definitions.push_back(toolDefinition(*tool));
    }
    return definitions;
}

QCoro::Task<ToolResult> ToolRegistry::execute(ToolCall call, CancelToken token)
{
    // This shared pointer keeps the tool alive across the co_await, even if registerTool replaces
    // it meanwhile.
    const std::shared_ptr<AgentTool> found = tool(call.toolName);
    if (!found)
        co_return toolFailure(QStringLiteral("Unknown tool: %1").arg(call.toolName));
    const QString name = found->name();
    // Checked again here because the model may name a tool it was not offered, or one switched off
    // since.
    if (!isEnabled(name))
        co_return toolFailure(QStringLiteral("Tool '%1' is disabled").arg(name));

    // Strips the wrapper around each value, since tools take a plain map.
    PlainMap arguments;
    for (const auto &[key, value] : call.arguments)
        arguments.insert_or_assign(key, value.value);
    // Must come before the call below, which moves the arguments away.
    toolRegistryLogger().info(QStringLiteral("Executing tool: %1 with arguments: %2").arg(name, loggedArguments(arguments)));

    QString error;
    // Exceptions of the two caught kinds become failed results, so the agent can carry on after a
    // tool fails. Other types propagate to the caller.
    try {
        ToolResult result = co_await found->execute(std::move(arguments), std::move(token));
        toolRegistryLogger().info(QStringLiteral("Tool %1 completed: success=%2").arg(name, result.success ? QStringLiteral("true") : QStringLiteral("false")));
        co_return result;
    } catch (const VexTalkError &failed) {
        error = failed.description();
    } catch (const std::exception &failed) {
        error = QString::fromLocal8Bit(failed.what());
    }
    toolRegistryLogger().error(QStringLiteral("Tool %1 failed: %2").arg(name, error));
    co_return toolFailure(error);
}
