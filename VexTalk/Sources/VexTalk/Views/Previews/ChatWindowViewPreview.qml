import QtQuick
import VexTalk

// The chat window's view over fixture messages ({"role", "content"}) and composer text.
ChatWindowView {
    required property var fixtureMessages
    required property string fixtureInput

    messages: ListModel { id: fixtureModel }
    inputText: fixtureInput
    Component.onCompleted: fixtureMessages.forEach(message => fixtureModel.append(message))
}
