import QtQuick
import VexTalk

// The chat window with the header's export menu open.
Item {
    id: preview
    required property ChatViewModel viewModel
    required property ChatWindowState windowState

    ChatWindowView {
        id: window
        anchors.fill: parent
        viewModel: preview.viewModel
        windowState: preview.windowState
    }

    // Once the window is on screen: a menu opened before it would not show.
    Component.onCompleted: Qt.callLater(window.openExportMenu)
}
