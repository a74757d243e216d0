import QtQuick
import QtTest
import Kelmarra.Ui

// The by-hand transport on the fake back end: which buttons a press can reach, what each press
// calls, the lamp button's words and colours, where the shapes put the buttons, and where the
// On stage page puts the transport.
TestCase {
    id: testCase
    name: "TransportColumn"
    width: 1280
    height: 900
    when: windowShown
    // A test case hides itself by default; what it holds is looked at here.
    visible: true

    property var page: null

    // Any warning (a binding that fails, a loop, a type that will not take a value) is a fault.
    function init() {
        failOnWarning(/.?/)
        bench.reset()
        bench.stage.showLoaded = true
    }

    function cleanup() {
        if (page)
            page.destroy()
        page = null
        Theme.compact = true
        Theme.wide = false
        Theme.low = false
    }

    function buttonsOf(root) {
        return {
            back: findChild(root, "backButton"),
            start: findChild(root, "startButton"),
            next: findChild(root, "nextButton"),
            lamp: findChild(root, "lampButton"),
            blackout: findChild(root, "blackoutButton")
        }
    }

    // The transport on the fake back end as its page holds it: a column 240 wide and as tall
    // as the cell in a low window, otherwise as wide as the cell at its own height.
    function makeTransport(cellWidth, cellHeight) {
        var column = bench.make("TransportColumn", testCase, { x: 10, y: 10 })
        verify(column !== null, bench.lastError)
        page = column
        if (Theme.low) {
            column.width = column.transportWidth
            column.height = cellHeight
        } else {
            column.width = cellWidth
            column.height = Qt.binding(function() { return column.implicitHeight })
        }
        waitForRendering(column)
        var made = buttonsOf(column)
        made.column = column
        return made
    }

    // The whole On stage page in a window of that size, Theme shaped as the window shapes it.
    function makePage(w, h) {
        bench.shape(w, h)
        bench.app.present = true
        bench.stage.armedIndex = 0
        bench.stage.cueCount = 4
        bench.stage.cueIndex = 1
        page = bench.make("RunningPage", testCase, { width: w, height: h })
        verify(page !== null, bench.lastError)
        waitForRendering(page)
        return page
    }

    // An item's box in the page's points.
    function boxIn(item, root) {
        var at = item.mapToItem(root, 0, 0)
        return { x: at.x, y: at.y, w: item.width, h: item.height }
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
        bench.stage.cueIndex = data.index
        bench.stage.cueCount = data.count
        bench.stage.showLoaded = data.loaded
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
                expected.push(buttons[i][1] + "()")
        }
        compare(bench.stage.calls, expected)
    }

    function test_lampButton_data() {
        return [
            { tag: "off", on: false, label: "Lamp check", tint: Theme.raised, ink: Theme.ink },
            { tag: "on", on: true, label: "Lamps off", tint: Theme.attention, ink: "#08131F" }
        ]
    }

    // The words and colours follow the back end; a press only writes the opposite value.
    function test_lampButton(data) {
        bench.stage.lampCheck = data.on
        var t = makeTransport(900, 0)
        compare(labelOf(t.lamp).text, data.label)
        verify(Qt.colorEqual(t.lamp.tint, data.tint), String(t.lamp.tint))
        verify(Qt.colorEqual(labelOf(t.lamp).color, data.ink), String(labelOf(t.lamp).color))
        mouseClick(t.lamp)
        compare(bench.stage.lampCheck, !data.on)
        compare(labelOf(t.lamp).text, data.on ? "Lamp check" : "Lamps off")
        compare(bench.stage.calls, [])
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
            // Layouts round each cell to whole pixels.
            fuzzyCompare(buttons[i].x, data.columns === 1 ? 0 : column * (buttons[0].width + Theme.gap), 1,
                         "button " + i + " in column " + column)
            fuzzyCompare(buttons[i].y, i < data.columns ? 0 : buttons[i - data.columns].y + buttons[i - data.columns].height
                                                              + Theme.gap, 1, "button " + i + " in row " + row)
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
        return [{ tag: "low, 150 high", low: true, height: 150 }, { tag: "low, 80 high", low: true, height: 80 },
                { tag: "phone, 120 high", low: false, height: 120 }]
    }

    function test_tooShort(data) {
        Theme.low = data.low
        Theme.compact = true
        var t = makeTransport(300, data.height)
        t.column.height = data.height
        tryVerify(function() { return t.blackout.y + t.blackout.height <= data.height + 0.5 }, 1000,
                  "BLACKOUT's foot at " + (t.blackout.y + t.blackout.height))
        verify(t.blackout.height >= 44, String(t.blackout.height))
        verify(t.back.height < (data.low ? 40 : Theme.tap), "the buttons gave up height: " + t.back.height)
    }

    // A short window, upright or wide: BLACKOUT keeps at least 44 and stays wholly inside.
    function test_blackoutOnAShortWindow_data() {
        return [{ tag: "320 x 480", w: 320, h: 480 }, { tag: "800 x 400", w: 800, h: 400 }]
    }

    function test_blackoutOnAShortWindow(data) {
        makePage(data.w, data.h)
        var box = boxIn(findChild(page, "blackoutButton"), page)
        verify(box.h >= 44, "BLACKOUT is " + box.h + " high")
        verify(box.x >= 0 && box.y >= 0 && box.x + box.w <= data.w + 0.5 && box.y + box.h <= data.h + 0.5,
               "BLACKOUT at " + JSON.stringify(box) + " in " + data.w + " x " + data.h)
    }

    // Whichever panel is up, every button stays where a thumb left it; and in each shape every
    // press target is big enough (the low shape's buttons 40, BLACKOUT 44).
    function test_pageShapes_data() {
        return [{ tag: "phone 420 x 860", w: 420, h: 860, low: false },
                { tag: "laptop 1280 x 800", w: 1280, h: 800, low: false },
                { tag: "low 1280 x 540", w: 1280, h: 540, low: true }]
    }

    function test_pageShapes(data) {
        makePage(data.w, data.h)
        compare(Theme.low, data.low)
        var names = ["backButton", "startButton", "nextButton", "lampButton", "blackoutButton"]
        var first = {}
        for (var i = 0; i < names.length; ++i)
            first[names[i]] = boxIn(findChild(page, names[i]), page)
        if (data.low) {
            compare(first.backButton.w, 240)
            compare(first.blackoutButton.h, 56)
        }
        compare(bench.touchOffenders(findChild(page, "transport")), [])
        var panels = ["songs", "status", "app", "stage"]
        for (var p = 0; p < panels.length; ++p) {
            page.panel = panels[p]
            waitForRendering(page)
            for (var j = 0; j < names.length; ++j)
                compare(JSON.stringify(boxIn(findChild(page, names[j]), page)), JSON.stringify(first[names[j]]),
                        names[j] + " with the " + panels[p] + " panel up")
        }
    }
}
