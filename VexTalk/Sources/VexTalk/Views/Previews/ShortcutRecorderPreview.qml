import QtQuick
import VexTalk

// The shortcut field in the settings sheet's width, recording (`recording`), or
// over a hot key that was asked to start (`monitoring`), which offscreen cannot be active.
Item {
    id: preview
    property int keyCode: 0
    property var modifiers: 0
    property bool recording: false
    property bool monitoring: false

    ShortcutRecorder {
        id: field
        x: 16
        y: 16
        width: preview.width - 32
        keyCode: preview.keyCode
        modifiers: preview.modifiers
        Component.onCompleted: {
            if (preview.monitoring)
                HotKeyManager.startMonitoring()
            if (preview.recording)
                field.recorder.startRecording()
        }
    }
}
