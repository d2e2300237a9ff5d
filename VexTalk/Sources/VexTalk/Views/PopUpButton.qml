import QtQuick
import QtQuick.Controls
import VexTalk

// A pop-up menu of texts in the window's colours (a ComboBox with the Theme's palette).
ComboBox {
    font: Theme.callout
    palette.button: Theme.controlBackground
    palette.buttonText: Theme.primary
    palette.window: Theme.controlBackground
    palette.windowText: Theme.primary
    palette.text: Theme.primary
    palette.base: Theme.controlBackground
    palette.highlight: Theme.accent
    palette.highlightedText: "white"
    palette.mid: Theme.separator
}
