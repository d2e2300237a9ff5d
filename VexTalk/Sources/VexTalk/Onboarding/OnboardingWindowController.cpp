#include "Onboarding/OnboardingWindowController.h"

#include <QGuiApplication>
#include <QScreen>

OnboardingWindowController::OnboardingWindowController() : m_window(std::make_unique<QWidget>())
{
    m_window->setWindowTitle(QStringLiteral("Welcome to VexTalk"));
    m_window->resize(640, 520);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        m_window->move(screen->availableGeometry().center() - m_window->rect().center());
}

OnboardingWindowController::~OnboardingWindowController() = default;

void OnboardingWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void OnboardingWindowController::close() { m_window->close(); }
