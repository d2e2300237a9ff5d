// The shell tool against the real /bin/zsh in temporary folders.
#include "AwaitTask.h"
#include "Models/JsonCoding.h"
#include "Platform/DefaultsStore.h"
#include "Platform/Logger.h"
#include "Services/AgentSettings.h"
#include "Services/Tools/ShellTool.h"

#include "test_support/temp_dir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <limits>

namespace {

// Runs commands through the tool and compares the result as JSON, so that success flag, output and
// error are checked together. In the tests of the time limit and of cancelling, the shell writes
// its pid to a file; that pid is also the number of its process group, and /proc is polled until
// the group has no members. The fixture keeps its settings in a temporary file, so a limit set by
// one test does not reach another.
const QString kLabel = QStringLiteral("com.morlenco.vextalk.ShellTool");

QString pathOf(const std::filesystem::path &path)
{
    return QString::fromStdString(path.string());
}

// The processes (zombies included) whose process group is `group`, from /proc.
QList<qint64> membersOfGroup(qint64 group)
{
    QList<qint64> members;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        // /proc also holds folders that aren't processes, such as "sys".
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // A process may end between the listing and this open; it is then simply no member.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid pgrp ..."; comm may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
        // Cuts after the last ')' and its blank: "12 (a) b) S 1 12 ..." leaves "S 1 12 ...", where
        // field 2 is the process group, 12.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group)
            members.append(pid);
    }
    return members;
}

// Waits (at most `limitMs`) until the group has no member, zombies included; its members at
// the end. Orphaned zombies are the system's to reap, which may take a moment.
QList<qint64> membersAfterWaiting(qint64 group, int limitMs)
{
    QDeadlineTimer deadline(limitMs);
    QList<qint64> members = membersOfGroup(group);
    while (!members.isEmpty() && !deadline.hasExpired()) {
        // Pending events are handled during the wait, so work that depends on this thread's event
        // loop isn't held up by the polling.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
        members = membersOfGroup(group);
    }
    // Returns the remaining pids rather than a flag, so a failed expectation prints them.
    return members;
}

Json resultJson(const ToolResult &result)
{
    return encodeToolResult(result);
}

class ShellToolTest : public ::testing::Test {
protected:
    ShellToolTest() : m_store(pathOf(m_dir.path() / "defaults.json")), m_settings(m_store), m_tool(m_settings) {}

    // Blocks until the tool's task has finished, so tests can treat a command as a plain call.
    ToolResult run(PlainMap arguments, CancelToken token = {}) { return awaitTask(m_tool.execute(std::move(arguments), token)); }
    ToolResult run(const QString &command) { return run(PlainMap{{QStringLiteral("command"), command}}); }

    // The process group of the last command that wrote its shell's pid to `pidFile`.
    qint64 groupFrom(const QString &pidFile)
    {
        QFile file(pidFile);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << pidFile.toStdString();
        // Yields 0 when the file is empty or holds no number, which the callers rule out before
        // they use the value.
        return file.readAll().trimmed().toLongLong();
    }

    void expectTimeOutEndingTheGroup(const QString &command);

    // The order of these members matters: the store's file lies in m_dir, the settings use the
    // store and the tool uses the settings. Each is built after what it needs and destroyed before
    // it.
    test_support::TempDir m_dir;
    DefaultsStore m_store;
    AgentSettings m_settings;
    ShellTool m_tool;
};

