// The first-run wizard's window: 640 × 520, titled "Welcome to VexTalk", centred, kept when
// closed. `onComplete` runs when the wizard finishes, `onSkip` on its skip action.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class OnboardingWindowController {
public:
    OnboardingWindowController();
    virtual ~OnboardingWindowController();

    std::function<void()> onComplete;
    std::function<void()> onSkip;

    // Shows the window in front and activates it.
    virtual void showWindow();
    virtual void close();
    [[nodiscard]] QWidget *window() const { return m_window.get(); }

private:
    std::unique_ptr<QWidget> m_window;
};
