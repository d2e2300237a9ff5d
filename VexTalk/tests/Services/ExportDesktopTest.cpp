// Copy and save on the throw-away desktop's display: the X clipboard read back by xclip,
// Qt's real save dialog answered with xdotool key presses, and the notifications that reach
// the fake notification service on the test session bus.
#include "Services/ExportService.h"
#include "ToolRun.h"

#include "Platform/Logger.h"
#include "Platform/UserNotifier.h"
#include "Utilities/Clock.h"
#include "fakes/FakeNotificationService.h"
#include "test_paths.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// saveTyping wraps this text in ^ and $ as a search pattern, so it has to be the dialog's full
// title; a character with a meaning in regular expressions would need escaping there.
const QString kDialogTitle = QStringLiteral("Export as Markdown");

QDateTime at(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// The non-ASCII title makes the clipboard and log comparisons sensitive to a wrong text encoding.
ChatThread sampleThread()
{
    ChatThread thread;
    thread.id = QStringLiteral("t");
    thread.title = QStringLiteral("Desk check ✅");
    thread.createdAt = at("2026-01-02T03:04:05Z");
    thread.updatedAt = at("2026-01-02T04:00:00Z");
    return thread;
}

QList<ChatMessage> sampleMessages()
{
    return {ChatMessage(QStringLiteral("m"), QStringLiteral("t"), ChatMessage::MessageRole::assistant, QStringLiteral("Hits:"),
                        std::nullopt, std::nullopt, QList<SearchResult>{SearchResult(QStringLiteral("/p/a.md"), 1, {}, 0.5)},
                        true, at("2026-01-02T03:05:00Z"), std::nullopt, std::nullopt)};
}


class ExportDesktopTest : public ::testing::Test {
protected:
    // Declared before the service, so it is constructed first and destroyed last.
    FakeNotificationService notifications;
    ExportService service;  // the desktop's notifier and Qt's dialogs
    // The document ends with the export time. Holding the time fixed lets the copy test compare
    // two documents that are built one after the other.
    ManualClock clock{at("2026-01-05T06:07:00Z")};

    // Every notification sent so far: a marker sent after them through the same connection
    // arrives last, so once it is there the others are too.
    QList<ReceivedNotification> allArrived()
    {
        // Call this once per test: the marker stays in the received list, so a second call could
        // find the old one at the end and return too early.
        FreedesktopNotifier::shared().notify(QStringLiteral("marker"), {});
        const auto markerArrived = [&] {
            return !notifications.received.isEmpty() && notifications.received.last().summary == u"marker";
        };
        // qWaitFor keeps handling events while it waits and returns as soon as the condition
        // holds; the 30 seconds are only the upper limit.
        if (!QTest::qWaitFor(markerArrived, 30000)) {
            // ASSERT macros need a function that returns void, so the failure is recorded by hand
            // and the incomplete list returned.
            ADD_FAILURE() << "the marker notification did not arrive";
            return notifications.received;
        }
        // Drops the marker: one export notification plus the marker gives size 2, and mid(0, 1)
        // keeps the first.
        return notifications.received.mid(0, notifications.received.size() - 1);
    }

    // Opens the save dialog, types `name` over the preset one and presses Return.
    void saveTyping(const QString &document, const QString &name, const QString &screenshot = {})
    {
        // This has to return while the dialog is still open, because the steps below operate it
        // from outside.
        service.saveMarkdownFile(document, QStringLiteral("chat.md"));
        const std::optional<QByteArray> window = runTool(
            QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                                        u'^' + kDialogTitle + u'$'});
        // A fatal failure in this helper leaves only the helper; the calling test carries on to
        // its own wait for a notification.
        ASSERT_TRUE(window) << "the save dialog did not appear";
        const QString id = QString::fromLatin1(window->trimmed().split('\n').first());
        // The typing and the final Return name no window and go to whichever has the focus, so the
        // dialog must be active first.
        ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id}));
        // Selects the preset chat.md so that the typed name replaces it instead of being mixed
        // into it.
        ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"), id,
                                                        QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")}));
        ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), name}));
        if (!screenshot.isEmpty()) {
            QDir().mkpath(QString::fromUtf8(VEXTALK_REVIEW_DIR));
            // Taken before Return, while the dialog is still visible. A failed screenshot fails
            // the test but still lets the dialog be answered.
            EXPECT_TRUE(runTool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), screenshot}));
        }
        ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}));
    }
};

