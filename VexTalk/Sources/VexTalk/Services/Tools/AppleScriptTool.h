// The agent tool "applescript": runs one AppleScript program text through a ScriptRunner
// and returns its result as text. A short pattern list refuses scripts that run privileged
// or destructive shell commands, type passwords or erase disks (advisory, like the shell
// tool's). A run that outlives the agent settings' time limit is stopped. Not offered to the
// model where the runner is unavailable. Main thread.
#pragma once

#include "Platform/ScriptRunner.h"
#include "Services/Tools/AgentTool.h"

#include <QStringList>

#include <memory>
#include <optional>

class AgentSettings;

class AppleScriptTool final : public AgentTool {
public:
    AppleScriptTool(AgentSettings &settings, std::shared_ptr<ScriptRunner> runner);

    QString name() const override;
    QString description() const override;
    QList<ToolParameter> parameters() const override;
    bool isAvailable() const override { return m_runner->isAvailable(); }
    QCoro::Task<ToolResult> execute(PlainMap arguments, CancelToken token) override;

    [[nodiscard]] static const QStringList &blockedPatterns();
    // The first pattern that `script` matches, or nothing.
    [[nodiscard]] static std::optional<QString> isBlockedScript(const QString &script);

private:
    QCoro::Task<ToolResult> executeScript(QString script, double timeLimit, CancelToken token);

    AgentSettings &m_settings;
    std::shared_ptr<ScriptRunner> m_runner;
};