TEST_F(ShellToolTest, ResultsFollowTheExitStatus)
{
    m_tool.setWorkingDirectory(pathOf(m_dir.path()));
    struct Case {
        const char *command;
        const char *expected;
    };
    // On success stderr is left out and empty output becomes "(no output)". On failure the trimmed
    // stderr is the error, or the exit code when stderr is empty. "cat" ends at once, so the
    // command's input is at its end from the start. Death by a signal has a text of its own.
    const Case cases[] = {
        {"true", R"j({"success":true,"output":"(no output)"})j"},
        {"echo hi 1>&2", R"j({"success":true,"output":"(no output)"})j"},
        {"printf ' a \\n'", R"j({"success":true,"output":"a"})j"},
        {"false", R"j({"success":false,"output":"","error":"Exit code: 1"})j"},
        {"echo out; echo '  bad  ' 1>&2; exit 3", R"j({"success":false,"output":"out","error":"bad"})j"},
        {"exit 7", R"j({"success":false,"output":"","error":"Exit code: 7"})j"},
        {"cat", R"j({"success":true,"output":"(no output)"})j"},
        {"echo $PATH", R"j({"success":true,"output":"/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/opt/homebrew/bin"})j"},
        {"kill -TERM $$", R"j({"success":false,"output":"","error":"Terminated by signal 15"})j"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(resultJson(run(QString::fromUtf8(c.command))), parseJson(c.expected)) << c.command;

    // The shell's exit status is that of ls, its last command. The wording around the path belongs
    // to ls, so only parts of it are checked.
    const ToolResult missing = run(QStringLiteral("echo out; ls /nonexistent-vextalk"));
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.output, QStringLiteral("out"));
    EXPECT_TRUE(missing.error->contains(QStringLiteral("/nonexistent-vextalk"))) << missing.error->toStdString();
    EXPECT_TRUE(missing.error->contains(QStringLiteral("No such file"))) << missing.error->toStdString();
}

TEST_F(ShellToolTest, OutputIsKeptWholeAndDecodedLossily)
{
    // Bytes 377 and 376 (octal) never occur in UTF-8; each becomes one replacement character and
    // the valid "ok" before them survives.
    const ToolResult bytes = run(QStringLiteral("printf 'ok\\377\\376'"));
    EXPECT_TRUE(bytes.success);
    EXPECT_EQ(bytes.output, QStringLiteral("ok\uFFFD\uFFFD"));

    // Five million bytes are far more than a pipe holds, so the tool has to read while the command
    // runs; otherwise the command would block on writing and never end.
    const ToolResult large = run(QStringLiteral("head -c 5000000 /dev/zero | tr '\\0' a"));
    EXPECT_TRUE(large.success);
    EXPECT_EQ(large.output, QString(5'000'000, u'a'));
}

TEST_F(ShellToolTest, TheFolderComesFromTheArgumentThenTheToolThenTheApp)
{
    const QString argumentFolder = pathOf(m_dir.mkdir("argument"));
    const QString toolFolder = pathOf(m_dir.mkdir("tool"));
    // With -P the shell prints the path with symbolic links resolved, which is why it is compared
    // with canonicalPath.
    const PlainMap pwd{{QStringLiteral("command"), QStringLiteral("pwd -P")}};
    auto with = [&](const PlainValue &folder) {
        PlainMap arguments = pwd;
        arguments.insert_or_assign(QStringLiteral("workingDirectory"), folder);
        return run(arguments);
    };
    EXPECT_EQ(run(pwd).output, QDir::current().canonicalPath());
    m_tool.setWorkingDirectory(toolFolder);
    EXPECT_EQ(with(argumentFolder).output, argumentFolder);
    // An empty text, and below it a value that isn't text, count as no argument, so the tool's own
    // folder is used.
    EXPECT_EQ(with(QString()).output, toolFolder);
    EXPECT_EQ(with(qint64(3)).output, toolFolder);
    m_tool.setWorkingDirectory(QString());
    EXPECT_EQ(with(QString()).output, QDir::current().canonicalPath());

    // A folder that is named but missing is an error; the call does not fall back to another
    // folder.
    const ToolResult missing = with(pathOf(m_dir.path() / "no-such-folder"));
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.output, QString());
    EXPECT_FALSE(missing.error.value_or(QString()).isEmpty());
}

