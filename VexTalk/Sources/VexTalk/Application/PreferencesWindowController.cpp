/*
 * Builds the preferences window once, in the constructor; showWindow then shows and raises that
 * same widget, even after the user has closed it.
 */
#include "Application/PreferencesWindowController.h"

#include "Views/ModuleQuickWidget.h"

#include <QGuiApplication>
#include <QQuickWidget>
#include <QScreen>
#include <QVBoxLayout>

PreferencesWindowController::PreferencesWindowController() : m_window(std::make_unique<QWidget>())
{
    m_window->setWindowTitle(QStringLiteral("Preferences"));
    m_window->resize(600, 400);
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makeModuleQuickWidget(QStringLiteral("Views/PreferencesView.qml"), {}, *m_window));
    // Uses the size set above: on a 1920 x 1080 screen the window goes to (660, 340).
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        m_window->move(screen->availableGeometry().center() - m_window->rect().center());
}

void PreferencesWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
