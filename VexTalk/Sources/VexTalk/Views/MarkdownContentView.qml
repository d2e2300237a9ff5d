import QtQuick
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
StackColumn {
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

    component TextBlock: StackColumn {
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
            // The line's text, with the marker or number in its left padding.
            delegate: TextEdit {
                id: line
                required property string kind
                required property string prefix
                required property string richText
                required property string plainText

                visible: kind !== "empty"
                leftPadding: kind === "bullet" ? marker.width + 8 : kind === "numbered" ? number.width + 4 : 0
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.RichText
                wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                text: richText
                font: Theme.body
                color: Theme.primary
                selectionColor: Theme.accent
                // Read as a label, like the message text it is.
                Accessible.role: Accessible.StaticText
                Accessible.name: plainText
                onLinkActivated: link => view.blocks.openLink(link)

                HoverHandler {
                    cursorShape: line.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
                }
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
            }
        }
    }
}
