import QtQuick
import QtQuick.Controls
import VexTalk

// One tool call on one line, tinted by its status: the tool's symbol in the status colour, its
// name, a summary of its arguments, and the status (a spinner while pending or executing,
// else its symbol, named by the status's raw value). `line` is one of the section model's lines.
Rectangle {
    id: view
    required property var line

    readonly property color tint: Theme[line.statusColor]

    implicitWidth: 480
    implicitHeight: Math.max(name.implicitHeight, 18) + 12
    radius: 6
    color: Theme.withOpacity(tint, 0.1)

    SymbolIcon {
        id: toolIcon
        objectName: "toolIcon"
        anchors.verticalCenter: parent.verticalCenter
        x: 10
        symbol: view.line.icon
        size: 14
        color: view.tint
    }
    Text {
        id: name
        objectName: "toolName"
        anchors.verticalCenter: parent.verticalCenter
        x: toolIcon.x + toolIcon.width + 8
        width: Math.min(implicitWidth, status.x - 16 - x)
        text: view.line.toolName
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.family: Theme.monoFamily
        font.pixelSize: Theme.caption.pixelSize
        font.weight: Font.Medium
        color: Theme.primary
        Accessible.name: text
    }
    Text {
        objectName: "toolSummary"
        anchors.verticalCenter: parent.verticalCenter
        x: name.x + name.width + 8
        width: Math.max(0, status.x - 8 - x)
        visible: text.length > 0
        text: view.line.summary
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font.family: Theme.monoFamily
        font.pixelSize: Theme.caption.pixelSize
        color: Theme.secondary
        Accessible.name: text
    }
    Item {
        id: status
        objectName: "toolStatus"
        anchors.verticalCenter: parent.verticalCenter
        x: parent.width - 10 - width
        width: 16
        height: 16
        Accessible.role: Accessible.StaticText
        Accessible.name: view.line.status
        BusyIndicator {
            anchors.fill: parent
            visible: view.line.statusSymbol.length === 0
            running: visible
            padding: 0
            palette.text: Theme.secondary
            palette.dark: Theme.secondary
            Accessible.ignored: true
        }
        SymbolIcon {
            anchors.centerIn: parent
            visible: view.line.statusSymbol.length > 0
            symbol: view.line.statusSymbol
            size: 14
            color: view.tint
            Accessible.ignored: true
        }
    }
}
