import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// The conversation sidebar, the chat window's left pane: the header with the new-chat button,
// the search field, the category chips, a divider and the list area (the threads in sections,
// the empty state or the no-results state). Rows select on a click, rename inline on a double
// click and carry their category menu, the delete button and a context menu; deleting asks
// first in a modal dialog. The state lives in `model` (SidebarModel), made afresh with each
// sidebar; every text from the store or the user shows as plain text.
Rectangle {
    id: root
    required property ChatViewModel viewModel
    readonly property SidebarModel model: sidebar
    // A menu or the dialog is open: the window's keys leave it alone then.
    readonly property bool menuOpen: contextMenu.opened || categoryMenu.opened || addCategoryMenu.opened
                                     || deleteDialog.opened

    // The context menu of a thread, at `position` in its row (by default near its start) when
    // the row is built, else at the list's top.
    function openContextMenu(threadId, position) {
        contextMenu.threadId = threadId
        const row = rowItem(threadId)
        contextMenu.isPinned = row ? row.isPinned : false
        contextMenu.category = row ? row.category : ""
        if (row)
            contextMenu.popup(row, position ? position.x : 24, position ? position.y : row.height / 2)
        else
            contextMenu.popup(list, 24, 8)
    }
    // The built row of a thread, or null.
    function rowItem(threadId) {
        const items = list.contentItem.children
        for (let i = 0; i < items.length; ++i) {
            if (items[i].threadId === threadId)
                return items[i]
        }
        return null
    }

    implicitWidth: 240
    color: Theme.controlBackground

    SidebarModel {
        id: sidebar
        viewModel: root.viewModel
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "sidebarHeader"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            spacing: 8

            Label {
                text: "History"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline.pixelSize
                font.weight: Font.DemiBold
                color: Theme.secondary
            }
            Item { Layout.fillWidth: true }
            IconButton {
                objectName: "newChatButton"
                symbol: "plus.circle.fill"
                symbolSize: 18
                symbolColor: Theme.blue
                help: "New Chat"
                onClicked: sidebar.createNewThread()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            implicitHeight: searchRow.implicitHeight + 12
            radius: 8
            color: Qt.rgba(Theme.textBackground.r, Theme.textBackground.g, Theme.textBackground.b, 0.5)
            // On the light control fill the field would not show without its edge.
            border.width: 1
            border.color: Theme.separator

            RowLayout {
                id: searchRow
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                anchors.topMargin: 6
                anchors.bottomMargin: 6
                spacing: 8

                SymbolIcon {
                    symbol: "magnifyingglass"
                    size: 12
                    color: Theme.secondary
                }
                TextField {
                    id: searchField
                    objectName: "searchField"
                    Layout.fillWidth: true
                    padding: 0
                    background: null
                    placeholderText: "Search chats..."
                    placeholderTextColor: Theme.tertiary
                    text: sidebar.searchText
                    font: Theme.callout
                    color: Theme.primary
                    selectByMouse: true
                    Accessible.name: "Search chats..."
                    onTextEdited: sidebar.searchText = text
                }
                IconButton {
                    objectName: "clearSearchButton"
                    visible: sidebar.searchText.length > 0
                    symbol: "xmark.circle.fill"
                    symbolSize: 12
                    symbolColor: Theme.secondary
                    help: "Clear Search"
                    onClicked: sidebar.clearSearch()
                }
            }
        }

        Flickable {
            id: chipBar
            objectName: "categoryChips"
            Layout.fillWidth: true
            implicitHeight: chips.implicitHeight + 16
            contentWidth: chips.implicitWidth + 24
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            // The chips that do not fit fade out at the edge they scroll in from.
            Rectangle {
                parent: chipBar
                anchors.right: parent.right
                width: 28
                height: parent.height
                visible: chipBar.contentX + chipBar.width < chipBar.contentWidth - 1
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Qt.rgba(Theme.controlBackground.r, Theme.controlBackground.g, Theme.controlBackground.b, 0) }
                    GradientStop { position: 1; color: Theme.controlBackground }
                }
            }

            Row {
                id: chips
                x: 12
                y: 8
                spacing: 6
                Chip {
                    title: "All"
                    category: ""
                }
                Repeater {
                    model: sidebar.categories
                    Chip {
                        required property string modelData
                        title: modelData
                        category: modelData
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: list
                objectName: "threadList"
                anchors.fill: parent
                visible: sidebar.listArea === "threadList"
                clip: true
                topMargin: 8
                bottomMargin: 8
                spacing: 2
                boundsBehavior: Flickable.StopAtBounds
                model: sidebar.rows
                ScrollBar.vertical: ScrollBar {}

                section.property: "section"
                section.criteria: ViewSection.FullString
                section.delegate: SectionHeading {}

                delegate: ThreadRow {}
            }

            StateColumn {
                objectName: "emptyState"
                visible: sidebar.listArea === "emptyState"
                symbol: "bubble.left.and.bubble.right"
                text: "No conversations yet"
            }
            StateColumn {
                objectName: "noSearchResults"
                visible: sidebar.listArea === "noSearchResults"
                symbol: "magnifyingglass"
                text: sidebar.noResultsText
            }
        }
    }

    // The thread's menu: pin, rename, its category, delete.
    SidebarMenu {
        id: contextMenu
        objectName: "threadContextMenu"
        property string threadId
        property bool isPinned
        property string category

        SidebarMenuItem {
            text: contextMenu.isPinned ? "Unpin" : "Pin"
            symbol: contextMenu.isPinned ? "pin.slash" : "pin"
            onTriggered: sidebar.togglePin(contextMenu.threadId)
        }
        SidebarMenuItem {
            text: "Rename"
            keepsSymbolRoom: true
            onTriggered: sidebar.startEditing(contextMenu.threadId)
        }
        CategoryMenu {
            id: moveMenu
            title: "Move to Category"
            threadId: contextMenu.threadId
            category: contextMenu.category
        }
        MenuSeparator {}
        SidebarMenuItem {
            text: "Delete"
            keepsSymbolRoom: true
            destructive: true
            onTriggered: sidebar.requestDelete(contextMenu.threadId)
        }
    }

    // The category capsule's menu.
    CategoryMenu {
        id: categoryMenu
        objectName: "categoryMenu"
    }

    // The selected row's menu for a thread without category: the categories with their icons.
    SidebarMenu {
        id: addCategoryMenu
        objectName: "addCategoryMenu"
        property string threadId

        Instantiator {
            model: sidebar.categories
            delegate: SidebarMenuItem {
                required property string modelData
                text: modelData
                symbol: sidebar.categoryIcon(modelData)
                onTriggered: sidebar.setCategory(addCategoryMenu.threadId, modelData)
            }
            onObjectAdded: (index, object) => addCategoryMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => addCategoryMenu.removeItem(object)
        }
    }

    // The confirmation of a deletion, modal over the whole window. Escape answers "Cancel",
    // where the focus starts; Return does not delete.
    Dialog {
        id: deleteDialog
        objectName: "deleteDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(360, parent ? parent.width - 32 : 360)
        modal: true
        closePolicy: Popup.CloseOnEscape
        padding: 20
        onOpened: cancelButton.forceActiveFocus()
        // Escape answers "Cancel".
        onClosed: if (sidebar.showingDeleteConfirmation) sidebar.cancelDelete()

        Connections {
            target: sidebar
            function onShowingDeleteConfirmationChanged() {
                if (sidebar.showingDeleteConfirmation)
                    deleteDialog.open()
                else
                    deleteDialog.close()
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
            spacing: 12
            Label {
                objectName: "deleteDialogTitle"
                Layout.fillWidth: true
                text: "Delete Chat?"
                font: Theme.headline
                color: Theme.primary
            }
            Label {
                objectName: "deleteDialogMessage"
                Layout.fillWidth: true
                text: sidebar.deleteMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.body
                color: Theme.secondary
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 8
                spacing: 8
                Item { Layout.fillWidth: true }
                DialogButton {
                    id: cancelButton
                    text: "Cancel"
                    onClicked: sidebar.cancelDelete()
                }
                DialogButton {
                    text: "Delete"
                    destructive: true
                    onClicked: sidebar.confirmDelete()
                }
            }
        }
    }

    // A borderless button showing only a symbol; its help text is the tool tip and the name.
    component IconButton: Button {
        id: iconButton
        property string symbol
        property real symbolSize: 12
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

    // A chip of the category bar: selected while it is the chosen filter ("" for "All").
    component Chip: Button {
        id: chip
        required property string title
        required property string category
        readonly property bool selected: sidebar.selectedCategoryFilter === category
        readonly property color ink: selected ? "white" : Theme.primary

        text: title
        leftPadding: 10
        rightPadding: 10
        topPadding: 5
        bottomPadding: 5
        hoverEnabled: true
        focusPolicy: Qt.TabFocus
        onClicked: sidebar.selectCategory(category)
        Accessible.name: title
        Accessible.checkable: true
        Accessible.checked: selected

        contentItem: Row {
            spacing: 4
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                symbol: sidebar.categoryIcon(chip.category)
                size: 10
                color: chip.ink
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: chip.title
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption.pixelSize
                font.weight: chip.selected ? Font.DemiBold : Font.Normal
                color: chip.ink
            }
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

    // The empty and the no-results state: a symbol over a line, centred in the list area.
    component StateColumn: ColumnLayout {
        property string symbol
        property string text

        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        Item { Layout.fillHeight: true }
        SymbolIcon {
            Layout.alignment: Qt.AlignHCenter
            symbol: parent.symbol
            size: 32
            color: Theme.tertiary
        }
        Label {
            Layout.fillWidth: true
            text: parent.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font: Theme.callout
            color: Theme.secondary
        }
        Item { Layout.fillHeight: true }
    }

    // A section heading in upper case with its icon; every one but the first has 12 above it.
    component SectionHeading: Item {
        id: heading
        required property string section
        readonly property real gap: section === sidebar.rows.firstSection ? 0 : 12

        width: ListView.view.width
        height: gap + headingRow.implicitHeight + 12 + 2

        Row {
            id: headingRow
            x: 8 + 10
            y: heading.gap + 6
            spacing: 6
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                symbol: sidebar.dateIcon(heading.section)
                size: 10
                color: Theme.secondary
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: sidebar.sectionTitle(heading.section)
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption2.pixelSize
                font.weight: Font.DemiBold
                color: Theme.secondary
            }
        }
    }

    // One conversation: its icon, the title with the preview and date lines (or the rename
    // field), the category capsule or the add-to-category button, and the delete button.
    component ThreadRow: Rectangle {
        id: row
        required property string threadId
        required property string title
        required property string displayTitle
        required property string category
        required property bool isPinned
        required property string formattedDate
        required property bool isSelected
        required property bool isEditing
        required property string icon
        required property string iconTone
        required property string preview
        required property string accessory
        required property bool showsDelete

        x: 8
        width: ListView.view.width - 16
        implicitHeight: rowContent.implicitHeight + 16
        radius: 8
        color: isSelected ? Theme.blue : "transparent"

        TapHandler {
            acceptedButtons: Qt.LeftButton
            onTapped: if (tapCount === 1) sidebar.clickRow(row.threadId)
            onDoubleTapped: sidebar.doubleClickRow(row.threadId)
        }
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: (eventPoint) => root.openContextMenu(row.threadId, eventPoint.position)
        }

        RowLayout {
            id: rowContent
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            anchors.topMargin: 8
            anchors.bottomMargin: 8
            spacing: 10

            SymbolIcon {
                Layout.alignment: Qt.AlignVCenter
                symbol: row.icon
                size: 12
                color: row.iconTone === "white" ? "white" : row.iconTone === "orange" ? Theme.orange : Theme.blue
            }

            Loader {
                active: row.isEditing
                visible: active
                Layout.fillWidth: true
                sourceComponent: TextField {
                    objectName: "renameField"
                    padding: 0
                    background: null
                    placeholderText: "Title"
                    placeholderTextColor: row.isSelected ? Qt.rgba(1, 1, 1, 0.6) : Theme.tertiary
                    text: sidebar.editingTitle
                    font: Theme.callout
                    color: row.isSelected ? "white" : Theme.primary
                    selectionColor: row.isSelected ? Qt.rgba(1, 1, 1, 0.35) : Theme.accent
                    selectByMouse: true
                    Accessible.name: "Title"
                    onTextEdited: sidebar.editingTitle = text
                    onAccepted: sidebar.saveTitle(row.threadId)
                    // The field takes the keyboard focus with its text selected.
                    Component.onCompleted: {
                        forceActiveFocus()
                        selectAll()
                    }
                }
            }

            ColumnLayout {
                visible: !row.isEditing
                Layout.fillWidth: true
                spacing: 2

                Label {
                    objectName: "threadTitle"
                    Layout.fillWidth: true
                    text: row.displayTitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.callout.pixelSize
                    font.weight: Font.Medium
                    color: row.isSelected ? "white" : Theme.primary
                }
                Label {
                    objectName: "threadPreview"
                    Layout.fillWidth: true
                    visible: row.preview.length > 0
                    text: row.preview
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: Theme.caption
                    color: row.isSelected ? Qt.rgba(1, 1, 1, 0.6) : Theme.secondary
                }
                Label {
                    objectName: "threadDate"
                    Layout.fillWidth: true
                    text: row.formattedDate
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: Theme.caption2
                    color: row.isSelected ? Qt.rgba(1, 1, 1, 0.7) : Theme.secondary
                }
            }

            Button {
                objectName: "categoryCapsule"
                visible: row.accessory === "categoryMenu"
                Layout.alignment: Qt.AlignVCenter
                Layout.maximumWidth: 80
                text: row.category
                leftPadding: 6
                rightPadding: 6
                topPadding: 2
                bottomPadding: 2
                hoverEnabled: true
                focusPolicy: Qt.TabFocus
                contentItem: Label {
                    text: row.category
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption2.pixelSize
                    font.weight: Font.Medium
                    color: row.isSelected ? Qt.rgba(1, 1, 1, 0.8) : Theme.secondary
                }
                background: Rectangle {
                    radius: height / 2
                    color: row.isSelected ? Qt.rgba(1, 1, 1, 0.2) : Theme.quaternary
                }
                ToolTip.visible: hovered
                ToolTip.text: "Change category"
                ToolTip.delay: 600
                Accessible.name: row.category
                Accessible.description: "Change category"
                onClicked: {
                    categoryMenu.threadId = row.threadId
                    categoryMenu.category = row.category
                    categoryMenu.popup(this, 0, height + 2)
                }
            }

            IconButton {
                objectName: "addCategoryButton"
                visible: row.accessory === "addCategory"
                Layout.alignment: Qt.AlignVCenter
                symbol: "plus.circle"
                symbolSize: 12
                symbolColor: Qt.rgba(1, 1, 1, 0.7)
                help: "Add to category"
                onClicked: {
                    addCategoryMenu.threadId = row.threadId
                    addCategoryMenu.popup(this, 0, height + 2)
                }
            }

            IconButton {
                objectName: "deleteButton"
                visible: row.showsDelete
                Layout.alignment: Qt.AlignVCenter
                symbol: "trash"
                symbolSize: 11
                symbolColor: Qt.rgba(1, 1, 1, 0.7)
                help: "Delete chat"
                onClicked: sidebar.requestDelete(row.threadId)
            }
        }
    }

    // The categories with a check mark on the thread's own, a divider and "Remove Category"
    // (disabled without a category).
    component CategoryMenu: SidebarMenu {
        id: menu
        property string threadId
        property string category

        Instantiator {
            model: sidebar.categories
            delegate: SidebarMenuItem {
                required property string modelData
                text: modelData
                symbol: modelData === menu.category ? "checkmark" : ""
                keepsSymbolRoom: true
                onTriggered: sidebar.setCategory(menu.threadId, modelData)
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
        MenuSeparator {}
        SidebarMenuItem {
            text: "Remove Category"
            keepsSymbolRoom: true
            enabled: menu.category.length > 0
            onTriggered: sidebar.removeCategory(menu.threadId)
        }
    }

    // The look of the sidebar's menus; a submenu's entry looks like the other items.
    component SidebarMenu: Menu {
        margins: 8
        padding: 4
        enter: null
        exit: null
        delegate: SidebarMenuItem {
            keepsSymbolRoom: true
        }
        background: ContextMenuBackground {}
    }
    component SidebarMenuItem: ContextMenuItem {}

    // "Cancel" and "Delete" of the confirmation.
    component DialogButton: Button {
        id: dialogButton
        property bool destructive: false

        leftPadding: 14
        rightPadding: 14
        topPadding: 6
        bottomPadding: 6
        focusPolicy: Qt.StrongFocus
        contentItem: Label {
            text: dialogButton.text
            font: Theme.body
            color: dialogButton.destructive ? "white" : Theme.primary
            horizontalAlignment: Text.AlignHCenter
        }
        background: Rectangle {
            radius: 6
            color: dialogButton.destructive ? Theme.red : Theme.quaternary
            opacity: dialogButton.pressed ? 0.7 : 1
            border.width: dialogButton.activeFocus ? 2 : 0
            border.color: Theme.accent
        }
    }
}
