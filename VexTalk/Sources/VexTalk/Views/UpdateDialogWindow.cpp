/*
 * Hosts the QML update dialog in a widget window and keeps that window in step with the model's
 * visibility. The constructor builds the view and connects the model's signal to `follow()`, which
 * shows or hides the window; a close by the user goes back to the model as an answer. The model is
 * held by reference and must outlive the window.
 */
#include "Views/UpdateDialogWindow.h"

#include "Platform/Logger.h"
#include "ViewModels/UpdateDialogModel.h"
#include "Views/QmlModule.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWidget>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

namespace {

// A window whose window-manager close answers the dialog's second button.
class UpdateDialogFrame final : public QWidget {
public:
    explicit UpdateDialogFrame(UpdateDialogModel &model) : m_model(model) {}

protected:
    void closeEvent(QCloseEvent *event) override
    {
        QWidget::closeEvent(event);
        m_model.secondaryAction();
    }

private:
    UpdateDialogModel &m_model;
};

} // namespace

UpdateDialogWindow::UpdateDialogWindow(UpdateDialogModel &model)
    : m_model(model), m_window(std::make_unique<UpdateDialogFrame>(model))
{
    m_window->setWindowTitle(u"Software Update"_s);
    // Above the chat window, which a background check's offer may come before.
    m_window->setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint);
    // The same Quick path as the chat window: a Quick widget, sized to the dialog's content.
    auto *view = new QQuickWidget(m_window.get());
    addVexTalkImportPath(*view->engine());
    view->setResizeMode(QQuickWidget::SizeViewToRootObject);
    const QUrl source(u"qrc:/qt/qml/VexTalk/Views/UpdateDialog.qml"_s);
    // The root is created by hand so that `model` is set before the dialog's bindings are first
    // evaluated.
    auto *component = new QQmlComponent(view->engine(), source, view);
    QObject *root = component->createWithInitialProperties({{u"model"_s, QVariant::fromValue(&model)}});
    if (!root) {
        for (const QQmlError &error : component->errors())
            Logger(u"com.morlenco.vextalk.UpdateService"_s).error(u"The update dialog does not load: "_s + error.toString());
    }
    view->setContent(source, component, root);
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(view);
    view->setFocus();  // Return and Escape reach the dialog
    // With the window as context, the connection ends when the window is destroyed, and the
    // captured `this` is not used after that.
    QObject::connect(&model, &UpdateDialogModel::visibleChanged, m_window.get(), [this] { follow(); });
    follow();
}

UpdateDialogWindow::~UpdateDialogWindow() = default;

void UpdateDialogWindow::follow()
{
    if (!m_model.isVisible()) {
        m_window->hide();
        return;
    }
    // Placed only when it comes from hidden, so a dialog that the user has moved stays put on
    // later signals. With the screen's centre at (960, 540), a 400x200 window moves to (761, 441).
    if (!m_window->isVisible()) {
        m_window->adjustSize();
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            m_window->move(screen->availableGeometry().center() - m_window->rect().center());
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
