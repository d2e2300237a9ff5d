import QtQuick
import QtQuick.Controls
import VexTalk

// One message of the conversation, inset 16 on both sides: the assistant's on the leading side
// after its avatar (at least 40 free at the trailing side), the user's on the trailing side
// before theirs (at least 80 free at the leading side), each bubble with its time label below.
// While the pointer is over a bubble its action bar shows over the bubble's outer top corner.
// An assistant bubble shows by its content alone: the typing dots or the live thinking section
// while it has no text, else the completed thinking section (with reasoning) above the answer;
// attached images above both. Under an assistant row come its tool calls and result cards.
// Every text is plain text. The list says which actions the row offers (`canDelete`,
// `canRegenerate`, `canEdit`) and answers their signals; `listModel` keeps the row's view state
// (`message.rowState`) by message id and does the copy and the editing.
Item {
    id: row
    // The message's roles (MessageListModel): messageId, role, content, thinkingContent,
    // thinkingDuration, searchResults, showResultCards, attachedImagePaths, toolCalls,
    // formattedTime, bubble, thinkingTitle, thinkingWordCount, rowState.
    property var message: ({})
    property bool isStreaming: false
    property bool canDelete: false
    property bool canRegenerate: false
    property bool canEdit: false
    // Without one (a lone row in a preview) the row only shows.
    property MessageListModel listModel: null
    signal deleteRequested()
    signal regenerateRequested()
    signal editRequested(string newContent)

    readonly property string messageId: message.messageId ?? ""
    readonly property bool fromUser: message.role === "user"
    readonly property string content: message.content ?? ""
    readonly property string bubbleShape: message.bubble ?? "answer"
    readonly property var imagePaths: message.attachedImagePaths ?? []
    readonly property var searchResults: message.searchResults ?? []
    readonly property var toolCalls: message.toolCalls ?? []
    readonly property bool showResultCards: message.showResultCards ?? false
    readonly property var rowState: message.rowState ?? ({})
    readonly property bool hovering: rowState.isHovering ?? false
    readonly property bool editing: fromUser && (rowState.isEditing ?? false)
    // The sections of an assistant message's tool calls and search results.
    readonly property bool showsToolCalls: !fromUser && toolCalls.length > 0
    readonly property bool showsResultCards: !fromUser && showResultCards && searchResults.length > 0
    readonly property bool showsFileButtons: !fromUser && !showResultCards && searchResults.length > 0

    function setState(name, value) {
        if (listModel)
            listModel.setRowStateValue(messageId, name, value)
    }

    // The text laid out. While the answer streams it follows `content` at most every 0.1 s,
    // so a long answer's layout takes a bounded share of the event loop whatever the token
    // rate; otherwise at once.
    property string shownContent
    Component.onCompleted: shownContent = content
    onContentChanged: {
        if (!isStreaming)
            shownContent = content
        else if (!layoutPacer.running)
            layoutPacer.start()
    }
    onIsStreamingChanged: if (!isStreaming) shownContent = content

    Timer {
        id: layoutPacer
        interval: 100
        onTriggered: row.shownContent = row.content
    }

    implicitWidth: 480
    implicitHeight: stack.height

    Column {
        id: stack
        x: 16
        width: row.width - 32
        spacing: 8

        // The message line: avatar, bubble column, free space (or mirrored for the user).
        Item {
            id: line
            width: stack.width
            height: Math.max(32, bubbleColumn.height)

            AssistantAvatar {
                visible: !row.fromUser
                anchors.bottom: parent.bottom
            }
            UserAvatar {
                visible: row.fromUser
                anchors.right: parent.right
                anchors.bottom: parent.bottom
            }

            Column {
                id: bubbleColumn
                // The widest the bubble may be: the line less the avatar, the free space and
                // the two gaps of 10.
                readonly property real maximumWidth: Math.max(64, line.width - 32 - 20 - (row.fromUser ? 80 : 40))

                x: row.fromUser ? line.width - 32 - 10 - width : 32 + 10
                anchors.bottom: parent.bottom
                spacing: 6

                Item {
                    id: bubbleArea
                    objectName: "bubbleArea"
                    x: row.fromUser ? bubbleColumn.width - width : 0
                    width: bubble.width
                    height: bubble.height

                    HoverHandler {
                        id: bubbleHover
                        onHoveredChanged: row.followPointer()
                    }

                    Rectangle {
                        id: bubble
                        objectName: "bubble"
                        readonly property real contentMaximum: bubbleColumn.maximumWidth - 32

                        width: Math.min(bubbleColumn.maximumWidth, Math.ceil(body.naturalWidth) + 32)
                        height: body.height + 24
                        radius: 18
                        color: Theme.bubbleBackground

                        Column {
                            id: body
                            // As wide as the widest part, or the whole bubble for parts that
                            // fill it. The texts are laid out at the widest the bubble allows and
                            // measured there; the boxes they sit in are as wide as the bubble's
                            // content and carry their accessible text.
                            readonly property real naturalWidth: {
                                if (row.fromUser)
                                    return row.editing ? bubble.contentMaximum : userText.contentWidth
                                if (row.bubbleShape === "liveThinking" || row.bubbleShape === "answerWithThinking"
                                        || fileButtonSlot.visible)
                                    return bubble.contentMaximum
                                return Math.min(bubble.contentMaximum,
                                                Math.max(strip.item ? strip.item.width : 0,
                                                         dots.item ? dots.item.width : 0,
                                                         answerBox.visible ? answer.implicitWidth : 0))
                            }
                            x: 16
                            y: 12
                            width: bubble.width - 32
                            spacing: 8

                            // The attached images: 8 below before an answer (16 with the
                            // spacing), else 12.
                            Item {
                                visible: strip.active && !!strip.item && strip.item.loadedCount > 0
                                width: strip.width
                                height: strip.height + (answerBox.visible ? 8 : 4)
                                Loader {
                                    id: strip
                                    active: !row.fromUser && row.imagePaths.length > 0
                                    sourceComponent: ThumbnailStrip {
                                        objectName: "thumbnailStrip"
                                        paths: row.imagePaths
                                        maximumWidth: bubble.contentMaximum
                                    }
                                }
                            }

                            // The reasoning above the answer, 8 below it.
                            Item {
                                visible: completedThinking.active
                                width: body.width
                                height: completedThinking.height + 8
                                Loader {
                                    id: completedThinking
                                    active: !row.fromUser && row.bubbleShape === "answerWithThinking"
                                    width: parent.width
                                    sourceComponent: CompletedThinkingSection {
                                        objectName: "completedThinkingSection"
                                        thinking: row.message.thinkingContent ?? ""
                                        title: row.message.thinkingTitle ?? ""
                                        wordCount: row.message.thinkingWordCount ?? ""
                                        showThinking: row.rowState.showThinking ?? false
                                        onToggleRequested: row.setState("showThinking", !(row.rowState.showThinking ?? false))
                                    }
                                }
                            }

                            Loader {
                                id: liveThinking
                                active: !row.fromUser && row.bubbleShape === "liveThinking"
                                visible: active
                                width: body.width
                                sourceComponent: ThinkingSection {
                                    objectName: "liveThinkingSection"
                                    thinking: row.message.thinkingContent ?? ""
                                    showThinking: row.rowState.showThinking ?? false
                                    animatingDots: row.rowState.animatingDots ?? false
                                    onToggleRequested: row.setState("showThinking", !(row.rowState.showThinking ?? false))
                                    onPulseStarted: if (!(row.rowState.animatingDots ?? false)) row.setState("animatingDots", true)
                                }
                            }

                            Loader {
                                id: dots
                                active: !row.fromUser && row.bubbleShape === "typingDots"
                                visible: active
                                sourceComponent: TypingDotsView { objectName: "typingDots" }
                            }

                            // The answer; its lines and code blocks carry their own accessible texts.
                            Item {
                                id: answerBox
                                visible: !row.fromUser && (row.bubbleShape === "answer" || row.bubbleShape === "answerWithThinking")
                                width: body.width
                                height: answer.height
                                MarkdownContentView {
                                    id: answer
                                    objectName: "answerText"
                                    width: body.width
                                    content: row.fromUser ? "" : row.shownContent
                                    isStreaming: row.isStreaming
                                }
                            }

                            // The user's text, selectable, or the editor while editing.
                            Item {
                                visible: row.fromUser && !row.editing
                                width: body.width
                                height: userText.height
                                Accessible.role: Accessible.StaticText
                                Accessible.name: userText.text
                                TextEdit {
                                    id: userText
                                    objectName: "userText"
                                    width: bubble.contentMaximum
                                    text: row.fromUser ? row.content : ""
                                    readOnly: true
                                    selectByMouse: true
                                    textFormat: TextEdit.PlainText
                                    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                                    font: Theme.body
                                    color: Theme.primary
                                    selectionColor: Theme.accent
                                    selectedTextColor: "white"
                                    Accessible.ignored: true
                                }
                            }
                            Loader {
                                id: editor
                                active: row.editing
                                visible: active
                                width: body.width
                                sourceComponent: MessageEditingView {
                                    objectName: "editingView"
                                    editText: row.rowState.editText ?? ""
                                    editSavable: row.rowState.editSavable ?? false
                                    onEdited: (text) => row.setState("editText", text)
                                    onCancelRequested: if (row.listModel) row.listModel.cancelEditing(row.messageId)
                                    onSaveRequested: {
                                        if (!row.listModel)
                                            return
                                        const text = row.listModel.finishEditing(row.messageId)
                                        if (text.length > 0)
                                            row.editRequested(text)
                                    }
                                }
                            }

                            // The file buttons of the results when they are not shown as cards.
                            ViewSlot {
                                id: fileButtonSlot
                                objectName: "fileButtonSlot"
                                visible: row.showsFileButtons
                                active: row.showsFileButtons
                                width: body.width
                                view: Qt.resolvedUrl("FileButtonsView.qml")
                                viewProperties: ({ results: row.searchResults })
                                onLoaded: row.layOutNow()
                                Binding {
                                    target: fileButtonSlot.item
                                    when: fileButtonSlot.item !== null
                                    property: "results"
                                    value: row.searchResults
                                }
                            }
                        }
                    }

                    // The action bar, 8 outward and 8 up over the bubble's outer top corner,
                    // scaling and fading in and out over 0.15 s.
                    Item {
                        id: actionBar
                        objectName: "actionBar"
                        x: row.fromUser ? -8 : bubble.width - width + 8
                        y: -8
                        z: 1
                        width: actions.item ? actions.item.width : 0
                        height: actions.item ? actions.item.height : 0
                        visible: opacity > 0
                        opacity: row.hovering ? 1 : 0
                        scale: row.hovering ? 1 : 0.00001
                        Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                        Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }

                        HoverHandler {
                            id: barHover
                            onHoveredChanged: row.followPointer()
                        }

                        Loader {
                            id: actions
                            active: actionBar.visible
                            sourceComponent: MessageActionBar {
                                fromUser: row.fromUser
                                canRegenerate: row.canRegenerate
                                canEdit: row.canEdit
                                canDelete: row.canDelete
                                showCopied: row.rowState.showCopied ?? false
                                onCopyRequested: if (row.listModel) row.listModel.copyContent(row.messageId)
                                onRegenerateRequested: row.regenerateRequested()
                                onEditRequested: if (row.listModel) row.listModel.startEditing(row.messageId)
                                onDeleteRequested: row.deleteRequested()
                            }
                        }
                    }
                }

                Label {
                    id: timeLabel
                    objectName: "timeLabel"
                    x: row.fromUser ? bubbleColumn.width - width : 0
                    leftPadding: row.fromUser ? 12 : 0
                    rightPadding: row.fromUser ? 12 : 0
                    text: row.message.formattedTime ?? ""
                    font: Theme.caption2
                    color: Theme.tertiary
                }
            }
        }

        // The tool calls of an assistant message.
        ViewSlot {
            id: toolCallSlot
            objectName: "toolCallSlot"
            visible: row.showsToolCalls
            active: row.showsToolCalls
            width: stack.width
            view: Qt.resolvedUrl("ToolCallsSection.qml")
            viewProperties: ({ toolCalls: row.toolCalls })
            onLoaded: row.layOutNow()
            Binding {
                target: toolCallSlot.item
                when: toolCallSlot.item !== null
                property: "toolCalls"
                value: row.toolCalls
            }
        }

        // The results of an assistant message as cards.
        ViewSlot {
            id: resultCardSlot
            objectName: "resultCardSlot"
            visible: row.showsResultCards
            active: row.showsResultCards
            width: stack.width
            view: Qt.resolvedUrl("SearchResultsSection.qml")
            viewProperties: ({ results: row.searchResults })
            onLoaded: row.layOutNow()
            Binding {
                target: resultCardSlot.item
                when: resultCardSlot.item !== null
                property: "results"
                value: row.searchResults
            }
        }
    }

    // A section loads once the row is made, after its columns placed their items: placed again
    // at once, so that the list reads the row's whole height before it scrolls.
    function layOutNow() {
        body.forceLayout()
        bubbleColumn.forceLayout()
        stack.forceLayout()
    }

    // The pointer over the bubble or its bar shows the bar.
    function followPointer() {
        const over = bubbleHover.hovered || barHover.hovered
        if (over !== hovering)
            setState("isHovering", over)
    }
}
