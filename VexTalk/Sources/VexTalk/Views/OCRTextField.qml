import QtQuick
import VexTalk

// The chat input field: one line, no border, clear background, no focus ring, the body font.
// Its behaviour is `controller`'s (OCRTextFieldController); callers set `text`,
// `placeholder` and `isEnabled`, or bind the controller to their view model.
Item {
    id: root

    property alias text: fieldController.text
    property alias placeholder: fieldController.placeholder
    property alias isEnabled: fieldController.isEnabled
    readonly property OCRTextFieldController controller: fieldController

    implicitWidth: 320
    implicitHeight: 28

    OCRTextFieldController {
        id: fieldController
    }

    TextInput {
        id: input
        objectName: "textInput"

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: fieldController.displayText
        enabled: fieldController.isEnabled
        font: Theme.body
        color: enabled ? Theme.primary : Theme.tertiary
        selectionColor: Theme.accent
        selectedTextColor: "white"
        selectByMouse: true
        clip: true
        activeFocusOnPress: true
        Accessible.role: Accessible.EditableText
        Accessible.name: fieldController.placeholder

        onTextEdited: fieldController.userEdited(text)
        Keys.onPressed: (event) => { event.accepted = fieldController.handleKey(event.key, event.modifiers) }
        Component.onCompleted: fieldController.attachField(input)
    }

    Text {
        anchors.fill: input
        verticalAlignment: Text.AlignVCenter
        text: fieldController.placeholder
        visible: input.text.length === 0 && input.preeditText.length === 0
        font: Theme.body
        color: Theme.tertiary
        opacity: fieldController.isEnabled ? 1 : 0.5
        elide: Text.ElideRight
    }
}
