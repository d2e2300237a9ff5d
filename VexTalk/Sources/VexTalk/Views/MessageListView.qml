import QtQuick
import VexTalk

// The messages of the current conversation, oldest first.
ListView {
    id: list
    required property ChatViewModel viewModel

    objectName: "messageList"
    clip: true
    spacing: 10
    topMargin: 16
    bottomMargin: 16
    model: viewModel.messages
    delegate: MessageRow {
        listWidth: list.width
    }
}
