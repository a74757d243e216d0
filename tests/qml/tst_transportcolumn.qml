import QtQuick
import QtTest
import Kelmarra.Ui

// The by-hand transport on a stand-in back end: which buttons a press can reach, what each
// press calls, the lamp button's words and colours, and where the shapes put the buttons.
TestCase {
    id: testCase
    name: "TransportColumn"
    width: 1280
    height: 900
    when: windowShown
    // A test case hides itself by default; what it holds is looked at here.
    visible: true

    // The back end as the transport reads it. Its id shadows the screen host's "stage" for
    // everything made in this file, so the transport talks to this one.
    QtObject {
        id: stage
        property int cueIndex: -1
        property int cueCount: 0
        property bool showLoaded: true
        property bool lampCheck: false
        property var calls: []
        function previousCue() { calls = calls.concat(["previousCue"]) }
        function play() { calls = calls.concat(["play"]) }
        function nextCue() { calls = calls.concat(["nextCue"]) }
        function blackout() { calls = calls.concat(["blackout"]) }
    }

    Component {
        id: transportComponent
        TransportColumn {}
    }

    // Any warning (a binding that fails, a loop, a type that will not take a value) is a fault.
    function init() {
        failOnWarning(/.?/)
        stage.cueIndex = -1
        stage.cueCount = 0
        stage.showLoaded = true
        stage.lampCheck = false
        stage.calls = []
    }

    function cleanup() {
        Theme.compact = true
        Theme.wide = false
        Theme.low = false
    }

    // The transport as its page holds it: a column 240 wide and as tall as the cell in a low
    // window, otherwise as wide as the cell at its own height.
    function makeTransport(cellWidth, cellHeight) {
        var column = createTemporaryObject(transportComponent, testCase, { x: 10, y: 10 })
        verify(column !== null)
        if (Theme.low) {
            column.width = column.transportWidth
            column.height = cellHeight
        } else {
            column.width = cellWidth
            column.height = Qt.binding(function() { return column.implicitHeight })
        }
        waitForRendering(column)
        return {
            column: column,
            back: findChild(column, "backButton"),
            start: findChild(column, "startButton"),
            next: findChild(column, "nextButton"),
            lamp: findChild(column, "lampButton"),
            blackout: findChild(column, "blackoutButton")
        }
    }

    function labelOf(button) {
        return findChild(button, "label")
    }

    function test_enabling_data() {
        return [
            { tag: "nothing armed", index: -1, count: 0, loaded: true,
              back: false, start: true, next: false },
            { tag: "armed, before its first cue", index: -1, count: 3, loaded: true,
              back: false, start: true, next: true },
            { tag: "on the first cue", index: 0, count: 3, loaded: true,
              back: false, start: true, next: true },
            { tag: "on a middle cue", index: 1, count: 3, loaded: true,
              back: true, start: true, next: true },
            { tag: "on the last cue", index: 2, count: 3, loaded: true,
              back: true, start: true, next: false },
            { tag: "a song without cues", index: -1, count: 0, loaded: true,
              back: false, start: true, next: false },
            { tag: "no show", index: -1, count: 0, loaded: false,
              back: false, start: false, next: false }
        ]
    }

    // A press reaches the back end exactly when its button is enabled; the lamp check and
    // BLACKOUT always do.
    function test_enabling(data) {
        stage.cueIndex = data.index
        stage.cueCount = data.count
        stage.showLoaded = data.loaded
        var t = makeTransport(900, 0)
        compare(t.back.enabled, data.back, "Back")
        compare(t.start.enabled, data.start, "Start")
        compare(t.next.enabled, data.next, "Next")
        verify(t.lamp.enabled, "the lamp check is always there")
        verify(t.blackout.enabled, "BLACKOUT is always there")

        var expected = []
        var buttons = [[t.back, "previousCue", data.back], [t.start, "play", data.start],
                       [t.next, "nextCue", data.next], [t.blackout, "blackout", true]]
        for (var i = 0; i < buttons.length; ++i) {
            mouseClick(buttons[i][0])
            if (buttons[i][2])
                expected.push(buttons[i][1])
        }
        compare(stage.calls, expected)
    }

    function test_lampButton_data() {
        return [
            { tag: "off", on: false, label: "Lamp check", tint: Theme.raised, ink: Theme.ink },
            { tag: "on", on: true, label: "Lamps off", tint: Theme.attention, ink: "#08131F" }
        ]
    }

    // The words and colours follow the back end; a press only writes the opposite value.
    function test_lampButton(data) {
        stage.lampCheck = data.on
        var t = makeTransport(900, 0)
        compare(labelOf(t.lamp).text, data.label)
        verify(Qt.colorEqual(t.lamp.tint, data.tint), String(t.lamp.tint))
        verify(Qt.colorEqual(labelOf(t.lamp).color, data.ink), String(labelOf(t.lamp).color))
        mouseClick(t.lamp)
        compare(stage.lampCheck, !data.on)
        compare(labelOf(t.lamp).text, data.on ? "Lamp check" : "Lamps off")
        compare(stage.calls, [])
    }

    function test_blackoutLooks() {
        var t = makeTransport(900, 0)
        compare(labelOf(t.blackout).text, "BLACKOUT")
        verify(Qt.colorEqual(t.blackout.tint, Theme.danger))
        verify(Qt.colorEqual(labelOf(t.blackout).color, "#FFFFFF"))
    }

    function test_shapes_data() {
        return [
            { tag: "wide", low: false, wide: true, compact: false, columns: 4, blackout: 96 },
            { tag: "wide and compact", low: false, wide: true, compact: true, columns: 4, blackout: 84 },
            { tag: "phone", low: false, wide: false, compact: true, columns: 2, blackout: 84 },
            { tag: "upright tablet", low: false, wide: false, compact: false, columns: 2, blackout: 96 },
            { tag: "low and wide", low: true, wide: true, compact: true, columns: 1, blackout: 56 },
            { tag: "low", low: true, wide: false, compact: true, columns: 1, blackout: 56 }
        ]
    }

    // Four across, two by two or one column of four; BLACKOUT under them, the full width.
    function test_shapes(data) {
        Theme.low = data.low
        Theme.wide = data.wide
        Theme.compact = data.compact
        var t = makeTransport(700, 420)
        var buttons = [t.back, t.start, t.next, t.lamp]
        var rows = []
        for (var i = 0; i < buttons.length; ++i) {
            var row = Math.floor(i / data.columns)
            var column = i % data.columns
            rows.push(buttons[i].y)
            compare(buttons[i].x, data.columns === 1 ? 0 : column * (buttons[0].width + Theme.gap),
                    "button " + i + " in column " + column)
            compare(buttons[i].y, i < data.columns ? 0 : buttons[i - data.columns].y + buttons[i - data.columns].height
                                                         + Theme.gap, "button " + i + " in row " + row)
            fuzzyCompare(buttons[i].width, buttons[0].width, 1)
        }
        compare(t.blackout.height, data.blackout)
        compare(t.blackout.width, t.column.width)
        var lastRowBottom = t.lamp.mapToItem(t.column, 0, 0).y + t.lamp.height
        compare(t.blackout.y, lastRowBottom + Theme.gap)
        if (data.low) {
            compare(t.column.width, 240)
            // The four share the height left over by BLACKOUT, and BLACKOUT sits at the foot.
            compare(t.blackout.y + t.blackout.height, 420)
            var share = (420 - data.blackout - Theme.gap - 3 * Theme.gap) / 4
            for (var j = 0; j < buttons.length; ++j)
                fuzzyCompare(buttons[j].height, share, 1)
            verify(buttons[0].height >= 40, "a thumb finds each of them: " + buttons[0].height)
        } else {
            compare(t.column.width, 700)
            verify(buttons[0].height >= Theme.tap, "a thumb finds each of them: " + buttons[0].height)
        }
    }

    // A cell too short for everything: the buttons give up their height first, BLACKOUT never
    // goes below 44 and stays inside.
    function test_tooShort_data() {
        return [{ tag: "low, 150 high", low: true, height: 150 }, { tag: "low, 60 high", low: true, height: 60 },
                { tag: "phone, 120 high", low: false, height: 120 }]
    }

    function test_tooShort(data) {
        Theme.low = data.low
        Theme.compact = true
        var t = makeTransport(300, data.height)
        if (!data.low) {
            t.column.height = data.height
            waitForRendering(t.column)
        }
        verify(t.blackout.height >= 44, String(t.blackout.height))
        compare(t.blackout.y + t.blackout.height, data.height)
        verify(t.back.height < (data.low ? 40 : Theme.tap), "the buttons gave up height: " + t.back.height)
    }
}
