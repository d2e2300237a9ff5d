import QtQuick
import QtQuick.Controls
import VexTalk

// A user message rewritten in place: a multi-line editor that starts from `editText` (40 to 200
// high, growing with its text, then scrolling; clear, so the bubble shows through; not focused
// by itself; Return makes a new line) and, trailing, "Cancel" and "Save & Regenerate" (enabled
// with `editSavable`). It reports each change of the text with `edited`; the row does the rest.
// No keyboard shortcuts.
Column {
    id: editing
    property string editText: ""
    property bool editSavable: false
    signal edited(string text)
    signal cancelRequested()
    signal saveRequested()

    spacing: 8

    ScrollView {
        id: scroller
        objectName: "editScroller"
        width: editing.width
        height: Math.max(40, Math.min(200, editor.implicitHeight))
        contentWidth: availableWidth
        ScrollBar.vertical.policy: editor.implicitHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

        TextArea {
            id: editor
            objectName: "messageEditor"
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            font: Theme.body
            color: Theme.primary
            selectionColor: Theme.accent
            selectedTextColor: "white"
            leftPadding: 0
            rightPadding: 0
            topPadding: 4
            bottomPadding: 4
            background: null
            selectByMouse: true
            Accessible.name: "Message text"
            // Taken once: the buffer follows the editor, not the other way round.
            Component.onCompleted: text = editing.editText
            onTextChanged: editing.edited(text)
        }
    }

    Row {
        anchors.right: parent.right
        spacing: 8

        BorderedButton {
            objectName: "cancelEditButton"
            text: "Cancel"
            small: true
            onClicked: editing.cancelRequested()
        }
        BorderedButton {
            objectName: "saveEditButton"
            text: "Save & Regenerate"
            small: true
            prominent: true
            enabled: editing.editSavable
            onClicked: editing.saveRequested()
        }
    }
}
