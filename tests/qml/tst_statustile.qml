import QtQuick
import QtTest
import Kelmarra.Ui

// One fact from a tile map: only "trouble" turns the tile over, and its words are drawn as given.
TestCase {
    id: testCase
    name: "StatusTile"
    width: 640
    height: 480
    when: windowShown
    // A test case hides itself by default; what it holds is looked at here.
    visible: true

    Component {
        id: tileComponent
        StatusTile { x: 10; y: 10; width: 320 }
    }
    TextMetrics { id: metrics }

    // Any warning (a binding that fails, a loop, a type that will not take a value) is a fault.
    function init() {
        failOnWarning(/.?/)
    }

    function cleanup() {
        Theme.compact = true
        Theme.wide = false
        Theme.low = false
    }

    function makeTile(properties) {
        var tile = createTemporaryObject(tileComponent, testCase, properties)
        verify(tile !== null)
        return tile
    }

    function test_healthLooks_data() {
        var resting = { bad: false, bar: 8, border: 1, borderColour: Theme.line, panel: Theme.panel,
                        barColour: Theme.calm, headline: Theme.ink }
        function fact(health) {
            var map = { label: "LIGHTS", headline: "Off", detail: "Nothing is plugged in." }
            if (health !== undefined)
                map.health = health
            return map
        }
        return [
            { tag: "good", fact: fact("good"), bad: false, bar: 8, border: 1, borderColour: Theme.line,
              panel: Theme.panel, barColour: Theme.good, headline: Theme.good },
            { tag: "trouble", fact: fact("trouble"), bad: true, bar: 10, border: 2, borderColour: Theme.trouble,
              panel: Theme.troubleWash, barColour: Theme.trouble, headline: Theme.trouble },
            Object.assign({ tag: "waiting", fact: fact("waiting") }, resting),
            Object.assign({ tag: "Trouble", fact: fact("Trouble") }, resting),
            Object.assign({ tag: "empty", fact: fact("") }, resting),
            Object.assign({ tag: "no health member", fact: fact(undefined) }, resting)
        ]
    }

    function test_healthLooks(data) {
        var tile = makeTile({ fact: data.fact })
        var bar = findChild(tile, "bar")
        compare(tile.bad, data.bad)
        compare(bar.width, data.bar)
        compare(tile.border.width, data.border)
        verify(Qt.colorEqual(tile.border.color, data.borderColour), String(tile.border.color))
        verify(Qt.colorEqual(tile.color, data.panel), String(tile.color))
        verify(Qt.colorEqual(bar.color, data.barColour), String(bar.color))
        verify(Qt.colorEqual(findChild(tile, "headline").color, data.headline))
        verify(Qt.colorEqual(findChild(tile, "label").color, Theme.inkDim))
        verify(Qt.colorEqual(findChild(tile, "detail").color, Theme.inkDim))
        compare(bar.height, tile.height - Theme.pad)
    }

    function test_turningOverAndBack() {
        var tile = makeTile({ fact: { label: "WALL", health: "trouble", headline: "Lost", detail: "" } })
        compare(findChild(tile, "bar").width, 10)
        tile.fact = { label: "WALL", health: "good", headline: "On", detail: "" }
        compare(findChild(tile, "bar").width, 8)
        compare(tile.border.width, 1)
        verify(Qt.colorEqual(tile.color, Theme.panel))
    }

    // The headline is drawn at the largest size from Theme.body to Theme.big that fits the
    // column, measured here with the tile's own font at those sizes.
    function test_headlineShrinksButNeverBelowBody_data() {
        return [
            { tag: "fits at full size", headline: "Ready" },
            { tag: "needs a smaller size", headline: "Lights not plugged in" },
            { tag: "too long even at the floor", headline: "Lights not plugged in at the venue tonight, nor anywhere" }
        ]
    }

    function test_headlineShrinksButNeverBelowBody(data) {
        var tile = makeTile({ fact: { label: "LIGHTS", health: "waiting", headline: data.headline, detail: "" } })
        var headline = findChild(tile, "headline")
        metrics.font = headline.font
        metrics.text = data.headline
        function widthAt(size) {
            metrics.font.pixelSize = size
            return metrics.advanceWidth
        }
        var expected = Theme.body
        for (var size = Theme.big; size > Theme.body; --size) {
            if (widthAt(size) <= headline.width) {
                expected = size
                break
            }
        }
        verify(!headline.truncated, "never elided")
        compare(headline.lineCount, 1)
        fuzzyCompare(headline.contentWidth, widthAt(expected), 1)
        if (data.tag === "too long even at the floor")
            verify(headline.contentWidth > headline.width, "every letter, past the column if it must")
    }

    // The detail is read whole however narrow the tile: the tile grows to hold it.
    function test_detailReadsWhole_data() {
        return [
            { tag: "a phone's half", width: 180 },
            { tag: "a laptop's quarter", width: 300 }
        ]
    }

    function test_detailReadsWhole(data) {
        var longDetail = "The lights are not plugged in. Plug the Art-Net node into this machine, or pick the USB adapter on Tonight, then come back here to check them."
        var tile = makeTile({ width: data.width, fact: { label: "LIGHTS", health: "waiting", headline: "Off", detail: longDetail } })
        var detail = findChild(tile, "detail")
        verify(detail.lineCount > 3, detail.lineCount + " lines")
        verify(!detail.truncated)
        compare(tile.implicitHeight, Math.max(Theme.tap + 30, findChild(tile, "headline").parent.implicitHeight + 2 * Theme.pad))
        verify(tile.implicitHeight >= detail.implicitHeight + 2 * Theme.pad)

        var brief = makeTile({ width: data.width, fact: { label: "LIGHTS", health: "waiting", headline: "Off", detail: "Fine." } })
        verify(!findChild(brief, "detail").truncated)
        compare(brief.implicitHeight, Math.max(Theme.tap + 30, findChild(brief, "headline").parent.implicitHeight + 2 * Theme.pad))
    }

    function test_membersMissing_data() {
        return [
            { tag: "an empty map", fact: ({}) },
            { tag: "health only", fact: { health: "good" }, barColour: Theme.good },
            { tag: "not a map", fact: "trouble" },
            { tag: "null", fact: null },
            { tag: "never set", unset: true }
        ]
    }

    function test_membersMissing(data) {
        var tile = data.unset ? makeTile({}) : makeTile({ fact: data.fact })
        compare(findChild(tile, "label").text, "")
        compare(findChild(tile, "headline").text, "")
        compare(findChild(tile, "detail").text, "")
        verify(!tile.bad)
        compare(findChild(tile, "bar").width, 8)
        verify(Qt.colorEqual(findChild(tile, "bar").color, data.barColour || Theme.calm))
        verify(Qt.colorEqual(tile.color, Theme.panel))
        compare(tile.implicitHeight, Math.max(Theme.tap + 30, findChild(tile, "headline").parent.implicitHeight + 2 * Theme.pad))
    }

    // A relay session or an engine's detail is drawn as the characters it is, never as markup.
    function test_wordsAreNotMarkup() {
        var markup = "<b>x</b><img src=\"file:///nowhere.png\">"
        var tile = makeTile({ width: 600, fact: { label: markup, health: "trouble", headline: "<b>x</b>", detail: markup } })
        var checks = [["label", markup], ["headline", "<b>x</b>"], ["detail", markup]]
        for (var i = 0; i < checks.length; ++i) {
            var text = findChild(tile, checks[i][0])
            compare(text.text, checks[i][1])
            metrics.font = text.font
            metrics.text = checks[i][1]
            fuzzyCompare(text.contentWidth, metrics.advanceWidth, 1.5, checks[i][0])
        }
    }
}
