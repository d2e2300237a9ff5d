import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// The global shortcut's field: "Click to record", the stored combination with a clear button,
// or, while recording, "Press shortcut..." with a spinner. A click starts recording (nothing
// while recording). Under it one line says why a key was refused or why the hot key is not
// active. Given `keyCode` and `modifiers`; what it records it stores itself.
ColumnLayout {
    id: view

    required property int keyCode
    required property var modifiers
    readonly property alias recorder: recorder

    spacing: 4

    ShortcutRecorderModel {
        id: recorder
        keyCode: view.keyCode
        modifiers: view.modifiers
    }

    Button {
        id: field
        objectName: "shortcutRecorder"
        Layout.fillWidth: true
        leftPadding: 12
        rightPadding: 12
        topPadding: 10
        bottomPadding: 10
        Accessible.name: label.text
        onClicked: recorder.startRecording()

        contentItem: RowLayout {
            spacing: 8

            Label {
                id: label
                Layout.fillWidth: true
                textFormat: Text.PlainText
                elide: Text.ElideRight
                text: recorder.isRecording ? "Press shortcut..."
                                           : recorder.isEmpty ? "Click to record" : recorder.displayString
                font: recorder.isRecording ? Qt.font({ family: Theme.fontFamily, pixelSize: Theme.body.pixelSize, italic: true })
                                           : recorder.isEmpty ? Theme.body
                                                              : Qt.font({ family: Theme.fontFamily, pixelSize: Theme.body.pixelSize, weight: Font.Medium })
                color: recorder.isRecording || recorder.isEmpty ? Theme.secondary : Theme.primary
            }

            BusyIndicator {
                // Always running (it spins only while visible), so it shows at once, without a fade.
                visible: recorder.isRecording
                running: true
                palette.dark: Theme.secondary
                palette.text: Theme.secondary
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                padding: 0
            }

            Button {
                id: clearButton
                objectName: "shortcutClearButton"
                visible: !recorder.isRecording && !recorder.isEmpty
                padding: 0
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                Accessible.name: "Clear"
                onClicked: recorder.clear()
                contentItem: SymbolIcon {
                    symbol: "xmark.circle.fill"
                    size: 16
                    color: Theme.secondary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    Accessible.ignored: true
                }
                background: null
            }
        }

        background: Rectangle {
            radius: 8
            color: recorder.isRecording ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.1) : Theme.controlBackground
            border.width: recorder.isRecording ? 2 : 1
            border.color: recorder.isRecording ? Theme.accent
                                               : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.1)
        }
    }

    Label {
        Layout.fillWidth: true
        visible: text.length > 0
        textFormat: Text.PlainText
        elide: Text.ElideRight
        text: recorder.message
        font: Theme.caption
        color: Theme.orange
    }
}
