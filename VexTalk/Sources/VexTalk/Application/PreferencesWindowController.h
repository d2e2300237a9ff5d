// The preferences window: 600 × 400, titled "Preferences", centred, with one label.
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
