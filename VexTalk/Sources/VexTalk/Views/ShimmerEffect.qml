import QtQuick
import QtQuick.Shapes
import VexTalk

// A linear gradient through `colors` (evenly spaced) filling a rounded rectangle of `radius`
// (a circle when it is half the side), whose band sweeps from the left to beyond the right
// edge every 1.5 s, then starts again at the left; only while visible.
Shape {
    id: shimmer
    property var colors: []
    property real radius: 0
    // The gradient runs from (phase - 0.5) to (phase + 0.5) of the width.
    property real phase: 0

    antialiasing: true

    NumberAnimation on phase {
        from: 0
        to: 1.5
        duration: 1500
        loops: Animation.Infinite
        running: shimmer.visible
    }

    RoundedRectShapePath {
        w: shimmer.width
        h: shimmer.height
        r: shimmer.radius
        fillGradient: LinearGradient {
            x1: (shimmer.phase - 0.5) * shimmer.width
            y1: shimmer.height / 2
            x2: (shimmer.phase + 0.5) * shimmer.width
            y2: shimmer.height / 2
            spread: ShapeGradient.PadSpread
            GradientStop { position: 0; color: shimmer.colors[0] ?? "transparent" }
            GradientStop { position: 0.5; color: shimmer.colors[1] ?? "transparent" }
            GradientStop { position: 1; color: shimmer.colors[2] ?? "transparent" }
        }
    }
}
