// Child processes with pipes. A program is started by absolute path with an argument list:
// nothing here passes a command line to a shell (a caller that wants a shell runs one, for
// example "/bin/zsh", "-c", text, as three arguments).
//
//   ProcessRequest request{.program = u"/usr/bin/vexdig"_s, .arguments = {u"stats"_s}};
//   request.onLine = [](ProcessStream stream, const QString &line) { ... };
//   ProcessResult result = co_await ProcessRunner::run(request, token);
//
// The child starts its own process group. Standard input is /dev/null unless the request
// gives bytes. Both outputs are drained as they arrive, split into lines on "\n" (a line is
// held until complete; a last line without "\n" is delivered at exit), each line decoded
// lossily, and also collected whole. A time limit or a cancelled token sends SIGTERM to the
// whole group, then SIGKILL after the grace period; the child is always reaped, and a run
// ended by its time limit returns once no process of the group is left. A cancelled
// token ends `run` at once with CancelledError while the group is stopped in the background.
// Main thread only.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class CancelToken;

enum class ProcessStream { StandardOutput, StandardError };

struct ProcessRequest {
    QString program;                                   // absolute path
    QStringList arguments;
    QString workingDirectory;                          // empty: the app's
    std::optional<QProcessEnvironment> environment;    // none: the app's
    std::optional<QByteArray> standardInput;           // none: /dev/null
    std::optional<std::chrono::milliseconds> timeLimit;
    std::chrono::milliseconds killGrace{2000};         // SIGTERM to SIGKILL
    std::function<void(ProcessStream, const QString &)> onLine;  // each complete line, without "\n"
};

struct ProcessResult {
    enum class Ending { Exited, Signalled, TimedOut, FailedToStart };
    Ending ending = Ending::FailedToStart;
    int exitStatus = -1;      // Exited
    int signal = 0;           // Signalled
    QString failureReason;    // FailedToStart: the system's reason
    QByteArray standardOutput;
    QByteArray standardError;

    [[nodiscard]] bool succeeded() const { return ending == Ending::Exited && exitStatus == 0; }
};

namespace ProcessRunner {

// Runs `request` to its end. Throws ProcessError when the program path is not absolute and
// CancelledError when `token` is cancelled.
QCoro::Task<ProcessResult> run(ProcessRequest request, CancelToken token);

} // namespace ProcessRunner
