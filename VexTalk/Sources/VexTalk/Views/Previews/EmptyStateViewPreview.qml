import QtQuick
import VexTalk

// The empty state in the chat window's content region.
Rectangle {
    id: preview

    required property bool folderIndexed
    required property bool agentModeEnabled
    required property bool isLoading
    property url iconSource: ""

    color: Theme.textBackground

    EmptyStateView {
        anchors.fill: parent
        folderIndexed: preview.folderIndexed
        agentModeEnabled: preview.agentModeEnabled
        isLoading: preview.isLoading
        iconSource: preview.iconSource
    }
}
