import QtQuick
import QtQuick.Controls
import VexTalk

// One message of the conversation: the user's on the trailing side in the accent colour, the
// assistant's on the leading side.
Item {
    id: row
    required property string content
    required property string role
    // The list's width, which the bubble's text wraps within.
    required property real listWidth
    readonly property bool fromUser: role === "user"

    width: listWidth
    height: bubble.height

    Rectangle {
        id: bubble
        anchors.right: row.fromUser ? parent.right : undefined
        anchors.left: row.fromUser ? undefined : parent.left
        anchors.rightMargin: 20
        anchors.leftMargin: 20
        width: text.contentWidth + 32
        height: text.implicitHeight + 24
        radius: 18
        color: row.fromUser ? Theme.accent : (Theme.dark ? Qt.rgba(0.2, 0.2, 0.2, 1) : Qt.rgba(0.95, 0.95, 0.95, 1))

        Label {
            id: text
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            // Wraps within 70 % of the list; the bubble fits the widest line.
            width: row.listWidth * 0.7
            text: row.content
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            color: row.fromUser ? "white" : Theme.primary
            font: Theme.body
            lineHeight: 1.15
        }
    }
}
