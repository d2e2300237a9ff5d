import QtQuick
import QtQuick.Shapes
import VexTalk

// The assistant's avatar wherever it speaks: a 32-point circle with a purple-to-pink gradient
// from the top-leading to the bottom-trailing corner, carrying a white "sparkles".
Item {
    id: avatar
    implicitWidth: 32
    implicitHeight: 32

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeColor: "transparent"
            fillGradient: LinearGradient {
                x1: 0
                y1: 0
                x2: avatar.width
                y2: avatar.height
                GradientStop { position: 0; color: Qt.rgba(0.49, 0.23, 0.93, 1) }
                GradientStop { position: 1; color: Qt.rgba(0.86, 0.15, 0.47, 1) }
            }
            PathAngleArc {
                centerX: avatar.width / 2
                centerY: avatar.height / 2
                radiusX: avatar.width / 2
                radiusY: avatar.height / 2
                startAngle: 0
                sweepAngle: 360
            }
        }
    }

    SymbolIcon {
        anchors.centerIn: parent
        symbol: "sparkles"
        size: 14
        font.weight: Font.DemiBold
        color: "white"
        Accessible.ignored: true
    }
}
