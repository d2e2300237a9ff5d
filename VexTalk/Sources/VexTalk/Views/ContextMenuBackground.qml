import QtQuick
import VexTalk

// The panel of the app's context menus (their items are ContextMenuItems).
Rectangle {
    implicitWidth: 190
    radius: 8
    color: Theme.controlBackground
    border.color: Theme.separator
}
