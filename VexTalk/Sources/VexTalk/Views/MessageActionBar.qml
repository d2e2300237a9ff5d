import QtQuick
import QtQuick.Controls
import VexTalk

// The buttons over a hovered message bubble, 4 apart: Copy (a green checkmark while
// `showCopied`), Regenerate for an assistant message that can be regenerated, Edit for a user
// message that can be edited, Delete when the message can be deleted. Each is the symbol at 11
// on a translucent circle; its tooltip (if any) is also its accessible name, the others are
// named "Copy message" and "Delete message".
Row {
    id: bar
    property bool fromUser: false
    property bool canRegenerate: false
    property bool canEdit: false
    property bool canDelete: false
    property bool showCopied: false
    signal copyRequested()
    signal regenerateRequested()
    signal editRequested()
    signal deleteRequested()

    spacing: 4

    ActionButton {
        objectName: "copyButton"
        symbol: bar.showCopied ? "checkmark" : "doc.on.doc"
        symbolColor: bar.showCopied ? Theme.green : Theme.secondary
        Accessible.name: "Copy message"
        onClicked: bar.copyRequested()
    }
    ActionButton {
        objectName: "regenerateButton"
        visible: !bar.fromUser && bar.canRegenerate
        symbol: "arrow.clockwise"
        help: "Regenerate response"
        onClicked: bar.regenerateRequested()
    }
    ActionButton {
        objectName: "editButton"
        visible: bar.fromUser && bar.canEdit
        symbol: "pencil"
        help: "Edit message"
        onClicked: bar.editRequested()
    }
    ActionButton {
        objectName: "deleteButton"
        visible: bar.canDelete
        symbol: "trash"
        Accessible.name: "Delete message"
        onClicked: bar.deleteRequested()
    }

    component ActionButton: AbstractButton {
        id: button
        property string symbol
        property string help
        property color symbolColor: Theme.secondary

        padding: 6
        hoverEnabled: true
        focusPolicy: Qt.NoFocus
        opacity: pressed ? 0.6 : 1
        contentItem: SymbolIcon {
            symbol: button.symbol
            size: 11
            font.weight: Font.Medium
            color: button.symbolColor
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            Accessible.ignored: true
        }
        background: Rectangle {
            implicitWidth: 23
            implicitHeight: 23
            radius: width / 2
            color: Theme.dark ? Qt.rgba(0.32, 0.32, 0.32, 0.85) : Qt.rgba(1, 1, 1, 0.85)
            border.width: 1
            border.color: Theme.separator
        }
        ToolTip.visible: hovered && help.length > 0
        ToolTip.text: help
        ToolTip.delay: 600
        Accessible.name: help
    }
}
