// The composer's controls in the real program on the throw-away desktop, through the UI reader
// and xdotool: the mode and agent toggles reaching defaults.json, two files attached through
// Qt's open dialog with one removed again before a send, and voice input on a desktop without
// an audio input.
#include "Application/ProgramFixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Works the composer's buttons in the running program by role and accessible name, then looks for
// the effect outside the window: in the defaults file, in the requests the server received or on
// standard output. A button's name tells its state, so a toggle is confirmed by waiting for the
// new name and for the old one to go. The program is a separate process, so its effects are polled
// with a time limit. Files that a test needs are written before start().
const QString kButton = u"push button"_s;
const QString kAgentOff = u"Enable Agent mode for AI to use tools"_s;
const QString kAgentOn = u"Agent mode ON - AI can use tools (files, shell, AppleScript)"_s;

// True only for a normal exit with code 0 within 30 seconds. The wait comes first in the chain
// because the exit values mean nothing before the process has ended; a program that cannot be
// started fails there too.
bool runXdotool(const QStringList &arguments)
{
    QProcess xdotool;
    xdotool.start(u"xdotool"_s, arguments);
    return xdotool.waitForFinished(30000) && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

class ComposerDesktop : public ProgramFixture {
protected:
    // Clicks the visible button named `name`; false when the reader does not find it.
    bool clickButton(const QString &name) const
    {
        const std::optional<UiObject> button = ui().waitFor(kButton, name);
        return button && ui().click(*button);
    }
    // Waits until the reader no longer finds the button `name`.
    bool waitForNoButton(const QString &name) const
    {
        bool gone = false;
        ui().waitUntil([&](const QList<UiObject> &reading) { return !UiTree::find(reading, kButton, name); }, &gone);
        return gone;
    }
    bool waitForDefault(const QString &key, const DefaultsValue &value) const
    {
        // Reads the stored value again and again, since the program writes it in its own time.
        return QTest::qWaitFor([&] { return storedDefault(key) == value; }, 30000);
    }
    void writeFile(const QString &name, const QByteArray &content) const
    {
        // The file is closed at the end of the function, which flushes the content before the
        // program starts.
        QFile file(folder() + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
};

TEST_F(ComposerDesktop, TheModeAndAgentTogglesReachTheDefaultsFile)
{
    start();
    ASSERT_TRUE(ui().waitFor(kButton, kAgentOff));
    ASSERT_TRUE(clickButton(u"Chat mode (AI-powered)"_s));
    EXPECT_TRUE(waitForDefault(u"searchMode"_s, DefaultsValue(u"Search"_s)));
    EXPECT_TRUE(ui().waitFor(kButton, u"Search mode (direct results)"_s));
    // Search mode has no agent button, which is why the test returns to chat mode before it
    // switches the agent on.
    EXPECT_TRUE(waitForNoButton(kAgentOff));

    ASSERT_TRUE(clickButton(u"Search mode (direct results)"_s));
    EXPECT_TRUE(waitForDefault(u"searchMode"_s, DefaultsValue(u"Chat"_s)));
    ASSERT_TRUE(clickButton(kAgentOff));
    EXPECT_TRUE(waitForDefault(u"agentModeEnabled"_s, DefaultsValue(true)));
    EXPECT_TRUE(ui().waitFor(kButton, kAgentOn));
    EXPECT_TRUE(waitForNoButton(kAgentOff));
}

TEST_F(ComposerDesktop, AFileRemovedFromTheChipsIsNotSentWithTheQuestion)
{
    // A folder without an index disables the input field. This directory stands in for one, so the
    // question can be typed without an indexing run.
    QDir().mkpath(folder() + u"/.vexdig.db"_s);
    // Each file has a marker of its own in its text, so the request can be checked for the content
    // as well as for the name.
    writeFile(u"notes.txt"_s, "NOTES-MARKER the meeting notes\n");
    writeFile(u"plan.md"_s, "PLAN-MARKER the release plan\n");
    start();
    ASSERT_TRUE(clickButton(u"Attach file (Ctrl+Shift+A)"_s));
    QProcess search;
    // With --sync xdotool waits until a window matches, and the anchored pattern keeps it from
    // matching a longer title.
    search.start(u"xdotool"_s, {u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s,
                                u"^Select files to attach to your message$"_s});
    ASSERT_TRUE(search.waitForFinished(60000));
    // xdotool prints one window id per line; the first is taken, so "123\n456\n" gives "123".
    const QString dialog = QString::fromUtf8(search.readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
    ASSERT_FALSE(dialog.isEmpty()) << "the open dialog did not show";
    ASSERT_TRUE(runXdotool({u"windowactivate"_s, u"--sync"_s, dialog}));
    // The folder first, then both names in it.
    ASSERT_TRUE(runXdotool({u"type"_s, u"--delay"_s, u"20"_s, folder() + u'/'}));
    ASSERT_TRUE(runXdotool({u"key"_s, u"Return"_s}));
    // Several quoted names in the name field are how Qt's dialog takes more than one file at once.
    ASSERT_TRUE(runXdotool({u"type"_s, u"--delay"_s, u"20"_s, u"\"notes.txt\" \"plan.md\""_s}));
    ASSERT_TRUE(runXdotool({u"key"_s, u"Return"_s}));

    bool bothChips = false;
    const QList<UiObject> reading = ui().waitUntil([](const QList<UiObject> &objects) {
        return UiTree::find(objects, kButton, u"Remove notes.txt"_s) && UiTree::find(objects, kButton, u"Remove plan.md"_s);
    }, &bothChips);
    // On failure these lines show what the last reading held.
    QStringList buttons;
    for (const UiObject &object : reading)
        buttons.append(object.role + u": "_s + object.name);
    ASSERT_TRUE(bothChips) << buttons.join(u'\n').toStdString();
    ASSERT_TRUE(clickButton(u"Remove notes.txt"_s));
    ASSERT_TRUE(waitForNoButton(u"Remove notes.txt"_s));
    // The other chip has to survive the removal.
    ASSERT_TRUE(ui().waitFor(kButton, u"Remove plan.md"_s));

    std::optional<UiObject> field;
    ui().waitUntil([&](const QList<UiObject> &reading) {
        // The chat search box has the role text too and is told apart by its name.
        const auto text = std::find_if(reading.begin(), reading.end(), [](const UiObject &object) { return object.role == u"text" && object.name != u"Search chats..."; });
        // Copied out, because the iterator points into a reading that is valid only during this
        // call.
        field = text == reading.end() ? std::nullopt : std::optional<UiObject>(*text);
        return field.has_value();
    });
    ASSERT_TRUE(field);
    ASSERT_TRUE(ui().click(*field));
    ASSERT_TRUE(runXdotool({u"type"_s, u"--delay"_s, u"20"_s, u"What is planned?"_s}));
    ASSERT_TRUE(pressKeys(u"Return"_s));

    std::string asked;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (const nlohmann::json &request : server().requests()) {
            // The default covers log entries without a body. Requests that do not contain the
            // question are passed over.
            const std::string body = request.value("body", std::string());
            if (body.find("What is planned?") != std::string::npos)
                asked = body;
        }
        return !asked.empty();
    }, 60000));
    const std::size_t context = asked.find("--- Attached Files ---");
    // Fatal, since substr throws when it is given npos.
    ASSERT_NE(context, std::string::npos) << asked;
    // Only the part from the heading on is searched, so a file name earlier in the prompt cannot
    // decide the result.
    const std::string attached = asked.substr(context);
    EXPECT_NE(attached.find("File: plan.md"), std::string::npos) << attached;
    EXPECT_NE(attached.find("PLAN-MARKER"), std::string::npos) << attached;
    EXPECT_EQ(attached.find("notes.txt"), std::string::npos) << attached;
    EXPECT_EQ(attached.find("NOTES-MARKER"), std::string::npos) << attached;
}

TEST_F(ComposerDesktop, VoiceInputWithoutAnAudioInputIsPrintedAndTheButtonStaysIdle)
{
    start();
    ASSERT_TRUE(clickButton(u"Voice input"_s));
    EXPECT_TRUE(waitForOutput(u"Failed to start audio engine: "_s)) << standardOutput().toStdString();
    EXPECT_TRUE(ui().waitFor(kButton, u"Voice input"_s));
    EXPECT_FALSE(UiTree::find(ui().objects(), kButton, u"Stop recording"_s));
    // One line break in the whole output: the failure is printed once and nothing else with it.
    EXPECT_EQ(standardOutput().count(u'\n'), 1) << standardOutput().toStdString();
}

} // namespace
