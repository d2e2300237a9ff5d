import QtQuick
import QtQuick.Controls
import VexTalk

// A link of the wizard's provider page: its text (size 12, purple) with an optional trailing
// `symbol`; a click emits `clicked()`. A link to assistive technology, named by its text.
AbstractButton {
    id: link
    property string symbol

    focusPolicy: Qt.NoFocus
    padding: 0
    Accessible.role: Accessible.Link
    Accessible.name: text

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    contentItem: Row {
        spacing: 4
        WizardText {
            anchors.verticalCenter: parent.verticalCenter
            text: link.text
            size: 12
            color: Theme.darkNamed.purple
            Accessible.ignored: true
        }
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: link.symbol.length > 0
            symbol: link.symbol
            size: 12
            color: Theme.darkNamed.purple
            Accessible.ignored: true
        }
    }
}
