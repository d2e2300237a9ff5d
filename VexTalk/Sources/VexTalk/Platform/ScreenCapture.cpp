/*
 * Turns a user's region selection into a PNG by running external tools through ProcessRunner.
 * `captureRegion` picks the tools from the environment, and `runTool` resolves each on PATH and
 * waits for it. A tool that exits with a failure, as on a cancelled selection, gives an ordinary
 * false, whereas one that cannot run at all is an exception.
 */
#include "Platform/ScreenCapture.h"

#include "Platform/CancelToken.h"
#include "Platform/Paths.h"
#include "Platform/ProcessError.h"
#include "Platform/ProcessRunner.h"
#include "Utilities/Identifiers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString toolPath(const QString &name)
{
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        throw ProcessError(QStringLiteral("%1 is not installed (not found on PATH)").arg(name));
    return path;
}

// Runs one tool to its end; throws when it cannot be started.
QCoro::Task<ProcessResult> runTool(QString name, QStringList arguments, CancelToken token)
{
    // No time limit is set, so the user may take any time to select. `name` is needed again after
    // the wait, so the parameters are values held by the coroutine.
    ProcessRequest request{.program = toolPath(name), .arguments = std::move(arguments)};
    ProcessResult result = co_await ProcessRunner::run(std::move(request), std::move(token));
    if (result.ending == ProcessResult::Ending::FailedToStart)
        throw ProcessError(QStringLiteral("cannot start %1: %2").arg(name, result.failureReason));
    co_return result;
}

} // namespace

namespace ScreenCapture {

QString newTargetPath()
{
    return QDir(Paths::capturesFolder()).filePath(QStringLiteral("screenshot_") + newUUID() + QStringLiteral(".png"));
}

QCoro::Task<bool> captureRegion(QString target, CancelToken token)
{
    // Named tasks: g++ 12 destroys temporaries of a call inside `co_await` twice.
    bool exited = false;
    // Tested first, so Wayland wins when both variables are set, as they are with Xwayland.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        auto selection = runTool(QStringLiteral("slurp"), {}, token);
        const ProcessResult region = co_await std::move(selection);
        if (!region.succeeded())
            co_return false;
        // Turns "10,20 300x400\n" into "10,20 300x400", which stays one argument despite the
        // space.
        const QString geometry = QString::fromUtf8(region.standardOutput).trimmed();
        auto capture = runTool(QStringLiteral("grim"), {QStringLiteral("-g"), geometry, target}, token);
        exited = (co_await std::move(capture)).succeeded();
    } else if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        auto capture = runTool(QStringLiteral("maim"), {QStringLiteral("--select"), target}, token);
        exited = (co_await std::move(capture)).succeeded();
    } else {
        throw ProcessError(QStringLiteral("no display server is known (neither WAYLAND_DISPLAY nor DISPLAY is set)"));
    }
    // An exit status of 0 alone does not count; the file must be there.
    if (!exited || !QFileInfo(target).isFile())
        co_return false;
    // The tool created the file, so its mode is set here, after the writing.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    co_return true;
}

} // namespace ScreenCapture
