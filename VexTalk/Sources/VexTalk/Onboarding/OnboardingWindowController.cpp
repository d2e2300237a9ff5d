/*
 * Builds the wizard's window hidden, loads the QML content into it and ties the content's finish
 * step to the state and to the owner's callback. The finish step saves the selections before it
 * calls onComplete; it neither closes the window nor marks the wizard completed, which is left to
 * that callback.
 */
#include "Onboarding/OnboardingWindowController.h"

#include "Onboarding/OnboardingNavigation.h"
#include "Platform/DefaultsStore.h"
#include "Views/ModuleQuickWidget.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace {

constexpr QSize kWizardWindowSize(640, 520);
// Grey of white level 0.08, as `Theme.wizardBackground`.
const QColor kWizardBackground = QColor::fromRgbF(0.08f, 0.08f, 0.08f);

} // namespace

OnboardingWindowController::OnboardingWindowController() : OnboardingWindowController(DefaultsStore::shared()) {}

OnboardingWindowController::OnboardingWindowController(DefaultsStore &defaults)
    : m_state(defaults), m_window(std::make_unique<QWidget>())
{
    // CustomizeWindowHint drops the default title bar controls, so that just the title and the
    // close button named here remain.
    m_window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_window->setWindowTitle(QStringLiteral("Welcome to VexTalk"));
    m_window->setFixedSize(kWizardWindowSize);
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, kWizardBackground);
    m_window->setPalette(palette);
    m_window->setAutoFillBackground(true);

    m_view = makeModuleQuickWidget(QStringLiteral("Onboarding/OnboardingWindow.qml"), {}, *m_window);
    // The Quick view clears to a colour of its own, not to the window's palette, so it needs the
    // same grey.
    m_view->setClearColor(kWizardBackground);
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    if (OnboardingNavigation *pages = navigation()) {
        pages->onComplete = [self = QPointer<OnboardingWindowController>(this)] {
            if (!self)
                return;
            self->m_state.saveSelections();
            // Tested again, in case saving led to the controller's destruction.
            if (self && self->onComplete)
                self->onComplete();
        };
    }

    // Centres in the area that panels leave free. With 1920 × 1080 free at the origin, the centre
    // (959, 539) less the window's own (319, 259) puts the corner at (640, 280).
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        m_window->move(screen->availableGeometry().center() - m_window->rect().center());
}

// Deleting the view also takes it out of its parent, so the window, destroyed afterwards as a
// member, does not delete it a second time.
OnboardingWindowController::~OnboardingWindowController()
{
    // The content goes first: its bindings may read the window.
    delete m_view;
}

OnboardingNavigation *OnboardingWindowController::navigation() const
{
    // The QML root item must offer its page container as a property named "navigation"; a missing
    // property or one of another type gives null too.
    QQuickItem *root = m_view->rootObject();
    return root ? root->property("navigation").value<OnboardingNavigation *>() : nullptr;
}

void OnboardingWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // Has to follow show(), since a widget may have no native window before that.
    if (QWindow *handle = m_window->windowHandle())
        handle->requestActivate();
}

void OnboardingWindowController::close() { m_window->close(); }
