import QtQuick
import QtQuick.Controls
import VexTalk

// An item of the app's context menus (on a ContextMenuBackground): an optional leading symbol
// (`keepsSymbolRoom` keeps its room when there is none), an arrow when it opens a submenu; a
// destructive one is red.
MenuItem {
    id: item
    property string symbol
    property bool keepsSymbolRoom: false
    property bool destructive: false
    readonly property color ink: !item.enabled ? Theme.tertiary
                                 : item.highlighted ? "white"
                                 : item.destructive ? Theme.red : Theme.primary

    implicitHeight: 26
    leftPadding: 8
    rightPadding: 12
    contentItem: Row {
        spacing: 8
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: item.symbol.length > 0 || item.keepsSymbolRoom
            width: 14
            symbol: item.symbol
            text: item.symbol.length > 0 ? SymbolCatalog.glyph(item.symbol) : ""
            size: 14
            color: item.ink
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            textFormat: Text.PlainText
            font: Theme.body
            color: item.ink
        }
    }
    arrow: SymbolIcon {
        x: item.width - width - 6
        anchors.verticalCenter: parent.verticalCenter
        visible: item.subMenu !== null
        symbol: "chevron.right"
        size: 14
        color: item.ink
    }
    background: Rectangle {
        radius: 5
        color: item.highlighted && item.enabled ? (item.destructive ? Theme.red : Theme.accent) : "transparent"
    }
}
