// The Quick view through which a widget window shows one file of the QML module (the chat
// window, the first-run wizard, the preferences window):
//
//   QQuickWidget *view = makeModuleQuickWidget(u"Views/PreferencesView.qml"_s, {}, window);
//
// The root object is made with `properties` and takes the view's size; a file that does not
// load leaves the view empty and logs its errors at error level.
#pragma once

#include <QString>
#include <QVariantMap>

class QQuickWidget;
class QWidget;

// A child of `parent`, which owns it.
[[nodiscard]] QQuickWidget *makeModuleQuickWidget(const QString &qmlFile, const QVariantMap &properties, QWidget &parent);
