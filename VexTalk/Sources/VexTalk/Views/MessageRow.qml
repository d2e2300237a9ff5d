import QtQuick
import QtQuick.Controls
import VexTalk

// One message of the conversation, for now a plain bubble: the user's on the trailing side in
// the accent colour, the assistant's on the leading side beside its avatar (its empty answer
// being generated shows waiting dots), inset 16 on both sides and at most 70 % of the row's
// width. The user's text is plain text, wrapped inside long words too; the assistant's is
// drawn by MarkdownContentView. The list says which actions the row offers
// (`canDelete`, `canRegenerate`, `canEdit`) and answers their signals.
Item {
    id: row
    // The message's roles: messageId, role, content, thinkingContent, createdAt, rowState.
    property var message: ({})
    property bool isStreaming: false
    property bool canDelete: false
    property bool canRegenerate: false
    property bool canEdit: false
    signal deleteRequested()
    signal regenerateRequested()
    signal editRequested(string newContent)

    readonly property string messageId: message.messageId ?? ""
    readonly property bool fromUser: message.role === "user"
    readonly property string content: message.content ?? ""
    // The row's view state, kept by the list's model while the message is listed.
    readonly property var rowState: message.rowState ?? ({})
    readonly property bool waiting: !fromUser && isStreaming && content.length === 0
    // The text laid out. While the answer streams it follows `content` at most every 0.1 s,
    // so a long answer's layout takes a bounded share of the event loop whatever the token
    // rate; otherwise at once.
    property string shownContent
    Component.onCompleted: shownContent = content
    onContentChanged: {
        if (!isStreaming)
            shownContent = content
        else if (!layoutPacer.running)
            layoutPacer.start()
    }
    onIsStreamingChanged: if (!isStreaming) shownContent = content

    Timer {
        id: layoutPacer
        interval: 100
        onTriggered: row.shownContent = row.content
    }

    implicitWidth: 480
    implicitHeight: fromUser ? bubble.height : Math.max(bubble.height, avatar.height)

    AssistantAvatar {
        id: avatar
        x: 16
        visible: !row.fromUser
        anchors.bottom: parent.bottom
    }

    Rectangle {
        id: bubble
        readonly property real maxWidth: row.width * 0.7

        x: row.fromUser ? row.width - 16 - width : avatar.x + avatar.width + 10
        anchors.bottom: parent.bottom
        readonly property Item shown: row.fromUser ? text : markdown
        // As wide as the wrapped text's widest line.
        width: (row.waiting ? dots.width
                            : row.fromUser ? Math.ceil(text.contentWidth)
                                           : Math.min(Math.ceil(markdown.implicitWidth), markdown.maxWidth)) + 32
        height: (row.waiting ? dots.height : shown.height) + 24
        radius: 18
        color: row.fromUser ? Theme.accent : Theme.bubbleBackground

        Label {
            id: text
            x: 16
            y: 12
            visible: row.fromUser
            width: Math.max(0, bubble.maxWidth - 32)
            text: row.shownContent
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font: Theme.body
            color: row.fromUser ? "white" : Theme.primary
        }

        MarkdownContentView {
            id: markdown
            readonly property real maxWidth: Math.max(0, bubble.maxWidth - 32)
            x: 16
            y: 12
            visible: !row.fromUser && !row.waiting
            width: bubble.width - 32
            content: row.fromUser ? "" : row.shownContent
            isStreaming: row.isStreaming
        }

        TypingDots {
            id: dots
            anchors.centerIn: parent
            visible: row.waiting
        }
    }
}
