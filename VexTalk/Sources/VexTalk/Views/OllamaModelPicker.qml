import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// The chooser of the local model server's installed models of `list`, bound to the string
// property `setting` of `target` (the text model by default): while loading a spinner and "Loading models..."; with models the menu
// (ModelChoice) and the refresh button; otherwise "No models found" and "Refresh". Below it the
// last fetch's error in orange, or, with no models and nothing running, `installHint`.
ColumnLayout {
    id: picker
    property LocalModelList list: LocalModelList {}
    property QtObject target: AISettings
    property string setting: "model"
    property string defaultModel: "llama3.2:3b"
    property string installHint

    spacing: 8

    RowLayout {
        spacing: 8
        visible: picker.list.loading
        BusyIndicator {
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            running: visible
        }
        Label {
            text: "Loading models..."
            font: Theme.caption
            color: Theme.secondary
        }
    }

    RowLayout {
        spacing: 8
        visible: !picker.list.loading && picker.list.models.length > 0
        ModelChoice {
            Layout.fillWidth: true
            Layout.maximumWidth: 320
            list: picker.list
            target: picker.target
            setting: picker.setting
            defaultModel: picker.defaultModel
        }
        ToolbarButton {
            objectName: "refreshModels"
            symbol: "arrow.clockwise"
            help: "Refresh models"
            onClicked: picker.list.fetch()
        }
    }

    RowLayout {
        spacing: 8
        visible: !picker.list.loading && picker.list.models.length === 0
        Label {
            text: "No models found"
            font: Theme.callout
            color: Theme.secondary
        }
        Button {
            text: "Refresh"
            palette.button: Theme.controlBackground
            palette.buttonText: Theme.primary
            palette.window: Theme.controlBackground
            palette.windowText: Theme.primary
            palette.text: Theme.primary
            palette.base: Theme.controlBackground
            palette.highlight: Theme.accent
            palette.highlightedText: "white"
            palette.mid: Theme.separator
            font: Theme.caption
            onClicked: picker.list.fetch()
        }
    }

    RowLayout {
        spacing: 4
        visible: picker.list.error.length > 0
        Layout.fillWidth: true
        SymbolIcon {
            symbol: "exclamationmark.triangle.fill"
            size: 12
            color: Theme.orange
        }
        Label {
            objectName: "modelListError"
            Layout.fillWidth: true
            text: picker.list.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.caption
            color: Theme.orange
        }
    }

    Label {
        Layout.fillWidth: true
        visible: picker.list.error.length === 0 && picker.list.models.length === 0 && !picker.list.loading
        text: picker.installHint
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.caption
        color: Theme.secondary
    }
}
