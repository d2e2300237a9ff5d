import QtQuick
import QtQuick.Controls
import VexTalk

// The composer: one line bound to the view model's input; Return sends. Takes the keyboard
// focus on every `focusInputField`.
Item {
    id: area
    required property ChatViewModel viewModel
    required property ChatWindowState windowState

    implicitHeight: 64

    TextField {
        id: composer
        objectName: "composer"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        leftPadding: 12
        rightPadding: 12
        text: area.viewModel.inputText
        placeholderText: "Ask anything about your documents... (Ctrl+V to paste images)"
        placeholderTextColor: Theme.tertiary
        font: Theme.body
        color: Theme.primary
        selectionColor: Theme.accent
        selectedTextColor: "white"
        background: Rectangle {
            radius: 8
            color: Theme.textBackground
            border.width: 1
            border.color: composer.activeFocus ? Theme.accent : Theme.separator
        }
        onTextEdited: area.viewModel.inputText = text
        onAccepted: area.viewModel.send()
    }

    Connections {
        target: AppEvents
        function onFocusInputField() { composer.forceActiveFocus() }
    }
}
