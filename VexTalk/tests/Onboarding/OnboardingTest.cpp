// The first-run wizard without looking at its pages: whether it was completed, storing the
// selections, the navigation of each page, the closing page's tips against the chat window's
// keys, and the controller's finishing callback.
#include "Onboarding/OnboardingNavigation.h"
#include "Onboarding/OnboardingState.h"
#include "Onboarding/OnboardingWindowController.h"
#include "Platform/DefaultsStore.h"
#include "ViewModels/ChatWindowShortcuts.h"

#include "test_support/temp_dir.h"

#include <QQuickWidget>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Checks the wizard's logic in layers, from stored flags up to the window controller. The fixture
// gives each of its tests a defaults store on a file in a temporary folder, and the state and the
// controller work on that store. The page rules are plain functions of page and key; the
// navigation applies them, moves the current page and calls its callback on the last one. The
// controller joins the parts: finishing first stores the selections and then calls its owner, and
// it must do neither once it is destroyed.
class OnboardingFixture : public ::testing::Test {
protected:
    // Declared before the store, so the folder exists when the store gets its path and is removed
    // only after the store is gone.
    test_support::TempDir dir;
    DefaultsStore defaults{QString::fromStdString((dir.path() / "defaults.json").string())};
};

TEST_F(OnboardingFixture, CompletedExactlyWithTheBooleanTrueAndAVersionAboveZero)
{
    const QString completedKey = u"HasCompletedOnboarding"_s;
    const QString versionKey = u"OnboardingVersion"_s;
    // An empty optional means that the key is not written at all, which differs from a key holding
    // false or 0. The values also vary in type, because a text "true" or a version of 1.0 must not
    // count.
    const struct {
        const char *name;
        std::optional<DefaultsValue> completed;
        std::optional<DefaultsValue> version;
        bool expected;
    } cases[] = {
        {"true, no version", true, std::nullopt, false},
        {"true, version 0", true, qint64(0), false},
        {"true, version -1", true, qint64(-1), false},
        {"false, version 1", false, qint64(1), false},
        {"no flag, version 1", std::nullopt, qint64(1), false},
        {"true, version 1", true, qint64(1), true},
        {"true, version 2", true, qint64(2), true},
        {"the text \"true\", version 1", u"true"_s, qint64(1), false},
        {"true, the version as a double", true, 1.0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one store, so both keys are removed first; otherwise "no flag, version 1"
        // would still see the flag of the row before it.
        defaults.remove(completedKey);
        defaults.remove(versionKey);
        if (c.completed)
            defaults.set(completedKey, *c.completed);
        if (c.version)
            defaults.set(versionKey, *c.version);
        EXPECT_EQ(OnboardingState::hasCompletedOnboarding(defaults), c.expected);
    }
    // The last row left the version behind as the double 1.0, which does not count as completed.
    // Marking must therefore replace that value and not keep it because the key exists.
    OnboardingState::markCompleted(defaults);
    EXPECT_TRUE(OnboardingState::hasCompletedOnboarding(defaults));
}

TEST_F(OnboardingFixture, ANewStateHoldsTheInitialValues)
{
    const OnboardingState state(defaults);
    EXPECT_EQ(state.selectedOption(), QString());
    EXPECT_FALSE(state.acceptedTerms());
    EXPECT_TRUE(state.grantedPermissions().isEmpty());
}

TEST_F(OnboardingFixture, SavingSelectionsWritesOnlyAChosenOption)
{
    OnboardingState state(defaults);
    // Nothing is chosen yet, so the option is empty and saving must leave the key absent instead
    // of writing an empty text.
    state.saveSelections();
    EXPECT_FALSE(defaults.contains(u"SelectedOption"_s));

    state.setSelectedOption(u"fn"_s);
    state.saveSelections();
    EXPECT_EQ(defaults.value(u"SelectedOption"_s), DefaultsValue(u"fn"_s));
}

TEST(OnboardingPages, EachPageShowsItsButtonsAndAnswersItsKeys)
{
    using Step = OnboardingPages::Step;
    // The expected answers per page. An empty step means the key does nothing there: page 0 has
    // nothing to go back to, and only page 3 finishes, with Return, while Right no longer leads
    // anywhere.
    const struct {
        int page;
        bool back;
        bool getStarted;  // else "Next"
        std::optional<Step> left, right, enter;
    } pages[] = {
        {0, false, false, std::nullopt, Step::next, std::nullopt},
        {1, true, false, Step::back, Step::next, std::nullopt},
        {2, true, false, Step::back, Step::next, std::nullopt},
        {3, true, true, Step::back, std::nullopt, Step::finish},
    };
    for (const auto &p : pages) {
        SCOPED_TRACE(p.page);
        EXPECT_EQ(OnboardingPages::showsBack(p.page), p.back);
        EXPECT_EQ(OnboardingPages::isLastPage(p.page), p.getStarted);
        EXPECT_EQ(OnboardingPages::stepForKey(p.page, Qt::Key_Left, {}), p.left);
        EXPECT_EQ(OnboardingPages::stepForKey(p.page, Qt::Key_Right, {}), p.right);
        EXPECT_EQ(OnboardingPages::stepForKey(p.page, Qt::Key_Return, {}), p.enter);
        // Only the bare keys act.
        for (const int key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Return}) {
            // Each of the three keys is tried with each of four modifiers, 12 combinations per
            // page, and none may act, even where the bare key does.
            for (const Qt::KeyboardModifier modifier : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier})
                EXPECT_EQ(OnboardingPages::stepForKey(p.page, key, modifier), std::nullopt) << key << " " << modifier;
        }
        // Qt reports the keypad's Enter as Key_Enter, apart from Key_Return, and only the latter
        // finishes the wizard.
        for (const int key : {Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape, Qt::Key_Tab, Qt::Key_Up, Qt::Key_Down})
            EXPECT_EQ(OnboardingPages::stepForKey(p.page, key, {}), std::nullopt) << key;
    }
}

