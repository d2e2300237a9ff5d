/*
 * Runs real programs through ProcessRunner and checks their status, output, arguments, input,
 * failures, time limit and cancellation. Most tests use the local run(), which gathers lines by
 * stream and waits for the result; the two that stop a process group call ProcessRunner::run
 * directly. In those two the shell writes its process ID to a file, and the test searches for
 * survivors under that number, which relies on the shell leading its own process group.
 */
#include "Platform/CancelToken.h"
#include "Platform/ProcessError.h"
#include "Platform/ProcessRunner.h"

#include "AwaitTask.h"
#include "ProcessGroups.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

struct RunOutput {
    ProcessResult result;
    QStringList stdoutLines;
    QStringList stderrLines;
};

// Replaces any `onLine` the caller set. The callback writes into a local variable, which works
// because awaitTask returns only when the run is over.
RunOutput run(ProcessRequest request, CancelToken token = {})
{
    RunOutput out;
    request.onLine = [&out](ProcessStream stream, const QString &line) {
        (stream == ProcessStream::StandardOutput ? out.stdoutLines : out.stderrLines).append(line);
    };
    out.result = awaitTask(ProcessRunner::run(std::move(request), token));
    return out;
}

// The script is a single argument to `-c`, so quotes and redirections in it are read by the shell.
ProcessRequest shell(const QString &script)
{
    return ProcessRequest{.program = QStringLiteral("/bin/sh"), .arguments = {QStringLiteral("-c"), script}};
}

