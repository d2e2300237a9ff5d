import QtQuick
import QtQuick.Layouts
import VexTalk

// A selling point on the features page: the symbol `icon` on a tile of `iconColor` at 15 %,
// the title and a description that wraps within the row.
RowLayout {
    id: row
    property string icon
    property color iconColor
    property string title
    property string description

    spacing: 16

    Rectangle {
        implicitWidth: 44
        implicitHeight: 44
        radius: 10
        color: Theme.withOpacity(row.iconColor, 0.15)
        SymbolIcon {
            anchors.centerIn: parent
            symbol: row.icon
            size: 20
            color: row.iconColor
            Accessible.ignored: true
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 4
        WizardText {
            Layout.fillWidth: true
            text: row.title
            size: 15
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        WizardText {
            Layout.fillWidth: true
            text: row.description
            whiteOpacity: 0.6
            wrapMode: Text.Wrap
        }
    }
}
