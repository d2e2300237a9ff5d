// The small window of its own, titled "Software Update", that shows UpdateDialog.qml while
// its model is visible, sized to the dialog's content. Closing it through the window manager
// answers the dialog's second button (Later, Close or Cancel).
#pragma once

#include <memory>

class QWidget;
class UpdateDialogModel;

class UpdateDialogWindow {
public:
    explicit UpdateDialogWindow(UpdateDialogModel &model);
    ~UpdateDialogWindow();
    UpdateDialogWindow(const UpdateDialogWindow &) = delete;
    UpdateDialogWindow &operator=(const UpdateDialogWindow &) = delete;

    [[nodiscard]] QWidget &window() const { return *m_window; }

private:
    void follow();

    UpdateDialogModel &m_model;
    std::unique_ptr<QWidget> m_window;
};
