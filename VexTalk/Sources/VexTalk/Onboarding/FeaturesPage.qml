import QtQuick
import QtQuick.Layouts
import VexTalk

// The wizard's second page: four selling points.
ColumnLayout {
    spacing: 32

    WizardText {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        Layout.topMargin: 40
        text: "Why VexTalk?"
        size: 28
        font.bold: true
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 40
        Layout.rightMargin: 40
        spacing: 20
        FeatureRow {
            Layout.fillWidth: true
            icon: "arrow.triangle.swap"
            iconColor: Theme.darkNamed.purple
            title: "Switch Models Mid-Conversation"
            description: "Start with GPT-4, continue with Claude. Your context follows."
        }
        FeatureRow {
            Layout.fillWidth: true
            icon: "key.fill"
            iconColor: Theme.darkNamed.orange
            title: "Bring Your Own Keys"
            description: "Use your own API keys. Pay providers directly, no markup."
        }
        FeatureRow {
            Layout.fillWidth: true
            icon: "bolt.fill"
            iconColor: Theme.darkNamed.yellow
            title: "Native & Lightning Fast"
            description: "Built natively for the Linux desktop. Instant startup, minimal memory."
        }
        FeatureRow {
            Layout.fillWidth: true
            icon: "lock.shield.fill"
            iconColor: Theme.darkNamed.green
            title: "Privacy First"
            description: "Keys stored in Keychain. Chats saved locally. Zero tracking."
        }
    }
    Item { Layout.fillHeight: true }
}
