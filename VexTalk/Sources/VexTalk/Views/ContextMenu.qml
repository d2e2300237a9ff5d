import QtQuick
import QtQuick.Controls
import VexTalk

// The look of the app's context menus: a rounded panel whose items are ContextMenuItems (a
// submenu's entry looks like the other items).
Menu {
    margins: 8
    padding: 4
    enter: null
    exit: null
    delegate: ContextMenuItem {
        keepsSymbolRoom: true
    }
    background: Rectangle {
        implicitWidth: 190
        radius: 8
        color: Theme.controlBackground
        border.color: Theme.separator
    }
}