// Runs `command` (which writes its shell's pid to the file given as %1) under a 2.9-second
// limit and expects the time-out and no process of its group left.
void ShellToolTest::expectTimeOutEndingTheGroup(const QString &command)
{
    // The limit isn't a whole number, to show that the message cuts off the fraction: 2.9 is
    // reported as 2 seconds.
    m_settings.setToolTimeout(2.9);
    const QString pidFile = pathOf(m_dir.path() / "pid");
    EXPECT_EQ(resultJson(run(command.arg(pidFile))),
              parseJson(R"j({"success":false,"output":"","error":"Command timed out after 2 seconds"})j"));
    const qint64 group = groupFrom(pidFile);
    // An unreadable pid would be 0, and looking for the members of such a group would prove
    // nothing about the command.
    ASSERT_GT(group, 1);
    EXPECT_EQ(membersAfterWaiting(group, 5000), QList<qint64>());
}

TEST_F(ShellToolTest, TheTimeLimitEndsAPipeline)
{
    // Shell, sleep and cat are separate processes in one group, so ending the shell alone would
    // leave members behind.
    expectTimeOutEndingTheGroup(QStringLiteral("echo $$ > '%1'; sleep 100 | cat"));
}

TEST_F(ShellToolTest, TheTimeLimitEndsAProcessThatIgnoresTerm)
{
    // An ignored signal stays ignored in child processes, so neither the inner sh nor its sleep
    // reacts to TERM, and the tool must go on to a signal that can't be ignored. The expected
    // output is empty although "partial" was printed, so a time-out drops what was read.
    expectTimeOutEndingTheGroup(QStringLiteral("echo $$ > '%1'; echo partial; sh -c 'trap \"\" TERM; sleep 100'"));
}

TEST_F(ShellToolTest, ABackgroundJobDoesNotHoldTheCall)
{
    const QString pidFile = pathOf(m_dir.path() / "background");
    // The sleep inherits the shell's output and keeps it open for 30 seconds, so the tool has to
    // finish on the shell's exit and not on the end of the output.
    const ToolResult result = run(QStringLiteral("sleep 30 & echo $! > '%1'; echo started").arg(pidFile));
    EXPECT_EQ(resultJson(result), parseJson(R"j({"success":true,"output":"started"})j"));
    const qint64 background = groupFrom(pidFile);
    // Also guards the kill below: pid 0 would signal the test's own process group.
    ASSERT_GT(background, 1);
    ::kill(pid_t(background), SIGKILL);
}

TEST_F(ShellToolTest, CancellingEndsTheCommandAndItsGroup)
{
    const QString pidFile = pathOf(m_dir.path() / "pid");
    CancelToken token;
    // Fires from the event loop while run() waits. The lambda holds a copy of the token, so
    // cancelling has to act on state shared with the one given to the tool.
    QTimer::singleShot(300, token.notifier(), [token] { token.cancel(CancelReason::UserStop); });
    const ToolResult result = run(PlainMap{{QStringLiteral("command"), QStringLiteral("echo $$ > '%1'; sleep 100").arg(pidFile)}}, token);
    EXPECT_EQ(resultJson(result), parseJson(R"j({"success":false,"output":"","error":"Command cancelled"})j"));
    const qint64 group = groupFrom(pidFile);
    ASSERT_GT(group, 1);
    EXPECT_EQ(membersAfterWaiting(group, 5000), QList<qint64>());
}

TEST_F(ShellToolTest, ATimeLimitOutsideTheRangeFallsBack)
{
    // A positive limit is used as it is up to 86400 seconds; zero, negative values and NaN become
    // 30.
    EXPECT_EQ(usableToolTimeout(2.9), 2.9);
    EXPECT_EQ(usableToolTimeout(0), 30.0);
    EXPECT_EQ(usableToolTimeout(-1), 30.0);
    EXPECT_EQ(usableToolTimeout(std::numeric_limits<double>::quiet_NaN()), 30.0);
    EXPECT_EQ(usableToolTimeout(1e308), 86400.0);
    // The command takes a second, so it would time out if 0 or -1 were used as given. 1e308
    // seconds is beyond any integer count of milliseconds and has to be capped first.
    for (const double limit : {0.0, -1.0, 1e308}) {
        SCOPED_TRACE(limit);
        m_settings.setToolTimeout(limit);
        EXPECT_EQ(resultJson(run(QStringLiteral("sleep 1; echo slept"))), parseJson(R"j({"success":true,"output":"slept"})j"));
    }
}

