import QtQuick
import QtQuick.Controls
import VexTalk

// A sheet for the window's tests: "Done" closes it; "Use prompt" chooses a template first.
// Given the view model or nothing, as the sheets are.
Item {
    objectName: "standInSheet"
    property ChatViewModel viewModel
    signal dismissed()
    signal promptSelected(var template)

    implicitWidth: 320
    implicitHeight: 160

    Column {
        anchors.centerIn: parent
        spacing: 8
        Button {
            text: "Done"
            onClicked: dismissed()
        }
        Button {
            text: "Use prompt"
            onClicked: {
                promptSelected({ title: "Summary", prompt: "Summarise the changes" })
                dismissed()
            }
        }
    }
}
