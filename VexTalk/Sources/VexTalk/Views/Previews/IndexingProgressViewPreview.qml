import QtQuick
import VexTalk

// The progress card as the chat window's card region places it: 16 around it on the control
// background.
Rectangle {
    id: preview

    required property var progress
    required property real percentComplete
    required property bool cancellable

    color: Theme.controlBackground

    IndexingProgressView {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        progress: preview.progress
        percentComplete: preview.percentComplete
        cancellable: preview.cancellable
    }
}
