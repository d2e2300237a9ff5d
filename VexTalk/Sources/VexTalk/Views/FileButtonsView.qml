import QtQuick
import QtQuick.Controls
import VexTalk

// The search results of an assistant message as at most three file buttons, the last part of
// its bubble: per file its best result, best first, each button the document's name, the
// score as a whole percentage and a chevron; a click shows the document in the file manager.
Item {
    id: view
    // The message's `searchResults` role.
    required property var results

    implicitWidth: 320
    implicitHeight: column.y + column.implicitHeight

    FileButtonsModel {
        id: buttonsModel
        results: view.results
    }

    StackColumn {
        id: column
        y: 6
        width: view.width
        spacing: 6

        Repeater {
            model: buttonsModel.buttons
            Button {
                id: button
                required property var modelData
                required property int index
                objectName: "fileButton"
                text: modelData.name
                leftPadding: 12
                rightPadding: 12
                topPadding: 8
                bottomPadding: 8
                focusPolicy: Qt.TabFocus
                opacity: pressed ? 0.6 : 1
                onClicked: buttonsModel.reveal(index)
                background: Rectangle {
                    radius: 8
                    color: Theme.controlBackground
                    border.width: 1
                    border.color: Theme.withOpacity(Theme.primary, 0.08)
                }
                contentItem: Item {
                    implicitHeight: Math.max(name.implicitHeight, 16)
                    SymbolIcon {
                        id: documentIcon
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "doc.fill"
                        size: 14
                        color: Theme.blue
                        Accessible.ignored: true
                    }
                    Text {
                        id: name
                        anchors.verticalCenter: parent.verticalCenter
                        x: documentIcon.width + 8
                        width: percent.x - 8 - x
                        text: button.modelData.name
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.callout.pixelSize
                        font.weight: Font.Medium
                        color: Theme.primary
                        Accessible.ignored: true
                    }
                    Text {
                        textFormat: Text.PlainText
                        id: percent
                        objectName: "filePercent"
                        anchors.verticalCenter: parent.verticalCenter
                        x: chevron.x - 8 - width
                        text: button.modelData.percentText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.caption2.pixelSize
                        font.weight: Font.DemiBold
                        color: Theme[button.modelData.percentColor]
                        Accessible.name: text
                    }
                    SymbolIcon {
                        id: chevron
                        anchors.verticalCenter: parent.verticalCenter
                        x: parent.width - width
                        symbol: "chevron.right"
                        size: 11
                        color: Theme.secondary
                        Accessible.ignored: true
                    }
                }
                Accessible.name: text
            }
        }
    }
}
