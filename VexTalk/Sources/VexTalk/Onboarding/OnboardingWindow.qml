import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VexTalk

// The first-run wizard's content, 640 × 520 on the wizard's grey: the four pages, a divider and
// the navigation bar (the page dots, "Back" from the second page on, "Next" or on the last
// page "Get Started"). Pages change only through `navigation`, by those buttons and by the
// keys that reach the container (left arrow, right arrow, Return). One dark look in both
// schemes.
FocusScope {
    id: root
    // The page container; its owner sets what finishing does.
    property alias navigation: pages
    // The page shown first (previews start on another).
    property int startPage: 0
    property alias showAPIKey: apiSetupPage.showAPIKey

    implicitWidth: 640
    implicitHeight: 520
    focus: true

    Keys.onPressed: (event) => {
        event.accepted = pages.pressKey(event.key, event.modifiers, Window.activeFocusItem)
    }

    OnboardingNavigation {
        id: pages
        // A field of the page left behind keeps no focus: the keys reach the container again.
        onCurrentPageChanged: {
            for (let item = root.Window.activeFocusItem; item && item !== root; item = item.parent)
                item.focus = false
            root.forceActiveFocus()
        }
    }
    Component.onCompleted: pages.currentPage = startPage

    // The gradient button of "Next" and "Get Started".
    component GradientButton: AbstractButton {
        id: button
        property string symbol
        focusPolicy: Qt.NoFocus
        leftPadding: 20
        rightPadding: 20
        topPadding: 8
        bottomPadding: 8
        Accessible.name: text
        background: Rectangle {
            radius: 8
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.darkNamed.purple }
                GradientStop { position: 1; color: Theme.darkNamed.indigo }
            }
        }
        contentItem: Row {
            spacing: 4
            WizardText {
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                Accessible.ignored: true
            }
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                symbol: button.symbol
                size: 14
                color: "white"
                Accessible.ignored: true
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.wizardBackground
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        StackLayout {
            objectName: "pages"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // The navigation bar stays whatever the pages ask for.
            Layout.minimumHeight: 0
            clip: true
            currentIndex: pages.currentPage
            WelcomePage {
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
            FeaturesPage {
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
            ApiSetupPage {
                id: apiSetupPage
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
            CompletionPage {
                Layout.fillWidth: true
                Layout.fillHeight: true
                tips: pages.quickTips
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Qt.rgba(1, 1, 1, 0.1)
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 8
            Row {
                spacing: 8
                Repeater {
                    model: pages.totalPages
                    Rectangle {
                        required property int index
                        objectName: "pageDot"
                        width: 8
                        height: 8
                        radius: 4
                        color: index === pages.currentPage ? Theme.darkNamed.purple : Qt.rgba(1, 1, 1, 0.2)
                    }
                }
            }
            Item { Layout.fillWidth: true }
            AbstractButton {
                objectName: "backButton"
                visible: pages.showsBack
                focusPolicy: Qt.NoFocus
                padding: 0
                rightPadding: 8
                text: "Back"
                Accessible.name: text
                contentItem: WizardText {
                    text: "Back"
                    whiteOpacity: 0.7
                    Accessible.ignored: true
                }
                onClicked: pages.back()
            }
            GradientButton {
                objectName: "nextButton"
                visible: !pages.isLastPage
                text: "Next"
                symbol: "arrow.right"
                onClicked: pages.next()
            }
            GradientButton {
                objectName: "getStartedButton"
                visible: pages.isLastPage
                text: "Get Started"
                symbol: "sparkles"
                onClicked: pages.finish()
            }
        }
    }
}
