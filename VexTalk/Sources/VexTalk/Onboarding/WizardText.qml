import QtQuick
import QtQuick.Controls
import VexTalk

// A text of the first-run wizard: plain text in the system font, white at `opacity` on the
// wizard's grey.
Label {
    property real size: 13
    property real whiteOpacity: 1

    textFormat: Text.PlainText
    font.family: Theme.fontFamily
    font.pixelSize: size
    color: Qt.rgba(1, 1, 1, whiteOpacity)
}
