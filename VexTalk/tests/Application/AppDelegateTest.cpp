/*
 * Drives an AppDelegate through launch, menus, hot key, wizard, activation and theme changes, with
 * real windows, and checks their state and the log. The fixture hands the delegate factories for a
 * chat model over scripted services and for a wizard that completes at once, and sets its opening
 * delay to zero, so that `runPostedWork()` brings the delayed window without waiting. The defaults
 * store, hot key manager, theme and logger are shared by the whole process, so state can pass from
 * one test to the next: `SetUp()` clears the onboarding keys, and tests that need a launch without
 * the wizard call `completeOnboarding()` first.
 */
#include "Application/AppDelegate.h"

#include "Services/HotKeyManager.h"
#include "Views/WidgetPalette.h"
#include "Onboarding/OnboardingState.h"
#include "Onboarding/OnboardingWindowController.h"
#include "Platform/DefaultsStore.h"
#include "Platform/Logger.h"
#include "Services/AISettings.h"
#include "Models/ToolCall.h"
#include "Services/AgentSettings.h"
#include "Services/ChatDatabase.h"
#include "ViewModels/ChatViewModel.h"
#include "ViewModels/PromptLibraryModel.h"
#include "Views/QuickItems.h"
#include "Views/ThemeSettings.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/ScriptedChatServices.h"
#include "fakes/ScriptedFileDialogs.h"
#include "test_support/scoped_env.h"
#include "test_support/temp_dir.h"

#include <QApplication>
#include <QQuickItem>
#include <QQuickWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace Qt::StringLiterals;

namespace {

// The label under which the tests look for the delegate's log records.
const QString kLabel = u"com.morlenco.vextalk"_s;

// One menu entry as "title", "title key", "title (disabled)", "title [data]"; "---" for a separator.
QStringList describe(const QMenu &menu)
{
    QStringList rows;
    for (const QAction *action : menu.actions()) {
        if (action->isSeparator()) {
            rows.append(u"---"_s);
            continue;
        }
        QString row = action->text();
        // The parts are added in a fixed order, key, disabled mark, data, so a row with the last
        // two reads "Status: Ready (disabled) [100]".
        if (!action->shortcut().isEmpty())
            row += u' ' + action->shortcut().toString();
        if (!action->isEnabled())
            row += u" (disabled)"_s;
        // Tests for the presence of data and not for its value, so an entry whose data is zero
        // would still show "[0]".
        if (action->data().isValid())
            row += u" ["_s + action->data().toString() + u']';
        rows.append(row);
    }
    return rows;
}

// Hidden windows are included, since a top-level widget stays in Qt's list until it is destroyed.
// The tests can thus tell one window shown again from a second one made.
QList<ChatWindow *> chatWindows()
{
    QList<ChatWindow *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<ChatWindow *>(widget))
            windows.append(window);
    }
    return windows;
}

// A wizard that finishes as soon as it is shown.
class InstantOnboarding : public OnboardingWindowController {
public:
    // Replaces the base method without calling it, so no wizard window appears. The completion
    // runs inside this call, before the delegate's own call of `showWindow()` returns.
    void showWindow() override
    {
        if (onComplete)
            onComplete();
    }
};

// A delegate over a real chat database in a temporary folder and scripted services, with
// the delayed opening on the next turn of the event loop.
class AppDelegateFixture : public ::testing::Test {
protected:
    // The order of the members matters: the folder comes first because the next two initialisers
    // use its path, and it is destroyed last, after the database and the stores.
    test_support::TempDir dir;
    test_support::ScopedEnv dataHome{"XDG_DATA_HOME", (dir.path() / "data").string()};
    DefaultsStore defaults{QString::fromStdString((dir.path() / "defaults.json").string())};
    FakeSecretStore secrets;
    AISettings settings{defaults, secrets};
    // Declared after `dataHome`, so that it is constructed with XDG_DATA_HOME already pointing
    // into the temporary folder.
    ChatDatabase database;
    ScriptedFileDialogs fileDialogs;
    // Counts the calls of the wizard factory, which shows whether a launch asked for a wizard at
    // all.
    int wizardsMade = 0;
    // The delegate's wizards finish as soon as they are shown; false: the real wizard, which stays.
    bool instantWizard = true;

