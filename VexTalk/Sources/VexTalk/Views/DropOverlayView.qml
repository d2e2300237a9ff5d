import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import VexTalk

// Drawn over the chat column while files are dragged over it: the column dimmed and, in its
// centre, a card asking for the drop. Fades in and out with `shown`; takes no input itself.
Item {
    id: overlay
    property bool shown: false

    opacity: shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity {
        NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
    }

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.4)
    }

    Item {
        id: card
        objectName: "dropCard"
        anchors.centerIn: parent
        width: stack.implicitWidth + 2 * padding
        height: stack.implicitHeight + 2 * padding
        readonly property real padding: 40
        readonly property real radius: 20
        readonly property real border: 3

        // A translucent fill stands in for the blurred material: without the blur it has to
        // hide what lies below well enough that texts there do not show through the card's
        // white texts, in both schemes.
        Rectangle {
            anchors.fill: parent
            radius: card.radius
            color: Theme.dark ? Qt.rgba(0.16, 0.16, 0.17, 0.9) : Qt.rgba(0.24, 0.24, 0.26, 0.88)
        }

        // The border inside the edge: the ring between the outer and the inner rounded
        // rectangle, filled with the blue-to-purple gradient.
        Shape {
            anchors.fill: parent
            ShapePath {
                strokeWidth: -1
                fillRule: ShapePath.OddEvenFill
                fillGradient: LinearGradient {
                    x1: 0; y1: 0
                    x2: card.width; y2: card.height
                    GradientStop { position: 0; color: Theme.blue }
                    GradientStop { position: 1; color: Theme.purple }
                }
                PathSvg {
                    path: card.roundedRect(0, card.radius) + " " + card.roundedRect(card.border, card.radius - card.border)
                }
            }
        }

        // An SVG path of the rounded rectangle `inset` inside the card with corner radius `r`.
        function roundedRect(inset, r) {
            const left = inset, top = inset, right = width - inset, bottom = height - inset
            return `M ${left + r} ${top} H ${right - r} A ${r} ${r} 0 0 1 ${right} ${top + r}`
                 + ` V ${bottom - r} A ${r} ${r} 0 0 1 ${right - r} ${bottom}`
                 + ` H ${left + r} A ${r} ${r} 0 0 1 ${left} ${bottom - r}`
                 + ` V ${top + r} A ${r} ${r} 0 0 1 ${left + r} ${top} Z`
        }

        Column {
            id: stack
            anchors.centerIn: parent
            spacing: 16

            SymbolIcon {
                id: symbol
                anchors.horizontalCenter: parent.horizontalCenter
                symbol: "arrow.down.doc.fill"
                size: 48
                font.weight: Font.Medium
                color: "white"

                SequentialAnimation on opacity {
                    running: overlay.shown
                    loops: Animation.Infinite
                    alwaysRunToEnd: true
                    NumberAnimation { to: 0.4; duration: 750; easing.type: Easing.InOutQuad }
                    NumberAnimation { to: 1; duration: 750; easing.type: Easing.InOutQuad }
                }
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Drop files here"
                textFormat: Text.PlainText
                font.family: Theme.title2.family
                font.pixelSize: Theme.title2.pixelSize
                font.weight: Font.DemiBold
                color: "white"
                Accessible.name: text
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Add files to your message"
                textFormat: Text.PlainText
                font: Theme.callout
                color: Qt.rgba(1, 1, 1, 0.8)
                Accessible.name: text
            }
        }
    }
}
