import QtQuick
import VexTalk

// The update dialog in one state, as the updater would have put it there.
UpdateDialog {
    id: preview
    required property string dialogState
    property var values: ({})

    Component.onCompleted: model.presentPreview(dialogState, values)
}
