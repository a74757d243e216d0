import QtQuick
import QtTest
import Kelmarra.Ui

// Every button on every screen: one click, one signal; a disabled button does nothing.
TestCase {
    id: testCase
    name: "BigButton"
    width: 480
    height: 320
    when: windowShown
    // A test case hides itself by default; what it holds is looked at here.
    visible: true

    Component {
        id: buttonComponent
        BigButton { x: 40; y: 40; width: 200 }
    }
    Component {
        id: spyComponent
        SignalSpy { signalName: "pressedDown" }
    }
    TextMetrics { id: metrics }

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

    function makeButton(properties) {
        var button = createTemporaryObject(buttonComponent, testCase, properties || {})
        verify(button !== null)
        var spy = createTemporaryObject(spyComponent, testCase, { target: button })
        return { button: button, spy: spy, label: findChild(button, "label"), note: findChild(button, "note") }
    }

    function test_aPressReleasedInsideEmitsOnce() {
        var made = makeButton({ label: "Arm" })
        mousePress(made.button, 20, 20)
        compare(made.spy.count, 0, "a touch alone is not a click")
        verify(Qt.colorEqual(made.button.color, Qt.lighter(Theme.raised, 1.35)))
        mouseRelease(made.button, 20, 20)
        compare(made.spy.count, 1)
        verify(Qt.colorEqual(made.button.color, Theme.raised))
    }

    function test_slidingOffEmitsNothing() {
        var made = makeButton({ label: "Arm" })
        mousePress(made.button, 20, 20)
        mouseMove(made.button, made.button.width + 60, 20)
        mouseRelease(made.button, made.button.width + 60, 20)
        compare(made.spy.count, 0)
    }

    function test_disabledNeitherLightensNorEmits() {
        var made = makeButton({ label: "Arm", note: "song 2", tint: Theme.accent, enabled: false })
        var darkened = Qt.darker(Theme.accent, 1.6)
        verify(Qt.colorEqual(made.button.color, darkened))
        mousePress(made.button, 20, 20)
        verify(Qt.colorEqual(made.button.color, darkened), String(made.button.color))
        mouseRelease(made.button, 20, 20)
        compare(made.spy.count, 0)
        verify(Qt.colorEqual(made.label.color, Theme.inkDim))
        verify(Qt.colorEqual(made.note.color, Theme.inkDim))
    }

    function test_inkFollowsTheTintUntilSet() {
        var made = makeButton({ label: "Lamp check", note: "holds every fixture open" })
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

    // A label too long for one line goes on to a second rather than losing its end; only what
    // two lines cannot hold ends in an ellipsis.
    function test_longWordsWrapToASecondLine_data() {
        return [
            { tag: "a verb that fits two lines", words: "Start again now", width: 160, lines: 2, cut: false },
            { tag: "a verb that fits one", words: "Start again now", width: 400, lines: 1, cut: false },
            { tag: "more than two lines' worth", lines: 2, cut: true, width: 200,
              words: "Restart the player with the new set-up and the wall on the second screen" }
        ]
    }

    function test_longWordsWrapToASecondLine(data) {
        var made = makeButton({ label: data.words, note: data.words, width: data.width })
        compare(made.label.lineCount, data.lines)
        compare(made.label.truncated, data.cut)
        // The note is smaller print: it may take fewer lines, never more than two.
        verify(made.note.lineCount <= 2)
        compare(made.note.truncated, data.cut)
        compare(made.label.width, made.button.width - 2 * Theme.pad)
        // The button grows to hold both lines.
        verify(made.button.implicitHeight >= made.label.implicitHeight + made.note.implicitHeight + Theme.pad)
    }

    // Another machine's words (a phone's or a band's name) are drawn as they are, not as markup.
    function test_wordsAreNotMarkup() {
        var made = makeButton({ label: "<b>x</b>", note: "<i>y</i>", width: 400 })
        metrics.font = made.label.font
        metrics.text = "<b>x</b>"
        fuzzyCompare(made.label.implicitWidth, metrics.advanceWidth, 1)
        metrics.font = made.note.font
        metrics.text = "<i>y</i>"
        fuzzyCompare(made.note.implicitWidth, metrics.advanceWidth, 1)
    }

    function test_heightFloor_data() {
        return [
            { tag: "compact, no note", low: false, note: "", floor: 56 },
            { tag: "low, no note", low: true, note: "", floor: 40 },
            { tag: "low, with a note", low: true, note: "song 2 of 6", floor: 40 }
        ]
    }

    function test_heightFloor(data) {
        Theme.low = data.low
        var made = makeButton({ label: "Arm", note: data.note })
        var content = made.label.implicitHeight + (data.note !== "" ? 2 + made.note.implicitHeight : 0)
        compare(made.button.implicitHeight, Math.max(data.floor, content + Theme.pad))
        if (data.note === "")
            compare(made.button.implicitHeight, data.floor)
    }
}
