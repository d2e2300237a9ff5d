import QtQuick
import VexTalk

// The input field on the chat window's input area, as the chat window places it.
Rectangle {
    id: preview

    required property string text
    required property string placeholder
    required property bool isEnabled

    color: Theme.controlBackground
    implicitWidth: 560
    implicitHeight: 52

    Rectangle {
        anchors.fill: parent
        anchors.margins: 6
        radius: 8
        color: "transparent"
        border.color: Theme.separator

        OCRTextField {
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            text: preview.text
            placeholder: preview.placeholder
            isEnabled: preview.isEnabled
        }
    }
}
