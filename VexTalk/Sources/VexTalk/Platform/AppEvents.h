// In-process notifications. One object, also the QML singleton `AppEvents`; events are
// posted by name and delivered synchronously on the main thread, so every observer has run
// when `post` returns.
//
//   AppEvents::shared().post(u"shortcutDidChange"_s);
//   connect(&AppEvents::shared(), &AppEvents::openSettings, this, &ChatWindow::showSettings);
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

class AppEvents : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static AppEvents &shared();
    static AppEvents *create(QQmlEngine *, QJSEngine *);

    // Emits the signal named `name`; an unknown name is logged and ignored. Returns whether
    // the name was known.
    Q_INVOKABLE bool post(const QString &name);

signals:
    void focusInputField();
    void openSettings();
    void shortcutDidChange();

private:
    AppEvents() = default;
};
