import QtQuick
import VexTalk

// Three 10-point dots 8 apart in the secondary colour at 0.7 that rise 5 points and fall again
// in a wave (0.5 s each way, each dot 0.12 s after the one before), for an assistant message
// without text or reasoning yet. The wave starts afresh 0.05 s after the dots come on screen
// and runs only while they are visible.
Row {
    id: dots
    property bool animating: false

    spacing: 8
    topPadding: 6
    bottomPadding: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: "Assistant is typing"

    function restart() {
        animating = false
        if (visible)
            restartDelay.start()
    }
    Component.onCompleted: restart()
    onVisibleChanged: restart()

    Timer {
        id: restartDelay
        objectName: "dotsRestart"
        interval: 50
        onTriggered: dots.animating = true
    }

    Repeater {
        model: 3
        Rectangle {
            id: dot
            required property int index
            width: 10
            height: 10
            radius: 5
            color: Theme.secondary
            opacity: 0.7
            transform: Translate { id: rise }

            SequentialAnimation {
                running: dots.animating && dots.visible
                onRunningChanged: if (!running) rise.y = 0
                PauseAnimation { duration: dot.index * 120 }
                SequentialAnimation {
                    loops: Animation.Infinite
                    NumberAnimation { target: rise; property: "y"; to: -5; duration: 500; easing.type: Easing.InOutQuad }
                    NumberAnimation { target: rise; property: "y"; to: 0; duration: 500; easing.type: Easing.InOutQuad }
                }
            }
        }
    }
}
