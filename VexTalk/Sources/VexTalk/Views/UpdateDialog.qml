import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// The "Software Update" dialog: the state's symbol, message and detail, a progress bar with
// the byte counts below it (so changing counts never move the bar) while checking or
// downloading, and the state's buttons, the first on the right. Return answers the first
// button, Escape the other.
FocusScope {
    id: dialog
    // The updater's dialog model; a model of its own (checking, not attached) until given one.
    property UpdateDialogModel model: UpdateDialogModel {}

    width: 460
    implicitHeight: content.implicitHeight + 48
    focus: true

    readonly property color symbolColor: model.state === "failed" ? Theme.orange
                                       : (model.state === "verified" || model.state === "upToDate") ? Theme.green
                                       : Theme.accent

    Keys.onReturnPressed: dialog.model.primaryAction()
    Keys.onEnterPressed: dialog.model.primaryAction()
    Keys.onEscapePressed: dialog.model.secondaryAction()
    Component.onCompleted: forceActiveFocus()

    Rectangle {
        anchors.fill: parent
        color: Theme.windowBackground
    }

    ColumnLayout {
        id: content
        x: 24
        y: 24
        width: dialog.width - 48
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            spacing: 16

            SymbolIcon {
                Layout.alignment: Qt.AlignTop
                symbol: dialog.model.state === "failed" ? "exclamationmark.triangle.fill"
                      : (dialog.model.state === "verified" || dialog.model.state === "upToDate") ? "checkmark.circle.fill"
                      : "arrow.down.circle"
                size: 40
                color: dialog.symbolColor
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6

                Label {
                    objectName: "updateMessage"
                    Layout.fillWidth: true
                    text: dialog.model.message
                    wrapMode: Text.Wrap
                    // A failure's reason can run to a paragraph: only short messages are bold.
                    font: dialog.model.state === "failed" ? Theme.body : Theme.headline
                    color: Theme.primary
                    Accessible.name: text
                }

                Label {
                    objectName: "updateDetail"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: dialog.model.detail
                    wrapMode: Text.Wrap
                    font: Theme.callout
                    color: Theme.secondary
                    Accessible.name: text
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            visible: dialog.model.showsProgress
            spacing: 6

            // The bar: filled to the progress, or a sliding segment while the amount is not known.
            Rectangle {
                id: track
                objectName: "updateProgressBar"
                Layout.fillWidth: true
                implicitHeight: 6
                radius: 3
                color: Theme.quaternary
                clip: true
                Accessible.role: Accessible.ProgressBar
                Accessible.name: "Download progress"

                Rectangle {
                    visible: dialog.model.progress >= 0
                    width: track.width * Math.max(0, dialog.model.progress)
                    height: parent.height
                    radius: 3
                    color: Theme.accent
                }

                Rectangle {
                    id: slider
                    visible: dialog.model.progress < 0
                    width: track.width / 3
                    height: parent.height
                    radius: 3
                    color: Theme.accent
                    NumberAnimation on x {
                        running: slider.visible
                        loops: Animation.Infinite
                        from: -slider.width
                        to: track.width
                        duration: 1400
                    }
                }
            }

            Label {
                objectName: "updateProgressText"
                Layout.fillWidth: true
                visible: text.length > 0
                text: dialog.model.progressText
                font: Theme.caption
                color: Theme.secondary
                horizontalAlignment: Text.AlignRight
                Accessible.name: text
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 12

            Item { Layout.fillWidth: true }

            BorderedButton {
                objectName: "updateSecondaryButton"
                visible: text.length > 0
                text: dialog.model.secondaryButton
                focusPolicy: Qt.NoFocus
                Accessible.name: text
                onClicked: dialog.model.secondaryAction()
            }

            BorderedButton {
                objectName: "updatePrimaryButton"
                prominent: true
                text: dialog.model.primaryButton
                focusPolicy: Qt.NoFocus
                Accessible.name: text
                onClicked: dialog.model.primaryAction()
            }
        }
    }
}
