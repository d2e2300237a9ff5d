import QtQuick
import VexTalk

// One fenced code block: a header with the tag as written (none without one) and the copy
// button, then the highlighted code, which never wraps and scrolls sideways. On the code
// background, radius 10, outlined in the primary text colour at 0.1. Its implicitWidth is the
// code's natural width; a narrower width scrolls.
//   language: string   the tag as written; empty without one
//   code: string       the code the copy button copies
//   codeText: string   the code as highlighted rich text (MarkdownContentModel's codeText)
Item {
    id: block
    property string language
    property string code
    property string codeText
    readonly property bool hasLanguage: language.length > 0

    implicitWidth: Math.max(header.implicitWidth, codeView.implicitWidth + 24)
    implicitHeight: header.height + codeArea.height

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Theme.codeBackground
    }

    // The header's fill follows the block's rounded top corners and is square below.
    Item {
        id: header
        width: parent.width
        implicitWidth: (block.hasLanguage ? tag.implicitWidth + 8 : 0) + copyButton.implicitWidth + 24
        height: Math.max(tag.implicitHeight, copyButton.implicitHeight) + (block.hasLanguage ? 16 : 12)

        Rectangle {
            anchors.fill: parent
            visible: block.hasLanguage
            radius: 10
            color: Theme.codeHeaderBackground
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: parent.radius
                color: parent.color
            }
        }
        Text {
            id: tag
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            visible: block.hasLanguage
            text: block.language
            textFormat: Text.PlainText
            font: Theme.codeTag
            color: Theme.secondary
            elide: Text.ElideRight
            width: Math.min(implicitWidth, parent.width - copyButton.width - 32)
            Accessible.role: Accessible.StaticText
            Accessible.name: block.language
        }
        CodeCopyButton {
            id: copyButton
            objectName: "codeCopyButton"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            code: block.code
        }
    }

    Flickable {
        id: codeArea
        objectName: "codeArea"
        y: header.height
        width: parent.width
        height: codeView.implicitHeight + 20
        contentWidth: codeView.implicitWidth + 24
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentWidth > width
        clip: true

        TextEdit {
            id: codeView
            objectName: "codeText"
            x: 12
            y: 10
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.RichText
            wrapMode: TextEdit.NoWrap
            text: block.codeText
            font: Theme.code
            color: Theme.primary
            selectionColor: Theme.accent
            Accessible.role: Accessible.StaticText
            Accessible.name: block.code
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: "transparent"
        border.width: 1
        border.color: Theme.codeBorder
    }
}