    void SetUp() override
    {
        // The shared store outlasts a single test. A completion left by an earlier one would keep
        // the wizard from being made.
        DefaultsStore::shared().remove(u"HasCompletedOnboarding"_s);
        DefaultsStore::shared().remove(u"OnboardingVersion"_s);
    }

    // The factories capture the fixture and give the view model references to its members, so a
    // delegate must not outlive the fixture. The tests keep it in a local variable, which goes
    // first.
    std::unique_ptr<AppDelegate> makeDelegate()
    {
        AppDelegate::Options options;
        options.openingDelay = std::chrono::milliseconds(0);
        options.makeViewModel = [this] {
            return std::make_unique<ChatViewModel>(
                makeScriptedChatServices().services, database, defaults, settings, fileDialogs,
                ChatViewModel::Timings{.focusDelay = std::chrono::milliseconds(0)});
        };
        // The return type is spelled out because the two branches return pointers to different
        // classes.
        options.makeOnboarding = [this]() -> std::unique_ptr<OnboardingWindowController> {
            ++wizardsMade;
            if (!instantWizard)
                return std::make_unique<OnboardingWindowController>();
            return std::make_unique<InstantOnboarding>();
        };
        return std::make_unique<AppDelegate>(std::move(options));
    }

    // Call it before `applicationDidFinishLaunching()`, which makes a wizard when no completion is
    // stored.
    static void completeOnboarding() { OnboardingState::markCompleted(DefaultsStore::shared()); }

