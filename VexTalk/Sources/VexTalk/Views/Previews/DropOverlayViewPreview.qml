import QtQuick
import VexTalk

// The drop overlay over a plain window background.
Rectangle {
    id: preview
    required property bool shown
    color: Theme.windowBackground

    DropOverlayView {
        anchors.fill: parent
        shown: preview.shown
    }
}
