/*
 * Runs the application around one chat window: it builds the tray icon and the menus, chooses at
 * launch between the first-run wizard and the normal start, and opens the chat, preferences and
 * About windows. The launch prepares the update service and the tray icon, then reaches
 * initializeApp either at once or through the wizard's completion callback. The tray menu, the
 * opening timer, activation of the application and the hot key lead to bringChatWindowForward,
 * which creates the view model and the window on first need. Closing or hiding the window leaves
 * both alive, so the next show continues with the same objects.
 */
#include "Application/AppDelegate.h"

#include "Application/AppConfig.h"
#include "Services/HotKeyManager.h"
#include "Application/PreferencesWindowController.h"
#include "Application/ResourceBundle.h"
#include "Services/UpdateService.h"
#include "Onboarding/OnboardingState.h"
#include "Onboarding/OnboardingWindowController.h"
#include "Platform/DefaultsStore.h"
#include "ViewModels/ChatViewModel.h"
#include "Views/ModuleQuickWidget.h"
#include "Views/SymbolCatalog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

const Logger AppDelegate::logger(u"com.morlenco.vextalk"_s);

namespace {

// The About window's width at least: its title, "About VexTalk", stays whole in the title bar.
constexpr int kAboutWindowMinimumWidth = 280;

// The menu is the context of the connection, so the connection ends with the menu, and whatever
// the action captures must live as long as the menu does. The default empty key leaves the item
// without a shortcut.
QAction *addItem(QMenu &menu, const QString &title, std::function<void()> action, const QKeySequence &key = {})
{
    QAction *item = menu.addAction(title);
    item->setShortcut(key);
    QObject::connect(item, &QAction::triggered, &menu, std::move(action));
    return item;
}

} // namespace

// The target is the focus widget, or the item inside it for a Quick view, or the application's
// focus object when no widget has the focus. The method is looked up by name at run time, so it
// must be a slot or invokable that takes no arguments; a target without it stays unchanged.
void editFocused(const char *method)
{
    // The focused widget, not the focus object of the moment: while a menu chosen with the
    // mouse closes, that is the menu. In a Quick view the item with the active focus.
    QObject *target = QApplication::focusWidget();
    if (auto *quick = qobject_cast<QQuickWidget *>(target)) {
        // While the view is out of focus its items keep their focus in their scopes only.
        QQuickItem *item = quick->quickWindow()->activeFocusItem();
        if (!item) {
            item = quick->quickWindow()->contentItem();
            // Follows the remembered focus down from the root, for example from the content item
            // to a focus scope to the text field in it. It stops at the first item that is no
            // scope or has nothing focused inside.
            while (item->isFocusScope() && item->scopedFocusItem())
                item = item->scopedFocusItem();
        }
        target = item;
    }
    if (!target)
        target = QGuiApplication::focusObject();
    if (target)
        QMetaObject::invokeMethod(target, method);
}

