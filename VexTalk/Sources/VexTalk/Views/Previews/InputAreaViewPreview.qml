import QtQuick
import VexTalk

// The input area at the bottom of the chat window.
Rectangle {
    id: preview
    required property ChatViewModel viewModel
    property ChatWindowState windowState

    color: Theme.textBackground

    InputAreaView {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        viewModel: preview.viewModel
        windowState: preview.windowState
    }
}
