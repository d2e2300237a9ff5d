// The preferences window: 600 × 400, titled "Preferences", centred, showing
// `Views/PreferencesView.qml` (its one line) in a Quick view.
#pragma once

#include <QWidget>

#include <memory>

class PreferencesWindowController {
public:
    PreferencesWindowController();
    void showWindow();
    [[nodiscard]] QWidget *window() const { return m_window.get(); }

private:
    std::unique_ptr<QWidget> m_window;
};
