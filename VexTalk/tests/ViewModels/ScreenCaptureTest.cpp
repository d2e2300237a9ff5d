// The screen capture through stand-in tools found on PATH (tests/fakes/capture_tool.sh under
// the names of the real ones).
#include "ViewModels/ViewModelFixture.h"

#include "AwaitTask.h"
#include "Platform/CancelToken.h"
#include "Platform/Paths.h"
#include "Platform/ProcessError.h"
#include "Platform/ScreenCapture.h"
#include "StandardOutputFile.h"
#include "TestData.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the real capture code against child processes whose behaviour is steered through
// environment variables: which display server seems present, how the tools end and where they log
// their calls. Captures start either from the view model or directly from ScreenCapture, and the
// tests then look at the log, the target file, the attached files and standard output. The
// environment has to be set before a capture starts, and captures finish later, so each check
// first waits for the result.
const QString kStandIn = testDataPath(u"fakes/capture_tool.sh");

// Returns the mode bits, including the set-id and sticky ones, or -1 when stat fails, which equals
// no mode and so makes a missing file fail the comparison.
int permissions(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

class ScreenCaptureTest : public ViewModelFixture {
protected:
    // Has to stay the first member: the folder, PATH and log path below are built from it in
    // declaration order.
    test_support::TempDir tools;
    QString toolFolder = QString::fromStdString(tools.path().string());
    QString toolLog = toolFolder + u"/calls.log"_s;
    test_support::ScopedEnv path{"PATH", tools.path().string() + ":/usr/bin:/bin"};
    test_support::ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
    test_support::ScopedEnv display{"DISPLAY", ":42"};
    test_support::ScopedEnv mode{"VEXTALK_CAPTURE_MODE", std::nullopt};
    test_support::ScopedEnv log{"VEXTALK_CAPTURE_LOG", toolLog.toStdString()};

    void SetUp() override
    {
        for (const QString &name : {u"maim"_s, u"slurp"_s, u"grim"_s})
            ASSERT_TRUE(QFile::link(kStandIn, toolFolder + u'/' + name));
    }
    // The stand-ins' calls so far: each tool's name, then its arguments, one per line.
    QStringList toolCalls() const
    {
        // A log that cannot be opened means no tool has run yet. Splitting at line ends keeps an
        // argument with blanks, such as 10,20 200x150, in one piece.
        QFile calls(toolLog);
        return calls.open(QIODevice::ReadOnly) ? QString::fromUtf8(calls.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                               : QStringList();
    }
};

TEST_F(ScreenCaptureTest, ACaptureAttachesOnePngKeptPrivately)
{
    const auto model = makeViewModel();
    model->captureScreenshot();
    // The wait keeps the event loop running, which the capture needs to report back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->attachedFiles().size() == 1; }, 10000));
    const AttachedFile &shot = model->attachedFiles()[0];
    const QRegularExpression name(u"^screenshot_[0-9A-F]{8}-([0-9A-F]{4}-){3}[0-9A-F]{12}\\.png$"_s);
    EXPECT_TRUE(name.match(shot.name).hasMatch()) << shot.name.toStdString();
    EXPECT_EQ(shot.mimeType, u"image/png"_s);
    EXPECT_EQ(QFileInfo(shot.path).absolutePath(), Paths::capturesFolder());
    EXPECT_EQ(QFileInfo(Paths::capturesFolder()).absolutePath(), Paths::privateTemporaryFolder());
    EXPECT_EQ(permissions(Paths::capturesFolder()), 0700);
    EXPECT_EQ(permissions(shot.path), 0600);
    // The tool was given the very path that is attached, so the picture is not moved or renamed
    // afterwards.
    EXPECT_EQ(toolCalls(), (QStringList{u"maim"_s, u"--select"_s, shot.path}));
}

TEST_F(ScreenCaptureTest, TwoCapturesAtOnceGiveTwoFiles)
{
    const auto model = makeViewModel();
    model->captureScreenshot();
    // Started without waiting for the first one, so a shared file name would let one picture
    // overwrite the other.
    model->captureScreenshot();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->attachedFiles().size() == 2; }, 10000));
    const QList<AttachedFile> &shots = model->attachedFiles();
    EXPECT_NE(shots[0].path, shots[1].path);
    for (const AttachedFile &shot : shots)
        EXPECT_TRUE(QFileInfo(shot.path).isFile()) << shot.path.toStdString();
}

