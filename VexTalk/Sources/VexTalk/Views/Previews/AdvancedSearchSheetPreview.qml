import QtQuick
import VexTalk

// The filter sheet on the sheet's background with the popup of its "From" date field open.
Rectangle {
    id: preview
    required property ChatViewModel viewModel

    color: Theme.windowBackground

    AdvancedSearchSheet {
        id: sheet
        anchors.fill: parent
        viewModel: preview.viewModel
    }

    // Once the window is on screen: a popup opened before it would not show.
    Component.onCompleted: Qt.callLater(sheet.dateFromField.clicked)
}
