import QtQuick
import QtQuick.Controls
import VexTalk

// A one-line field of the rounded-border look, bound to the string property `setting` of
// `target` (PastableTextField); its accessible name is the placeholder.
Rectangle {
    id: frame
    property alias target: field.target
    property alias setting: field.setting
    property alias placeholder: field.placeholder
    readonly property alias field: field

    implicitHeight: field.implicitHeight + 12
    radius: 5
    color: Theme.controlBackground
    border.width: field.activeFocus ? 2 : 1
    border.color: field.activeFocus ? Theme.accent : Theme.tertiary

    PastableTextField {
        id: field
        anchors.verticalCenter: parent.verticalCenter
        x: 8
        width: parent.width - 16
        font: Theme.callout
    }
}
