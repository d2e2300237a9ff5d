import QtQuick
import QtQuick.Controls
import VexTalk

// The window's prominent button look (PrimaryButtonStyle): a white label, optionally after a
// symbol, on a rounded rectangle (radius 12) of the blue gradient, at 0.7 opacity while pressed.
// It adds no space around the label: the caller sets the padding and the size. No hover or
// disabled look of its own.
Button {
    id: button
    property string symbol

    padding: 0
    opacity: pressed ? 0.7 : 1
    font: Theme.body

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        Row {
            id: label
            anchors.centerIn: parent
            spacing: 8
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                visible: button.symbol.length > 0
                symbol: button.symbol
                size: button.font.pixelSize + 2
                color: "white"
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                font: button.font
                color: "white"
            }
        }
    }
    background: Rectangle {
        radius: 12
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.lighter(Theme.blue, 1.15) }
            GradientStop { position: 1; color: Theme.blue }
        }
    }
}
