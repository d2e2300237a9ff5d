import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import VexTalk

// The wizard's first page: the logo, the greeting and four provider badges.
ColumnLayout {
    spacing: 24

    Item { Layout.fillHeight: true }

    GradientCircle {
        Layout.alignment: Qt.AlignHCenter
        diameter: 120
        fromColor: Theme.withOpacity(Theme.darkNamed.purple, 0.3)
        toColor: Theme.withOpacity(Theme.darkNamed.indigo, 0.3)
        // The chat symbol, 60 × 60, filled with the purple-to-indigo gradient.
        Shape {
            anchors.centerIn: parent
            width: 60
            height: 60
            ShapePath {
                strokeColor: "transparent"
                fillGradient: LinearGradient {
                    x1: 0
                    y1: 0
                    x2: 60
                    y2: 60
                    GradientStop { position: 0; color: Theme.darkNamed.purple }
                    GradientStop { position: 1; color: Theme.darkNamed.indigo }
                }
                PathText {
                    x: 0
                    y: 0
                    font.family: Theme.symbolFamily
                    font.pixelSize: 60
                    text: SymbolCatalog.glyph("bubble.left.and.bubble.right.fill")
                }
            }
        }
    }
    WizardText {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: "Welcome to VexTalk"
        size: 32
        font.bold: true
    }
    WizardText {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: "One native app for all your AI conversations"
        size: 18
        font.weight: Font.Medium
        whiteOpacity: 0.7
    }
    RowLayout {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 16
        spacing: 24
        ProviderBadge { name: "ChatGPT"; color: Theme.darkNamed.green }
        ProviderBadge { name: "Claude"; color: Theme.darkNamed.orange }
        ProviderBadge { name: "Gemini"; color: Theme.darkNamed.blue }
        ProviderBadge { name: "Llama"; color: Theme.darkNamed.purple }
    }
    WizardText {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        Layout.bottomMargin: 20
        text: "Bring your own API keys • No subscriptions • Privacy-first"
        whiteOpacity: 0.5
    }
}
