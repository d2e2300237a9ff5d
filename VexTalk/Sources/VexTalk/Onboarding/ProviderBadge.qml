import QtQuick
import QtQuick.Layouts
import VexTalk

// A provider on the welcome page: its initial on a 44-point circle of `color` at 20 %, its
// name below.
ColumnLayout {
    id: badge
    property string name
    property color color

    spacing: 6

    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        implicitWidth: 44
        implicitHeight: 44
        radius: 22
        color: Theme.withOpacity(badge.color, 0.2)
        WizardText {
            anchors.centerIn: parent
            text: badge.name.charAt(0)
            size: 18
            font.bold: true
            color: badge.color
            Accessible.ignored: true
        }
    }
    WizardText {
        Layout.alignment: Qt.AlignHCenter
        text: badge.name
        size: 11
        whiteOpacity: 0.6
    }
}
