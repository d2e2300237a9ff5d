#include "Views/UpdateDialogWindow.h"

#include "Platform/Logger.h"
#include "ViewModels/UpdateDialogModel.h"
#include "Views/QmlModule.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

using namespace Qt::Literals::StringLiterals;

namespace {

// A view whose window-manager close answers the dialog's second button.
class UpdateDialogView final : public QQuickView {
public:
    explicit UpdateDialogView(UpdateDialogModel &model) : m_model(model) {}

protected:
    void closeEvent(QCloseEvent *event) override
    {
        QQuickView::closeEvent(event);
        m_model.secondaryAction();
    }

private:
    UpdateDialogModel &m_model;
};

} // namespace

UpdateDialogWindow::UpdateDialogWindow(UpdateDialogModel &model) : m_model(model), m_view(std::make_unique<UpdateDialogView>(model))
{
    m_view->setTitle(u"Software Update"_s);
    m_view->setFlag(Qt::Dialog);
    addVexTalkImportPath(*m_view->engine());
    m_view->setResizeMode(QQuickView::SizeViewToRootObject);
    m_view->setInitialProperties({{u"model"_s, QVariant::fromValue(&model)}});
    m_view->setSource(QUrl(u"qrc:/qt/qml/VexTalk/Views/UpdateDialog.qml"_s));
    for (const QQmlError &error : m_view->errors())
        Logger(u"com.morlenco.vextalk.UpdateService"_s).error(u"The update dialog does not load: "_s + error.toString());
    QObject::connect(&model, &UpdateDialogModel::visibleChanged, m_view.get(), [this] { follow(); });
    follow();
}

UpdateDialogWindow::~UpdateDialogWindow() = default;

void UpdateDialogWindow::follow()
{
    if (!m_model.isVisible()) {
        m_view->hide();
        return;
    }
    if (!m_view->isVisible()) {
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            m_view->setPosition(screen->availableGeometry().center() - QPoint(m_view->width() / 2, m_view->height() / 2));
    }
    m_view->show();
    m_view->raise();
    m_view->requestActivate();
}
