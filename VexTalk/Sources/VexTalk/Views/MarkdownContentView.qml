import QtQuick
import QtQuick.Layouts
import VexTalk

// The text of one assistant message: fenced code blocks (CodeBlockView) and the text between
// them line by line (bullets, numbered items, ordinary lines with inline formatting), blocks 8
// apart, lines 4 apart; an empty line takes no room. Text is selectable and links open on a
// click (http, https and mailto only). All parsing is MarkdownContentModel's.
//   content: string     the message text as stored, untrimmed
//   isStreaming: bool   true while the answer is generated: an unfinished fence is shown
//                       closed, and the text is parsed at most once per frame
// implicitWidth is the widest block's natural width: give the view a width (at most that) to
// wrap text lines and narrow code blocks, which then scroll sideways.
ColumnLayout {
    id: view
    property string content
    property bool isStreaming: false
    readonly property MarkdownContentModel blocks: blockModel

    spacing: 8

    MarkdownContentModel {
        id: blockModel
        content: view.content
        isStreaming: view.isStreaming
        frameSource: view.Window.window
        linkColor: Theme.accent
        codeColors: Theme.codeColors
        codeFamily: Theme.monoFamily
    }

    Repeater {
        model: blockModel
        delegate: Loader {
            id: block
            required property string kind
            required property string language
            required property string code
            required property string codeText
            required property var lines

            Layout.fillWidth: true
            sourceComponent: kind === "code" ? codeBlock : textBlock

            Component {
                id: codeBlock
                CodeBlockView {
                    language: block.language
                    code: block.code
                    codeText: block.codeText
                }
            }
            Component {
                id: textBlock
                TextBlock { lines: block.lines }
            }
        }
    }

    component TextBlock: ColumnLayout {
        id: textBlock
        property MarkdownLineModel lines
        // One box for every number of the block, at least 20 wide.
        readonly property real numberWidth: Math.max(20, Math.ceil(prefixMetrics.advanceWidth))
        spacing: 4

        TextMetrics {
            id: prefixMetrics
            font: Theme.body
            text: textBlock.lines ? textBlock.lines.widestPrefix : ""
        }

        Repeater {
            model: textBlock.lines
            delegate: Item {
                id: line
                required property string kind
                required property string prefix
                required property string text
                required property string plainText
                readonly property real textX: kind === "bullet" ? marker.width + 8
                                            : kind === "numbered" ? number.width + 4 : 0

                visible: kind !== "empty"
                Layout.fillWidth: true
                implicitWidth: textX + lineText.implicitWidth
                implicitHeight: lineText.implicitHeight

                Text {
                    id: marker
                    visible: line.kind === "bullet"
                    text: "•"
                    font: Theme.body
                    color: Theme.secondary
                }
                Text {
                    id: number
                    visible: line.kind === "numbered"
                    width: textBlock.numberWidth
                    horizontalAlignment: Text.AlignRight
                    text: line.prefix
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.secondary
                }
                TextEdit {
                    id: lineText
                    x: line.textX
                    width: line.width - x
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.RichText
                    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                    text: line.text
                    font: Theme.body
                    color: Theme.primary
                    selectionColor: Theme.accent
                    Accessible.name: line.plainText
                    onLinkActivated: link => view.blocks.openLink(link)
                    HoverHandler {
                        cursorShape: lineText.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
                    }
                }
            }
        }
    }
}
