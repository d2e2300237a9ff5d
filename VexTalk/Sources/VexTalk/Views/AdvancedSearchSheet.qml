import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// The advanced search filters sheet, 450 x 500: file types, a path pattern, exclusions and a
// modification-date range, edited in `editor` (FilterEditor, made afresh with each showing and
// loaded from the view model's filters) and written back only by "Apply Filters" (Return) or,
// at once, by "Clear All". "Cancel", Escape and the close symbol close without writing. An open
// date popup takes Escape and Return first (`menuOpen`). Emits `dismissed()` to close.
FocusScope {
    id: root
    required property ChatViewModel viewModel
    signal dismissed()
    readonly property bool menuOpen: fromField.popupOpen || toField.popupOpen
    readonly property alias editor: editor
    readonly property alias dateFromField: fromField
    // Changes animate once the fields of the showing are loaded.
    property bool settled: false

    function applyAndClose() {
        editor.apply()
        root.dismissed()
    }

    implicitWidth: 450
    implicitHeight: 500
    focus: true

    FilterEditor {
        id: editor
        viewModel: root.viewModel
    }

    Component.onCompleted: {
        editor.load()
        settled = true
    }

    Keys.onReturnPressed: if (!menuOpen) applyAndClose()
    Keys.onEnterPressed: if (!menuOpen) applyAndClose()
    Keys.onEscapePressed: if (!menuOpen) root.dismissed()

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.separator
    }
    component SectionTitle: RowLayout {
        property alias text: titleText.text
        property alias symbol: titleIcon.symbol
        spacing: 6
        SymbolIcon {
            id: titleIcon
            size: 12
            color: Theme.secondary
            Accessible.ignored: true
        }
        Label {
            id: titleText
            font: Theme.subheadline
            color: Theme.secondary
        }
    }
    component Hint: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font: Theme.caption2
        color: Theme.secondary
    }
    // A file type's toggle button of the small control size.
    component TypeToggle: Button {
        id: toggle
        required property string modelData
        checkable: true
        checked: editor.selectedFileTypes.includes(modelData)
        text: "." + modelData
        implicitHeight: 20
        leftPadding: 8
        rightPadding: 8
        topPadding: 0
        bottomPadding: 0
        focusPolicy: Qt.StrongFocus
        onToggled: editor.setFileTypeSelected(modelData, checked)
        contentItem: Label {
            text: toggle.text
            font: Theme.caption
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: toggle.checked ? "white" : Theme.primary
        }
        background: Rectangle {
            radius: 5
            color: toggle.checked ? Theme.accent : (toggle.down ? Theme.quaternary : Theme.controlBackground)
            border.width: toggle.visualFocus ? 2 : 1
            border.color: toggle.visualFocus ? Theme.accent : (toggle.checked ? Theme.accent : Theme.tertiary)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            spacing: 12
            Label {
                text: "Advanced Search Filters"
                font: Theme.headline
                color: Theme.primary
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "clearAllButton"
                text: "Clear All"
                flat: true
                padding: 0
                focusPolicy: Qt.TabFocus
                background: null
                contentItem: Label {
                    text: "Clear All"
                    font: Theme.callout
                    color: Theme.secondary
                }
                onClicked: editor.clear()
            }
            Button {
                objectName: "closeFilters"
                flat: true
                padding: 0
                focusPolicy: Qt.TabFocus
                background: null
                Accessible.name: "Close"
                contentItem: SymbolIcon {
                    symbol: "xmark.circle.fill"
                    size: 18
                    color: Theme.secondary
                }
                onClicked: root.dismissed()
            }
        }

        Divider {}

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AsNeeded

            ColumnLayout {
                x: 16
                width: scroll.availableWidth - 32
                spacing: 14

                Item { implicitHeight: 0 }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    SectionTitle {
                        text: "File Types"
                        symbol: "doc.text"
                    }
                    GridLayout {
                        id: typeGrid
                        Layout.fillWidth: true
                        // Adaptive columns of at least 80.
                        columns: Math.max(1, Math.floor((width + columnSpacing) / (80 + columnSpacing)))
                        columnSpacing: 8
                        rowSpacing: 6
                        Repeater {
                            model: editor.fileTypes
                            // Columns of one width: the room beyond 80 shared equally.
                            TypeToggle {
                                Layout.fillWidth: true
                                Layout.minimumWidth: 80
                                Layout.preferredWidth: 80
                            }
                        }
                    }
                }

                Divider {}

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    SectionTitle {
                        text: "Path Pattern"
                        symbol: "folder"
                    }
                    RoundedField {
                        objectName: "pathPatternField"
                        Layout.fillWidth: true
                        target: editor
                        setting: "pathPattern"
                        placeholder: "e.g., src/components"
                    }
                    Hint { text: "Only search in files matching this path pattern" }
                }

                Divider {}

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    SectionTitle {
                        text: "Exclude Pattern"
                        symbol: "minus.circle"
                    }
                    RoundedField {
                        objectName: "excludePatternField"
                        Layout.fillWidth: true
                        target: editor
                        setting: "excludePattern"
                        placeholder: "e.g., test, build, node_modules"
                    }
                    Hint { text: "Exclude files/folders matching these patterns (comma-separated)" }
                }

                Divider {}

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    RowLayout {
                        Layout.fillWidth: true
                        SectionTitle {
                            text: "Filter by Modification Date"
                            symbol: "calendar"
                        }
                        Item { Layout.fillWidth: true }
                        Switch {
                            id: dateSwitch
                            objectName: "dateRangeSwitch"
                            checked: editor.useDateRange
                            focusPolicy: Qt.StrongFocus
                            padding: 0
                            implicitWidth: indicator.implicitWidth
                            implicitHeight: indicator.implicitHeight
                            Accessible.name: "Filter by Modification Date"
                            onToggled: editor.useDateRange = checked
                            contentItem: null
                            // The knob moves on the spring of response 0.3 s, damping fraction 0.7 (in Qt's terms as
                            // the window's spring: stiffness (2π/0.3)² ≈ 439 → 7.1, damping 4π·0.7/0.3 ≈ 29.3 → 0.47).
                            indicator: Rectangle {
                                x: dateSwitch.leftPadding
                                y: (dateSwitch.height - height) / 2
                                implicitWidth: 34
                                implicitHeight: 20
                                radius: height / 2
                                color: dateSwitch.checked ? Theme.accent : Theme.quaternary
                                border.width: dateSwitch.visualFocus ? 2 : 1
                                border.color: dateSwitch.visualFocus ? Theme.accent
                                              : dateSwitch.checked ? Theme.accent : Theme.tertiary
                                Rectangle {
                                    y: 2
                                    x: dateSwitch.checked ? parent.width - width - 2 : 2
                                    width: 16
                                    height: 16
                                    radius: 8
                                    color: "white"
                                    border.color: Theme.tertiary
                                    Behavior on x {
                                        enabled: root.settled
                                        SpringAnimation { spring: 7.1; damping: 0.47; epsilon: 0.25 }
                                    }
                                }
                            }
                        }
                    }
                    // The range, faded and scaled from 0.95 in and out with the switch.
                    Item {
                        id: dateRow
                        objectName: "dateRow"
                        readonly property real presence: editor.useDateRange ? 1 : 0
                        Layout.fillWidth: true
                        implicitHeight: dates.implicitHeight
                        visible: opacity > 0
                        opacity: presence
                        scale: 0.95 + 0.05 * opacity
                        Behavior on opacity {
                            enabled: root.settled
                            NumberAnimation { duration: 250; easing.type: Easing.InOutQuad }
                        }

                        RowLayout {
                            id: dates
                            x: 16
                            spacing: 8
                            DateField {
                                id: fromField
                                objectName: "dateFromField"
                                text: editor.dateFromText
                                day: editor.dateFromDay
                                Accessible.name: "From:"
                                onPicked: (year, month, day) => editor.pickDateFrom(year, month, day)
                            }
                            Label {
                                text: "to"
                                font: Theme.callout
                                color: Theme.secondary
                            }
                            DateField {
                                id: toField
                                objectName: "dateToField"
                                text: editor.dateToText
                                day: editor.dateToDay
                                Accessible.name: "To:"
                                onPicked: (year, month, day) => editor.pickDateTo(year, month, day)
                            }
                        }
                    }
                }

                Item { implicitHeight: 0 }
            }
        }

        Divider {}

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            spacing: 8
            Label {
                objectName: "filtersSummary"
                Layout.fillWidth: true
                visible: root.viewModel.searchFiltersActive
                text: root.viewModel.searchFiltersDescription
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.caption
                color: Theme.secondary
            }
            Item {
                Layout.fillWidth: true
                visible: !root.viewModel.searchFiltersActive
            }
            BorderedButton {
                objectName: "cancelFilters"
                text: "Cancel"
                onClicked: root.dismissed()
            }
            BorderedButton {
                objectName: "applyFilters"
                text: "Apply Filters"
                prominent: true
                onClicked: root.applyAndClose()
            }
        }
    }
}
