import QtQuick
import QtTest
import Kelmarra.Ui

// The On stage screen on the fake back end: the header's arithmetic and colours, the bar under
// a thumb, the tabs, the panels, the set list, the tiles, and the sampling switch.
TestCase {
    id: testCase
    name: "RunningPage"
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

    function songRow(index, title, cues, perCue, lengthMs) {
        return {index: index, title: title, select: index + 1, cues: cues, video: 0, perCue: perCue,
                lengthMs: lengthMs}
    }

    // Six songs: the fixture show's kinds and then some, for a list that scrolls.
    function songList() {
        return [songRow(0, "Two Hundred Seconds", 4, false, 200000), songRow(1, "Four Steps", 4, true, 0),
                songRow(2, "Holds On", 2, false, 0), songRow(3, "Silence", 0, false, 0),
                songRow(4, "Three Forty-Seven", 1, false, 227000), songRow(5, "Per Cue With Length", 3, true, 90000),
                songRow(6, "Seven", 1, false, 3725000), songRow(7, "Eight", 1, false, 1000),
                songRow(8, "Nine", 1, false, 1000), songRow(9, "Ten", 1, false, 1000)]
    }

    // The 200 s timeline song armed, 50 s in, running.
    function armTimeline() {
        const s = bench.stage
        s.songs = songList()
        s.armedIndex = 0
        s.armedLine = "Two Hundred Seconds  (1 of 10)"
        s.armedSongMs = 200000
        s.armedPerCue = false
        s.cueCount = 4
        s.cueMarks = [0, 0.25, 0.5, 0.75]
        s.cueIndex = 1
        s.elapsedMs = 50000
        s.clock = "0:50"
        s.cueLine = "Cue 2 of 4"
        s.running = true
    }

    function makePage(w, h) {
        bench.reset()
        armTimeline()
        return build(w, h)
    }

    // The page in a window of that shape, on the fakes as they stand.
    function build(w, h) {
        bench.shape(w === undefined ? 1280 : w, h === undefined ? 800 : h)
        page = bench.make("RunningPage", testCase, {width: w === undefined ? 1280 : w, height: h === undefined ? 800 : h})
        verify(page !== null, bench.lastError)
        waitForRendering(page)
        return page
    }

    function test_progress_data() {
        return [
            {tag: "nothing armed", armed: -1, perCue: false, songMs: 0, cueIndex: -1, cueCount: 0, elapsed: 0, byCue: true, progress: 0},
            {tag: "timeline at 50 of 200 s", armed: 0, perCue: false, songMs: 200000, cueIndex: 1, cueCount: 4, elapsed: 50000, byCue: false, progress: 0.25},
            {tag: "timeline past its end", armed: 0, perCue: false, songMs: 200000, cueIndex: 3, cueCount: 4, elapsed: 250000, byCue: false, progress: 1},
            {tag: "per cue, second of four", armed: 1, perCue: true, songMs: 0, cueIndex: 1, cueCount: 4, elapsed: 0, byCue: true, progress: 0.5},
            {tag: "per cue with a length still counts cues", armed: 5, perCue: true, songMs: 90000, cueIndex: 0, cueCount: 3, elapsed: 60000, byCue: true, progress: 1 / 3},
            {tag: "before the first cue", armed: 1, perCue: true, songMs: 0, cueIndex: -1, cueCount: 4, elapsed: 0, byCue: true, progress: 0},
            {tag: "last cue holds: counts cues", armed: 2, perCue: false, songMs: 0, cueIndex: 0, cueCount: 2, elapsed: 30000, byCue: true, progress: 0.5},
            {tag: "no cues", armed: 3, perCue: false, songMs: 0, cueIndex: -1, cueCount: 0, elapsed: 0, byCue: true, progress: 0},
        ]
    }

    function test_progress(data) {
        makePage()
        const s = bench.stage
        s.armedIndex = data.armed
        s.armedPerCue = data.perCue
        s.armedSongMs = data.songMs
        s.cueIndex = data.cueIndex
        s.cueCount = data.cueCount
        s.elapsedMs = data.elapsed
        compare(page.byCue, data.byCue)
        fuzzyCompare(page.progress, data.progress, 1e-9)
        const scrub = findChild(page, "scrub")
        compare(scrub.height, data.byCue ? 10 : 18)
        compare(findChild(page, "track").height, data.byCue ? 6 : 8)
        compare(findChild(page, "handle").visible, !data.byCue)
        compare(findChild(page, "scrubArea").enabled, !data.byCue)
        tryVerify(function() { return Math.abs(findChild(page, "fill").width - data.progress * scrub.width) < 0.5 }, 1000)
    }

    function test_headerFollowsRunning() {
        makePage(1280, 800)
        const header = findChild(page, "header")
        compare(header.border.color, Theme.good)
        compare(header.border.width, 2)
        compare(findChild(page, "cueLine").color, Theme.good)
        compare(findChild(page, "clock").color, Theme.ink)
        compare(findChild(page, "fill").color, Theme.good)
        // Wide: the clock as large as the title.
        compare(findChild(page, "clock").font.pixelSize, Theme.hero)
        bench.stage.running = false
        compare(header.border.color, Theme.line)
        compare(header.border.width, 1)
        compare(findChild(page, "cueLine").color, Theme.inkDim)
        compare(findChild(page, "clock").color, Theme.inkDim)
        compare(findChild(page, "fill").color, Theme.calm)
    }

    function test_clockASizeSmallerWhenNotWide() {
        makePage(1024, 768)
        compare(findChild(page, "clock").font.pixelSize, Theme.big)
        verify(Theme.big < Theme.hero)
    }

    function test_marks() {
        makePage()
        const marks = findChild(page, "cueMarks")
        compare(marks.count, 4)
        verify(!marks.itemAt(0).visible)
        const track = findChild(page, "track")
        for (let i = 1; i < 4; ++i) {
            verify(marks.itemAt(i).visible)
            fuzzyCompare(marks.itemAt(i).x + 1, track.width * 0.25 * i, 0.001)
        }
        // At a quarter: the mark at 0.25 is passed (dark), the later ones pale.
        compare(marks.itemAt(1).color, "#000000")
        compare(marks.itemAt(1).opacity, 0.45)
        compare(marks.itemAt(2).color, "#ffffff")
        fuzzyCompare(marks.itemAt(2).opacity, 0.30, 1e-6)
    }

    function test_longTitleTakesTwoLines() {
        makePage(420, 860)
        bench.stage.armedLine = "The Longest Title Anybody Ever Gave A Song In This Band, Written Out In Full "
                + "So That It Needs Three Lines Of The Header  (5 of 6)"
        const title = findChild(page, "armedLine")
        compare(title.lineCount, 2)
        verify(title.truncated)
        const header = findChild(page, "header")
        verify(header.height >= title.height + 2 * Theme.pad)
        // A single word too long for the line breaks inside the word.
        bench.stage.armedLine = "Supercalifragilisticexpialidociously"
        compare(title.lineCount, 2)
        verify(title.contentWidth <= title.width)
    }

    // On a phone the title and the cue line are read whole (the demo's longest of each), and
    // nothing below the header moves when either changes to longer or shorter words.
    function test_phoneHeaderReadsWholeAndHoldsStill_data() {
        return [{tag: "360x800", w: 360, h: 800}, {tag: "420x860", w: 420, h: 860}]
    }

    function test_phoneHeaderReadsWholeAndHoldsStill(data) {
        makePage(data.w, data.h)
        const title = findChild(page, "armedLine")
        const cue = findChild(page, "cueLine")
        const clock = findChild(page, "clock")
        const header = findChild(page, "header")
        const tabs = findChild(page, "tabs")
        const words = [["Weigh Anchor", "Cue 1 of 2"], ["Tidewater Waltz  (5 of 6)", "waiting for the first cue"],
                       ["Salt and Smoke  (3 of 6)", "no cues in this song"], ["Set Break", "Cue 12 of 14"]]
        let tabsAt = -1
        let headerHeight = -1
        for (let i = 0; i < words.length; ++i) {
            bench.stage.armedLine = words[i][0]
            bench.stage.cueLine = words[i][1]
            bench.stage.clock = i % 2 ? "12:34" : "0:05"
            waitForRendering(page)
            verify(!title.truncated, words[i][0])
            verify(!cue.truncated, words[i][1])
            verify(title.contentWidth <= title.width)
            verify(cue.contentWidth <= cue.width)
            verify(title.font.pixelSize >= Theme.big, "legible from the stage")
            verify(cue.font.pixelSize >= Theme.title, "legible from the stage")
            // The clock beside the cue line, never over the words.
            const clockLeft = clock.mapToItem(header, 0, 0).x
            verify(cue.mapToItem(header, cue.width, 0).x <= clockLeft)
            verify(title.mapToItem(header, 0, title.height).y <= clock.mapToItem(header, 0, 0).y)
            const at = tabs.mapToItem(page, 0, 0).y
            if (i === 0) {
                tabsAt = at
                headerHeight = header.height
            }
            compare(at, tabsAt)
            compare(header.height, headerHeight)
        }
    }

    // Pointer positions on the bar in page pixels.
    function barPoint(fraction) {
        const scrub = findChild(page, "scrub")
        return scrub.mapToItem(page, scrub.width * fraction, scrub.height / 2)
    }

    // The times sent, in ms.
    function seeks() {
        return bench.stage.callsTo("seekTo").map(function(call) { return Number(call.slice(7, -1)) })
    }

    function test_dragPastBothEnds() {
        makePage()
        const scrub = findChild(page, "scrub")
        const start = barPoint(0.5)
        mousePress(page, start.x, start.y)
        // Within a pixel of the middle of 200 s.
        compare(seeks().length, 1)
        verify(Math.abs(seeks()[0] - 100000) <= 200000 / scrub.width, seeks()[0])
        verify(scrub.dragging)
        const before = barPoint(-0.5)
        mouseMove(page, before.x, before.y)
        compare(scrub.dragAt, 0)
        wait(100)
        compare(bench.stage.callsTo("seekTo").slice(-1), ["seekTo(0)"])
        // The fill follows the thumb, not the clock, which still says 50 s.
        compare(findChild(page, "fill").width, 0)
        const after = barPoint(1.5)
        mouseMove(page, after.x, after.y)
        compare(scrub.dragAt, 1)
        compare(findChild(page, "fill").width, scrub.width)
        mouseRelease(page, after.x, after.y)
        compare(bench.stage.callsTo("seekTo").slice(-1), ["seekTo(200000)"])
        verify(!scrub.dragging)
    }

    function test_movesAreCoalescedToFrames() {
        makePage()
        const scrub = findChild(page, "scrub")
        const start = barPoint(0.1)
        mousePress(page, start.x, start.y)
        // Forty moves inside one event-loop turn: each is followed, one seek goes.
        for (let i = 1; i <= 40; ++i) {
            const at = barPoint(0.1 + i * 0.01)
            mouseMove(page, at.x, at.y, -1)
            fuzzyCompare(scrub.dragAt, 0.1 + i * 0.01, 0.002)
        }
        compare(bench.stage.callsTo("seekTo").length, 1) // the press's
        wait(100)
        const seeks = bench.stage.callsTo("seekTo")
        verify(seeks.length === 2, seeks.join(" "))
        // The latest position, 0.5 of 200 s.
        const ms = Number(seeks[1].slice(7, -1))
        verify(Math.abs(ms - 100000) <= 200000 / scrub.width, seeks[1])
        const end = barPoint(0.6)
        mouseRelease(page, end.x, end.y)
        compare(bench.stage.callsTo("seekTo").length, 3)
    }

    function test_cancelSendsNothing() {
        makePage()
        const scrub = findChild(page, "scrub")
        const start = barPoint(0.3)
        mousePress(page, start.x, start.y)
        const moved = barPoint(0.6)
        mouseMove(page, moved.x, moved.y, -1)
        // The song changes under the thumb: the bar is no longer draggable and the drag ends.
        bench.stage.armedPerCue = true
        verify(!scrub.dragging)
        wait(100)
        mouseRelease(page, moved.x, moved.y)
        compare(seeks().length, 1) // the press's alone
        verify(Math.abs(seeks()[0] - 60000) <= 200000 / scrub.width, seeks()[0])
        // The bar follows the show again.
        compare(scrub.shown, page.progress)
    }

    function test_seekToXAtNoWidth() {
        makePage()
        const scrub = findChild(page, "scrub")
        scrub.width = 0
        scrub.seekToX(10)
        scrub.seekToX(0)
        compare(bench.stage.callsTo("seekTo"), [])
    }

    function test_tabsFollowPresent() {
        makePage()
        const repeater = findChild(page, "tabRepeater")
        compare(repeater.count, 3)
        const labels = [repeater.itemAt(0), repeater.itemAt(1), repeater.itemAt(2)].map(function(t) { return t.modelData.label })
        compare(labels, ["Stage", "Songs", "Status"])
        const row = findChild(page, "tabs")
        for (let i = 0; i < 3; ++i)
            fuzzyCompare(repeater.itemAt(i).width, (row.width - 2 * 6) / 3, 0.5)
        compare(repeater.itemAt(0).height, Theme.tap * 0.72)
        bench.app.present = true
        compare(repeater.count, 4)
        compare(repeater.itemAt(3).modelData.key, "app")
        waitForRendering(page)
        for (let j = 0; j < 4; ++j)
            fuzzyCompare(repeater.itemAt(j).width, (row.width - 3 * 6) / 4, 0.5)
        // The panel stays where it was when the App tab goes.
        page.panel = "app"
        bench.app.present = false
        compare(repeater.count, 3)
        compare(page.panel, "app")
        compare(page.panelIndex, 3)
    }

    function test_tabClicks() {
        makePage()
        const songs = findChild(page, "tab_songs")
        mouseClick(songs)
        compare(page.panel, "songs")
        verify(songs.on)
        verify(songs.border.color === Theme.accent)
        mouseClick(findChild(page, "tab_status"))
        compare(page.panel, "status")
    }

    function test_dots_data() {
        return [
            {tag: "nothing wrong", lights: "", midi: "", faults: 0, status: false, app: false},
            {tag: "lights", lights: "The lights would not open.", midi: "", faults: 0, status: true, app: false},
            {tag: "midi", lights: "", midi: "no such port", faults: 0, status: true, app: false},
            {tag: "both: one dot", lights: "x", midi: "y", faults: 0, status: true, app: false},
            {tag: "a show check fault", lights: "", midi: "", faults: 1, status: false, app: true},
        ]
    }

    function test_dots(data) {
        bench.reset()
        armTimeline()
        bench.stage.lightsFault = data.lights
        bench.stage.midiFault = data.midi
        bench.app.present = true
        bench.app.checkFaults = data.faults
        build()
        compare(findChild(page, "dot_status").visible, data.status)
        compare(findChild(page, "dot_app").visible, data.app)
        verify(!findChild(page, "dot_stage").visible)
        verify(!findChild(page, "dot_songs").visible)
        // The dot shows whichever tab is on.
        page.panel = "status"
        compare(findChild(page, "dot_status").visible, data.status)
    }

    function test_panels_data() {
        return [
            {tag: "stage", panel: "stage", index: 0, shown: "stageView"},
            {tag: "songs", panel: "songs", index: 1, shown: "songList"},
            {tag: "status", panel: "status", index: 2, shown: "statusPanel"},
            {tag: "app", panel: "app", index: 3, shown: "appPanel"},
            {tag: "a word naming no tab", panel: "lights", index: 2, shown: "statusPanel"},
        ]
    }

    function test_panels(data) {
        makePage()
        page.panel = data.panel
        compare(page.panelIndex, data.index)
        for (const name of ["stageView", "songList", "statusPanel", "appPanel"])
            compare(findChild(page, name).visible, name === data.shown, name)
    }

    function test_appPanelGetsTheLink() {
        bench.reset()
        armTimeline()
        bench.app.link = bench.preview // any object: the panel is handed what the back end gives
        build()
        compare(findChild(page, "appPanel").link, bench.preview)
        compare(findChild(page, "appPanel").showTransport, false)
    }

    function test_songRows_data() {
        return [
            {tag: "timeline 3:47, one cue has no singular", index: 4, length: "3:47", cues: "1 cues"},
            {tag: "per cue with a length", index: 5, length: "by cue", cues: "3 cues"},
            {tag: "last cue holds", index: 2, length: "open", cues: "2 cues"},
            {tag: "over an hour", index: 6, length: "1:02:05", cues: "1 cues"},
        ]
    }

    function test_songRows(data) {
        makePage()
        page.panel = "songs"
        const list = findChild(page, "songList")
        list.positionViewAtIndex(data.index, ListView.Contain)
        waitForRendering(page)
        const row = findChild(list, "song_" + data.index)
        verify(row !== null)
        compare(findChild(row, "songLength").text, data.length)
        verify(bench.findShown(row, data.cues) !== null)
    }

    function test_armedRowAndArming() {
        makePage()
        page.panel = "songs"
        waitForRendering(page)
        const list = findChild(page, "songList")
        const first = findChild(list, "song_0")
        const second = findChild(list, "song_1")
        verify(first.on)
        compare(first.border.color, Theme.accent)
        verify(findChild(first, "songTitle").font.bold)
        verify(!second.on)
        mouseClick(second)
        compare(bench.stage.callsTo("armSongAt"), ["armSongAt(1)"])
        // The highlight waits for the back end.
        verify(first.on)
        mouseClick(first)
        compare(bench.stage.callsTo("armSongAt"), ["armSongAt(1)", "armSongAt(0)"])
        bench.stage.armedIndex = -1
        verify(!first.on && !second.on)
    }

    function test_setListKeepsItsPlaceAcrossTriggers() {
        makePage(1280, 540)
        page.panel = "songs"
        waitForRendering(page)
        const list = findChild(page, "songList")
        list.contentY = list.contentHeight - list.height
        const scrolled = list.contentY
        verify(scrolled > 0)
        const lastRow = list.itemAtIndex(9)
        verify(lastRow !== null)
        // Each trigger hands out the same rows as a new list.
        for (let i = 0; i < 5; ++i) {
            bench.stage.songs = songList()
            bench.stage.armedIndex = i % 2
            bench.stage.changed()
        }
        waitForRendering(page)
        compare(list.contentY, scrolled)
        // Not rebuilt: the same row, not a new one in its place.
        verify(list.itemAtIndex(9) === lastRow)
        // A row that really changed is taken.
        const changed = songList()
        changed[9].title = "Ten, renamed"
        bench.stage.songs = changed
        bench.stage.changed()
        compare(page.songRows[9].title, "Ten, renamed")
        list.positionViewAtIndex(9, ListView.Contain)
        waitForRendering(page)
        compare(findChild(list.itemAtIndex(9), "songTitle").text, "Ten, renamed")
    }

    function test_tiles_data() {
        return [
            {tag: "wide: four across", w: 1280, h: 800, columns: 4},
            {tag: "phone: two by two", w: 420, h: 860, columns: 2},
            {tag: "upright tablet: two", w: 1024, h: 768, columns: 2},
        ]
    }

    function test_tiles(data) {
        bench.reset()
        armTimeline()
        // A tile whose detail runs long makes its row-mate as tall.
        bench.stage.midiTile = {label: "Stage Nerro", health: "good", headline: "Arriving",
                                detail: "Stage Nerro is open and has sent a great deal, cue after cue after cue, all evening long, without a pause"}
        bench.stage.showTile = {label: "Show", health: "good", headline: "Running", detail: "Two"}
        build(data.w, data.h)
        page.panel = "status"
        waitForRendering(page)
        const tiles = findChild(page, "tiles")
        compare(tiles.count, 4)
        const y0 = tiles.itemAt(0).y
        let firstRow = 0
        for (let i = 0; i < 4; ++i) {
            if (tiles.itemAt(i).y === y0)
                ++firstRow
        }
        compare(firstRow, data.columns)
        compare(tiles.itemAt(0).height, tiles.itemAt(1).height)
        verify(tiles.itemAt(1).implicitHeight > tiles.itemAt(0).implicitHeight - 0.5)
        fuzzyCompare(tiles.itemAt(0).width, tiles.itemAt(1).width, 1)
        compare(tiles.itemAt(0).fact.headline, "Running")
        // Read again on the tick.
        bench.stage.showTile = {label: "Show", health: "waiting", headline: "Standing by", detail: "Two"}
        compare(tiles.itemAt(0).fact.headline, "Standing by")
    }

    // Every tile's words can be read whole, above the transport, at the window's four shapes:
    // the page gets what the window leaves it beside the rail or above the bar. A tile that
    // does not fit is scrolled to, the way a thumb does; one under the buttons is never read.
    function test_everyTileReadsAboveTheTransport_data() {
        return [
            {tag: "360x800", w: 360, h: 800, pageW: 360, pageH: 800 - 74},
            {tag: "420x860", w: 420, h: 860, pageW: 420, pageH: 860 - 74},
            {tag: "1024x768", w: 1024, h: 768, pageW: 1024 - 168, pageH: 768},
            {tag: "1280x800", w: 1280, h: 800, pageW: 1280 - 168, pageH: 800},
        ]
    }

    function test_everyTileReadsAboveTheTransport(data) {
        bench.reset()
        armTimeline()
        // The demo's own words with no lights plugged in and no screen.
        bench.stage.showTile = {label: "Show", health: "good", headline: "Running", detail: "Two Hundred Seconds"}
        bench.stage.midiTile = {label: "Stage Nerro", health: "waiting", headline: "By hand",
                                detail: "No MIDI socket picked. Fire cues from this screen, or choose one on Tonight."}
        bench.stage.lightsTile = {label: "Lights", health: "waiting", headline: "Not plugged in",
                                  detail: "Nothing is going to the lights. Pick where they are on Tonight."}
        bench.stage.wallTile = {label: "Wall", health: "waiting", headline: "Off",
                                detail: "No screen tonight. Turn the wall on from Tonight."}
        bench.shape(data.w, data.h)
        page = bench.make("RunningPage", testCase, {width: data.pageW, height: data.pageH})
        verify(page !== null, bench.lastError)
        page.panel = "status"
        waitForRendering(page)
        const panel = findChild(page, "statusPanel")
        const transport = findChild(page, "transport")
        const tiles = findChild(page, "tiles")
        compare(tiles.count, 4)
        const view = panel.mapToItem(page, 0, 0, panel.width, panel.height)
        const buttons = transport.mapToItem(page, 0, 0, transport.width, transport.height)
        verify(view.y + view.height <= buttons.y + 0.5,
               "the panel reaches " + (view.y + view.height) + ", the transport starts at " + buttons.y)
        const last = tiles.itemAt(3).mapToItem(page, 0, 0, 1, tiles.itemAt(3).height)
        const runsPast = last.y + last.height > view.y + view.height + 0.5
        for (let i = 0; i < 4; ++i) {
            const tile = tiles.itemAt(i)
            verify(!findChild(tile, "detail").truncated, tile.fact.label)
            // Dragged up a little at a time until the tile shows whole, or nothing moves.
            let box = tile.mapToItem(page, 0, 0, tile.width, tile.height)
            for (let tries = 0; tries < 20 && box.y + box.height > view.y + view.height + 0.5; ++tries) {
                mouseDrag(panel, panel.width / 2, panel.height - 10, 0, -Math.min(panel.height - 20, 80))
                waitForRendering(page)
                box = tile.mapToItem(page, 0, 0, tile.width, tile.height)
            }
            verify(box.y >= view.y - 0.5 && box.y + box.height <= view.y + view.height + 0.5,
                   tile.fact.label + " lies at " + box.y + ".." + (box.y + box.height) + ", the panel shows "
                   + view.y + ".." + (view.y + view.height))
        }
        // Where the tiles run past the panel, what lies past its edge is not drawn: a tile
        // half scrolled out shows no words over the transport.
        if (runsPast)
            verify(panel.clip, "the panel draws outside itself")
    }

    function test_lowWindowPutsTheTransportBeside() {
        makePage(1280, 540)
        const box = findChild(page, "panelBox")
        compare(box.columns, 2)
        cleanup()
        makePage(420, 860)
        compare(findChild(page, "panelBox").columns, 1)
    }

    function test_sampling() {
        makePage()
        compare(bench.preview.callsTo("setWatching"), ["setWatching(true)"])
        page.panel = "songs"
        compare(bench.preview.callsTo("setWatching").slice(-1), ["setWatching(false)"])
        page.panel = "status"
        page.panel = "stage"
        compare(bench.preview.callsTo("setWatching").slice(-1), ["setWatching(true)"])
        verify(bench.preview.watching)
        page.destroy()
        page = null
        wait(0)
        compare(bench.preview.callsTo("setWatching").slice(-1), ["setWatching(false)"])
        verify(!bench.preview.watching)
    }

    // Show and back-end words are drawn as typed: markup neither styles nor fetches anything.
    function test_everyTextIsPlain() {
        bench.reset()
        armTimeline()
        const markup = "<b>x</b><img src=\"http://127.0.0.1:9/a.png\">"
        bench.stage.armedLine = markup
        const rows = songList()
        rows[0].title = markup
        bench.stage.songs = rows
        bench.preview.fixtures = [{x: 0.5, y: 0.5, label: markup, heads: 1, aimed: false}]
        build(1280, 800)
        compare(findChild(page, "armedLine").text, markup)
        const texts = []
        function walk(item) {
            if (item.hasOwnProperty("textFormat") && item.hasOwnProperty("font"))
                texts.push(item)
            for (let i = 0; i < item.children.length; ++i)
                walk(item.children[i])
        }
        page.panel = "songs"
        waitForRendering(page)
        walk(page)
        verify(texts.length > 10)
        for (const text of texts)
            compare(text.textFormat, Text.PlainText, "\"" + text.text + "\"")
    }

    function test_touchSizes_data() {
        return [
            {tag: "420 x 860, stage", w: 420, h: 860, panel: "stage"},
            {tag: "420 x 860, songs", w: 420, h: 860, panel: "songs"},
            {tag: "1280 x 800, songs", w: 1280, h: 800, panel: "songs"},
            {tag: "1280 x 800, status", w: 1280, h: 800, panel: "status"},
        ]
    }

    function test_touchSizes(data) {
        makePage(data.w, data.h)
        bench.app.present = true
        page.panel = data.panel
        waitForRendering(page)
        compare(bench.touchOffenders(page), [])
    }
}