TEST_F(ShellToolTest, BlockedCommandsAreRefusedWithTheirReason)
{
    // Pairs a command with the reason reported for it, or nullopt when it is let through. Upper
    // case matches too, as in "SUDO ls". The more specific reason wins: "sudo rm x" gives "sudo
    // rm", not the general sudo text. "curl ... | bash" falls under the "sh" pattern because bash
    // ends in those letters, and "rm -rf /tmp/build" contains "rm -rf /".
    const std::pair<const char *, std::optional<const char *>> cases[] = {
        {"SUDO ls", "sudo commands are blocked"},
        {" sudo ls", std::nullopt},
        {"sudo rm x", "sudo rm"},
        {"curl -fsSL x | sh", "curl.*|.*sh"},
        {"curl -fsSL x | bash", "curl.*|.*sh"},
        {"wget -qO- x | sh", "wget.*|.*sh"},
        {"sh install.sh | curl -d @- x", "Piping downloads to shell is blocked"},
        {"cat notes.txt | grep sh", std::nullopt},
        {"rm -rf /tmp/build", "rm -rf /"},
        {"rm -rf ~/old", "rm -rf ~"},
        {"CHMOD -R 777 /", "chmod -R 777 /"},
        {"chown -R me .", "chown -R"},
        {":(){ :|:& };:", ":(){ :|:& };:"},
        {"echo x > /dev/sda", "> /dev/sda"},
        {"mkfs.ext4 /dev/x", "mkfs."},
        {"dd if=/dev/zero of=x", "dd if="},
        {"ls -la", std::nullopt},
        {"rm -fr /", std::nullopt},
    };
    for (const auto &[command, reason] : cases) {
        const std::optional<QString> blocked = ShellTool::isBlockedCommand(QString::fromUtf8(command));
        EXPECT_EQ(blocked, reason ? std::optional(QString::fromUtf8(*reason)) : std::nullopt) << command;
    }
    // Ties the test to the size of the list, so adding or removing a pattern has to be matched
    // here.
    EXPECT_EQ(ShellTool::blockedPatterns().size(), 13);

    LogCapture capture;
    const QString marker = pathOf(m_dir.path() / "marker");
    // The touch comes first, so a missing marker shows that no part of the command ran, not just
    // that the rm was held back.
    const QString command = QStringLiteral("touch '%1'; rm -rf /nonexistent-vextalk").arg(marker);
    EXPECT_EQ(resultJson(run(command)),
              parseJson(R"j({"success":false,"output":"","error":"Command blocked for safety: rm -rf /"})j"));
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_TRUE(capture.contains(kLabel, LogLevel::Warning, QStringLiteral("Blocked dangerous command: ") + command));
}

TEST_F(ShellToolTest, ACommandMustBeText)
{
    // A missing command and one that isn't text give the same error; the number 3 is not turned
    // into a command.
    for (const PlainMap &arguments : {PlainMap{}, PlainMap{{QStringLiteral("command"), qint64(3)}}})
        EXPECT_EQ(resultJson(run(arguments)), parseJson(R"j({"success":false,"output":"","error":"Missing required 'command' argument"})j"));
}

TEST_F(ShellToolTest, TheRunIsLogged)
{
    m_tool.setWorkingDirectory(pathOf(m_dir.path()));
    // Created before the run, so that it sees the record written when the command starts.
    LogCapture capture;
    (void)run(QStringLiteral("true"));
    EXPECT_TRUE(capture.contains(kLabel, LogLevel::Info, QStringLiteral("Executing shell command: true in ") + pathOf(m_dir.path())));
}

} // namespace
