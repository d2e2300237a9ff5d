// The agent's tools by name: describes the enabled ones to the model in the function-calling
// format and runs a call, turning every failure into a failed ToolResult.
//
//   const Json tools = ToolRegistry::shared().openAIToolDefinitions();
//   const ToolResult result = co_await ToolRegistry::shared().execute(call, token);
//
// Which tools are offered and run follows the enabled map of the agent settings at each
// call; whether a call needs the user's confirmation is the agent's question. Main thread.
#pragma once

#include "Models/JsonCoding.h"
#include "Models/ToolCall.h"
#include "Platform/CancelToken.h"
#include "Services/Tools/AgentTool.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <utility>
#include <vector>

class AgentSettings;

class ToolRegistry {
public:
    // An empty registry reading `settings`; the app uses `shared()`, tests make their own.
    explicit ToolRegistry(AgentSettings &settings);
    ToolRegistry(const ToolRegistry &) = delete;
    ToolRegistry &operator=(const ToolRegistry &) = delete;

    // The process's registry over AgentSettings::shared() with every tool of the app.
    static ToolRegistry &shared();

    // Stores `tool` under its name, in place of a tool of the same name.
    void registerTool(std::shared_ptr<AgentTool> tool);
    [[nodiscard]] std::shared_ptr<AgentTool> tool(const QString &name) const;
    // The registered tools the settings do not switch off, in registration order.
    [[nodiscard]] QList<std::shared_ptr<AgentTool>> enabledTools() const;
    // One {"type":"function","function":{...}} object per enabled tool that is available here.
    [[nodiscard]] Json openAIToolDefinitions() const;
    // Runs `call` (its tool name and arguments) and returns the tool's result, or a failed
    // one for an unknown or disabled tool or a tool that threw. Never throws.
    QCoro::Task<ToolResult> execute(ToolCall call, CancelToken token);

private:
    [[nodiscard]] bool isEnabled(const QString &name) const;

    AgentSettings &m_settings;
    std::vector<std::pair<QString, std::shared_ptr<AgentTool>>> m_tools;  // registration order
};

// The function description of `tool`: {"type":"function","function":{"name","description",
// "parameters":{"type":"object","properties":{...},"required":[...]}}}.
[[nodiscard]] Json toolDefinition(const AgentTool &tool);
