import QtQuick
import QtQuick.Templates as T
import VexTalk

// One hit of a folder search: the rank badge (none for rank 0 or less, green for rank 1), the
// document's icon, name and line, the score badge, the chunk (collapsed to 150 characters
// with "Show more" when longer), "Copy" (the whole chunk) and "Reveal" (the document in the
// file manager) and the shortened path. The top result has the "Best Match" tag over its top
// edge and an inset of 16 instead of 14. Expanded and hovered are the card's own and start
// false, unless it is given `viewState` (a long answer keeps it for a card it drops and makes
// again). Every text is plain text.
Item {
    id: card
    required property var result
    required property int rank
    required property bool isTopResult

    // What it shows and its view state (expanded, hovered).
    property SearchResultCardModel viewState: SearchResultCardModel {
        result: card.result
    }
    readonly property real inset: isTopResult ? 16 : 14
    readonly property bool hovered: card.viewState.hovered
    readonly property color captionColor: Theme.secondary

    implicitWidth: 480
    implicitHeight: body.height + 2 * inset

    // A card dropped under the pointer would come back hovered.
    Component.onDestruction: card.viewState.hovered = false
    HoverHandler {
        onHoveredChanged: {
            card.viewState.hovered = hovered
            if (hovered)
                snippetArea.selectable = true
        }
    }

    // The shadow: a translucent ring below the card (the software renderer has no blur).
    Rectangle {
        readonly property real spread: card.hovered ? 8 : 4
        x: -spread / 2
        y: (card.hovered ? 4 : 2) - spread / 2
        width: card.width + spread
        height: card.height + spread
        radius: 12 + spread / 2
        color: Qt.rgba(0, 0, 0, card.hovered ? 0.15 : 0.05)
        Behavior on y { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    }

    Rectangle {
        objectName: "cardBackground"
        anchors.fill: parent
        radius: 12
        color: Theme.dark ? Qt.rgba(0.15, 0.15, 0.15, 1) : "white"
        border.width: 1
        border.color: card.hovered ? Theme.withOpacity(Theme.blue, 0.3)
                                   : Theme.dark ? Qt.rgba(0.3, 0.3, 0.3, 1) : Qt.rgba(0.9, 0.9, 0.9, 1)
        Behavior on border.color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    }

    Gradient {
        id: greenGradient
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: Theme.green }
        GradientStop { position: 1; color: Theme.withOpacity(Theme.green, 0.8) }
    }

    // The rank badge.
    Rectangle {
        id: rankBadge
        objectName: "rankBadge"
        visible: card.rank > 0
        x: card.inset
        y: card.inset
        width: 28
        height: 28
        radius: 14
        color: Theme.withOpacity(Theme.secondary, 0.15)
        gradient: card.rank === 1 ? greenGradient : null
        Accessible.role: Accessible.StaticText
        Accessible.name: rankText.text
        Text {
            id: rankText
            objectName: "rankText"
            anchors.centerIn: parent
            text: "#" + card.rank
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption.pixelSize
            font.bold: true
            color: card.rank === 1 ? "white" : Theme.secondary
            Accessible.ignored: true
        }
    }

    StackColumn {
        id: body
        x: card.inset + (rankBadge.visible ? 28 + 12 : 0)
        y: card.inset
        width: card.width - x - card.inset
        spacing: 12

        // The header: icon, name and line, the score badge at the trailing end. Every height
        // here comes from texts, so the card has its final height as soon as it is made.
        Item {
            implicitHeight: Math.max(nameColumn.implicitHeight, scoreBadge.height)
            SymbolIcon {
                id: fileIcon
                anchors.verticalCenter: parent.verticalCenter
                symbol: card.viewState.fileIcon
                size: 16
                color: Theme.blue
                Accessible.ignored: true
            }
            Item {
                id: nameColumn
                anchors.verticalCenter: parent.verticalCenter
                x: fileIcon.width + 8
                width: scoreBadge.x - 10 - x
                implicitHeight: resultName.implicitHeight + (lineRow.visible ? 2 + lineLabel.implicitHeight : 0)
                height: implicitHeight
                Text {
                    id: resultName
                    objectName: "resultName"
                    width: parent.width
                    text: card.viewState.fileName
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font: Theme.codeSemibold
                    color: Theme.primary
                    Accessible.name: text
                }
                Item {
                    id: lineRow
                    visible: card.viewState.lineText.length > 0
                    y: resultName.implicitHeight + 2
                    SymbolIcon {
                        id: lineIcon
                        anchors.verticalCenter: lineLabel.verticalCenter
                        symbol: "number"
                        size: 9
                        color: card.captionColor
                        Accessible.ignored: true
                    }
                    Text {
                        id: lineLabel
                        x: lineIcon.implicitWidth + 4
                        text: card.viewState.lineText
                        textFormat: Text.PlainText
                        font: Theme.caption2
                        color: card.captionColor
                        Accessible.name: text
                    }
                }
            }
            Rectangle {
                id: scoreBadge
                objectName: "scoreBadge"
                anchors.verticalCenter: parent.verticalCenter
                x: parent.width - width
                width: scoreStar.implicitWidth + 4 + scoreText.implicitWidth + 20
                height: Math.max(scoreStar.implicitHeight, scoreText.implicitHeight) + 10
                radius: height / 2
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Theme[card.viewState.scoreColor] }
                    GradientStop { position: 1; color: Theme.withOpacity(Theme[card.viewState.scoreColor], 0.8) }
                }
                SymbolIcon {
                    id: scoreStar
                    objectName: "scoreStar"
                    anchors.verticalCenter: parent.verticalCenter
                    x: 10
                    symbol: card.viewState.starSymbol
                    size: 11
                    color: "white"
                }
                Text {
                    id: scoreText
                    objectName: "scoreText"
                    anchors.verticalCenter: parent.verticalCenter
                    x: scoreStar.x + scoreStar.implicitWidth + 4
                    text: card.viewState.percentText
                    textFormat: Text.PlainText
                    font: Theme.captionBold
                    color: "white"
                    Accessible.name: text
                }
            }
        }

        // The chunk, selectable, with the "Show more" button below a long one.
        StackColumn {
            spacing: 6
            Rectangle {
                id: snippetArea
                // Shown as text until the pointer first comes over the card, then as a
                // selectable editor (hundreds of cards would make as many text documents).
                property bool selectable: false
                implicitHeight: Math.max(snippet.height, editor.item ? editor.item.height : 0) + 24
                radius: 8
                color: Theme.dark ? Qt.rgba(0.1, 0.1, 0.1, 1) : Qt.rgba(0.97, 0.97, 0.97, 1)
                Accessible.role: Accessible.StaticText
                Accessible.name: snippet.text
                Text {
                    id: snippet
                    objectName: "snippet"
                    visible: !snippetArea.selectable
                    x: 12
                    y: 12
                    width: parent.width - 24
                    text: card.viewState.displayedSnippet
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    font: Theme.codeCaption
                    lineHeightMode: Text.FixedHeight
                    lineHeight: snippetMetrics.height + 4
                    color: Theme.primary
                    Accessible.ignored: true
                }
                FontMetrics {
                    id: snippetMetrics
                    font: snippet.font
                }
                Loader {
                    id: editor
                    active: snippetArea.selectable
                    x: 12
                    y: 12
                    width: parent.width - 24
                    sourceComponent: TextEdit {
                        objectName: "selectableSnippet"
                        text: card.viewState.displayedSnippet
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                        font: snippet.font
                        color: Theme.primary
                        selectionColor: Theme.accent
                        selectedTextColor: "white"
                        Accessible.ignored: true
                        onTextChanged: Formatting.spaceLines(textDocument, 4)
                        Component.onCompleted: Formatting.spaceLines(textDocument, 4)
                    }
                }
                SymbolIcon {
                    objectName: "ellipsisMark"
                    visible: card.viewState.longChunk && !card.viewState.expanded
                    anchors.top: parent.top
                    anchors.right: parent.right
                    anchors.margins: 8
                    symbol: "ellipsis"
                    size: 11
                    color: Theme.tertiary
                }
            }
            Loader {
                active: card.viewState.longChunk
                visible: active
                sourceComponent: T.AbstractButton {
                    id: moreButton
                    objectName: "showMoreButton"
                    text: card.viewState.expanded ? "Show less" : "Show more"
                    implicitWidth: implicitContentWidth
                    implicitHeight: implicitContentHeight
                    focusPolicy: Qt.TabFocus
                    onClicked: card.viewState.toggleExpanded()
                    contentItem: Item {
                        implicitWidth: moreText.implicitWidth + 4 + moreIcon.implicitWidth
                        implicitHeight: Math.max(moreText.implicitHeight, moreIcon.implicitHeight)
                        Text {
                            id: moreText
                            anchors.verticalCenter: parent.verticalCenter
                            text: moreButton.text
                            textFormat: Text.PlainText
                            font: Theme.caption2Medium
                            color: Theme.blue
                            Accessible.ignored: true
                        }
                        SymbolIcon {
                            id: moreIcon
                            anchors.verticalCenter: parent.verticalCenter
                            x: moreText.implicitWidth + 4
                            symbol: card.viewState.expanded ? "chevron.up" : "chevron.down"
                            size: 11
                            color: Theme.blue
                            Accessible.ignored: true
                        }
                    }
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                }
            }
        }

        // The actions and the shortened path.
        Item {
            implicitHeight: copyButton.height
            Row {
                id: actions
                spacing: 8
                ActionButton {
                    id: copyButton
                    text: "Copy"
                    symbol: "doc.on.doc"
                    onClicked: card.viewState.copy()
                }
                ActionButton {
                    text: "Reveal"
                    symbol: "arrow.right.circle"
                    onClicked: card.viewState.reveal()
                }
            }
            Text {
                objectName: "resultPath"
                anchors.verticalCenter: parent.verticalCenter
                x: actions.width + 8
                width: parent.width - x
                horizontalAlignment: Text.AlignRight
                text: card.viewState.shortPath
                textFormat: Text.PlainText
                elide: Text.ElideLeft
                maximumLineCount: 1
                font.family: Theme.monoFamily
                font.pixelSize: Theme.caption2.pixelSize
                color: Theme.tertiary
                Accessible.name: text
            }
        }
    }

    // The "Best Match" tag, 12 right of and 8 above the top-leading corner.
    Loader {
        active: card.isTopResult
        x: 12
        y: -8
        sourceComponent: Rectangle {
            objectName: "bestMatchTag"
            width: tagText.width + 16
            height: tagText.height + 8
            radius: height / 2
            gradient: greenGradient
            Accessible.role: Accessible.StaticText
            Accessible.name: tagText.text
            Text {
                id: tagText
                anchors.centerIn: parent
                text: "Best Match"
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption2.pixelSize
                font.bold: true
                color: "white"
                Accessible.ignored: true
            }
        }
    }
}
