// Runs inside scripts/with-desktop.sh: the stand-in file manager and a fake notification
// service on the test session bus.
#include "Platform/DesktopServices.h"
#include "Platform/Logger.h"
#include "Platform/UserNotifier.h"
#include "fakes/FakeFileManagerProcess.h"
#include "fakes/FakeNotificationService.h"
#include "fakes/RecordingUrlOpener.h"

#include "test_support/temp_dir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

// Gives up silently after 5 s, so callers check the outcome themselves afterwards. Replies over
// D-Bus arrive through the event loop, which is why it is run here instead of sleeping.
template<typename Done>
void spinUntil(Done done)
{
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(FileRevealer, ShowItemsGetsOneUriEvenForAnOddPath)
{
    test_support::TempDir dir;
    const auto file = dir.write("my file; $(id).txt", "x");
    RecordingUrlOpener opener;
    DBusFileRevealer revealer(opener);

    // Revealing a missing file must open nothing: the size of 1 checked below leaves room only for
    // the second call.
    revealer.reveal(QString::fromStdString((dir.path() / "missing.txt").string()));
    revealer.reveal(QString::fromStdString(file.string()));  // no file manager yet
    spinUntil([&] { return !opener.opened.isEmpty(); });
    ASSERT_EQ(opener.opened.size(), 1);
    // With no file manager on the bus, the fallback opens the folder that holds the file, not the
    // file itself.
    EXPECT_EQ(opener.opened[0], QUrl::fromLocalFile(QString::fromStdString(dir.path().string())));

    FakeFileManagerProcess manager;
    ASSERT_TRUE(manager.isServing());
    revealer.reveal(QString::fromStdString(file.string()));
    spinUntil([&] { return !manager.shown().isEmpty(); });
    ASSERT_EQ(manager.shown().size(), 1);
    // Comparing decoded paths leaves the percent-encoding open, while the space, the semicolon and
    // `$(id)` must arrive unchanged in one URI.
    EXPECT_EQ(QUrl(manager.shown()[0]).toLocalFile(), QString::fromStdString(file.string()));
    // Still the one entry from the fallback above: a request the file manager answered must not
    // open the folder too.
    EXPECT_EQ(opener.opened.size(), 1);
}

TEST(UserNotifier, TheServiceReceivesAppSummaryBodyAndTheSilentHint)
{
    {
        LogCapture capture;
        // No service is registered yet, so this call ends in a warning. The same shared notifier
        // is used again below and has to work once a service appears.
        FreedesktopNotifier::shared().notify(QStringLiteral("Nobody"), QStringLiteral("listens"));
        // Other loggers may write first: wait for the notifier's own warning.
        const auto warnings = [&] { return capture.records(QStringLiteral("com.morlenco.vextalk.UserNotifier"), LogLevel::Warning); };
        spinUntil([&] { return !warnings().isEmpty(); });
        EXPECT_EQ(warnings().size(), 1);
    }
    FakeNotificationService service;
    ASSERT_TRUE(service.isRegistered());
    FreedesktopNotifier::shared().notify(QStringLiteral("Export finished"), QStringLiteral("Saved chat.md ✅"));
    FreedesktopNotifier::shared().notify(QStringLiteral("Export Error"), QStringLiteral("Quiet"), NotificationSound::None);
    spinUntil([&] { return service.received.size() == 2; });
    ASSERT_EQ(service.received.size(), 2);
    EXPECT_EQ(service.received[0].app, QStringLiteral("VexTalk"));
    EXPECT_EQ(service.received[0].summary, QStringLiteral("Export finished"));
    EXPECT_EQ(service.received[0].body, QStringLiteral("Saved chat.md ✅"));
    // The default sound sends no hints; NotificationSound::None is what adds `suppress-sound`.
    EXPECT_TRUE(service.received[0].hints.isEmpty());
    EXPECT_EQ(service.received[1].summary, QStringLiteral("Export Error"));
    EXPECT_EQ(service.received[1].hints, QVariantMap({{QStringLiteral("suppress-sound"), true}}));
}

} // namespace
