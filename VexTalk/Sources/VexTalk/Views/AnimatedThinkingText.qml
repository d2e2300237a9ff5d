import QtQuick
import VexTalk

// The growing reasoning text of the live thinking panel: selectable plain text in the caption
// style and the secondary colour that fades in over 0.3 s when it comes on screen and shows each
// new `text` at once (settling within 0.15 s). As wide as it is made; as high as its text.
Item {
    id: thinkingText
    property string text: ""
    property string displayedText: ""

    implicitHeight: shown.implicitHeight
    opacity: 0

    Component.onCompleted: {
        displayedText = text
        arrival.start()
    }
    onTextChanged: {
        displayedText = text
        if (!arrival.running)
            opacity = 1
    }

    NumberAnimation {
        id: arrival
        target: thinkingText
        property: "opacity"
        to: 1
        duration: 300
        easing.type: Easing.OutQuad
    }

    TextEdit {
        id: shown
        objectName: "thinkingText"
        width: parent.width
        text: thinkingText.displayedText
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
        font: Theme.caption
        color: Theme.secondary
        selectionColor: Theme.accent
        selectedTextColor: "white"
        Accessible.name: thinkingText.displayedText
    }
}
