import QtQuick
import QtQuick.Layouts
import VexTalk

// A keyboard tip on the closing page: the keys in purple, monospaced, in a box
// `shortcutWidth` wide, then what they do.
RowLayout {
    id: tip
    property string shortcut
    property string description
    property real shortcutWidth: 80

    spacing: 16

    WizardText {
        objectName: "tipShortcut"
        Layout.preferredWidth: tip.shortcutWidth
        text: tip.shortcut
        font.family: Theme.monoFamily
        font.weight: Font.Medium
        color: Theme.darkNamed.purple
    }
    WizardText {
        Layout.fillWidth: true
        text: tip.description
        whiteOpacity: 0.7
        elide: Text.ElideRight
    }
}
