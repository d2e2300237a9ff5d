import QtQuick
import QtQuick.Controls
import VexTalk

// A one-line text field bound to the string property `setting` of `target` (SettingTextLink:
// every edit assigns it at once; a change from elsewhere shows when the texts differ). The
// placeholder is taken once, when the field is made. With `echoMode` TextInput.Password it is
// the secure field: bullets, no copy or cut, the sensitive-data input hints; its setting still
// gets the plain text. No border or background of its own: the caller lays it on the field style.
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
    Accessible.name: placeholderText
    Accessible.passwordEdit: echoMode !== TextInput.Normal

    SettingTextLink {
        id: link
    }

    Component.onCompleted: {
        placeholderText = placeholder
        link.attach(field, target, setting)
    }
}