    // Runs the posted work (the delayed opening) and what it posts in turn.
    static void runPostedWork()
    {
        // Views a closed sheet left behind go as the event loop would delete them.
        for (int turn = 0; turn < 5; ++turn) {
            // Deferred deletions are sent separately because `processEvents()` called outside a
            // running event loop leaves them queued. The repeated turns let work that posts more
            // work finish too.
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
};

TEST_F(AppDelegateFixture, MenusFollowTheTablesWithTheLinuxKeys)
{
    const auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    delegate->showChat();
    ASSERT_NE(delegate->chatWindow(), nullptr);

    const QList<QAction *> bar = delegate->chatWindow()->menuBar()->actions();
    // Stops the test on a different count, since the loop below uses the same index for the bar
    // and for the expected menus.
    ASSERT_EQ(bar.size(), 3);
    const struct {
        QString title;
        QStringList rows;
    } menus[] = {
        {u"VexTalk"_s,
         {u"About VexTalk"_s, u"---"_s, u"Settings..."_s, u"---"_s, u"Hide VexTalk"_s, u"Hide Others (disabled)"_s,
          u"Show All (disabled)"_s, u"---"_s, u"Quit VexTalk Ctrl+Q"_s}},
        {u"Edit"_s,
         {u"Undo Ctrl+Z"_s, u"Redo Ctrl+Shift+Z"_s, u"---"_s, u"Cut Ctrl+X"_s, u"Copy Ctrl+C"_s, u"Paste Ctrl+V"_s,
          u"Select All Ctrl+A"_s}},
        {u"Window"_s, {u"Minimize Ctrl+M"_s, u"Zoom"_s, u"---"_s, u"Close Window Ctrl+W"_s}},
    };
    // Shared by all three menus, so that a key used in two different menus is caught as well as
    // one used twice in the same menu.
    QSet<QKeySequence> keys;
    for (qsizetype i = 0; i < bar.size(); ++i) {
        SCOPED_TRACE(menus[i].title.toStdString());
        EXPECT_EQ(bar[i]->text(), menus[i].title);
        ASSERT_NE(bar[i]->menu(), nullptr);
        EXPECT_EQ(describe(*bar[i]->menu()), menus[i].rows);
        for (const QAction *action : bar[i]->menu()->actions()) {
            if (action->shortcut().isEmpty())
                continue;
            EXPECT_FALSE(keys.contains(action->shortcut())) << action->shortcut().toString().toStdString();
            keys.insert(action->shortcut());
        }
    }

    ASSERT_NE(delegate->statusMenu(), nullptr);
    EXPECT_EQ(describe(*delegate->statusMenu()),
              (QStringList{u"Status: Ready (disabled) [100]"_s, u"---"_s, u"Chat with Files..."_s, u"---"_s,
                           u"Preferences..."_s, u"Check for Updates..."_s, u"---"_s, u"About VexTalk"_s,
                           u"Quit VexTalk"_s}));
}

TEST_F(AppDelegateFixture, WindowMenuActsOnTheOneChatWindow)
{
    const auto delegate = makeDelegate();
    delegate->showChat();
    ChatWindow *window = delegate->chatWindow();
    ASSERT_NE(window, nullptr);
    // Index 2 is the third menu of the bar, "Window".
    QMenu *windowMenu = window->menuBar()->actions().at(2)->menu();
    const auto item = [&](const QString &title) {
        for (QAction *action : windowMenu->actions()) {
            if (action->text() == title)
                return action;
        }
        ADD_FAILURE() << title.toStdString();
        return static_cast<QAction *>(nullptr);
    };

    // The same entry maximises and then restores. The window system may apply either change later,
    // so the state is polled for up to 30 seconds instead of being read at once.
    item(u"Zoom"_s)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }, 30000));
    item(u"Zoom"_s)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isMaximized(); }, 30000));

    // Closing only hides the window: the delegate keeps the same object, and the next `showChat()`
    // brings it back instead of making another.
    item(u"Close Window"_s)->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(delegate->chatWindow(), window);
    delegate->showChat();
    EXPECT_EQ(delegate->chatWindow(), window);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(AppDelegateFixture, EachClickOfCheckForUpdatesLogsOnceAndStartsOneCheck)
{
    completeOnboarding();
    const auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    QAction *check = nullptr;
    for (QAction *action : delegate->statusMenu()->actions()) {
        if (action->text() == u"Check for Updates..."_s)
            check = action;
    }
    ASSERT_NE(check, nullptr);
    // Starts after the launch, so that the counts below cover nothing but the two clicks.
    LogCapture capture;
    check->trigger();
    check->trigger();
    // The test build has no update key: each check ends at once, so the second click starts one too.
    const QString label = u"com.morlenco.vextalk.UpdateService"_s;
    int asked = 0;
    int ended = 0;
    for (const LogRecord &record : capture.records(label, LogLevel::Info)) {
        // Each comparison adds 1 for a matching record and 0 for another one.
        asked += record.text == u"Checking for updates..."_s;
        ended += record.text == u"Update aborted: updates are not configured in this build"_s;
    }
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(ended, 2);
}

TEST_F(AppDelegateFixture, WithoutATrayTheFallbackIconIsSetAndOneWarningLogged)
{
    // A precondition of the test: where a system tray is available it stops here, as the fallback
    // would not be used.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    // Begins before the delegate is made, so that a warning from its constructor would count too.
    // The exact count at the end also fails on a second, different warning under the same label.
    LogCapture capture;
    const auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_NE(delegate->statusItem(), nullptr);
    EXPECT_FALSE(delegate->statusItem()->icon().isNull());
    EXPECT_EQ(delegate->statusItem()->toolTip(), u"VexTalk"_s);
    EXPECT_EQ(capture.records(kLabel, LogLevel::Warning).size(), 1);
}

