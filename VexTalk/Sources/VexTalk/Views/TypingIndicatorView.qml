import QtQuick
import VexTalk

// The row the message list shows below the last message while an answer is awaited: the
// assistant's avatar, then a bubble of three dots of which one at a time is raised, then at
// least 100 points free at the trailing side. Read by screen readers as "Assistant is typing".
Item {
    id: indicator
    readonly property alias animationPhase: dots.animationPhase

    implicitWidth: 16 + avatar.width + 10 + bubble.width + 10 + 100 + 16
    implicitHeight: Math.max(avatar.height, bubble.height)

    Accessible.role: Accessible.StaticText
    Accessible.name: "Assistant is typing"

    AssistantAvatar {
        id: avatar
        x: 16
        anchors.bottom: parent.bottom
    }

    Rectangle {
        id: bubble
        anchors.left: avatar.right
        anchors.leftMargin: 10
        anchors.bottom: parent.bottom
        width: dots.width + 32
        height: dots.height + 24
        radius: 18
        color: Theme.bubbleBackground

        TypingDots {
            id: dots
            anchors.centerIn: parent
        }
    }
}
