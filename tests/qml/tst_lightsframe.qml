import QtQuick
import QtTest
import Kelmarra.Ui

// The Lights screen's frame on a stand-in back end: the page state the sections share, the
// scrolls that bring the switch and the calibration panel into view, the model search kept
// fresh across a change of the room, and what the page switches on and hands back.
TestCase {
    id: testCase
    name: "LightsFrame"
    width: 420
    height: 700
    when: windowShown
    visible: true

    Component {
        id: pageComponent
        LightsPage { width: testCase.width; height: testCase.height }
    }

    function init() {
        failOnWarning(/.?/)
        stage.reset()
    }

    function light(rigId, fixtureId, extras) {
        var row = {
            rigId: rigId, fixtureId: fixtureId, label: fixtureId, rigName: "Main stage",
            words: "Par RGB (3ch), address 1", absent: false, swapped: false, extra: false,
            calibrated: "", changed: false, canCalibrate: false, needsStage: false,
            universe: 1, address: 1, footprint: 3, profileId: "par-rgb"
        }
        for (var key in extras)
            row[key] = extras[key]
        return row
    }

    function manyLights(count) {
        var rows = []
        for (var i = 0; i < count; ++i)
            rows.push(light("main", "par" + i, { address: 1 + 3 * i }))
        return rows
    }

    function makePage() {
        var page = createTemporaryObject(pageComponent, testCase)
        verify(page !== null)
        return { page: page, flick: findChild(page, "flick"), tabBar: findChild(page, "tabBar"),
                 calPanel: findChild(page, "calPanel") }
    }

    function expectedTop(made, y) {
        return Math.max(0, Math.min(y, made.flick.contentHeight - made.flick.height))
    }

    function test_stateFunctions() {
        stage.lights = [light("main", "par1"), light("side", "par9"), light("side", "par1")]
        var made = makePage()
        var rows = stage.lightRows
        compare(rows.openRigId, "", "no row open")
        rows.toggle("par1")
        compare(rows.openId, "par1")
        compare(rows.panel, "verbs")
        compare(rows.openRigId, "main", "the first row with that id")
        rows.showPanel("address")
        rows.toggle("par1")
        compare(rows.openId, "")
        compare(rows.panel, "address", "folding leaves the panel as it was")
        rows.toggle("par9")
        compare(rows.panel, "verbs")
        compare(rows.openRigId, "side")
    }

    function test_searchCallsTheBackEnd() {
        stage.lights = [light("side", "par9")]
        stage.alternatives = [{ profileId: "alt", words: "Alt", mover: false }]
        stage.searchResults = [{ profileId: "found", words: "Found", mover: false }]
        var page = makePage().page
        stage.lightRows.toggle("par9")
        stage.lightRows.runVerb(0, "modelButton")
        compare(stage.lightRows.panel, "swap")
        compare(page.swapResults[0].profileId, "alt")
        page.runSearch(" ")
        compare(page.swapQuery, " ", "untrimmed")
        compare(page.swapResults[0].profileId, "found")
        page.runSearch("")
        compare(page.swapResults[0].profileId, "alt")
        compare(stage.calls.filter(function(c) { return c !== "setWatching(true)" }),
                ["alternativesFor(side,par9)", "searchCatalog( )", "alternativesFor(side,par9)"])
    }

    // The switch comes to the top on the next turn, whoever sets the half; the same half
    // again does not scroll.
    function test_tabScrollsTheSwitchUp_data() {
        return [
            { tag: "long page", lights: 40 },
            { tag: "page shorter than the view", lights: 0 }
        ]
    }

    function test_tabScrollsTheSwitchUp(data) {
        stage.lights = manyLights(data.lights)
        var made = makePage()
        waitForRendering(made.page)
        var far = Math.max(0, made.flick.contentHeight - made.flick.height)
        made.flick.contentY = far
        made.page.tab = "lights"
        wait(50)
        compare(made.flick.contentY, far, "the half that is up again: no scroll")
        made.page.tab = "aims"
        compare(made.flick.contentY, far, "not before the event loop turns")
        tryVerify(function() { return made.flick.contentY === expectedTop(made, made.tabBar.y) })
        // Back on a half that is laid out again: the switch still comes to the top.
        made.page.tab = "lights"
        tryVerify(function() {
            var top = expectedTop(made, made.tabBar.y)
            return made.flick.contentY === top && (data.lights === 0 || top > 0)
        }, 2000, "contentY " + made.flick.contentY + ", switch at " + made.tabBar.y)
        wait(300)
        compare(made.flick.contentY, expectedTop(made, made.tabBar.y), "and stays there")
    }

    // A calibration that starts brings its panel in once; the next start does it again.
    function test_calibrationStartScrollsItsPanelIn() {
        stage.lights = manyLights(40)
        var made = makePage()
        waitForRendering(made.page)
        var far = made.flick.contentHeight - made.flick.height
        verify(far > 0)
        made.flick.contentY = far
        stage.calibrating = true
        stage.announce()
        compare(made.page.wasCalibrating, true)
        tryVerify(function() {
            return made.calPanel.y > 0 && made.flick.contentY === expectedTop(made, made.calPanel.y - Theme.pad)
        }, 2000, "contentY " + made.flick.contentY)
        made.flick.contentY = far
        stage.announce()
        wait(50)
        compare(made.flick.contentY, far, "a mark or a nudge does not scroll again")
        stage.calibrating = false
        stage.announce()
        compare(made.page.wasCalibrating, false)
        stage.calibrating = true
        stage.announce()
        tryVerify(function() {
            return made.calPanel.y > 0 && made.flick.contentY === expectedTop(made, made.calPanel.y - Theme.pad)
        }, 2000, "contentY " + made.flick.contentY)
    }

    function test_swapListFollowsTheRoom_data() {
        return [
            { tag: "alternatives", query: "", panel: "swap", call: "alternativesFor(side,par9)", first: "alt" },
            { tag: "a search", query: "spot", panel: "swap", call: "searchCatalog(spot)", first: "found" },
            { tag: "verbs up", query: "", panel: "verbs", call: "", first: "old" }
        ]
    }

    function test_swapListFollowsTheRoom(data) {
        stage.lights = [light("side", "par9")]
        stage.alternatives = [{ profileId: "alt", words: "Alt", mover: false }]
        stage.searchResults = [{ profileId: "found", words: "Found", mover: false }]
        var page = makePage().page
        stage.lightRows.toggle("par9")
        stage.lightRows.showPanel(data.panel)
        page.swapQuery = data.query
        page.swapResults = [{ profileId: "old", words: "Old", mover: false }]
        stage.clearCalls()
        stage.announce()
        compare(stage.calls, data.call === "" ? [] : [data.call])
        compare(page.swapResults[0].profileId, data.first)
        compare(page.swapQuery, data.query)
        compare(stage.lightRows.openId, "par9")
        compare(stage.lightRows.panel, data.panel)
    }

    // Leaving the screen switches sampling off first, then hands back exactly what is held.
    function test_leavingHandsTheLightsBack_data() {
        return [
            { tag: "nothing held", calibrating: false, flashing: "", look: "", calls: [] },
            { tag: "calibrating", calibrating: true, flashing: "", look: "", calls: ["cancelCalibration()"] },
            { tag: "flashing", calibrating: false, flashing: "par1", look: "", calls: ["flashLight()"] },
            { tag: "a look held", calibrating: false, flashing: "", look: "wash", calls: ["endPreview()"] },
            { tag: "all three", calibrating: true, flashing: "par1", look: "wash",
              calls: ["cancelCalibration()", "flashLight()", "endPreview()"] }
        ]
    }

    function test_leavingHandsTheLightsBack(data) {
        var page = pageComponent.createObject(testCase)
        compare(stage.calls, ["setWatching(true)"])
        stage.calibrating = data.calibrating
        stage.flashing = data.flashing
        stage.previewingLook = data.look
        stage.clearCalls()
        page.destroy()
        tryVerify(function() { return stage.calls.length > 0 })
        compare(stage.calls, ["setWatching(false)"].concat(data.calls))
    }
}
