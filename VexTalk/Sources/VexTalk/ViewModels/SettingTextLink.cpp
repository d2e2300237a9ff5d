/*
 * Connects a text item and a string property, found by name at run time, in both directions.
 * Attaching checks both ends, replaces any earlier link and then copies the setting into the
 * field.
 */
#include "ViewModels/SettingTextLink.h"

SettingTextLink::SettingTextLink(QObject *parent) : QObject(parent) {}

bool SettingTextLink::attach(QQuickItem *field, QObject *target, const QString &setting)
{
    if (!field || !target || field->metaObject()->indexOfSignal("textEdited()") < 0)
        return false;
    const QMetaObject *meta = target->metaObject();
    // An unknown name gives index -1 and thus an invalid property, which the next check rejects.
    const QMetaProperty property = meta->property(meta->indexOfProperty(setting.toUtf8().constData()));
    if (!property.isValid() || !property.isReadable() || !property.isWritable() || !property.hasNotifySignal()
        || property.metaType() != QMetaType::fromType<QString>())
        return false;
    // Old connections go only after all checks have passed, so a failed attach leaves the previous
    // link working.
    if (m_field)
        disconnect(m_field, nullptr, this, nullptr);
    if (m_target)
        disconnect(m_target, nullptr, this, nullptr);
    m_field = field;
    m_target = target;
    m_setting = property;
    connect(field, SIGNAL(textEdited()), this, SLOT(pushFieldText()));
    QMetaObject::connect(target, property.notifySignalIndex(), this, metaObject()->indexOfSlot("pullSettingText()"));
    pullSettingText();
    return true;
}

void SettingTextLink::pushFieldText()
{
    // The guarded pointers become null when either object is destroyed.
    if (m_field && m_target)
        m_setting.write(m_target, m_field->property("text"));
}

void SettingTextLink::pullSettingText()
{
    if (!m_field || !m_target)
        return;
    const QString text = m_setting.read(m_target).toString();
    if (m_field->property("text").toString() != text)
        m_field->setProperty("text", text);
}
