import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// The prompt library's form for a new template, 500 wide and as high as its content: the
// title, the prompt text, the category and the icon name, then "Cancel" (Escape) and "Save"
// (Return, while a title and a prompt are given; inside the prompt editor Return is a line
// break). It saves through `library` and emits `dismissed()` once the template is stored, or on
// "Cancel"; a failed save keeps the form with its text and the failure line. Its state lives in
// `form` (NewPromptForm), made afresh with each showing.
Item {
    id: root
    property PromptLibraryModel library
    readonly property NewPromptForm form: newPrompt
    signal dismissed()

    function save() {
        if (newPrompt.save())
            root.dismissed()
    }

    implicitWidth: 500
    implicitHeight: column.implicitHeight + 48

    NewPromptForm {
        id: newPrompt
        library: root.library
    }

    Component.onCompleted: titleField.forceActiveFocus()

    // Return saves from everywhere but the prompt editor, which takes the key for its line break.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.visible && newPrompt.canSave
        onActivated: root.save()
    }
    Shortcut {
        sequence: "Escape"
        enabled: root.visible
        onActivated: root.dismissed()
    }

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 20

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "New Prompt"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.title2.pixelSize
            font.weight: Font.Bold
            color: Theme.primary
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            FormLabel { text: "Title" }
            FormField {
                id: titleField
                objectName: "newPromptTitle"
                placeholderText: "Prompt title"
                text: newPrompt.title
                onTextEdited: newPrompt.title = text
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            FormLabel { text: "Prompt" }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 120
                radius: 6
                color: Theme.textBackground
                border.width: 1
                border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.2)

                ScrollView {
                    anchors.fill: parent
                    anchors.margins: 1
                    TextArea {
                        id: promptEditor
                        objectName: "newPromptText"
                        padding: 6
                        background: null
                        text: newPrompt.prompt
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        font: Theme.body
                        color: Theme.primary
                        selectByMouse: true
                        Accessible.name: "Prompt"
                        onTextChanged: if (text !== newPrompt.prompt) newPrompt.prompt = text
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 16

            ColumnLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                spacing: 6
                FormLabel { text: "Category" }
                PopUpButton {
                    id: categoryBox
                    objectName: "newPromptCategory"
                    Layout.fillWidth: true
                    model: root.library ? root.library.categories : []
                    currentIndex: Math.max(0, find(newPrompt.category))
                    Accessible.name: "Category"
                    onActivated: (index) => newPrompt.category = textAt(index)
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                spacing: 6
                FormLabel { text: "Icon (SF Symbol)" }
                FormField {
                    objectName: "newPromptIcon"
                    placeholderText: "lightbulb.fill"
                    text: newPrompt.icon
                    onTextEdited: newPrompt.icon = text
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                BorderedButton {
                    objectName: "cancelNewPrompt"
                    text: "Cancel"
                    onClicked: root.dismissed()
                }
                Item { Layout.fillWidth: true }
                BorderedButton {
                    objectName: "saveNewPrompt"
                    text: "Save"
                    prominent: true
                    enabled: newPrompt.canSave
                    onClicked: root.save()
                }
            }
            Label {
                objectName: "newPromptFailure"
                Layout.fillWidth: true
                visible: newPrompt.failure.length > 0
                text: newPrompt.failure
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.callout
                color: Theme.red
            }
        }
    }

    component FormLabel: Label {
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption.pixelSize
        font.weight: Font.DemiBold
        color: Theme.primary
    }

    // A bordered single-line field.
    component FormField: TextField {
        Layout.fillWidth: true
        font: Theme.body
        color: Theme.primary
        placeholderTextColor: Theme.tertiary
        selectByMouse: true
        Accessible.name: placeholderText
        leftPadding: 6
        rightPadding: 6
        background: Rectangle {
            implicitHeight: 26
            radius: 5
            color: Theme.textBackground
            border.width: parent.activeFocus ? 2 : 1
            border.color: parent.activeFocus ? Theme.accent : Theme.tertiary
        }
    }
}