TEST(OnboardingPages, TheContainerWalksThePagesAndFinishesOnlyOnTheLast)
{
    OnboardingNavigation navigation;
    int finished = 0;
    // Counts the calls, so that a finish too early and a finish reported twice both show.
    navigation.onComplete = [&] { ++finished; };
    EXPECT_EQ(navigation.currentPage(), 0);
    EXPECT_EQ(navigation.totalPages(), 4);

    // On the first page both calls must be without effect: there is no page before 0, and
    // finishing belongs to the last page. The key presses below return false for the same reason,
    // as no step was taken.
    navigation.back();
    navigation.finish();
    EXPECT_FALSE(navigation.pressKey(Qt::Key_Left, Qt::NoModifier, nullptr));
    EXPECT_FALSE(navigation.pressKey(Qt::Key_Return, Qt::NoModifier, nullptr));
    EXPECT_EQ(navigation.currentPage(), 0);
    // Three presses of Right lead through pages 1, 2 and 3.
    for (int page = 1; page <= 3; ++page) {
        EXPECT_TRUE(navigation.pressKey(Qt::Key_Right, Qt::NoModifier, nullptr));
        EXPECT_EQ(navigation.currentPage(), page);
    }
    // On the last page going on neither passes the end nor counts as finishing; only finish() or
    // Return does that.
    navigation.next();
    EXPECT_FALSE(navigation.pressKey(Qt::Key_Right, Qt::NoModifier, nullptr));
    EXPECT_EQ(navigation.currentPage(), 3);
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(navigation.pressKey(Qt::Key_Return, Qt::NoModifier, nullptr));
    EXPECT_EQ(finished, 1);
    // Finishing is not limited to one time: a second call reports again, and the pages can still
    // be walked back afterwards.
    navigation.finish();
    EXPECT_EQ(finished, 2);
    navigation.back();
    EXPECT_EQ(navigation.currentPage(), 2);
}

// The characters a tip's keys name: "Ctrl + N" -> "n", "Ctrl + 1/2" -> "1", "2".
QList<char> tipCharacters(const QString &shortcut)
{
    // Accepts single characters parted by slashes after "Ctrl + ". "Ctrl + 1/2" captures "1/2",
    // while a form such as "Ctrl + Shift + N" does not match.
    static const QRegularExpression form(u"^Ctrl \\+ (.(?:/.)*)$"_s);
    const QRegularExpressionMatch match = form.match(shortcut);
    // An empty list marks a shortcut of another form; the caller asserts against it, so such a tip
    // fails instead of passing with no key checked.
    if (!match.hasMatch())
        return {};
    QList<char> characters;
    // The tips show capitals but are compared with lower-case characters, so "N" becomes 'n';
    // digits and the comma stay as they are.
    for (const QString &key : match.captured(1).split(u'/'))
        characters.append(key.toLower().at(0).toLatin1());
    return characters;
}

