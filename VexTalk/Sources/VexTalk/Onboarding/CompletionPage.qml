import QtQuick
import QtQuick.Layouts
import VexTalk

// The wizard's last page: the success mark and the keyboard tips (`tips`: maps of "shortcut"
// and "description"). The keys column is 80 wide, or as wide as its longest shortcut.
ColumnLayout {
    id: page
    property var tips: []

    spacing: 24

    FontMetrics {
        id: shortcutMetrics
        font.family: Theme.monoFamily
        font.pixelSize: 13
        font.weight: Font.Medium
    }
    readonly property real shortcutWidth: {
        let widest = 80
        for (const tip of tips)
            widest = Math.max(widest, Math.ceil(shortcutMetrics.advanceWidth(tip.shortcut)))
        return widest
    }

    Item { Layout.fillHeight: true }

    GradientCircle {
        Layout.alignment: Qt.AlignHCenter
        diameter: 100
        fromColor: Theme.withOpacity(Theme.darkNamed.green, 0.3)
        toColor: Theme.withOpacity(Theme.darkNamed.teal, 0.3)
        SymbolIcon {
            anchors.centerIn: parent
            symbol: "checkmark"
            size: 48
            font.bold: true
            color: Theme.darkNamed.green
            Accessible.ignored: true
        }
    }
    WizardText {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: "You're All Set!"
        size: 28
        font.bold: true
    }
    WizardText {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: "Start chatting with AI in seconds"
        size: 16
        whiteOpacity: 0.7
    }
    Rectangle {
        objectName: "tipsPanel"
        Layout.fillWidth: true
        Layout.leftMargin: 60
        Layout.rightMargin: 60
        // Off the divider, as the welcome page's last line.
        Layout.bottomMargin: 20
        implicitHeight: tipRows.implicitHeight + 40
        radius: 12
        color: Qt.rgba(1, 1, 1, 0.03)
        ColumnLayout {
            id: tipRows
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 16
            Repeater {
                model: page.tips
                QuickTip {
                    required property var modelData
                    Layout.fillWidth: true
                    shortcut: modelData.shortcut
                    description: modelData.description
                    shortcutWidth: page.shortcutWidth
                }
            }
        }
    }
}
