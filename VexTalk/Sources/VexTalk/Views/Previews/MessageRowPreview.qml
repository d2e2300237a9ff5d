import QtQuick
import VexTalk

// Message rows over fixture messages ({"role", "content", "isStreaming"}), spaced and inset
// as the message list places them.
Rectangle {
    id: preview
    required property var fixtureMessages

    color: Theme.textBackground

    Column {
        x: 16
        y: 16
        width: preview.width - 32
        spacing: 16

        Repeater {
            model: preview.fixtureMessages
            MessageRow {
                required property var modelData
                width: parent.width
                message: modelData
                isStreaming: modelData.isStreaming ?? false
            }
        }
    }
}
