import QtQuick
import VexTalk

// Message rows over a seeded conversation, spaced and inset as the message list places them,
// offering every action (the list offers them while nothing is loading).
Rectangle {
    id: preview
    required property ChatViewModel viewModel

    color: Theme.textBackground

    Column {
        x: 16
        y: 16
        width: preview.width - 32
        spacing: 16

        Repeater {
            model: preview.viewModel.messages
            MessageRow {
                required property var model
                width: parent.width
                message: model
                listModel: preview.viewModel.messages
                isStreaming: model.messageId === preview.viewModel.generatingMessageId
                canDelete: true
                canRegenerate: model.role === "assistant"
                canEdit: model.role === "user"
                onDeleteRequested: preview.viewModel.deleteMessage(model.messageId)
                onRegenerateRequested: preview.viewModel.regenerate()
                onEditRequested: (newContent) => preview.viewModel.edit(model.messageId, newContent)
            }
        }
    }
}
