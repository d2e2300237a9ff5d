import QtQuick
import QtQuick.Layouts
import VexTalk

// The API-key field on the field style, masked or plain.
Item {
    property bool masked: true

    Rectangle {
        x: 16
        y: 16
        width: parent.width - 32
        height: field.implicitHeight + 20
        radius: 8
        color: Theme.quaternary

        PastableTextField {
            id: field
            x: 10
            y: 10
            width: parent.width - 20
            target: AISettings
            setting: "apiKey"
            placeholder: "Enter API key"
            echoMode: masked ? TextInput.Password : TextInput.Normal
        }
    }
}
