import QtQuick
import VexTalk

// The typing indicator as the message list shows it, below a user's question.
Rectangle {
    id: preview
    required property string question

    color: Theme.textBackground

    Column {
        x: 16
        y: 16
        width: preview.width - 32
        spacing: 16

        MessageRow {
            width: parent.width
            message: ({ role: "user", content: preview.question })
        }
        TypingIndicatorView {
            width: parent.width
        }
    }
}
