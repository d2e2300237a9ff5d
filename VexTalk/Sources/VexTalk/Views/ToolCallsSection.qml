import QtQuick
import QtQuick.Controls
import VexTalk

// The tool calls of an assistant message, under the message line (48 in from the leading
// side, 8 down): the header with the count, then one compact line per call in list order.
Item {
    id: section
    // The message's `toolCalls` role.
    required property var toolCalls

    implicitWidth: 480
    implicitHeight: column.y + column.implicitHeight

    ToolCallsSectionModel {
        id: sectionModel
        toolCalls: section.toolCalls
    }

    StackColumn {
        id: column
        x: 48
        y: 8
        width: section.width - 48
        spacing: 8

        Item {
            implicitHeight: toolCount.implicitHeight
            Row {
                spacing: 6
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "wand.and.stars"
                    size: 12
                    color: Theme.purple
                    Accessible.ignored: true
                }
                Text {
                    textFormat: Text.PlainText
                    id: toolCount
                    objectName: "toolCount"
                    anchors.verticalCenter: parent.verticalCenter
                    text: sectionModel.headerText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption.pixelSize
                    font.weight: Font.DemiBold
                    color: Theme.secondary
                    Accessible.name: text
                }
            }
        }

        Repeater {
            model: sectionModel.lines
            CompactToolExecutionView {
                required property var modelData
                line: modelData
            }
        }
    }
}
