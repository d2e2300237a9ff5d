import QtQuick
import VexTalk

// The tool-call section over the search-result card section of one assistant message, each
// shown when it has entries, at the message row's inset.
Rectangle {
    id: preview
    property var toolCalls: []
    property var results: []

    color: Theme.textBackground

    StackColumn {
        x: 16
        y: 8
        width: preview.width - 32
        spacing: 8
        ToolCallsSection {
            visible: preview.toolCalls.length > 0
            toolCalls: preview.toolCalls
        }
        SearchResultsSection {
            visible: preview.results.length > 0
            results: preview.results
        }
    }
}
