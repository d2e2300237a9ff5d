// An agent tool that tests script: it records the arguments of every call and answers with
// `answer` (which may throw); with `waitsForCancel` it first waits (at most 20 s) until the
// call's token is cancelled and then fails with "stopped".
//
//   auto tool = std::make_shared<ScriptedTool>(u"shell"_s, QList<ToolParameter>{{u"command"_s, ...}});
//   tool->answer = [](const PlainMap &) { return ToolResult{.success = false, ...}; };
#pragma once

#include "Platform/Async.h"
#include "Platform/CancelledError.h"
#include "Services/Tools/AgentTool.h"

#include <chrono>
#include <functional>

class ScriptedTool final : public AgentTool {
public:
    explicit ScriptedTool(QString name, QList<ToolParameter> parameters = {})
        : m_name(std::move(name)), m_parameters(std::move(parameters))
    {
    }

    QString name() const override { return m_name; }
    QString description() const override { return QStringLiteral("The %1 tool").arg(m_name); }
    QList<ToolParameter> parameters() const override { return m_parameters; }
    bool isAvailable() const override { return available; }
    QCoro::Task<ToolResult> execute(PlainMap arguments, CancelToken token) override
    {
        calls.append(arguments);
        if (waitsForCancel) {
            try {
                co_await sleepFor(std::chrono::seconds(20), token);
            } catch (const CancelledError &) {
                co_return ToolResult{.success = false, .output = {}, .error = QStringLiteral("stopped")};
            }
        }
        co_return answer(arguments);
    }

    bool available = true;
    bool waitsForCancel = false;
    std::function<ToolResult(const PlainMap &)> answer = [](const PlainMap &) {
        return ToolResult{.success = true, .output = QStringLiteral("done"), .error = std::nullopt};
    };
    QList<PlainMap> calls;

private:
    QString m_name;
    QList<ToolParameter> m_parameters;
};
