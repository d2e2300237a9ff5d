import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// The chat column's header: the active folder with its index state, the switch between the two
// answer modes and the toolbar (re-index, folder, export, history, filters, settings). Buttons
// set the window's flags or emit its requests; their help texts are tooltips and accessible names.
RowLayout {
    id: header
    required property ChatViewModel viewModel
    required property ChatWindowState windowState
    readonly property bool hasMessages: viewModel.messages.count > 0
    readonly property string filtersHelp: "Search Filters" + (viewModel.searchFiltersActive ? " (Active)" : "")
    readonly property bool menuOpen: exportMenu.opened

    spacing: 12

    function openExportMenu() {
        exportMenu.popup(exportButton, 0, exportButton.height + 4)
    }

    RowLayout {
        id: folderBlock
        objectName: "folderBlock"
        Layout.minimumWidth: 100
        Layout.maximumWidth: 200
        Layout.preferredWidth: implicitWidth
        Layout.fillWidth: true
        spacing: 8

        SymbolIcon {
            symbol: "folder.fill"
            size: 14
            color: Theme.blue
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Label {
                objectName: "folderName"
                Layout.fillWidth: true
                text: header.viewModel.activeFolderName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: Theme.callout.pixelSize
                font.weight: Font.DemiBold
                color: Theme.primary
            }
            Label {
                text: header.viewModel.folderIndexed ? "Indexed" : "Not indexed"
                font: Theme.caption2
                color: Theme.secondary
            }
        }
    }

    Item {
        Layout.fillWidth: true
    }

    Rectangle {
        objectName: "modeSwitch"
        implicitWidth: modes.implicitWidth + 4
        implicitHeight: modes.implicitHeight + 4
        radius: 8
        color: Qt.rgba(Theme.quaternary.r, Theme.quaternary.g, Theme.quaternary.b, Theme.quaternary.a * 0.5)

        Row {
            id: modes
            x: 2
            y: 2
            spacing: 2
            ModeButton {
                mode: "Chat"
                symbol: "sparkles"
                help: "AI assistant answers based on your documents"
                selectedFill: Theme.blue
            }
            ModeButton {
                mode: "Search"
                symbol: "magnifyingglass"
                help: "Direct search results from your documents"
                selectedFill: Theme.gray
            }
        }
    }

    RowLayout {
        objectName: "toolbar"
        spacing: 8

        ModernButton {
            visible: header.viewModel.folderIndexed
            enabled: !header.viewModel.isLoading
            symbol: "arrow.clockwise"
            help: "Re-index folder"
            onClicked: header.windowState.requestReindex()
        }
        ModernButton {
            symbol: "folder"
            help: "Change folder"
            onClicked: header.windowState.showingFolderPicker = true
        }
        ToolbarDivider {}
        ModernButton {
            id: exportButton
            symbol: "arrow.up.doc"
            help: "Export"
            onClicked: header.openExportMenu()

            Menu {
                id: exportMenu
                objectName: "exportMenu"
                margins: 8
                enter: null
                exit: null
                padding: 4
                background: Rectangle {
                    implicitWidth: 210
                    radius: 8
                    color: Theme.controlBackground
                    border.color: Theme.separator
                }
                ExportItem {
                    text: "Export as Markdown"
                    symbol: "arrow.down.doc"
                    onTriggered: header.windowState.exportThreadRequested()
                }
                ExportItem {
                    text: "Copy to Clipboard"
                    symbol: "doc.on.clipboard"
                    onTriggered: header.windowState.copyThreadRequested()
                }
            }
        }
        ModernButton {
            symbol: "clock"
            help: "History & Saved"
            onClicked: header.windowState.showSavedQueries = true
        }
        ModernButton {
            objectName: "filtersButton"
            symbol: "slider.horizontal.3"
            help: header.filtersHelp
            symbolColor: header.viewModel.searchFiltersActive ? Theme.accent : Theme.primary
            symbolScale: header.viewModel.searchFiltersActive ? 1.05 : 1
            // Spring of response 0.3 s and damping fraction 0.7 (stiffness ≈ 439 → 7.0, damping ≈ 29.3 → 0.47).
            Behavior on symbolScale {
                SpringAnimation { spring: 7.0; damping: 0.47; epsilon: 0.001 }
            }
            onClicked: header.windowState.showAdvancedSearch = true
        }
        ToolbarDivider {}
        ModernButton {
            symbol: "gearshape"
            help: "Settings"
            onClicked: header.windowState.showSettings = true
        }
    }

    component ToolbarDivider: Rectangle {
        implicitWidth: 1
        implicitHeight: 16
        color: Theme.separator
    }

    // One answer mode: selected while `searchMode` is `mode`; the chat button then carries the
    // AI service's status dot.
    component ModeButton: Button {
        id: modeButton
        required property string mode
        required property string symbol
        required property string help
        required property color selectedFill
        readonly property bool selected: header.viewModel.searchMode === mode
        readonly property color ink: selected ? "white" : Theme.secondary
        // The selection's spring: response 0.25 s, damping fraction 0.8 (stiffness ≈ 632 → 10.1,
        // damping ≈ 40.2 → 0.64).
        property real selection: selected ? 1 : 0
        Behavior on selection {
            SpringAnimation { spring: 10.1; damping: 0.64; epsilon: 0.001 }
        }

        text: mode
        leftPadding: 8
        rightPadding: 8
        topPadding: 5
        bottomPadding: 5
        hoverEnabled: true
        focusPolicy: Qt.TabFocus
        onClicked: header.viewModel.searchMode = mode

        contentItem: Row {
            spacing: 4
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                symbol: modeButton.symbol
                size: 10
                color: modeButton.ink
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: modeButton.mode
                font.family: Theme.fontFamily
                font.pixelSize: 11
                font.weight: Font.Medium
                color: modeButton.ink
            }
            Rectangle {
                objectName: "statusDot"
                anchors.verticalCenter: parent.verticalCenter
                visible: modeButton.mode === "Chat" && modeButton.selected
                width: 5
                height: 5
                radius: 2.5
                color: header.viewModel.ollamaAvailable ? Theme.green : Theme.orange
            }
        }
        background: Rectangle {
            radius: 6
            opacity: Math.max(0, Math.min(1, modeButton.selection))
            gradient: Gradient {
                GradientStop { position: 0; color: modeButton.mode === "Chat" ? Qt.lighter(modeButton.selectedFill, 1.15) : modeButton.selectedFill }
                GradientStop { position: 1; color: modeButton.selectedFill }
            }
        }

        ToolTip.visible: hovered
        ToolTip.text: help
        ToolTip.delay: 600
        Accessible.description: help
    }

    component ExportItem: MenuItem {
        id: item
        required property string symbol
        enabled: header.hasMessages
        implicitHeight: 28
        leftPadding: 8
        rightPadding: 12
        contentItem: Row {
            spacing: 8
            opacity: item.enabled ? 1 : 0.4
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                symbol: item.symbol
                size: 14
                color: item.highlighted ? "white" : Theme.primary
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: item.text
                font: Theme.body
                color: item.highlighted ? "white" : Theme.primary
            }
        }
        background: Rectangle {
            radius: 5
            color: item.highlighted && item.enabled ? Theme.accent : "transparent"
        }
    }
}
