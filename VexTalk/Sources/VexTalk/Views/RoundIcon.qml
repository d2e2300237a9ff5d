import QtQuick
import VexTalk

// A model's or provider's round icon: a circle in the gradient of `icon.color` (a Theme
// colour's name or "#rrggbb") with a white letter, or a symbol when `icon.isSymbol`.
Rectangle {
    id: root
    property var icon: ({ color: "gray", mark: "cpu", isSymbol: true })
    readonly property color base: Theme[icon.color] !== undefined ? Theme[icon.color] : icon.color

    implicitWidth: 24
    implicitHeight: 24
    radius: width / 2
    gradient: Gradient {
        GradientStop { position: 0; color: Qt.lighter(root.base, 1.2) }
        GradientStop { position: 1; color: root.base }
    }
    Accessible.ignored: true

    Text {
        anchors.centerIn: parent
        visible: !root.icon.isSymbol
        text: root.icon.mark
        font.family: Theme.fontFamily
        font.pixelSize: 12
        font.bold: true
        color: "white"
    }
    SymbolIcon {
        anchors.centerIn: parent
        visible: root.icon.isSymbol
        symbol: root.icon.isSymbol ? root.icon.mark : ""
        size: 11
        font.weight: Font.DemiBold
        color: "white"
    }
}
