import QtQuick
import QtQuick.Controls
import VexTalk

// The search results of an assistant message as cards, under the message line (48 in from
// the leading side, 8 down): the header with the count and the match quality, then the related
// results and the top results, each group from its lowest rank down to its best, labelled
// only when both groups have cards. Only the cards near the visible part of the list are
// made; the others stand in as empty items of their height.
Item {
    id: section
    // The message's `searchResults` role.
    required property var results

    implicitWidth: 480
    implicitHeight: column.y + column.implicitHeight

    SearchResultsSectionModel {
        id: sectionModel
        results: section.results
    }

    component SectionLabel: Item {
        id: label
        property string title
        property string symbol
        property color tint
        implicitHeight: labelText.implicitHeight + 8
        Row {
            y: 8
            spacing: 6
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                symbol: label.symbol
                size: 11
                color: label.tint
                Accessible.ignored: true
            }
            Text {
                textFormat: Text.PlainText
                id: labelText
                anchors.verticalCenter: parent.verticalCenter
                text: label.title
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption.pixelSize
                font.weight: Font.DemiBold
                color: Theme.secondary
                Accessible.name: text
            }
        }
    }

    component CardGroup: StackColumn {
        id: group
        property var cards: []
        property string title
        property string symbol
        property color tint
        property bool labelled: false
        visible: cards.length > 0
        spacing: 10
        SectionLabel {
            visible: group.labelled
            title: group.title
            symbol: group.symbol
            tint: group.tint
        }
        Repeater {
            model: group.cards
            CardSlot {}
        }
    }

    // A card while it is near the visible part of the list, else an empty item as high as the
    // card would be (from its snippet's text and the card's fixed measures), so nothing moves
    // when the card is made or dropped. Its view state lives here and outlasts the card.
    component CardSlot: Item {
        id: slot
        objectName: "cardSlot"
        required property var modelData
        // Set by the tracker.
        property bool nearView: false

        implicitHeight: card.item ? card.item.implicitHeight
                                  : metrics.cardHeight(modelData.isTopResult, cardState.lineText.length > 0,
                                                                       snippetProbe.implicitHeight, cardState.longChunk)
        Component.onCompleted: tracker.track(slot)

        SearchResultCardModel {
            id: cardState
            result: slot.modelData.result
        }
        Text {
            id: snippetProbe
            visible: false
            width: metrics.snippetWidth(slot.width, slot.modelData.isTopResult, slot.modelData.rank > 0)
            text: card.item ? "" : cardState.displayedSnippet
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font: metrics.snippetFont
            lineHeightMode: Text.FixedHeight
            lineHeight: metrics.snippetLineHeight
        }
        Loader {
            id: card
            width: slot.width
            active: slot.nearView
            sourceComponent: SearchResultCard {
                result: slot.modelData.result
                rank: slot.modelData.rank
                isTopResult: slot.modelData.isTopResult
                viewState: cardState
            }
        }
    }

    NearViewTracker {
        id: tracker
    }
    SearchResultCardMetrics {
        id: metrics
    }

    StackColumn {
        id: column
        x: 48
        y: 8
        width: section.width - 48
        spacing: 16

        Item {
            implicitHeight: resultCount.implicitHeight
            Row {
                spacing: 8
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "doc.text.magnifyingglass"
                    size: 12
                    color: Theme.blue
                    Accessible.ignored: true
                }
                Text {
                    textFormat: Text.PlainText
                    id: resultCount
                    objectName: "resultCount"
                    anchors.verticalCenter: parent.verticalCenter
                    text: sectionModel.headerText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption.pixelSize
                    font.weight: Font.DemiBold
                    color: Theme.secondary
                    Accessible.name: text
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "matchQuality"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: text.length > 0
                    text: sectionModel.matchText
                    font: Theme.caption2Medium
                    color: sectionModel.matchColor.length > 0 ? Theme[sectionModel.matchColor] : Theme.secondary
                    Accessible.name: text
                }
            }
        }

        CardGroup {
            objectName: "relatedResults"
            cards: sectionModel.relatedCards
            labelled: sectionModel.labelled
            title: "Related Results"
            symbol: "doc.text"
            tint: Theme.secondary
        }
        CardGroup {
            objectName: "topResults"
            cards: sectionModel.topCards
            labelled: sectionModel.labelled
            title: "Top Results"
            symbol: "star.fill"
            tint: Theme.green
        }
    }
}
