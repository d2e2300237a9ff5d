import QtQuick

// A region or sheet of the chat window, filled by a view of the module: `view` (a URL; empty
// while that view does not exist) created with `viewProperties`. Nothing is shown while `view`
// is empty or `active` is false; turning `active` off destroys the view with its state and
// turning it on builds a new one.
Loader {
    id: slot
    property url view
    property var viewProperties: ({})
    property bool completed: false

    function load() {
        if (slot.view.toString().length === 0)
            slot.source = ""
        else
            slot.setSource(slot.view, slot.viewProperties)
    }

    onViewChanged: if (completed) load()
    Component.onCompleted: {
        completed = true
        load()
    }
}
