import QtQuick

// Kept broken on purpose: the load test must report the undefined reference below with
// this file's name and line.
Item {
    width: 10
    height: 10
    opacity: undefinedThing.value
}
