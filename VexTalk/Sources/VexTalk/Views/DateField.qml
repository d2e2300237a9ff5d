import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// A date-only field: a button showing `text` (the day `day`, "yyyy-MM-dd") that opens a month
// grid in a popup. Arrows move the marked day, Page Up and Page Down the month, Return or a
// click picks the marked day (`picked(year, month 1-12, day)`), Escape closes. The shown month
// and the marked day are the popup's own view state, set from `day` each time it opens.
Button {
    id: field
    property string day
    signal picked(int year, int month, int day)
    readonly property bool popupOpen: popup.opened

    // The first Date of "yyyy-MM-dd" in local time.
    function dateOf(text) {
        const parts = text.split("-")
        return new Date(Number(parts[0]), Number(parts[1]) - 1, Number(parts[2]))
    }

    implicitHeight: 24
    leftPadding: 8
    rightPadding: 8
    topPadding: 0
    bottomPadding: 0
    focusPolicy: Qt.StrongFocus
    font: Theme.callout
    onClicked: popup.open()
    Accessible.description: text

    contentItem: RowLayout {
        spacing: 6
        Label {
            text: field.text
            font: field.font
            color: Theme.primary
        }
        SymbolIcon {
            symbol: "calendar"
            size: 12
            color: Theme.secondary
            Accessible.ignored: true
        }
    }
    background: Rectangle {
        radius: 5
        color: field.down ? Theme.quaternary : Theme.controlBackground
        border.width: field.visualFocus || popup.opened ? 2 : 1
        border.color: field.visualFocus || popup.opened ? Theme.accent : Theme.tertiary
    }

    Popup {
        id: popup
        objectName: "datePopup"
        property date marked: new Date()
        // Below the field, or above it where the window has no room below.
        property bool above: false
        y: above ? -height - 4 : field.height + 4
        margins: 8
        padding: 10
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onAboutToShow: {
            marked = field.dateOf(field.day)
            const bottom = field.mapToItem(null, 0, field.height).y + 4 + implicitHeight + 8
            above = field.Window.window !== null && bottom > field.Window.height
        }
        onOpened: grid.forceActiveFocus()
        onClosed: field.forceActiveFocus()

        function moveDays(count) {
            marked = new Date(marked.getFullYear(), marked.getMonth(), marked.getDate() + count)
        }
        function moveMonths(count) {
            const target = new Date(marked.getFullYear(), marked.getMonth() + count, 1)
            const lastDay = new Date(target.getFullYear(), target.getMonth() + 1, 0).getDate()
            marked = new Date(target.getFullYear(), target.getMonth(), Math.min(marked.getDate(), lastDay))
        }
        // `month` as JavaScript counts, from 0.
        function pick(year, month, day) {
            field.picked(year, month + 1, day)
            close()
        }

        background: Rectangle {
            radius: 8
            color: Theme.controlBackground
            border.color: Theme.separator
        }

        contentItem: ColumnLayout {
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                MonthButton {
                    symbol: "chevron.left"
                    help: "Previous Month"
                    onClicked: popup.moveMonths(-1)
                }
                Label {
                    objectName: "monthTitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: grid.title
                    font: Theme.headline
                    color: Theme.primary
                }
                MonthButton {
                    symbol: "chevron.right"
                    help: "Next Month"
                    onClicked: popup.moveMonths(1)
                }
            }
            DayOfWeekRow {
                Layout.fillWidth: true
                locale: grid.locale
                delegate: Label {
                    required property string shortName
                    text: shortName
                    font: Theme.caption
                    color: Theme.secondary
                    horizontalAlignment: Text.AlignHCenter
                }
            }
            MonthGrid {
                id: grid
                objectName: "monthGrid"
                Layout.fillWidth: true
                implicitWidth: 7 * 30
                month: popup.marked.getMonth()
                year: popup.marked.getFullYear()
                locale: Qt.locale()
                focus: true
                Keys.onLeftPressed: popup.moveDays(-1)
                Keys.onRightPressed: popup.moveDays(1)
                Keys.onUpPressed: popup.moveDays(-7)
                Keys.onDownPressed: popup.moveDays(7)
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_PageUp)
                        popup.moveMonths(-1)
                    else if (event.key === Qt.Key_PageDown)
                        popup.moveMonths(1)
                    else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                        popup.pick(popup.marked.getFullYear(), popup.marked.getMonth(), popup.marked.getDate())
                    else
                        return
                    event.accepted = true
                }
                delegate: Rectangle {
                    id: dayCell
                    required property var model
                    readonly property bool marked: model.year === popup.marked.getFullYear()
                                                   && model.month === popup.marked.getMonth()
                                                   && model.day === popup.marked.getDate()
                    implicitWidth: 28
                    implicitHeight: 24
                    radius: 5
                    color: marked ? Theme.accent : "transparent"
                    Accessible.role: Accessible.Button
                    Accessible.name: dayText.text
                    Label {
                        id: dayText
                        anchors.centerIn: parent
                        text: dayCell.model.day
                        font: Theme.callout
                        color: dayCell.marked ? "white"
                               : dayCell.model.month === grid.month ? Theme.primary : Theme.tertiary
                    }
                    TapHandler {
                        onTapped: popup.pick(dayCell.model.year, dayCell.model.month, dayCell.model.day)
                    }
                }
            }
        }
    }

    component MonthButton: Button {
        id: monthButton
        property string symbol
        property string help
        padding: 2
        flat: true
        focusPolicy: Qt.NoFocus
        Accessible.name: help
        contentItem: SymbolIcon {
            symbol: monthButton.symbol
            size: 16
            color: Theme.secondary
        }
        background: null
    }
}
