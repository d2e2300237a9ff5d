import QtQuick
import VexTalk

// Three 8-point dots 4 apart of which the one at `animationPhase` is raised by 4. While the
// dots are visible the phase steps (phase + 1) mod 3 every 0.3 s, each step eased over the
// whole interval; hidden, they stop and start again from the leftmost dot.
Row {
    id: dots
    property int animationPhase: 0
    readonly property real dotSize: 8
    readonly property real raise: 4

    spacing: 4

    onVisibleChanged: if (!visible) animationPhase = 0

    Timer {
        id: phaseTimer
        objectName: "phaseTimer"
        interval: 300
        repeat: true
        running: dots.visible
        onTriggered: dots.animationPhase = (dots.animationPhase + 1) % 3
    }

    Repeater {
        model: 3
        Rectangle {
            required property int index
            width: dots.dotSize
            height: dots.dotSize
            radius: dots.dotSize / 2
            color: Theme.secondary
            opacity: 0.6
            transform: Translate {
                y: index === dots.animationPhase ? -dots.raise : 0
                Behavior on y { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
            }
        }
    }
}