TEST(OnboardingPages, EveryTipNamesKeysTheChatWindowAnswers)
{
    const QList<QuickTipText> expected{
        {u"Ctrl + N"_s, u"New conversation"_s},
        {u"Ctrl + 1/2"_s, u"Switch between chat and search"_s},
        {u"Ctrl + ,"_s, u"Open settings"_s},
        {u"Ctrl + P"_s, u"Open the prompt library"_s},
    };
    // The loop indexes both lists by the same position, so unequal sizes have to stop the test
    // first.
    ASSERT_EQ(completionTips().size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QuickTipText &tip = completionTips()[i];
        SCOPED_TRACE(tip.shortcut.toStdString());
        EXPECT_EQ(tip.shortcut, expected[i].shortcut);
        EXPECT_EQ(tip.description, expected[i].description);
        const QList<char> characters = tipCharacters(tip.shortcut);
        ASSERT_FALSE(characters.isEmpty());
        for (const char character : characters) {
            bool acts = false;
            // One fitting row is enough. It must have the character, must not require Shift, since
            // the tip names none, and must not merely pass the key on. For "Ctrl + 1/2" the table
            // is searched twice, so '1' and '2' each need a row of their own.
            for (const ChatWindowShortcuts::Row &row : ChatWindowShortcuts::rows()) {
                acts = acts
                    || (row.character == character && row.shift != ChatWindowShortcuts::Shift::required
                        && row.action != ChatWindowShortcuts::Action::passOn);
            }
            EXPECT_TRUE(acts) << "Ctrl+" << character << " is no key of the chat window";
        }
    }
}

TEST_F(OnboardingFixture, FinishingStoresTheSelectionsBeforeTheOwnersCallback)
{
    OnboardingWindowController controller(defaults);
    OnboardingNavigation *navigation = controller.navigation();
    ASSERT_NE(navigation, nullptr);
    // Equal minimum and maximum sizes mean that the window cannot be resized.
    EXPECT_EQ(controller.window()->minimumSize(), QSize(640, 520));
    EXPECT_EQ(controller.window()->maximumSize(), QSize(640, 520));
    EXPECT_EQ(controller.window()->windowTitle(), u"Welcome to VexTalk"_s);

    const struct {
        const char *name;
        QString option;
        std::optional<DefaultsValue> storedFirst;
    } cases[] = {
        {"nothing chosen", QString(), std::nullopt},
        {"an option chosen", u"fn"_s, DefaultsValue(u"fn"_s)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what an earlier row stored, so the value seen in the callback can only come from
        // this finish.
        defaults.remove(u"SelectedOption"_s);
        controller.state().setSelectedOption(c.option);
        int calls = 0;
        std::optional<DefaultsValue> storedFirst;
        // Reads the store during the call and not after it. If the selections were stored only
        // after the callback, "fn" would be missing here although it is in the store by the end of
        // the test.
        controller.onComplete = [&] {
            ++calls;
            storedFirst = defaults.value(u"SelectedOption"_s);
        };
        // Finishing has an effect only on the last page, index 3.
        navigation->setCurrentPage(3);
        navigation->finish();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(storedFirst, c.storedFirst);
    }

    // Without an owner's callback finishing only stores.
    controller.onComplete = nullptr;
    // The state still holds "fn" from the last row. With the key removed, its return shows that
    // this finish stored it, and that an empty callback is not called.
    defaults.remove(u"SelectedOption"_s);
    navigation->finish();
    EXPECT_EQ(defaults.value(u"SelectedOption"_s), DefaultsValue(u"fn"_s));
}

TEST_F(OnboardingFixture, TheFinishingCallbackDoesNothingOnceTheControllerIsGone)
{
    auto controller = std::make_unique<OnboardingWindowController>(defaults);
    controller->state().setSelectedOption(u"fn"_s);
    int calls = 0;
    controller->onComplete = [&] { ++calls; };
    ASSERT_NE(controller->navigation(), nullptr);
    // A copy of the callback, so it can be called after the controller is destroyed without going
    // through the navigation pointer, which is not to be used after the reset.
    const std::function<void()> finish = controller->navigation()->onComplete;
    ASSERT_TRUE(finish);
    controller.reset();
    // The callback has to notice by itself that the controller is gone. Neither the owner's
    // callback runs nor is the option stored, although "fn" was chosen before.
    finish();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(defaults.contains(u"SelectedOption"_s));
}

} // namespace
