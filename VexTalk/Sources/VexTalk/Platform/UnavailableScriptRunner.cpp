/*
 * Ends every run at once with a failed outcome, without looking at the script or the cancel token
 * and without throwing.
 */
#include "Platform/UnavailableScriptRunner.h"

QCoro::Task<ScriptOutcome> UnavailableScriptRunner::run(QString, CancelToken)
{
    co_return ScriptOutcome{.kind = ScriptOutcome::Kind::failed,
                            .message = QStringLiteral("AppleScript is not available on this platform"),
                            .briefMessage = std::nullopt,
                            .result = std::nullopt};
}