TEST_F(AppDelegateFixture, ShowToggleAndDelayedOpeningMakeOneWindowInAnyOrder)
{
    completeOnboarding();
    enum Step { show, hotKey, delayed };
    // The six permutations of the three ways to open the window.
    const std::vector<std::vector<Step>> orders = {
        {show, hotKey, delayed}, {show, delayed, hotKey}, {hotKey, show, delayed},
        {hotKey, delayed, show}, {delayed, show, hotKey}, {delayed, hotKey, show},
    };
    for (const std::vector<Step> &order : orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        // Local to the loop, so the delegate and its window are gone before the next order starts
        // and the window count begins at zero again.
        const auto delegate = makeDelegate();
        delegate->applicationDidFinishLaunching();
        ChatWindow *first = nullptr;
        for (const Step step : order) {
            if (step == show)
                delegate->showChat();
            else if (step == hotKey)
                HotKeyManager::shared().onHotkeyPressed();
            else
                runPostedWork();
            // Remembers the window of the step that made it; later steps must leave both the
            // pointer and the count alone. A hot key that hides the window changes neither,
            // because hidden windows are counted.
            if (!first)
                first = delegate->chatWindow();
            EXPECT_EQ(delegate->chatWindow(), first);
            EXPECT_EQ(chatWindows().size(), first ? 1 : 0);
        }
        // Without this, an order in which no step made a window would pass with a null pointer and
        // a count of zero throughout.
        EXPECT_NE(first, nullptr);
    }
    // A hot key after the delegate is gone does nothing.
    HotKeyManager::shared().onHotkeyPressed();
    EXPECT_TRUE(chatWindows().isEmpty());
}

TEST_F(AppDelegateFixture, HotKeyTogglesByTheWindowsVisibility)
{
    completeOnboarding();
    // The steps look for debug lines of this label, which the plain "info" level set again at the
    // end leaves out. The setting is process-wide, hence the return to it.
    Logger::configure(u"info,com.morlenco.vextalk=debug"_s);
    LogCapture capture;
    const auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();

    // The steps build on each other: each one starts from the visibility that the one before left
    // behind.
    const struct {
        const char *state;
        bool visibleAfter;
        QString line;
    } steps[] = {
        {"not yet created", true, u"Chat window shown"_s},
        {"visible", false, u"Chat window hidden"_s},
        {"hidden", true, u"Chat window shown"_s},
    };
    ChatWindow *window = nullptr;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.state);
        // The first and third steps expect the same line; without clearing, the third could be
        // satisfied by the record of the first.
        capture.clear();
        HotKeyManager::shared().onHotkeyPressed();
        window = window ? window : delegate->chatWindow();
        ASSERT_NE(delegate->chatWindow(), nullptr);
        EXPECT_EQ(delegate->chatWindow(), window);
        EXPECT_EQ(window->isVisible(), step.visibleAfter);
        EXPECT_TRUE(capture.contains(kLabel, LogLevel::Debug, u"Hotkey pressed - toggling chat window"_s));
        EXPECT_TRUE(capture.contains(kLabel, LogLevel::Debug, step.line));
    }
    Logger::configure(u"info"_s);
}

TEST_F(AppDelegateFixture, BecomingTheActiveWindowRunsTheIndexTestAgain)
{
    const std::filesystem::path folder = dir.path() / "project";
    std::filesystem::create_directory(folder);
    // Stored before the delegate is made, so that the view model finds the folder when it starts.
    defaults.setString(u"lastActiveFolderPath"_s, QString::fromStdString(folder.string()));
    const auto delegate = makeDelegate();
    delegate->showChat();
    ChatWindow *window = delegate->chatWindow();
    ASSERT_NE(window, nullptr);
    runPostedWork();
    // Read from the QML root's property, which reaches the very model the view uses; the delegate
    // made it through the fixture's factory.
    const auto *model = window->findChild<QQuickWidget *>()->rootObject()->property("viewModel").value<ChatViewModel *>();
    ASSERT_NE(model, nullptr);
    ASSERT_FALSE(model->folderIndexed());

    // Without a turn of the event loop between, so that the folder watcher's notice cannot
    // arrive first.
    QApplication::setActiveWindow(nullptr);
    ASSERT_FALSE(window->isActiveWindow());
    // An empty file of this name is enough for the index test. The stream is a temporary, so the
    // file is created and closed before the next statement activates the window.
    std::ofstream(folder / ".vexdig.db") << "";
    QApplication::setActiveWindow(window);
    EXPECT_TRUE(model->folderIndexed());
}

