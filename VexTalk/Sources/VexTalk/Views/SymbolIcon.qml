import QtQuick
import VexTalk

// A system symbol, drawn as a Material Icons glyph. `symbol` is the system name.
Text {
    property string symbol
    property real size: 16

    text: SymbolCatalog.glyph(symbol)
    font.family: Theme.symbolFamily
    font.pixelSize: size
    color: Theme.primary
    renderType: Text.QtRendering
    Accessible.name: symbol
}
