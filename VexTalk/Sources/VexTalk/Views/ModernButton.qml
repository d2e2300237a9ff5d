import QtQuick
import QtQuick.Controls
import VexTalk

// The window's compact button look (ModernButtonStyle): the symbol padded 12 left and right and
// 6 top and bottom on a rounded rectangle (radius 8) of the quaternary fill, at 0.6 opacity
// while pressed. No hover or disabled look of its own. `help` is its tooltip and accessible name.
Button {
    id: button
    property string symbol
    property string help
    property color symbolColor: Theme.primary
    property real symbolScale: 1

    leftPadding: 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 6
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    opacity: pressed ? 0.6 : 1

    contentItem: SymbolIcon {
        symbol: button.symbol
        size: 13
        color: button.symbolColor
        scale: button.symbolScale
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        implicitWidth: 16
        implicitHeight: 16
        radius: 8
        color: Theme.quaternary
    }

    ToolTip.visible: hovered && help.length > 0
    ToolTip.text: help
    ToolTip.delay: 600
    Accessible.name: help
}
