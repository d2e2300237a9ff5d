import QtQuick
import VexTalk

// One assistant answer drawn by MarkdownContentView on the assistant's bubble, as wide as the
// bubble of a 720-wide row allows.
Rectangle {
    id: preview
    required property string content
    property bool isStreaming: false

    color: Theme.textBackground

    Rectangle {
        x: 16
        y: 16
        width: Math.min(markdown.implicitWidth, preview.width - 64) + 32
        height: markdown.height + 24
        radius: 18
        color: Theme.bubbleBackground

        MarkdownContentView {
            id: markdown
            objectName: "markdownContent"
            x: 16
            y: 12
            width: parent.width - 32
            content: preview.content
            isStreaming: preview.isStreaming
        }
    }
}
