import QtQuick
import QtQuick.Shapes
import VexTalk

// A circle of `diameter` filled with a linear gradient from `fromColor` (top-leading) to
// `toColor` (bottom-trailing); its children sit on it.
Item {
    id: circle
    property real diameter: 100
    property color fromColor
    property color toColor

    implicitWidth: diameter
    implicitHeight: diameter

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeColor: "transparent"
            fillGradient: LinearGradient {
                x1: 0
                y1: 0
                x2: circle.width
                y2: circle.height
                GradientStop { position: 0; color: circle.fromColor }
                GradientStop { position: 1; color: circle.toColor }
            }
            PathAngleArc {
                centerX: circle.width / 2
                centerY: circle.height / 2
                radiusX: circle.width / 2
                radiusY: circle.height / 2
                startAngle: 0
                sweepAngle: 360
            }
        }
    }
}
