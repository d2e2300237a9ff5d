import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// One template of the prompt library's grid, 180 high: its icon in a tinted circle beside the
// star, the title (2 lines at most), the prompt's excerpt (3 lines at most), the category badge
// and "Built-in" on built-in templates. The whole card is one button (`selected()`); the star
// emits `favoriteToggled()`; a right click opens the context menu, which holds "Delete"
// (`deleteRequested()`, no confirmation) only while `deletable`. Every text shows as plain text.
Button {
    id: card
    property string title
    property string prompt
    property string category
    // The template's icon name.
    property string symbol
    property bool isBuiltin: false
    property bool isFavorite: false
    // A Theme colour name.
    property string badgeColor: "gray"
    property bool deletable: false
    // The hover look; it follows the pointer.
    property bool isHovered: hovered
    signal selected()
    signal favoriteToggled()
    signal deleteRequested()

    // 0 plain, 1 hovered, eased over 0.2 s.
    property real hoverAmount: isHovered ? 1 : 0
    Behavior on hoverAmount {
        NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
    }

    // The context menu at `position` in the card; a card that cannot be deleted has none.
    function openContextMenu(position) {
        if (menuLoader.item)
            menuLoader.item.popup(card, position.x, position.y)
    }

    padding: 16
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.name: title
    onClicked: card.selected()

    // Right clicks only, above the content: the button itself takes any button's click.
    MouseArea {
        anchors.fill: parent
        z: 1
        acceptedButtons: Qt.RightButton
        onClicked: (mouse) => card.openContextMenu(Qt.point(mouse.x, mouse.y))
    }

    background: Item {
        // The shadow below the card: radius 4 at 5 % and 2 down, hovered 8 at 15 % and 4 down,
        // drawn as three widening layers.
        readonly property real shadowRadius: 4 + 4 * card.hoverAmount
        readonly property real shadowOpacity: 0.05 + 0.10 * card.hoverAmount
        readonly property real shadowOffset: 2 + 2 * card.hoverAmount
        Repeater {
            model: 3
            Rectangle {
                required property int index
                readonly property real spread: (index + 1) * parent.shadowRadius / 3
                x: -spread
                y: parent.shadowOffset - spread
                width: parent.width + 2 * spread
                height: parent.height + 2 * spread
                radius: 12 + spread
                color: Qt.rgba(0, 0, 0, parent.shadowOpacity / 3)
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Theme.dark ? Qt.rgba(0.15, 0.15, 0.15, 1) : "white"
            border.width: 1
            border.color: Qt.rgba(Theme.primary.r + (Theme.blue.r - Theme.primary.r) * card.hoverAmount,
                                  Theme.primary.g + (Theme.blue.g - Theme.primary.g) * card.hoverAmount,
                                  Theme.primary.b + (Theme.blue.b - Theme.primary.b) * card.hoverAmount,
                                  0.1 + 0.4 * card.hoverAmount)
        }
    }

    contentItem: ColumnLayout {
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Rectangle {
                implicitWidth: 36
                implicitHeight: 36
                radius: 18
                color: Qt.rgba(Theme.blue.r, Theme.blue.g, Theme.blue.b, 0.15)
                SymbolIcon {
                    anchors.centerIn: parent
                    symbol: card.symbol
                    size: 20
                    color: Theme.blue
                    font.weight: Font.Medium
                }
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "favoriteButton"
                Layout.alignment: Qt.AlignTop
                padding: 2
                flat: true
                focusPolicy: Qt.TabFocus
                opacity: pressed ? 0.6 : 1
                Accessible.name: "Favorite"
                Accessible.checkable: true
                Accessible.checked: card.isFavorite
                contentItem: SymbolIcon {
                    symbol: card.isFavorite ? "star.fill" : "star"
                    size: 14
                    color: card.isFavorite ? Theme.yellow : Theme.secondary
                }
                background: null
                onClicked: card.favoriteToggled()
            }
        }

        Label {
            objectName: "promptTitle"
            Layout.fillWidth: true
            text: card.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body.pixelSize
            font.weight: Font.DemiBold
            color: Theme.primary
        }

        // The excerpt takes the room left above the badge row, 3 lines at most.
        Label {
            objectName: "promptExcerpt"
            Layout.fillWidth: true
            Layout.fillHeight: true
            text: card.prompt
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            verticalAlignment: Text.AlignTop
            font: Theme.caption
            color: Theme.secondary
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Rectangle {
                Layout.maximumWidth: card.availableWidth - (builtinLabel.visible ? builtinLabel.implicitWidth + 8 : 0)
                implicitWidth: badgeText.implicitWidth + 16
                implicitHeight: badgeText.implicitHeight + 8
                radius: height / 2
                color: Theme[card.badgeColor] !== undefined ? Theme[card.badgeColor] : Theme.gray
                Label {
                    id: badgeText
                    objectName: "promptCategory"
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 16
                    text: card.category
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: Theme.caption2Medium
                    color: "white"
                }
            }
            Item { Layout.fillWidth: true }
            Label {
                id: builtinLabel
                visible: card.isBuiltin
                text: "Built-in"
                font: Theme.caption2
                color: Theme.tertiary
            }
        }
    }

    Loader {
        id: menuLoader
        active: card.deletable
        sourceComponent: Menu {
            id: contextMenu
            objectName: "promptContextMenu"
            margins: 8
            padding: 4
            enter: null
            exit: null
            background: Rectangle {
                implicitWidth: 160
                radius: 8
                color: Theme.controlBackground
                border.color: Theme.separator
            }

            MenuItem {
                id: deleteItem
                text: "Delete"
                implicitHeight: 26
                leftPadding: 12
                rightPadding: 12
                contentItem: Label {
                    text: deleteItem.text
                    font: Theme.body
                    verticalAlignment: Text.AlignVCenter
                    color: deleteItem.highlighted ? "white" : Theme.red
                }
                background: Rectangle {
                    radius: 4
                    color: deleteItem.highlighted ? Theme.red : "transparent"
                }
                onTriggered: card.deleteRequested()
            }
        }
    }
}
