// Attaching and exporting in the real program on the throw-away desktop: Qt's open and save
// dialogs answered by typed paths, a region captured by the real maim, the X clipboard read
// back by xclip, the provider's requests read from the fake server.
#include "Application/ProgramFixture.h"
#include "ToolRun.h"

#include "Models/ChatMessage.h"
#include "Models/ChatThread.h"
#include "Platform/Paths.h"
#include "Services/ExportService.h"
#include "Utilities/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// The trailing Z in the literals makes the result a UTC time. Text that does not parse gives an
// invalid QDateTime rather than an error.
QDateTime at(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

// Gives the twelve permission bits, set-id and sticky bits included, so comparing with 0600 also
// rules those out. A path that cannot be read by stat gives -1, which equals no real mode and so
// fails the comparison.
int permissions(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// Whether an object of the reading is called or reads `text`.
bool shows(const QList<UiObject> &reading, const QString &text)
{
    // The match is on the whole string: "notes.txt" is not found in a longer label that merely
    // contains it.
    return std::any_of(reading.begin(), reading.end(),
                       [&](const UiObject &object) { return object.name == text || object.text == text; });
}

// Drives the program from outside: keys and clicks go in through X tools, and results come back
// from the UI reader, the file system, the store, the fake server or the clipboard. Each test
// prepares its files and seeds before start(), so the program finds them when it comes up. The
// window helpers build on one another: answerDialog waits with waitForWindow, then polls
// windowShown, and both take their arguments from windowSearch.
class AttachmentsDesktop : public ProgramFixture {
protected:
    // The X window of the program titled exactly `title`, waiting for it (30 s at most).
    [[nodiscard]] QString waitForWindow(const QString &title) const
    {
        // The list from windowSearch begins with "xdotool", so it serves as the command that
        // timeout runs. Several windows can match, one id per line; the first is taken. An empty
        // string means that the search failed or ran out of time.
        const std::optional<QByteArray> found = runTool(u"timeout"_s, QStringList{u"30"_s} + windowSearch(title, true));
        return found ? QString::fromUtf8(*found).section(u'\n', 0, 0).trimmed() : QString();
    }

    // Whether the program shows a window titled exactly `title` now.
    [[nodiscard]] bool windowShown(const QString &title) const
    {
        // Here xdotool is the program itself, so mid(1) drops its name from the front of the list.
        // Without --sync the search answers at once, which suits polling.
        return runTool(u"xdotool"_s, windowSearch(title, false).mid(1)).has_value();
    }

    // Builds the complete command line, program name first, so that it can be handed to another
    // tool as well as run directly. The process id keeps windows of other programs out, and the ^
    // and $ make a title match as a whole.
    [[nodiscard]] QStringList windowSearch(const QString &title, bool wait) const
    {
        // --all: xdotool takes a window that meets any one condition otherwise.
        QStringList arguments{u"xdotool"_s, u"search"_s, u"--all"_s};
        // With --sync xdotool blocks until a window matches and has no limit of its own, so a
        // waiting search has to run under timeout.
        if (wait)
            arguments.append(u"--sync"_s);
        // The titles here hold no pattern characters.
        return arguments + QStringList{u"--onlyvisible"_s, u"--pid"_s, QString::number(processId()), u"--name"_s,
                                       u'^' + title + u'$'};
    }

    // Types `path` into the name field of the dialog titled `title` (over what it holds) and
    // accepts; a second Return takes over when the first one only closed the completer's list.
    void answerDialog(const QString &title, const QString &path) const
    {
        // The order matters: the keys go to the window that has the focus, so the dialog is
        // activated before anything is typed, and ctrl+a selects the proposed name so that the
        // path replaces it. A failed assertion here leaves this helper but not the calling test,
        // which goes on to its own check of the result.
        const QString window = waitForWindow(title);
        ASSERT_FALSE(window.isEmpty()) << "no dialog " << title.toStdString();
        ASSERT_TRUE(runTool(u"xdotool"_s, {u"windowactivate"_s, u"--sync"_s, window}));
        ASSERT_TRUE(runTool(u"xdotool"_s, {u"key"_s, u"--clearmodifiers"_s, u"ctrl+a"_s}));
        ASSERT_TRUE(typeText(path));
        // The title is looked up before each Return, so that once the dialog has closed no further
        // Return is sent to the window behind it. Three tries of up to 5 s each bound the wait.
        for (int attempt = 0; attempt < 3 && windowShown(title); ++attempt) {
            ASSERT_TRUE(runTool(u"xdotool"_s, {u"key"_s, u"Return"_s}));
            (void)QTest::qWaitFor([&] { return !windowShown(title); }, 5000);
        }
        ASSERT_FALSE(windowShown(title)) << "the dialog stayed open";
    }

    // The folder lies below the fixture's own runtime directory, under the application id.
    [[nodiscard]] QString capturesFolder() const
    {
        return path(u"runtime/"_s + QLatin1String(Paths::kAppId) + u"/captures"_s);
    }

    // The seeded thread and its two messages.
    void seedConversation()
    {
        seed({.threads = {{.id = u"t-retry"_s, .title = u"Retry policy"_s, .folderPath = folder(), .isPinned = false,
                           .createdAt = at("2025-03-01T09:00:00.000Z"), .updatedAt = at("2025-03-01T13:00:00.000Z")}},
              .messages = {ChatMessage(u"m1"_s, u"t-retry"_s, ChatMessage::MessageRole::user, u"Where is the retry policy?"_s,
                                       std::nullopt, std::nullopt, std::nullopt, false, at("2025-03-01T12:58:00.000Z"),
                                       std::nullopt, std::nullopt),
                           ChatMessage(u"m2"_s, u"t-retry"_s, ChatMessage::MessageRole::assistant,
                                       u"In src/upload/RetryPolicy.ts."_s, std::nullopt, std::nullopt,
                                       QList<SearchResult>{SearchResult(folder() + u"/src/upload/RetryPolicy.ts"_s, 12, {}, 0.876)},
                                       true, at("2025-03-01T12:59:00.000Z"), std::nullopt, std::nullopt)}});
    }
};

TEST_F(AttachmentsDesktop, APickedFileIsSentWithTheQuestionAndItsChipGoes)
{
    // An empty directory of this name is enough for the "Indexed" label awaited below.
    ASSERT_TRUE(QDir().mkpath(folder() + u"/.vexdig.db"_s));
    const QString notes = path(u"files/notes.txt"_s);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(notes).path()));
    {
        // The inner scope closes the file, which flushes the text to disk before the program is
        // started.
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("The upload retries three times.\n");
    }
    start();
    ASSERT_TRUE(ui().waitFor(u"label"_s, u"Indexed"_s));

    ASSERT_TRUE(pressKeys(u"ctrl+shift+a"_s));
    answerDialog(u"Select files to attach to your message"_s, notes);
    // waitUntil reports through this flag whether the condition was met; its return value is the
    // reading.
    bool attached = false;
    ui().waitUntil([](const QList<UiObject> &reading) { return shows(reading, u"notes.txt"_s); }, &attached);
    ASSERT_TRUE(attached) << "no chip for notes.txt";

    // The dialog had the focus last, so Ctrl+L comes before the typing.
    ASSERT_TRUE(pressKeys(u"ctrl+l"_s));
    ASSERT_TRUE(typeText(u"Summarise this"_s));
    ASSERT_TRUE(pressKeys(u"Return"_s));
    // Asks the server afresh on each call, so it can be polled. The default for "path" lets a
    // request without that key be passed over instead of throwing.
    const auto chatRequests = [&] {
        std::vector<nlohmann::json> found;
        for (const nlohmann::json &request : server().requests()) {
            if (request.value("path", "") == "/api/chat")
                found.push_back(request);
        }
        return found;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chatRequests().empty(); }, 30000)) << "no chat request";
    // A missing key yields null here, which the next assertion catches. The copy is needed because
    // the vector returned by chatRequests() is gone at the end of the statement.
    const nlohmann::json messages = chatRequests().front()["json"]["messages"];
    ASSERT_TRUE(messages.is_array() && !messages.empty());
    const QString last = QString::fromStdString(messages.back().value("content", ""));
    // The last message must carry the typed question and also the file's name and text, so the
    // content itself is sent and not just a path.
    for (const QString &part : {u"Summarise this"_s, u"--- Attached Files ---"_s, u"File: notes.txt"_s,
                                u"The upload retries three times."_s})
        EXPECT_TRUE(last.contains(part)) << part.toStdString() << " not in: " << last.toStdString();
    bool gone = false;
    ui().waitUntil([](const QList<UiObject> &reading) { return !shows(reading, u"notes.txt"_s); }, &gone);
    EXPECT_TRUE(gone) << "the chip stayed after the send";
}

