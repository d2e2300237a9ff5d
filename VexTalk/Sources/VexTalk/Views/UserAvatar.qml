import QtQuick
import VexTalk

// The user's avatar beside each of their messages: a 32-point circle in the system grey as a
// gradient (lighter at the top), carrying a white "person.fill".
Rectangle {
    implicitWidth: 32
    implicitHeight: 32
    radius: width / 2
    gradient: Gradient {
        GradientStop { position: 0; color: Qt.lighter(Theme.gray, 1.15) }
        GradientStop { position: 1; color: Qt.darker(Theme.gray, 1.1) }
    }

    SymbolIcon {
        anchors.centerIn: parent
        symbol: "person.fill"
        size: 14
        font.weight: Font.DemiBold
        color: "white"
        Accessible.ignored: true
    }
}
