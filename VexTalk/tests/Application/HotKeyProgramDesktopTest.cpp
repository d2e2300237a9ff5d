// The global shortcut in the real program on the throw-away desktop: the stored combination
// hides and shows the chat window from outside it, and one recorded in the settings sheet
// takes its place at once.
#include "Application/ProgramFixture.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

class HotKeyProgramDesktop : public ProgramFixture {
protected:
    // Whether a visible window is called "VexTalk".
    static bool windowShown()
    {
        QProcess search;
        search.start(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^VexTalk$"_s});
        return search.waitForFinished(30000) && !search.readAllStandardOutput().trimmed().isEmpty();
    }
    static bool waitForShown(bool shown)
    {
        return QTest::qWaitFor([&] { return windowShown() == shown; }, 30000);
    }
    // Types `keys` wherever the focus is (the grab takes them before any window).
    static bool type(const QStringList &keys)
    {
        QProcess xdotool;
        xdotool.start(u"xdotool"_s, QStringList{u"key"_s} + keys);
        return xdotool.waitForFinished(30000) && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
    }
    // Turns the wheel over the settings sheet until the object shows (ten turns at most).
    std::optional<UiObject> scrollTo(const QString &role, const QString &name) const
    {
        // The sheet's first section title: the wheel turns there.
        const std::optional<UiObject> sheet = ui().waitFor(u"label"_s, u"AI Provider"_s);
        if (!sheet)
            return std::nullopt;
        for (int turn = 0; turn < 10; ++turn) {
            if (std::optional<UiObject> found = UiTree::find(ui().objects(), role, name); found && found->rect.height() > 0)
                return found;
            if (!UiTree::movePointer(sheet->rect.center()))
                return std::nullopt;
            QProcess xdotool;
            xdotool.start(u"xdotool"_s, {u"click"_s, u"--repeat"_s, u"3"_s, u"5"_s});
            if (!xdotool.waitForFinished(30000))
                return std::nullopt;
        }
        return std::nullopt;
    }
};

TEST_F(HotKeyProgramDesktop, TheStoredCombinationTogglesTheWindowAndARecordedOneReplacesIt)
{
    setDefault(u"CustomShortcutKeyCode"_s, qint64(38));
    setDefault(u"CustomShortcutModifiers"_s, qint64(786432));
    captureLog(u"info"_s);
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return programLog().contains(u"Custom hotkey monitoring started"_s); }, 30000))
        << programLog().toStdString();
    EXPECT_TRUE(programLog().contains(u"Registered custom hotkey: J with modifiers 786432"_s));

    ASSERT_TRUE(type({u"ctrl+alt+j"_s}));
    EXPECT_TRUE(waitForShown(false)) << "Ctrl+Alt+J did not hide the window";
    ASSERT_TRUE(type({u"ctrl+alt+j"_s}));
    EXPECT_TRUE(waitForShown(true)) << "Ctrl+Alt+J did not show the window";

    // While the field records, the current combination reaches it instead of hiding the window.
    ASSERT_TRUE(pressKeys(u"ctrl+comma"_s));
    ASSERT_TRUE(ui().waitFor(u"label"_s, u"Settings"_s));
    std::optional<UiObject> field = scrollTo(u"push button"_s, u"Ctrl+Alt+J"_s);
    ASSERT_TRUE(field);
    ASSERT_TRUE(ui().click(*field));
    ASSERT_TRUE(ui().waitFor(u"label"_s, u"Press shortcut..."_s));
    ASSERT_TRUE(type({u"ctrl+alt+j"_s}));
    ASSERT_TRUE(ui().waitFor(u"push button"_s, u"Ctrl+Alt+J"_s));
    EXPECT_TRUE(windowShown());

    // Record Ctrl+Alt+K.
    field = ui().waitFor(u"push button"_s, u"Ctrl+Alt+J"_s);
    ASSERT_TRUE(field);
    ASSERT_TRUE(ui().click(*field));
    ASSERT_TRUE(ui().waitFor(u"label"_s, u"Press shortcut..."_s));
    ASSERT_TRUE(type({u"ctrl+alt+k"_s}));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return storedDefault(u"CustomShortcutKeyCode"_s) == DefaultsValue(qint64(40))
               && storedDefault(u"CustomShortcutModifiers"_s) == DefaultsValue(qint64(786432));
    }, 30000));
    ASSERT_TRUE(ui().waitFor(u"label"_s, u"Ctrl+Alt+K"_s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return programLog().contains(u"Registered custom hotkey: K with modifiers 786432"_s); }, 30000));

    // The old combination is let go; the new one toggles. Ctrl+Alt+J toggling too would leave
    // the window shown after both, and hidden after the next Ctrl+Alt+K.
    ASSERT_TRUE(type({u"ctrl+alt+j"_s, u"ctrl+alt+k"_s}));
    EXPECT_TRUE(waitForShown(false)) << "Ctrl+Alt+K did not hide the window, or Ctrl+Alt+J still toggles";
    ASSERT_TRUE(type({u"ctrl+alt+k"_s}));
    EXPECT_TRUE(waitForShown(true)) << "Ctrl+Alt+K did not show the window, or Ctrl+Alt+J still toggles";
}

} // namespace
