import QtQuick
import QtTest
import Kelmarra.Ui

// The Shows screen on the fake back end: the empty state, the rows as the list hands them over,
// the one question and its two answers, the held show claimed once, a drop, and the iPad shape.
TestCase {
    id: testCase
    name: "ShowsPage"
    width: 1400
    height: 900
    visible: true
    when: windowShown

    property var page: null
    // What the page held when the back end was asked to load: the question must be gone first.
    property var heldAtLoad: null

    Connections {
        id: loadWatch
        target: null
        ignoreUnknownSignals: true
        function onCallsChanged() {
            if (bench.stage.callsTo("loadShow").length > 0 && testCase.heldAtLoad === null)
                testCase.heldAtLoad = [testCase.page.pendingFolder, testCase.page.pendingName]
        }
    }

    function cleanup() {
        loadWatch.target = null
        heldAtLoad = null
        if (page)
            page.destroy()
        page = null
        wait(0)
    }

    function row(name, subtitle, folder, opens, loaded) {
        return {name: name, subtitle: subtitle, folder: folder, opens: opens, loaded: loaded}
    }

    function threeRows() {
        return [row("Demo Night at The Anchor", "6 songs", "/shows/Demo", true, true),
                row("Tour", "1 song", "/shows/Tour", true, false),
                row("Broken", "this show could not be read", "/shows/Broken", false, false)]
    }

    function build(w, h, properties) {
        bench.shape(w, h)
        const given = properties === undefined ? {} : properties
        given.width = w
        given.height = h
        page = bench.make("ShowsPage", testCase, given)
        verify(page !== null, bench.lastError)
        waitForRendering(page)
        return page
    }

    function makePage(shows, properties) {
        bench.reset()
        bench.stage.shows = shows
        bench.stage.showsFolder = "/srv/shows"
        return build(1280, 800, properties)
    }

    function rowItem(index) {
        const list = findChild(page, "list")
        const item = list.itemAtIndex(index)
        verify(item !== null, "no row " + index)
        return item
    }

    function test_noRows() {
        makePage([])
        const panel = findChild(page, "emptyPanel")
        verify(panel.visible)
        const button = findChild(page, "emptyOpenButton")
        verify(button.visible)
        compare(button.width, 260)
        verify(bench.findShown(page, "No shows here yet.") !== null)
        verify(bench.findShown(page, "Export a show from Ostrabell, then open it here.") !== null)
        // The empty list still takes the rest of the height, so ADD A SHOW stays at the foot.
        const list = findChild(page, "list")
        verify(list.visible)
        verify(list.height > 200, "the list is " + list.height + " high")
        const open = findChild(page, "openShowButton")
        const links = findChild(page, "folderLinks")
        const linksBottom = links.mapToItem(page, 0, links.height).y
        compare(linksBottom, page.height - Theme.pad)
        verify(open.mapToItem(page, 0, 0).y > list.mapToItem(page, 0, list.height).y)
    }

    function test_rows_data() {
        return [
            {tag: "loaded", index: 0, fill: Theme.raised, border: Theme.accent, load: false, onNow: true,
             subtitle: Theme.inkDim},
            {tag: "opens", index: 1, fill: Theme.panel, border: Theme.line, load: true, onNow: false,
             subtitle: Theme.inkDim},
            {tag: "does not open", index: 2, fill: Theme.panel, border: Theme.line, load: false, onNow: false,
             subtitle: Theme.trouble},
        ]
    }

    function test_rows(data) {
        makePage(threeRows())
        verify(!findChild(page, "emptyPanel").visible)
        const item = rowItem(data.index)
        compare(item.color, data.fill)
        compare(item.border.color, data.border)
        compare(findChild(item, "loadButton").visible, data.load)
        compare(findChild(item, "onNow").visible, data.onNow)
        compare(findChild(item, "showSubtitle").color, data.subtitle)
        compare(findChild(item, "showName").text, threeRows()[data.index].name)
        verify(item.height >= Theme.tap + 24)
    }

    // A show is picked by its title: it reads whole at the window's four shapes, beside Load or
    // ON NOW or above them, and nothing in the row lies over it; the rows and the buttons keep
    // inside the page's margins. The page gets what the window leaves it beside the rail or
    // above the bar.
    function test_titleReadsWhole_data() {
        return [
            {tag: "360x800", w: 360, h: 800, pageW: 360, pageH: 800 - 74},
            {tag: "420x860", w: 420, h: 860, pageW: 420, pageH: 860 - 74},
            {tag: "1024x768", w: 1024, h: 768, pageW: 1024 - 168, pageH: 768},
            {tag: "1280x800", w: 1280, h: 800, pageW: 1280 - 168, pageH: 800},
        ]
    }

    function test_titleReadsWhole(data) {
        bench.reset()
        bench.stage.shows = [row("Demo Night at The Anchor", "6 songs", "/shows/Demo", true, false),
                             row("Demo Night at The Anchor", "6 songs", "/shows/Demo2", true, true),
                             row("Onelongwordforatitlethatnophonelinecanholdwhole", "1 song",
                                 "/shows/Long", true, false)]
        build(data.pageW, data.pageH)
        const list = findChild(page, "list")
        for (let i = 0; i < 3; ++i) {
            list.positionViewAtIndex(i, ListView.Contain)
            waitForRendering(page)
            const item = rowItem(i)
            const edge = item.mapToItem(page, item.width, 0).x
            verify(edge <= page.width - Theme.pad + 0.5, "row " + i + " reaches " + edge + " of " + page.width)
            const name = findChild(item, "showName")
            verify(!name.truncated, name.text + " is cut")
            verify(name.contentWidth <= name.width + 0.5, name.text + " runs " + name.contentWidth + " in " + name.width)
            const words = name.mapToItem(item, 0, 0, name.width, name.contentHeight)
            verify(words.y + words.height <= item.height + 0.5, name.text + " runs out of its row")
            for (const other of ["loadButton", "onNow", "showSubtitle"]) {
                const thing = findChild(item, other)
                if (!thing.visible)
                    continue
                const box = thing.mapToItem(item, 0, 0, thing.width, thing.height)
                const apart = box.x >= words.x + words.width || box.x + box.width <= words.x
                              || box.y >= words.y + words.height || box.y + box.height <= words.y
                verify(apart, other + " lies over " + name.text)
                verify(box.y + box.height <= item.height + 0.5, other + " runs out of its row")
            }
        }
        const rescan = findChild(page, "rescanButton")
        const rescanEdge = rescan.mapToItem(page, rescan.width, 0).x
        verify(rescanEdge <= page.width - Theme.pad + 0.5, "Rescan reaches " + rescanEdge + " of " + page.width)
        compare(bench.touchOffenders(page), [])
    }

    // Names and reasons come from files: a title that is markup is shown as typed.
    function test_namesAreShownAsTyped() {
        const markup = '<b>x</b><img src="http://127.0.0.1:9/a.png">'
        makePage([row(markup, "<i>why</i>", "/shows/M", false, false)])
        const name = findChild(rowItem(0), "showName")
        compare(name.textFormat, Text.PlainText)
        compare(name.text, markup)
        compare(findChild(rowItem(0), "showSubtitle").textFormat, Text.PlainText)
    }

    function test_loadThenNotNow() {
        makePage(threeRows())
        verify(!findChild(page, "confirmLayer").visible)
        mouseClick(findChild(rowItem(1), "loadButton"))
        compare(page.pendingName, "Tour")
        compare(page.pendingFolder, "/shows/Tour")
        verify(findChild(page, "confirmLayer").visible)
        compare(findChild(page, "question").text, "Load Tour?")
        compare(findChild(page, "pendingFolder").text, "/shows/Tour")
        mouseClick(findChild(page, "notNowButton"))
        compare(page.pendingFolder, "")
        compare(page.pendingName, "")
        verify(!findChild(page, "confirmLayer").visible)
        compare(bench.stage.callsTo("loadShow"), [])
    }

    function test_loadItEmptiesTheQuestionFirst() {
        makePage(threeRows())
        loadWatch.target = bench.stage
        mouseClick(findChild(rowItem(1), "loadButton"))
        mouseClick(findChild(page, "loadItButton"))
        compare(bench.stage.callsTo("loadShow"), ['loadShow("/shows/Tour")'])
        compare(heldAtLoad, ["", ""])
        verify(!findChild(page, "confirmLayer").visible)
    }

    // Nothing under the question takes a press.
    function test_questionCoversTheList() {
        makePage(threeRows())
        mouseClick(findChild(rowItem(1), "loadButton"))
        bench.stage.clearCalls()
        mouseClick(findChild(page, "rescanButton"))
        mouseClick(findChild(page, "openShowButton"))
        compare(bench.stage.calls, [])
        compare(page.pendingFolder, "/shows/Tour")
    }

    function test_claims() {
        bench.reset()
        bench.stage.shows = threeRows()
        bench.stage.takenShowName = "Tour (2)"
        bench.stage.takenShowFolder = "/shows/Tour (2)"
        build(1280, 800)
        // Claimed at completion, then the back end holds it no longer.
        compare(page.pendingName, "Tour (2)")
        compare(page.pendingFolder, "/shows/Tour (2)")
        compare(bench.stage.callsTo("clearTakenShow"), ["clearTakenShow()"])
        // The back end empties both at once; the fake, one after the other.
        bench.stage.takenShowFolder = ""
        bench.stage.takenShowName = ""
        compare(page.pendingFolder, "/shows/Tour (2)")
        compare(bench.stage.callsTo("clearTakenShow").length, 1)

        // A show brought in while the question is up replaces it; no name asks about "this show".
        bench.stage.takenShowFolder = "/shows/Untitled"
        compare(page.pendingName, "")
        compare(page.pendingFolder, "/shows/Untitled")
        compare(findChild(page, "question").text, "Load this show?")
        compare(bench.stage.callsTo("clearTakenShow").length, 2)
    }

    function test_takeDrop_data() {
        return [
            {tag: "no URLs", urls: [], calls: []},
            {tag: "one", urls: ["file:///stick/Tour.obshow"], calls: ['takeShow("file:///stick/Tour.obshow")']},
            {tag: "three take the first", urls: ["file:///stick/A.obshow", "file:///stick/B.obshow", "file:///stick/C"],
             calls: ['takeShow("file:///stick/A.obshow")']},
        ]
    }

    function test_takeDrop(data) {
        makePage(threeRows())
        page.takeDrop(data.urls)
        compare(bench.stage.callsTo("takeShow"), data.calls)
    }

    function test_theIPadShowsNoPaths() {
        makePage(threeRows(), {desktop: false})
        verify(!findChild(page, "folderLinks").visible)
        mouseClick(findChild(rowItem(1), "loadButton"))
        verify(findChild(page, "confirmLayer").visible)
        verify(!findChild(page, "pendingFolder").visible)
        verify(bench.findShown(page, "/shows/Tour") === null)
    }

    function test_touchSizes_data() {
        return [
            {tag: "420 x 860", w: 420, h: 860, asking: false},
            {tag: "1280 x 800", w: 1280, h: 800, asking: false},
            {tag: "420 x 860, asking", w: 420, h: 860, asking: true},
        ]
    }

    function test_touchSizes(data) {
        bench.reset()
        bench.stage.shows = threeRows()
        build(data.w, data.h)
        if (data.asking) {
            page.offer("Tour", "/shows/Tour")
            waitForRendering(page)
        }
        compare(bench.touchOffenders(page), [])
    }
}
