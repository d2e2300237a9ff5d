import QtQuick
import VexTalk

// Toolbar buttons side by side as the composer's control row shows them, on the composer
// card's colour.
Rectangle {
    id: preview

    // [{"symbol", "help"}]
    required property var buttons

    color: Theme.controlBackground

    Row {
        anchors.centerIn: parent
        spacing: 12
        Repeater {
            model: preview.buttons
            ToolbarButton {
                required property var modelData
                symbol: modelData.symbol
                help: modelData.help
            }
        }
    }
}
