import QtQuick
import QtQuick.Shapes

// The outline of a `w` × `h` rounded rectangle with corners of radius `r` (at most half the
// shorter side), for a Shape; no stroke unless one is set.
ShapePath {
    id: outline
    property real w
    property real h
    property real r
    readonly property real radius: Math.max(0, Math.min(r, w / 2, h / 2))

    strokeColor: "transparent"
    startX: radius
    startY: 0
    PathLine { x: outline.w - outline.radius; y: 0 }
    PathArc { x: outline.w; y: outline.radius; radiusX: outline.radius; radiusY: outline.radius }
    PathLine { x: outline.w; y: outline.h - outline.radius }
    PathArc { x: outline.w - outline.radius; y: outline.h; radiusX: outline.radius; radiusY: outline.radius }
    PathLine { x: outline.radius; y: outline.h }
    PathArc { x: 0; y: outline.h - outline.radius; radiusX: outline.radius; radiusY: outline.radius }
    PathLine { x: 0; y: outline.radius }
    PathArc { x: outline.radius; y: 0; radiusX: outline.radius; radiusY: outline.radius }
}
