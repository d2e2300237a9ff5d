import QtQuick
import QtQuick.Controls
import VexTalk

// A pop-up menu over the installed models bound to the string property `setting` of `target`:
// "Default (<defaultModel>)" for "", then the names. A stored name that is in no entry marks
// none and stays as it is until an entry is chosen.
ComboBox {
    id: combo
    required property LocalModelList list
    required property QtObject target
    required property string setting
    required property string defaultModel

    // `list.models` named so that the entries follow a fetch.
    model: list.models, list.pickerTexts(defaultModel)
    font: Theme.callout
    implicitWidth: 260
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
