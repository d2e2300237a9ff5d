/*
 * Runs a script given as a tool argument through a ScriptRunner and words the outcome as a
 * ToolResult. `execute` checks the argument, compares the script with the blocked patterns, logs
 * its beginning and passes it on with the time limit from the settings. `executeScript` merges
 * that limit and the caller's cancellation into one token, awaits the runner and tells the two
 * apart afterwards by the cancel reason.
 */
#include "Services/Tools/AppleScriptTool.h"

#include "Platform/CancelledError.h"
#include "Platform/Logger.h"
#include "Services/AgentSettings.h"
#include "Services/Tools/PatternPieces.h"
#include "Utilities/TextUtilities.h"

#include <QTimer>

#include <chrono>
#include <cmath>

namespace {

// Characters of the script shown in the log line.
constexpr qsizetype kLoggedScriptLength = 100;

const Logger &appleScriptToolLogger()
{
    static const Logger instance(QStringLiteral("com.morlenco.vextalk.AppleScriptTool"));
    return instance;
}

ToolResult resultOf(const ScriptOutcome &outcome)
{
    switch (outcome.kind) {
    case ScriptOutcome::Kind::compileFailed: return toolFailure(QStringLiteral("Failed to compile AppleScript"));
    case ScriptOutcome::Kind::failed:
        // Prefers the full message, then the brief one, then a fixed text, so a failure carries
        // some explanation even when the runner gave none.
        return toolFailure(outcome.message.value_or(outcome.briefMessage.value_or(QStringLiteral("Unknown AppleScript error"))));
    case ScriptOutcome::Kind::finished:
        // A script that returns no value still counts as a success, and the placeholder tells the
        // model that it ran.
        return ToolResult{.success = true,
                          .output = outcome.result.value_or(QStringLiteral("(script executed successfully)")),
                          .error = std::nullopt};
    }
    Q_UNREACHABLE();
}

} // namespace

AppleScriptTool::AppleScriptTool(AgentSettings &settings, std::shared_ptr<ScriptRunner> runner)
    : m_settings(settings), m_runner(std::move(runner))
{
}

QString AppleScriptTool::name() const
{
    return QStringLiteral("applescript");
}

QString AppleScriptTool::description() const
{
    return QStringLiteral("Execute AppleScript for macOS automation (open apps, control windows, system actions)");
}

QList<ToolParameter> AppleScriptTool::parameters() const
{
    return {{QStringLiteral("script"), QStringLiteral("string"), QStringLiteral("The AppleScript code to execute"), true}};
}

const QStringList &AppleScriptTool::blockedPatterns()
{
    // Written in lower case because `isBlockedScript` lowercases the script, but not the pattern,
    // before comparing.
    static const QStringList patterns{
        QStringLiteral("do shell script.*sudo"),
        QStringLiteral("do shell script.*rm -rf"),
        QStringLiteral("do shell script.*>.*dev"),
        QStringLiteral("system events.*keystroke.*password"),
        QStringLiteral("delete.*disk"),
        QStringLiteral("erase.*disk"),
        QStringLiteral("format.*disk"),
    };
    return patterns;
}

std::optional<QString> AppleScriptTool::isBlockedScript(const QString &script)
{
    const QString lowered = lowercased(script);
    // The first match in list order is returned. `execute` writes that pattern to the log, while
    // the tool result carries only a general refusal.
    for (const QString &pattern : blockedPatterns()) {
        if (containsPiecesInOrder(lowered, pattern))
            return pattern;
    }
    return std::nullopt;
}

QCoro::Task<ToolResult> AppleScriptTool::execute(PlainMap arguments, CancelToken token)
{
    const auto found = arguments.find(QStringLiteral("script"));
    // An absent argument and one that is not text both end as null and give the same failure. An
    // empty string is present, so it goes on to the next step.
    const QString *script = found == arguments.end() ? nullptr : std::get_if<QString>(&found->second);
    if (!script)
        co_return toolFailure(QStringLiteral("Missing required 'script' argument"));
    if (const std::optional<QString> pattern = isBlockedScript(*script)) {
        appleScriptToolLogger().warning(QStringLiteral("Blocked dangerous AppleScript: %1").arg(*pattern));
        co_return toolFailure(QStringLiteral("Script blocked for safety: contains dangerous pattern"));
    }
    appleScriptToolLogger().info(QStringLiteral("Executing AppleScript: %1...").arg(graphemePrefix(*script, kLoggedScriptLength)));
    // The limit is read from the settings for each call, so a change applies from the next call
    // and leaves a running script alone.
    co_return co_await executeScript(*script, usableToolTimeout(m_settings.currentToolTimeout()), std::move(token));
}

QCoro::Task<ToolResult> AppleScriptTool::executeScript(QString script, double timeLimit, CancelToken token)
{
    // The runner's own token: cancelled at the time limit or with the caller's.
    CancelToken run;
    QTimer deadline;
    deadline.setSingleShot(true);
    // The lambda holds a copy of the token, and this relies on copies sharing one cancellation
    // state: cancelling the copy has to reach the runner.
    QObject::connect(&deadline, &QTimer::timeout, run.notifier(), [run] { run.cancel(CancelReason::TimeOut); });
    // Serves as the context of the connection below. It is destroyed when this coroutine ends,
    // which disconnects the caller's token, so a later cancellation no longer touches a finished
    // run.
    QObject forwarding;
    QObject::connect(token.notifier(), &CancelNotifier::cancelled, &forwarding, [run] { run.cancel(CancelReason::UserStop); });
    // A signal emitted before the connection was made is not delivered, so a token that is already
    // cancelled has to be passed on by hand.
    if (token.isCancelled())
        run.cancel(CancelReason::UserStop);
    // Rounded up so that a tiny limit does not become zero: 0.0004 seconds gives a timer of 1 ms.
    deadline.start(std::chrono::milliseconds(qint64(std::ceil(timeLimit * 1000))));
    std::shared_ptr<ScriptRunner> runner = m_runner;  // the call keeps its runner
    ScriptOutcome outcome;
    try {
        outcome = co_await runner->run(std::move(script), run);
    } catch (const CancelledError &cancelled) {
        // Both causes arrive as the same exception, and only the reason separates them. The
        // message rounds down to whole seconds, so a limit of 2.5 is reported as 2. Exceptions of
        // other types pass through to the caller.
        if (cancelled.reason() == CancelReason::TimeOut)
            co_return toolFailure(QStringLiteral("AppleScript timed out after %1 seconds").arg(qint64(std::floor(timeLimit))));
        co_return toolFailure(QStringLiteral("AppleScript cancelled"));
    }
    co_return resultOf(outcome);
}
