import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// A provider card of the wizard's provider page: the symbol `icon` on a tile of `color`, the
// name with its optional `badge` ("FREE" on green, any other on purple), the description, and
// the selection mark. A click emits `clicked()`; the card is a button named after the provider.
Item {
    id: card
    property string name
    property string description
    property string icon
    property color color
    property bool isSelected
    property string badge
    signal clicked()

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    AbstractButton {
        id: button
        anchors.fill: parent
        focusPolicy: Qt.NoFocus
        horizontalPadding: 16
        verticalPadding: 12
        Accessible.name: card.name
        Accessible.checkable: true
        Accessible.checked: card.isSelected
        onClicked: card.clicked()

        background: Rectangle {
            radius: 12
            color: card.isSelected ? Theme.withOpacity(Theme.darkNamed.purple, 0.15) : Qt.rgba(1, 1, 1, 0.03)
            border.width: 1
            border.color: card.isSelected ? Theme.darkNamed.purple : Qt.rgba(1, 1, 1, 0.1)
        }

        contentItem: RowLayout {
            spacing: 16
            Rectangle {
                implicitWidth: 44
                implicitHeight: 44
                radius: 10
                color: Theme.withOpacity(card.color, 0.15)
                SymbolIcon {
                    anchors.centerIn: parent
                    symbol: card.icon
                    size: 20
                    color: card.color
                    Accessible.ignored: true
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                RowLayout {
                    spacing: 8
                    WizardText {
                        text: card.name
                        size: 15
                        font.weight: Font.DemiBold
                    }
                    Rectangle {
                        objectName: "providerBadge"
                        visible: card.badge.length > 0
                        implicitWidth: badgeText.implicitWidth + 12
                        implicitHeight: badgeText.implicitHeight + 4
                        radius: 4
                        color: card.badge === "FREE" ? Theme.darkNamed.green : Theme.darkNamed.purple
                        WizardText {
                            id: badgeText
                            anchors.centerIn: parent
                            text: card.badge
                            size: 9
                            font.bold: true
                        }
                    }
                }
                WizardText {
                    Layout.fillWidth: true
                    text: card.description
                    size: 12
                    whiteOpacity: 0.5
                    elide: Text.ElideRight
                }
            }
            SymbolIcon {
                objectName: "selectionMark"
                symbol: card.isSelected ? "checkmark.circle.fill" : "circle"
                size: 24
                color: card.isSelected ? Theme.darkNamed.purple : Qt.rgba(1, 1, 1, 0.2)
                Accessible.ignored: true
            }
        }
    }
}
