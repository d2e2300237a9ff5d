import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// The chat window's root: the sidebar pane beside the chat column (header, content, error
// banner, indexing progress card, input area, drop overlay) and the sheets over both.
//
// Each region and sheet is a view of the module loaded by name; while that view does not exist
// its region stays empty and its sheet is not shown. Views get these required properties:
// Sidebar, MessageListView, EmptyStateView, PromptsLibrary, AdvancedSearchSheet and
// SavedQueriesSheet `viewModel` (EmptyStateView also `iconSource`); HeaderView and InputAreaView `viewModel` and
// `windowState`; IndexingProgressView `progress` and `percentComplete` (kept up to date), and
// it may emit `cancelRequested()`;
// DropOverlayView `shown` (kept up to date); SettingsSheet none. A sheet closes by emitting
// `dismissed()`; the prompt library emits `promptSelected(template)` first, whose `prompt`
// replaces the typed input. A sheet whose `keepsEscape` is true answers Escape itself. A region
// view with a popover says so in `menuOpen` (the keys and the banner's Escape leave it alone
// then); so does a sheet with a dialog or popup open, which then takes Escape itself. A sheet
// gets the focus when it is made.
Rectangle {
    id: root
    required property ChatViewModel viewModel
    required property ChatWindowState windowState
    // The application icon's image for the empty state, when the resources hold one.
    property url appIconSource: ""
    // The sheet views by the flag that shows them.
    property var sheetViews: ({
        showSettings: windowState.viewUrl("SettingsSheet"),
        showPromptsLibrary: windowState.viewUrl("PromptsLibrary"),
        showAdvancedSearch: windowState.viewUrl("AdvancedSearchSheet"),
        showSavedQueries: windowState.viewUrl("SavedQueriesSheet")
    })
    readonly property var modelProperties: ({ viewModel: root.viewModel })
    readonly property var frameProperties: ({ viewModel: root.viewModel, windowState: root.windowState })
    readonly property bool toolSheetShown: toolSheet.item !== null
    // A popover of a region (the header's export menu, the sidebar's menus and its dialog)
    // counts as a sheet for the keys.
    readonly property bool popoverShown: (headerSlot.item !== null && headerSlot.item.menuOpen === true)
                                         || (sidebarPane.item !== null && sidebarPane.item.item !== null
                                             && sidebarPane.item.item.menuOpen === true)
    readonly property bool sheetShown: toolSheetShown || settingsSheet.shown || promptsSheet.shown
                                       || filtersSheet.shown || savedQueriesSheet.shown || popoverShown
    // The sidebar's share of its width while it comes and goes (the default animation).
    property real sidebarPresence: windowState.showSidebar ? 1 : 0
    Behavior on sidebarPresence {
        NumberAnimation { duration: 250; easing.type: Easing.InOutQuad }
    }

    // Opens the header's export menu (for the previews).
    function openExportMenu() {
        if (headerSlot.item)
            headerSlot.item.openExportMenu()
    }

    color: Theme.textBackground

    Binding {
        target: root.windowState
        property: "presentingSheet"
        value: root.sheetShown
    }

    // The window's folder target, below the chat column's own: a folder dropped outside the
    // chat column (on the sidebar) becomes the active folder and is indexed.
    DropArea {
        objectName: "folderDropArea"
        anchors.fill: split
        keys: ["text/uri-list"]
        onDropped: (drop) => {
            if (root.viewModel.handleFolderDrop(drop.urls))
                drop.accept(Qt.CopyAction)
        }
    }

    SplitView {
        id: split
        anchors.fill: parent
        orientation: Qt.Horizontal
        handle: Rectangle {
            implicitWidth: 1
            color: Theme.separator
            containmentMask: Item {
                x: -3
                width: 7
                height: split.height
            }
        }

        // The sidebar pane: built afresh each time it is shown, removed once it has slid away.
        Loader {
            id: sidebarPane
            objectName: "sidebarPane"
            active: root.windowState.showSidebar || root.sidebarPresence > 0
            visible: active
            clip: true
            // 200 to 280, at least the sidebar's own minimum of 220.
            SplitView.minimumWidth: 220 * root.sidebarPresence
            SplitView.preferredWidth: 240
            SplitView.maximumWidth: 280 * root.sidebarPresence
            sourceComponent: ViewSlot {
                view: root.windowState.viewUrl("Sidebar")
                viewProperties: root.modelProperties
            }
        }

        Item {
            id: chatColumn
            objectName: "chatColumn"
            SplitView.fillWidth: true
            SplitView.minimumWidth: 400

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                Rectangle {
                    objectName: "headerRow"
                    Layout.fillWidth: true
                    implicitHeight: headerRow.implicitHeight + 24
                    color: Theme.controlBackground

                    RowLayout {
                        id: headerRow
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 16
                        anchors.topMargin: 12
                        anchors.bottomMargin: 12
                        spacing: 12

                        // The sidebar's toolbar button, at the leading end of the header row.
                        ModernButton {
                            objectName: "sidebarButton"
                            symbol: "sidebar.left"
                            help: root.windowState.showSidebar ? "Hide Sidebar" : "Show Sidebar"
                            onClicked: root.windowState.showSidebar = !root.windowState.showSidebar
                        }

                        ViewSlot {
                            id: headerSlot
                            Layout.fillWidth: true
                            view: root.windowState.viewUrl("HeaderView")
                            viewProperties: root.frameProperties
                        }
                    }

                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: 1
                        color: Theme.separator
                    }
                }

                ViewSlot {
                    id: content
                    objectName: "contentSlot"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    view: root.windowState.viewUrl(root.viewModel.messages.count > 0 ? "MessageListView" : "EmptyStateView")
                    viewProperties: root.modelProperties
                    // Only a view with an icon is a target: the binding resolves its property
                    // on every target, and the message list has none.
                    Binding {
                        target: content.item !== null && "iconSource" in content.item ? content.item : null
                        property: "iconSource"
                        value: root.appIconSource
                    }
                }

                // The error banner; its text stays while it slides out.
                BottomRegion {
                    id: bannerRegion
                    objectName: "errorBanner"
                    readonly property string message: root.viewModel.errorMessage
                    property string shownMessage: message
                    onMessageChanged: if (message.length > 0) shownMessage = message
                    shown: message.length > 0
                    horizontalPadding: 16
                    verticalPadding: 12

                    Rectangle {
                        width: parent.width
                        implicitHeight: bannerRow.implicitHeight + 32
                        height: implicitHeight
                        radius: 12
                        color: Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.08)
                        border.width: 1
                        border.color: Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.3)

                        RowLayout {
                            id: bannerRow
                            x: 16
                            y: 16
                            width: parent.width - 32
                            spacing: 12

                            SymbolIcon {
                                Layout.alignment: Qt.AlignVCenter
                                symbol: "exclamationmark.triangle.fill"
                                size: 16
                                color: Theme.red
                            }
                            Label {
                                objectName: "errorText"
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignVCenter
                                text: bannerRegion.shownMessage
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                font: Theme.callout
                                color: Theme.primary
                            }
                            Button {
                                objectName: "dismissError"
                                Layout.alignment: Qt.AlignVCenter
                                padding: 0
                                flat: true
                                focusPolicy: Qt.TabFocus
                                Accessible.name: "Dismiss"
                                contentItem: SymbolIcon {
                                    symbol: "xmark.circle.fill"
                                    size: 18
                                    color: Theme.secondary
                                }
                                background: null
                                onClicked: root.viewModel.clearErrorMessage()
                            }
                        }
                    }

                    // Escape clears the error unless a sheet or popover is open: there it is theirs.
                    Shortcut {
                        sequence: "Escape"
                        enabled: bannerRegion.shown && !root.sheetShown
                        onActivated: root.viewModel.clearErrorMessage()
                    }
                }

                BottomRegion {
                    objectName: "progressRegion"
                    shown: root.viewModel.indexingProgress !== null
                    horizontalPadding: 16
                    verticalPadding: 16
                    color: Theme.controlBackground

                    ViewSlot {
                        id: progressCard
                        width: parent.width
                        active: root.viewModel.indexingProgress !== null
                        view: root.windowState.viewUrl("IndexingProgressView")
                        viewProperties: ({
                            progress: root.viewModel.indexingProgress,
                            percentComplete: root.viewModel.indexingPercentComplete,
                            cancellable: true
                        })
                        Binding {
                            target: progressCard.item
                            when: progressCard.item !== null && root.viewModel.indexingProgress !== null
                            property: "progress"
                            value: root.viewModel.indexingProgress
                        }
                        Binding {
                            target: progressCard.item
                            when: progressCard.item !== null
                            property: "percentComplete"
                            value: root.viewModel.indexingPercentComplete
                        }
                        Connections {
                            target: progressCard.item
                            ignoreUnknownSignals: true
                            function onCancelRequested() { root.viewModel.cancelIndexing() }
                        }
                    }
                }

                Rectangle {
                    objectName: "inputRegion"
                    Layout.fillWidth: true
                    implicitHeight: inputArea.implicitHeight + 1
                    color: Theme.controlBackground

                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        height: 1
                        color: Theme.separator
                    }

                    ViewSlot {
                        id: inputArea
                        y: 1
                        width: parent.width
                        view: root.windowState.viewUrl("InputAreaView")
                        viewProperties: root.frameProperties
                    }
                }
            }

            // The column's drop target takes every drop over it: files to attach (a folder
            // to work in), else text for the composer.
            DropArea {
                id: columnDrop
                objectName: "chatColumnDrop"
                anchors.fill: parent
                keys: ["text/uri-list", "text/plain"]
                onContainsDragChanged: root.windowState.isDraggingOver = containsDrag
                onDropped: (drop) => {
                    if (root.viewModel.handleDroppedItems(drop.urls, drop.text, drop.hasText))
                        drop.acceptProposedAction()
                }
            }

            // The overlay stays loaded, so that it can fade out as well as in.
            ViewSlot {
                id: dropOverlay
                objectName: "dropOverlaySlot"
                anchors.fill: parent
                z: 10
                view: root.windowState.viewUrl("DropOverlayView")
                viewProperties: ({ shown: root.windowState.isDraggingOver })
                Binding {
                    target: dropOverlay.item
                    when: dropOverlay.item !== null
                    property: "shown"
                    value: root.windowState.isDraggingOver
                }
            }
        }
    }

    SheetSlot {
        id: settingsSheet
        flag: "showSettings"
    }
    SheetSlot {
        id: promptsSheet
        flag: "showPromptsLibrary"
        sheetProperties: root.modelProperties
        // The picked text replaces the input, which takes the keys again (the sheet held them).
        onPromptSelected: (template) => {
            root.viewModel.inputText = template.prompt
            AppEvents.post("focusInputField")
        }
    }
    SheetSlot {
        id: filtersSheet
        flag: "showAdvancedSearch"
        sheetProperties: root.modelProperties
    }
    SheetSlot {
        id: savedQueriesSheet
        flag: "showSavedQueries"
        sheetProperties: root.modelProperties
    }

    // The confirmation sheet of the pending tool call, above every other sheet. A new call
    // gets a new sheet; a sheet answers only for the call it was made for (a replaced sheet
    // goes away later and may still deny as it goes).
    Loader {
        id: toolSheet
        objectName: "toolSheet"
        anchors.fill: parent
        z: 100
        readonly property var pendingCall: root.viewModel.pendingToolConfirmation
        readonly property string callId: pendingCall !== null ? pendingCall.id : ""

        function show() {
            if (callId.length === 0)
                source = ""
            else
                setSource(root.windowState.viewUrl("ToolConfirmationSheet"), { toolCall: pendingCall })
        }

        onCallIdChanged: show()
        Component.onCompleted: show()
        onLoaded: {
            const callId = item.toolCall.id
            item.confirm.connect(() => root.viewModel.answerToolCall(callId, true))
            item.deny.connect(() => root.viewModel.answerToolCall(callId, false))
            item.forceActiveFocus()
        }
    }

    // A region at the bottom of the chat column that moves in from and out to the bottom edge
    // with a fade, on the window's spring (response 0.35 s, damping fraction 0.8, converted to
    // Qt's spring over its 16 ms step: stiffness (2π/0.35)² ≈ 322 → 5.2, damping 4π·0.8/0.35 ≈ 28.7 → 0.46).
    component BottomRegion: Rectangle {
        id: region
        property bool shown: false
        property real horizontalPadding: 0
        property real verticalPadding: 0
        default property alias content: holder.data
        property real presence: shown ? 1 : 0

        // Heights and offsets in whole pixels: the spring's last sub-pixel swings would redraw
        // the column above and the region without a visible change.
        Layout.fillWidth: true
        implicitHeight: Math.round(Math.max(0, presence) * (holder.childrenRect.height + 2 * verticalPadding))
        visible: presence > 0.001
        color: "transparent"
        clip: true

        Behavior on presence {
            SpringAnimation { spring: 5.2; damping: 0.46; epsilon: 0.001 }
        }

        Item {
            id: holder
            x: region.horizontalPadding
            y: Math.round(region.verticalPadding + (1 - Math.min(1, region.presence)) * (childrenRect.height + 2 * region.verticalPadding))
            width: region.width - 2 * region.horizontalPadding
            height: childrenRect.height
            opacity: Math.min(1, Math.max(0, region.presence))
        }
    }

    // One sheet: shown while its flag is true and its view exists, built afresh each time,
    // clearing its flag when it is dismissed (its own close, or Escape).
    component SheetSlot: Item {
        id: host
        required property string flag
        property var sheetProperties: ({})
        readonly property url view: root.sheetViews[flag] || ""
        readonly property bool shown: root.windowState[flag] && view.toString().length > 0
        signal promptSelected(var template)

        function dismiss() { root.windowState[flag] = false }

        anchors.fill: parent
        z: 50
        visible: shown

        SheetBackdrop {}

        Rectangle {
            anchors.centerIn: parent
            width: Math.min(parent.width - 32, sheetView.implicitWidth)
            height: Math.min(parent.height - 32, sheetView.implicitHeight)
            radius: 12
            color: Theme.windowBackground
            border.color: Theme.separator
            clip: true

            ViewSlot {
                id: sheetView
                anchors.fill: parent
                active: host.shown
                view: host.view
                viewProperties: host.sheetProperties
                // A sheet that put the focus on one of its own fields keeps it there.
                onLoaded: {
                    for (let focused = sheetView.Window.activeFocusItem; focused; focused = focused.parent) {
                        if (focused === item)
                            return
                    }
                    item.forceActiveFocus()
                }
                Connections {
                    target: sheetView.item
                    ignoreUnknownSignals: true
                    function onDismissed() { host.dismiss() }
                    function onPromptSelected(template) { host.promptSelected(template) }
                }
            }
        }

        Shortcut {
            sequence: "Escape"
            enabled: host.shown && !root.toolSheetShown
                     && !(sheetView.item !== null && (sheetView.item.keepsEscape === true || sheetView.item.menuOpen === true))
            onActivated: host.dismiss()
        }
    }
}
