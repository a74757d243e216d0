import QtQuick
import QtQuick.Layouts
import QtTest
import Kelmarra.Ui

// The light rows on a stand-in back end: what each kind of light offers, its tags and border,
// the numbers the panels send, the model list, and the open row kept across a rebuilt list.
TestCase {
    id: testCase
    name: "LightRows"
    width: 1024
    height: 768
    when: windowShown
    visible: true

    Component {
        id: pageComponent
        LightsPage { width: testCase.width; height: testCase.height }
    }
    // The page as the window holds it: made by a loader that a layout sizes.
    Component {
        id: unsizedPage
        LightsPage {}
    }
    Component {
        id: holderComponent
        Item {
            property alias loader: loader
            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                Loader {
                    id: loader
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                }
            }
        }
    }

    function init() {
        failOnWarning(/.?/)
        stage.reset()
    }

    function cleanup() {
        Theme.compact = true
        Theme.wide = false
        Theme.low = false
    }

    function light(rigId, fixtureId, extras) {
        var row = {
            rigId: rigId, fixtureId: fixtureId, label: "Label " + fixtureId, rigName: "Rig " + rigId,
            words: "Par RGB (3ch), address 11", absent: false, swapped: false, extra: false,
            calibrated: "", changed: false, canCalibrate: false, needsStage: false,
            universe: 1, address: 11, footprint: 3, profileId: "par-rgb"
        }
        for (var key in extras)
            row[key] = extras[key]
        return row
    }

    function makePage() {
        var page = createTemporaryObject(pageComponent, testCase)
        verify(page !== null)
        return page
    }

    // The rows as drawn, in order; the list makes the rows of a change on its next layout,
    // which is asked for here rather than waited for.
    function rowsOf(page) {
        var rows = []
        var list = findChild(page, "lightRows")
        list.forceLayout()
        for (var i = 0; i < list.count; ++i) {
            var row = list.itemAtIndex(i)
            if (row !== null)
                rows.push(row)
        }
        return rows
    }

    function visibleVerbs(row) {
        var verbs = findChild(row, "verbs")
        var names = []
        for (var i = 0; i < verbs.children.length; ++i) {
            var child = verbs.children[i]
            if (child.visible && child.objectName !== "")
                names.push(child.objectName)
        }
        return names
    }

    // A click on an item, with the sheet scrolled so that the item is in the view.
    function press(item, x, y) {
        var ancestor = item.parent
        while (ancestor && ancestor.objectName !== "lightsPage")
            ancestor = ancestor.parent
        // The sheet lays itself out on the next frame: read where the item is after that.
        waitForRendering(ancestor)
        var flick = findChild(ancestor, "flick")
        var top = item.mapToItem(flick.contentItem, 0, 0).y
        flick.contentY = Math.max(0, Math.min(top - 20, flick.contentHeight - flick.height))
        if (x === undefined)
            mouseClick(item)
        else
            mouseClick(item, x, y)
    }

    function clickVerb(row, name) {
        var button = findChild(row, name)
        verify(button !== null && button.visible, name)
        press(button)
    }

    function test_verbsByKind_data() {
        return [
            { tag: "show light", extras: {},
              verbs: ["flashButton", "modelButton", "addressButton", "dropButton", "addOneButton"] },
            { tag: "absent", extras: { absent: true, changed: true },
              verbs: ["flashButton", "dropButton", "resetButton"] },
            { tag: "extra", extras: { extra: true, changed: true },
              verbs: ["flashButton", "modelButton", "addressButton", "removeButton"] },
            { tag: "mover with a stage size", extras: { canCalibrate: true },
              verbs: ["flashButton", "modelButton", "addressButton", "dropButton", "addOneButton", "calibrateButton"] },
            { tag: "mover without one", extras: { needsStage: true },
              verbs: ["flashButton", "modelButton", "addressButton", "dropButton", "addOneButton", "needsStage"] },
            { tag: "changed", extras: { changed: true, swapped: true },
              verbs: ["flashButton", "modelButton", "addressButton", "dropButton", "addOneButton", "resetButton"] },
            { tag: "extra mover", extras: { extra: true, changed: true, canCalibrate: true },
              verbs: ["flashButton", "modelButton", "addressButton", "calibrateButton", "removeButton"] }
        ]
    }

    function test_verbsByKind(data) {
        stage.lights = [light("main", "par1", data.extras)]
        var page = makePage()
        var row = rowsOf(page)[0]
        verify(!findChild(row, "verbs").visible, "closed")
        press(row, 40, 20)
        compare(stage.lightRows.openId, "par1")
        compare(visibleVerbs(row), data.verbs)
        compare(findChild(row, "dropButton").label, data.extras.absent ? "It is here" : "Not here")
        // The needs-the-stage words sit as high as a button beside them.
        compare(findChild(row, "needsStage").height, Theme.tap)
    }

    function test_tagsAndBorder_data() {
        return [
            { tag: "as written", extras: {}, flashing: "", tags: [], border: Theme.line, width: 1, opacity: 1 },
            { tag: "absent", extras: { absent: true, changed: true }, flashing: "",
              tags: ["NOT HERE"], border: Theme.accent, width: 2, opacity: 0.55 },
            { tag: "swapped and calibrated", extras: { swapped: true, calibrated: "3-point", changed: true }, flashing: "",
              tags: ["SWAPPED", "CALIBRATED"], border: Theme.accent, width: 2, opacity: 1 },
            { tag: "extra", extras: { extra: true, changed: true }, flashing: "",
              tags: ["EXTRA"], border: Theme.accent, width: 2, opacity: 1 },
            { tag: "flashing beats changed", extras: { swapped: true, changed: true }, flashing: "par1",
              tags: ["SWAPPED", "FLASHING"], border: Theme.attention, width: 2, opacity: 1 },
            { tag: "flashing another", extras: {}, flashing: "par2", tags: [], border: Theme.line, width: 1, opacity: 1 }
        ]
    }

    function test_tagsAndBorder(data) {
        stage.lights = [light("main", "par1", data.extras)]
        stage.flashing = data.flashing
        var row = rowsOf(makePage())[0]
        var shown = []
        var names = ["absentTag", "swappedTag", "extraTag", "calibratedTag", "flashingTag"]
        for (var i = 0; i < names.length; ++i) {
            var tag = findChild(row, names[i])
            if (tag.visible)
                shown.push(tag.text)
        }
        compare(shown, data.tags)
        verify(Qt.colorEqual(row.border.color, data.border), String(row.border.color))
        compare(row.border.width, data.width)
        compare(row.opacity, data.opacity)
    }

    function test_flashVerb() {
        stage.lights = [light("main", "par1")]
        var page = makePage()
        var row = rowsOf(page)[0]
        press(row, 40, 20)
        clickVerb(row, "flashButton")
        compare(stage.calls[stage.calls.length - 1], "flashLight(par1)")
        stage.flashing = "par1"
        stage.announce()
        row = rowsOf(page)[0]
        var flash = findChild(row, "flashButton")
        compare(flash.label, "Stop flashing")
        verify(flash.on)
        clickVerb(row, "flashButton")
        compare(stage.calls[stage.calls.length - 1], "flashLight()")
        compare(stage.lightRows.openId, "par1", "a verb never folds its row")
    }

    function test_rigNameOnlyWithVenues() {
        stage.lights = [light("main", "par1")]
        var page = makePage()
        compare(findChild(rowsOf(page)[0], "rowTitle").text, "Label par1")
        stage.venues = [{ id: "default", name: "Default", changes: 0 }]
        stage.announce()
        compare(findChild(rowsOf(page)[0], "rowTitle").text, "Label par1  -  Rig main")
    }

    // parseInt's reading, nothing or 0 as 1, and a number past the int range held at its end
    // rather than wrapped into an address the back end would take.
    function test_setSendsTheTypedAddress_data() {
        return [
            { tag: "empty", typed: "", sent: 1 },
            { tag: "zero", typed: "0", sent: 1 },
            { tag: "trailing letters", typed: "12b", sent: 12 },
            { tag: "negative", typed: "-3", sent: -3 },
            { tag: "letters", typed: "abc", sent: 1 },
            { tag: "leading blank", typed: " 7", sent: 7 },
            { tag: "past the int range", typed: "4294967297", sent: 2147483647 },
            { tag: "far below it", typed: "-4294967297", sent: -2147483648 }
        ]
    }

    function test_setSendsTheTypedAddress(data) {
        stage.lights = [light("main", "par1", { universe: 2, address: 11 })]
        var page = makePage()
        var row = rowsOf(page)[0]
        press(row, 40, 20)
        clickVerb(row, "addressButton")
        compare(stage.lightRows.panel, "address")
        compare(findChild(row, "universeField").text, "2")
        compare(findChild(row, "addressField").text, "11")
        findChild(row, "addressField").text = data.typed
        findChild(row, "universeField").text = ""
        stage.clearCalls()
        clickVerb(row, "setAddress")
        compare(stage.calls, ["moveLight(main,par1,1," + data.sent + ")"])
        compare(stage.lightRows.panel, "verbs", "back to the verbs, whatever the answer")
    }

    function test_addSendsTheFirstFreeChannel() {
        stage.lights = [light("main", "par1", { universe: 3, address: 11, footprint: 16 })]
        var page = makePage()
        var row = rowsOf(page)[0]
        press(row, 40, 20)
        clickVerb(row, "addOneButton")
        var field = findChild(row, "extraAddress")
        compare(field.text, "27")
        stage.clearCalls()
        clickVerb(row, "addExtra")
        compare(stage.calls, ["addExtraLight(main,par1,3,27)"])
        compare(stage.lightRows.panel, "verbs")
        clickVerb(row, "addOneButton")
        findChild(row, "extraAddress").text = "600"
        stage.clearCalls()
        clickVerb(row, "addExtra")
        compare(stage.calls, ["addExtraLight(main,par1,3,600)"], "the back end places it")
        compare(stage.lightRows.panel, "verbs")
    }

    function results(count) {
        var list = []
        for (var i = 0; i < count; ++i)
            list.push({ profileId: "m" + i, words: "Maker Model " + i + " - 3 channels", mover: i === 1 })
        return list
    }

    function swapEntries(row) {
        var panel = findChild(row, "swapEntries")
        var entries = []
        for (var i = 0; i < panel.children.length; ++i) {
            if (panel.children[i].objectName === "swapEntry")
                entries.push(panel.children[i])
        }
        return entries
    }

    function test_swapList() {
        stage.lights = [light("main", "par1", { profileId: "m2" })]
        stage.alternatives = results(5)
        stage.searchResults = results(200)
        var page = makePage()
        var row = rowsOf(page)[0]
        press(row, 40, 20)
        clickVerb(row, "modelButton")
        compare(swapEntries(row).length, 5)
        compare(findChild(row, "swapField").placeholderText, "search 3 lights in the fixture library")
        var field = findChild(row, "swapField")
        field.forceActiveFocus()
        keyClick(Qt.Key_M)
        compare(page.swapQuery, "m")
        var entries = swapEntries(row)
        compare(entries.length, 40, "200 found, 40 drawn")
        verify(Qt.colorEqual(entries[2].color, Theme.raised), "the model the light is tonight")
        verify(Qt.colorEqual(entries[3].color, Theme.panel))
        compare(entries[1].children[0].text, "Maker Model 1 - 3 channels  (moving head)")
        verify(!findChild(row, "nothingMatches").visible)
        stage.clearCalls()
        press(entries[7])
        compare(stage.calls, ["swapLight(main,par1,m7)"])
        compare(stage.lightRows.panel, "verbs")

        stage.alternatives = []
        clickVerb(row, "modelButton")
        compare(page.swapQuery, "", "Model starts with an empty search")
        compare(findChild(row, "swapField").text, "")
        verify(findChild(row, "nothingMatches").visible)
        press(findChild(row, "swapBack"))
        compare(stage.lightRows.panel, "verbs")
    }

    // Rows are kept by fixture id alone: one id in two rigs opens both, and each passes its own rig.
    function test_oneIdInTwoRigs() {
        stage.lights = [light("main", "par1"), light("side", "par1"), light("main", "par2")]
        var page = makePage()
        var rows = rowsOf(page)
        press(rows[0], 40, 20)
        verify(findChild(rows[0], "verbs").visible)
        verify(findChild(rows[1], "verbs").visible)
        verify(!findChild(rows[2], "verbs").visible)
        stage.clearCalls()
        clickVerb(rows[1], "dropButton")
        clickVerb(rows[0], "dropButton")
        compare(stage.calls, ["dropLight(side,par1,true)", "dropLight(main,par1,true)"])
        press(rows[2], 40, 20)
        verify(!findChild(rows[0], "verbs").visible, "another row folds the first")
        verify(findChild(rows[2], "verbs").visible)
        press(rows[2], 40, 20)
        compare(stage.lightRows.openId, "")
    }

    // A list in another order moves the rows, and rows made again after it show the same: the
    // open row, its panel and what was typed into its search stay.
    function test_rebuildKeepsTheOpenRow() {
        stage.lights = [light("main", "par1"), light("main", "par2")]
        stage.searchResults = results(3)
        var page = makePage()
        var row = rowsOf(page)[1]
        press(row, 40, 20)
        clickVerb(row, "modelButton")
        var field = findChild(row, "swapField")
        field.forceActiveFocus()
        keyClick(Qt.Key_S)
        keyClick(Qt.Key_P)
        compare(page.swapQuery, "sp")
        stage.lights = [light("main", "par2", { swapped: true, changed: true }), light("main", "par1")]
        stage.announce()
        var moved = rowsOf(page)[0]
        verify(moved === row, "the row was moved, not made again")
        compare(findChild(moved, "rowTitle").text, "Label par2")
        verify(findChild(moved, "swapPanel").visible)
        compare(findChild(moved, "swapField").text, "sp")
        compare(swapEntries(moved).length, 3)
        // The other half and back makes every row again: the open row keeps all the same.
        page.tab = "aims"
        page.tab = "lights"
        var rebuilt = rowsOf(page)[0]
        verify(rebuilt !== row, "the row was made again")
        compare(findChild(rebuilt, "rowTitle").text, "Label par2")
        verify(findChild(rebuilt, "swapPanel").visible)
        compare(findChild(rebuilt, "swapField").text, "sp")
        compare(swapEntries(rebuilt).length, 3)
    }

    // A changed list keeps every row whose light is still there and changes only what changed
    // in it; a light that comes or goes adds or drops its own row.
    function test_aChangedListKeepsTheRows() {
        stage.lights = [light("main", "par1"), light("main", "par2"), light("side", "par2")]
        var page = makePage()
        var rows = rowsOf(page)
        compare(rows.length, 3)
        stage.lights = [light("main", "par1"), light("main", "par1-2", { extra: true, changed: true }),
                        light("main", "par2", { swapped: true, changed: true, address: 40 }), light("side", "par2")]
        var grown = rowsOf(page)
        compare(grown.length, 4)
        verify(grown[0] === rows[0] && grown[2] === rows[1] && grown[3] === rows[2], "the rows stay")
        compare(findChild(grown[1], "rowTitle").text, "Label par1-2")
        verify(findChild(grown[1], "extraTag").visible)
        verify(findChild(grown[2], "swappedTag").visible, "the kept row shows the change")
        verify(!findChild(grown[3], "swappedTag").visible, "one id in another rig is another row")
        compare(grown[2].light.address, 40)
        stage.lights = [light("main", "par1"), light("side", "par2")]
        var shrunk = rowsOf(page)
        compare(shrunk.length, 2)
        verify(shrunk[0] === rows[0] && shrunk[1] === rows[2], "the rows of the lights left stay")
        // Another order draws the rows in that order.
        stage.lights = [light("side", "par2"), light("main", "par1")]
        var turned = rowsOf(page)
        compare(findChild(turned[0], "rowTitle").text, "Label par2")
        compare(findChild(turned[1], "rowTitle").text, "Label par1")
    }

    function test_removeFolds() {
        stage.lights = [light("main", "par1"), light("main", "par1-2", { extra: true, changed: true })]
        var page = makePage()
        var row = rowsOf(page)[1]
        press(row, 40, 20)
        stage.clearCalls()
        clickVerb(row, "removeButton")
        compare(stage.calls, ["removeExtraLight(main,par1-2)"])
        compare(stage.lightRows.openId, "")
    }

    // Every line of a row, and the verbs of an opened one, lie inside the row's border on the
    // first frame at every shape of the window, not only once the row's light has changed.
    function test_rowsHoldTheirLines_data() {
        return [
            { tag: "1280x800", w: 1280, h: 800, compact: false, wide: true, low: false },
            { tag: "420x860", w: 420, h: 860, compact: true, wide: false, low: false },
            { tag: "1280x540", w: 1280, h: 540, compact: false, wide: true, low: true },
            { tag: "held, 1280x800", w: 1280, h: 800, compact: false, wide: true, low: false, held: true },
            { tag: "held, 420x860", w: 420, h: 860, compact: true, wide: false, low: false, held: true }
        ]
    }

    function within(row, item, what) {
        var top = item.mapToItem(row, 0, 0).y
        var tall = item.contentHeight !== undefined ? Math.max(item.height, item.contentHeight)
                                                    : Math.max(item.height, item.implicitHeight)
        verify(top >= row.border.width && top + tall <= row.height - row.border.width,
               what + " from " + top + " to " + (top + tall) + " in a row " + row.height + " high")
    }

    function shape(page, to) {
        Theme.compact = to.compact
        Theme.wide = to.wide
        Theme.low = to.low
        if (page) {
            page.width = to.w
            page.height = to.h
        }
    }

    function test_rowsHoldTheirLines(data) {
        var first = data.before || data
        shape(null, first)
        var lights = []
        for (var i = 0; i < 6; ++i)
            lights.push(light("main", "dim" + i, { label: "Fresnel, front left " + i, rigName: "The Anchor, back room",
                                                  words: "Dimmer channel (1ch), address " + (i + 1),
                                                  footprint: 1, address: i + 1, profileId: "dimmer-1ch" }))
        stage.lights = lights
        // With a venue in the book the titles carry the rig's name: long enough to wrap.
        stage.venues = [{ id: "default", name: "Default", changes: 0 }]
        var page = null
        if (data.held) {
            var holder = createTemporaryObject(holderComponent, testCase, { width: data.w, height: data.h })
            waitForRendering(holder)
            holder.loader.sourceComponent = unsizedPage
            page = holder.loader.item
        } else {
            page = createTemporaryObject(pageComponent, testCase, { width: first.w, height: first.h })
        }
        verify(page !== null)
        waitForRendering(page)
        if (data.before) {
            shape(page, data)
            waitForRendering(page)
        }
        var rows = rowsOf(page)
        compare(rows.length, 6)
        for (i = 0; i < rows.length; ++i) {
            within(rows[i], findChild(rows[i], "rowTitle"), "title of row " + i)
            within(rows[i], findChild(rows[i], "rowWords"), "words of row " + i)
        }
        press(rows[0], 40, 20)
        waitForRendering(page)
        within(rows[0], findChild(rows[0], "verbs"), "the verbs")
        within(rows[0], findChild(rows[0], "rowWords"), "the words of the open row")
    }

    function madeRows(list) {
        var made = 0
        for (var i = 0; i < list.count; ++i) {
            if (list.itemAtIndex(i) !== null)
                ++made
        }
        return made
    }

    // A room of hundreds of lights makes the rows in view and a screen's worth around them, not
    // a row per light; a scroll to the end makes the last rows where the sheet shows them, and
    // they open as any other.
    function test_onlyTheRowsInView() {
        var lights = []
        for (var i = 0; i < 500; ++i)
            lights.push(light("main", "par" + i))
        stage.lights = lights
        var page = makePage()
        waitForRendering(page)
        var list = findChild(page, "lightRows")
        compare(list.count, 500)
        var made = madeRows(list)
        verify(made > 0 && made < 100, made + " rows made")
        compare(findChild(list.itemAtIndex(0), "rowTitle").text, "Label par0")

        var flick = findChild(page, "flick")
        // The sheet's height is the list's guess until the last rows are made: scroll again
        // until the end stays put.
        tryVerify(function() {
            flick.contentY = flick.contentHeight - flick.height
            list.forceLayout()
            var row = list.itemAtIndex(499)
            return row !== null && row.mapToItem(flick, 0, 0).y + row.height <= flick.height
        }, 5000, "the last row comes into the view")
        var last = list.itemAtIndex(499)
        compare(findChild(last, "rowTitle").text, "Label par499")
        var top = last.mapToItem(flick, 0, 0).y
        verify(top >= 0 && top < flick.height, "the last row at " + top)
        verify(madeRows(list) < 100, madeRows(list) + " rows made at the end")
        press(last, 40, 20)
        compare(stage.lightRows.openId, "par499")
        verify(findChild(last, "verbs").visible)
    }

    // An address typed into the open row stays typed when a scroll takes the row out of the
    // list's view and back: the row is made again, and shows what was typed, not the light's own.
    function test_typedAddressOutlivesTheRow() {
        var lights = []
        for (var i = 0; i < 500; ++i)
            lights.push(light("main", "par" + i, { universe: 2, address: 11 }))
        stage.lights = lights
        var page = makePage()
        waitForRendering(page)
        var list = findChild(page, "lightRows")
        var flick = findChild(page, "flick")
        var row = rowsOf(page)[0]
        press(row, 40, 20)
        clickVerb(row, "addressButton")
        var field = findChild(row, "addressField")
        field.forceActiveFocus()
        field.selectAll()
        keyClick(Qt.Key_4)
        keyClick(Qt.Key_2)
        compare(field.text, "42")

        tryVerify(function() {
            flick.contentY = flick.contentHeight - flick.height
            list.forceLayout()
            return list.itemAtIndex(0) === null
        }, 5000, "the first row leaves the list's view")
        flick.contentY = 0
        list.forceLayout()
        tryVerify(function() { return list.itemAtIndex(0) !== null }, 5000, "the first row is made again")
        var again = list.itemAtIndex(0)
        compare(findChild(again, "addressField").text, "42")
        compare(findChild(again, "universeField").text, "2")
        stage.clearCalls()
        clickVerb(again, "setAddress")
        compare(stage.calls, ["moveLight(main,par0,2,42)"])

        // A panel opened afresh shows the light's own values again.
        clickVerb(again, "addressButton")
        compare(findChild(again, "addressField").text, "11")
    }

    function test_showWithoutLights() {
        stage.lights = []
        var page = makePage()
        compare(rowsOf(page).length, 0)
        stage.lightsReady = false
        stage.announce()
        compare(findChild(page, "tabBar").visible, false)
    }
}
