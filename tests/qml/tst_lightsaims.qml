import QtQuick
import QtTest
import Kelmarra.Ui

// The aimed looks half and the library row on a stand-in back end: the empty half, the count
// line's plurals, the held row and the hold moving, the head buttons, the stage-size hint, the
// preview box, the library row on both halves and a long name that keeps Show in the row.
TestCase {
    id: testCase
    name: "LightsAims"
    width: 420
    height: 900
    when: windowShown
    visible: true

    Component {
        id: pageComponent
        LightsPage { width: testCase.width; height: testCase.height }
    }
    Component {
        id: holderComponent
        Item { width: testCase.width; height: testCase.height }
    }

    function init() {
        failOnWarning(/.?/)
        stage.reset()
        Theme.low = false
    }

    function cleanup() {
        Theme.low = false
    }

    function mover(label, calibrated, canCalibrate) {
        return { rigId: "main", fixtureId: label.replace(/ /g, "-"), label: label,
                 calibrated: calibrated, canCalibrate: canCalibrate, needsStage: !canCalibrate }
    }

    // noneCalibratable as the back end answers it for the movers: given, not worked out here.
    function look(lookId, heads, songs, movers, noneCalibratable) {
        return { lookId: lookId, name: lookId, heads: heads, songs: songs, movers: movers,
                 noneCalibratable: noneCalibratable === true }
    }

    function aimsPage() {
        var page = createTemporaryObject(pageComponent, testCase)
        verify(page !== null)
        page.tab = "aims"
        waitForRendering(page)
        stage.clearCalls()
        return page
    }

    function rows(page) {
        var found = []
        var list = findChild(page, "lookList")
        for (var i = 0; i < list.children.length; ++i) {
            if (list.children[i].objectName === "lookRow")
                found.push(list.children[i])
        }
        return found
    }

    function heads(row) {
        var found = []
        var flow = findChild(row, "lookHeads")
        for (var i = 0; i < flow.children.length; ++i) {
            if (flow.children[i].objectName === "headButton")
                found.push(flow.children[i])
        }
        return found
    }

    function test_noLooks() {
        var page = aimsPage()
        verify(findChild(page, "aimsTitle").visible)
        compare(findChild(page, "aimsHint").text,
                "Show puts a look on the real lights and holds it. Watch where the beams land in the room, and on the stage below; if a head is off, calibrate it from the same row.")
        verify(findChild(page, "aimsBox").visible)
        var none = findChild(page, "noAimedLooks")
        verify(none.visible)
        compare(none.text, "This show points no moving heads.")
        page.tab = "lights"
        verify(!none.visible)
        verify(!findChild(page, "aimsBox").visible)
    }

    function test_countLine_data() {
        return [
            { tag: "0 and 0", heads: 0, songs: 0, text: "0 heads, in 0 songs" },
            { tag: "1 and 0", heads: 1, songs: 0, text: "1 head, in 0 songs" },
            { tag: "1 and 1", heads: 1, songs: 1, text: "1 head, in 1 song" },
            { tag: "2 and 1", heads: 2, songs: 1, text: "2 heads, in 1 song" },
            { tag: "2 and 2", heads: 2, songs: 2, text: "2 heads, in 2 songs" }
        ]
    }

    function test_countLine(data) {
        stage.aimedLooks = [look("sweep", data.heads, data.songs, [])]
        var page = aimsPage()
        var row = rows(page)[0]
        compare(findChild(row, "lookCount").text, data.text)
        verify(!findChild(page, "noAimedLooks").visible)
    }

    function test_heldRowAndTheHoldMoving() {
        stage.aimedLooks = [look("sweep", 2, 1, [mover("mover l", false, true)]),
                            look("cross", 2, 1, [mover("mover r", false, true)])]
        var page = aimsPage()
        var box = findChild(page, "aimsBox")
        var made = rows(page)
        compare(made.length, 2)
        verify(Qt.colorEqual(box.border.color, Theme.line))
        compare(box.border.width, 1)
        mouseClick(findChild(made[0], "showLook"))
        compare(stage.calls, ["previewLook(sweep)"])
        compare(made[0].showing, false, "the back end says what is held")

        stage.previewingLook = "sweep"
        stage.announce()
        made = rows(page)
        var show = findChild(made[0], "showLook")
        verify(made[0].showing)
        compare(show.label, "Back to the show")
        verify(show.on)
        verify(Qt.colorEqual(made[0].color, Theme.raised))
        verify(Qt.colorEqual(made[0].border.color, Theme.accent))
        verify(findChild(made[0], "lookHeads").visible)
        verify(!findChild(made[1], "lookHeads").visible)
        verify(Qt.colorEqual(box.border.color, Theme.accent))
        compare(box.border.width, 2)

        stage.previewingLook = "cross"
        stage.announce()
        made = rows(page)
        verify(!made[0].showing)
        compare(findChild(made[0], "showLook").label, "Show")
        verify(!findChild(made[0], "lookHeads").visible)
        verify(made[1].showing)
        stage.clearCalls()
        mouseClick(findChild(made[1], "showLook"))
        compare(stage.calls, ["endPreview()"])

        // A trip to the other half and back finds the held row showing again.
        page.tab = "lights"
        compare(rows(page).length, 0)
        page.tab = "aims"
        waitForRendering(page)
        verify(rows(page)[1].showing)
    }

    function test_headButtons() {
        stage.aimedLooks = [look("sweep", 3, 2, [mover("mover l", true, true), mover("mover r", false, true),
                                                 mover("spot x", false, false)])]
        stage.previewingLook = "sweep"
        stage.announce()
        var page = aimsPage()
        var buttons = heads(rows(page)[0])
        compare(buttons.length, 3)
        compare(buttons[0].label, "Calibrate again: mover l")
        verify(Qt.colorEqual(buttons[0].tint, Theme.raised))
        verify(buttons[0].enabled)
        compare(buttons[1].label, "Calibrate mover r")
        verify(Qt.colorEqual(buttons[1].tint, Theme.accent))
        verify(buttons[1].enabled)
        compare(buttons[2].label, "Calibrate spot x")
        verify(!buttons[2].enabled, "a head that cannot be calibrated now")
        verify(Qt.colorEqual(buttons[2].color, Qt.darker(Theme.accent, 1.6)))
        verify(!findChild(rows(page)[0], "lookStageHint").visible, "one head can be calibrated")
        mouseClick(buttons[2])
        mouseClick(buttons[1])
        compare(stage.calls, ["startCalibration(main,mover-r)"])
    }

    function test_stageSizeHint_data() {
        return [
            { tag: "held, none calibratable", held: true, movers: [mover("a", false, false), mover("b", true, false)], none: true, hint: true },
            { tag: "held, one calibratable", held: true, movers: [mover("a", false, false), mover("b", false, true)], none: false, hint: false },
            { tag: "held, no movers", held: true, movers: [], none: true, hint: false },
            { tag: "not held", held: false, movers: [mover("a", false, false)], none: true, hint: false }
        ]
    }

    function test_stageSizeHint(data) {
        stage.aimedLooks = [look("sweep", 2, 1, data.movers, data.none)]
        stage.previewingLook = data.held ? "sweep" : ""
        stage.announce()
        var page = aimsPage()
        var row = rows(page)[0]
        var hint = findChild(row, "lookStageHint")
        compare(hint.visible, data.hint)
        compare(hint.text, "Set the stage size at the top of this screen first: a head cannot be placed without it.")
        compare(findChild(row, "lookHeads").visible, data.held && data.movers.length > 0)
    }

    function test_previewBoxHeight_data() {
        return [ { tag: "tall", low: false, height: 280 }, { tag: "low", low: true, height: 200 } ]
    }

    function test_previewBoxHeight(data) {
        Theme.low = data.low
        var page = aimsPage()
        compare(findChild(page, "aimsBox").height, data.height)
    }

    function test_catalogRowOnBothHalves_data() {
        return [
            { tag: "lights, updatable", tab: "lights", updatable: true },
            { tag: "aims, updatable", tab: "aims", updatable: true },
            { tag: "aims, fixed library", tab: "aims", updatable: false }
        ]
    }

    function test_catalogRowOnBothHalves(data) {
        stage.catalogUpdatable = data.updatable
        stage.aimedLooks = [look("sweep", 1, 1, [])]
        stage.lights = [{ rigId: "main", fixtureId: "par1", label: "par1", rigName: "Main", words: "Par",
                          absent: false, swapped: false, extra: false, calibrated: "", changed: false,
                          canCalibrate: false, needsStage: false, universe: 1, address: 1,
                          footprint: 3, profileId: "par" }]
        stage.announce()
        var page = createTemporaryObject(pageComponent, testCase)
        page.tab = data.tab
        waitForRendering(page)
        var row = findChild(page, "catalogRow")
        verify(row.visible)
        compare(findChild(row, "catalogWords").text, "3 lights in the fixture library")
        var update = findChild(row, "updateLibrary")
        compare(update.visible, data.updatable)
        // Under the last row of the half that is up.
        var sheet = findChild(page, "sheet")
        var looks = rows(page)
        for (var i = 0; i < looks.length; ++i) {
            if (looks[i].visible)
                verify(looks[i].mapToItem(sheet, 0, 0).y + looks[i].height <= row.y, "lookRow " + i)
        }
        var lightRows = findChild(page, "lightRows")
        for (i = 0; i < lightRows.count; ++i) {
            var lightRow = lightRows.itemAtIndex(i)
            if (lightRow !== null && lightRow.visible)
                verify(lightRow.mapToItem(sheet, 0, 0).y + lightRow.height <= row.y, "lightRow " + i)
        }
        if (data.updatable) {
            stage.clearCalls()
            mouseClick(update)
            compare(stage.calls, ["refreshCatalog()"])
        }
        stage.lightsReady = false
        stage.announce()
        verify(!row.visible)
    }

    function test_longNameKeepsShowInTheRow() {
        stage.aimedLooks = [look("A very long look name that goes on and on past the edge of any phone screen", 1, 1, [])]
        var page = aimsPage()
        var row = rows(page)[0]
        var name = findChild(row, "lookName")
        var show = findChild(row, "showLook")
        verify(name.truncated, "the name is cut")
        var right = show.mapToItem(row, show.width, 0).x
        verify(right <= row.width - Theme.pad + 0.5, "Show ends at " + right + " in a row " + row.width)
        verify(row.height >= show.height + 2 * Theme.pad, "the row holds its button")
    }

    // Looks that change, and then a resize before the next frame (a window sized while its frame
    // is late): Qt 6.4's layouts laid out the rows and the tabs taken away, freed by then, and
    // the process ended. Laid out by a frame, the page is taken off the window, where no frame
    // comes at all; put back, the half shows the one look left.
    function test_looksThatChangeThenAResize() {
        stage.aimedLooks = [look("sweep", 1, 1, []), look("fan", 1, 1, []), look("wash", 1, 1, []),
                            look("chase", 1, 1, [])]
        var holder = createTemporaryObject(holderComponent, testCase)
        var page = createTemporaryObject(pageComponent, holder)
        verify(page !== null)
        page.tab = "aims"
        waitForRendering(page)
        holder.parent = null
        stage.aimedLooks = [look("sweep", 1, 1, [])]
        stage.announce()
        wait(0)
        page.width = 700
        page.width = 420
        holder.parent = testCase
        waitForRendering(page)
        var left = rows(page)
        compare(left.length, 1)
        verify(left[0].width > 0 && left[0].height > 0)
        for (var i = 0; i < 2; ++i) {
            var tab = findChild(page, ["tab_lights", "tab_aims"][i])
            verify(tab.width > 0 && tab.height > 0, tab.objectName)
        }
    }
}
