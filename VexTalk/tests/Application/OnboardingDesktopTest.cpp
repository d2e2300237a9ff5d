// The first-run wizard and the preferences window in the real program on the throw-away
// desktop (openbox), through xdotool and the UI reader: a first run shows the wizard, whose
// provider page stores the provider in defaults.json and the key in the Secret Service, and
// whose last page finishes into the chat window and the normal start-up; a later start shows
// no wizard; a wizard closed by the window manager writes nothing; "Settings..." opens one
// preferences window however often it is chosen.
#include "Application/ProgramFixture.h"
#include "ToolRun.h"

#include "test_support/run_command.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString kButton = u"push button"_s;
const QString kWizardTitle = u"Welcome to VexTalk"_s;
const QString kChatTitle = u"VexTalk"_s;

class OnboardingDesktop : public ProgramFixture {
protected:
    bool clickObject(const QString &role, const QString &name) const
    {
        const std::optional<UiObject> object = ui().waitFor(role, name);
        return object && ui().click(*object);
    }
    // Whether the program shows a window titled `title` now.
    [[nodiscard]] bool windowShown(const QString &title) const { return shownWindows().values().contains(title); }
    // The windows of every program titled exactly `title`, shown or not.
    [[nodiscard]] static int windowCount(const QString &title)
    {
        const std::optional<QByteArray> found = runTool(u"xdotool"_s, {u"search"_s, u"--name"_s, u"^"_s + title + u'$'});
        int count = 0;
        for (const QString &id : QString::fromUtf8(found.value_or(QByteArray())).split(u'\n', Qt::SkipEmptyParts))
            count += runTool(u"xdotool"_s, {u"getwindowname"_s, id}).value_or(QByteArray()).trimmed() == title.toUtf8();
        return count;
    }
    [[nodiscard]] QByteArray defaultsFile() const
    {
        QFile file(defaultsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Waits for the wizard's first page.
    [[nodiscard]] bool showsWelcomePage() const
    {
        return ui().waitFor(u"label"_s, u"One native app for all your AI conversations"_s).has_value();
    }
};

TEST_F(OnboardingDesktop, AFirstRunWalksTheWizardIntoTheChatWindow)
{
    startAsFirstRun();
    captureLog(u"info"_s);
    start();
    ASSERT_TRUE(waitForWindow({kWizardTitle}));
    ASSERT_TRUE(showsWelcomePage());
    EXPECT_FALSE(windowShown(kChatTitle));  // it would cover the wizard

    ASSERT_TRUE(pressKeys(u"Right"_s));
    ASSERT_TRUE(ui().waitFor(u"label"_s, u"Why VexTalk?"_s));
    ASSERT_TRUE(pressKeys(u"Right"_s));
    ASSERT_TRUE(ui().waitFor(u"label"_s, u"Choose Your AI Provider"_s));

    ASSERT_TRUE(clickObject(kButton, u"OpenAI"_s));
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedDefault(u"ai_provider"_s) == DefaultsValue(u"OpenAI"_s); }, 30000));

    std::optional<UiObject> keyField;
    ui().waitUntil([&](const QList<UiObject> &reading) {
        for (const UiObject &object : reading) {
            if (object.role == u"password text")
                keyField = object;
        }
        return keyField.has_value();
    });
    ASSERT_TRUE(keyField);
    ASSERT_TRUE(ui().click(*keyField));
    ASSERT_TRUE(typeText(u"sk-wiz-1"_s));
    std::optional<std::string> stored;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (stored = keyringLookup(u"OpenAI"_s)) == "sk-wiz-1"; }, 30000))
        << stored.value_or("(no item)");
    for (const UiObject &object : ui().objects())
        EXPECT_FALSE(object.text.contains(u"sk-wiz-1"_s)) << "shown in clear: " << object.role.toStdString();

    ASSERT_TRUE(clickObject(kButton, u"Next"_s));
    ASSERT_TRUE(ui().waitFor(u"label"_s, u"You're All Set!"_s));
    ASSERT_TRUE(pressKeys(u"Return"_s));

    ASSERT_TRUE(waitForWindow({kChatTitle})) << "the chat window did not show";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !windowShown(kWizardTitle); }, 30000));
    EXPECT_EQ(storedDefault(u"HasCompletedOnboarding"_s), DefaultsValue(true));
    EXPECT_EQ(storedDefault(u"OnboardingVersion"_s), DefaultsValue(qint64(1)));
    EXPECT_EQ(storedDefault(u"SelectedOption"_s), std::nullopt);
    EXPECT_FALSE(defaultsFile().contains("sk-wiz-1"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return programLog().contains(u"Checking for updates in background..."_s); }, 30000))
        << programLog().toStdString();
    // The hot key starts for the default option once the wizard is done: its line, or its warning
    // where the display cannot watch that key.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return programLog().contains(u"Hotkey monitoring started for: "_s)
               || programLog().contains(u"Hotkey monitoring not started for "_s);
    }, 30000)) << programLog().toStdString();
    EXPECT_FALSE(programLog().contains(u"sk-wiz-1"_s));

    // The next start goes straight to the chat window.
    stop();
    start();
    ASSERT_TRUE(waitForWindow({kChatTitle}));
    EXPECT_FALSE(windowShown(kWizardTitle));
}

TEST_F(OnboardingDesktop, AWizardClosedByTheWindowManagerWritesNothingAndReturns)
{
    startAsFirstRun();
    start();
    ASSERT_TRUE(waitForWindow({kWizardTitle}));
    ASSERT_TRUE(showsWelcomePage());
    const QByteArray before = defaultsFile();
    ASSERT_TRUE(pressKeys(u"Right"_s));
    ASSERT_TRUE(ui().waitFor(u"label"_s, u"Why VexTalk?"_s));
    ASSERT_TRUE(pressKeys(u"alt+F4"_s));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !windowShown(kWizardTitle); }, 30000));
    EXPECT_FALSE(windowShown(kChatTitle));
    stop();
    EXPECT_EQ(defaultsFile(), before);

    start();
    ASSERT_TRUE(waitForWindow({kWizardTitle}));
    EXPECT_TRUE(showsWelcomePage());
    EXPECT_EQ(storedDefault(u"HasCompletedOnboarding"_s), std::nullopt);
}

TEST_F(OnboardingDesktop, SettingsTwiceShowsOnePreferencesWindow)
{
    start();
    for (int time = 0; time < 2; ++time) {
        SCOPED_TRACE(time);
        ASSERT_TRUE(runTool(u"xdotool"_s, {u"windowactivate"_s, u"--sync"_s, windowId()}));
        ASSERT_TRUE(clickObject(u"menu item"_s, u"VexTalk"_s));
        ASSERT_TRUE(clickObject(u"menu item"_s, u"Settings..."_s));
        ASSERT_TRUE(ui().waitFor(u"label"_s, u"Preferences (Coming in v0.2)"_s));
    }
    // The label was already there after the second click: open the menu once more, which the
    // program handles after that click, so a second window would exist by the time it shows.
    ASSERT_TRUE(runTool(u"xdotool"_s, {u"windowactivate"_s, u"--sync"_s, windowId()}));
    ASSERT_TRUE(clickObject(u"menu item"_s, u"VexTalk"_s));
    ASSERT_TRUE(ui().waitFor(u"menu item"_s, u"Settings..."_s));
    ASSERT_TRUE(runTool(u"xdotool"_s, {u"key"_s, u"Escape"_s}));
    EXPECT_EQ(windowCount(u"Preferences"_s), 1);
}

} // namespace
