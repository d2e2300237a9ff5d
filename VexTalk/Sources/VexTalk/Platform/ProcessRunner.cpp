/*
 * Runs a child through QProcess and lets a coroutine wait for it. `run` creates a ChildProcess on
 * the heap, starts it and awaits `ended`; meanwhile QProcess signals feed output into the result
 * and the line callback, and an exit or a failed start leads to `end`. A time limit or a
 * cancellation goes through `stopGroup`, whose kill timer can outlast `run`. For that reason the
 * object is detached rather than deleted, and frees itself once the process is reaped and that
 * timer is no longer active.
 */
#include "Platform/ProcessRunner.h"

#include "Platform/Async.h"
#include "Platform/ProcessError.h"
#include "Utilities/TextUtilities.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// How often a stopped child's group is looked at, and how long after SIGKILL it may take.
constexpr std::chrono::milliseconds kGroupPollInterval = 20ms;
constexpr std::chrono::milliseconds kGroupExitWait = 1000ms;

// Splits a byte stream into lines on "\n", holding an unfinished line until it completes.
class LineSplitter {
public:
    // Feeding "ab\ncd" emits "ab" and keeps "cd"; feeding "e\n" then searches from index 2, finds
    // the break at 3 and emits "cde".
    template<typename Emit>
    void feed(const QByteArray &bytes, Emit emitLine)
    {
        // Only the new bytes are searched: a long line without "\n" costs no rescans.
        qsizetype searchFrom = m_pending.size();
        m_pending += bytes;
        qsizetype start = 0;
        for (qsizetype end = m_pending.indexOf('\n', searchFrom); end >= 0; end = m_pending.indexOf('\n', searchFrom)) {
            emitLine(m_pending.sliced(start, end - start));
            start = end + 1;
            searchFrom = start;
        }
        m_pending.remove(0, start);
    }

    template<typename Emit>
    void finish(Emit emitLine)
    {
        if (!m_pending.isEmpty())
            emitLine(std::exchange(m_pending, {}));
    }

private:
    QByteArray m_pending;
};

// One running child. Owned by `run` until it returns; then it lives on by itself until the
// child is reaped and any pending SIGKILL of its group has been sent.
class ChildProcess : public QObject {
    Q_OBJECT
public:
    explicit ChildProcess(ProcessRequest request) : m_request(std::move(request))
    {
        m_process.setProgram(m_request.program);
        m_process.setArguments(m_request.arguments);
        if (!m_request.workingDirectory.isEmpty())
            m_process.setWorkingDirectory(m_request.workingDirectory);
        if (m_request.environment)
            m_process.setProcessEnvironment(*m_request.environment);
        // Without input the child reads end of file at once instead of waiting on a pipe nobody
        // writes to.
        if (!m_request.standardInput)
            m_process.setStandardInputFile(QProcess::nullDevice());
        // Runs in the child before the program is executed. The group id becomes the child's pid,
        // so `signalGroup` reaches descendants still in the group through the negated pid.
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });

        connect(&m_process, &QProcess::started, this, &ChildProcess::onStarted);
        connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] { drain(ProcessStream::StandardOutput); });
        connect(&m_process, &QProcess::readyReadStandardError, this, [this] { drain(ProcessStream::StandardError); });
        connect(&m_process, &QProcess::finished, this, &ChildProcess::onFinished);
        connect(&m_process, &QProcess::errorOccurred, this, &ChildProcess::onError);
        m_timeLimit.setSingleShot(true);
        connect(&m_timeLimit, &QTimer::timeout, this, [this] {
            // Set before stopping, so `onFinished` reports TimedOut rather than the SIGTERM that
            // ended the child.
            m_timedOut = true;
            stopGroup();
        });
        m_killTimer.setSingleShot(true);
        connect(&m_killTimer, &QTimer::timeout, this, [this] {
            signalGroup(SIGKILL);
            m_groupDeadline.setRemainingTime(kGroupExitWait);
            disposeWhenDone();
        });
        m_groupPoll.setInterval(kGroupPollInterval);
        connect(&m_groupPoll, &QTimer::timeout, this, &ChildProcess::endOnceTheGroupIsGone);
    }

    ~ChildProcess() override
    {
        // Only reached once the child was reaped or never started.
        m_process.disconnect(this);
    }

    void start()
    {
        // A failed start can be reported during this call, before anyone awaits `ended`; `run`
        // therefore checks `hasEnded` first.
        m_process.start();
        m_pid = m_process.processId();  // 0 when the program could not be started
    }
    [[nodiscard]] bool hasEnded() const { return m_ended; }
    [[nodiscard]] const ProcessResult &result() const { return m_result; }

    // SIGTERM to the group now, SIGKILL after the grace period.
    void stopGroup()
    {
        m_timeLimit.stop();
        // An active kill timer means SIGTERM was already sent; a second stop must not restart the
        // grace period.
        if (m_killTimer.isActive() || m_pid <= 0)
            return;
        signalGroup(SIGTERM);
        m_killTimer.start(m_request.killGrace);
    }

    // Hands the object over to itself.
    void detach()
    {
        m_detached = true;
        disposeWhenDone();
    }

signals:
    void ended();

