import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// One file attached to the message being written, in the composer's chip row: its symbol, its
// name (one line, cut in the middle so the extension stays) over its size, and a button that
// drops it again. `file` is the attachment as the view model publishes it: {"id", "name",
// "path", "size", "mimeType", "iconName"}. The button emits `removeRequested(file.id)`.
Rectangle {
    id: chip

    property var file: ({})
    signal removeRequested(string fileId)

    readonly property string fileName: file.name ?? ""

    implicitWidth: content.implicitWidth + 20
    implicitHeight: content.implicitHeight + 8
    radius: 8
    color: Theme.textBackground
    border.width: 1
    border.color: Qt.rgba(Theme.blue.r, Theme.blue.g, Theme.blue.b, 0.3)

    RowLayout {
        id: content
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        SymbolIcon {
            symbol: chip.file.iconName ?? "doc"
            size: 11
            font.weight: Font.Medium
            color: Theme.blue
            Accessible.ignored: true
        }

        ColumnLayout {
            spacing: 0

            Label {
                objectName: "fileName"
                Layout.maximumWidth: 180
                text: chip.fileName
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption.pixelSize
                font.weight: Font.Medium
                color: Theme.primary
            }

            Label {
                objectName: "fileSize"
                text: Formatting.byteCount(chip.file.size ?? 0)
                textFormat: Text.PlainText
                font: Theme.caption2
                color: Theme.secondary
            }
        }

        Button {
            id: removeButton
            padding: 0
            Accessible.name: "Remove " + chip.fileName
            opacity: down ? 0.5 : 1
            onClicked: chip.removeRequested(chip.file.id ?? "")

            contentItem: SymbolIcon {
                symbol: "xmark.circle.fill"
                size: 14
                color: Theme.secondary
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                Accessible.ignored: true
            }
            background: Rectangle {
                radius: 7
                color: "transparent"
                border.width: removeButton.visualFocus ? 2 : 0
                border.color: Theme.accent
            }
        }
    }
}
