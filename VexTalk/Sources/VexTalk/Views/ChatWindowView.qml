import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// The chat window's root: the current conversation and the composer.
Rectangle {
    id: root
    // Set by the window once the view is loaded.
    property ChatViewModel viewModel
    color: Theme.windowBackground

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        ListView {
            id: messageList
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 8
            model: root.viewModel ? root.viewModel.messages : null
            delegate: Rectangle {
                required property string content
                required property string role
                width: messageList.width
                height: text.implicitHeight + 24
                radius: 18
                color: role === "user" ? Theme.accent : Theme.controlBackground
                Text {
                    id: text
                    anchors.fill: parent
                    anchors.margins: 12
                    text: parent.content
                    wrapMode: Text.Wrap
                    color: parent.role === "user" ? "white" : Theme.primary
                    font: Theme.body
                }
            }
        }

        TextField {
            Layout.fillWidth: true
            text: root.viewModel ? root.viewModel.inputText : ""
            onTextEdited: if (root.viewModel) root.viewModel.inputText = text
        }
    }
}
