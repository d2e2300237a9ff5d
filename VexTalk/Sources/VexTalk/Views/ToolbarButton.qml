import QtQuick
import QtQuick.Controls
import VexTalk

// A plain toolbar button of the composer: the system symbol `symbol` at 14, medium weight, in
// the secondary colour, with no frame or background of its own (a ring shows keyboard focus).
// `help` is its tooltip and its accessible name; a click emits `clicked`.
Button {
    id: button

    property string symbol
    property string help

    padding: 4
    hoverEnabled: true
    opacity: down ? 0.5 : 1
    Accessible.name: help
    ToolTip.text: help
    ToolTip.visible: hovered && help.length > 0
    ToolTip.delay: 600

    contentItem: SymbolIcon {
        symbol: button.symbol
        size: 14
        font.weight: Font.Medium
        color: Theme.secondary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Accessible.ignored: true
    }

    background: Rectangle {
        radius: 4
        color: "transparent"
        border.width: button.visualFocus ? 2 : 0
        border.color: Theme.accent
    }
}