TEST_F(AppDelegateFixture, CompletedWizardStoresBothKeysAndIsNotShownAgain)
{
    const auto first = makeDelegate();
    first->applicationDidFinishLaunching();
    EXPECT_EQ(wizardsMade, 1);
    // The instant wizard completes during the launch call, and the delegate has already let go of
    // it when that call returns.
    EXPECT_EQ(first->onboardingWindow(), nullptr);
    runPostedWork();
    EXPECT_NE(first->chatWindow(), nullptr);  // initializeApp's delayed opening

    const DefaultsStore &stored = DefaultsStore::shared();
    EXPECT_EQ(stored.value(u"HasCompletedOnboarding"_s), DefaultsValue(true));
    EXPECT_EQ(stored.value(u"OnboardingVersion"_s), DefaultsValue(qint64(1)));

    // A fresh delegate stands for the next start of the application. It reads the completion from
    // the same shared store, so the factory's count stays at 1.
    const auto second = makeDelegate();
    second->applicationDidFinishLaunching();
    EXPECT_EQ(wizardsMade, 1);
    EXPECT_EQ(second->onboardingWindow(), nullptr);
}

TEST_F(AppDelegateFixture, ActivationShowsTheChatWindowExceptWhileTheWizardIsOnScreen)
{
    // The real wizard is needed here because it stays on screen until it is closed.
    instantWizard = false;
    const auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_NE(delegate->onboardingWindow(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->onboardingWindow()->window()));
    // Emits the application's signal by hand, so that the test does not depend on the platform
    // reporting an activation. The direct connection runs it before the call returns.
    const auto activate = [] {
        QMetaObject::invokeMethod(qApp, "applicationStateChanged", Qt::DirectConnection,
                                  Q_ARG(Qt::ApplicationState, Qt::ApplicationActive));
    };
    activate();
    // Gives an opening that the activation might have posted the chance to run, so that the null
    // check below means something.
    runPostedWork();
    EXPECT_EQ(delegate->chatWindow(), nullptr);

    // Closed with its close button, the wizard stays with the delegate, off screen.
    delegate->onboardingWindow()->window()->close();
    ASSERT_NE(delegate->onboardingWindow(), nullptr);
    activate();
    ASSERT_NE(delegate->chatWindow(), nullptr);
    EXPECT_TRUE(delegate->chatWindow()->isVisible());
    // Closing the wizard is not completing it: no completion is stored, although the chat window
    // may now open.
    EXPECT_FALSE(DefaultsStore::shared().contains(u"HasCompletedOnboarding"_s));
}

