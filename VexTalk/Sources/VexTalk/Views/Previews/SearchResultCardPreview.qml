import QtQuick
import VexTalk

// One search result card on the text background, optionally hovered or expanded from the start.
Rectangle {
    id: preview
    required property var result
    required property int rank
    required property bool isTopResult
    property bool hovered: false
    property bool expanded: false

    color: Theme.textBackground

    SearchResultCard {
        id: card
        x: 24
        y: 24
        width: preview.width - 48
        result: preview.result
        rank: preview.rank
        isTopResult: preview.isTopResult
        Component.onCompleted: {
            card.viewState.hovered = preview.hovered
            card.viewState.expanded = preview.expanded
        }
    }
}
