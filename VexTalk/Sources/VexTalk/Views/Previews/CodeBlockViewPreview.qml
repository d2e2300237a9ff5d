import QtQuick
import VexTalk

// Code blocks of fixture blocks ({"language", "code", "copied"}): a block with "copied" shows
// its copy button right after a click.
Rectangle {
    id: preview
    required property var fixtureBlocks

    color: Theme.bubbleBackground

    Column {
        x: 16
        y: 16
        width: preview.width - 32
        spacing: 8

        Repeater {
            model: preview.fixtureBlocks
            delegate: MarkdownContentView {
                required property var modelData
                width: parent.width
                content: "```" + (modelData.language ?? "") + "\n" + modelData.code + "\n```"
                Component.onCompleted: {
                    if (modelData.copied)
                        findCopyButton(this).clicked()
                }
                function findCopyButton(item) {
                    if (item.objectName === "codeCopyButton")
                        return item
                    for (let i = 0; i < item.children.length; ++i) {
                        const found = findCopyButton(item.children[i])
                        if (found)
                            return found
                    }
                    return null
                }
            }
        }
    }
}
