import QtQuick
import QtTest
import Kelmarra.Ui

// One light's row on its own, with no screen around it: it shows what it is handed and says
// what was pressed by its signals, with the light's index left to whoever holds the row.
TestCase {
    id: testCase
    name: "LightRowAlone"
    width: 900
    height: 700
    when: windowShown
    visible: true

    Component {
        id: rowComponent
        LightRow {}
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    function init() {
        failOnWarning(/.?/)
    }

    function makeRow(extras) {
        var fields = {
            index: 4, rigId: "main", fixtureId: "par-1", label: "Par one", rigName: "House rig",
            words: "Par RGB (3ch), address 11", profileId: "par-rgb", calibrated: "",
            universe: 2, address: 11, footprint: 3, absent: false, swapped: false, extra: false,
            changed: false, canCalibrate: false, needsStage: false, open: false, panel: "",
            flashing: false, lastVerbs: [], width: 700,
            verbs: [{ name: "flash", shown: true, label: "Flash", on: false, accent: false },
                    { name: "model", shown: true, label: "Model", on: false, accent: false }]
        }
        for (var key in extras)
            fields[key] = extras[key]
        var row = createTemporaryObject(rowComponent, testCase, fields)
        verify(row !== null, "the row is made from its fields alone")
        return row
    }

    function spyOn(row, signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: row, signalName: signalName })
    }

    function named(row, name) {
        var found = findChild(row, name)
        verify(found !== null, "no " + name)
        return found
    }

    function test_showsWhatItIsHanded_data() {
        return [
            { tag: "one rig", extras: { showRigName: false }, title: "Par one" },
            { tag: "a venue of two rigs", extras: { showRigName: true }, title: "Par one  -  House rig" },
            { tag: "no rig name to show", extras: { showRigName: true, rigName: "" }, title: "Par one" }
        ]
    }

    function test_showsWhatItIsHanded(data) {
        var row = makeRow(data.extras)
        compare(named(row, "rowTitle").text, data.title)
        compare(row.width, 700, "the holder's width, not a screen's")
    }

    // The model search shows the results it is handed, the words it was given, and the
    // library's words in its empty field.
    function test_searchShowsItsResults() {
        var row = makeRow({ open: true, panel: "swap", swapQuery: "sp", catalogWords: "3 lights in the fixture library",
                            swapResults: [{ profileId: "spot", words: "Spot 575", mover: true },
                                          { profileId: "par-rgb", words: "Par RGB", mover: false }] })
        var field = named(row, "swapField")
        compare(field.text, "sp")
        compare(field.placeholderText, "search 3 lights in the fixture library")
        tryCompare(named(row, "swapList"), "count", 2)
        verify(!named(row, "nothingMatches").visible)
        row.swapResults = []
        tryCompare(named(row, "swapList"), "count", 0)
        verify(named(row, "nothingMatches").visible)
    }

    // Each press, where it lands and what the row says: the signal and its arguments. The
    // panels' fields start from the light's numbers unless typedOr has something typed.
    function test_tellsWhatWasPressed_data() {
        var found = [{ profileId: "spot", words: "Spot 575", mover: true }]
        return [
            { tag: "header", extras: {}, press: "headerTouch", signal: "toggled", args: [] },
            { tag: "a verb", extras: { open: true, panel: "verbs" }, press: "model", signal: "verbPressed", args: ["model"] },
            { tag: "a model found", extras: { open: true, panel: "swap", swapResults: found }, press: "swapEntry",
              signal: "modelChosen", args: ["spot"] },
            { tag: "the search's Back", extras: { open: true, panel: "swap" }, press: "swapBack", signal: "backPressed", args: [] },
            { tag: "Set", extras: { open: true, panel: "address" }, press: "setAddress", signal: "addressSet", args: ["2", "11"] },
            { tag: "Set after typing", extras: { open: true, panel: "address",
              typedOr: function(field, shown) { return field === "addressField" ? "42" : shown } },
              press: "setAddress", signal: "addressSet", args: ["2", "42"] },
            { tag: "the address's Back", extras: { open: true, panel: "address" }, press: "addressBack", signal: "backPressed", args: [] },
            // The first channel after the light: 11 + 3.
            { tag: "Add", extras: { open: true, panel: "extra" }, press: "addExtra", signal: "extraAdded", args: ["14"] },
            { tag: "the extra's Back", extras: { open: true, panel: "extra" }, press: "extraBack", signal: "backPressed", args: [] }
        ]
    }

    function test_tellsWhatWasPressed(data) {
        var row = makeRow(data.extras)
        var spy = spyOn(row, data.signal)
        var target = named(row, data.press)
        waitForRendering(row)
        mouseClick(target)
        compare(spy.count, 1, data.signal + " once")
        compare(spy.signalArguments[0].length, data.args.length)
        for (var i = 0; i < data.args.length; ++i)
            compare(spy.signalArguments[0][i], data.args[i])
    }

    function test_typingIsTold_data() {
        return [
            { tag: "search", panel: "swap", field: "swapField", signal: "searched", args: ["sp"] },
            { tag: "universe", panel: "address", field: "universeField", signal: "typed", args: ["universeField", "2sp"] },
            { tag: "extra address", panel: "extra", field: "extraAddress", signal: "typed", args: ["extraAddress", "14sp"] }
        ]
    }

    function test_typingIsTold(data) {
        var row = makeRow({ open: true, panel: data.panel })
        var spy = spyOn(row, data.signal)
        var field = named(row, data.field)
        waitForRendering(row)
        mouseClick(field)
        field.cursorPosition = field.text.length
        keyClick(Qt.Key_S)
        keyClick(Qt.Key_P)
        compare(spy.count, 2, "one word a key")
        var last = spy.signalArguments[1]
        for (var i = 0; i < data.args.length; ++i)
            compare(last[i], data.args[i])
    }
}
