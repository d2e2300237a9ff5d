// Keeps a text field and a string setting in step (`Views/PastableTextField.qml`): each user
// edit of the field, a paste included, assigns the setting at once; a change of the setting
// reaches the field only when the texts differ, so the caret and the selection survive typing
// and no assignment comes back. QML type `SettingTextLink`; main thread.
//
//   SettingTextLink { id: link }
//   Component.onCompleted: link.attach(field, AISettings, "apiKey")
#pragma once

#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

class SettingTextLink : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit SettingTextLink(QObject *parent = nullptr);

    // Links `field` (an item with `text` and `textEdited()`) to the string property `setting`
    // of `target` and shows the setting's text. False, linking nothing, when either is missing
    // or the property is not a readable, writable and notifying string.
    Q_INVOKABLE bool attach(QQuickItem *field, QObject *target, const QString &setting);

private slots:
    void pushFieldText();
    void pullSettingText();

private:
    QPointer<QQuickItem> m_field;
    QPointer<QObject> m_target;
    QMetaProperty m_setting;
};
