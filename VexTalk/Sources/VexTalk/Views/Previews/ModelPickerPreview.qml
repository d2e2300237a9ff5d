import QtQuick
import VexTalk

// The model picker as its popover shows it: 12 around the content on the popover's card.
Item {
    id: root
    property ChatWindowState windowState

    Rectangle {
        x: 10
        y: 10
        width: picker.width + 24
        height: picker.implicitHeight + 24
        radius: 10
        color: Theme.controlBackground
        border.width: 1
        border.color: Theme.separator

        ModelPicker {
            id: picker
            x: 12
            y: 12
            windowState: root.windowState
        }
    }
}
