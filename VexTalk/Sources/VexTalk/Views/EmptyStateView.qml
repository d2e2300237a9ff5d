import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import VexTalk

// The empty conversation: the application icon, the greeting by the folder's index state and
// the agent mode, and, while the folder has no index, the "Index Folder" button (emits
// `indexRequested(false)`, a run that is not forced; disabled while loading) over the card of
// supported file types.
Item {
    id: emptyState

    // In the window the state comes from the view model and the button starts its run;
    // previews set the three values themselves.
    property ChatViewModel viewModel
    property bool folderIndexed: viewModel ? viewModel.folderIndexed : false
    property bool agentModeEnabled: viewModel ? viewModel.agentModeEnabled : false
    property bool isLoading: viewModel ? viewModel.isLoading : false
    // The application icon's image file; without one that loads, the chat symbol in the
    // application's gradient.
    property url iconSource: ""
    signal indexRequested(bool force)
    onIndexRequested: (force) => { if (viewModel) viewModel.indexFolder(force) }

    EmptyStatePresenter {
        id: presenter
        folderIndexed: emptyState.folderIndexed
        agentModeEnabled: emptyState.agentModeEnabled
    }

    // What fits decides what is drawn (the smallest window with a first run's progress card
    // below leaves about 240): first the vertical margins and the gap halve, then the card of
    // file types goes, then the icon shrinks, down to 48. What still does not fit scrolls.
    readonly property real coreHeight: titleLabel.implicitHeight + texts.spacing + subtitleLabel.implicitHeight
                                       + (presenter.offersIndexing ? texts.spacing + indexButton.Layout.topMargin + indexButton.implicitHeight : 0)
    readonly property real fileTypesHeight: presenter.offersIndexing ? texts.spacing + fileTypesCard.Layout.topMargin + fileTypesCard.implicitHeight : 0
    readonly property bool compact: height < 100 + coreHeight + fileTypesHeight + 24 + 2 * 32
    readonly property real margin: compact ? 16 : 32
    readonly property real gap: compact ? 12 : 24
    readonly property bool showsFileTypes: height >= 100 + coreHeight + fileTypesHeight + gap + 2 * margin
    readonly property real iconSize: Math.max(48, Math.min(100, height - coreHeight - (showsFileTypes ? fileTypesHeight : 0) - gap - 2 * margin))

    Flickable {
        id: scroller
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: Math.max(height, layout.implicitHeight + 2 * emptyState.margin)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: layout
            // The sides keep the full margin: the width decides how the subtitle wraps, and so
            // the height that the vertical margin and the gap depend on.
            x: 32
            y: (scroller.contentHeight - implicitHeight) / 2
            width: scroller.width - 64
            spacing: emptyState.gap

            Item {
                id: iconBlock
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: emptyState.iconSize
                implicitHeight: emptyState.iconSize

                Item {
                    anchors.centerIn: parent
                    width: 100
                    height: 100
                    scale: emptyState.iconSize / 100

                    GradientCircle {
                        anchors.fill: parent
                        opacity: 0.15
                    }
                    CircularImage {
                        id: appIcon
                        objectName: "appIcon"
                        anchors.centerIn: parent
                        width: 80
                        height: 80
                        source: emptyState.iconSource
                        visible: loaded
                    }
                    // The chat symbol filled with the gradient.
                    Shape {
                        objectName: "fallbackSymbol"
                        anchors.centerIn: parent
                        width: 42
                        height: 42
                        visible: !appIcon.loaded
                        ShapePath {
                            strokeColor: "transparent"
                            fillGradient: LinearGradient {
                                x1: 0
                                y1: 0
                                x2: 42
                                y2: 42
                                GradientStop { position: 0; color: Theme.gradientViolet }
                                GradientStop { position: 1; color: Theme.gradientMagenta }
                            }
                            PathText {
                                x: 0
                                y: 0
                                font.family: Theme.symbolFamily
                                font.pixelSize: 42
                                font.weight: Font.Medium
                                text: SymbolCatalog.glyph("bubble.left.and.text.bubble.right.fill")
                            }
                        }
                    }
                }
            }

            ColumnLayout {
                id: texts
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: true
                spacing: 12

                Label {
                    id: titleLabel
                    Layout.alignment: Qt.AlignHCenter
                    text: presenter.title
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.title2.pixelSize
                    font.bold: true
                    color: Theme.primary
                }
                Label {
                    id: subtitleLabel
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: 360
                    Layout.fillWidth: true
                    text: presenter.subtitle
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    font: Theme.body
                    color: Theme.secondary
                }

                PrimaryButton {
                    id: indexButton
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 8
                    implicitHeight: 44
                    leftPadding: 24
                    rightPadding: 24
                    visible: presenter.offersIndexing
                    enabled: !emptyState.isLoading
                    // Dimmed while a run or a request is going on.
                    opacity: !enabled ? 0.5 : pressed ? 0.7 : 1
                    text: "Index Folder"
                    symbol: "sparkles"
                    font: Qt.font({ family: Theme.fontFamily, pixelSize: Theme.body.pixelSize, weight: Font.DemiBold })
                    onClicked: emptyState.indexRequested(false)
                }

                Rectangle {
                    id: fileTypesCard
                    objectName: "fileTypesCard"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 16
                    visible: presenter.offersIndexing && emptyState.showsFileTypes
                    implicitWidth: fileTypes.implicitWidth + 32
                    implicitHeight: fileTypes.implicitHeight + 32
                    radius: 12
                    // The control background matches the content's own in the light scheme: a faint
                    // tint of the foreground shows the card in both.
                    color: Qt.rgba(Theme.quaternary.r, Theme.quaternary.g, Theme.quaternary.b, Theme.quaternary.a * 0.5)

                    ColumnLayout {
                        id: fileTypes
                        anchors.centerIn: parent
                        spacing: 12

                        Label {
                            Layout.alignment: Qt.AlignHCenter
                            text: "Supported file types"
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.caption.pixelSize
                            font.weight: Font.DemiBold
                            color: Theme.secondary
                        }
                        RowLayout {
                            Layout.alignment: Qt.AlignHCenter
                            spacing: 16
                            Repeater {
                                model: presenter.fileTypeGroups
                                ColumnLayout {
                                    id: group
                                    required property var modelData
                                    spacing: 6
                                    SymbolIcon {
                                        Layout.alignment: Qt.AlignHCenter
                                        symbol: group.modelData.symbol
                                        size: 20
                                        font.weight: Font.Medium
                                        color: Theme[group.modelData.colorName]
                                        Accessible.ignored: true
                                    }
                                    RowLayout {
                                        Layout.alignment: Qt.AlignHCenter
                                        spacing: 4
                                        Repeater {
                                            model: group.modelData.labels
                                            Label {
                                                required property string modelData
                                                text: modelData
                                                font.family: Theme.monoFamily
                                                font.pixelSize: Theme.caption2.pixelSize
                                                font.weight: Font.Medium
                                                color: Theme.secondary
                                            }
                                        }
                                    }
                                }
                            }
                        }
                        Label {
                            Layout.alignment: Qt.AlignHCenter
                            text: "Images are processed with OCR to extract text"
                            font: Theme.caption2
                            color: Theme.tertiary
                        }
                    }
                }
            }
        }
    }

    // A circle filled with the application's gradient.
    component GradientCircle: Shape {
        id: circle
        ShapePath {
            strokeColor: "transparent"
            fillGradient: LinearGradient {
                x1: 0
                y1: 0
                x2: circle.width
                y2: circle.height
                GradientStop { position: 0; color: Theme.gradientViolet }
                GradientStop { position: 1; color: Theme.gradientMagenta }
            }
            PathAngleArc {
                centerX: circle.width / 2
                centerY: circle.height / 2
                radiusX: circle.width / 2
                radiusY: circle.height / 2
                sweepAngle: 360
            }
        }
    }
}
