import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// The modal sheet that asks the user to allow or deny one tool call. It covers its parent and
// shows the tool and every argument in full; only the arguments scroll, so the warning, the
// "Don't ask again" box and the buttons stay in view at every size (the badge gives way first
// when the window is short). Values wrap at white space, or inside a token longer than the
// line, never at a hyphen. It answers once: Allow (Ctrl+Return) emits `confirm`; Deny,
// Escape, Ctrl+Escape, closing the window or the sheet going away unanswered emit `deny`.
FocusScope {
    id: sheet
    // The call's JSON form: {"toolName": ..., "arguments": {...}}.
    required property var toolCall
    signal confirm()
    signal deny()

    implicitWidth: 450 + 48
    implicitHeight: panel.implicitHeight + 48
    focus: true

    readonly property color badgeColor: presenter.isDangerousTool ? Theme.orange : Theme.blue

    ToolConfirmationPresenter {
        id: presenter
        toolCall: sheet.toolCall
        onConfirmed: sheet.confirm()
        onDenied: sheet.deny()
    }

    Component.onDestruction: presenter.deny()

    Connections {
        target: sheet.Window.window
        function onClosing() { presenter.deny() }
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        onActivated: presenter.allow()
    }
    Shortcut {
        sequences: ["Escape", "Ctrl+Escape"]
        onActivated: presenter.deny()
    }

    SheetBackdrop {}

    Rectangle {
        id: panel
        width: Math.min(450, sheet.width - 32)
        // What the arguments keep for themselves: the badge shows while they keep 120, the
        // titles while they keep 60.
        readonly property real spare: sheet.height - 32 - 48 - footer.implicitHeight - 40 - titles.implicitHeight
        readonly property bool roomy: spare - 92 >= 120
        readonly property bool titled: spare >= 60
        implicitHeight: 48 + top.implicitHeight + 20 + details.implicitHeight + 24 + 20 + footer.implicitHeight
        height: Math.min(implicitHeight, sheet.height - 32)
        anchors.centerIn: parent
        radius: 12
        color: Theme.windowBackground
        border.color: Theme.separator

        ColumnLayout {
            id: top
            x: 24
            y: 24
            width: panel.width - 48
            spacing: 20

            Rectangle {
                visible: panel.roomy
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 72
                implicitHeight: 72
                radius: 36
                color: Qt.rgba(sheet.badgeColor.r, sheet.badgeColor.g, sheet.badgeColor.b, 0.15)
                SymbolIcon {
                    anchors.centerIn: parent
                    symbol: presenter.isDangerousTool ? "exclamationmark.triangle.fill" : "questionmark.circle.fill"
                    size: 32
                    color: sheet.badgeColor
                }
            }

            ColumnLayout {
                id: titles
                visible: panel.titled
                Layout.fillWidth: true
                spacing: 12

                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Tool Requires Confirmation"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.title2.pixelSize
                    font.bold: true
                    color: Theme.primary
                }

                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "The AI wants to execute the following action:"
                    font: Theme.body
                    color: Theme.secondary
                }
            }
        }

        // The tool and its arguments: the one part that scrolls.
        Rectangle {
            id: detailsBox
            objectName: "argumentsBox"
            x: 24
            width: panel.width - 48
            anchors.top: top.bottom
            anchors.topMargin: 20
            anchors.bottom: footer.top
            anchors.bottomMargin: 20
            radius: 8
            color: Theme.controlBackground
            border.color: Theme.separator

            Flickable {
                id: scroller
                objectName: "argumentsScroller"
                anchors.fill: parent
                anchors.margins: 1
                contentWidth: width
                contentHeight: details.implicitHeight + 22
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.vertical: ScrollBar {
                    policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                ColumnLayout {
                    id: details
                    x: 11
                    y: 11
                    width: scroller.width - 22  // the scroll bar runs in the right margin
                    spacing: 12

                    Item {
                        Layout.fillWidth: true
                        implicitHeight: Math.max(toolSymbol.implicitHeight, toolNameText.implicitHeight)
                        SymbolIcon {
                            id: toolSymbol
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: presenter.toolIcon
                            size: 16
                            color: Theme.blue
                        }
                        Label {
                            id: toolNameText
                            anchors.left: toolSymbol.right
                            anchors.leftMargin: 8
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: presenter.toolName
                            textFormat: Text.PlainText
                            wrapMode: Text.WrapAnywhere
                            font.family: Theme.monoFamily
                            font.pixelSize: Theme.headline.pixelSize
                            font.bold: true
                            color: Theme.primary
                        }
                    }

                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: 1
                        color: Theme.separator
                    }

                    Repeater {
                        model: presenter.argumentRows
                        RowLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 8
                            Label {
                                Layout.alignment: Qt.AlignTop
                                Layout.maximumWidth: details.width * 0.4
                                text: modelData.name + ":"
                                textFormat: Text.PlainText
                                wrapMode: Text.WrapAnywhere
                                font.family: Theme.monoFamily
                                font.pixelSize: Theme.callout.pixelSize
                                font.weight: Font.Medium
                                color: Theme.secondary
                            }
                            TextEdit {
                                objectName: "argumentValue"
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignTop
                                text: modelData.displayValue
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                                textFormat: TextEdit.PlainText
                                font.family: Theme.monoFamily
                                font.pixelSize: Theme.callout.pixelSize
                                color: Theme.primary
                                selectionColor: Theme.accent
                                selectedTextColor: "white"
                                Accessible.name: modelData.value
                            }
                        }
                    }
                }
            }
        }

        // The decision: always in view.
        ColumnLayout {
            id: footer
            x: 24
            width: panel.width - 48
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 24
            spacing: 20

            Rectangle {
                visible: presenter.isDangerousTool
                Layout.fillWidth: true
                implicitHeight: warning.implicitHeight + 24
                radius: 8
                color: Qt.rgba(Theme.orange.r, Theme.orange.g, Theme.orange.b, 0.1)

                RowLayout {
                    id: warning
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width - 24)
                    spacing: 8
                    SymbolIcon {
                        symbol: "exclamationmark.triangle.fill"
                        size: 16
                        color: Theme.orange
                    }
                    Label {
                        Layout.fillWidth: true
                        text: presenter.dangerWarning
                        wrapMode: Text.Wrap
                        font: Theme.callout
                        color: Theme.secondary
                    }
                }
            }

            CheckBox {
                id: dontAsk
                Layout.alignment: Qt.AlignLeft
                padding: 0
                spacing: 8
                text: "Don't ask again for this tool"
                checked: presenter.dontAskAgain
                onToggled: presenter.dontAskAgain = checked
                indicator: Rectangle {
                    x: dontAsk.leftPadding
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 16
                    implicitHeight: 16
                    radius: 4
                    color: dontAsk.checked ? Theme.accent : Theme.controlBackground
                    border.color: dontAsk.visualFocus ? Theme.accent : (dontAsk.checked ? Theme.accent : Theme.tertiary)
                    border.width: dontAsk.visualFocus ? 2 : 1
                    SymbolIcon {
                        anchors.centerIn: parent
                        visible: dontAsk.checked
                        symbol: "checkmark"
                        size: 13
                        color: "white"
                    }
                }
                contentItem: Label {
                    leftPadding: dontAsk.indicator.width + dontAsk.spacing
                    verticalAlignment: Text.AlignVCenter
                    text: dontAsk.text
                    font: Theme.callout
                    color: Theme.primary
                }
            }

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 16

                BorderedButton {
                    id: denyButton
                    text: "Deny"
                    focus: true
                    onClicked: presenter.deny()
                }
                BorderedButton {
                    text: "Allow"
                    prominent: true
                    onClicked: presenter.allow()
                }
            }
        }
    }
}
