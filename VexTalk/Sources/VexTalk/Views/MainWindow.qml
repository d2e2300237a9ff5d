import QtQuick
import QtQuick.Window
import VexTalk

// The app's window until the chat window takes its place.
Window {
    title: "VexTalk"
    width: 960
    height: 720
    visible: true
    color: Theme.windowBackground

    ThemeGallery {
        anchors.fill: parent
        sampleText: "The quick brown fox ⚠️ ✅ 📎"
    }
}
