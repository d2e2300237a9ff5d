import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// The settings sheet of the chat window, 450 x 900 (less when the window is smaller: the
// sections scroll, the header and the footer stay). Every control assigns AISettings or
// AgentSettings directly and each assignment is stored at once; "Done" and the close button
// only close the sheet. Its own view state lives in `sheet` (SettingsSheetModel), made afresh
// with each showing. Emits `dismissed()` to close.
Item {
    id: root
    signal dismissed()
    // Whether the API key shows in clear (starts masked).
    property alias showAPIKey: sheet.showAPIKey

    implicitWidth: 450
    implicitHeight: 900

    SettingsSheetModel {
        id: sheet
    }

    Component.onCompleted: sheet.appear()

    // A section: its title above its content.
    component Section: ColumnLayout {
        property alias title: heading.text
        default property alias content: body.data
        Layout.fillWidth: true
        spacing: 8
        Label {
            id: heading
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline.pixelSize
            font.weight: Font.DemiBold
            color: Theme.primary
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: 8
        }
    }
    component Hint: Label {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.caption
        color: Theme.secondary
    }
    component SliderHint: Hint {
        font: Theme.caption2
        color: Theme.tertiary
    }
    component RowLabel: Label {
        font: Theme.callout
        color: Theme.primary
    }
    component ValueText: Label {
        font.family: Theme.monoFamily
        font.pixelSize: Theme.callout.pixelSize
        font.weight: Font.Medium
        color: Theme.secondary
    }
    component SubHeading: Label {
        font.family: Theme.fontFamily
        font.pixelSize: Theme.subheadline.pixelSize
        font.weight: Font.Medium
        color: Theme.primary
    }
    // The field style: 10 around the content, on a rounded rectangle of the quaternary fill.
    component FieldBox: Rectangle {
        default property alias content: inner.data
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 20
        radius: 8
        color: Theme.quaternary
        RowLayout {
            id: inner
            x: 10
            y: 10
            width: parent.width - 20
            spacing: 8
        }
    }
    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.separator
    }
    component SpacedDivider: Item {
        Layout.fillWidth: true
        implicitHeight: 17
        Rectangle {
            y: 8
            width: parent.width
            height: 1
            color: Theme.separator
        }
    }
    component TextSettingField: FieldBox {
        id: box
        property alias setting: field.setting
        property alias placeholder: field.placeholder
        PastableTextField {
            id: field
            Layout.fillWidth: true
            target: AISettings
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            Label {
                text: "Settings"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.title2.pixelSize
                font.bold: true
                color: Theme.primary
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "closeSettings"
                flat: true
                padding: 0
                background: null
                Accessible.name: "Close"
                contentItem: SymbolIcon {
                    symbol: "xmark.circle.fill"
                    size: 20
                    color: Theme.secondary
                }
                onClicked: root.dismissed()
            }
        }

        Divider {}

        ScrollView {
            id: scroll
            objectName: "settingsScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ColumnLayout {
                x: 16
                width: scroll.availableWidth - 32
                spacing: 24

                Item { implicitHeight: 0 }

                Section {
                    title: "AI Provider"
                    Row {
                        objectName: "providerPicker"
                        spacing: 0
                        Repeater {
                            model: AISettings.providers
                            delegate: Button {
                                required property string modelData
                                required property int index
                                text: modelData
                                checkable: true
                                checked: AISettings.provider === modelData
                                font: Theme.callout
                                leftPadding: 14
                                rightPadding: 14
                                topPadding: 5
                                bottomPadding: 5
                                onClicked: AISettings.provider = modelData
                                contentItem: Label {
                                    text: parent.text
                                    font: parent.font
                                    horizontalAlignment: Text.AlignHCenter
                                    color: parent.checked ? "white" : Theme.primary
                                }
                                background: Rectangle {
                                    radius: 6
                                    color: parent.checked ? Theme.accent : Theme.quaternary
                                    border.width: parent.visualFocus ? 2 : 0
                                    border.color: Theme.accent
                                }
                            }
                        }
                    }
                    Hint {
                        objectName: "providerHint"
                        text: sheet.providerHint
                    }
                }

                Section {
                    title: "API Key"
                    visible: !sheet.isOllama
                    FieldBox {
                        Loader {
                            id: keyField
                            objectName: "apiKeyField"
                            Layout.fillWidth: true
                            sourceComponent: sheet.showAPIKey ? plainKey : maskedKey
                        }
                        Button {
                            objectName: "apiKeyVisibility"
                            flat: true
                            padding: 0
                            background: null
                            Accessible.name: sheet.showAPIKey ? "Hide API key" : "Show API key"
                            contentItem: SymbolIcon {
                                symbol: sheet.showAPIKey ? "eye.slash" : "eye"
                                size: 14
                                color: Theme.secondary
                                Accessible.ignored: true
                            }
                            onClicked: sheet.showAPIKey = !sheet.showAPIKey
                        }
                    }
                    Label {
                        objectName: "apiKeyLink"
                        text: sheet.apiKeyLinkText
                        font: Theme.caption
                        color: Theme.accent
                        Accessible.role: Accessible.Link
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: sheet.openApiKeyPage()
                        }
                    }
                    Hint {
                        objectName: "keyStorageWarning"
                        visible: AISettings.keyStorageWarning.length > 0
                        text: AISettings.keyStorageWarning
                        color: Theme.orange
                    }
                }

                Section {
                    title: "Text Model"
                    OllamaModelPicker {
                        visible: sheet.isOllama
                        Layout.fillWidth: true
                        list: sheet.localModels
                        target: AISettings
                        setting: "model"
                        defaultModel: "llama3.2:3b"
                        installHint: sheet.installHint
                    }
                    TextSettingField {
                        visible: !sheet.isOllama
                        setting: "model"
                        placeholder: "Model name (leave empty for default)"
                    }
                    Hint {
                        visible: !sheet.isOllama
                        text: sheet.defaultModelHint
                    }
                }

                Section {
                    title: "Vision Model"
                    visible: sheet.isOllama
                    OllamaModelPicker {
                        Layout.fillWidth: true
                        list: sheet.localModels
                        target: AISettings
                        setting: "visionModel"
                        defaultModel: "qwen3-vl:2b"
                        installHint: sheet.installHint
                    }
                    Hint {
                        text: "Used when images are attached. Requires a vision-capable model."
                    }
                }

                Section {
                    title: "Model Parameters"
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        RowLayout {
                            Layout.fillWidth: true
                            RowLabel { text: "Temperature" }
                            Item { Layout.fillWidth: true }
                            ValueText {
                                objectName: "temperatureValue"
                                text: sheet.temperatureText
                            }
                        }
                        Slider {
                            objectName: "temperatureSlider"
                            Layout.fillWidth: true
                            from: 0
                            to: 2
                            stepSize: 0.1
                            snapMode: Slider.SnapAlways
                            value: AISettings.temperature
                            Accessible.name: "Temperature"
                            onMoved: sheet.setTemperature(value)
                        }
                        SliderHint { text: "Lower = more focused, Higher = more creative" }
                    }
                    Divider {}
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        RowLayout {
                            Layout.fillWidth: true
                            RowLabel { text: "Max Tokens" }
                            Item { Layout.fillWidth: true }
                            ValueText {
                                objectName: "maxTokensValue"
                                text: AISettings.maxTokens
                            }
                        }
                        Slider {
                            objectName: "maxTokensSlider"
                            Layout.fillWidth: true
                            from: 256
                            to: 8192
                            stepSize: 256
                            snapMode: Slider.SnapAlways
                            value: AISettings.maxTokens
                            Accessible.name: "Max Tokens"
                            onMoved: sheet.setMaxTokens(value)
                        }
                        SliderHint { text: "Maximum response length (tokens ≈ words × 1.3)" }
                    }
                }

                Section {
                    title: "Response Mode"
                    Switch {
                        objectName: "streamingSwitch"
                        text: "Enable streaming"
                        palette.windowText: Theme.primary
                        palette.text: Theme.primary
                        font: Theme.body
                        checked: AISettings.streamingEnabled
                        onToggled: AISettings.streamingEnabled = checked
                    }
                    Hint { text: "Stream responses word by word (faster first response)" }
                }

                Section {
                    title: "Custom Base URL (Advanced)"
                    TextSettingField {
                        setting: "customBaseURL"
                        placeholder: "Leave empty for default"
                    }
                    Hint { text: sheet.defaultBaseURLHint }
                }

                SpacedDivider {}

                Section {
                    title: "Global Shortcut"
                    ViewSlot {
                        Layout.fillWidth: true
                        view: sheet.shortcutRecorderView
                        viewProperties: ({ keyCode: sheet.shortcutKeyCode, modifiers: sheet.shortcutModifiers })
                    }
                    Hint { text: "Press any key combination to set a global shortcut for activating VexTalk" }
                }

                SpacedDivider {}

                Section {
                    title: "Agent Mode"
                    spacing: 12
                    Switch {
                        objectName: "agentModeSwitch"
                        text: "Enable Agent Mode"
                        palette.windowText: Theme.primary
                        palette.text: Theme.primary
                        font: Theme.body
                        checked: AgentSettings.agentModeEnabled
                        onToggled: AgentSettings.agentModeEnabled = checked
                    }
                    Hint { text: "When enabled, AI can autonomously execute tools to help with tasks" }
                    Hint {
                        visible: !sheet.isOllama
                        text: "Agent mode works only with the Ollama provider."
                        color: Theme.orange
                    }
                    Divider {}
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        SubHeading { text: "Agent Model (Function Calling)" }
                        ModelChoice {
                            objectName: "agentModelPicker"
                            visible: sheet.isOllama && sheet.localModels.models.length > 0
                            Layout.fillWidth: true
                            Layout.maximumWidth: 320
                            list: sheet.localModels
                            target: AISettings
                            setting: "agentModel"
                            defaultModel: "llama3.2:3b"
                        }
                        TextSettingField {
                            objectName: "agentModelField"
                            visible: !(sheet.isOllama && sheet.localModels.models.length > 0)
                            setting: "agentModel"
                            placeholder: "llama3.2:3b"
                        }
                        Hint { text: "Model used for tool/function calling. Recommended: llama3.2:3b" }
                    }
                    Divider {}
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        SubHeading { text: "Enabled Tools" }
                        Repeater {
                            model: sheet.tools
                            delegate: CheckBox {
                                id: toolBox
                                required property var modelData
                                required property int index
                                text: modelData.label
                                font: Theme.callout
                                palette.windowText: Theme.primary
                                palette.base: Theme.controlBackground
                                palette.text: Theme.primary
                                onToggled: sheet.setToolEnabled(modelData.name, checked)
                                // Kept after the user's own clicks too.
                                Binding {
                                    target: toolBox
                                    property: "checked"
                                    value: sheet.toolRows[toolBox.index].enabled
                                }
                            }
                        }
                    }
                    Divider {}
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        SubHeading { text: "Confirmation Settings" }
                        Repeater {
                            model: sheet.tools
                            delegate: RowLayout {
                                required property var modelData
                                required property int index
                                Layout.fillWidth: true
                                RowLabel {
                                    Layout.fillWidth: true
                                    text: modelData.label
                                    elide: Text.ElideRight
                                }
                                ComboBox {
                                    id: levelBox
                                    objectName: "level-" + modelData.name
                                    Layout.preferredWidth: 120
                                    model: sheet.levelLabels
                                    font: Theme.callout
                                    palette.button: Theme.controlBackground
                                    palette.buttonText: Theme.primary
                                    palette.window: Theme.controlBackground
                                    palette.windowText: Theme.primary
                                    palette.text: Theme.primary
                                    palette.base: Theme.controlBackground
                                    palette.highlight: Theme.accent
                                    palette.highlightedText: "white"
                                    palette.mid: Theme.separator
                                    Accessible.name: modelData.label
                                    onActivated: (chosen) => sheet.setLevelIndex(modelData.name, chosen)
                                    Binding {
                                        target: levelBox
                                        property: "currentIndex"
                                        value: sheet.toolRows[index].levelIndex
                                    }
                                }
                            }
                        }
                    }
                    Divider {}
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        RowLayout {
                            Layout.fillWidth: true
                            RowLabel { text: "Max Tool Iterations" }
                            Item { Layout.fillWidth: true }
                            ValueText {
                                objectName: "iterationsValue"
                                text: AgentSettings.maxIterations
                            }
                        }
                        Slider {
                            objectName: "iterationsSlider"
                            Layout.fillWidth: true
                            from: 3
                            to: 20
                            stepSize: 1
                            snapMode: Slider.SnapAlways
                            value: AgentSettings.maxIterations
                            Accessible.name: "Max Tool Iterations"
                            onMoved: sheet.setMaxIterations(value)
                        }
                        SliderHint { text: "Maximum number of tool calls per query" }
                    }
                }

                Item { implicitHeight: 0 }
            }
        }

        Divider {}

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            Label {
                text: "Changes are saved automatically"
                font: Theme.caption
                color: Theme.secondary
            }
            Item { Layout.fillWidth: true }
            PrimaryButton {
                objectName: "doneButton"
                text: "Done"
                leftPadding: 16
                rightPadding: 16
                topPadding: 6
                bottomPadding: 6
                onClicked: root.dismissed()
            }
        }
    }

    Component {
        id: maskedKey
        PastableTextField {
            objectName: "maskedKeyField"
            target: AISettings
            setting: "apiKey"
            placeholder: "Enter API key"
            echoMode: TextInput.Password
        }
    }
    Component {
        id: plainKey
        PastableTextField {
            objectName: "plainKeyField"
            target: AISettings
            setting: "apiKey"
            placeholder: "Enter API key"
        }
    }
}
