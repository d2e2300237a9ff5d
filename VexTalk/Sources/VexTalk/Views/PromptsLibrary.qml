import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// The prompt library sheet of the chat window, 800 x 600 (less when the window is smaller: the
// grid scrolls): the header, the search field, the category chips with the favourites switch,
// and the grid of cards or the empty state; "New Prompt" opens the form over it. Picking a card
// emits `promptSelected(template)`, then `dismissed()`. Its state lives in `model`
// (PromptLibraryModel), made afresh and loaded with each showing, over the database of
// `viewModel` (the shared one without it). Every stored text shows as plain text.
Item {
    id: root
    objectName: "promptsLibrary"
    property ChatViewModel viewModel
    readonly property PromptLibraryModel model: library
    // The form's own keys take Escape while it is open.
    readonly property bool keepsEscape: library.showingNewPromptSheet
    readonly property NewPromptForm newPromptForm: formLoader.item ? formLoader.item.form : null
    signal dismissed()
    signal promptSelected(var template)

    function choose(promptId) {
        root.promptSelected(library.promptTemplate(promptId))
        root.dismissed()
    }

    implicitWidth: 800
    implicitHeight: 600

    PromptLibraryModel {
        id: library
        viewModel: root.viewModel
    }

    Component.onCompleted: {
        library.load()
        if (!library.showingNewPromptSheet)
            searchField.forceActiveFocus()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "libraryHeader"
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 8

            SymbolIcon {
                symbol: "lightbulb.fill"
                size: 18
                color: Theme.yellow
            }
            Label {
                text: "Prompts Library"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.title2.pixelSize
                font.weight: Font.Bold
                color: Theme.primary
            }
            Item { Layout.fillWidth: true }
            PrimaryButton {
                objectName: "newPromptButton"
                text: "New Prompt"
                symbol: "plus.circle.fill"
                leftPadding: 12
                rightPadding: 12
                topPadding: 6
                bottomPadding: 6
                focusPolicy: Qt.TabFocus
                onClicked: library.showingNewPromptSheet = true
            }
            IconButton {
                objectName: "closeLibraryButton"
                symbol: "xmark.circle.fill"
                symbolSize: 18
                symbolColor: Theme.secondary
                help: "Close"
                onClicked: root.dismissed()
            }
        }

        Divider {}

        ColumnLayout {
            objectName: "libraryFilters"
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 12

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: searchRow.implicitHeight + 20
                radius: 8
                color: Qt.rgba(Theme.textBackground.r, Theme.textBackground.g, Theme.textBackground.b, 0.5)
                border.width: 1
                border.color: Theme.separator

                RowLayout {
                    id: searchRow
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 8

                    SymbolIcon {
                        symbol: "magnifyingglass"
                        size: 14
                        color: Theme.secondary
                    }
                    TextField {
                        id: searchField
                        objectName: "promptSearchField"
                        Layout.fillWidth: true
                        padding: 0
                        background: null
                        placeholderText: "Search prompts..."
                        placeholderTextColor: Theme.tertiary
                        text: library.searchText
                        font: Theme.body
                        color: Theme.primary
                        selectByMouse: true
                        Accessible.name: "Search prompts..."
                        onTextEdited: library.searchText = text
                    }
                    IconButton {
                        objectName: "clearPromptSearch"
                        visible: library.searchText.length > 0
                        symbol: "xmark.circle.fill"
                        symbolSize: 14
                        symbolColor: Theme.secondary
                        help: "Clear Search"
                        onClicked: library.clearSearch()
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Flickable {
                    objectName: "promptCategoryChips"
                    Layout.fillWidth: true
                    implicitHeight: chips.implicitHeight
                    contentWidth: chips.implicitWidth
                    flickableDirection: Flickable.HorizontalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true

                    Row {
                        id: chips
                        spacing: 8
                        Chip {
                            title: "All"
                            category: ""
                        }
                        Repeater {
                            model: library.categories
                            Chip {
                                required property string modelData
                                title: modelData
                                category: modelData
                            }
                        }
                    }
                }
                IconButton {
                    objectName: "favoritesOnlyButton"
                    symbol: library.showFavoritesOnly ? "star.fill" : "star"
                    symbolSize: 16
                    symbolColor: library.showFavoritesOnly ? Theme.yellow : Theme.secondary
                    help: "Show favorites only"
                    Accessible.checkable: true
                    Accessible.checked: library.showFavoritesOnly
                    onClicked: library.showFavoritesOnly = !library.showFavoritesOnly
                }
            }
        }

        Divider {}

        Item {
            id: content
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            GridView {
                id: grid
                objectName: "promptGrid"
                // 16 of inset at each side; each cell holds its card and the 16 after it, so
                // the grid is moved by half of that to be centred.
                readonly property var columns: library.gridColumns(content.width - 32)
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.horizontalCenterOffset: 8
                width: columns.count * cellWidth
                visible: library.cards.count > 0
                topMargin: 16
                cellWidth: columns.width + 16
                cellHeight: 180 + 16
                boundsBehavior: Flickable.StopAtBounds
                model: library.cards
                // At the sheet's edge rather than the grid's.
                ScrollBar.vertical: ScrollBar {
                    parent: content
                    x: content.width - width
                    y: 0
                    height: content.height
                }

                delegate: Item {
                    id: cell
                    required property string promptId
                    required property string title
                    required property string prompt
                    required property string category
                    required property string icon
                    required property bool isBuiltin
                    required property bool isFavorite
                    required property string badgeColor

                    width: grid.cellWidth
                    height: grid.cellHeight

                    PromptCard {
                        width: grid.columns.width
                        height: 180
                        title: cell.title
                        prompt: cell.prompt
                        category: cell.category
                        symbol: cell.icon
                        isBuiltin: cell.isBuiltin
                        isFavorite: cell.isFavorite
                        badgeColor: cell.badgeColor
                        deletable: !cell.isBuiltin
                        onSelected: root.choose(cell.promptId)
                        onFavoriteToggled: library.toggleFavorite(cell.promptId)
                        onDeleteRequested: library.deletePrompt(cell.promptId)
                    }
                }
            }

            ColumnLayout {
                objectName: "promptsEmptyState"
                anchors.fill: parent
                anchors.margins: 16
                visible: library.cards.count === 0
                spacing: 16

                Item { Layout.fillHeight: true }
                SymbolIcon {
                    Layout.alignment: Qt.AlignHCenter
                    symbol: "tray"
                    size: 48
                    color: Theme.tertiary
                }
                Label {
                    objectName: "emptyMessage"
                    Layout.fillWidth: true
                    text: library.emptyMessage
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.title3.pixelSize
                    font.weight: Font.Medium
                    color: Theme.primary
                }
                Label {
                    objectName: "emptyDetail"
                    Layout.fillWidth: true
                    visible: library.emptyDetail.length > 0
                    text: library.emptyDetail
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    font: Theme.callout
                    color: Theme.secondary
                }
                Item { Layout.fillHeight: true }
            }
        }
    }

    // The new-prompt form, a sheet over the library; made afresh with each showing.
    Loader {
        id: formLoader
        anchors.fill: parent
        z: 10
        active: library.showingNewPromptSheet
        sourceComponent: Item {
            readonly property alias form: sheet.form

            SheetBackdrop {}

            Rectangle {
                anchors.centerIn: parent
                width: Math.min(parent.width - 32, sheet.implicitWidth)
                height: Math.min(parent.height - 32, sheet.implicitHeight)
                radius: 12
                color: Theme.windowBackground
                border.color: Theme.separator
                clip: true

                NewPromptSheet {
                    id: sheet
                    anchors.fill: parent
                    library: root.model
                    onDismissed: library.showingNewPromptSheet = false
                }
            }
        }
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.separator
    }

    // A borderless button showing only a symbol; its help text is the tool tip and the name.
    component IconButton: Button {
        id: iconButton
        property string symbol
        property real symbolSize: 14
        property color symbolColor: Theme.primary
        property string help

        padding: 0
        flat: true
        hoverEnabled: true
        focusPolicy: Qt.TabFocus
        opacity: pressed ? 0.6 : 1
        contentItem: SymbolIcon {
            symbol: iconButton.symbol
            size: iconButton.symbolSize
            color: iconButton.symbolColor
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: null
        ToolTip.visible: hovered && help.length > 0
        ToolTip.text: help
        ToolTip.delay: 600
        Accessible.name: help
    }

    // A category chip: selected while it is the chosen filter ("" for "All").
    component Chip: Button {
        id: chip
        required property string title
        required property string category
        readonly property bool selected: library.selectedCategory === category

        text: title
        leftPadding: 12
        rightPadding: 12
        topPadding: 6
        bottomPadding: 6
        hoverEnabled: true
        focusPolicy: Qt.TabFocus
        onClicked: library.selectCategory(category)
        Accessible.name: title
        Accessible.checkable: true
        Accessible.checked: selected

        contentItem: Label {
            text: chip.title
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption.pixelSize
            font.weight: chip.selected ? Font.DemiBold : Font.Normal
            color: chip.selected ? "white" : Theme.primary
        }
        background: Rectangle {
            radius: height / 2
            color: chip.selected ? Theme.blue : Theme.quaternary
            // Only what the user changes on screen moves: a chip chosen before it shows does not.
            Behavior on color {
                enabled: chip.Window.window !== null && chip.Window.window.visible
                ColorAnimation { duration: 200; easing.type: Easing.InOutQuad }
            }
        }
    }
}
