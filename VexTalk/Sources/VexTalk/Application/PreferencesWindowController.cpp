#include "Application/PreferencesWindowController.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

PreferencesWindowController::PreferencesWindowController() : m_window(std::make_unique<QWidget>())
{
    m_window->setWindowTitle(QStringLiteral("Preferences"));
    m_window->resize(600, 400);
    auto *layout = new QVBoxLayout(m_window.get());
    auto *label = new QLabel(QStringLiteral("Preferences (Coming in v0.2)"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        m_window->move(screen->availableGeometry().center() - m_window->rect().center());
}

void PreferencesWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
