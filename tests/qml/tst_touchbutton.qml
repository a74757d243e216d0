import QtQuick
import QtTest
import Kelmarra.Ui

// Every button on every screen, in both its looks (wide, from its holder, with a note line;
// as wide as its verb): one click, one signal; a disabled button does nothing; one press look;
// stepping while held, and never once the thumb has gone.
TestCase {
    id: testCase
    name: "TouchButton"
    width: 640
    height: 400
    when: windowShown
    // A test case hides itself by default; what it holds is looked at here.
    visible: true

    Component {
        id: buttonComponent
        TouchButton { x: 40; y: 40 }
    }
    // The button inside a sheet that scrolls, as the pages hold it.
    Component {
        id: sheetComponent
        Flickable {
            width: 300
            height: 200
            contentHeight: 800
            property alias button: inSheet
            TouchButton { id: inSheet; x: 40; y: 40; label: "Up"; repeats: true }
        }
    }
    // Something animating, as the stage view's glows and stalks do while a head is nudged:
    // with only timers running Qt waits on the wall clock, with an animation it counts frames.
    Component {
        id: glowComponent
        Rectangle {
            width: 10
            height: 10
            NumberAnimation on opacity { from: 0; to: 1; duration: 90; loops: Animation.Infinite }
        }
    }
    Component {
        id: spyComponent
        SignalSpy { signalName: "pressedDown" }
    }
    TextMetrics { id: metrics }
    TextMetrics {
        id: labelMetrics
        font.pixelSize: Theme.body
        font.bold: true
    }

    // Any warning (a binding that fails, a loop, a type that will not take a value) is a fault.
    function init() {
        failOnWarning(/.?/)
    }

    function cleanup() {
        Theme.compact = true
        Theme.wide = false
        Theme.low = false
    }

    // Colours with an alpha of their own are kept to whole 8-bit steps once drawn.
    function sameColour(a, b) {
        return Math.abs(a.r - b.r) < 0.004 && Math.abs(a.g - b.g) < 0.004 && Math.abs(a.b - b.b) < 0.004
                && Math.abs(a.a - b.a) < 0.004
    }

    function near(a, b, tolerance) {
        var t = tolerance === undefined ? 0.004 : tolerance
        return Math.abs(a.r - b.r) <= t && Math.abs(a.g - b.g) <= t && Math.abs(a.b - b.b) <= t
    }

    // A wide button takes the width its holder gives it; 200 here unless a case says.
    function makeButton(properties) {
        var given = properties || {}
        if (given.wide && given.width === undefined)
            given.width = 200
        var button = createTemporaryObject(buttonComponent, testCase, given)
        verify(button !== null)
        var spy = createTemporaryObject(spyComponent, testCase, { target: button })
        return { button: button, spy: spy, label: findChild(button, "label"), note: findChild(button, "note") }
    }

    // Where the label sits on the button: the press drops it, whatever holds it inside.
    function labelTop(made) {
        return made.label.mapToItem(made.button, 0, 0).y
    }

    function bothLooks(rows) {
        var out = []
        for (var look = 0; look < 2; ++look) {
            for (var i = 0; i < rows.length; ++i) {
                var row = Object.assign({}, rows[i])
                row.wide = look === 1
                row.tag = (row.wide ? "wide, " : "compact, ") + rows[i].tag
                out.push(row)
            }
        }
        return out
    }

    // A click is a press released on the button: not the touch alone, not a thumb that slides
    // off, nothing at all while disabled.
    function test_click_data() {
        return bothLooks([
            { tag: "released inside", enabled: true, slide: false, clicks: 1 },
            { tag: "slid off", enabled: true, slide: true, clicks: 0 },
            { tag: "disabled", enabled: false, slide: false, clicks: 0 }
        ])
    }

    function test_click(data) {
        var made = makeButton({ label: "Arm", note: data.wide ? "song 2" : "", tint: Theme.accent,
                                wide: data.wide, enabled: data.enabled })
        var darkened = Qt.darker(Theme.accent, 1.6)
        mousePress(made.button, 20, 20)
        compare(made.spy.count, 0, "a touch alone is not a click")
        if (data.enabled) {
            verify(made.button.down)
            verify(near(made.button.color, Qt.lighter(Theme.accent, 1.5)), String(made.button.color))
        } else {
            verify(!made.button.down)
            verify(Qt.colorEqual(made.button.color, darkened), String(made.button.color))
            verify(Qt.colorEqual(made.label.color, Theme.inkDim))
            verify(Qt.colorEqual(made.note.color, Theme.inkDim))
        }
        var x = data.slide ? made.button.width + 60 : 20
        if (data.slide)
            mouseMove(made.button, x, 20)
        mouseRelease(made.button, x, 20)
        compare(made.spy.count, data.clicks)
        verify(Qt.colorEqual(made.button.color, data.enabled ? Theme.accent : darkened), String(made.button.color))
    }

    // One press look for every button. The tint #445566 is HSV value 0.4: lightened by 1.5 it
    // is (102, 127.5, 153), darkened by 1.6 (42.5, 53.1, 63.75). The accent #00D4AA lightened
    // by 1.5 passes full value: value 255 and 63 off the saturation give (63, 255, 217).
    function test_look_data() {
        var tint = Qt.rgba(102 / 255 / 1.5, 127.5 / 255 / 1.5, 153 / 255 / 1.5, 1)
        var tintUp = Qt.rgba(102 / 255, 127.5 / 255, 153 / 255, 1)
        var tintDark = Qt.rgba(42.5 / 255, 53.1 / 255, 63.75 / 255, 1)
        var accentUp = Qt.rgba(63 / 255, 1, 217 / 255, 1)
        return bothLooks([
            { tag: "at rest", enabled: true, press: false, on: false, fill: tint, border: Theme.line, width: 1, ink: Theme.ink, drop: 0 },
            { tag: "down", enabled: true, press: true, on: false, fill: tintUp, border: Theme.accent, width: 2, ink: Theme.ink, drop: 1 },
            { tag: "on", enabled: true, press: false, on: true, fill: Theme.accent, border: Theme.line, width: 1, ink: Theme.accentInk, drop: 0 },
            { tag: "on and down", enabled: true, press: true, on: true, fill: accentUp, border: Theme.accent, width: 2, ink: Theme.accentInk, drop: 1 },
            { tag: "disabled", enabled: false, press: false, on: false, fill: tintDark, border: Theme.line, width: 1, ink: Theme.inkDim, drop: 0 },
            { tag: "disabled, pressed", enabled: false, press: true, on: false, fill: tintDark, border: Theme.line, width: 1, ink: Theme.inkDim, drop: 0 },
            { tag: "disabled and on", enabled: false, press: false, on: true, fill: tintDark, border: Theme.line, width: 1, ink: Theme.accentInk, drop: 0 },
            { tag: "disabled and on, pressed", enabled: false, press: true, on: true, fill: tintDark, border: Theme.line, width: 1, ink: Theme.accentInk, drop: 0 }
        ])
    }

    function test_look(data) {
        var made = makeButton({ label: "Fine", tint: "#445566", enabled: data.enabled, on: data.on, wide: data.wide })
        var restY = labelTop(made)
        if (data.press)
            mousePress(made.button, 20, 20)
        compare(made.button.down, data.press && data.enabled)
        verify(near(made.button.color, data.fill, 1.5 / 255), String(made.button.color))
        verify(Qt.colorEqual(made.button.border.color, data.border), String(made.button.border.color))
        compare(made.button.border.width, data.width)
        verify(Qt.colorEqual(made.label.color, data.ink), String(made.label.color))
        compare(labelTop(made) - restY, data.drop)
        if (data.press)
            mouseRelease(made.button, 20, 20)
        compare(made.spy.count, data.enabled && data.press ? 1 : 0)
        compare(labelTop(made), restY)
    }

    function contrast(a, b) {
        var la = Theme.luminanceOf(a), lb = Theme.luminanceOf(b)
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }

    // "Mark", "Add", "Done" and "Calibrate ..." sit on the accent, good and attention tints:
    // their labels read at 4.5:1 at least, at rest and under the thumb.
    function test_labelReadsOnItsTint_data() {
        var rows = []
        var tints = ["raised", "accent", "good", "attention"]
        for (var i = 0; i < tints.length; ++i) {
            for (var on = 0; on < 2; ++on) {
                for (var press = 0; press < 2; ++press) {
                    rows.push({ tag: tints[i] + (on ? ", on" : "") + (press ? ", pressed" : ""),
                                tint: Theme[tints[i]], on: on === 1, press: press === 1 })
                }
            }
        }
        return bothLooks(rows)
    }

    function test_labelReadsOnItsTint(data) {
        var made = makeButton({ label: "Mark", tint: data.tint, on: data.on, wide: data.wide })
        if (data.press)
            mousePress(made.button, 20, 20)
        var ratio = contrast(made.label.color, made.button.color)
        verify(ratio >= 4.5, "label " + made.label.color + " on " + made.button.color + " reads at "
               + ratio.toFixed(2) + ":1")
        if (data.press)
            mouseRelease(made.button, 20, 20)
    }

    function test_inkFollowsTheTintUntilSet() {
        var made = makeButton({ label: "Lamp check", note: "holds every fixture open", wide: true })
        verify(Qt.colorEqual(made.label.color, Theme.ink))
        made.button.tint = Theme.accent
        verify(Qt.colorEqual(made.button.color, Theme.accent))
        verify(Qt.colorEqual(made.label.color, Theme.accentInk))
        verify(sameColour(made.note.color, Theme.subInkOn(Theme.accent)), String(made.note.color))

        made.button.inkColour = "#ff0000"
        made.button.tint = Theme.raised
        verify(Qt.colorEqual(made.button.color, Theme.raised))
        verify(Qt.colorEqual(made.label.color, "#ff0000"), "a label ink set by the screen stays")
        verify(sameColour(made.note.color, Theme.subInkOn(Theme.raised)), "the note still follows the fill")
    }

    // The compact button is as wide as its verb, never under 96; the wide one takes what its
    // holder gives and only falls back to 120 when given nothing.
    function test_width_data() {
        return [
            { tag: "compact, empty", wide: false, label: "" },
            { tag: "compact, short", wide: false, label: "Go" },
            { tag: "compact, long", wide: false, label: "Stop flashing and go back to the show" },
            { tag: "wide, given 300", wide: true, width: 300, label: "Stop flashing and go back to the show" },
            { tag: "wide, given nothing", wide: true, label: "Go" }
        ]
    }

    function test_width(data) {
        var properties = { label: data.label, wide: data.wide }
        if (data.width !== undefined)
            properties.width = data.width
        var made = data.wide && data.width === undefined
                ? { button: createTemporaryObject(buttonComponent, testCase, properties) }
                : makeButton(properties)
        if (!data.wide) {
            labelMetrics.text = data.label
            var expected = Math.max(96, Math.ceil(labelMetrics.advanceWidth) + 2 * Theme.pad)
            if (data.tag === "compact, long")
                verify(expected > 96, "the long label is wider than the least width")
            verify(Math.abs(made.button.width - expected) <= 1, made.button.width + " against " + expected)
            compare(made.button.height, Theme.tap)
        } else {
            compare(made.button.width, data.width !== undefined ? data.width : 120)
        }
    }

    // A wide label too long for one line goes on to a second rather than losing its end; only
    // what two lines cannot hold ends in an ellipsis. The compact verb keeps one line and
    // makes the button wider instead.
    function test_longWordsWrapToASecondLine_data() {
        return [
            { tag: "a verb that fits two lines", wide: true, words: "Start again now", width: 160, lines: 2, cut: false },
            { tag: "a verb that fits one", wide: true, words: "Start again now", width: 400, lines: 1, cut: false },
            { tag: "more than two lines' worth", wide: true, lines: 2, cut: true, width: 200,
              words: "Restart the player with the new set-up and the wall on the second screen" },
            { tag: "compact, long words", wide: false, lines: 1, cut: false,
              words: "Restart the player with the new set-up and the wall on the second screen" }
        ]
    }

    function test_longWordsWrapToASecondLine(data) {
        var properties = { label: data.words, wide: data.wide }
        if (data.wide) {
            properties.note = data.words
            properties.width = data.width
        }
        var made = makeButton(properties)
        compare(made.label.lineCount, data.lines)
        compare(made.label.truncated, data.cut)
        if (!data.wide) {
            verify(made.button.width >= made.label.implicitWidth + 2 * Theme.pad)
            return
        }
        // The note is smaller print: it may take fewer lines, never more than two.
        verify(made.note.lineCount <= 2)
        compare(made.note.truncated, data.cut)
        compare(made.label.width, made.button.width - 2 * Theme.pad)
        // The button grows to hold both lines.
        verify(made.button.implicitHeight >= made.label.implicitHeight + made.note.implicitHeight + Theme.pad)
    }

    // Another machine's words (a phone's or a band's name) are drawn as they are, not as markup.
    function test_wordsAreNotMarkup_data() {
        return bothLooks([{ tag: "label and note" }])
    }

    function test_wordsAreNotMarkup(data) {
        var made = makeButton({ label: "<b>x</b>", note: "<i>y</i>", width: 400, wide: data.wide })
        metrics.font = made.label.font
        metrics.text = "<b>x</b>"
        fuzzyCompare(made.label.implicitWidth, metrics.advanceWidth, 1)
        metrics.font = made.note.font
        metrics.text = "<i>y</i>"
        fuzzyCompare(made.note.implicitWidth, metrics.advanceWidth, 1)
    }

    function test_heightFloor_data() {
        return [
            { tag: "compact, no note", wide: true, low: false, note: "", floor: 56 },
            { tag: "low, no note", wide: true, low: true, note: "", floor: 40 },
            { tag: "low, with a note", wide: true, low: true, note: "song 2 of 6", floor: 40 },
            { tag: "as wide as its verb, low", wide: false, low: true, note: "", floor: 56 }
        ]
    }

    function test_heightFloor(data) {
        Theme.low = data.low
        var made = makeButton({ label: "Arm", note: data.note, wide: data.wide })
        if (!data.wide) {
            compare(made.button.implicitHeight, Theme.tap)
            return
        }
        var content = made.label.implicitHeight + (data.note !== "" ? 2 + made.note.implicitHeight : 0)
        compare(made.button.implicitHeight, Math.max(data.floor, content + Theme.pad))
        if (data.note === "")
            compare(made.button.implicitHeight, data.floor)
    }

    function test_disabledTakesNothing_data() {
        return bothLooks([{ tag: "held, then tapped" }])
    }

    function test_disabledTakesNothing(data) {
        var made = makeButton({ label: "Up", repeats: true, enabled: false, wide: data.wide })
        mousePress(made.button, 20, 20)
        wait(500)
        mouseRelease(made.button, 20, 20)
        mouseClick(made.button, 20, 20)
        compare(made.spy.count, 0)
    }

    // A button that does not repeat gives one step however long it is held.
    function test_quickTapIsOneStep_data() {
        return bothLooks([
            { tag: "tap", repeats: true, holdMs: 0 },
            // Under the beat, with room for a loaded machine.
            { tag: "held under the beat", repeats: true, holdMs: 280 },
            { tag: "held long, not repeating", repeats: false, holdMs: 700 }
        ])
    }

    function test_quickTapIsOneStep(data) {
        var made = makeButton({ label: "Up", repeats: data.repeats, wide: data.wide })
        mousePress(made.button, 20, 20)
        if (data.holdMs > 0)
            wait(data.holdMs)
        mouseRelease(made.button, 20, 20)
        compare(made.spy.count, 1)
        wait(400)
        compare(made.spy.count, 1, "no step after the release")
    }

    // Held 700 ms: steps at 320, 410, 500, 590 and 680 ms and the click; a loaded machine may
    // lose the last, not the first four. The second hold starts on the long beat again.
    function test_holdRepeats_data() {
        return bothLooks([{ tag: "held twice" }])
    }

    function test_holdRepeats(data) {
        var made = makeButton({ label: "Up", repeats: true, wide: data.wide })
        for (var round = 0; round < 2; ++round) {
            var times = []
            var pressedAt = 0
            var record = function() { times.push(Date.now() - pressedAt) }
            made.button.pressedDown.connect(record)
            pressedAt = Date.now()
            mousePress(made.button, 20, 20)
            wait(700)
            mouseRelease(made.button, 20, 20)
            made.button.pressedDown.disconnect(record)
            verify(times.length >= 4, "round " + round + ": " + times.join(","))
            verify(times[0] >= 315, "round " + round + ": the first step came at " + times[0] + " ms")
        }
    }

    // A display that hands frames back faster than it refreshes runs Qt Quick's animation clock
    // ahead of the wall clock (here three times as fast) while anything animates. A second's hold still steps at 320 ms
    // and every 90 ms after by the real clock, and once more on release: nine steps for a
    // second; on the frames' clock it would be about thirty.
    function test_holdKeepsToTheClock() {
        var made = makeButton({ label: "Up", repeats: true })
        createTemporaryObject(glowComponent, testCase)
        frameClock.ahead = 3
        var pressedAt = Date.now()
        mousePress(made.button, 20, 20)
        wait(1000)
        mouseRelease(made.button, 20, 20)
        var heldMs = Date.now() - pressedAt
        frameClock.ahead = 1
        var due = 2 + Math.floor((heldMs - 320) / 90)
        // Only the upper bound is the point: a starved event loop may step less, never more.
        verify(made.spy.count >= 2 && made.spy.count <= due + 1,
               made.spy.count + " steps in a hold of " + heldMs + " ms, " + due + " due")
    }

    function test_holdStopsWhenTheThumbLeaves_data() {
        return bothLooks([
            { tag: "dragged off", how: "drag" },
            { tag: "disabled", how: "disable" },
            { tag: "hidden", how: "hide" }
        ])
    }

    function test_holdStopsWhenTheThumbLeaves(data) {
        var made = makeButton({ label: "Up", repeats: true, wide: data.wide })
        mousePress(made.button, 20, 20)
        tryVerify(function() { return made.spy.count >= 2 }, 2000)
        if (data.how === "drag")
            mouseMove(made.button, made.button.width + 80, 20)
        else if (data.how === "disable")
            made.button.enabled = false
        else
            made.button.visible = false
        var fired = made.spy.count
        wait(400)
        compare(made.spy.count, fired, "no step once the thumb has gone")
        mouseRelease(made.button, made.button.width + 80, 20)
        compare(made.spy.count, fired, "no click either")
    }

    // A thumb that starts on a held arrow and then scrolls the sheet hands the press to the
    // sheet: the steps stop where they are and the release is no click.
    function test_holdStopsWhenTheSheetTakesTheDrag() {
        var sheet = createTemporaryObject(sheetComponent, testCase)
        verify(sheet !== null)
        var spy = createTemporaryObject(spyComponent, testCase, { target: sheet.button })
        mousePress(sheet.button, 20, 20)
        tryVerify(function() { return spy.count >= 2 }, 2000)
        for (var dy = 5; dy <= 80; dy += 5)
            mouseMove(sheet.button, 20, 20 - dy)
        tryVerify(function() { return sheet.dragging || sheet.moving || sheet.contentY > 0 }, 1000,
                  "the sheet took the drag")
        var fired = spy.count
        wait(400)
        compare(spy.count, fired, "no step once the sheet has the thumb")
        mouseRelease(sheet.button, 20, -60)
        compare(spy.count, fired, "no click either")
    }
}
