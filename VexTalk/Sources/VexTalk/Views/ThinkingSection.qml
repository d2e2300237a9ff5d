import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import VexTalk

// The live thinking section of an assistant answer that has reasoning but no text yet: a header
// (the pulsing, shimmering badge, "Thinking..." over a shimmering bar, the chevron) that flips
// the panel, and while `showThinking` the panel with the reasoning, which keeps its end in view
// as the text grows. The row keeps `showThinking` and `animatingDots`; the header asks for them
// with `toggleRequested` and `pulseStarted` (when it comes on screen).
Column {
    id: section
    property string thinking: ""
    property bool showThinking: false
    property bool animatingDots: false
    signal toggleRequested()
    signal pulseStarted()

    spacing: 0

    AbstractButton {
        id: header
        objectName: "thinkingHeader"
        width: section.width
        z: 1
        leftPadding: 12
        rightPadding: 12
        topPadding: 10
        bottomPadding: 10
        hoverEnabled: true
        Accessible.name: "Thinking..."
        onClicked: section.toggleRequested()
        Component.onCompleted: if (visible) section.pulseStarted()
        onVisibleChanged: if (visible) section.pulseStarted()

        background: Rectangle {
            // A 1-point border in a purple gradient, leading to trailing, around the fill.
            radius: 12
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.withOpacity(Theme.purple, 0) }
                GradientStop { position: 0.5; color: Theme.withOpacity(Theme.purple, 0.2) }
                GradientStop { position: 1; color: Theme.withOpacity(Theme.purple, 0) }
            }
            Rectangle {
                anchors.fill: parent
                anchors.margins: 1
                radius: 11
                color: Theme.dark ? Qt.rgba(0.12, 0.12, 0.12, 1) : Qt.rgba(0.94, 0.94, 0.94, 1)
            }
        }

        contentItem: Item {
            implicitHeight: Math.max(badge.height, titles.implicitHeight)

            Item {
                id: badge
                width: 26
                height: 26
                anchors.verticalCenter: parent.verticalCenter

                // The glow: a circle of 26 in purple at 0.2, blurred by 4 (solid to 9 from the
                // centre, gone at 17), swelling between 0.9 and 1.1.
                Shape {
                    id: glow
                    anchors.centerIn: parent
                    width: 34
                    height: 34
                    scale: 0.9
                    antialiasing: true
                    ShapePath {
                        strokeColor: "transparent"
                        fillGradient: RadialGradient {
                            centerX: 17
                            centerY: 17
                            centerRadius: 17
                            focalX: 17
                            focalY: 17
                            GradientStop { position: 0; color: Theme.withOpacity(Theme.purple, 0.2) }
                            GradientStop { position: 0.53; color: Theme.withOpacity(Theme.purple, 0.2) }
                            GradientStop { position: 1; color: "transparent" }
                        }
                        PathAngleArc { centerX: 17; centerY: 17; radiusX: 17; radiusY: 17; startAngle: 0; sweepAngle: 360 }
                    }
                    SequentialAnimation on scale {
                        running: section.animatingDots && header.visible
                        loops: Animation.Infinite
                        NumberAnimation { from: 0.9; to: 1.1; duration: 1200; easing.type: Easing.InOutQuad }
                        NumberAnimation { from: 1.1; to: 0.9; duration: 1200; easing.type: Easing.InOutQuad }
                    }
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: 22
                    height: 22
                    radius: 11
                    color: Theme.withOpacity(Theme.purple, 0.3)
                    ShimmerEffect {
                        anchors.fill: parent
                        radius: 11
                        colors: [Theme.withOpacity(Theme.purple, 0.2), Theme.withOpacity(Theme.purple, 0.5), Theme.withOpacity(Theme.purple, 0.2)]
                    }
                }
                SymbolIcon {
                    anchors.centerIn: parent
                    symbol: "brain.head.profile"
                    size: 11
                    font.weight: Font.Medium
                    color: Theme.purple
                    Accessible.ignored: true
                }
            }

            Column {
                id: titles
                anchors.left: badge.right
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Label {
                    text: "Thinking..."
                    font.family: Theme.caption.family
                    font.pixelSize: Theme.caption.pixelSize
                    font.weight: Font.DemiBold
                    color: Theme.purple
                }
                ShimmerEffect {
                    width: 60
                    height: 3
                    radius: 1.5
                    colors: [Theme.withOpacity(Theme.purple, 0.1), Theme.withOpacity(Theme.purple, 0.4), Theme.withOpacity(Theme.purple, 0.1)]
                }
            }

            SymbolIcon {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                symbol: "chevron.down"
                size: 9
                font.weight: Font.DemiBold
                color: Theme.tertiary
                rotation: section.showThinking ? 180 : 0
                Behavior on rotation { NumberAnimation { duration: 350; easing.type: Easing.OutCubic } }
                Accessible.ignored: true
            }
        }
    }

    // The panel: a line, then at most 150 of the reasoning, scrolled to its end on every change.
    // It comes in from the top edge, scaling up from 0.98 and fading in, and goes scaling down
    // and fading out.
    Rectangle {
        id: panel
        objectName: "thinkingPanel"
        width: section.width
        height: 1 + scroller.height
        visible: opacity > 0
        opacity: section.showThinking ? 1 : 0
        radius: 12
        clip: true
        color: Theme.dark ? Qt.rgba(0.1, 0.1, 0.1, 1) : Qt.rgba(0.96, 0.96, 0.96, 1)
        transform: [
            Scale {
                origin.x: panel.width / 2
                yScale: section.showThinking ? 1 : 0.98
                xScale: yScale
                Behavior on yScale { NumberAnimation { duration: 350; easing.type: Easing.OutCubic } }
            },
            Translate {
                y: section.showThinking ? 0 : -panel.height
                Behavior on y { enabled: section.showThinking; NumberAnimation { duration: 350; easing.type: Easing.OutCubic } }
            }
        ]
        Behavior on opacity { NumberAnimation { duration: 350; easing.type: Easing.OutCubic } }

        Rectangle {
            x: 12
            width: parent.width - 24
            height: 1
            color: Theme.withOpacity(Theme.purple, 0.1)
        }

        Flickable {
            id: scroller
            objectName: "thinkingScroller"
            y: 1
            width: parent.width
            height: Math.min(150, contentHeight)
            contentWidth: width
            contentHeight: shown.implicitHeight + 24
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

            AnimatedThinkingText {
                id: shown
                x: 12
                y: 12
                width: scroller.width - 24
                text: section.thinking
            }

            // The newest reasoning stays in view: every change scrolls to the end, also after
            // the reader scrolled up.
            function followEnd() {
                const end = Math.max(0, contentHeight - height)
                if (Math.abs(end - contentY) < 0.5)
                    return
                toEnd.from = contentY
                toEnd.to = end
                toEnd.restart()
            }
            onContentHeightChanged: followEnd()
            Component.onCompleted: contentY = Math.max(0, contentHeight - height)

            NumberAnimation {
                id: toEnd
                target: scroller
                property: "contentY"
                duration: 200
                easing.type: Easing.OutQuad
            }
        }
        Connections {
            target: section
            function onThinkingChanged() { Qt.callLater(scroller.followEnd) }
        }
    }
}
