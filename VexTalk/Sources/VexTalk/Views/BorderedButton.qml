import QtQuick
import QtQuick.Controls
import VexTalk

// A text button of the bordered look, or with `prominent` the accent-filled one; `small` is the
// small control size. Half transparent while disabled.
Button {
    id: button
    property bool prominent: false
    property bool small: false

    implicitWidth: Math.max(small ? 0 : 96, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: small ? 22 : 28
    leftPadding: small ? 10 : 16
    rightPadding: small ? 10 : 16
    topPadding: 0
    bottomPadding: 0
    font: small ? Theme.callout : Theme.body
    opacity: enabled ? 1 : 0.45
    contentItem: Label {
        text: button.text
        font: button.font
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: button.prominent ? "white" : Theme.primary
    }
    background: Rectangle {
        radius: button.small ? 5 : 6
        color: button.prominent ? (button.down ? Qt.darker(Theme.accent, 1.2) : Theme.accent)
                                : (button.down ? Theme.quaternary : Theme.controlBackground)
        border.color: button.visualFocus ? Theme.accent : (button.prominent ? Theme.accent : Theme.tertiary)
        border.width: button.visualFocus ? 2 : 1
    }
}
