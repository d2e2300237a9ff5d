import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// The saved searches sheet, 400 x 500: the tabs "Saved" (the saved queries with their
// favourite star, load arrow and context menu) and "History" (the recent searches with their
// reuse arrow and "Clear History"), and the save dialog of "Save Current". Its view state is
// `sheet` (SavedSearchesModel), made afresh with each showing, which loads both lists when the
// sheet comes on screen. Loading a query or reusing an entry fills the composer and the filters
// and closes the sheet; nothing is searched. A click on a row outside its buttons does nothing.
// An open dialog or menu takes Escape first (`menuOpen`). Emits `dismissed()` to close.
FocusScope {
    id: root
    required property ChatViewModel viewModel
    signal dismissed()
    readonly property bool menuOpen: saveDialog.opened || rowMenu.opened
    readonly property alias sheet: sheet
    // The shown tab: 0 "Saved", 1 "History".
    property alias currentTab: tabs.currentIndex
    // Changes animate once the lists of the showing are loaded.
    property bool settled: false

    // The row menu of a saved query, at `position` in `row` (its centre when not given).
    function openRowMenu(row, position) {
        rowMenu.queryId = row.queryId
        rowMenu.isFavorite = row.isFavorite
        rowMenu.popup(row, position ? position.x : row.width / 2, position ? position.y : row.height / 2)
    }

    implicitWidth: 400
    implicitHeight: 500
    focus: true

    SavedSearchesModel {
        id: sheet
        viewModel: root.viewModel
    }

    Component.onCompleted: {
        sheet.appear()
        settled = true
    }
    Keys.onEscapePressed: if (!menuOpen) root.dismissed()

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.separator
    }
    // A borderless button showing only a symbol; its help text is the tool tip and the name.
    component IconButton: Button {
        id: iconButton
        property string symbol
        property real symbolSize: 16
        property color symbolColor: Theme.primary
        property real symbolScale: 1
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
            scale: iconButton.symbolScale
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            Behavior on scale { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        }
        background: null
        ToolTip.visible: hovered && help.length > 0
        ToolTip.text: help
        ToolTip.delay: 600
        Accessible.name: help
    }
    // The image, title and line of an empty tab; it fades and scales from 0.95 in and out.
    component EmptyState: ColumnLayout {
        property bool shown: false
        property alias symbol: emptyIcon.symbol
        property alias title: emptyTitle.text
        property alias message: emptyMessage.text
        spacing: 12
        visible: opacity > 0
        opacity: shown ? 1 : 0
        scale: 0.95 + 0.05 * opacity
        Behavior on opacity { enabled: root.settled; NumberAnimation { duration: 200 } }
        SymbolIcon {
            id: emptyIcon
            Layout.alignment: Qt.AlignHCenter
            size: 40
            color: Theme.secondary
            opacity: 0.6
            Accessible.ignored: true
        }
        Label {
            id: emptyTitle
            Layout.alignment: Qt.AlignHCenter
            font: Theme.headline
            color: Theme.secondary
        }
        Label {
            id: emptyMessage
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 300
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font: Theme.caption
            color: Theme.secondary
        }
    }
    // A row's frame: the accent fill at 0.05 while the pointer is over it.
    component RowFrame: Rectangle {
        id: frame
        readonly property bool hovering: hover.hovered
        default property alias content: rowContent.data
        width: ListView.view ? ListView.view.width - 16 : 0
        x: 8
        implicitHeight: rowContent.implicitHeight + 8 + 12
        radius: 6
        color: hovering ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.05) : "transparent"
        Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
        HoverHandler { id: hover }
        RowLayout {
            id: rowContent
            x: 8
            y: 10
            width: parent.width - 16
            spacing: 12
        }
    }
    component TabChoice: TabButton {
        id: tab
        property string symbol
        font: Theme.callout
        contentItem: Item {
            implicitWidth: tabLabel.implicitWidth
            implicitHeight: tabLabel.implicitHeight
            Row {
                id: tabLabel
                anchors.centerIn: parent
                spacing: 6
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: tab.symbol
                    size: 12
                    color: tab.checked ? Theme.accent : Theme.secondary
                    Accessible.ignored: true
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: tab.text
                    font: tab.font
                    color: tab.checked ? Theme.primary : Theme.secondary
                }
            }
        }
        background: Rectangle {
            radius: 5
            color: tab.checked ? Theme.controlBackground : "transparent"
            border.color: tab.checked ? Theme.separator : "transparent"
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 12
            Label {
                text: "Saved Queries"
                font: Theme.headline
                color: Theme.primary
            }
            Item { Layout.fillWidth: true }
            Button {
                id: saveCurrent
                objectName: "saveCurrentButton"
                text: "Save Current"
                implicitHeight: 22
                leftPadding: 8
                rightPadding: 10
                topPadding: 0
                bottomPadding: 0
                focusPolicy: Qt.TabFocus
                onClicked: sheet.openSaveDialog()
                contentItem: Row {
                    spacing: 4
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "plus.circle.fill"
                        size: 12
                        color: "white"
                        Accessible.ignored: true
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: saveCurrent.text
                        font: Theme.caption
                        color: "white"
                    }
                }
                background: Rectangle {
                    radius: 5
                    color: saveCurrent.down ? Qt.darker(Theme.accent, 1.2) : Theme.accent
                }
            }
            IconButton {
                objectName: "closeSavedQueries"
                symbol: "xmark.circle.fill"
                symbolSize: 18
                symbolColor: Theme.secondary
                help: "Close"
                onClicked: root.dismissed()
            }
        }

        Divider {}

        TabBar {
            id: tabs
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            Layout.bottomMargin: 4
            spacing: 2
            padding: 2
            background: Rectangle {
                radius: 7
                color: Theme.quaternary
            }
            TabChoice {
                text: "Saved"
                symbol: "star.fill"
                width: 110
            }
            TabChoice {
                text: "History"
                symbol: "clock"
                width: 110
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex

            Item {
                ListView {
                    id: savedList
                    objectName: "savedList"
                    anchors.fill: parent
                    visible: opacity > 0
                    opacity: sheet.savedRows.count > 0 ? 1 : 0
                    scale: 0.95 + 0.05 * opacity
                    Behavior on opacity { enabled: root.settled; NumberAnimation { duration: 200 } }
                    clip: true
                    topMargin: 4
                    bottomMargin: 8
                    spacing: 2
                    boundsBehavior: Flickable.StopAtBounds
                    model: sheet.savedRows
                    ScrollBar.vertical: ScrollBar {}
                    delegate: SavedQueryRow {}
                    add: Transition {
                        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 250 }
                        NumberAnimation { property: "x"; from: -savedList.width; to: 8; duration: 250; easing.type: Easing.OutQuad }
                    }
                    remove: Transition {
                        NumberAnimation { property: "opacity"; to: 0; duration: 250 }
                        NumberAnimation { property: "x"; to: savedList.width; duration: 250; easing.type: Easing.InQuad }
                    }
                    displaced: Transition {
                        NumberAnimation { properties: "x,y"; duration: 250; easing.type: Easing.OutQuad }
                    }
                }
                EmptyState {
                    objectName: "savedEmptyState"
                    anchors.centerIn: parent
                    shown: sheet.savedRows.count === 0
                    symbol: "magnifyingglass"
                    title: "No saved queries yet"
                    message: "Save your frequently used searches for quick access"
                }
            }

            Item {
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 0
                    visible: opacity > 0
                    opacity: sheet.historyRows.count > 0 ? 1 : 0
                    scale: 0.95 + 0.05 * opacity
                    Behavior on opacity { enabled: root.settled; NumberAnimation { duration: 200 } }

                    ListView {
                        id: historyList
                        objectName: "historyList"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        topMargin: 4
                        bottomMargin: 8
                        spacing: 2
                        boundsBehavior: Flickable.StopAtBounds
                        model: sheet.historyRows
                        ScrollBar.vertical: ScrollBar {}
                        delegate: HistoryRow {}
                        add: Transition {
                            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 250 }
                            NumberAnimation { property: "y"; from: -40; duration: 250; easing.type: Easing.OutQuad }
                        }
                        remove: Transition {
                            NumberAnimation { property: "opacity"; to: 0; duration: 250 }
                            NumberAnimation { property: "y"; to: historyList.height; duration: 250; easing.type: Easing.InQuad }
                        }
                        displaced: Transition {
                            NumberAnimation { properties: "x,y"; duration: 250; easing.type: Easing.OutQuad }
                        }
                    }
                    Divider {}
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        Layout.topMargin: 8
                        Layout.bottomMargin: 8
                        Item { Layout.fillWidth: true }
                        Button {
                            id: clearHistory
                            objectName: "clearHistoryButton"
                            text: "Clear History"
                            visible: sheet.historyRows.count > 0
                            flat: true
                            padding: 0
                            focusPolicy: Qt.TabFocus
                            background: null
                            contentItem: Label {
                                text: clearHistory.text
                                font: Theme.callout
                                color: Theme.red
                            }
                            onClicked: sheet.clearHistory()
                        }
                    }
                }
                EmptyState {
                    objectName: "historyEmptyState"
                    anchors.centerIn: parent
                    shown: sheet.historyRows.count === 0
                    symbol: "clock"
                    title: "No search history"
                    message: "Your recent searches will appear here"
                }
            }
        }
    }

    component SavedQueryRow: RowFrame {
        id: row
        required property string queryId
        required property string name
        required property string details
        required property bool isFavorite
        required property string lastUsed
        objectName: "savedRow"

        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: (eventPoint) => root.openRowMenu(row, eventPoint.position)
        }

        IconButton {
            objectName: "favoriteButton"
            Layout.alignment: Qt.AlignVCenter
            symbol: row.isFavorite ? "star.fill" : "star"
            symbolColor: row.isFavorite ? Theme.yellow : Theme.secondary
            symbolScale: row.isFavorite ? 1.1 : 1
            help: row.isFavorite ? "Remove from Favorites" : "Add to Favorites"
            onClicked: sheet.toggleFavorite(row.queryId)
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Label {
                Layout.fillWidth: true
                text: row.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: Theme.headline
                color: Theme.primary
            }
            Label {
                Layout.fillWidth: true
                text: row.details
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.caption
                color: Theme.secondary
            }
            Row {
                spacing: 4
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "clock"
                    size: 10
                    color: Theme.secondary
                    Accessible.ignored: true
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.lastUsed
                    font: Theme.caption2
                    color: Theme.secondary
                }
            }
        }
        IconButton {
            objectName: "loadButton"
            Layout.alignment: Qt.AlignVCenter
            symbol: "arrow.right.circle.fill"
            symbolSize: 20
            symbolColor: Theme.accent
            symbolScale: row.hovering ? 1.15 : 1
            help: "Load this query"
            onClicked: {
                sheet.loadQuery(row.queryId)
                root.dismissed()
            }
        }
    }

    component HistoryRow: RowFrame {
        id: row
        required property string entryId
        required property string displayText
        required property string resultsText
        required property string created
        objectName: "historyRow"

        SymbolIcon {
            Layout.alignment: Qt.AlignVCenter
            symbol: "magnifyingglass"
            size: 16
            color: Theme.secondary
            scale: row.hovering ? 1.1 : 1
            Behavior on scale { NumberAnimation { duration: 150 } }
            Accessible.ignored: true
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Label {
                Layout.fillWidth: true
                text: row.displayText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: Theme.body
                color: Theme.primary
            }
            Row {
                spacing: 8
                Row {
                    spacing: 2
                    anchors.verticalCenter: parent.verticalCenter
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "doc.text"
                        size: 10
                        color: Theme.secondary
                        Accessible.ignored: true
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.resultsText
                        font: Theme.caption2
                        color: Theme.secondary
                    }
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "•"
                    font: Theme.caption2
                    color: Theme.secondary
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.created
                    font: Theme.caption2
                    color: Theme.secondary
                }
            }
        }
        IconButton {
            objectName: "reuseButton"
            Layout.alignment: Qt.AlignVCenter
            symbol: "arrow.right.circle"
            symbolSize: 20
            symbolColor: Theme.accent
            symbolScale: row.hovering ? 1.15 : 1
            help: "Reuse this search"
            onClicked: {
                sheet.reuseHistoryEntry(row.entryId)
                root.dismissed()
            }
        }
    }

    Menu {
        id: rowMenu
        objectName: "savedQueryMenu"
        property string queryId
        property bool isFavorite: false
        margins: 8
        padding: 4
        enter: null
        exit: null
        background: ContextMenuBackground {}

        ContextMenuItem {
            text: "Load Query"
            symbol: "arrow.right"
            onTriggered: {
                sheet.loadQuery(rowMenu.queryId)
                root.dismissed()
            }
        }
        ContextMenuItem {
            text: rowMenu.isFavorite ? "Remove from Favorites" : "Add to Favorites"
            symbol: rowMenu.isFavorite ? "star.slash" : "star"
            onTriggered: sheet.toggleFavorite(rowMenu.queryId)
        }
        MenuSeparator {}
        ContextMenuItem {
            text: "Delete"
            symbol: "trash"
            destructive: true
            onTriggered: sheet.deleteQuery(rowMenu.queryId)
        }
    }

    // The save dialog over the sheet. Escape answers "Cancel", Return "Save" while it is enabled.
    Popup {
        id: saveDialog
        objectName: "saveDialog"
        parent: root
        anchors.centerIn: parent
        width: Math.min(350, root.width - 16)
        modal: true
        focus: true
        padding: 16
        closePolicy: Popup.CloseOnEscape
        onOpened: nameField.field.forceActiveFocus()
        onClosed: if (sheet.showSaveDialog) sheet.closeSaveDialog()

        Connections {
            target: sheet
            function onShowSaveDialogChanged() {
                if (sheet.showSaveDialog)
                    saveDialog.open()
                else
                    saveDialog.close()
            }
        }

        Overlay.modal: Rectangle {
            color: Qt.rgba(0, 0, 0, Theme.dark ? 0.45 : 0.25)
        }
        background: Rectangle {
            radius: 12
            color: Theme.windowBackground
            border.color: Theme.separator
        }

        contentItem: ColumnLayout {
            objectName: "saveDialogContent"
            spacing: 16
            Keys.onReturnPressed: sheet.save()
            Keys.onEnterPressed: sheet.save()

            Label {
                text: "Save Current Search"
                font: Theme.headline
                color: Theme.primary
            }
            RoundedField {
                id: nameField
                objectName: "queryNameField"
                Layout.fillWidth: true
                target: sheet
                setting: "newQueryName"
                placeholder: "Query name"
            }
            Label {
                objectName: "currentQuery"
                Layout.fillWidth: true
                text: "Current query: " + root.viewModel.inputText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.caption
                color: Theme.secondary
            }
            Label {
                objectName: "saveFilters"
                Layout.fillWidth: true
                visible: root.viewModel.searchFiltersActive
                text: root.viewModel.searchFiltersDescription
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.caption2
                color: Theme.secondary
            }
            Label {
                objectName: "saveFailure"
                Layout.fillWidth: true
                visible: sheet.saveFailure.length > 0
                text: sheet.saveFailure
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.caption
                color: Theme.red
            }
            RowLayout {
                Layout.fillWidth: true
                BorderedButton {
                    objectName: "cancelSave"
                    text: "Cancel"
                    onClicked: sheet.closeSaveDialog()
                }
                Item { Layout.fillWidth: true }
                BorderedButton {
                    objectName: "saveButton"
                    text: "Save"
                    prominent: true
                    enabled: sheet.canSave
                    onClicked: sheet.save()
                }
            }
        }
    }
}
