import QtQuick
import QtQuick.Controls
import VexTalk

// The copy button of a code block: "doc.on.doc" in the secondary colour; after a click
// "checkmark" and "Copied" in green until that click's reset 1.5 s later. Its state is a
// CodeCopyController. Accessible name "Copy code".
AbstractButton {
    id: button
    property string code
    readonly property bool copied: controller.copied

    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    focusPolicy: Qt.TabFocus
    Accessible.name: qsTr("Copy code")
    onClicked: controller.copy()

    CodeCopyController {
        id: controller
        code: button.code
    }

    contentItem: Row {
        spacing: 4
        readonly property color tint: button.copied ? Theme.green : Theme.secondary

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            symbol: button.copied ? "checkmark" : "doc.on.doc"
            size: 10
            font.weight: Font.Medium
            color: parent.tint
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.copied
            text: qsTr("Copied")
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font: Theme.caption2Medium
            color: parent.tint
        }
    }
    // A translucent capsule in place of the ultra-thin material.
    background: Rectangle {
        radius: height / 2
        color: Theme.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(1, 1, 1, 0.55)
        opacity: button.pressed ? 0.6 : 1
    }
}
