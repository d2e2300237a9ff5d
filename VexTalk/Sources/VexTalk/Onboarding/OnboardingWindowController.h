// The first-run wizard's window: fixed at 640 × 520, titled "Welcome to VexTalk", closable but
// neither resizable nor minimisable, centred, its content the wizard's dark grey; it hosts
// `Onboarding/OnboardingWindow.qml` in a Quick view. Closing the window hides it and keeps it;
// nothing is written then. Finishing the wizard stores the state's selections, then runs
// `onComplete`. The controller owns its window and its state; the callback it hands to the
// content holds it weakly and does nothing once it is gone. Main thread.
#pragma once

#include "Onboarding/OnboardingState.h"

#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>

class DefaultsStore;
class OnboardingNavigation;
class QQuickWidget;

class OnboardingWindowController : public QObject {
    Q_OBJECT
public:
    // The state over DefaultsStore::shared().
    OnboardingWindowController();
    explicit OnboardingWindowController(DefaultsStore &defaults);
    ~OnboardingWindowController() override;

    std::function<void()> onComplete;
    // Kept for the owner; no control of the wizard invokes it.
    std::function<void()> onSkip;

    [[nodiscard]] OnboardingState &state() { return m_state; }
    // Shows the window in front and asks for its activation.
    virtual void showWindow();
    virtual void close();
    [[nodiscard]] QWidget *window() const { return m_window.get(); }
    // The content's page container; null when the content did not load.
    [[nodiscard]] OnboardingNavigation *navigation() const;

private:
    OnboardingState m_state;
    std::unique_ptr<QWidget> m_window;
    QQuickWidget *m_view = nullptr;
};
