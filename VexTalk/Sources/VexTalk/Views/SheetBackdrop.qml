import QtQuick
import VexTalk

// The dimmed layer under a sheet: it covers its parent and takes every pointer event meant for
// what lies below.
Rectangle {
    anchors.fill: parent
    color: Qt.rgba(0, 0, 0, Theme.dark ? 0.5 : 0.25)

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: (wheel) => { wheel.accepted = true }
    }
}
