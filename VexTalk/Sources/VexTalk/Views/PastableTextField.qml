import QtQuick
import QtQuick.Controls
import VexTalk

// A one-line text field bound to the string property `setting` of `target` (SettingTextLink:
// every edit assigns it at once; a change from elsewhere shows when the texts differ). The
// placeholder is taken once, when the field is made. With `echoMode` TextInput.Password it is
// the secure field: bullets, no copy or cut, the sensitive-data input hints, and to assistive
// technology a password field whose text is the bullets (Qt 6.4 would hand out the plain text);
// its setting still gets the plain text. No border or background of its own: the caller lays
// it on the field style.
TextField {
    id: field
    property QtObject target
    property string setting
    property string placeholder

    padding: 0
    background: null
    font: Theme.body
    color: Theme.primary
    placeholderTextColor: Theme.tertiary
    selectionColor: Theme.accent
    selectedTextColor: "white"
    selectByMouse: true
    passwordCharacter: "•"
    inputMethodHints: echoMode === TextInput.Normal
                      ? Qt.ImhNone
                      : Qt.ImhSensitiveData | Qt.ImhHiddenText | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
    readonly property bool secure: echoMode !== TextInput.Normal
    Accessible.name: placeholderText
    Accessible.ignored: secure

    SettingTextLink {
        id: link
    }

    // What assistive technology reads of the secure field.
    Item {
        readonly property string text: field.displayText
        anchors.fill: parent
        Accessible.ignored: !field.secure
        Accessible.role: Accessible.EditableText
        Accessible.passwordEdit: true
        Accessible.name: field.placeholderText
    }

    Component.onCompleted: {
        placeholderText = placeholder
        link.attach(field, target, setting)
    }
}
