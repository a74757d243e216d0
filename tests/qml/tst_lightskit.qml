import QtQuick
import QtQuick.Layouts
import QtTest
import Kelmarra.Ui

// The screens' small controls: the button that shows its press and repeats while held, the
// state chip that takes no room when it has nothing to say, and the text field.
TestCase {
    id: testCase
    name: "LightsKit"
    width: 640
    height: 400
    when: windowShown
    visible: true

    Component {
        id: buttonComponent
        TouchButton { x: 40; y: 40 }
    }
    // The button inside a sheet that scrolls, as the page holds it.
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
    Component {
        id: tagRowComponent
        RowLayout {
            spacing: 5
            Tag { objectName: "first"; text: "NOT HERE" }
            Tag { objectName: "empty"; text: "" }
            Tag { objectName: "last"; text: "EXTRA" }
        }
    }
    Component {
        id: fieldComponent
        Field { text: "12" }
    }
    TextMetrics {
        id: labelMetrics
        font.pixelSize: Theme.body
        font.bold: true
    }

    function init() {
        failOnWarning(/.?/)
    }

    function near(a, b, tolerance) {
        var t = tolerance === undefined ? 0.004 : tolerance
        return Math.abs(a.r - b.r) <= t && Math.abs(a.g - b.g) <= t && Math.abs(a.b - b.b) <= t
    }

    function makeButton(properties) {
        var button = createTemporaryObject(buttonComponent, testCase, properties || {})
        verify(button !== null)
        var spy = createTemporaryObject(spyComponent, testCase, { target: button })
        return { button: button, spy: spy, label: findChild(button, "smallLabel") }
    }

    function test_width_data() {
        return [
            { tag: "empty", label: "" },
            { tag: "short", label: "Go" },
            { tag: "long", label: "Stop flashing and go back to the show" }
        ]
    }

    function test_width(data) {
        var made = makeButton({ label: data.label })
        labelMetrics.text = data.label
        var expected = Math.max(96, Math.ceil(labelMetrics.advanceWidth) + 2 * Theme.pad)
        if (data.tag === "long")
            verify(expected > 96, "the long label is wider than the least width")
        verify(Math.abs(made.button.width - expected) <= 1, made.button.width + " against " + expected)
        compare(made.button.height, Theme.tap)
    }

    // The tint #445566 is HSV value 0.4: lightened by 1.5 it is (102, 127.5, 153), darkened by
    // 1.6 (42.5, 53.1, 63.75). The accent #00D4AA lightened by 1.5 passes full value: value 255
    // and 63 off the saturation give (63, 255, 217).
    function test_look_data() {
        var tint = Qt.rgba(102 / 255 / 1.5, 127.5 / 255 / 1.5, 153 / 255 / 1.5, 1)
        var tintUp = Qt.rgba(102 / 255, 127.5 / 255, 153 / 255, 1)
        var tintDark = Qt.rgba(42.5 / 255, 53.1 / 255, 63.75 / 255, 1)
        var accentUp = Qt.rgba(63 / 255, 1, 217 / 255, 1)
        return [
            { tag: "at rest", enabled: true, press: false, on: false, fill: tint, border: Theme.line, width: 1, ink: Theme.ink, drop: 0 },
            { tag: "down", enabled: true, press: true, on: false, fill: tintUp, border: Theme.accent, width: 2, ink: Theme.ink, drop: 1 },
            { tag: "on", enabled: true, press: false, on: true, fill: Theme.accent, border: Theme.line, width: 1, ink: Theme.accentInk, drop: 0 },
            { tag: "on and down", enabled: true, press: true, on: true, fill: accentUp, border: Theme.accent, width: 2, ink: Theme.accentInk, drop: 1 },
            { tag: "disabled", enabled: false, press: false, on: false, fill: tintDark, border: Theme.line, width: 1, ink: Theme.inkDim, drop: 0 },
            { tag: "disabled, pressed", enabled: false, press: true, on: false, fill: tintDark, border: Theme.line, width: 1, ink: Theme.inkDim, drop: 0 },
            { tag: "disabled and on", enabled: false, press: false, on: true, fill: tintDark, border: Theme.line, width: 1, ink: Theme.accentInk, drop: 0 },
            { tag: "disabled and on, pressed", enabled: false, press: true, on: true, fill: tintDark, border: Theme.line, width: 1, ink: Theme.accentInk, drop: 0 }
        ]
    }

    function test_look(data) {
        var made = makeButton({ label: "Fine", tint: "#445566", enabled: data.enabled, on: data.on })
        var restY = made.label.y
        if (data.press)
            mousePress(made.button, 20, 20)
        compare(made.button.down, data.press && data.enabled)
        verify(near(made.button.color, data.fill, 1.5 / 255), String(made.button.color))
        verify(Qt.colorEqual(made.button.border.color, data.border), String(made.button.border.color))
        compare(made.button.border.width, data.width)
        verify(Qt.colorEqual(made.label.color, data.ink), String(made.label.color))
        compare(made.label.y - restY, data.drop)
        if (data.press)
            mouseRelease(made.button, 20, 20)
        compare(made.spy.count, data.enabled && data.press ? 1 : 0)
        compare(made.label.y, restY)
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
        return rows
    }

    function test_labelReadsOnItsTint(data) {
        var made = makeButton({ label: "Mark", tint: data.tint, on: data.on })
        if (data.press)
            mousePress(made.button, 20, 20)
        var ratio = contrast(made.label.color, made.button.color)
        verify(ratio >= 4.5, "label " + made.label.color + " on " + made.button.color + " reads at "
               + ratio.toFixed(2) + ":1")
        if (data.press)
            mouseRelease(made.button, 20, 20)
    }

    function test_disabledTakesNothing() {
        var made = makeButton({ label: "Up", repeats: true, enabled: false })
        mousePress(made.button, 20, 20)
        wait(500)
        mouseRelease(made.button, 20, 20)
        mouseClick(made.button, 20, 20)
        compare(made.spy.count, 0)
    }

    function test_quickTapIsOneStep_data() {
        return [
            { tag: "tap", holdMs: 0 },
            // Under the beat, with room for a loaded machine.
            { tag: "held under the beat", holdMs: 280 }
        ]
    }

    function test_quickTapIsOneStep(data) {
        var made = makeButton({ label: "Up", repeats: true })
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
    function test_holdRepeats() {
        var made = makeButton({ label: "Up", repeats: true })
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
        return [
            { tag: "dragged off", how: "drag" },
            { tag: "disabled", how: "disable" },
            { tag: "hidden", how: "hide" }
        ]
    }

    function test_holdStopsWhenTheThumbLeaves(data) {
        var made = makeButton({ label: "Up", repeats: true })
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

    function test_emptyTagTakesNoRoom() {
        var row = createTemporaryObject(tagRowComponent, testCase)
        var first = findChild(row, "first")
        var empty = findChild(row, "empty")
        var last = findChild(row, "last")
        verify(!empty.visible)
        waitForRendering(row)
        compare(last.x, first.x + first.width + 5)
        // The chip's size is its words' plus 12 and 6.
        labelMetrics.font.pixelSize = Theme.small
        labelMetrics.text = "EXTRA"
        verify(Math.abs(last.width - (labelMetrics.advanceWidth + 12)) <= 1)
        labelMetrics.font.pixelSize = Theme.body
    }

    function test_fieldInk() {
        var field = createTemporaryObject(fieldComponent, testCase)
        verify(Qt.colorEqual(field.color, Theme.ink))
        field.enabled = false
        verify(Qt.colorEqual(field.color, Theme.inkDim))
    }
}
