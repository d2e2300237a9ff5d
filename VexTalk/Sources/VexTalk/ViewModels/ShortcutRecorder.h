// The field that records the global shortcut (QML type `ShortcutRecorderModel`, made by
// `ShortcutRecorder.qml`). While it records, an application-wide filter takes every key
// before the windows' own filters, the menus and QML shortcuts: a key other than a modifier
// becomes the combination (read from the key's scan code, so the layout does not matter),
// Escape ends recording and keeps the old one. A combination needs Ctrl, Alt or Super, except
// F1 to F12. Each write stores "CustomShortcutKeyCode" and "CustomShortcutModifiers" and posts
// "shortcutDidChange". The hot key's grab is let go while recording. Main thread.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>

class DefaultsStore;
class HotKeyManager;
class QKeyEvent;

class ShortcutRecorder : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ShortcutRecorderModel)
    Q_PROPERTY(int keyCode READ keyCode WRITE setKeyCode NOTIFY shortcutChanged)
    Q_PROPERTY(qint64 modifiers READ modifiers WRITE setModifiers NOTIFY shortcutChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    // No combination: key code 0 and no modifiers.
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY shortcutChanged)
    Q_PROPERTY(QString displayString READ displayString NOTIFY shortcutChanged)
    // The line under the field: why a key was refused while recording, else why the hot key
    // is not active; empty when there is nothing to say.
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
public:
    // Over the process's defaults and hot key.
    explicit ShortcutRecorder(QObject *parent = nullptr);
    ShortcutRecorder(DefaultsStore &defaults, HotKeyManager &hotKeys, QObject *parent = nullptr);
    ~ShortcutRecorder() override;

    [[nodiscard]] int keyCode() const { return m_keyCode; }
    void setKeyCode(int keyCode);
    [[nodiscard]] qint64 modifiers() const { return qint64(m_modifiers); }
    void setModifiers(qint64 modifiers);
    [[nodiscard]] bool isRecording() const { return m_isRecording; }
    [[nodiscard]] bool isEmpty() const { return m_keyCode == 0 && m_modifiers == 0; }
    [[nodiscard]] QString displayString() const;
    [[nodiscard]] QString message() const;

    // A click: starts recording; nothing while recording.
    Q_INVOKABLE void startRecording();
    Q_INVOKABLE void stopRecording();
    // The clear button: stores no combination.
    Q_INVOKABLE void clear();

signals:
    void shortcutChanged();
    void isRecordingChanged();
    void messageChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void record(const QKeyEvent &press);
    void saveShortcut();
    void setRefusal(bool refused);

    DefaultsStore &m_defaults;
    HotKeyManager &m_hotKeys;
    std::uint16_t m_keyCode = 0;
    std::uint64_t m_modifiers = 0;
    bool m_isRecording = false;
    bool m_refused = false;  // the last key while recording had no Ctrl, Alt or Super
};
