import QtQuick
import VexTalk

// The filter sheet on the sheet's background, optionally with the popup of its "From" date
// field open (`dateFromOpen`).
Rectangle {
    id: preview
    required property ChatViewModel viewModel
    property bool dateFromOpen: false

    color: Theme.windowBackground

    AdvancedSearchSheet {
        id: sheet
        anchors.fill: parent
        viewModel: preview.viewModel
    }

    // Once the window is on screen: a popup opened before it would not show.
    Component.onCompleted: if (dateFromOpen) Qt.callLater(sheet.dateFromField.clicked)
}
