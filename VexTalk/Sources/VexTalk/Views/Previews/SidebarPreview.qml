import QtQuick
import VexTalk

// The sidebar at the left of an empty chat column, in one of its states: a search text, a chip,
// a row in rename, a row's context menu or the delete confirmation of a row.
Item {
    id: preview
    required property ChatViewModel viewModel
    property string searchText: ""
    property string category: ""
    property string editThreadId: ""
    property string menuThreadId: ""
    property string deleteThreadId: ""

    Rectangle {
        anchors.fill: parent
        color: Theme.textBackground
    }
    Sidebar {
        id: sidebar
        width: Math.min(260, preview.width)
        height: parent.height
        viewModel: preview.viewModel
    }
    Rectangle {
        x: sidebar.width
        width: 1
        height: parent.height
        color: Theme.separator
        visible: preview.width > sidebar.width
    }

    Component.onCompleted: {
        sidebar.model.searchText = searchText
        sidebar.model.selectCategory(category)
        if (editThreadId.length > 0)
            sidebar.model.startEditing(editThreadId)
        // Once the window is on screen: a menu or dialog opened before it would not show.
        if (deleteThreadId.length > 0)
            Qt.callLater(sidebar.model.requestDelete, deleteThreadId)
        if (menuThreadId.length > 0)
            Qt.callLater(sidebar.openContextMenu, menuThreadId)
    }
}
