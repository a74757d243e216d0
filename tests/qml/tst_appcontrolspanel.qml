import QtQuick
import QtTest
import Kelmarra.Ui

// The MIDI control map with learn, on the fake stage.app: each press is one call, the waiting
// row follows the controller's `learning`, the right-hand strip belongs to Reset.
TestCase {
    id: testCase
    name: "AppControlsPanel"
    width: 900
    height: 900
    visible: true
    when: windowShown

    function init() {
        failOnWarning(/.?/)
        bench.reset()
        bench.shape(1280, 800)
    }

    function row(key, label, extra) {
        return Object.assign({ key: key, label: label, action: key.split(":")[0], known: true, kind: "",
                               number: -1, bound: false, binding: "", learned: false, fromBundle: false },
                             extra || {})
    }

    function setRows() {
        bench.app.midiControlChannel = 10
        bench.app.midiLive = true
        bench.app.midiRows = [
            row("page:quiz", "Page: quiz"),
            row("app.visible:true", "Show", { kind: "cc", number: 20, bound: true, binding: "CC 20",
                                               learned: true, fromBundle: true }),
            row("app.reload", "Reload", { kind: "note", number: 36, bound: true, binding: "Note 36", fromBundle: true }),
            row("fog.burst", "Unknown: fog.burst", { known: false, kind: "pc", number: 0, bound: true,
                                                     binding: "Program 0", learned: true, fromBundle: true })
        ]
    }

    // The panel as the Tonight page holds it: bound to stage.app, its presses passed on.
    function makePanel() {
        const panel = bench.make("AppControlsPanel", testCase, { width: 860 })
        verify(panel !== null, bench.lastError)
        const app = bench.app
        panel.channel = Qt.binding(function () { return app.midiControlChannel })
        panel.live = Qt.binding(function () { return app.midiLive })
        panel.learning = Qt.binding(function () { return app.learning })
        panel.learnNote = Qt.binding(function () { return app.learnNote })
        panel.rows = Qt.binding(function () { return app.midiRows })
        panel.appLoaded = Qt.binding(function () { return app.present })
        panel.learnPressed.connect(function (key) { app.beginLearn(key) })
        panel.resetPressed.connect(function (key) { app.resetLearn(key) })
        panel.stopLearningPressed.connect(function () { app.cancelLearn() })
        panel.putAllBackPressed.connect(function () { app.resetAllLearn() })
        waitForRendering(panel)
        return panel
    }

    function rowItem(panel, key) {
        const item = findChild(panel, "midiRow:" + key)
        verify(item !== null, key)
        return item
    }

    function test_channelLine_data() {
        return [
            { tag: "listening", channel: 10, live: true, words: "Channel 10, listening.", colour: Theme.inkDim },
            { tag: "no port", channel: 10, live: false, words: "Channel 10, no port open.", colour: Theme.trouble },
            { tag: "none declared", channel: 0, live: false, words: "This show declares no control channel.",
              colour: Theme.inkDim }
        ]
    }

    function test_channelLine(data) {
        setRows()
        bench.app.midiControlChannel = data.channel
        bench.app.midiLive = data.live
        const panel = makePanel()
        const line = findChild(panel, "channelLine")
        compare(line.text, data.words)
        verify(Qt.colorEqual(line.color, data.colour), String(line.color))
        panel.destroy()
    }

    function test_rowsAsDrawn() {
        setRows()
        const panel = makePanel()
        const page = rowItem(panel, "page:quiz")
        compare(findChild(page, "rowBinding").text, "not set")
        verify(Qt.colorEqual(findChild(page, "rowBinding").color, Theme.calm))
        verify(!findChild(page, "rowLearned").visible)
        verify(!findChild(page, "rowReset").visible)
        compare(page.height, Theme.tap)
        const shown = rowItem(panel, "app.visible:true")
        compare(findChild(shown, "rowBinding").text, "CC 20")
        verify(Qt.colorEqual(findChild(shown, "rowBinding").color, Theme.ink))
        verify(findChild(shown, "rowLearned").visible)
        verify(findChild(shown, "rowReset").visible)
        const reload = rowItem(panel, "app.reload")
        compare(findChild(reload, "rowBinding").text, "Note 36")
        verify(!findChild(reload, "rowReset").visible)
        compare(reload.opacity, 1.0)
        verify(!findChild(reload, "rowUnknown").visible)
        verify(!findChild(panel, "noRows").visible)
        verify(!findChild(panel, "stopLearning").visible)
        verify(findChild(panel, "putAllBack").visible)
        compare(bench.touchOffenders(panel), [])
        panel.destroy()
    }

    // Pressing a row asks for it; pressing Reset resets alone; the strip never starts learning.
    function test_presses() {
        setRows()
        const panel = makePanel()
        const page = rowItem(panel, "page:quiz")
        mouseClick(page, Theme.tap, page.height / 2)
        compare(bench.app.callsTo("beginLearn"), ["beginLearn(\"page:quiz\")"])
        bench.app.clearCalls()
        // A click at width - tap lands in the strip: on a row without Reset it does nothing,
        // on a learned row it is Reset's, and nowhere in the strip does learning start.
        mouseClick(page, page.width - Theme.tap, page.height / 2)
        mouseClick(page, page.width - 2 * Theme.tap + 4, page.height / 2)
        compare(bench.app.calls, [])
        const shown = rowItem(panel, "app.visible:true")
        mouseClick(shown, shown.width - 2 * Theme.tap + 4, shown.height / 2)
        compare(bench.app.calls, [])
        mouseClick(shown, shown.width - Theme.tap, shown.height / 2)
        compare(bench.app.calls, ["resetLearn(\"app.visible:true\")"])
        bench.app.clearCalls()
        const reset = findChild(shown, "rowReset")
        mouseClick(reset, reset.width / 2, reset.height / 2)
        compare(bench.app.calls, ["resetLearn(\"app.visible:true\")"])
        bench.app.clearCalls()
        mouseClick(findChild(panel, "putAllBack"))
        compare(bench.app.calls, ["resetAllLearn()"])
        panel.destroy()
    }

    function test_unknownRowIsGreyedAndCannotLearn() {
        setRows()
        const panel = makePanel()
        const odd = rowItem(panel, "fog.burst")
        compare(odd.opacity, 0.6)
        const raw = findChild(odd, "rowUnknown")
        verify(raw.visible)
        compare(raw.text, "fog.burst: this player does not know that one")
        compare(findChild(odd, "rowBinding").text, "Program 0")
        mouseClick(odd, Theme.tap, odd.height / 2)
        mouseClick(odd, odd.width / 3, odd.height / 2)
        compare(bench.app.calls, [])
        const reset = findChild(odd, "rowReset")
        mouseClick(reset, reset.width / 2, reset.height / 2)
        compare(bench.app.calls, ["resetLearn(\"fog.burst\")"])
        panel.destroy()
    }

    // The waiting look follows the controller, whichever row it names, and a press on the
    // waiting row goes to the controller, which stops.
    function test_waitingRowFollowsLearning() {
        setRows()
        const panel = makePanel()
        const page = rowItem(panel, "page:quiz")
        const reload = rowItem(panel, "app.reload")
        bench.app.learning = "page:quiz"
        bench.app.learnNote = "Move the pad or the knob you want."
        compare(findChild(page, "rowBinding").text, "waiting")
        verify(Qt.colorEqual(findChild(page, "rowBinding").color, Theme.attention))
        verify(Qt.colorEqual(page.color, Theme.raised))
        compare(page.border.width, 2)
        verify(Qt.colorEqual(page.border.color, Theme.attention))
        compare(findChild(reload, "rowBinding").text, "Note 36")
        compare(reload.border.width, 1)
        verify(findChild(panel, "stopLearning").visible)
        const note = findChild(panel, "learnNote")
        verify(note.visible)
        compare(note.text, "Move the pad or the knob you want.")
        verify(Qt.colorEqual(note.color, Theme.attention))

        mouseClick(page, Theme.tap, page.height / 2)
        compare(bench.app.calls, ["beginLearn(\"page:quiz\")"])
        bench.app.learning = "app.reload"
        compare(findChild(page, "rowBinding").text, "not set")
        compare(page.border.width, 1)
        compare(findChild(reload, "rowBinding").text, "waiting")
        bench.app.clearCalls()
        const stop = findChild(panel, "stopLearning")
        const back = findChild(panel, "putAllBack")
        tryVerify(function () { return stop.width > 0 && stop.x + stop.width < back.x })
        mouseClick(stop)
        compare(bench.app.calls, ["cancelLearn()"])
        bench.app.learning = ""
        bench.app.learnNote = ""
        verify(!findChild(panel, "stopLearning").visible)
        verify(!note.visible)
        compare(findChild(reload, "rowBinding").text, "Note 36")
        panel.destroy()
    }

    // No rows to bind: the sentence says why, and never denies an app the APP tile names.
    function test_noRows_data() {
        return [
            { tag: "no app", present: false, words: "Nothing to bind: this show carries no Stage App." },
            { tag: "an app", present: true, words: "Nothing to bind: this show's Stage App listens to no controller." }
        ]
    }

    function test_noRows(data) {
        bench.app.present = data.present
        bench.app.appName = data.present ? "Quiz" : ""
        bench.app.midiRows = []
        const panel = makePanel()
        verify(findChild(panel, "noRows").visible)
        compare(findChild(panel, "noRows").text, data.words)
        verify(!findChild(panel, "learnButtons").visible)
        bench.app.learning = "page:quiz"
        verify(!findChild(panel, "learnButtons").visible)
        panel.destroy()
    }

    // Labels and actions come from the show bundle.
    function test_bundleWordsAreNotMarkup() {
        bench.app.midiRows = [row("x", "<b>bold</b>", { known: false, action: "<img src=\"http://127.0.0.1:9/x\">" })]
        const panel = makePanel()
        const item = rowItem(panel, "x")
        compare(findChild(item, "rowLabel").textFormat, Text.PlainText)
        compare(findChild(item, "rowUnknown").textFormat, Text.PlainText)
        compare(findChild(item, "rowLabel").text, "<b>bold</b>")
        compare(findChild(panel, "learnNote").textFormat, Text.PlainText)
        panel.destroy()
    }

    // The panel never asks for the rows afresh: the controller does that by itself.
    function test_neverRefreshes() {
        setRows()
        const panel = makePanel()
        mouseClick(rowItem(panel, "page:quiz"), Theme.tap, 10)
        mouseClick(findChild(panel, "putAllBack"))
        compare(bench.app.callsTo("refreshMidi"), [])
        panel.destroy()
    }
}