private:
    void onStarted()
    {
        if (m_request.timeLimit)
            m_timeLimit.start(*m_request.timeLimit);
        if (m_request.standardInput) {
            m_process.write(*m_request.standardInput);
            // Closes once the written bytes have gone out, so a child that reads to the end sees
            // end of file.
            m_process.closeWriteChannel();
        }
    }

    void drain(ProcessStream stream)
    {
        const bool isOutput = stream == ProcessStream::StandardOutput;
        const QByteArray bytes = isOutput ? m_process.readAllStandardOutput() : m_process.readAllStandardError();
        if (bytes.isEmpty())
            return;
        (isOutput ? m_result.standardOutput : m_result.standardError) += bytes;
        if (m_request.onLine)
            (isOutput ? m_stdoutLines : m_stderrLines).feed(bytes, [&](const QByteArray &line) { deliver(stream, line); });
    }

    void deliver(ProcessStream stream, const QByteArray &line)
    {
        if (m_request.onLine)
            m_request.onLine(stream, decodeUtf8Lossy(line));
    }

    void onFinished(int exitCode, QProcess::ExitStatus status)
    {
        // Output still in the pipes is collected first, then unfinished last lines are delivered,
        // so the line callbacks precede `ended`.
        drain(ProcessStream::StandardOutput);
        drain(ProcessStream::StandardError);
        m_stdoutLines.finish([&](const QByteArray &line) { deliver(ProcessStream::StandardOutput, line); });
        m_stderrLines.finish([&](const QByteArray &line) { deliver(ProcessStream::StandardError, line); });
        m_timeLimit.stop();
        if (m_timedOut) {
            m_result.ending = ProcessResult::Ending::TimedOut;
        } else if (status == QProcess::CrashExit) {
            m_result.ending = ProcessResult::Ending::Signalled;
            m_result.signal = exitCode;  // Qt keeps the terminating signal here
        } else {
            m_result.ending = ProcessResult::Ending::Exited;
            m_result.exitStatus = exitCode;
        }
        // A stopped child's group may outlive it (processes that ignore SIGTERM, or still
        // ending): the run ends when the group is gone, at the latest shortly after SIGKILL.
        if (m_killTimer.isActive() && groupExists()) {
            m_groupPoll.start();
            return;
        }
        end();
    }

    void endOnceTheGroupIsGone()
    {
        // Polling goes on while SIGKILL is pending, then for at most 1000 ms more. With the
        // default grace of 2000 ms this wait is over about 3 s after SIGTERM, even if the group is
        // still there.
        if (groupExists() && (m_killTimer.isActive() || !m_groupDeadline.hasExpired()))
            return;
        m_groupPoll.stop();
        end();
    }

    // Signal 0 sends nothing and only tests for the group; EPERM means it exists but may not be
    // signalled.
    [[nodiscard]] bool groupExists() const { return m_pid > 0 && (::kill(-pid_t(m_pid), 0) == 0 || errno == EPERM); }

    void onError(QProcess::ProcessError error)
    {
        // A crash is also reported through `finished`, and a failed read or write does not end the
        // child; only a failed start has no `finished` to follow.
        if (error != QProcess::FailedToStart)
            return;
        m_result.ending = ProcessResult::Ending::FailedToStart;
        m_result.failureReason = m_process.errorString();
        end();
    }

    void end()
    {
        m_reaped = true;
        if (!m_ended) {
            m_ended = true;
            emit ended();
        }
        disposeWhenDone();
    }

    void signalGroup(int signal) const
    {
        // Without a pid the target would be 0, which means the app's own process group.
        if (m_pid > 0)
            ::kill(-pid_t(m_pid), signal);
    }

    void disposeWhenDone()
    {
        // A pending SIGKILL needs this object's timer, so deletion waits for it even after the
        // child is reaped.
        if (m_detached && m_reaped && !m_killTimer.isActive())
            deleteLater();
    }

    ProcessRequest m_request;
    QProcess m_process;
    QTimer m_timeLimit;
    QTimer m_killTimer;
    QTimer m_groupPoll;
    QDeadlineTimer m_groupDeadline{QDeadlineTimer::Forever};
    LineSplitter m_stdoutLines;
    LineSplitter m_stderrLines;
    ProcessResult m_result;
    qint64 m_pid = 0;
    bool m_timedOut = false;
    bool m_ended = false;
    bool m_reaped = false;
    bool m_detached = false;
};

// Covers return and exception alike. On a normal return it runs after `co_return` has copied the
// result out of the child.
struct DetachOnExit {
    ChildProcess *child;
    ~DetachOnExit() { child->detach(); }
};

} // namespace

namespace ProcessRunner {

QCoro::Task<ProcessResult> run(ProcessRequest request, CancelToken token)
{
    if (!QDir::isAbsolutePath(request.program))
        throw ProcessError(QStringLiteral("The program %1 is not given by an absolute path").arg(request.program));
    // Checked before anything is created, so an already cancelled token starts no process.
    token.throwIfCancelled();
    auto *child = new ChildProcess(std::move(request));
    DetachOnExit guard{child};
    child->start();
    if (!child->hasEnded()) {
        try {
            co_await waitForSignal(child, &ChildProcess::ended, token);
        } catch (const CancelledError &) {
            // Starts the kill timer before the guard detaches the object, so the group is still
            // stopped after the exception has left.
            child->stopGroup();
            throw;
        }
    }
    co_return child->result();
}

} // namespace ProcessRunner

#include "ProcessRunner.moc"