// Members are built in the order the header declares them, whatever the order here: the window
// state comes before the shortcuts and the recognizer before the voice input, because the later
// ones are handed the earlier ones. The view model is only referenced and must outlive the window.
ChatWindow::ChatWindow(ChatViewModel &viewModel)
    : m_viewModel(viewModel), m_shortcuts(m_windowState, viewModel), m_voiceInput(m_speech, m_windowState, viewModel)
{
    setWindowTitle(AppConfig::appName);
    // The composer's attach and voice buttons.
    connect(&m_windowState, &ChatWindowState::filePickerRequested, &viewModel, &ChatViewModel::openFilePicker);
    connect(&m_windowState, &ChatWindowState::voiceInputToggleRequested, &m_voiceInput,
            &VoiceInputController::toggleVoiceInput);
    QVariantMap properties{{u"viewModel"_s, QVariant::fromValue(&viewModel)},
                           {u"windowState"_s, QVariant::fromValue(&m_windowState)}};
    // Without the icon file the property is not passed at all, rather than passed as an empty
    // address.
    if (const std::optional<QString> icon = bundleResourcePath(u"icon_128x128"_s, u"png"_s))
        properties.insert(u"appIconSource"_s, QUrl::fromLocalFile(*icon));
    m_view = makeModuleQuickWidget(u"Views/ChatWindowView.qml"_s, properties, *this);
    // The content's minimum; the window's layout hands it on to the window manager.
    m_view->setMinimumSize(1000, 600);
    setCentralWidget(m_view);
    m_shortcuts.watch(*this);

    // Folder choice and indexing: the header, the keys and the empty state ask; the view model acts.
    connect(&m_windowState, &ChatWindowState::indexRequested, &viewModel, &ChatViewModel::indexFolder);
    // The signal also comes when the flag falls back to false, and that must not open another
    // chooser.
    connect(&m_windowState, &ChatWindowState::showingFolderPickerChanged, this, [this] {
        if (m_windowState.showingFolderPicker())
            m_viewModel.chooseFolder();
    });
    // The chooser belongs to the view model, so its closing has to be carried back into the window
    // state, or the flag would stay true with no chooser open.
    connect(&viewModel, &ChatViewModel::folderChooserClosed, this, [this] { m_windowState.setShowingFolderPicker(false); });

    // The screenshot, the exports and the copy (the attach button's picker is connected above).
    connect(&m_windowState, &ChatWindowState::screenshotRequested, &viewModel, &ChatViewModel::captureScreenshot);
    connect(&m_windowState, &ChatWindowState::exportThreadRequested, &viewModel, &ChatViewModel::exportCurrentThread);
    connect(&m_windowState, &ChatWindowState::copyThreadRequested, &viewModel, &ChatViewModel::copyCurrentThread);
    // Works like the folder chooser: true opens the panel, and the view model's closing signal
    // below resets the flag.
    connect(&m_windowState, &ChatWindowState::showingExportPanelChanged, &viewModel, [this] {
        if (m_windowState.showingExportPanel())
            m_viewModel.showExportPanel();
    });
    connect(&viewModel, &ChatViewModel::exportPanelClosed, &m_windowState, [this] { m_windowState.setShowingExportPanel(false); });

    resize(1000, 600);
    // The resize has to come first, since rect() is the window's own size. On a 1920 x 1080 screen
    // at the origin the centres are (959, 539) and (499, 299), so the window goes to (460, 240).
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Members are destroyed before the QMainWindow base deletes its child widgets, so without the
// explicit delete the view would outlive the state it is bound to.
ChatWindow::~ChatWindow()
{
    // The view goes first: its bindings read the window state.
    delete m_view;
}

void ChatWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // The event comes on losing activation too; only gaining it runs the index test, which catches
    // changes made while the user was in another program.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        m_viewModel.refreshFolderIndexed();
}

void ChatWindow::closeEvent(QCloseEvent *event)
{
    // An accepted event would let Qt go on with the close; ignoring it leaves hiding as the only
    // effect.
    event->ignore();
    hide();
}