// Exit code 0 and a written file are both needed. On Wayland slurp picks the region first and grim
// then takes the picture, so a failing slurp ends the capture and grim is not run.
TEST_F(ScreenCaptureTest, OnlyAFinishedCaptureCounts)
{
    struct Case {
        const char *label;
        bool wayland;
        const char *mode;
        bool captured;
        QStringList tools;  // the tools run, in order
    };
    const Case cases[] = {
        {"X11, a PNG written", false, "png", true, {u"maim"_s}},
        {"X11, exit 1", false, "fail", false, {u"maim"_s}},
        {"X11, exit 0 without a file", false, "nofile", false, {u"maim"_s}},
        {"Wayland, a region and a PNG", true, "png", true, {u"slurp"_s, u"grim"_s}},
        {"Wayland, the selection cancelled", true, "fail", false, {u"slurp"_s}},
        {"Wayland, exit 0 without a file", true, "nofile", false, {u"slurp"_s, u"grim"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The log lasts for the whole test, so the calls of the previous case have to go first.
        QFile::remove(toolLog);
        // DISPLAY stays set by the fixture, so the Wayland rows also show that WAYLAND_DISPLAY
        // wins when both exist.
        const test_support::ScopedEnv waylandDisplay("WAYLAND_DISPLAY",
                                                     c.wayland ? std::optional<std::string>("wayland-0") : std::nullopt);
        const test_support::ScopedEnv captureMode("VEXTALK_CAPTURE_MODE", c.mode);
        const QString target = ScreenCapture::newTargetPath();
        EXPECT_EQ(awaitTask(ScreenCapture::captureRegion(target, CancelToken())), c.captured);
        EXPECT_EQ(QFileInfo(target).isFile(), c.captured);
        QStringList run;
        for (const QString &line : toolCalls()) {
            if (line == u"maim" || line == u"slurp" || line == u"grim")
                run.append(line);
        }
        EXPECT_EQ(run, c.tools);
        if (c.wayland && c.tools.size() == 2) {
            // The region printed by slurp reaches grim as one argument, position and size
            // together.
            EXPECT_EQ(toolCalls().mid(1), (QStringList{u"grim"_s, u"-g"_s, u"10,20 200x150"_s, target}));
        }
    }
}

TEST_F(ScreenCaptureTest, ToolsThatCannotRunArePrintedOnStandardOutputOnly)
{
    const QString broken = toolFolder + u"/broken/maim"_s;
    QDir().mkpath(QFileInfo(broken).absolutePath());
    {
        QFile script(broken);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // With an interpreter that does not exist, the file is found on PATH and is executable,
        // yet starting it fails.
        script.write("#!/nonexistent/interpreter\n");
    }
    // Without the execute bit the search on PATH would pass over the file, and this would become
    // the case of a tool not installed.
    QFile::setPermissions(broken, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    test_support::TempDir empty;
    struct Case {
        const char *label;
        std::string path;
        std::optional<std::string> display;
        QString mentions;
    };
    const Case cases[] = {
        {"no display server", tools.path().string(), std::nullopt, u"DISPLAY"_s},
        {"the tool not installed", empty.path().string(), ":42", u"maim"_s},
        {"the tool cannot start", QFileInfo(broken).absolutePath().toStdString(), ":42", u"maim"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Replaces the whole PATH without the system folders, so a maim installed on the machine
        // cannot be found instead.
        const test_support::ScopedEnv searchPath("PATH", c.path);
        const test_support::ScopedEnv x11("DISPLAY", c.display);
        const auto model = makeViewModel();
        const StandardOutputFile output;
        model->captureScreenshot();
        // Waits for the line end, not just for some text, so a half-written message is not
        // compared.
        ASSERT_TRUE(QTest::qWaitFor([&] { return output.text().contains(u'\n'); }, 10000));
        const QString printed = output.text();
        EXPECT_TRUE(printed.startsWith(u"Failed to capture screenshot: "_s)) << printed.toStdString();
        EXPECT_TRUE(printed.contains(c.mentions)) << printed.toStdString();
        EXPECT_EQ(printed.count(u'\n'), 1) << printed.toStdString();
        EXPECT_FALSE(model->errorMessage());
        EXPECT_TRUE(model->attachedFiles().isEmpty());
    }
}

} // namespace
