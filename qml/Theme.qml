pragma Singleton
import QtQuick

// Every colour, spacing and type size of the touch screens, read from two metres in the dark.
// The window is the only writer of the three shape flags; every size here follows them, so one
// change of shape re-sizes every screen at once.
QtObject {
    // The shape of the window. Until the window has written them, the compact scale holds.
    property bool compact: true
    property bool wide: false
    property bool low: false

    // One blue-slate ramp for the surfaces, then the inks, then the colours that mean something.
    readonly property color bg: "#0C0E12"
    readonly property color panel: "#171A21"
    readonly property color raised: "#1E222B"
    readonly property color line: "#2E3444"
    readonly property color ink: "#E9EAEE"
    readonly property color inkDim: "#9AA4B5"
    readonly property color accent: "#00D4AA"
    // Only ever on a light fill (teal, amber).
    readonly property color accentInk: "#062820"
    readonly property color good: "#22C55E"
    readonly property color calm: "#55637A"
    readonly property color trouble: "#EF4444"
    readonly property color troubleWash: "#2B1417"
    readonly property color danger: "#B3312A"
    readonly property color attention: "#F59E0B"

    // Sizes take the first flag that holds: low, then compact, then (for hero alone) wide.
    readonly property int gap: low ? 6 : compact ? 10 : 14
    readonly property int pad: low ? 8 : compact ? 14 : 22
    readonly property int radius: 14
    // Nothing a finger has to hit is smaller than a thumb.
    readonly property int tap: 56

    readonly property int hero: low ? 24 : compact ? 30 : wide ? 46 : 38
    readonly property int big: low ? 19 : compact ? 24 : 30
    readonly property int title: low ? 16 : compact ? 19 : 22
    readonly property int body: low ? 14 : compact ? 15 : 16
    readonly property int small: low ? 12 : compact ? 13 : 14

    // "monospace" names a real family on Linux only.
    readonly property string mono: Qt.platform.os === "windows" ? "Consolas"
                                   : Qt.platform.os === "osx" ? "Menlo" : "monospace"

    // The colour of a health word; only "good" and "trouble" have colours of their own.
    function health(word) {
        return word === "good" ? good : word === "trouble" ? trouble : calm
    }

    // A tile's headline ink: a resting "Off" is a statement, not a warning.
    function healthInk(word) {
        return word === "good" ? good : word === "trouble" ? trouble : ink
    }

    // The gamma-corrected relative luminance of sRGB; the plain average of the channels calls
    // teal dark and would pick the wrong ink on the fill that matters most.
    function luminanceOf(fill) {
        // A clear tint leaves the colour as it is and turns a colour name into a colour.
        var c = Qt.tint(fill, "transparent")
        function linear(v) {
            return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
        }
        return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b)
    }

    // The crossover lies where both inks read equally well, well below half luminance.
    function inkOn(fill) {
        return luminanceOf(fill) > 0.25 ? accentInk : ink
    }

    function subInkOn(fill) {
        var c = inkOn(fill)
        return Qt.rgba(c.r, c.g, c.b, 0.72)
    }
}
