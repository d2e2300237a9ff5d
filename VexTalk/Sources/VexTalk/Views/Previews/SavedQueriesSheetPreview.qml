import QtQuick
import VexTalk

// The saved searches sheet on the sheet's background: on the tab `tab` (0 "Saved",
// 1 "History"), optionally with the save dialog open (`saveDialog`) holding `queryName`, and
// with `pressSave` once pressed.
Rectangle {
    id: preview
    required property ChatViewModel viewModel
    property int tab: 0
    property bool saveDialog: false
    property string queryName: ""
    property bool pressSave: false

    color: Theme.windowBackground

    SavedQueriesSheet {
        id: sheet
        anchors.fill: parent
        viewModel: preview.viewModel
        currentTab: preview.tab
    }

    function openDialog() {
        sheet.sheet.openSaveDialog()
        sheet.sheet.newQueryName = queryName
        if (pressSave)
            sheet.sheet.save()
    }

    // Once the window is on screen: a dialog opened before it would not show.
    Component.onCompleted: if (saveDialog) Qt.callLater(openDialog)
}
