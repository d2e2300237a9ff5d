import QtQuick
import QtQuick.Controls
import VexTalk

// The preferences window's content, 600 × 400: one line, 560 × 40 at 20 from the left and
// from the top, on the window's background.
Rectangle {
    implicitWidth: 600
    implicitHeight: 400
    color: Theme.windowBackground

    Label {
        x: 20
        y: 20
        width: 560
        height: 40
        text: "Preferences (Coming in v0.2)"
        textFormat: Text.PlainText
        font: Theme.body
        color: Theme.primary
    }
}
