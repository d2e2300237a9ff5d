import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// The composer at the bottom of the chat window: one rounded card holding the attached-file
// chips (while there are any), the input field and the control row: the mode, agent, model and
// prompt controls on the left; on the right the screenshot, attach and voice buttons and the
// send button, or the stop button while an answer is being generated. The field's keys are
// wired in the view model (`attachInputField`); the rules it shows are the view model's.
Item {
    id: root
    property ChatViewModel viewModel
    property ChatWindowState windowState

    readonly property bool loading: viewModel ? viewModel.isLoading : false
    readonly property bool generating: viewModel ? viewModel.generatingMessageId !== "" : false
    readonly property bool canSend: viewModel ? viewModel.canSend : false
    readonly property var attachedFiles: viewModel ? viewModel.attachedFiles : []

    implicitWidth: 640
    implicitHeight: card.height + 32

    Rectangle {
        id: card
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: 16
        height: rows.implicitHeight + 32
        radius: 16
        color: Qt.rgba(Theme.textBackground.r, Theme.textBackground.g, Theme.textBackground.b, 0.5)
        border.width: 1
        border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.1)

        ColumnLayout {
            id: rows
            x: 16
            y: 16
            width: card.width - 32
            spacing: 12

            // The chips of the attached files, in their order; the row scrolls when they are
            // wider than the card.
            ListView {
                id: chipRow
                objectName: "chipRow"
                Layout.fillWidth: true
                Layout.preferredHeight: 32
                visible: root.attachedFiles.length > 0
                orientation: ListView.Horizontal
                spacing: 8
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: root.attachedFiles
                delegate: FileChip {
                    required property var modelData
                    y: (chipRow.height - height) / 2
                    file: modelData
                    onRemoveRequested: (fileId) => root.viewModel.removeFile(fileId)
                }
            }

            OCRTextField {
                id: field
                objectName: "inputField"
                Layout.fillWidth: true
                Layout.preferredHeight: 28
                placeholder: "Ask anything about your documents... (Ctrl+V to paste images)"
                isEnabled: root.viewModel ? !root.viewModel.isLoading && root.viewModel.folderIndexed : false
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 0

                InputControlsLeft {
                    objectName: "leftCluster"
                    Layout.alignment: Qt.AlignVCenter
                    viewModel: root.viewModel
                    windowState: root.windowState
                }

                Item { Layout.fillWidth: true }

                Row {
                    objectName: "searchStatus"
                    Layout.alignment: Qt.AlignVCenter
                    visible: root.viewModel ? root.viewModel.showsSearchStatus : false
                    spacing: 6
                    rightPadding: 12

                    BusyIndicator {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16
                        height: 16
                        padding: 0
                        palette.text: Theme.secondary
                        running: parent.visible
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Searching..."
                        font: Theme.caption
                        color: Theme.secondary
                    }
                }

                Row {
                    id: rightCluster
                    objectName: "rightCluster"
                    Layout.alignment: Qt.AlignVCenter
                    spacing: 12

                    InputControlsRight {
                        anchors.verticalCenter: parent.verticalCenter
                        windowState: root.windowState
                    }
                    ComposerButton {
                        objectName: "stopButton"
                        visible: root.generating
                        name: "Stop generation"
                        symbol: "stop.fill"
                        fill: Theme.red
                        onClicked: root.viewModel.stopGeneration()
                    }
                    ComposerButton {
                        objectName: "sendButton"
                        visible: !root.generating
                        enabled: root.canSend
                        name: "Send message"
                        symbol: "arrow.up"
                        fill: root.canSend ? Theme.accent : "transparent"
                        iconColor: root.canSend ? "white" : Theme.secondary
                        onClicked: root.viewModel.send()
                    }
                }
            }
        }

        // Chips beyond the row's ends fade out there, so that the row shows it scrolls.
        ChipRowFade {
            x: rows.x + chipRow.x
            atStart: true
            shown: chipRow.visible && chipRow.contentX > 1
        }
        ChipRowFade {
            x: rows.x + chipRow.x + chipRow.width - width
            atStart: false
            shown: chipRow.visible && chipRow.contentX + chipRow.width < chipRow.contentWidth - 1
        }
    }

    Component.onCompleted: if (viewModel) viewModel.attachInputField(field.controller)

    // The card's colour fading in over the last 32 pixels at one end of the chip row.
    component ChipRowFade: Rectangle {
        property bool atStart
        property bool shown
        readonly property color cardColour: Qt.tint(Theme.controlBackground, card.color)
        y: rows.y + chipRow.y
        width: 32
        height: chipRow.height
        visible: shown
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Qt.rgba(cardColour.r, cardColour.g, cardColour.b, atStart ? 1 : 0) }
            GradientStop { position: 1; color: Qt.rgba(cardColour.r, cardColour.g, cardColour.b, atStart ? 0 : 1) }
        }
    }

    // A 32×32 icon button on a rounded square, its tooltip also its accessible name.
    component ComposerButton: AbstractButton {
        id: button
        property string name
        property string symbol
        property color fill
        property color iconColor: "white"

        implicitWidth: 32
        implicitHeight: 32
        hoverEnabled: true
        Accessible.name: name
        ToolTip.text: name
        ToolTip.visible: hovered
        ToolTip.delay: 600

        background: Rectangle {
            radius: 8
            color: button.fill
        }
        contentItem: Item {
            SymbolIcon {
                anchors.centerIn: parent
                symbol: button.symbol
                size: 14
                font.weight: Font.DemiBold
                color: button.iconColor
            }
        }
    }
}
