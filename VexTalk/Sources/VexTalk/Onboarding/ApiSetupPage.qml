import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// The wizard's provider page: the three provider cards, each of which assigns its provider to
// AISettings at once, and below them the key section of a remote provider (its own key,
// masked until the eye button shows it, the link to its key page, the keyring warning) or
// the note for Ollama. Every edit of the key is assigned, and stored, at once. The spacings are
// a little tighter than the other pages' so that the key section and its warning fit above the
// navigation bar.
ColumnLayout {
    id: root
    // Whether the key shows in clear (starts masked).
    property alias showAPIKey: page.showAPIKey

    spacing: 16

    ApiSetupPageModel {
        id: page
    }

    component KeyField: PastableTextField {
        target: AISettings
        setting: "apiKey"
        placeholder: "Paste your API key"
        font.family: Theme.monoFamily
        font.pixelSize: 14
        color: "white"
        placeholderTextColor: Qt.rgba(1, 1, 1, 0.3)
        selectionColor: Theme.darkNamed.purple
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: 24
        spacing: 8
        WizardText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Choose Your AI Provider"
            size: 28
            font.bold: true
        }
        WizardText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "You can always change this later in Settings"
            size: 14
            whiteOpacity: 0.5
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 40
        Layout.rightMargin: 40
        spacing: 8
        ProviderOption {
            Layout.fillWidth: true
            name: "Ollama"
            description: "Free, runs locally on your Mac"
            icon: "desktopcomputer"
            color: Theme.darkNamed.green
            badge: "FREE"
            isSelected: AISettings.provider === "Ollama"
            onClicked: AISettings.provider = "Ollama"
        }
        ProviderOption {
            Layout.fillWidth: true
            name: "OpenAI"
            description: "GPT-4, GPT-4o, o1 models"
            icon: "brain.head.profile"
            color: Theme.darkNamed.teal
            isSelected: AISettings.provider === "OpenAI"
            onClicked: AISettings.provider = "OpenAI"
        }
        ProviderOption {
            Layout.fillWidth: true
            name: "OpenRouter"
            description: "Access Claude, Gemini, Llama & more"
            icon: "arrow.triangle.branch"
            color: Theme.darkNamed.purple
            badge: "RECOMMENDED"
            isSelected: AISettings.provider === "OpenRouter"
            onClicked: AISettings.provider = "OpenRouter"
        }
    }

    // The key section of OpenAI and OpenRouter.
    ColumnLayout {
        objectName: "keySection"
        visible: page.needsKey
        Layout.fillWidth: true
        Layout.leftMargin: 40
        Layout.rightMargin: 40
        spacing: 8
        WizardText {
            text: "API Key"
            font.weight: Font.Medium
            whiteOpacity: 0.7
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: keyRow.implicitHeight + 24
            radius: 8
            color: Qt.rgba(1, 1, 1, 0.05)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.1)
            RowLayout {
                id: keyRow
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 8
                Loader {
                    objectName: "apiKeyField"
                    Layout.fillWidth: true
                    sourceComponent: page.showAPIKey ? plainKey : maskedKey
                }
                AbstractButton {
                    objectName: "apiKeyVisibility"
                    focusPolicy: Qt.NoFocus
                    padding: 0
                    Accessible.name: page.showAPIKey ? "Hide API key" : "Show API key"
                    contentItem: SymbolIcon {
                        objectName: "apiKeyVisibilitySymbol"
                        symbol: page.showAPIKey ? "eye.slash" : "eye"
                        size: 16
                        color: Qt.rgba(1, 1, 1, 0.5)
                        Accessible.ignored: true
                    }
                    onClicked: page.showAPIKey = !page.showAPIKey
                }
            }
        }
        WizardLink {
            objectName: "apiKeyLink"
            text: page.keyLinkText
            symbol: "arrow.up.right"
            onClicked: page.openKeyPage()
        }
        WizardText {
            objectName: "keyStorageWarning"
            Layout.fillWidth: true
            visible: AISettings.keyStorageWarning.length > 0
            text: AISettings.keyStorageWarning
            size: 12
            color: Theme.darkNamed.orange
            wrapMode: Text.Wrap
        }
    }

    // The note for Ollama.
    ColumnLayout {
        objectName: "localSection"
        visible: !page.needsKey
        Layout.fillWidth: true
        Layout.topMargin: 12
        spacing: 8
        SymbolIcon {
            Layout.alignment: Qt.AlignHCenter
            symbol: "checkmark.circle.fill"
            size: 32
            color: Theme.darkNamed.green
            Accessible.ignored: true
        }
        WizardText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "No API key needed!"
            size: 14
            font.weight: Font.Medium
            whiteOpacity: 0.7
        }
        WizardText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Make sure Ollama is running on your Mac"
            size: 12
            whiteOpacity: 0.5
        }
        WizardLink {
            objectName: "runnerLink"
            Layout.alignment: Qt.AlignHCenter
            text: "Download Ollama →"
            onClicked: page.openRunnerSite()
        }
    }

    Item { Layout.fillHeight: true }

    Component {
        id: maskedKey
        KeyField {
            objectName: "maskedKeyField"
            echoMode: TextInput.Password
        }
    }
    Component {
        id: plainKey
        KeyField {
            objectName: "plainKeyField"
        }
    }
}