// The key sequences bound in the chat window now, each with who binds it: the menu items and
// the enabled QML shortcuts.
QList<std::pair<QKeySequence, QString>> boundSequences(ChatWindow &window)
{
    QList<std::pair<QKeySequence, QString>> bound;
    // A `std::function` and not a plain lambda, because it calls itself for submenus.
    const std::function<void(const QMenu &)> addMenu = [&](const QMenu &menu) {
        for (const QAction *action : menu.actions()) {
            if (action->menu())
                addMenu(*action->menu());
            // Takes all sequences of an action, since a clash may lie in an alternative key and
            // not in the first one. Disabled entries are taken too.
            for (const QKeySequence &sequence : action->shortcuts())
                bound.append({sequence, u"menu item "_s + action->text()});
        }
    };
    for (const QAction *action : window.menuBar()->actions()) {
        if (action->menu())
            addMenu(*action->menu());
    }
    // A standard key reaches C++ as an integer and may stand for several sequences on a platform;
    // other values are read as text such as "Ctrl+W".
    const auto readSequence = [](const QVariant &value) {
        if (value.typeId() == QMetaType::Int)
            return QKeySequence::keyBindings(QKeySequence::StandardKey(value.toInt()));
        return QList<QKeySequence>{QKeySequence(value.toString())};
    };
    QQuickWidget *view = window.findChild<QQuickWidget *>();
    for (QObject *object : view->rootObject()->findChildren<QObject *>()) {
        // The class behind QML's Shortcut is private to Qt, so it is recognised by name and read
        // through its properties. Disabled shortcuts are left out, which makes the result depend
        // on what is open at the moment.
        if (!object->inherits("QQuickShortcut") || !object->property("enabled").toBool())
            continue;
        QList<QKeySequence> sequences = readSequence(object->property("sequence"));
        for (const QVariant &value : object->property("sequences").toList())
            sequences += readSequence(value);
        for (const QKeySequence &sequence : sequences) {
            // A shortcut that sets just one of the two properties gives an empty sequence for the
            // other.
            if (!sequence.isEmpty())
                bound.append({sequence, u"QML shortcut in "_s + QString::fromLatin1(object->parent()->metaObject()->className())});
        }
    }
    return bound;
}

// Waits until the model is given an answer and then stores it; until then `answer` stays empty.
// The model and the answer are references that the suspended coroutine uses later, so both must
// outlive it, while the call is its own copy.
QCoro::Task<> awaitConfirmation(ChatViewModel &model, ToolCall call, std::optional<bool> &answer)
{
    answer = co_await model.requestToolConfirmation(std::move(call));
}

TEST_F(AppDelegateFixture, NoKeySequenceIsBoundTwiceInTheChatWindow)
{
    // Makes the "shell" tool ask each time, so that the request further down opens the
    // confirmation sheet.
    AgentSettings::shared().setConfirmationLevel(ToolConfirmationLevel::always, u"shell"_s);
    const auto delegate = makeDelegate();
    delegate->showChat();
    ChatWindow *window = delegate->chatWindow();
    ASSERT_NE(window, nullptr);
    runPostedWork();
    auto *model = window->findChild<QQuickWidget *>()->rootObject()->property("viewModel").value<ChatViewModel *>();
    ASSERT_NE(model, nullptr);

    // Checks one state of the window for two kinds of clash, a sequence with two owners and a
    // sequence that the window's key filter consumes as well, and returns the number of distinct
    // sequences.
    const auto check = [&](const char *state) {
        SCOPED_TRACE(state);
        QMap<QKeySequence, QString> owners;
        for (const auto &[sequence, owner] : boundSequences(*window)) {
            EXPECT_FALSE(owners.contains(sequence))
                << sequence.toString().toStdString() << ": " << owners.value(sequence).toStdString() << " and "
                << owner.toStdString();
            owners.insert(sequence, owner);
            // The filter is asked about single key presses, so the first combination of the
            // sequence is the one compared.
            const QKeyCombination first = sequence[0];
            EXPECT_FALSE(window->shortcuts().consumes(first.key(), first.keyboardModifiers()))
                << sequence.toString().toStdString() << ": the key filter and " << owner.toStdString();
        }
        return owners.size();
    };
    // The baseline for the states below. A larger count there proves that the shortcuts of the
    // newly opened part were found, and that the check did not pass merely by overlooking them.
    const qsizetype idle = check("nothing open");
    EXPECT_GT(idle, 0);
    model->setErrorMessage(QStringLiteral("Something failed"));
    runPostedWork();
    EXPECT_GT(check("the error banner shown"), idle);  // its Escape is seen

    // The prompt library, then its new-prompt form over it: the form's Return and Escape are its own.
    auto *root = qobject_cast<QQuickItem *>(window->findChild<QQuickWidget *>()->rootObject());
    window->windowState().setShowPromptsLibrary(true);
    runPostedWork();
    QQuickItem *library = findNamed(root, QStringLiteral("promptsLibrary"));
    ASSERT_NE(library, nullptr);
    (void)check("the prompt library open");
    // Opens the form through the library's own model, with the library still open beneath it.
    library->property("model").value<PromptLibraryModel *>()->setShowingNewPromptSheet(true);
    runPostedWork();
    EXPECT_GT(check("the new-prompt form open over the library"), idle);
    window->windowState().setShowPromptsLibrary(false);
    runPostedWork();

    std::optional<bool> answer;
    // The task is kept in a variable while the request is pending. It runs up to its wait, and the
    // turns of the event loop after it let the sheet appear.
    auto request = awaitConfirmation(
        *model, ToolCall{.toolName = u"shell"_s, .arguments = {{u"command"_s, AnyCodableValue{u"ls"_s}}}}, answer);
    runPostedWork();
    ASSERT_TRUE(window->windowState().presentingSheet());
    EXPECT_GT(check("the confirmation sheet open over the banner"), idle);  // the sheet's own keys are seen
    // The denial resumes the waiting coroutine, which stores false. An unanswered request would
    // leave the optional empty, and that does not equal false.
    model->denyToolCall();
    runPostedWork();
    EXPECT_EQ(answer, false);
}