TEST_F(AttachmentsDesktop, ARegionSelectedInMaimIsAttachedAsAPrivatePng)
{
    start();
    // The frame's rectangle anchors the drag in screen coordinates, wherever the window was
    // placed.
    const std::optional<UiObject> frame = ui().waitFor(u"frame"_s, u"VexTalk"_s);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(pressKeys(u"ctrl+shift+s"_s));
    const QString program = QString::number(processId());
    // -P limits the search to children of the program and -x to the exact name, so a maim started
    // by anything else does not count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runTool(u"pgrep"_s, {u"-P"_s, program, u"-x"_s, u"maim"_s}).has_value(); },
                                30000))
        << "maim did not start";

    // A press, a drag of 200 x 150 in small steps and a release; again while maim has not
    // yet taken the pointer.
    const QPoint from = frame->rect.topLeft() + QPoint(300, 200);
    // Both halves are needed: the file may exist while maim is still writing it, so the capture
    // counts once maim has also ended. Exactly one file is accepted.
    const auto captured = [&] {
        return QDir(capturesFolder()).entryList({u"screenshot_*.png"_s}, QDir::Files).size() == 1
               && !runTool(u"pgrep"_s, {u"-P"_s, program, u"-x"_s, u"maim"_s});
    };
    // The condition is checked before each drag, so none is made after a capture has succeeded.
    // Each of the five tries waits up to 5 s.
    for (int attempt = 0; attempt < 5 && !captured(); ++attempt) {
        ASSERT_TRUE(UiTree::movePointer(from));
        ASSERT_TRUE(runTool(u"xdotool"_s, {u"mousedown"_s, u"1"_s}));
        // Ten moves of 20 by 15 pixels add up to the 200 by 150 that the image is measured against
        // below.
        for (int step = 0; step < 10; ++step)
            ASSERT_TRUE(runTool(u"xdotool"_s, {u"mousemove_relative"_s, u"--"_s, u"20"_s, u"15"_s}));
        ASSERT_TRUE(runTool(u"xdotool"_s, {u"mouseup"_s, u"1"_s}));
        (void)QTest::qWaitFor(captured, 5000);
    }
    ASSERT_TRUE(captured()) << "no capture was written";

    const QStringList files = QDir(capturesFolder()).entryList({u"screenshot_*.png"_s}, QDir::Files);
    const QString name = files.first();
    // The name holds a UUID in capitals without braces, in groups of 8, 4, 4, 4 and 12 digits; the
    // repeated group covers the three middle ones.
    EXPECT_TRUE(QRegularExpression(u"^screenshot_[0-9A-F]{8}-([0-9A-F]{4}-){3}[0-9A-F]{12}\\.png$"_s).match(name).hasMatch())
        << name.toStdString();
    const QString file = capturesFolder() + u'/' + name;
    EXPECT_EQ(permissions(file), 0600);
    EXPECT_EQ(permissions(capturesFolder()), 0700);
    const QImage image(file, "PNG");
    ASSERT_FALSE(image.isNull());
    // One pixel of tolerance allows for the edge of the selection being counted or left out.
    EXPECT_NEAR(image.width(), 200, 1);
    EXPECT_NEAR(image.height(), 150, 1);
    EXPECT_TRUE(ui().waitFor(u"label"_s, name)) << "no chip for " << name.toStdString();
}

