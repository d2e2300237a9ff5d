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

    ShapePath {
        id: outline
        readonly property real r: Math.max(0, Math.min(shimmer.radius, shimmer.width / 2, shimmer.height / 2))
        readonly property real w: shimmer.width
        readonly property real h: shimmer.height

        strokeColor: "transparent"
        startX: r
        startY: 0
        PathLine { x: outline.w - outline.r; y: 0 }
        PathArc { x: outline.w; y: outline.r; radiusX: outline.r; radiusY: outline.r }
        PathLine { x: outline.w; y: outline.h - outline.r }
        PathArc { x: outline.w - outline.r; y: outline.h; radiusX: outline.r; radiusY: outline.r }
        PathLine { x: outline.r; y: outline.h }
        PathArc { x: 0; y: outline.h - outline.r; radiusX: outline.r; radiusY: outline.r }
        PathLine { x: 0; y: outline.r }
        PathArc { x: outline.r; y: 0; radiusX: outline.r; radiusY: outline.r }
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
