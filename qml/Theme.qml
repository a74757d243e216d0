pragma Singleton
import QtQuick
import Kelmarra.Ui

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
    // The inks of words on the light fills besides accentInk: a verb on a lit button (teal
    // Load, amber Lamps off), a state chip on the amber, and the blackout's white on red.
    readonly property color litInk: "#08131F"
    readonly property color attentionInk: "#1F1200"
    readonly property color white: "#FFFFFF"
    readonly property color black: "#000000"
    // The stage drawn from above: the deck, its ends (front and back) and its sides, a shade
    // apart from each other and from the page, so the zones read without a word.
    readonly property color deck: "#07090C"
    readonly property color deckEnd: "#0C1015"
    readonly property color deckSide: "#090C11"
    // What lies over a page while a question or a drop waits, and the file picker's own shade.
    readonly property color shade: "#D00B0D10"
    readonly property color pickerShade: Qt.rgba(0, 0, 0, 0.5)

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

    // How tall the window's feedback line is while it holds one line of words. The line floats
    // over the top of every page for its four seconds; a page whose top must stay readable
    // under it (the song's title) keeps this much clear.
    readonly property FontMetrics feedbackFont: FontMetrics {
        font.pixelSize: body
    }
    readonly property int feedbackMargins: low ? gap : 2 * gap
    readonly property int feedbackLine: Math.max(low ? 32 : 40, Math.ceil(feedbackFont.height) + feedbackMargins)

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

    // The gamma-corrected relative luminance of sRGB (see Contrast); a colour name is read as
    // the colour it names.
    function luminanceOf(fill) {
        return Contrast.luminanceOf(fill)
    }

    // The crossover lies where both inks read equally well, well below half luminance.
    function lightFill(fill) {
        return luminanceOf(fill) > 0.25
    }

    function inkOn(fill) {
        return lightFill(fill) ? accentInk : ink
    }

    // The quieter second line: the same ink at 72 %.
    readonly property color accentInkSub: Qt.rgba(accentInk.r, accentInk.g, accentInk.b, 0.72)
    readonly property color inkSub: Qt.rgba(ink.r, ink.g, ink.b, 0.72)
    function subInkOn(fill) {
        return lightFill(fill) ? accentInkSub : inkSub
    }
}