TEST_F(AttachmentsDesktop, CtrlESavesTheTranscriptAndTheHeaderCopiesTheThreadsDocument)
{
    seedConversation();
    start();
    ASSERT_TRUE(ui().waitFor(u"label"_s, u"In src/upload/RetryPolicy.ts."_s));
    // Read back from the store so that the expected text uses the same messages, with
    // formattedTime() supplying the times instead of fixed strings.
    const QList<ChatMessage> messages = storedMessages(u"t-retry"_s);
    ASSERT_EQ(messages.size(), 2);

    ASSERT_TRUE(pressKeys(u"ctrl+e"_s));
    // Waiting for the proposed name makes sure the dialog has filled its field before the path is
    // typed over it.
    bool proposed = false;
    ui().waitUntil([](const QList<UiObject> &reading) { return shows(reading, u"chat-export.md"_s); }, &proposed);
    ASSERT_TRUE(proposed) << "no save dialog proposing chat-export.md";
    const QString target = path(u"exports/transcript.md"_s);
    // The target's folder must exist before the dialog is given a path inside it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
    answerDialog(u"Save As"_s, target);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(target).isFile(); }, 30000)) << "nothing written";
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString transcript = QString::fromUtf8(saved.readAll());
    EXPECT_TRUE(transcript.startsWith(u"# Chat Export\n\n**Folder:** "_s + folder() + u'\n')) << transcript.toStdString();
    EXPECT_TRUE(transcript.contains(u"**You** _("_s + messages[0].formattedTime() + u")_\n\nWhere is the retry policy?\n\n---\n\n"_s))
        << transcript.toStdString();
    // The stored path is shortened to its file name, and the score is cut rather than rounded:
    // 0.876 gives 87%, where rounding would give 88%.
    EXPECT_TRUE(transcript.contains(u"**Assistant** _("_s + messages[1].formattedTime()
                                    + u")_\n\nIn src/upload/RetryPolicy.ts.\n\n<details>\n<summary>📎 Referenced Files (1)</summary>\n\n"
                                      u"- `RetryPolicy.ts` (line 12) - 87% match\n\n</details>\n\n---\n\n"_s))
        << transcript.toStdString();
    EXPECT_TRUE(transcript.endsWith(u"---\n\n"_s));

    // The header's export menu: Copy to Clipboard.
    const std::optional<UiObject> exportButton = ui().waitFor(u"push button"_s, u"Export"_s);
    ASSERT_TRUE(exportButton);
    ASSERT_TRUE(ui().click(*exportButton));
    bool listed = false;
    // Labels are left out because one may carry the same text as the menu entry, and the click has
    // to land on the entry. The reading is kept because the entry's position is taken from it.
    const QList<UiObject> menu = ui().waitUntil(
        [](const QList<UiObject> &reading) {
            return std::any_of(reading.begin(), reading.end(), [](const UiObject &object) {
                return object.name == u"Copy to Clipboard" && object.role != u"label";
            });
        },
        &listed);
    ASSERT_TRUE(listed);
    // The same condition as in the wait, so with `listed` asserted the search finds an entry and
    // the iterator can be dereferenced.
    const auto item = std::find_if(menu.begin(), menu.end(), [](const UiObject &object) {
        return object.name == u"Copy to Clipboard" && object.role != u"label";
    });
    // Taken before the click, and `after` once the text has been read, so the moment of the copy
    // lies between the two.
    const QDateTime before = Clock::now();
    ASSERT_TRUE(ui().click(*item));
    // Asks for the UTF-8 text form of the clipboard. No value means the read failed, which the
    // wait below treats as not copied yet.
    const auto pasted = [] {
        return runTool(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s, u"-t"_s, u"UTF8_STRING"_s});
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return pasted().has_value(); }, 30000)) << "nothing on the clipboard";
    const QString copied = QString::fromUtf8(pasted().value_or(QByteArray()));
    const QDateTime after = Clock::now();
    // The document ends with the minute of the copy: one of the minutes the click spans.
    const QList<ChatThread> threads = storedThreads();
    const auto thread = std::find_if(threads.begin(), threads.end(), [](const ChatThread &t) { return t.id == u"t-retry"; });
    ASSERT_NE(thread, threads.end());
    QStringList expected;
    for (const QDateTime &moment : {before, after}) {
        // Sets the time the exporter sees for this turn of the loop. If the click falls at
        // 12:00:59 and the read at 12:01:00, the two documents differ in their minute and either
        // one is accepted; within one minute they are equal.
        const ManualClock clock(moment);
        expected.append(ExportService().exportThreadAsMarkdown(*thread, messages));
    }
    EXPECT_TRUE(expected.contains(copied)) << copied.toStdString() << "\nexpected:\n" << expected[0].toStdString();
}

} // namespace
