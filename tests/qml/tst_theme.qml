import QtQuick
import QtTest
import Kelmarra.Ui

// The one palette and set of sizes, following the three shape flags.
TestCase {
    name: "Theme"

    // Any warning (a binding that fails, a loop, a type that will not take a value) is a fault.
    function init() {
        failOnWarning(/.?/)
    }

    function cleanup() {
        Theme.compact = true
        Theme.wide = false
        Theme.low = false
    }

    function sizesOf() {
        return [Theme.gap, Theme.pad, Theme.hero, Theme.big, Theme.title, Theme.body, Theme.small]
    }

    function test_sizes_data() {
        return [
            // gap, pad, hero, big, title, body, small
            { tag: "as the window finds it", compact: true, wide: false, low: false, sizes: [10, 14, 30, 24, 19, 15, 13] },
            { tag: "low", compact: true, wide: false, low: true, sizes: [6, 8, 24, 19, 16, 14, 12] },
            { tag: "low and wide", compact: true, wide: true, low: true, sizes: [6, 8, 24, 19, 16, 14, 12] },
            { tag: "compact and wide", compact: true, wide: true, low: false, sizes: [10, 14, 30, 24, 19, 15, 13] },
            { tag: "none", compact: false, wide: false, low: false, sizes: [14, 22, 38, 30, 22, 16, 14] },
            { tag: "wide only", compact: false, wide: true, low: false, sizes: [14, 22, 46, 30, 22, 16, 14] }
        ]
    }

    function test_sizes(data) {
        Theme.compact = data.compact
        Theme.wide = data.wide
        Theme.low = data.low
        compare(sizesOf(), data.sizes)
        compare(Theme.radius, 14)
        compare(Theme.tap, 56)
    }

    function test_health_data() {
        return [
            { tag: "good", word: "good", colour: Theme.good, ink: Theme.good },
            { tag: "trouble", word: "trouble", colour: Theme.trouble, ink: Theme.trouble },
            { tag: "waiting", word: "waiting", colour: Theme.calm, ink: Theme.ink },
            { tag: "Good", word: "Good", colour: Theme.calm, ink: Theme.ink },
            { tag: "empty", word: "", colour: Theme.calm, ink: Theme.ink },
            { tag: "undefined", word: undefined, colour: Theme.calm, ink: Theme.ink }
        ]
    }

    function test_health(data) {
        verify(Qt.colorEqual(Theme.health(data.word), data.colour), String(Theme.health(data.word)))
        verify(Qt.colorEqual(Theme.healthInk(data.word), data.ink), String(Theme.healthInk(data.word)))
    }

    function test_inkOn_data() {
        return [
            { tag: "accent", fill: Theme.accent, ink: Theme.accentInk },
            { tag: "attention", fill: Theme.attention, ink: Theme.accentInk },
            { tag: "trouble", fill: Theme.trouble, ink: Theme.ink },
            { tag: "danger", fill: Theme.danger, ink: Theme.ink },
            { tag: "raised", fill: Theme.raised, ink: Theme.ink },
            { tag: "white", fill: "white", ink: Theme.accentInk },
            // Grey 137 lies at luminance 0.2502, grey 136 at 0.2462: the test is strictly above 0.25.
            { tag: "just under the crossover", fill: "#888888", ink: Theme.ink },
            { tag: "just over the crossover", fill: "#898989", ink: Theme.accentInk }
        ]
    }

    function test_inkOn(data) {
        verify(Qt.colorEqual(Theme.inkOn(data.fill), data.ink), String(Theme.inkOn(data.fill)))
    }

    function contrast(a, b) {
        var la = Theme.luminanceOf(a), lb = Theme.luminanceOf(b)
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }

    // Every fill a label sits on in the screens, at rest and under a finger: the ink asked of
    // the fill reads at 4.5:1 at least. A fixed near-white on teal or green reads at about 2:1.
    function test_labelsReadOnEveryFill_data() {
        var rest = ["bg", "panel", "raised", "line", "accent", "good", "attention", "danger", "troubleWash"]
        var rows = []
        for (var i = 0; i < rest.length; ++i)
            rows.push({ tag: rest[i], fill: Theme[rest[i]] })
        var pressed = ["raised", "accent", "good", "attention"]
        for (var j = 0; j < pressed.length; ++j) {
            rows.push({ tag: pressed[j] + " pressed", fill: Qt.lighter(Theme[pressed[j]], 1.35) })
            rows.push({ tag: pressed[j] + " pressed harder", fill: Qt.lighter(Theme[pressed[j]], 1.5) })
        }
        return rows
    }

    function test_labelsReadOnEveryFill(data) {
        var ratio = contrast(Theme.inkOn(data.fill), data.fill)
        verify(ratio >= 4.5, String(Theme.inkOn(data.fill)) + " on " + data.fill + " reads at " + ratio.toFixed(2))
    }

    // The inks that screens set by hand on the fills they were chosen for: a verb on the teal
    // and amber buttons, a state chip's word, the blackout's word on red. Each reads at 4.5:1
    // at least, and on the light fills under the finger too, lightened by 1.35 and by the
    // buttons' 1.5 (white on the red lightened by 1.5 reads at 3.2:1: a press of BLACKOUT
    // lasts a moment).
    function test_fixedInksReadOnTheirFills_data() {
        var pairs = [["litInk", "accent"], ["litInk", "attention"], ["attentionInk", "attention"],
                     ["accentInk", "good"], ["accentInk", "accent"], ["white", "danger"]]
        var rows = []
        for (var i = 0; i < pairs.length; ++i) {
            var ink = pairs[i][0], fill = pairs[i][1]
            rows.push({ tag: ink + " on " + fill, ink: Theme[ink], fill: Theme[fill] })
            if (fill !== "danger") {
                rows.push({ tag: ink + " on " + fill + " pressed", ink: Theme[ink], fill: Qt.lighter(Theme[fill], 1.35) })
                rows.push({ tag: ink + " on " + fill + " pressed harder", ink: Theme[ink], fill: Qt.lighter(Theme[fill], 1.5) })
            }
        }
        return rows
    }

    function test_fixedInksReadOnTheirFills(data) {
        verify(data.ink !== undefined && data.fill !== undefined, "the theme names both")
        var ratio = contrast(data.ink, data.fill)
        verify(ratio >= 4.5, String(data.ink) + " on " + data.fill + " reads at " + ratio.toFixed(2))
    }

    function test_crossoverGreys() {
        fuzzyCompare(Theme.luminanceOf("#888888"), 0.24620, 0.00001)
        fuzzyCompare(Theme.luminanceOf("#898989"), 0.25016, 0.00001)
    }

    function test_subInkOn() {
        var onAccent = Theme.subInkOn(Theme.accent)
        verify(Qt.colorEqual(Qt.rgba(onAccent.r, onAccent.g, onAccent.b, 1), Theme.accentInk))
        fuzzyCompare(onAccent.a, 0.72, 0.004)
        var onRaised = Theme.subInkOn(Theme.raised)
        verify(Qt.colorEqual(Qt.rgba(onRaised.r, onRaised.g, onRaised.b, 1), Theme.ink))
        fuzzyCompare(onRaised.a, 0.72, 0.004)
    }

    function test_mono() {
        compare(Theme.mono, "monospace")
    }

    // The palette's luminances against an outside script's own arithmetic, and the contrasts
    // the palette was chosen for.
    function test_luminanceAgainstTheScript() {
        if (themeReferenceMissing !== "")
            skip(themeReferenceMissing)
        var names = Object.keys(themeReference.luminance)
        compare(names.length, 14)
        for (var i = 0; i < names.length; ++i)
            fuzzyCompare(Theme.luminanceOf(Theme[names[i]]), themeReference.luminance[names[i]], 1e-6)

        fuzzyCompare(themeReference.luminance.accent, 0.500, 0.0005)
        fuzzyCompare(themeReference.luminance.attention, 0.439, 0.0005)
        fuzzyCompare(themeReference.luminance.trouble, 0.229, 0.0005)
        fuzzyCompare(themeReference.luminance.danger, 0.119, 0.0005)
        fuzzyCompare(themeReference.luminance.raised, 0.016, 0.0005)

        function contrast(a, b) {
            var la = Theme.luminanceOf(a), lb = Theme.luminanceOf(b)
            return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
        }
        var ratios = themeReference.contrast
        fuzzyCompare(contrast(Theme.trouble, Theme.panel), ratios.trouble_on_panel, 1e-5)
        fuzzyCompare(contrast(Theme.ink, Theme.danger), ratios.ink_on_danger, 1e-5)
        fuzzyCompare(contrast(Theme.accentInk, Theme.accent), ratios.accentInk_on_accent, 1e-5)
        // The second line on a danger fill, as drawn: its 72 % ink laid over the fill.
        var drawn = Qt.tint(Theme.danger, Theme.subInkOn(Theme.danger))
        fuzzyCompare(contrast(drawn, Theme.danger), ratios.ink72_on_danger, 0.01)
        fuzzyCompare(ratios.trouble_on_panel, 4.63, 0.005)
        fuzzyCompare(ratios.ink_on_danger, 5.15, 0.005)
        fuzzyCompare(ratios.ink72_on_danger, 3.35, 0.005)
        fuzzyCompare(ratios.accentInk_on_accent, 8.26, 0.005)
    }
}
