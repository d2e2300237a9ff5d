import QtQuick
import QtQuick.Controls
import VexTalk

// A pop-up menu over the installed models of `list` bound to the string property `setting` of
// `target` (the text model by default): "Default (<defaultModel>)" for "", then the names. A stored name that is in no entry marks
// none and stays as it is until an entry is chosen.
ComboBox {
    id: combo
    property LocalModelList list: LocalModelList {}
    property QtObject target: AISettings
    property string setting: "model"
    property string defaultModel: "llama3.2:3b"

    // `list.models` named so that the entries follow a fetch.
    model: list.models, list.pickerTexts(defaultModel)
    font: Theme.callout
    implicitWidth: 260
    palette.button: Theme.controlBackground
    palette.buttonText: Theme.primary
    palette.window: Theme.controlBackground
    palette.windowText: Theme.primary
    palette.text: Theme.primary
    palette.base: Theme.controlBackground
    palette.highlight: Theme.accent
    palette.highlightedText: "white"
    palette.mid: Theme.separator
    displayText: currentIndex < 0 ? "" : currentText
    Accessible.name: "Model"
    onActivated: (index) => { combo.target[combo.setting] = combo.list.pickerValue(index) }

    Binding {
        target: combo
        property: "currentIndex"
        value: combo.list.models, combo.list.pickerIndex(combo.target[combo.setting])
        // After the entries' own reset of the index.
        delayed: true
    }
}
