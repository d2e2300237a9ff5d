import QtQuick
import VexTalk

// The installed-model chooser over the text model, fed by a settings sheet's model list
// (fetched as the sheet does when it appears with Ollama).
Item {
    SettingsSheetModel {
        id: sheet
        Component.onCompleted: appear()
    }

    OllamaModelPicker {
        x: 16
        y: 16
        width: parent.width - 32
        list: sheet.localModels
        target: AISettings
        setting: "model"
        defaultModel: "llama3.2:3b"
        installHint: sheet.installHint
    }
}
