pragma Singleton
import QtQuick
import VexTalk

// Fonts, text styles and colours of every view. Colours come in light/dark pairs chosen
// by ThemeSettings.dark; sizes are in pixels at scale 1.
QtObject {
    readonly property bool dark: ThemeSettings.dark

    readonly property string fontFamily: "DejaVu Sans"
    readonly property string monoFamily: "DejaVu Sans Mono"
    readonly property string emojiFamily: "Noto Color Emoji"
    readonly property string symbolFamily: "Material Icons"

    // Text styles by name, largest first.
    readonly property var textStyles: [
        { name: "title2", size: 17, bold: false },
        { name: "title3", size: 15, bold: false },
        { name: "headline", size: 13, bold: true },
        { name: "body", size: 13, bold: false },
        { name: "callout", size: 12, bold: false },
        { name: "subheadline", size: 11, bold: false },
        { name: "caption", size: 10, bold: false },
        { name: "caption2", size: 10, bold: false }
    ]
    readonly property font title2: Qt.font({ family: fontFamily, pixelSize: 17 })
    readonly property font title3: Qt.font({ family: fontFamily, pixelSize: 15 })
    readonly property font headline: Qt.font({ family: fontFamily, pixelSize: 13, bold: true })
    readonly property font body: Qt.font({ family: fontFamily, pixelSize: 13 })
    readonly property font callout: Qt.font({ family: fontFamily, pixelSize: 12 })
    readonly property font subheadline: Qt.font({ family: fontFamily, pixelSize: 11 })
    readonly property font caption: Qt.font({ family: fontFamily, pixelSize: 10 })
    readonly property font caption2: Qt.font({ family: fontFamily, pixelSize: 10 })
    // Code: callout size for code text, caption size and medium weight for a code block's tag.
    readonly property font code: Qt.font({ family: monoFamily, pixelSize: 12 })
    readonly property font codeTag: Qt.font({ family: monoFamily, pixelSize: 10, weight: Font.Medium })
    readonly property font caption2Medium: Qt.font({ family: fontFamily, pixelSize: 10, weight: Font.Medium })
    readonly property font captionBold: Qt.font({ family: fontFamily, pixelSize: 10, bold: true })
    readonly property font codeCaption: Qt.font({ family: monoFamily, pixelSize: 10 })
    readonly property font codeSemibold: Qt.font({ family: monoFamily, pixelSize: 12, weight: Font.DemiBold })

    // Hierarchical styles.
    readonly property color primary: dark ? Qt.rgba(1, 1, 1, 0.85) : Qt.rgba(0, 0, 0, 0.85)
    readonly property color secondary: dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.5)
    readonly property color tertiary: dark ? Qt.rgba(1, 1, 1, 0.25) : Qt.rgba(0, 0, 0, 0.26)
    readonly property color quaternary: dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.1)

    // Named colours.
    readonly property color windowBackground: dark ? "#1e1e1e" : "#ececec"
    readonly property color controlBackground: dark ? "#2b2b2b" : "#ffffff"
    readonly property color textBackground: dark ? "#1e1e1e" : "#ffffff"
    readonly property color separator: dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.1)
    readonly property color accent: blue
    readonly property color blue: dark ? darkNamed.blue : "#007aff"
    readonly property color green: dark ? darkNamed.green : "#28cd41"
    readonly property color orange: dark ? darkNamed.orange : "#ff9500"
    readonly property color red: dark ? darkNamed.red : "#ff3b30"
    readonly property color yellow: dark ? darkNamed.yellow : "#ffcc00"
    readonly property color purple: dark ? darkNamed.purple : "#af52de"
    readonly property color indigo: dark ? darkNamed.indigo : "#5856d6"
    readonly property color pink: dark ? darkNamed.pink : "#ff2d55"
    readonly property color gray: dark ? darkNamed.gray : "#8e8e93"
    readonly property color cyan: dark ? darkNamed.cyan : "#32ade6"
    readonly property color teal: dark ? darkNamed.teal : "#30b0c7"
    // The named colours of the dark scheme, whatever the current one: for a view with one dark
    // look (the first-run wizard).
    readonly property QtObject darkNamed: QtObject {
        readonly property color blue: "#0a84ff"
        readonly property color green: "#32d74b"
        readonly property color orange: "#ff9f0a"
        readonly property color red: "#ff453a"
        readonly property color yellow: "#ffd60a"
        readonly property color purple: "#bf5af2"
        readonly property color indigo: "#5e5ce6"
        readonly property color pink: "#ff375f"
        readonly property color gray: "#98989d"
        readonly property color cyan: "#64d2ff"
        readonly property color teal: "#40c8e0"
    }
    // The first-run wizard's background: grey of white level 0.08 in both schemes.
    readonly property color wizardBackground: Qt.rgba(0.08, 0.08, 0.08, 1)
    // The application's gradient, top-leading to bottom-trailing, the same in both schemes.
    readonly property color gradientViolet: Qt.rgba(0.49, 0.23, 0.93, 1)
    readonly property color gradientMagenta: Qt.rgba(0.86, 0.15, 0.47, 1)
    // The bubble of every message and of the typing indicator: grey 0.2 (dark) or 0.95 (light).
    readonly property color bubbleBackground: dark ? Qt.rgba(0.2, 0.2, 0.2, 1) : Qt.rgba(0.95, 0.95, 0.95, 1)
    // Code blocks: the backgrounds, the outline (the primary text colour at 0.1) and the
    // highlighter's colours.
    readonly property color codeBackground: dark ? Qt.rgba(0.12, 0.12, 0.12, 1) : Qt.rgba(0.92, 0.92, 0.92, 1)
    readonly property color codeHeaderBackground: dark ? Qt.rgba(0.08, 0.08, 0.08, 1) : Qt.rgba(0.88, 0.88, 0.88, 1)
    readonly property color codeBorder: dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.1)
    readonly property color codeKeyword: dark ? Qt.rgba(0.99, 0.37, 0.53, 1) : Qt.rgba(0.78, 0.10, 0.35, 1)
    readonly property color codeString: dark ? Qt.rgba(0.99, 0.56, 0.37, 1) : Qt.rgba(0.77, 0.26, 0.08, 1)
    readonly property color codeComment: dark ? Qt.rgba(0.5, 0.5, 0.5, 1) : Qt.rgba(0.4, 0.4, 0.4, 1)
    readonly property color codeNumber: dark ? Qt.rgba(0.82, 0.68, 0.99, 1) : Qt.rgba(0.55, 0.35, 0.78, 1)
    readonly property color codeType: dark ? Qt.rgba(0.55, 0.76, 0.99, 1) : Qt.rgba(0.11, 0.43, 0.69, 1)
    // The highlighter's colours in the order MarkdownContentModel.codeColors takes them.
    readonly property var codeColors: [codeKeyword, codeString, codeComment, codeNumber, codeType]

    // `color` at opacity `opacity` ("purple at 20 %": withOpacity(purple, 0.2)).
    function withOpacity(color, opacity) {
        return Qt.rgba(color.r, color.g, color.b, opacity)
    }

    readonly property var colorNames: ["primary", "secondary", "tertiary", "quaternary", "windowBackground",
        "controlBackground", "textBackground", "separator", "accent", "blue", "green", "orange", "red",
        "yellow", "purple", "indigo", "pink", "gray", "cyan", "teal", "gradientViolet", "gradientMagenta", "bubbleBackground",
        "codeBackground", "codeHeaderBackground", "codeBorder", "codeKeyword", "codeString", "codeComment", "codeNumber",
        "codeType"]
}
