import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// The model picker popover's content (the input area's popover gives it the frame, Escape and
// the click outside): the model in use with the provider's icon and badge, the current
// provider's models (at most 300 high, scrolling), and "Manage models". Its state is
// `picker` (ModelPickerModel), made afresh with each opening; choosing closes the popover.
Item {
    id: root
    property ChatWindowState windowState

    implicitWidth: 276
    implicitHeight: content.implicitHeight

    ModelPickerModel {
        id: picker
        windowState: root.windowState
    }

    Component.onCompleted: picker.appear()

    ColumnLayout {
        id: content
        width: root.width
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            spacing: 8
            RoundIcon {
                icon: picker.headerIcon
            }
            Label {
                objectName: "currentModelName"
                Layout.fillWidth: true
                text: picker.currentModelName
                textFormat: Text.PlainText
                // A default id shows whole ("meta-llama/llama-3.2-3b-instruct:free").
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 2
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline.pixelSize
                font.weight: Font.DemiBold
                color: Theme.primary
            }
            Label {
                text: picker.providerName
                font: Theme.caption
                color: Theme.secondary
                leftPadding: 8
                rightPadding: 8
                topPadding: 4
                bottomPadding: 4
                background: Rectangle {
                    radius: height / 2
                    color: Theme.quaternary
                }
            }
        }

        PickerDivider {}

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(300, list.implicitHeight)
            contentWidth: availableWidth
            ScrollBar.vertical.policy: list.implicitHeight > 300 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

            ColumnLayout {
                id: list
                width: scroll.availableWidth
                spacing: 4

                RowLayout {
                    visible: picker.isOllama && picker.localModels.loading
                    Layout.leftMargin: 12
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    spacing: 8
                    BusyIndicator {
                        Layout.preferredWidth: 22
                        Layout.preferredHeight: 22
                        running: visible
                    }
                    Label {
                        text: "Loading models..."
                        font: Theme.caption
                        color: Theme.secondary
                    }
                }

                ColumnLayout {
                    visible: picker.isOllama && !picker.localModels.loading && picker.rows.length === 0
                    Layout.leftMargin: 12
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    spacing: 8
                    Label {
                        text: "No models found"
                        font: Theme.callout
                        color: Theme.secondary
                    }
                    Button {
                        text: "Refresh"
                        palette.button: Theme.controlBackground
                        palette.buttonText: Theme.primary
                        palette.window: Theme.controlBackground
                        palette.windowText: Theme.primary
                        palette.text: Theme.primary
                        palette.base: Theme.controlBackground
                        palette.highlight: Theme.accent
                        palette.highlightedText: "white"
                        palette.mid: Theme.separator
                        font: Theme.caption
                        onClicked: picker.localModels.fetch()
                    }
                }

                Label {
                    visible: picker.rows.length > 0 && !(picker.isOllama && picker.localModels.loading)
                    text: picker.sectionTitle
                    leftPadding: 12
                    topPadding: 8
                    bottomPadding: 4
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption2.pixelSize
                    font.weight: Font.DemiBold
                    color: Theme.secondary
                }

                Repeater {
                    model: picker.isOllama && picker.localModels.loading ? [] : picker.rows
                    delegate: AbstractButton {
                        id: row
                        required property var modelData
                        Layout.fillWidth: true
                        objectName: "modelRow"
                        text: modelData.name
                        Accessible.name: modelData.name
                        padding: 0
                        hoverEnabled: true
                        onClicked: picker.choose(modelData.value)

                        background: Rectangle {
                            radius: 8
                            color: row.modelData.isSelected ? Qt.rgba(Theme.blue.r, Theme.blue.g, Theme.blue.b, 0.1)
                                                            : row.hovered ? Theme.quaternary : "transparent"
                        }
                        contentItem: RowLayout {
                            spacing: 10
                            RoundIcon {
                                Layout.leftMargin: 12
                                Layout.topMargin: 8
                                Layout.bottomMargin: 8
                                icon: row.modelData.icon
                            }
                            Label {
                                Layout.fillWidth: true
                                text: row.modelData.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.callout.pixelSize
                                font.weight: row.modelData.isSelected ? Font.DemiBold : Font.Normal
                                color: row.modelData.isSelected ? Theme.blue : Theme.primary
                            }
                            Label {
                                visible: row.modelData.isNew
                                text: "NEW"
                                font.family: Theme.fontFamily
                                font.pixelSize: 9
                                font.bold: true
                                color: Theme.green
                            }
                            Label {
                                visible: row.modelData.context.length > 0
                                Layout.rightMargin: row.modelData.isSelected ? 0 : 12
                                text: row.modelData.context
                                font.family: Theme.monoFamily
                                font.pixelSize: Theme.caption.pixelSize
                                color: Theme.secondary
                            }
                            SymbolIcon {
                                visible: row.modelData.isSelected
                                Layout.rightMargin: 12
                                symbol: "checkmark"
                                size: 12
                                font.weight: Font.DemiBold
                                color: Theme.blue
                                Accessible.ignored: true
                            }
                        }
                    }
                }
            }
        }

        PickerDivider {}

        AbstractButton {
            objectName: "manageModels"
            Layout.fillWidth: true
            text: "Manage models"
            Accessible.name: text
            padding: 0
            hoverEnabled: true
            onClicked: picker.manageModels()
            background: Rectangle {
                radius: 8
                color: parent.hovered ? Theme.quaternary : "transparent"
            }
            contentItem: RowLayout {
                spacing: 10
                SymbolIcon {
                    Layout.leftMargin: 12
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    symbol: "gearshape"
                    size: 14
                    color: Theme.secondary
                    Accessible.ignored: true
                }
                Label {
                    Layout.fillWidth: true
                    text: "Manage models"
                    font: Theme.callout
                    color: Theme.primary
                }
            }
        }
    }

    component PickerDivider: Item {
        Layout.fillWidth: true
        implicitHeight: 17
        Rectangle {
            y: 8
            width: parent.width
            height: 1
            color: Theme.separator
        }
    }
}
