// The application delegate: the launch sequence, the main menu (the chat window's menu bar),
// the tray icon and its menu, the one chat window kept for the life of the process, the
// first-run wizard and the preferences and About windows. Main thread.
#pragma once

#include "Platform/Logger.h"
#include "Platform/PocketSphinxRecognizer.h"
#include "ViewModels/ChatWindowShortcuts.h"
#include "ViewModels/ChatWindowState.h"
#include "ViewModels/VoiceInputController.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <chrono>
#include <functional>
#include <memory>

class ChatViewModel;
class DefaultsStore;
class OnboardingWindowController;
class PreferencesWindowController;
class QMenu;
class QQuickWidget;
class UpdateService;

// An item of the Edit menu: runs the standard edit action `method` ("paste", "selectAll" …) on
// the focused object, a text field in a Quick view included.
void editFocused(const char *method);

// The chat window: the menu bar over the chat view, at least 1000 x 600 (the window manager is
// told so), with its presentation state, its keys and voice input. Closing only hides it (the
// native window stays, with its place on screen); becoming the active window runs the view
// model's index test again.
class ChatWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit ChatWindow(ChatViewModel &viewModel);
    ~ChatWindow() override;

    [[nodiscard]] ChatWindowState &windowState() { return m_windowState; }
    [[nodiscard]] QQuickWidget *view() const { return m_view; }
    [[nodiscard]] const ChatWindowShortcuts &shortcuts() const { return m_shortcuts; }

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    ChatViewModel &m_viewModel;
    ChatWindowState m_windowState;
    ChatWindowShortcuts m_shortcuts;
    PocketSphinxRecognizer m_speech;
    VoiceInputController m_voiceInput;
    QQuickWidget *m_view = nullptr;
};

class AppDelegate : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds openingDelay{500};
        // Makes the chat view model the window shows; the application's services by default.
        std::function<std::unique_ptr<ChatViewModel>()> makeViewModel;
        // Makes the first-run wizard.
        std::function<std::unique_ptr<OnboardingWindowController>()> makeOnboarding;
    };

    explicit AppDelegate(Options options, QObject *parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    void showChat();
    void toggleChatWindow();
    void showPreferences();
    void checkForUpdates();
    void showAbout();
    void quitApp();

    [[nodiscard]] ChatWindow *chatWindow() const { return m_chatWindow.get(); }
    [[nodiscard]] QMenu *statusMenu() const { return m_statusMenu.get(); }
    [[nodiscard]] QSystemTrayIcon *statusItem() const { return m_statusItem.get(); }
    [[nodiscard]] OnboardingWindowController *onboardingWindow() const { return m_onboardingWindow.get(); }

    static const Logger logger;

private:
    void setupServices();
    void setupMainMenu(QMainWindow &window);
    void setupStatusItem();
    void initializeApp();
    void showOnboarding();
    void handleHotkeyPressed();
    void createChatWindow();
    void bringChatWindowForward();

    Options m_options;
    UpdateService *m_updateService = nullptr;
    std::unique_ptr<ChatViewModel> m_viewModel;
    std::unique_ptr<ChatWindow> m_chatWindow;
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    std::unique_ptr<QMenu> m_statusMenu;
    std::unique_ptr<OnboardingWindowController> m_onboardingWindow;
    std::unique_ptr<PreferencesWindowController> m_preferencesWindow;
    std::unique_ptr<QWidget> m_aboutWindow;
};
