// The small window of its own, titled "Software Update", that shows UpdateDialog.qml while
// its model is visible. Closing it through the window manager answers the dialog's second
// button (Later, Close or Cancel).
#pragma once

#include <memory>

class QQuickView;
class UpdateDialogModel;

class UpdateDialogWindow {
public:
    explicit UpdateDialogWindow(UpdateDialogModel &model);
    ~UpdateDialogWindow();
    UpdateDialogWindow(const UpdateDialogWindow &) = delete;
    UpdateDialogWindow &operator=(const UpdateDialogWindow &) = delete;

    [[nodiscard]] QQuickView &view() const { return *m_view; }

private:
    void follow();

    UpdateDialogModel &m_model;
    std::unique_ptr<QQuickView> m_view;
};