AppDelegate::AppDelegate(Options options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
    // With the chat window hidden the program lives on in the tray, so the last window to close
    // must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // Every activation shows the chat window, except while the first-run wizard is on screen:
    // the chat window would come up over it.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // A wizard that exists but is not visible does not hold the chat window back.
        if (state == Qt::ApplicationActive && !(m_onboardingWindow && m_onboardingWindow->window()->isVisible()))
            showChat();
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

AppDelegate::~AppDelegate() = default;

// The order matters: initializeApp uses the update service set up here, and the tray icon exists
// before the wizard, so its menu is there during the first run as well.
void AppDelegate::applicationDidFinishLaunching()
{
    logger.info(u"Application starting..."_s);
    setupServices();
    setupStatusItem();
    if (OnboardingState::hasCompletedOnboarding(DefaultsStore::shared()))
        initializeApp();
    else
        showOnboarding();
    logger.info(u"Application started successfully"_s);
}

void AppDelegate::applicationWillTerminate()
{
    logger.info(u"Application terminating..."_s);
    HotKeyManager::shared().stopMonitoring();
}

void AppDelegate::setupServices()
{
    // Points to the process-wide instance, which the delegate does not own and must not delete.
    m_updateService = &UpdateService::shared();
    logger.info(u"Update service initialized (release build)"_s);
}

// The menus belong to the window's menu bar, so the actions that capture the window by reference
// go away together with it.
void AppDelegate::setupMainMenu(QMainWindow &window)
{
    QMenuBar *bar = window.menuBar();
    QMenu *app = bar->addMenu(AppConfig::appName);
    addItem(*app, u"About "_s + AppConfig::appName, [this] { showAbout(); });
    app->addSeparator();
    addItem(*app, u"Settings..."_s, [this] { showPreferences(); });
    app->addSeparator();
    addItem(*app, u"Hide "_s + AppConfig::appName, [] {
        // Covers the preferences, About and wizard windows too, not just the chat window.
        for (QWidget *top : QApplication::topLevelWidgets())
            top->hide();
    });
    addItem(*app, u"Hide Others"_s, [] {})->setEnabled(false);
    addItem(*app, u"Show All"_s, [] {})->setEnabled(false);
    app->addSeparator();
    addItem(*app, u"Quit "_s + AppConfig::appName, [this] { quitApp(); }, QKeySequence(u"Ctrl+Q"_s));

    QMenu *edit = bar->addMenu(u"Edit"_s);
    addItem(*edit, u"Undo"_s, [] { editFocused("undo"); }, QKeySequence(u"Ctrl+Z"_s));
    addItem(*edit, u"Redo"_s, [] { editFocused("redo"); }, QKeySequence(u"Ctrl+Shift+Z"_s));
    edit->addSeparator();
    addItem(*edit, u"Cut"_s, [] { editFocused("cut"); }, QKeySequence(u"Ctrl+X"_s));
    addItem(*edit, u"Copy"_s, [] { editFocused("copy"); }, QKeySequence(u"Ctrl+C"_s));
    addItem(*edit, u"Paste"_s, [] { editFocused("paste"); }, QKeySequence(u"Ctrl+V"_s));
    addItem(*edit, u"Select All"_s, [] { editFocused("selectAll"); }, QKeySequence(u"Ctrl+A"_s));

    QMenu *windowMenu = bar->addMenu(u"Window"_s);
    addItem(*windowMenu, u"Minimize"_s, [&window] { window.showMinimized(); }, QKeySequence(u"Ctrl+M"_s));
    addItem(*windowMenu, u"Zoom"_s, [&window] { window.isMaximized() ? window.showNormal() : window.showMaximized(); });
    windowMenu->addSeparator();
    // Goes through ChatWindow::closeEvent, so the window is hidden and keeps its state.
    addItem(*windowMenu, u"Close Window"_s, [&window] { window.close(); }, QKeySequence(u"Ctrl+W"_s));
}

void AppDelegate::setupStatusItem()
{
    m_statusItem = std::make_unique<QSystemTrayIcon>();
    QIcon icon;
    if (const std::optional<QString> path = bundleResourcePath(u"menubar-icon"_s, u"png"_s)) {
        const QPixmap image(*path);
        // A file that exists but cannot be read as an image gives a null pixmap; the icon then
        // stays null and the symbol below takes its place, as it does for a missing file.
        if (!image.isNull())
            icon = QIcon(image.scaled(18, 18, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    if (icon.isNull()) {
        icon = symbolIcon(u"bubble.left.and.text.bubble.right.fill"_s, 18);
        m_statusItem->setToolTip(AppConfig::appName);
    }
    m_statusItem->setIcon(icon);

    m_statusMenu = std::make_unique<QMenu>();
    QAction *status = m_statusMenu->addAction(u"Status: Ready"_s);
    status->setEnabled(false);
    status->setData(100);
    m_statusMenu->addSeparator();
    addItem(*m_statusMenu, u"Chat with Files..."_s, [this] { showChat(); });
    m_statusMenu->addSeparator();
    addItem(*m_statusMenu, u"Preferences..."_s, [this] { showPreferences(); });
    addItem(*m_statusMenu, u"Check for Updates..."_s, [this] { checkForUpdates(); });
    m_statusMenu->addSeparator();
    addItem(*m_statusMenu, u"About "_s + AppConfig::appName, [this] { showAbout(); });
    addItem(*m_statusMenu, u"Quit "_s + AppConfig::appName, [this] { quitApp(); });
    // The tray icon does not take ownership of the menu, which is why m_statusMenu holds it.
    m_statusItem->setContextMenu(m_statusMenu.get());
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        logger.warning(u"No system tray: VexTalk stays reachable through a second start and the hot key"_s);
    m_statusItem->show();
}

// Runs once the first-run wizard is known to be done, either straight from the launch or from the
// wizard's callback, so the hot key and the first update check wait until then.
void AppDelegate::initializeApp()
{
    HotKeyManager &hotKeys = HotKeyManager::shared();
    // The hot key manager is a static object and outlives the delegate, so its callback holds a
    // guarded pointer that turns null when the delegate is destroyed.
    hotKeys.onHotkeyPressed = [self = QPointer<AppDelegate>(this)] {
        if (self)
            self->handleHotkeyPressed();
    };
    hotKeys.onHotkeyReleased = [] {};
    hotKeys.startMonitoring();
    if (m_updateService)
        m_updateService->checkForUpdatesInBackground();
    // The chat window opens after openingDelay, 500 ms by default, once the event loop is running.
    // If activation has already shown it, this only brings it forward again.
    QTimer::singleShot(m_options.openingDelay, this, [self = QPointer<AppDelegate>(this)] {
        if (self)
            self->showChat();
    });
}

void AppDelegate::showOnboarding()
{
    m_onboardingWindow = m_options.makeOnboarding ? m_options.makeOnboarding()
                                                  : std::make_unique<OnboardingWindowController>();
    // Completion is stored before the delegate is checked, so a finished wizard does not come back
    // at the next start even if the delegate is gone.
    m_onboardingWindow->onComplete = [self = QPointer<AppDelegate>(this)] {
        OnboardingState::markCompleted(DefaultsStore::shared());
        if (!self)
            return;
        // This callback belongs to the wizard, which may still be on the stack: let it go
        // on a later turn.
        std::shared_ptr<OnboardingWindowController> finished = std::move(self->m_onboardingWindow);
        // The member is already empty here, so the activation handler no longer sees a wizard and
        // may show the chat window.
        finished->close();
        // The empty lambda exists for its capture: it holds the last reference to the wizard until
        // the event loop's next turn, after the running callback has returned.
        QTimer::singleShot(0, self, [finished] {});
        self->initializeApp();
    };
    m_onboardingWindow->showWindow();
}

void AppDelegate::handleHotkeyPressed()
{
    logger.debug(u"Hotkey pressed - toggling chat window"_s);
    toggleChatWindow();
}

void AppDelegate::createChatWindow()
{
    // The view model is made first because the window keeps a reference to it. The header declares
    // the two in the same order, so the window is also destroyed first.
    m_viewModel = m_options.makeViewModel ? m_options.makeViewModel()
                                          : std::make_unique<ChatViewModel>(makeApplicationChatServices());
    m_chatWindow = std::make_unique<ChatWindow>(*m_viewModel);
    setupMainMenu(*m_chatWindow);
}

void AppDelegate::bringChatWindowForward()
{
    if (!m_chatWindow)
        createChatWindow();
    m_chatWindow->show();
    m_chatWindow->raise();
    m_chatWindow->activateWindow();
    // The native window exists only after show(), so asking for activation has to follow it. On
    // Wayland the compositor decides whether to grant the request, and a refusal is merely logged.
    if (QWindow *handle = m_chatWindow->windowHandle()) {
        handle->requestActivate();
        if (!handle->isActive() && QGuiApplication::platformName() == u"wayland")
            logger.debug(u"The window system did not activate the chat window"_s);
    }
}

void AppDelegate::showChat() { bringChatWindowForward(); }

void AppDelegate::toggleChatWindow()
{
    // Visibility decides, not focus: a chat window covered by other windows is hidden by the first
    // press and brought forward by the second.
    if (m_chatWindow && m_chatWindow->isVisible()) {
        m_chatWindow->hide();
        logger.debug(u"Chat window hidden"_s);
        return;
    }
    bringChatWindowForward();
    logger.debug(u"Chat window shown"_s);
}

void AppDelegate::showPreferences()
{
    // Built on first use and kept, so later calls show the same window again.
    if (!m_preferencesWindow)
        m_preferencesWindow = std::make_unique<PreferencesWindowController>();
    m_preferencesWindow->showWindow();
}

void AppDelegate::checkForUpdates()
{
    if (m_updateService)
        m_updateService->checkForUpdates();
}

// The window is built on the first call, while its position is worked out anew on each call, since
// the chat window may have moved or been hidden in between.
void AppDelegate::showAbout()
{
    if (!m_aboutWindow) {
        m_aboutWindow = std::make_unique<QWidget>();
        m_aboutWindow->setWindowTitle(u"About "_s + AppConfig::appName);
        auto *layout = new QVBoxLayout(m_aboutWindow.get());
        auto *icon = new QLabel;
        // In the accent colour, which reads on both schemes.
        const QColor accent = QApplication::palette().color(QPalette::Highlight);
        // The symbol is the fallback; the bundle's icon replaces it when the file is there.
        icon->setPixmap(symbolIcon(u"bubble.left.and.text.bubble.right.fill"_s, 64, accent).pixmap(64, 64));
        if (const std::optional<QString> path = bundleResourcePath(u"icon_128x128"_s, u"png"_s))
            icon->setPixmap(QPixmap(*path).scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        icon->setAlignment(Qt::AlignCenter);
        auto *name = new QLabel(u"<b>"_s + AppConfig::appName + u"</b>"_s);
        name->setAlignment(Qt::AlignCenter);
        auto *version = new QLabel(u"Version "_s + QCoreApplication::applicationVersion());
        version->setAlignment(Qt::AlignCenter);
        layout->setContentsMargins(32, 24, 32, 24);
        layout->setSpacing(8);
        layout->addWidget(icon);
        layout->addWidget(name);
        layout->addWidget(version);
        // Wide enough for its title too, and no larger than its content wants.
        m_aboutWindow->setWindowFlag(Qt::Dialog);
        const QSize content = layout->sizeHint();
        // A content width of 200 becomes 280, while one of 320 stays 320; the height follows the
        // content alone.
        m_aboutWindow->setFixedSize(std::max(content.width(), kAboutWindowMinimumWidth), content.height());
    }
    // Over the chat window while it is shown, else in the middle of the screen.
    QRect over;
    if (m_chatWindow && m_chatWindow->isVisible())
        over = m_chatWindow->frameGeometry();
    else if (const QScreen *screen = QGuiApplication::primaryScreen())
        over = screen->availableGeometry();
    // With neither a visible chat window nor a screen the rectangle stays invalid, and the window
    // system places the window.
    if (over.isValid())
        m_aboutWindow->move(over.center() - QPoint(m_aboutWindow->width() / 2, m_aboutWindow->height() / 2));
    m_aboutWindow->show();
    m_aboutWindow->raise();
}

void AppDelegate::quitApp() { QCoreApplication::quit(); }
