import QtQuick
import VexTalk

// The saved searches sheet on the sheet's background with its save dialog open, holding
// `queryName`, and with `pressSave` its "Save" pressed once.
Rectangle {
    id: preview
    required property ChatViewModel viewModel
    property string queryName: ""
    property bool pressSave: false

    color: Theme.windowBackground

    SavedQueriesSheet {
        id: sheet
        anchors.fill: parent
        viewModel: preview.viewModel
    }

    function openDialog() {
        sheet.sheet.openSaveDialog()
        sheet.sheet.newQueryName = queryName
        if (pressSave)
            sheet.sheet.save()
    }

    // Once the window is on screen: a dialog opened before it would not show.
    Component.onCompleted: Qt.callLater(openDialog)
}
