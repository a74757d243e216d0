import QtQuick
import QtTest
import Kelmarra.Ui

// The Settings screen on the fake back end: the chips against the back end's values, the two
// shapes of the shows section, the remotes panel only with a stage app, the wall test's one
// button with two jobs, the licences sheet over everything, and the folder box growing with
// its path.
TestCase {
    id: testCase
    name: "SettingsPage"
    width: 1400
    height: 900
    visible: true
    when: windowShown

    property var page: null

    function cleanup() {
        if (page)
            page.destroy()
        page = null
        wait(0)
    }

    function build(w, h, properties) {
        bench.shape(w, h)
        const given = properties === undefined ? {} : properties
        given.width = w
        given.height = h
        page = bench.make("SettingsPage", testCase, given)
        verify(page !== null, bench.lastError)
        waitForRendering(page)
        return page
    }

    function makePage(properties) {
        bench.reset()
        bench.stage.showsFolder = "/srv/shows"
        bench.stage.version = "1.4.0"
        return build(1280, 800, properties)
    }

    // The chips of a row, in order.
    function chips(rowName) {
        const flow = findChild(findChild(page, rowName), "chips")
        const found = []
        for (let i = 0; i < flow.children.length; ++i) {
            if (flow.children[i].choice !== undefined)
                found.push(flow.children[i])
        }
        return found
    }

    function litLabels(rowName) {
        return chips(rowName).filter(function(chip) { return chip.lit }).map(function(chip) { return chip.choice.label })
    }

    // Brings an item of the sheet into view and clicks it.
    function press(name) {
        const item = findChild(page, name)
        verify(item !== null, name)
        const flick = findChild(page, "flick")
        const top = item.mapToItem(flick.contentItem, 0, 0).y
        flick.contentY = Math.max(0, Math.min(top - 20, flick.contentHeight - flick.height))
        waitForRendering(page)
        mouseClick(item)
    }

    function test_fadeChips() {
        bench.reset()
        bench.stage.fadeMs = -1
        build(1280, 800)
        compare(chips("fadeRow").length, 5)
        compare(litLabels("fadeRow"), [])
        mouseClick(chips("fadeRow")[2])
        compare(bench.stage.fadeMs, 400)
        compare(litLabels("fadeRow"), ["Normal"])
    }

    function test_rateAndLogo_data() {
        return [
            {tag: "30 a second lights none", fps: 30, overlay: true, rate: [], logo: ["Show it"]},
            {tag: "44 a second", fps: 44, overlay: false, rate: ["44 a second"], logo: ["Leave it off"]},
        ]
    }

    function test_rateAndLogo(data) {
        bench.reset()
        bench.stage.framesPerSecond = data.fps
        bench.stage.overlayOn = data.overlay
        build(1280, 800)
        compare(litLabels("dmxRateRow"), data.rate)
        compare(litLabels("logoRow"), data.logo)
        mouseClick(chips("dmxRateRow")[0])
        compare(bench.stage.framesPerSecond, 25)
        mouseClick(chips("logoRow")[data.overlay ? 1 : 0])
        compare(bench.stage.overlayOn, !data.overlay)
    }

    function test_iPadCount_data() {
        return [
            {tag: "none", n: 0, words: "No shows on this iPad yet."},
            {tag: "one", n: 1, words: "One show on this iPad."},
            {tag: "two", n: 2, words: "2 shows on this iPad."},
        ]
    }

    function test_iPadCount(data) {
        bench.reset()
        const rows = []
        for (let i = 0; i < data.n; ++i)
            rows.push({name: "S" + i, subtitle: "", folder: "/x/S" + i, opens: true, loaded: false})
        bench.stage.shows = rows
        bench.stage.showsFolder = "/private/var/mobile/Kelmarra/Shows"
        build(1024, 768, {desktop: false})
        compare(findChild(page, "showCount").text, data.words)
        // No path anywhere on an iPad.
        verify(bench.findShown(page, "/private/var/mobile/Kelmarra/Shows") === null)
        verify(findChild(page, "importShowButton").visible)
    }

    // A hidden section takes neither room nor spacing: the next one follows at one spacing.
    function test_hiddenSectionsTakeNoRoom_data() {
        return [
            {tag: "desktop", desktop: true, shown: "showsFolderSection", hidden: "iPadShowsSection"},
            {tag: "iPad", desktop: false, shown: "iPadShowsSection", hidden: "showsFolderSection"},
        ]
    }

    function test_hiddenSectionsTakeNoRoom(data) {
        makePage({desktop: data.desktop})
        const shown = findChild(page, data.shown)
        verify(shown.visible)
        verify(!findChild(page, data.hidden).visible)
        verify(findChild(page, "remotesPanel") === null)
        const developer = findChild(page, "developerSection")
        compare(developer.y, shown.y + shown.height + Theme.pad)
    }

    function test_remotesOnlyWithAnApp() {
        bench.reset()
        bench.app.present = true
        build(1280, 800)
        const panel = findChild(page, "remotesPanel")
        verify(panel !== null)
        verify(panel.visible)
        compare(panel.width, findChild(page, "sheet").width)
        const developer = findChild(page, "developerSection")
        const slot = findChild(page, "remotesSlot")
        compare(developer.y, slot.y + slot.height + Theme.pad)
    }

    function test_wallButton() {
        makePage()
        const button = findChild(page, "wallTestButton")
        compare(button.label, "Test the wall")
        compare(button.color, Theme.raised)
        press("wallTestButton")
        compare(bench.stage.callsTo("wireTestWall"), ["wireTestWall()"])
        bench.stage.wallTestRunning = true
        compare(button.label, "Stop the wall test")
        compare(button.tint, Theme.attention)
        compare(findChild(button, "label").color, Theme.inkOn(Theme.attention))
        press("wallTestButton")
        compare(bench.stage.callsTo("stopWallTest"), ["stopWallTest()"])
        compare(bench.stage.callsTo("wireTestWall").length, 1)
        // The job is read at the press, whatever was drawn a moment before.
        bench.stage.wallTestRunning = false
        page.pressWallTest()
        compare(bench.stage.callsTo("wireTestWall").length, 2)
    }

    function test_developerButtons() {
        makePage()
        press("artNetWireTestButton")
        press("closeButton")
        compare(bench.stage.calls, ["wireTestArtNet()", "quitPlayer()"])
        compare(findChild(page, "versionLine").text, "Kelmarra 1.4.0")
    }

    function test_licencesSheetCoversTheScreen() {
        bench.reset()
        build(420, 700)
        const flick = findChild(page, "flick")
        press("licencesButton")
        const sheet = findChild(page, "licencesSheet")
        verify(sheet.showing)
        const scrolled = flick.contentY
        verify(scrolled > 0)
        // Under the sheet, a press where "Test Art-Net" lies reaches nothing.
        const wire = findChild(page, "artNetWireTestButton")
        const at = wire.mapToItem(page, wire.width / 2, wire.height / 2)
        verify(at.y > 0 && at.y < page.height, "the button is at " + at.y)
        mouseClick(page, at.x, at.y)
        compare(bench.stage.calls, [])
        const done = bench.findShown(sheet, "Done")
        verify(done !== null)
        mouseClick(done)
        verify(!sheet.showing)
        compare(flick.contentY, scrolled)
    }

    function test_folderBoxGrows() {
        bench.reset()
        bench.stage.showsFolder = "/srv/shows"
        // On a phone a short path's box is a thumb high.
        build(420, 860)
        const box = findChild(page, "folderBox")
        const text = findChild(page, "folderText")
        compare(box.height, Theme.tap)
        compare(text.textFormat, Text.PlainText)
        bench.stage.showsFolder = "/" + "verylongfoldername".repeat(12)
        waitForRendering(page)
        verify(text.lineCount > 1, "one line only")
        compare(box.height, text.implicitHeight + 2 * Theme.pad)
        verify(box.height > Theme.tap)
        verify(text.width <= box.width - 2 * Theme.pad)
    }

    function test_touchSizes_data() {
        return [
            {tag: "420 x 860", w: 420, h: 860},
            {tag: "1280 x 800", w: 1280, h: 800},
        ]
    }

    function test_touchSizes(data) {
        bench.reset()
        bench.app.present = true
        build(data.w, data.h)
        compare(bench.touchOffenders(page), [])
    }
}
