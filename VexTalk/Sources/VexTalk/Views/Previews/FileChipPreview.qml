import QtQuick
import VexTalk

// File chips as the composer's chip row shows them, on the composer card's colour.
Rectangle {
    id: preview

    // The attachments: [{"id", "name", "path", "size", "mimeType", "iconName"}].
    required property var files

    color: Theme.controlBackground

    Row {
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Repeater {
            model: preview.files
            FileChip {
                required property var modelData
                file: modelData
            }
        }
    }
}
