import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// The progress card of an indexing run: the phase's badge, title and message, the percentage
// and the cancel button; the bar; the counters and the timeline of the six working phases.
// Without a report it draws nothing and takes no room.
Item {
    id: card

    // The report as a map with the record's field names and the phase's case name
    // ({"phase": "imageOCR", "message", "filesFound", "chunksCreated", "percentComplete"}),
    // or null.
    property var progress: null
    // The share done, 0 to 1, from the owner; the report's own share is not read.
    property real percentComplete: 0
    // Whether there is a cancel action: the button emits `cancelRequested`.
    property bool cancellable: false
    signal cancelRequested()

    visible: presenter.hasReport
    implicitWidth: presenter.hasReport ? content.implicitWidth + 32 : 0
    implicitHeight: presenter.hasReport ? content.implicitHeight + 32 : 0

    IndexingProgressPresenter {
        id: presenter
        progress: card.progress
        percentComplete: card.percentComplete
    }

    function faded(color, alpha) { return Qt.rgba(color.r, color.g, color.b, alpha) }

    Rectangle {
        anchors.fill: parent
        radius: 12
        // A translucent fill stands in for the material.
        color: Theme.dark ? Qt.rgba(0.16, 0.16, 0.16, 0.72) : Qt.rgba(0.98, 0.98, 0.98, 0.72)
        border.width: 1
        border.color: card.faded(Theme.blue, 0.2)
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Item {
                implicitWidth: 40
                implicitHeight: 40

                Rectangle {
                    id: ripple
                    objectName: "ripple"
                    anchors.fill: parent
                    radius: 20
                    color: card.faded(Theme.blue, 0.2)
                }
                SymbolIcon {
                    anchors.centerIn: parent
                    symbol: presenter.badgeSymbol
                    size: 18
                    font.weight: Font.DemiBold
                    color: Theme.blue
                    Accessible.ignored: true
                }
                // Every 1.5 s the circle swells while it fades, then starts again: drawn in
                // steps of 1/15 s, as a free-running animation would redraw the window at full
                // frame rate for as long as the run lasts. Only while the card is on screen.
                Timer {
                    id: rippleClock
                    objectName: "rippleClock"
                    interval: 66
                    repeat: true
                    running: card.visible && card.Window.window !== null && card.Window.window.visible
                    onTriggered: rippleSteps.progress = (rippleSteps.progress + interval / 1500) % 1
                    onRunningChanged: rippleSteps.progress = 0
                }
                AnimationController {
                    id: rippleSteps
                    animation: ParallelAnimation {
                        NumberAnimation {
                            target: ripple; property: "scale"; from: 1; to: 1.2
                            duration: 1500; easing.type: Easing.InOutQuad
                        }
                        NumberAnimation {
                            target: ripple; property: "opacity"; from: 1; to: 0
                            duration: 1500; easing.type: Easing.InOutQuad
                        }
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Label {
                    Layout.fillWidth: true
                    text: presenter.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body.pixelSize
                    font.weight: Font.DemiBold
                    color: Theme.primary
                }
                Label {
                    objectName: "progressMessage"
                    Layout.fillWidth: true
                    text: presenter.message
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    wrapMode: Text.NoWrap
                    font: Theme.caption
                    color: Theme.secondary
                }
            }

            Label {
                text: presenter.percentageText
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.title3.pixelSize
                font.bold: true
                color: Theme.blue
            }

            Button {
                id: cancelButton
                visible: card.cancellable && !presenter.isComplete
                text: "Cancel indexing"
                flat: true
                padding: 2
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: text
                Accessible.name: text
                contentItem: SymbolIcon {
                    symbol: "xmark.circle.fill"
                    size: 14
                    font.weight: Font.DemiBold
                    color: Theme.secondary
                    opacity: cancelButton.down ? 0.6 : 1
                    Accessible.ignored: true
                }
                background: Item {}
                onClicked: card.cancelRequested()
            }
        }

        Item {
            id: bar
            Layout.fillWidth: true
            implicitHeight: 8

            // The fill follows the share on a spring, in whole pixels (the spring's sub-pixel
            // tail would redraw the bar without a visible change); the bar's own width does
            // not animate.
            property real shownShare: Math.max(0, Math.min(1, card.percentComplete))
            Behavior on shownShare {
                SpringAnimation { spring: 4; damping: 0.5; epsilon: 0.002 }
            }

            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: card.faded(Theme.primary, 0.08)
            }
            Rectangle {
                width: Math.round(bar.width * bar.shownShare)
                height: parent.height
                radius: height / 2
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Theme.blue }
                    GradientStop { position: 1; color: Theme.cyan }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            // Positioners, not layouts, hold the repeated entries: Qt 6.4's layouts can still
            // size an entry the repeater has just destroyed. The repeaters make entries only
            // when their number changes; a report updates the entries in place.
            Row {
                spacing: 16
                Repeater {
                    model: presenter.counters.length
                    RowLayout {
                        required property int index
                        // An entry the repeater is about to remove reads an empty one.
                        readonly property var modelData: presenter.counters[index] || ({ symbol: "", value: "", label: "" })
                        spacing: 6
                        SymbolIcon {
                            symbol: modelData.symbol
                            size: 12
                            font.weight: Font.Medium
                            color: Theme.blue
                            Accessible.ignored: true
                        }
                        ColumnLayout {
                            spacing: 0
                            Label {
                                text: modelData.value
                                textFormat: Text.PlainText
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.caption.pixelSize
                                font.bold: true
                                color: Theme.primary
                            }
                            Label {
                                text: modelData.label
                                textFormat: Text.PlainText
                                font: Theme.caption2
                                color: Theme.secondary
                            }
                        }
                    }
                }
            }

            Item { Layout.fillWidth: true }

            Row {
                spacing: 4
                Repeater {
                    model: presenter.timeline.length
                    ColumnLayout {
                        id: indicator
                        required property int index
                        readonly property var modelData: presenter.timeline[index] || ({ phase: "", symbol: "", look: "" })
                        readonly property bool completed: modelData.look === "completed"
                        readonly property bool current: modelData.look === "current"
                        objectName: "phase-" + modelData.phase + "-" + modelData.look
                        spacing: 2

                        Rectangle {
                            Layout.alignment: Qt.AlignHCenter
                            implicitWidth: 24
                            implicitHeight: 24
                            radius: 12
                            color: indicator.completed ? card.faded(Theme.blue, 0.15)
                                   : indicator.current ? card.faded(Theme.blue, 0.08) : "transparent"
                            SymbolIcon {
                                anchors.centerIn: parent
                                symbol: indicator.modelData.symbol
                                size: 10
                                font.weight: indicator.current ? Font.Bold : Font.Medium
                                color: indicator.completed ? Theme.blue
                                       : indicator.current ? card.faded(Theme.blue, 0.8)
                                       : card.faded(Theme.secondary, Theme.secondary.a * 0.5)
                                Accessible.ignored: true
                            }
                        }
                        Rectangle {
                            Layout.alignment: Qt.AlignHCenter
                            implicitWidth: 4
                            implicitHeight: 4
                            radius: 2
                            color: indicator.completed ? Theme.blue : card.faded(Theme.gray, 0.3)
                        }
                    }
                }
            }
        }
    }
}
