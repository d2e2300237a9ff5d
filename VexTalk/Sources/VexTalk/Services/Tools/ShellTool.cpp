/*
 * Turns a model's command line into a zsh process and its outcome into a ToolResult. A call first
 * passes the block list, then gets a folder and a time limit, and only then reaches the process
 * runner. Refusals, failed starts, timeouts, cancellation and non-zero exits come back as failed
 * results, so the model can read the reason.
 */
#include "Services/Tools/ShellTool.h"

#include "Platform/CancelledError.h"
#include "Platform/Logger.h"
#include "Platform/ProcessRunner.h"
#include "Services/AgentSettings.h"
#include "Services/Tools/PatternPieces.h"
#include "Utilities/TextUtilities.h"

#include <QDir>
#include <QProcessEnvironment>

#include <chrono>
#include <cmath>

namespace {

const QString kShell = QStringLiteral("/bin/zsh");
// Order matters: a program present in both /usr/bin and /opt/homebrew/bin resolves to the /usr/bin
// copy.
const QString kSearchPath = QStringLiteral("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/opt/homebrew/bin");

const Logger &shellToolLogger()
{
    static const Logger instance(QStringLiteral("com.morlenco.vextalk.ShellTool"));
    return instance;
}

} // namespace

// Only a reference is kept, so the settings object must outlive the tool.
ShellTool::ShellTool(AgentSettings &settings) : m_settings(settings) {}

QString ShellTool::name() const
{
    return QStringLiteral("shell");
}

QString ShellTool::description() const
{
    return QStringLiteral("Execute shell commands in the terminal");
}

// The names here must match the keys that execute reads. The last field of each entry marks the
// argument as required.
QList<ToolParameter> ShellTool::parameters() const
{
    return {
        {QStringLiteral("command"), QStringLiteral("string"), QStringLiteral("The shell command to execute"), true},
        {QStringLiteral("workingDirectory"), QStringLiteral("string"),
         QStringLiteral("Working directory for the command (optional, defaults to indexed folder)"), false},
    };
}

const QStringList &ShellTool::blockedPatterns()
{
    static const QStringList patterns{
        QStringLiteral("rm -rf /"),  QStringLiteral("rm -rf /*"),      QStringLiteral("rm -rf ~"),
        QStringLiteral("rm -rf ~/"), QStringLiteral("sudo rm"),        QStringLiteral("> /dev/sda"),
        QStringLiteral("mkfs."),     QStringLiteral("dd if="),         QStringLiteral(":(){ :|:& };:"),
        QStringLiteral("chmod -R 777 /"), QStringLiteral("chown -R"), QStringLiteral("wget.*|.*sh"),
        QStringLiteral("curl.*|.*sh"),
    };
    return patterns;
}

// Checks run from specific to general, and the first hit gives the reason: "sudo rm x" reports the
// entry "sudo rm", not the general sudo message.
std::optional<QString> ShellTool::isBlockedCommand(const QString &command)
{
    const QString lowered = lowercased(command);
    for (const QString &pattern : blockedPatterns()) {
        const QString entry = lowercased(pattern);
        // Only entries containing ".*" are split into pieces. The others are literal text, so the
        // dot in "mkfs." matches just a dot.
        const bool applies = entry.contains(QStringLiteral(".*")) ? containsPiecesInOrder(lowered, entry) : lowered.contains(entry);
        if (applies)
            return pattern;
    }
    if (lowered.startsWith(QStringLiteral("sudo ")))
        return QStringLiteral("sudo commands are blocked");
    // Unlike the list entries, this ignores order: "echo u | xargs curl -o a.sh" has no pipe after
    // "curl", yet is refused here.
    if (lowered.contains(u'|') && (lowered.contains(QStringLiteral("bash")) || lowered.contains(QStringLiteral("sh")))
        && (lowered.contains(QStringLiteral("curl")) || lowered.contains(QStringLiteral("wget"))))
        return QStringLiteral("Piping downloads to shell is blocked");
    return std::nullopt;
}

QCoro::Task<ToolResult> ShellTool::execute(PlainMap arguments, CancelToken token)
{
    const std::optional<QString> command = textArgument(arguments, QStringLiteral("command"));
    if (!command)
        co_return toolFailure(QStringLiteral("Missing required 'command' argument"));
    if (const std::optional<QString> reason = isBlockedCommand(*command)) {
        shellToolLogger().warning(QStringLiteral("Blocked dangerous command: %1").arg(*command));
        co_return toolFailure(QStringLiteral("Command blocked for safety: %1").arg(*reason));
    }
    // An absent and an empty argument are treated alike: the tool's own folder comes next, then
    // the process's current directory.
    QString folder = textArgument(arguments, QStringLiteral("workingDirectory")).value_or(QString());
    if (folder.isEmpty())
        folder = m_workingDirectory;
    if (folder.isEmpty())
        folder = QDir::currentPath();
    const double timeLimit = usableToolTimeout(m_settings.currentToolTimeout());
    shellToolLogger().info(QStringLiteral("Executing shell command: %1 in %2").arg(*command, folder));
    co_return co_await executeCommand(*command, folder, timeLimit, std::move(token));
}

// Parameters are taken by value because the coroutine frame must own them while it is suspended.
QCoro::Task<ToolResult> ShellTool::executeCommand(QString command, QString folder, double timeLimit, CancelToken token)
{
    // The child inherits this process's environment, with only PATH replaced.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), kSearchPath);
    // The command stays one argument, so zsh itself parses its quotes and pipes. A relative folder
    // is resolved against the current directory. Rounding up keeps a tiny positive limit from
    // becoming 0 ms: 0.0004 s gives 1 ms.
    ProcessRequest request{
        .program = kShell,
        .arguments = {QStringLiteral("-c"), command},
        .workingDirectory = QDir::current().absoluteFilePath(folder),
        .environment = environment,
        .timeLimit = std::chrono::milliseconds(qint64(std::ceil(timeLimit * 1000))),
    };
    ProcessResult result;
    // Only cancellation is handled here; other exceptions pass to the caller.
    try {
        result = co_await ProcessRunner::run(std::move(request), std::move(token));
    } catch (const CancelledError &) {
        co_return toolFailure(QStringLiteral("Command cancelled"));
    }
    // These early returns discard anything the command had already printed. A limit of 1.5 s is
    // reported as 1 second.
    switch (result.ending) {
    case ProcessResult::Ending::FailedToStart: co_return toolFailure(result.failureReason);
    case ProcessResult::Ending::TimedOut:
        co_return toolFailure(QStringLiteral("Command timed out after %1 seconds").arg(qint64(std::floor(timeLimit))));
    case ProcessResult::Ending::Signalled:
    case ProcessResult::Ending::Exited: break;
    }
    const QString output = decodeUtf8Lossy(result.standardOutput).trimmed();
    if (result.succeeded())
        co_return ToolResult{.success = true, .output = output.isEmpty() ? QStringLiteral("(no output)") : output, .error = std::nullopt};
    // The error text is the first available of standard error, the signal number and the exit
    // code. Standard output goes along in each case.
    const QString errors = decodeUtf8Lossy(result.standardError).trimmed();
    if (!errors.isEmpty())
        co_return toolFailure(errors, output);
    if (result.ending == ProcessResult::Ending::Signalled)
        co_return toolFailure(QStringLiteral("Terminated by signal %1").arg(result.signal), output);
    co_return toolFailure(QStringLiteral("Exit code: %1").arg(result.exitStatus), output);
}
