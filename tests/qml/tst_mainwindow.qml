import QtQuick
import QtTest
import Kelmarra.Ui

// The main window bound to a real stage controller: its shape, its pages by name, the
// feedback line and what it shows as the triggers come.
TestCase {
    id: testCase
    name: "MainWindow"
    // A test case hides itself by default; the windows it makes are its own.
    visible: true

    property var window: null
    property real hiddenAt: 0

    TextMetrics {
        id: metrics
    }

    Connections {
        id: lineWatch
        target: null
        ignoreUnknownSignals: true
        function onVisibleChanged() {
            if (!lineWatch.target.visible)
                testCase.hiddenAt = Date.now()
        }
    }

    function makeWindow(width, height) {
        const component = Qt.createComponent("qrc:/qt/qml/Kelmarra/Ui/qml/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        const made = component.createObject(null)
        verify(made !== null)
        window = made
        if (width !== undefined)
            resize(width, height)
        waitForRendering(made.contentItem)
        return made
    }

    // A window that is up takes its new size when the platform has answered: the size reads
    // back at once, but what binds to it follows the resize event.
    function resize(width, height) {
        window.width = width
        window.height = height
        tryCompare(window.contentItem, "width", width)
        tryCompare(window.contentItem, "height", height)
    }

    function cleanup() {
        lineWatch.target = null
        if (window)
            window.destroy()
        window = null
        wait(0)
        stage.report("")
        Theme.compact = true
        Theme.wide = false
        Theme.low = false
    }

    function pageItem() {
        return findChild(window, "pages").item
    }

    // Clicks the bar's cell of a screen: six cells share the bar's width.
    function clickBar(index) {
        const bar = findChild(window, "bar")
        verify(bar.visible)
        mouseClick(bar, bar.width * (index + 0.5) / 6, bar.height / 2)
    }

    function test_bindingsFollowATrigger() {
        makeWindow()
        compare(window.page, "running")
        compare(window.width, 420)
        compare(window.height, 860)
        compare(window.title, "Kelmarra")
        compare(pageItem().objectName, "runningPage")

        var armed = findChild(window, "armedLine")
        var cue = findChild(window, "cueLine")
        compare(armed.text, "Opener  (1 of 2)")
        compare(cue.text, "waiting for the first cue")
        // The activity list is the controller's and keeps what earlier cases did, up to 8 lines.
        const before = stage.activity.length

        stage.armSongAt(1)
        compare(armed.text, "Closer  (2 of 2)")
        compare(stage.activity.length, Math.min(8, before + 1))
        compare(stage.activity[0], "armed song 2 by hand")
        // The same words on the feedback line.
        compare(findChild(window, "flashText").text, "armed song 2 by hand")
        verify(findChild(window, "flashBar").visible)

        // The cue line is read again on the controller's tick.
        stage.fireCue(1)
        tryCompare(cue, "text", "Cue 2 of 2", 2000)
        compare(stage.activity[0], "cue 2 by hand")
        compare(stage.activity.length, Math.min(8, before + 2))
        compare(findChild(window, "tiles").count, 4)
    }

    function test_breakpoints_data() {
        return [
            {tag: "420 x 860", w: 420, h: 860, low: false, narrow: true, compact: true, wide: false},
            {tag: "760 x 860", w: 760, h: 860, low: false, narrow: false, compact: false, wide: false},
            {tag: "759 x 860", w: 759, h: 860, low: false, narrow: true, compact: true, wide: false},
            {tag: "559 x 559", w: 559, h: 559, low: true, narrow: true, compact: true, wide: false},
            {tag: "560 x 559", w: 560, h: 559, low: true, narrow: false, compact: true, wide: false},
            {tag: "700 x 559", w: 700, h: 559, low: true, narrow: false, compact: true, wide: true},
            {tag: "700 x 560", w: 700, h: 560, low: false, narrow: true, compact: true, wide: false},
            {tag: "900 x 560", w: 900, h: 560, low: false, narrow: false, compact: false, wide: false},
            {tag: "890 x 410", w: 890, h: 410, low: true, narrow: false, compact: true, wide: true},
            {tag: "1024 x 768", w: 1024, h: 768, low: false, narrow: false, compact: false, wide: false},
            {tag: "1100 x 768", w: 1100, h: 768, low: false, narrow: false, compact: false, wide: true},
            {tag: "1280 x 800", w: 1280, h: 800, low: false, narrow: false, compact: false, wide: true},
        ]
    }

    function test_breakpoints(data) {
        makeWindow(data.w, data.h)
        compare(window.width, data.w)
        compare(window.height, data.h)
        compare(window.low, data.low)
        compare(window.narrow, data.narrow)
        compare(window.compact, data.compact)
        compare(window.wide, data.wide)
        compare(Theme.low, data.low)
        compare(Theme.compact, data.compact)
        compare(Theme.wide, data.wide)
        compare(findChild(window, "bar").visible, data.narrow)
        compare(findChild(window, "rail").visible, !data.narrow)
        const rail = findChild(window, "rail")
        if (!data.narrow) {
            compare(rail.width, 168)
            compare(rail.height, data.h)
        }
    }

    function test_theSmallestWindow() {
        makeWindow()
        compare(window.minimumWidth, 320)
        compare(window.minimumHeight, 480)
    }

    // Qt's file picker's controls are drawn under the page in the window's first frame, so
    // that the first Open a show does not set up their drawing: nobody may see them.
    function test_thePickersControlsAreDrawnUnseen_data() {
        return [
            {tag: "bar", width: 420, height: 860, page: "running"},
            {tag: "rail", width: 1280, height: 800, page: "shows"},
        ]
    }

    function test_thePickersControlsAreDrawnUnseen(data) {
        makeWindow(data.width, data.height)
        window.page = data.page
        const warmUp = findChild(window, "pickerWarmUp")
        const without = grabImage(window.contentItem)
        warmUp.active = true
        verify(warmUp.item !== null)
        verify(warmUp.item.width > 0 && warmUp.item.height > 0)
        const drawn = grabImage(window.contentItem)
        verify(drawn.equals(without), "the controls show through")
    }

    function test_safeAreaInsets() {
        skip("Qt 6.4 has no SafeArea (it came in 6.9): the window's insets are 0 on every platform here")
    }

    function test_eachPickLoadsItsPage_data() {
        return [
            {tag: "shows", index: 0, object: "showsPage"},
            {tag: "tonight", index: 1, object: "tonightPage"},
            {tag: "lights", index: 2, object: "lightsPage"},
            {tag: "running", index: 3, object: "runningPage"},
            {tag: "remote", index: 4, object: "remotePage"},
            {tag: "settings", index: 5, object: "settingsPage"},
        ]
    }

    function test_eachPickLoadsItsPage(data) {
        makeWindow()
        window.page = data.index === 3 ? "remote" : "running"
        clickBar(data.index)
        compare(window.page, data.tag)
        compare(pageItem().objectName, data.object)
        compare(findChild(window, "bar").current, data.tag)
        // The page fills what the navigation leaves.
        compare(pageItem().width, window.width)
    }

    function test_anUnknownNameShowsOnStage_data() {
        return [
            {tag: "a capital letter", page: "Lights"},
            {tag: "nothing", page: ""},
            {tag: "another word", page: "backstage"},
        ]
    }

    function test_anUnknownNameShowsOnStage(data) {
        makeWindow()
        window.page = "shows"
        window.page = data.page
        compare(pageItem().objectName, "runningPage")
        const cells = findChild(findChild(window, "bar"), "cells")
        compare(cells.count, 6)
        for (let i = 0; i < cells.count; ++i)
            verify(!cells.itemAt(i).marked, "item " + i + " is marked")
    }

    function test_choosingTheSamePageAgainRebuildsNothing() {
        makeWindow()
        const first = pageItem()
        window.page = "backstage" // the On stage page again
        compare(pageItem(), first)
        clickBar(3)
        compare(pageItem(), first)
    }

    function test_theLineStaysFourSecondsAfterTheLatestWords() {
        makeWindow()
        const bar = findChild(window, "flashBar")
        const text = findChild(window, "flashText")
        verify(!bar.visible)
        lineWatch.target = bar
        stage.report("first words")
        verify(bar.visible)
        compare(text.text, "first words")
        wait(1000)
        stage.report("second words")
        const second = Date.now()
        compare(text.text, "second words")
        tryVerify(function() { return !bar.visible }, 8000)
        const shown = hiddenAt - second
        // Four seconds after the second words, not after the first (the timer runs in frames).
        verify(shown >= 3950, "hidden " + shown + " ms after the second words")
        verify(shown < 5500, "hidden " + shown + " ms after the second words")
        compare(window.flash, "")
    }

    function test_emptyWordsHideTheLineAtOnce() {
        makeWindow()
        const bar = findChild(window, "flashBar")
        stage.report("something happened")
        verify(bar.visible)
        stage.report("")
        verify(!bar.visible)
    }

    function test_theLineShowsWordsAsWritten() {
        makeWindow()
        const text = findChild(window, "flashText")
        const words = "<b>Stage left</b> <img src=\"x.png\">"
        stage.report(words)
        metrics.font = text.font
        metrics.text = words
        fuzzyCompare(text.contentWidth, metrics.advanceWidth, 1)
    }

    // Nothing that can be pressed moves while the line comes and goes: it floats over the top
    // of the page in every shape, and the page keeps its place and its size.
    function test_theLineFloatsOverThePage_data() {
        return [
            {tag: "420x860", w: 420, h: 860},
            {tag: "360x800", w: 360, h: 800},
            {tag: "1024x768", w: 1024, h: 768},
            {tag: "1280x800", w: 1280, h: 800},
            {tag: "on its side", w: 890, h: 410},
        ]
    }

    function test_theLineFloatsOverThePage(data) {
        makeWindow(data.w, data.h)
        const pages = findChild(window, "pages")
        const bar = findChild(window, "flashBar")
        const column = findChild(window, "screenColumn")
        const before = pages.mapToItem(window.contentItem, 0, 0)
        const height = pages.height
        stage.report("armed song 2 from the console")
        waitForRendering(window.contentItem)
        verify(bar.visible)
        compare(pages.height, height)
        const after = pages.mapToItem(window.contentItem, 0, 0)
        compare(after.x, before.x)
        compare(after.y, before.y)
        compare(bar.mapToItem(window.contentItem, 0, 0).y, before.y)
        compare(bar.width, column.width)
        const text = findChild(window, "flashText")
        if (Theme.low)
            compare(bar.height, Math.max(32, text.implicitHeight + Theme.gap))
        else
            compare(bar.height, Math.max(40, text.implicitHeight + 2 * Theme.gap))
        verify(bar.z >= 10)
        stage.report("")
        waitForRendering(window.contentItem)
        compare(pages.height, height)
        compare(pages.mapToItem(window.contentItem, 0, 0).y, before.y)
    }

    // The armed song's title is what a person looks for when something has just been said: the
    // line lies over none of the On stage header while it shows, and the header stays where
    // it was when the line goes.
    function test_theLineCoversNoneOfTheHeader_data() {
        return [
            {tag: "360x800", w: 360, h: 800},
            {tag: "420x860", w: 420, h: 860},
            {tag: "1024x768", w: 1024, h: 768},
            {tag: "1280x800", w: 1280, h: 800},
            {tag: "on its side", w: 890, h: 410},
        ]
    }

    function test_theLineCoversNoneOfTheHeader(data) {
        makeWindow(data.w, data.h)
        const bar = findChild(window, "flashBar")
        const header = findChild(pageItem(), "header")
        verify(header !== null)
        const before = header.mapToItem(window.contentItem, 0, 0)
        stage.report("Every light on. Walk the stage.")
        waitForRendering(window.contentItem)
        verify(bar.visible)
        compare(findChild(window, "flashText").lineCount, 1)
        const barBottom = bar.mapToItem(window.contentItem, 0, bar.height).y
        const top = header.mapToItem(window.contentItem, 0, 0)
        verify(top.y >= barBottom, "the header starts at " + top.y + ", under a line that ends at " + barBottom)
        compare(top.x, before.x)
        compare(top.y, before.y)
        stage.report("")
        waitForRendering(window.contentItem)
        compare(header.mapToItem(window.contentItem, 0, 0).y, before.y)
    }

    // A tap on the line is a tap on what lies under it, and it takes the line away.
    function test_aTapOnTheLineReachesThePage() {
        makeWindow(1280, 800)
        const bar = findChild(window, "flashBar")
        const under = createTemporaryQmlObject("import QtQuick; MouseArea { property int taps: 0; "
                                               + "width: 300; height: 30; onClicked: taps++ }",
                                               pageItem())
        stage.report("armed song 2 from the console")
        waitForRendering(window.contentItem)
        verify(bar.visible)
        mouseClick(bar, 150, 15)
        compare(under.taps, 1)
        verify(!bar.visible)
        compare(window.flash, "")
    }

    // An instruction is read whole: it wraps onto as many lines as it needs.
    function test_aLongInstructionWraps_data() {
        return [
            {tag: "360x800", w: 360, h: 800},
            {tag: "420x860", w: 420, h: 860},
        ]
    }

    function test_aLongInstructionWraps(data) {
        makeWindow(data.w, data.h)
        const bar = findChild(window, "flashBar")
        const text = findChild(window, "flashText")
        const words = "Point it at the FRONT LEFT corner of the stage with the arrows, then press Mark."
        stage.report(words)
        waitForRendering(window.contentItem)
        verify(text.lineCount > 1, "one line of " + text.width + " px")
        verify(!text.truncated)
        verify(text.height <= bar.height)
        metrics.font = text.font
        metrics.text = words
        verify(text.lineCount * text.width >= metrics.advanceWidth)
    }

    function test_tonightShowsTheShowCheck() {
        makeWindow()
        clickBar(1)
        // The stage app's panels are made in the frames after the page's own, their rows too:
        // wait until the whole of them is there.
        tryVerify(function () {
            const panels = findChild(pageItem(), "stageAppPanels")
            return panels !== null && panels.status === Loader.Ready
        }, 5000)
        const tiles = findChild(pageItem(), "showCheck")
        compare(stage.app.showCheck.length, 8)
        tryCompare(tiles, "count", 8, 5000)
        for (let i = 0; i < 8; ++i)
            compare(tiles.itemAt(i).fact.headline, stage.app.showCheck[i].headline)
    }

    function test_showTakenOnShowsKeepsThePage() {
        makeWindow()
        window.page = "shows"
        const shows = pageItem()
        compare(shows.objectName, "showsPage")
        stage.showTaken("Golden Hour", "/nowhere/Golden Hour")
        compare(pageItem(), shows)
    }

    function test_showTakenElsewhereBuildsShows() {
        makeWindow()
        window.page = "tonight"
        compare(pageItem().objectName, "tonightPage")
        stage.showTaken("Golden Hour", "/nowhere/Golden Hour")
        compare(window.page, "shows")
        compare(pageItem().objectName, "showsPage")
    }

    function test_aShowBroughtInElsewhereIsClaimedOnShows() {
        makeWindow()
        clickBar(5)
        compare(window.page, "settings")
        // A show already in the shows folder is taken where it lies: nothing is written.
        const folder = Qt.resolvedUrl("../data/shows").toString().replace(/^file:\/\//, "")
        const before = stage.showsFolder
        stage.showsFolder = folder
        stage.takeShow(folder + "/minimal")
        tryCompare(window, "page", "shows", 10000)
        // The fresh Shows screen asks about it at once.
        compare(pageItem().pendingFolder, folder + "/minimal")
        verify(findChild(pageItem(), "confirmLayer").visible)
        compare(findChild(pageItem(), "question").text, "Load minimal?")
        // Claimed: the controller holds it no longer.
        compare(stage.takenShowFolder, "")
        compare(stage.takenShowName, "")
        stage.showsFolder = before
    }

    function test_crossingABreakpointKeepsThePage() {
        makeWindow()
        window.page = "settings"
        const settings = pageItem()
        resize(1024, 768)
        verify(findChild(window, "rail").visible)
        compare(pageItem(), settings)
        compare(pageItem().width, 1024 - 168)
        resize(1024, 480)
        compare(pageItem(), settings)
        resize(420, 860)
        verify(findChild(window, "bar").visible)
        compare(pageItem(), settings)
    }

    function test_theBarStaysUsableUnderTheSheet() {
        makeWindow()
        clickBar(5)
        const sheet = findChild(pageItem(), "licencesSheet")
        verify(!sheet.showing)
        // The button lies below the fold of a phone-shaped window.
        const flick = findChild(pageItem(), "flick")
        tryVerify(function() { return flick.contentHeight > flick.height })
        flick.contentY = flick.contentHeight - flick.height
        mouseClick(findChild(pageItem(), "licencesButton"))
        verify(sheet.showing)
        // The sheet covers the screen, not the window's navigation.
        clickBar(3)
        compare(window.page, "running")
        clickBar(5)
        verify(!findChild(pageItem(), "licencesSheet").showing)
    }
}
