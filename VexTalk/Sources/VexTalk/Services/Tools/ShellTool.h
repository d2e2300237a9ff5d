// The agent tool "shell": runs one command line that the model wrote, as
// `/bin/zsh -c <command>` in its own process group, with standard input from /dev/null, a
// fixed PATH and the agent settings' time limit. At the limit, or when the run's token is
// cancelled, the whole group gets SIGTERM and SIGKILL 2 seconds later. A short block list
// refuses a few plainly destructive commands; it is advisory, not a safety boundary (the
// user's confirmation is).
//
//   ShellTool shell(AgentSettings::shared());
//   shell.setWorkingDirectory(folder);
//   const ToolResult result = co_await shell.execute({{u"command"_s, u"ls"_s}}, token);
//
// Main thread.
#pragma once

#include "Services/Tools/AgentTool.h"

#include <QStringList>

#include <optional>

class AgentSettings;

class ShellTool final : public AgentTool {
public:
    explicit ShellTool(AgentSettings &settings);

    QString name() const override;
    QString description() const override;
    QList<ToolParameter> parameters() const override;
    QCoro::Task<ToolResult> execute(PlainMap arguments, CancelToken token) override;

    // The folder of commands that name none; each call reads it once, at its start.
    [[nodiscard]] QString workingDirectory() const { return m_workingDirectory; }
    void setWorkingDirectory(const QString &folder) { m_workingDirectory = folder; }

    // The entries, in order, that refuse a command containing them.
    [[nodiscard]] static const QStringList &blockedPatterns();
    // Why `command` is refused, or nothing.
    [[nodiscard]] static std::optional<QString> isBlockedCommand(const QString &command);

private:
    QCoro::Task<ToolResult> executeCommand(QString command, QString folder, double timeLimit, CancelToken token);

    AgentSettings &m_settings;
    QString m_workingDirectory;
};