TEST(ProcessRunner, ExitStatusOutputAndLines)
{
    struct Case {
        const char *name;
        QString script;
        int status;
        QStringList out;
        QStringList err;
    };
    // The sleep in the check mark case parts the first two of its three bytes from the last, so
    // the decoder has to keep an unfinished character between reads. In the invalid case \303
    // opens a two-byte character but \050 is a plain bracket: just the first byte becomes U+FFFD
    // and the bracket stays.
    const QList<Case> cases{
        {"exit 0 with output", QStringLiteral("printf 'one\\ntwo\\n'"), 0, {QStringLiteral("one"), QStringLiteral("two")}, {}},
        {"exit 3 with standard error", QStringLiteral("echo bad >&2; exit 3"), 3, {}, {QStringLiteral("bad")}},
        {"last line without newline", QStringLiteral("printf 'a\\nlast'"), 0, {QStringLiteral("a"), QStringLiteral("last")}, {}},
        {"check mark split across reads", QStringLiteral("printf '\\342\\234'; sleep 0.2; printf '\\205 done\\n'"), 0,
         {QStringLiteral("✅ done")}, {}},
        {"invalid UTF-8", QStringLiteral("printf 'a\\303\\050b\\n'"), 0, {QStringLiteral("a\uFFFD(b")}, {}},
        {"standard input is at its end", QStringLiteral("cat; echo eof"), 0, {QStringLiteral("eof")}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RunOutput r = run(shell(c.script));
        EXPECT_EQ(r.result.ending, ProcessResult::Ending::Exited);
        EXPECT_EQ(r.result.exitStatus, c.status);
        EXPECT_EQ(r.stdoutLines, c.out);
        EXPECT_EQ(r.stderrLines, c.err);
    }
}

TEST(ProcessRunner, ArgumentsReachTheChildUnchanged)
{
    // A shell in between would split this at the spaces and run `id`. The `%s` format adds no
    // newline, so the output can be compared byte for byte.
    const QString tricky = QStringLiteral("a b \"c\" 'd' $(id) ; rm -rf x `id` \\");
    ProcessRequest request{.program = QStringLiteral("/usr/bin/printf"), .arguments = {QStringLiteral("%s"), tricky}};
    EXPECT_EQ(run(request).result.standardOutput, tricky.toUtf8());
}

TEST(ProcessRunner, GivenStandardInputIsPassed)
{
    // cat ends only at the end of its input, so this also shows that the input is closed after the
    // bytes.
    ProcessRequest request{.program = QStringLiteral("/bin/cat"), .standardInput = QByteArray("piped\n")};
    EXPECT_EQ(run(request).result.standardOutput, QByteArray("piped\n"));
}

TEST(ProcessRunner, AMissingProgramFailsToStartWithTheReason)
{
    const RunOutput r = run(ProcessRequest{.program = QStringLiteral("/nonexistent/program")});
    EXPECT_EQ(r.result.ending, ProcessResult::Ending::FailedToStart);
    EXPECT_FALSE(r.result.failureReason.isEmpty());
    // A bare name is refused with an exception, although a missing absolute path is reported as a
    // result.
    EXPECT_THROW(run(ProcessRequest{.program = QStringLiteral("sh")}), ProcessError);
}

TEST(ProcessRunner, LargeOutputOnBothStreamsCompletes)
{
    // The streams are filled one after the other. A runner that read standard output to its end
    // first would hang, since the child would block on a full standard error pipe.
    const RunOutput r = run(shell(QStringLiteral("head -c 20000000 /dev/zero | tr '\\0' x; head -c 20000000 /dev/zero | tr '\\0' y >&2")));
    EXPECT_EQ(r.result.exitStatus, 0);
    EXPECT_EQ(r.result.standardOutput.size(), 20000000);
    EXPECT_EQ(r.result.standardError.size(), 20000000);
}

TEST(ProcessRunner, ATimeLimitStopsTheWholeGroup)
{
    const QString pidFile = QDir::tempPath() + QStringLiteral("/vextalk-group-") + QString::number(::getpid());
    // The background sleep would outlive a runner that stopped just the shell. `$$` is the shell's
    // own process ID.
    ProcessRequest request = shell(QStringLiteral("echo $$ > '%1'; sleep 30 & sleep 30").arg(pidFile));
    request.timeLimit = 500ms;
    request.killGrace = 500ms;
    const ProcessResult result = awaitTask(ProcessRunner::run(request, CancelToken()));
    EXPECT_EQ(result.ending, ProcessResult::Ending::TimedOut);
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Text that is not a number gives 0, which the check below turns away.
    const pid_t group = file.readAll().trimmed().toInt();
    file.remove();
    ASSERT_GT(group, 0);
    EXPECT_EQ(leftoversAfterSettling(group), QStringList());
}

TEST(ProcessRunner, CancellingEndsTheRunAtOnceAndStopsTheGroup)
{
    const QString pidFile = QDir::tempPath() + QStringLiteral("/vextalk-cancel-") + QString::number(::getpid());
    // An ignored signal stays ignored in child processes, so TERM ends neither the shell nor its
    // sleeps, and the group has to be killed after the grace time. The ID is written after the
    // trap and the first sleep, so its presence shows that both are in place.
    ProcessRequest request = shell(QStringLiteral("trap '' TERM; sleep 30 & echo $$ > '%1'; sleep 30").arg(pidFile));
    request.killGrace = 300ms;
    CancelToken token;
    auto task = ProcessRunner::run(request, token);
    // The shell ignores TERM and has a child once it has written its whole line (a loaded machine
    // can take long to get there).
    pid_t group = 0;
    QDeadlineTimer started(60000);
    while (!started.hasExpired()) {
        QFile file(pidFile);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray line = file.readAll();
            // The shell creates the file before echo writes to it, so an existing file may still
            // be empty. The newline shows that the whole number is there.
            if (line.endsWith('\n')) {
                group = line.trimmed().toInt();
                break;
            }
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QFile::remove(pidFile);
    ASSERT_GT(group, 0) << "the shell did not start";
    token.cancel(CancelReason::UserStop);
    QCoreApplication::processEvents();
    // One pass of the event loop has to be enough, though the group ignores TERM and may still be
    // alive. Its end is therefore checked separately, after the task.
    ASSERT_TRUE(task.isReady());
    EXPECT_THROW(awaitTask(std::move(task)), CancelledError);
    EXPECT_EQ(leftoversAfterSettling(group), QStringList());
}

} // namespace
