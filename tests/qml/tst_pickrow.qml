import QtQuick
import QtTest
import Kelmarra.Ui

// One question with all its answers as chips: the light follows `chosen`, never a tap.
TestCase {
    id: testCase
    name: "PickRow"
    width: 480
    height: 640
    when: windowShown
    // A test case hides itself by default; what it holds is looked at here.
    visible: true

    Component {
        id: rowComponent
        PickRow { x: 20; y: 20; width: 320 }
    }
    Component {
        id: spyComponent
        SignalSpy { signalName: "picked" }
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

    function makeRow(properties) {
        var row = createTemporaryObject(rowComponent, testCase, properties)
        verify(row !== null)
        return row
    }

    function chipsOf(row) {
        var flow = findChild(row, "chips")
        var chips = []
        for (var i = 0; i < flow.children.length; ++i) {
            if (flow.children[i].hasOwnProperty("lit"))
                chips.push(flow.children[i])
        }
        return chips
    }

    function litOf(row) {
        return chipsOf(row).map(function (chip) { return chip.lit })
    }

    function test_lightsByStrictEquality_data() {
        return [
            { tag: "a number does not light its digits", chosen: 1,
              choices: [{ value: "1", label: "One as text" }, { value: 1, label: "One" }], lit: [false, true] },
            { tag: "a boolean does not light a number", chosen: true,
              choices: [{ value: 1, label: "One" }, { value: true, label: "On" }], lit: [false, true] },
            { tag: "two equal values both light", chosen: "a",
              choices: [{ value: "a", label: "A" }, { value: "b", label: "B" }, { value: "a", label: "A again" }],
              lit: [true, false, true] },
            // Made in the case itself: the table's rows reach a case as copies.
            { tag: "the same object, not an equal one", sharedObject: true, lit: [false, true] },
            { tag: "nothing chosen", chosen: undefined,
              choices: [{ value: 0, label: "Zero" }, { value: "", label: "Empty" }], lit: [false, false] },
            { tag: "a value no choice has", chosen: "c",
              choices: [{ value: "a", label: "A" }, { value: "b", label: "B" }], lit: [false, false] }
        ]
    }

    function test_lightsByStrictEquality(data) {
        var choices = data.choices
        var chosen = data.chosen
        if (data.sharedObject) {
            chosen = { port: 2 }
            choices = [{ value: { port: 2 }, label: "Equal" }, { value: chosen, label: "Same" }]
        }
        // Set on the row itself: handed in at creation, objects would arrive as copies.
        var row = makeRow({})
        row.choices = choices
        row.chosen = chosen
        compare(litOf(row), data.lit)
        var lit = chipsOf(row).filter(function (chip) { return chip.lit })
        for (var i = 0; i < lit.length; ++i)
            verify(Qt.colorEqual(lit[i].color, Theme.accent))
    }

    function test_aTapLightsNothingByItself() {
        var row = makeRow({ choices: [{ value: 1, label: "One" }, { value: 2, label: "Two" }] })
        var spy = createTemporaryObject(spyComponent, testCase, { target: row })
        var second = chipsOf(row)[1]
        mouseClick(second)
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], 2)
        compare(litOf(row), [false, false])
        row.chosen = 2
        compare(litOf(row), [false, true])
        mouseClick(second)
        compare(spy.count, 2, "the lit chip reports again")
        compare(spy.signalArguments[1][0], 2)
    }

    function test_twelveChipsWrap() {
        var choices = []
        for (var i = 1; i <= 12; ++i)
            choices.push({ value: i, label: "Port " + i })
        var row = makeRow({ choices: choices })
        var chips = chipsOf(row)
        compare(chips.length, 12)
        var lines = 1
        for (i = 0; i < chips.length; ++i) {
            compare(chips[i].height, 56)
            verify(chips[i].x + chips[i].width <= row.width)
            if (i === 0)
                continue
            if (chips[i].y === chips[i - 1].y) {
                compare(chips[i].x, chips[i - 1].x + chips[i - 1].width + 8)
            } else {
                compare(chips[i].x, 0)
                compare(chips[i].y, chips[i - 1].y + 56 + 8)
                ++lines
            }
        }
        verify(lines > 1, "twelve chips do not fit one line of 320 px")
    }

    function test_aChipWiderThanTheRow() {
        var longLabel = "A MIDI socket with a very long name indeed, longer than the row"
        var row = makeRow({ width: 240, choices: [{ value: 1, label: longLabel }, { value: 2, label: "B" }] })
        var chips = chipsOf(row)
        compare(chips[0].width, 240)
        compare(chips[1].width, 110, "a short label still gets a thumb-friendly chip")
    }

    function test_titleTakesNoRoomWhenEmpty() {
        var row = makeRow({ choices: [{ value: 1, label: "One" }] })
        compare(findChild(row, "chips").y, 0)
        row.heading = "MIDI"
        tryVerify(function () { return findChild(row, "chips").y > Theme.gap }, 1000, "the title and a gap above the chips")
    }

    function test_labelsAreNotMarkup() {
        var row = makeRow({ choices: [{ value: 1, label: "<b>x</b>" }] })
        var chip = chipsOf(row)[0]
        var label = chip.children[0]
        metrics.font = label.font
        metrics.text = "<b>x</b>"
        fuzzyCompare(label.implicitWidth, metrics.advanceWidth, 1)
    }
}
