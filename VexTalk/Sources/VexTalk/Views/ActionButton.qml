import QtQuick
import QtQuick.Templates as T
import VexTalk

// A result card's action (ActionButtonStyle): the symbol and `text` padded 10 left and right
// and 6 top and bottom on a rounded rectangle (radius 6) of the quaternary fill, at 0.5 opacity
// while pressed; no hover look. `text` is its accessible name. A bare template button: a card
// has two, and a long answer a few hundred cards.
T.AbstractButton {
    id: button
    property string symbol

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    leftPadding: 10
    rightPadding: 10
    topPadding: 6
    bottomPadding: 6
    focusPolicy: Qt.TabFocus
    opacity: pressed ? 0.5 : 1

    // Sized by its texts at once (a Row would know its size only at the next layout pass).
    contentItem: Item {
        implicitWidth: icon.implicitWidth + 4 + label.implicitWidth
        implicitHeight: Math.max(icon.implicitHeight, label.implicitHeight)
        SymbolIcon {
            id: icon
            anchors.verticalCenter: parent.verticalCenter
            symbol: button.symbol
            size: 11
            color: Theme.primary
            Accessible.ignored: true
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            x: icon.implicitWidth + 4
            text: button.text
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption.pixelSize
            font.weight: Font.Medium
            color: Theme.primary
            Accessible.ignored: true
        }
    }
    background: Rectangle {
        radius: 6
        color: Theme.quaternary
    }
    Accessible.name: text
}
