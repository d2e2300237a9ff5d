import QtQuick
import QtQuick.Controls
import VexTalk

// The left cluster of the composer's control row: the chat/search mode toggle, the agent
// toggle (chat mode only; the view model keeps its value while it is hidden), the model
// button, a divider and the prompt library button. Each button's tooltip is also its
// accessible name. The toggles' fills follow their state on the mode spring.
//
// The model picker (`modelPickerView`, the module's ModelPicker) shows in a
// popover below the model button, its arrow on top (above it when the window ends below the
// button), while `showModelPicker` is set; it gets
// `windowState` and closes by clearing that flag, as a click outside the popover does.
Row {
    id: controls
    property ChatViewModel viewModel
    property ChatWindowState windowState

    readonly property bool chatMode: viewModel ? viewModel.searchMode === "Chat" : true
    readonly property bool agentOn: viewModel ? viewModel.agentModeEnabled : false
    property url modelPickerView: windowState ? windowState.viewUrl("ModelPicker") : ""
    readonly property bool modelPickerShown: windowState !== null && windowState.showModelPicker
                                             && modelPickerView.toString().length > 0
    onModelPickerShownChanged: modelPickerShown ? modelPopover.open() : modelPopover.close()

    spacing: 8

    // `base` at `share` (0 to 1, clamped: the spring overshoots) of its opacity.
    function faded(base, share) {
        return Qt.rgba(base.r, base.g, base.b, Math.max(0, Math.min(1, share)))
    }

    component ModeSpring: SpringAnimation {
        spring: 6
        damping: 0.45
        epsilon: 0.01
    }

    AbstractButton {
        id: modeToggle
        objectName: "modeToggle"
        readonly property string help: controls.chatMode ? "Chat mode (AI-powered)" : "Search mode (direct results)"
        property real fill: controls.chatMode ? 1 : 0
        Behavior on fill { ModeSpring {} }

        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: 32
        implicitHeight: 32
        hoverEnabled: true
        opacity: down ? 0.6 : 1
        Accessible.name: help
        ToolTip.text: help
        ToolTip.visible: hovered
        ToolTip.delay: 600
        onClicked: if (controls.viewModel) controls.viewModel.searchMode = controls.chatMode ? "Search" : "Chat"

        background: Rectangle {
            radius: 8
            color: controls.faded(Theme.accent, modeToggle.fill)
            border.width: modeToggle.visualFocus ? 2 : 0
            border.color: Theme.accent
        }
        contentItem: Item {
            SymbolIcon {
                anchors.centerIn: parent
                symbol: controls.chatMode ? "sparkles" : "magnifyingglass"
                size: 14
                font.weight: Font.DemiBold
                color: controls.chatMode ? "white" : Theme.secondary
                Accessible.ignored: true
            }
        }
    }

    AbstractButton {
        id: agentToggle
        objectName: "agentToggle"
        readonly property string help: controls.agentOn ? "Agent mode ON - AI can use tools (files, shell, AppleScript)"
                                                        : "Enable Agent mode for AI to use tools"
        readonly property color foreground: controls.agentOn ? "white" : Theme.secondary
        property real fill: controls.agentOn ? 1 : 0
        Behavior on fill { ModeSpring {} }

        anchors.verticalCenter: parent.verticalCenter
        visible: controls.chatMode
        leftPadding: 10
        rightPadding: 10
        topPadding: 6
        bottomPadding: 6
        hoverEnabled: true
        opacity: down ? 0.6 : 1
        Accessible.name: help
        ToolTip.text: help
        ToolTip.visible: hovered
        ToolTip.delay: 600
        onClicked: if (controls.viewModel) controls.viewModel.agentModeEnabled = !controls.agentOn

        background: Rectangle {
            radius: 8
            color: controls.faded(Theme.purple, agentToggle.fill)
            border.width: agentToggle.visualFocus ? 2 : 0
            border.color: Theme.accent
        }
        contentItem: Row {
            spacing: 4
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                symbol: "wand.and.stars"
                size: 12
                font.weight: Font.DemiBold
                color: agentToggle.foreground
                Accessible.ignored: true
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: "Agent"
                font.family: Theme.fontFamily
                font.pixelSize: 11
                font.weight: Font.Medium
                color: agentToggle.foreground
                Accessible.ignored: true
            }
        }
    }

    ToolbarButton {
        id: modelButton
        objectName: "modelButton"
        anchors.verticalCenter: parent.verticalCenter
        symbol: "arrow.triangle.swap"
        help: "Switch model"
        onClicked: if (controls.windowState) controls.windowState.showModelPicker = !controls.windowState.showModelPicker

        Popup {
            id: modelPopover
            objectName: "modelPopover"
            readonly property int arrowSize: 8
            // Above the button when the window has no room below it (the composer sits at the
            // bottom); the arrow then points down. The content's own height decides: the
            // popover's height is cut to the window.
            readonly property bool above: opened && modelButton.mapToItem(null, 0, modelButton.height).y + arrowSize
                                          + implicitHeight > modelButton.Window.height
            x: (modelButton.width - width) / 2
            y: above ? -implicitHeight - arrowSize : modelButton.height + arrowSize
            padding: 12
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
            onClosed: if (controls.windowState) controls.windowState.showModelPicker = false

            contentItem: ViewSlot {
                active: modelPopover.opened || modelPopover.visible
                view: controls.modelPickerView
                viewProperties: ({ windowState: controls.windowState })
            }
            background: Item {
                Rectangle {
                    anchors.fill: parent
                    radius: 10
                    color: Theme.controlBackground
                    border.width: 1
                    border.color: Theme.separator
                }
                // The arrow pointing at the button.
                Rectangle {
                    x: (parent.width - width) / 2
                    y: modelPopover.above ? parent.height - height / 2 : -height / 2
                    width: modelPopover.arrowSize * 1.5
                    height: width
                    rotation: 45
                    color: Theme.controlBackground
                    border.width: 1
                    border.color: Theme.separator
                }
                Rectangle {
                    x: (parent.width - width) / 2
                    y: modelPopover.above ? parent.height - height - 1 : 1
                    width: modelPopover.arrowSize * 2.5
                    height: modelPopover.arrowSize
                    color: Theme.controlBackground
                }
            }
        }
    }

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 1
        height: 16
        color: Theme.separator
    }

    ToolbarButton {
        objectName: "promptsButton"
        anchors.verticalCenter: parent.verticalCenter
        symbol: "lightbulb"
        help: "Prompts Library (Ctrl+P)"
        onClicked: if (controls.windowState) controls.windowState.showPromptsLibrary = true
    }
}
