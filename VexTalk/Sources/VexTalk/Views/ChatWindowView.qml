import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// The chat window's root: the current conversation and the composer.
Rectangle {
    id: root
    // Set by the window once the view is loaded.
    property ChatViewModel viewModel
    // What the view lists and edits: the view model's, or a preview's stand-ins.
    property var messages: viewModel ? viewModel.messages : null
    property string inputText: viewModel ? viewModel.inputText : ""

    color: Theme.windowBackground

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ListView {
            id: messageList
            objectName: "messageList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 10
            topMargin: 16
            bottomMargin: 16
            model: root.messages
            delegate: Item {
                id: row
                required property string content
                required property string role
                readonly property bool fromUser: role === "user"

                width: messageList.width
                height: bubble.height

                Rectangle {
                    id: bubble
                    anchors.right: row.fromUser ? parent.right : undefined
                    anchors.left: row.fromUser ? undefined : parent.left
                    anchors.rightMargin: 20
                    anchors.leftMargin: 20
                    width: text.width + 28
                    height: text.implicitHeight + 20
                    radius: 14
                    color: row.fromUser ? Theme.accent : Theme.controlBackground
                    border.width: row.fromUser ? 0 : 1
                    border.color: Theme.separator

                    Text {
                        id: text
                        x: 14
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, messageList.width * 0.7)
                        text: row.content
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        color: row.fromUser ? "white" : Theme.primary
                        font: Theme.body
                        lineHeight: 1.15
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.separator
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 64
            color: Theme.controlBackground

            TextField {
                id: composer
                objectName: "composer"
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.topMargin: 12
                anchors.bottomMargin: 12
                leftPadding: 12
                rightPadding: 12
                text: root.inputText
                font: Theme.body
                color: Theme.primary
                selectionColor: Theme.accent
                selectedTextColor: "white"
                background: Rectangle {
                    radius: 8
                    color: Theme.textBackground
                    border.width: 1
                    border.color: composer.activeFocus ? Theme.accent : Theme.separator
                }
                onTextEdited: if (root.viewModel) root.viewModel.inputText = text
            }
        }
    }
}
