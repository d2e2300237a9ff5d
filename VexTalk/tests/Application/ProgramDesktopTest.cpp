// The real program on the throw-away desktop: its window maps, Ctrl+W only hides it, and a
// second start brings the same window back and exits 0.
#include "Onboarding/OnboardingState.h"
#include "Platform/DefaultsStore.h"
#include "test_paths.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Drives two processes of the program from outside with xdotool: the helpers turn a tool's exit
// code and first output line into a window id or a yes/no, and the single test compares the ids
// found before and after the second start. An equal id shows that the first process mapped its own
// window again. That process therefore has to stay alive from the first search to the last check.
const QString kTitlePattern = u"^VexTalk$"_s;

struct ToolRun {
    int exitCode = -1;
    QString output;
};

// A tool that does not start, runs past 60 s or crashes gives the default ToolRun, so its exitCode
// of -1 cannot pass for success.
ToolRun runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
}

// The id of the mapped window titled "VexTalk", waiting up to 30 s for it.
QString waitForVisibleWindow()
{
    const ToolRun run = runTool(u"timeout"_s, {u"30"_s, u"xdotool"_s, u"search"_s, u"--sync"_s, u"--onlyvisible"_s,
                                               u"--name"_s, kTitlePattern});
    return run.exitCode == 0 ? run.output.section(u'\n', 0, 0) : QString();
}

bool windowIsVisible()
{
    return runTool(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, kTitlePattern}).exitCode == 0;
}

TEST(ProgramDesktop, CloseHidesAndASecondStartShowsTheSameWindow)
{
    OnboardingState::markCompleted(DefaultsStore::shared());

    QProcess first;
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(QString::fromUtf8(VEXTALK_PROGRAM), {});
    ASSERT_TRUE(first.waitForStarted(30000));
    // A failed ASSERT returns from the test body, so the stop sits in a scope guard that runs on
    // that way out too; kill() follows only when terminate() has had no effect for 30 s.
    const auto stopFirst = qScopeGuard([&] {
        first.terminate();
        if (!first.waitForFinished(30000)) {
            first.kill();
            first.waitForFinished(30000);
        }
    });

    const QString window = waitForVisibleWindow();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_EQ(runTool(u"xdotool"_s, {u"windowactivate"_s, u"--sync"_s, window, u"key"_s, u"ctrl+w"_s}).exitCode, 0);
    ASSERT_TRUE(QTest::qWaitFor([] { return !windowIsVisible(); }, 30000));
    EXPECT_EQ(first.state(), QProcess::Running);

    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(QString::fromUtf8(VEXTALK_PROGRAM), {});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    EXPECT_EQ(waitForVisibleWindow(), window);
    EXPECT_EQ(first.state(), QProcess::Running);
}

} // namespace
