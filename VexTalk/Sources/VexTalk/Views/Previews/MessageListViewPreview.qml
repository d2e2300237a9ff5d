import QtQuick
import VexTalk

// The message list in the chat window's content region.
Rectangle {
    id: preview
    required property ChatViewModel viewModel

    color: Theme.textBackground

    MessageListView {
        anchors.fill: parent
        viewModel: preview.viewModel
    }
}
