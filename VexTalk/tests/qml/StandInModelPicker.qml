import QtQuick
import QtQuick.Controls
import VexTalk

// A model picker for the composer's tests: "Use model" closes it through the window state.
Item {
    objectName: "standInModelPicker"
    property ChatWindowState windowState

    implicitWidth: 240
    implicitHeight: 80

    Button {
        anchors.centerIn: parent
        text: "Use model"
        onClicked: windowState.showModelPicker = false
    }
}
