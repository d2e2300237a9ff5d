import QtQuick
import QtQuick.Controls
import VexTalk

// The scrolling conversation: one MessageRow per message, built lazily, then in the footer
// the typing indicator (while the view model's rule shows it) and a transparent 1-point
// bottom anchor. It scrolls by three rules only: the number of messages changes → to the
// bottom anchor; loading starts in chat mode → to the last row or the indicator, as the view
// model says; nothing else moves it. Each scroll eases out over 0.3 s to a destination found
// after layout, with the target's bottom edge at the bottom of the view. A new list starts at
// the top.
Item {
    id: root
    property ChatViewModel viewModel

    readonly property bool loading: viewModel ? viewModel.isLoading : false
    readonly property string generatingMessageId: viewModel ? viewModel.generatingMessageId : ""

    ListView {
        id: list
        objectName: "messageList"

        // The number of messages the last scroll decision saw: a reset to as many is no change.
        property int seenCount: 0
        Component.onCompleted: seenCount = model ? model.count : 0

        anchors.fill: parent
        clip: true
        spacing: 16
        topMargin: 16
        bottomMargin: 16
        boundsBehavior: Flickable.StopAtBounds
        // No current item: the list would keep its delegate alive wherever it scrolls.
        currentIndex: -1
        model: root.viewModel ? root.viewModel.messages : null

        ScrollBar.vertical: ScrollBar {
            policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        delegate: MessageRow {
            required property var model

            x: 16
            width: list.width - 32
            message: model
            listModel: list.model
            isStreaming: root.generatingMessageId !== "" && model.messageId === root.generatingMessageId
            // While an exchange runs no row starts another, and the row it fills stays.
            canDelete: !(root.loading && isStreaming)
            canRegenerate: model.role === "assistant" && !root.loading
            canEdit: model.role === "user" && !root.loading
            onDeleteRequested: root.viewModel.deleteMessage(model.messageId)
            onRegenerateRequested: root.viewModel.regenerate()
            onEditRequested: (newContent) => root.viewModel.edit(model.messageId, newContent)
        }

        add: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 250; easing.type: Easing.InOutQuad }
            NumberAnimation { property: "scale"; from: 0.95; to: 1; duration: 250; easing.type: Easing.InOutQuad }
        }
        remove: Transition {
            NumberAnimation { property: "opacity"; to: 0; duration: 250; easing.type: Easing.InOutQuad }
        }

        footer: Column {
            readonly property Item typingIndicator: indicator
            readonly property Item bottomAnchor: anchor

            x: 16
            width: list.width - 32
            topPadding: 16
            spacing: 16

            TypingIndicatorView {
                id: indicator
                objectName: "typingIndicator"
                readonly property bool shown: root.viewModel ? root.viewModel.showsTypingIndicator : false

                width: parent.width
                // Stays in the layout until it has faded out.
                visible: shown || opacity > 0
                opacity: shown ? 1 : 0
                scale: shown ? 1 : 0.9
                Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
                Behavior on scale { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
            }

            Item {
                id: anchor
                objectName: "bottomAnchor"
                width: parent.width
                height: 1
            }
        }

        NumberAnimation {
            id: scrollAnimation
            target: list
            property: "contentY"
            duration: 300
            easing.type: Easing.OutQuad
            // Rows that were only estimated when the scroll began may have moved the target.
            onFinished: list.settleOn(list.scrollTarget)
        }
        // What the last automatic scroll went to, and whether it is still moving.
        property string scrollTarget
        readonly property bool scrolling: scrollAnimation.running

        onMovementStarted: scrollAnimation.stop()

        // The contentY that puts the bottom edge of `target` ("bottom", "typing" or "lastRow")
        // at the bottom of the view, within the scrollable range. Lays the list out at its end
        // to find it, which moves contentY.
        function destination(target) {
            footerItem.forceLayout()
            forceLayout()
            if (target === "lastRow")
                positionViewAtIndex(count - 1, ListView.End)
            else
                positionViewAtEnd()
            const item = target === "lastRow" ? itemAtIndex(count - 1)
                       : target === "typing" ? footerItem.typingIndicator : footerItem.bottomAnchor
            const lowest = originY - topMargin
            const highest = Math.max(lowest, originY + contentHeight + bottomMargin - height)
            if (!item)
                return highest
            const bottomEdge = item.mapToItem(contentItem, 0, item.height).y
            return Math.min(highest, Math.max(lowest, bottomEdge - height))
        }

        function scrollTo(target) {
            const from = contentY
            scrollAnimation.stop()
            scrollTarget = target
            const to = destination(target)
            contentY = from
            if (Math.abs(to - from) < 0.5)
                return
            scrollAnimation.from = from
            scrollAnimation.to = to
            scrollAnimation.start()
        }

        function settleOn(target) {
            const to = destination(target)
            contentY = to
        }

        // Another list of messages in place of this one keeps the position (the list itself
        // would go back to the top); only a change of their number scrolls. The list has
        // rebuilt its rows when it reports its count after the reset.
        property real positionBeforeReset
        property bool restoresPosition: false
        onCountChanged: {
            if (!restoresPosition)
                return
            restoresPosition = false
            forceLayout()
            contentY = Math.min(positionBeforeReset,
                                Math.max(originY - topMargin, originY + contentHeight + bottomMargin - height))
        }
        Connections {
            target: list.model
            function onModelAboutToBeReset() {
                list.positionBeforeReset = list.contentY
                list.restoresPosition = true
            }
            function onCountChanged() {
                if (list.model.count === list.seenCount)
                    return
                list.seenCount = list.model.count
                list.scrollTo("bottom")
            }
        }

        Connections {
            target: root.viewModel
            function onIsLoadingChanged() {
                if (root.viewModel.isLoading && root.viewModel.searchMode === "Chat")
                    list.scrollTo(root.viewModel.loadingScrollsToLastRow() ? "lastRow" : "typing")
            }
        }
    }
}
