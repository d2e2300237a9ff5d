import QtQuick
import VexTalk

// The heights of a search result card's fixed parts, measured once on the card's fonts, so a
// long answer knows how high a card it has not made yet will be (`cardHeight`).
Item {
    id: metrics
    visible: false

    // The snippet's font and line height.
    readonly property font snippetFont: Theme.codeCaption
    readonly property real snippetLineHeight: snippetFontMetrics.height + 4

    function inset(isTopResult) { return isTopResult ? 16 : 14 }
    // The width of the snippet's text in a card `cardWidth` wide.
    function snippetWidth(cardWidth, isTopResult, hasRankBadge) {
        return cardWidth - 2 * inset(isTopResult) - (hasRankBadge ? 28 + 12 : 0) - 24
    }
    // The height of a card whose snippet text is `snippetHeight` high.
    function cardHeight(isTopResult, hasLine, snippetHeight, longChunk) {
        const nameColumn = nameProbe.implicitHeight + (hasLine ? 2 + lineProbe.implicitHeight : 0)
        const header = Math.max(nameColumn, Math.max(starProbe.implicitHeight, scoreProbe.implicitHeight) + 10)
        const more = longChunk ? 6 + Math.max(moreProbe.implicitHeight, chevronProbe.implicitHeight) : 0
        return 2 * inset(isTopResult) + header + 12 + snippetHeight + 24 + more + 12 + actionProbe.implicitHeight
    }

    FontMetrics {
        id: snippetFontMetrics
        font: metrics.snippetFont
    }
    Text {
        id: nameProbe
        text: "M"
        font: Theme.codeSemibold
    }
    Text {
        id: lineProbe
        text: "Line 1"
        font: Theme.caption2
    }
    SymbolIcon {
        id: starProbe
        symbol: "star.fill"
        size: 11
        Accessible.ignored: true
    }
    Text {
        id: scoreProbe
        text: "0%"
        font: Theme.captionBold
    }
    Text {
        id: moreProbe
        text: "Show more"
        font: Theme.caption2Medium
    }
    SymbolIcon {
        id: chevronProbe
        symbol: "chevron.down"
        size: 11
        Accessible.ignored: true
    }
    ActionButton {
        id: actionProbe
        text: "Copy"
        symbol: "doc.on.doc"
        Accessible.ignored: true
    }
}
