import QtQuick
import VexTalk

// Every text style, colour, button style and mapped symbol with its name, in the current scheme.
Rectangle {
    id: gallery
    required property string sampleText

    color: Theme.windowBackground
    implicitWidth: 960
    implicitHeight: 720

    Flickable {
        anchors.fill: parent
        anchors.margins: 16
        contentHeight: content.implicitHeight
        clip: true

        Column {
            id: content
            width: parent.width
            spacing: 14

            Text {
                text: "Theme gallery (" + (Theme.dark ? "dark" : "light") + ")"
                font: Theme.title2
                color: Theme.primary
            }

            Column {
                spacing: 4
                Repeater {
                    model: Theme.textStyles
                    Row {
                        required property var modelData
                        spacing: 12
                        Text {
                            width: 150
                            text: modelData.name + " " + modelData.size
                            font: Theme.caption
                            color: Theme.secondary
                            anchors.baseline: sample.baseline
                        }
                        Text {
                            id: sample
                            text: gallery.sampleText
                            font.family: Theme.fontFamily
                            font.pixelSize: modelData.size
                            font.bold: modelData.bold
                            color: Theme.primary
                        }
                    }
                }
            }

            Rectangle { width: parent.width; height: 1; color: Theme.separator }

            Flow {
                width: parent.width
                spacing: 8
                Repeater {
                    model: Theme.colorNames
                    Rectangle {
                        required property string modelData
                        width: 170
                        height: 34
                        radius: 6
                        color: Theme.controlBackground
                        border.color: Theme.separator
                        Rectangle {
                            id: swatch
                            x: 6
                            anchors.verticalCenter: parent.verticalCenter
                            width: 22
                            height: 22
                            radius: 4
                            color: Theme[parent.modelData]
                            border.color: Theme.tertiary
                        }
                        Text {
                            anchors.left: swatch.right
                            anchors.leftMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: parent.modelData
                            font: Theme.callout
                            color: Theme.primary
                        }
                    }
                }
            }

            Rectangle { width: parent.width; height: 1; color: Theme.separator }

            Row {
                spacing: 12
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "ModernButton"
                    font: Theme.caption
                    color: Theme.secondary
                }
                ModernButton {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "gearshape"
                    help: "Settings"
                }
                ModernButton {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "slider.horizontal.3"
                    symbolColor: Theme.accent
                    help: "Search Filters (Active)"
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: 24
                    text: "PrimaryButton"
                    font: Theme.caption
                    color: Theme.secondary
                }
                PrimaryButton {
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: 20
                    rightPadding: 20
                    topPadding: 10
                    bottomPadding: 10
                    symbol: "arrow.clockwise"
                    text: "Index Folder"
                }
            }

            Rectangle { width: parent.width; height: 1; color: Theme.separator }

            Flow {
                width: parent.width
                spacing: 6
                Repeater {
                    model: SymbolCatalog.names()
                    Rectangle {
                        required property string modelData
                        width: 180
                        height: 30
                        radius: 6
                        color: Theme.controlBackground
                        SymbolIcon {
                            id: icon
                            x: 6
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: parent.modelData
                            size: 18
                        }
                        Text {
                            anchors.left: icon.right
                            anchors.leftMargin: 8
                            anchors.right: parent.right
                            anchors.rightMargin: 4
                            anchors.verticalCenter: parent.verticalCenter
                            text: parent.modelData
                            elide: Text.ElideRight
                            font: Theme.caption
                            color: Theme.secondary
                        }
                    }
                }
            }
        }
    }
}
