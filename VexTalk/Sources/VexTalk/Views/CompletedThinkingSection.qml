import QtQuick
import QtQuick.Controls
import VexTalk

// The completed thinking section above an answer: a quiet header (the badge, `title` such as
// "Thought for 12.3s", the word count in its capsule, the chevron) that flips the panel, and
// while `showThinking` the panel with the whole reasoning as selectable text, at most 180 high,
// which scrolls only by hand. The row keeps `showThinking`; the header asks with
// `toggleRequested`.
Column {
    id: section
    property string thinking: ""
    property string title: ""
    property string wordCount: ""
    property bool showThinking: false
    signal toggleRequested()

    readonly property color fill: Theme.dark ? Qt.rgba(0.12, 0.12, 0.12, 1) : Qt.rgba(0.94, 0.94, 0.94, 1)

    spacing: 0

    AbstractButton {
        id: header
        objectName: "completedThinkingHeader"
        width: section.width
        z: 1
        leftPadding: 12
        rightPadding: 12
        topPadding: 8
        bottomPadding: 8
        hoverEnabled: true
        Accessible.name: section.title
        onClicked: section.toggleRequested()

        background: Rectangle {
            radius: 10
            color: section.fill
        }

        contentItem: Item {
            implicitHeight: Math.max(badge.height, titleLabel.implicitHeight, capsule.height)

            Rectangle {
                id: badge
                width: 22
                height: 22
                radius: 11
                anchors.verticalCenter: parent.verticalCenter
                color: Theme.withOpacity(Theme.purple, 0.15)
                SymbolIcon {
                    anchors.centerIn: parent
                    symbol: "brain.head.profile"
                    size: 11
                    font.weight: Font.Medium
                    color: Theme.purple
                    Accessible.ignored: true
                }
            }

            Label {
                id: titleLabel
                anchors.left: badge.right
                anchors.leftMargin: 8
                anchors.right: capsule.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: section.title
                elide: Text.ElideRight
                font.family: Theme.caption.family
                font.pixelSize: Theme.caption.pixelSize
                font.weight: Font.Medium
                color: Theme.secondary
            }

            Rectangle {
                id: capsule
                anchors.right: chevron.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                width: countLabel.implicitWidth + 12
                height: countLabel.implicitHeight + 4
                radius: height / 2
                color: Theme.withOpacity(Theme.purple, 0.1)
                Label {
                    id: countLabel
                    anchors.centerIn: parent
                    text: section.wordCount
                    font.family: Theme.caption2.family
                    font.pixelSize: Theme.caption2.pixelSize
                    font.weight: Font.Medium
                    color: Theme.tertiary
                }
            }

            SymbolIcon {
                id: chevron
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                symbol: "chevron.down"
                size: 10
                font.weight: Font.DemiBold
                color: Theme.tertiary
                rotation: section.showThinking ? 180 : 0
                Behavior on rotation { NumberAnimation { duration: 350; easing.type: Easing.OutCubic } }
                Accessible.ignored: true
            }
        }
    }

    // The panel: a divider, then at most 180 of the reasoning. It comes in from the top edge
    // fading in and goes fading out.
    Rectangle {
        id: panel
        objectName: "completedThinkingPanel"
        width: section.width
        height: 1 + scroller.height
        visible: opacity > 0
        opacity: section.showThinking ? 1 : 0
        radius: 10
        clip: true
        color: section.fill
        transform: Translate {
            y: section.showThinking ? 0 : -panel.height
            Behavior on y { enabled: section.showThinking; NumberAnimation { duration: 350; easing.type: Easing.OutCubic } }
        }
        Behavior on opacity { NumberAnimation { duration: 350; easing.type: Easing.OutCubic } }

        Rectangle {
            x: 12
            width: parent.width - 24
            height: 1
            color: Theme.separator
        }

        Flickable {
            id: scroller
            objectName: "completedThinkingScroller"
            y: 1
            width: parent.width
            height: Math.min(180, contentHeight)
            contentWidth: width
            contentHeight: reasoning.implicitHeight + 24
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

            TextEdit {
                id: reasoning
                objectName: "completedThinkingText"
                x: 12
                y: 12
                width: scroller.width - 24
                text: section.thinking
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                font: Theme.caption
                color: Theme.secondary
                selectionColor: Theme.accent
                selectedTextColor: "white"
                Accessible.name: section.thinking
            }
        }
    }
}
