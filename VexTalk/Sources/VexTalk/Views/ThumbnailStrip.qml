import QtQuick
import QtQuick.Shapes
import VexTalk

// The images attached to an assistant answer: one 120 × 90 thumbnail per path of `paths`, in
// their order, each cropped to fill its frame, with corners of radius 8 and a 1-point white
// border at 0.2, 8 apart in a row that scrolls sideways without indicators when it is wider
// than `maximumWidth`. The images load off the main thread; a path that does not load as an
// image shows nothing. `cornerColor` is the colour behind the strip, which rounds the corners.
Flickable {
    id: strip
    property var paths: []
    property real maximumWidth: 400
    property color cornerColor: Theme.bubbleBackground
    // The thumbnails that show: the strip is empty until one has loaded (a hidden strip lays
    // nothing out, so its size cannot tell).
    property int loadedCount: 0

    function countLoaded() {
        let loaded = 0
        for (let i = 0; i < images.count; ++i) {
            const image = images.itemAt(i)
            if (image && image.loaded)
                ++loaded
        }
        loadedCount = loaded
    }

    width: Math.min(maximumWidth, thumbnails.width)
    height: thumbnails.height
    contentWidth: thumbnails.width
    contentHeight: thumbnails.height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    interactive: contentWidth > width
    clip: true

    Row {
        id: thumbnails
        spacing: 8

        Repeater {
            id: images
            model: strip.paths
            Image {
                id: thumbnail
                required property string modelData
                objectName: "thumbnail"
                width: 120
                height: 90
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                source: "image://thumbnail/" + encodeURIComponent(modelData)
                sourceSize: Qt.size(120, 90)
                fillMode: Image.PreserveAspectCrop
                // A file that does not load gives an empty image.
                readonly property bool loaded: status === Image.Ready && implicitWidth > 0
                visible: loaded
                onLoadedChanged: strip.countLoaded()
                Accessible.role: Accessible.Graphic
                Accessible.name: modelData

                // The corners, filled with the colour behind the strip, and the border.
                Shape {
                    anchors.fill: parent
                    antialiasing: true
                    ShapePath {
                        strokeColor: "transparent"
                        fillColor: strip.cornerColor
                        fillRule: ShapePath.OddEvenFill
                        startX: 0
                        startY: 0
                        PathLine { x: thumbnail.width; y: 0 }
                        PathLine { x: thumbnail.width; y: thumbnail.height }
                        PathLine { x: 0; y: thumbnail.height }
                        PathLine { x: 0; y: 0 }
                        PathMove { x: 8; y: 0 }
                        PathLine { x: thumbnail.width - 8; y: 0 }
                        PathArc { x: thumbnail.width; y: 8; radiusX: 8; radiusY: 8 }
                        PathLine { x: thumbnail.width; y: thumbnail.height - 8 }
                        PathArc { x: thumbnail.width - 8; y: thumbnail.height; radiusX: 8; radiusY: 8 }
                        PathLine { x: 8; y: thumbnail.height }
                        PathArc { x: 0; y: thumbnail.height - 8; radiusX: 8; radiusY: 8 }
                        PathLine { x: 0; y: 8 }
                        PathArc { x: 8; y: 0; radiusX: 8; radiusY: 8 }
                    }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: "transparent"
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.2)
                }
            }
        }
    }
}
