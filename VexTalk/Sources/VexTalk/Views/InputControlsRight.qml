import QtQuick
import QtQuick.Controls
import VexTalk

// The right cluster of the composer's control row, before its send or stop button: the
// screenshot and attach buttons, which ask the window for the capture and the open dialog,
// and the microphone, which starts or stops voice input (red while recording). Each button's
// tooltip is also its accessible name.
Row {
    id: controls
    property ChatWindowState windowState

    readonly property bool recording: windowState ? windowState.isRecordingVoice : false

    spacing: 12

    ToolbarButton {
        objectName: "screenshotButton"
        anchors.verticalCenter: parent.verticalCenter
        symbol: "crop"
        help: "Screenshot (Ctrl+Shift+S)"
        onClicked: if (controls.windowState) controls.windowState.screenshotRequested()
    }

    ToolbarButton {
        objectName: "attachButton"
        anchors.verticalCenter: parent.verticalCenter
        symbol: "paperclip"
        help: "Attach file (Ctrl+Shift+A)"
        onClicked: if (controls.windowState) controls.windowState.filePickerRequested()
    }

    AbstractButton {
        id: voiceButton
        objectName: "voiceButton"
        readonly property string help: controls.recording ? "Stop recording" : "Voice input"

        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: 28
        implicitHeight: 28
        hoverEnabled: true
        opacity: down ? 0.6 : 1
        Accessible.name: help
        ToolTip.text: help
        ToolTip.visible: hovered
        ToolTip.delay: 600
        onClicked: if (controls.windowState) controls.windowState.voiceInputToggleRequested()

        background: Rectangle {
            radius: 6
            color: controls.recording ? Theme.red : "transparent"
            border.width: voiceButton.visualFocus ? 2 : 0
            border.color: Theme.accent
        }
        contentItem: Item {
            SymbolIcon {
                anchors.centerIn: parent
                symbol: controls.recording ? "mic.fill" : "mic"
                size: 14
                font.weight: Font.Medium
                color: controls.recording ? "white" : Theme.secondary
                Accessible.ignored: true
            }
        }
    }
}