TEST_F(AppDelegateFixture, TheWidgetsTakeTheThemesSchemeAndFollowItsChanges)
{
    ThemeSettings &theme = ThemeSettings::shared();
    // The theme is shared by the process, so its scheme is put back at the end.
    const bool before = theme.isDark();
    // Starts from light because `setDark()` ignores an equal value: the first pass of the loop,
    // which sets dark, is then a real change.
    theme.setDark(false);
    followThemeInWidgets();
    const auto delegate = makeDelegate();
    delegate->showChat();
    QMenuBar *bar = delegate->chatWindow()->menuBar();
    for (const bool dark : {true, false, true}) {
        SCOPED_TRACE(dark);
        theme.setDark(dark);
        QCoreApplication::processEvents();
        // Looks at the application and at two widgets that existed before the change, the bar and
        // its first menu, to see that the new palette reaches them as well.
        for (const QPalette &palette : {QApplication::palette(), bar->palette(), bar->actions().at(0)->menu()->palette()}) {
            // The limits lie well between the schemes: the window's lightness is 30 in dark and
            // 236 in light, and the text's is 220 and 38.
            EXPECT_EQ(palette.color(QPalette::Window).lightness() < 64, dark);
            EXPECT_EQ(palette.color(QPalette::WindowText).lightness() > 160, dark);
        }
    }
    theme.setDark(before);
}

TEST_F(AppDelegateFixture, TheAboutWindowFitsItsContentAndOpensOverTheChatWindow)
{
    const auto delegate = makeDelegate();
    delegate->showChat();
    ChatWindow *window = delegate->chatWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Moves the chat window to a known place, so that an About window centred on the screen is
    // unlikely to pass for one centred over it.
    window->move(40, 30);
    QCoreApplication::processEvents();
    delegate->showAbout();
    QWidget *about = nullptr;
    // Found by its title among the top-level widgets.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->windowTitle() == u"About VexTalk"_s)
            about = top;
    }
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    EXPECT_GE(about->width(), 280);
    EXPECT_GE(about->width(), about->sizeHint().width());
    EXPECT_GE(about->height(), about->sizeHint().height());
    // The upper bound catches a window stretched far beyond its content, which the lower bounds
    // would let through.
    EXPECT_LE(about->height(), 2 * about->sizeHint().height());
    const QPoint offset = about->geometry().center() - window->frameGeometry().center();
    // The distance is the sum of both offsets, so 3 across and 1 down passes while 3 and 2 fails.
    // The few pixels leave room for rounding in the two centres.
    EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
}

} // namespace
