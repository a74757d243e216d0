import QtQuick
import QtTest
import Kelmarra.Ui

// The show check before doors: one red line counts the answers in trouble, the tiles stand
// four across on a wide window and two otherwise, and a tall tile lifts its row-mates.
TestCase {
    id: testCase
    name: "ShowCheckPanel"
    width: 1280
    height: 900
    visible: true
    when: windowShown

    function init() {
        failOnWarning(/.?/)
        bench.reset()
    }

    function cleanup() {
        bench.shape(1280, 800)
    }

    function answer(key, health, detail) {
        return { key: key, label: key.toUpperCase(), health: health, headline: "Headline " + key,
                 detail: detail === undefined ? "One sentence." : detail }
    }

    // Eight answers, the first `bad` of them in trouble, with the count the controller gives.
    function setCheck(bad) {
        const keys = ["engine", "app", "assets", "pages", "midi", "remotes", "relay", "wall"]
        bench.app.showCheck = keys.map(function (k, i) { return answer(k, i < bad ? "trouble" : "good") })
        bench.app.checkFaults = bad
    }

    function makePanel(width) {
        const panel = bench.make("ShowCheckPanel", testCase, { width: width })
        verify(panel !== null, bench.lastError)
        waitForRendering(panel)
        return panel
    }

    function test_countLine_data() {
        return [
            { tag: "none", bad: 0, shown: false, words: "" },
            { tag: "one", bad: 1, shown: true, words: "One thing will not work tonight." },
            { tag: "two", bad: 2, shown: true, words: "2 things will not work tonight." },
            { tag: "all eight", bad: 8, shown: true, words: "8 things will not work tonight." }
        ]
    }

    function test_countLine(data) {
        setCheck(data.bad)
        const panel = makePanel(1000)
        const line = findChild(panel, "faultCount")
        compare(line.visible, data.shown)
        if (data.shown) {
            compare(line.text, data.words)
            verify(Qt.colorEqual(line.color, Theme.trouble))
            compare(line.font.bold, true)
            compare(line.lineCount, 1)
        }
        const tiles = findChild(panel, "showCheck")
        compare(tiles.count, 8)
        for (let i = 0; i < 8; ++i)
            compare(tiles.itemAt(i).bad, i < data.bad)
        panel.destroy()
    }

    // The count follows the controller's signal, with no panel of its own to rebuild.
    function test_countFollowsChanges() {
        setCheck(0)
        const panel = makePanel(1000)
        const line = findChild(panel, "faultCount")
        verify(!line.visible)
        setCheck(3)
        compare(line.text, "3 things will not work tonight.")
        verify(line.visible)
        setCheck(1)
        compare(line.text, "One thing will not work tonight.")
        panel.destroy()
    }

    function test_columnsByShape_data() {
        return [
            { tag: "1280x800", w: 1280, h: 800, columns: 4 },
            { tag: "1024x768", w: 1024, h: 768, columns: 2 },
            { tag: "420x860", w: 420, h: 860, columns: 2 },
            { tag: "1280x540", w: 1280, h: 540, columns: 4 }
        ]
    }

    function test_columnsByShape(data) {
        verify(bench.shape(data.w, data.h))
        setCheck(0)
        const panel = makePanel(data.w - 40)
        compare(findChild(panel, "checkGrid").columns, data.columns)
        const tiles = findChild(panel, "showCheck")
        const first = tiles.itemAt(0)
        // Row by row, left to right, every tile as wide as its column.
        for (let i = 0; i < 8; ++i) {
            const tile = tiles.itemAt(i)
            compare(tile.y > first.y + 1, i >= data.columns, "tile " + i)
            verify(Math.abs(tile.width - first.width) <= 1, "tile " + i + " " + tile.width)
        }
        const last = tiles.itemAt(data.columns - 1)
        verify(Math.abs(last.x + last.width - panel.width) <= 1, String(last.x + last.width))
        panel.destroy()
    }

    // A three-line detail makes the other tiles of its row as tall; the next row is untouched.
    function test_tallDetailLiftsItsRow() {
        verify(bench.shape(1280, 800))
        setCheck(0)
        const check = bench.app.showCheck
        check[1] = answer("app", "good",
                          "This sentence runs long on purpose, long enough to wrap over three lines "
                          + "in a tile a quarter of the width, and then some more words beyond that.")
        bench.app.showCheck = check
        const panel = makePanel(900)
        const tiles = findChild(panel, "showCheck")
        verify(findChild(tiles.itemAt(1), "detail").lineCount >= 3)
        verify(tiles.itemAt(1).height > tiles.itemAt(4).height)
        for (let i = 0; i < 4; ++i)
            compare(tiles.itemAt(i).height, tiles.itemAt(1).height, "tile " + i)
        compare(tiles.itemAt(5).height, tiles.itemAt(4).height)
        panel.destroy()
    }

    function test_emptyCheckDrawsTheHeadingOnly() {
        bench.app.showCheck = []
        bench.app.checkFaults = 0
        const panel = makePanel(800)
        compare(findChild(panel, "showCheck").count, 0)
        verify(!findChild(panel, "faultCount").visible)
        verify(bench.findShown(panel, "SHOW CHECK") !== null)
        panel.destroy()
    }

    function test_otherHealthWordRests_data() {
        return [ { tag: "waiting", health: "waiting" }, { tag: "odd word", health: "broken" },
                 { tag: "capital", health: "Trouble" } ]
    }

    function test_otherHealthWordRests(data) {
        bench.app.showCheck = [answer("wall", data.health)]
        bench.app.checkFaults = 0
        const panel = makePanel(800)
        const tile = findChild(panel, "showCheck").itemAt(0)
        verify(!tile.bad)
        verify(Qt.colorEqual(tile.color, Theme.panel))
        verify(Qt.colorEqual(findChild(tile, "bar").color, Theme.calm))
        verify(Qt.colorEqual(findChild(tile, "headline").color, Theme.ink))
        panel.destroy()
    }

    // The check's words may carry a file's or the engine's own text: drawn as characters.
    function test_wordsAreNotMarkup() {
        bench.app.showCheck = [{ key: "assets", label: "FILES", health: "trouble",
                                 headline: "<b>1 missing</b>", detail: "<img src=\"http://127.0.0.1:9/x\">" }]
        bench.app.checkFaults = 1
        const panel = makePanel(800)
        const tile = findChild(panel, "showCheck").itemAt(0)
        compare(findChild(tile, "headline").textFormat, Text.PlainText)
        compare(findChild(tile, "detail").textFormat, Text.PlainText)
        compare(findChild(panel, "faultCount").textFormat, Text.PlainText)
        panel.destroy()
    }

    function test_noMeterAndBigEnoughToPress() {
        setCheck(2)
        const panel = makePanel(800)
        compare(findChild(panel, "appLink"), null)
        compare(bench.touchOffenders(panel), [])
        panel.destroy()
    }
}