TEST_F(ExportDesktopTest, CopyPutsExactlyTheDocumentOnTheXClipboardWithoutNotifying)
{
    // Without a registered service the check for no notifications at the end would prove nothing.
    ASSERT_TRUE(notifications.isRegistered());
    LogCapture logs;
    const QString document = service.exportThreadAsMarkdown(sampleThread(), sampleMessages());
    // Different text put there first shows that the copy really replaces the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("older clipboard text"));
    service.copyThreadToClipboard(sampleThread(), sampleMessages());

    EXPECT_EQ(QGuiApplication::clipboard()->text(), document);
    // Qt owns the selection here and can answer its own read from memory. A separate X client
    // proves that other programs receive the same bytes as UTF-8.
    const std::optional<QByteArray> pasted = runTool(
        QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                  QStringLiteral("-t"), QStringLiteral("UTF8_STRING")});
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->toStdString(), document.toUtf8().toStdString());
    EXPECT_TRUE(logs.contains(QStringLiteral("com.morlenco.vextalk.ExportService"), LogLevel::Info,
                              QStringLiteral("Copied thread to clipboard: Desk check ✅")));
    EXPECT_TRUE(allArrived().isEmpty());
}

TEST_F(ExportDesktopTest, TheRealDialogSavesTheTypedNameAndTheServiceIsNotified)
{
    ASSERT_TRUE(notifications.isRegistered());
    const QString document = service.exportThreadAsMarkdown(sampleThread(), sampleMessages());
    const QString saved = QDir::home().filePath(QStringLiteral("typed.md"));
    saveTyping(document, QStringLiteral("typed.md"),
               QString::fromUtf8(VEXTALK_REVIEW_DIR) + QStringLiteral("/export-save-dialog.png"));

    // The first notification signals that the save has finished, so the file is read only after
    // it. allArrived then shows whether a second one followed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notifications.received.isEmpty(); }, 20000));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << saved.toStdString();
    EXPECT_EQ(file.readAll(), document.toUtf8());
    const QList<ReceivedNotification> received = allArrived();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].app, QStringLiteral("VexTalk"));
    EXPECT_EQ(received[0].summary, QStringLiteral("Export Successful"));
    EXPECT_EQ(received[0].body, QStringLiteral("Saved to typed.md"));
    EXPECT_FALSE(received[0].hints.contains(QStringLiteral("suppress-sound")));
}

TEST_F(ExportDesktopTest, AFailedSaveIsNotifiedSilently)
{
    ASSERT_TRUE(notifications.isRegistered());
    {
        QFile plain(QDir::home().filePath(QStringLiteral("plain-file")));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    saveTyping(QStringLiteral("text"), QStringLiteral("plain-file/chat.md"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !notifications.received.isEmpty(); }, 20000));
    const QList<ReceivedNotification> received = allArrived();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].summary, QStringLiteral("Export Error"));
    EXPECT_TRUE(received[0].body.startsWith(QStringLiteral("Failed to save file: "))) << received[0].body.toStdString();
    EXPECT_EQ(received[0].hints.value(QStringLiteral("suppress-sound")), QVariant(true));
    // The failed save must not have turned the file into a folder to make the path work.
    EXPECT_FALSE(QFileInfo(QDir::home().filePath(QStringLiteral("plain-file"))).isDir());
}

} // namespace
