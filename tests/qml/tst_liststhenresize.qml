import QtQuick
import QtTest
import Kelmarra.Ui
import Kelmarra.Test

// A list on a screen that changes, and then a resize before the next frame: a window sized
// while its frame is late (a kiosk sizing it after start, a phone coming or going on a busy
// machine). Qt 6.4's layouts kept the cells taken away in their arrangement until that frame
// and laid out the freed ones, which ended the process. Each screen is laid out with its first
// list by a frame and then taken off the window, where no frame comes at all: handed a shorter
// list, the taken cells freed by a turn of the event loop, then resized. Put back in the window,
// its cells follow the shorter list.
TestCase {
    id: testCase
    name: "ListsThenResize"
    width: 1280
    height: 1080
    visible: true
    when: windowShown

    Component {
        id: holderComponent
        Item {
            width: 1280
            height: 1080
        }
    }
    Component {
        id: appPanelComponent
        AppPanel {
            width: 1000
            height: 1400
        }
    }
    Component {
        id: linkComponent
        TestStageLink {}
    }
    Component {
        id: lightRowComponent
        LightRow {}
    }

    function init() {
        failOnWarning(/.?/)
        bench.reset()
        bench.shape(1280, 800)
    }

    function cleanup() {
        bench.shape(1280, 800)
    }

    // Every item under root, the flickables' content included, whose objectName is name.
    function findAll(root, name) {
        var found = []
        function walk(item) {
            if (!item)
                return
            if (item.objectName === name)
                found.push(item)
            var kids = item.children
            for (var i = 0; kids && i < kids.length; ++i)
                walk(kids[i])
            if (item.contentItem && item.contentItem !== item && kids
                    && Array.prototype.indexOf.call(kids, item.contentItem) < 0)
                walk(item.contentItem)
        }
        walk(root)
        return found
    }
    function one(root, name) {
        var all = findAll(root, name)
        compare(all.length, 1, "exactly one " + name)
        return all[0]
    }

    function answers(count) {
        var keys = ["engine", "app", "assets", "pages", "midi", "remotes", "relay", "wall"]
        return keys.slice(0, count).map(function (key) {
            return { key: key, label: key.toUpperCase(), health: "good", headline: "Headline " + key,
                     detail: "A sentence long enough to wrap on a narrow tile, about " + key + "." }
        })
    }
    function midiRows(count) {
        var rows = []
        for (var i = 0; i < count; ++i)
            rows.push({ key: "pad-" + i, label: "Pad " + i, action: "page", known: true, kind: "note",
                        number: 36 + i, bound: true, binding: "Note " + (36 + i), learned: false })
        return rows
    }
    function manifest(pages, controls, rounds) {
        var spec = { name: "Quiz", pages: [], controls: [], rounds: [] }
        for (var p = 0; p < pages; ++p)
            spec.pages.push({ name: "page" + p, title: "Page " + p })
        for (var c = 0; c < controls; ++c)
            spec.controls.push({ id: "control" + c, kind: c % 2 ? "toggle" : "button" })
        for (var r = 0; r < rounds; ++r)
            spec.rounds.push({ kind: ["poll", "request", "score"][r % 3], page: "page0" })
        return JSON.stringify(spec)
    }

    // The App panel on a link with a quiz of six pages, four controls and three rounds.
    function appPanel(holder) {
        var link = createTemporaryObject(linkComponent, testCase, { answer: "ok" })
        link.goOnline("good", 12)
        link.takeManifest(manifest(6, 4, 3))
        var panel = createTemporaryObject(appPanelComponent, holder, { link: link })
        verify(panel !== null)
        return { root: panel, link: link }
    }

    // Each row: make (the screen off the window, with its first list), shorten (the list that
    // takes cells away), list (the Repeater's name) and left (how many cells stay).
    function test_aListThenAResize_data() {
        return [
            { tag: "the show check's tiles", list: "showCheck", left: 3,
              make: function (holder) {
                  bench.app.showCheck = answers(8)
                  return { root: bench.make("ShowCheckPanel", holder, { width: 1000 }) }
              },
              shorten: function (made) { bench.app.showCheck = answers(3) } },
            { tag: "the app controls' rows", list: "midiRows", left: 2,
              make: function (holder) {
                  var panel = bench.make("AppControlsPanel", holder, { width: 1000 })
                  panel.rows = midiRows(6)
                  return { root: panel }
              },
              shorten: function (made) { made.root.rows = midiRows(2) } },
            // As the player crashed: Tonight's stage app panels, made by their asynchronous
            // Loader, under the page's scrolling sheet.
            { tag: "Tonight's stage app panels", list: "showCheck", left: 3,
              make: function (holder) {
                  bench.app.present = true
                  bench.app.showCheck = answers(8)
                  bench.app.midiRows = midiRows(6)
                  var page = bench.make("TonightPage", holder, { width: 420, height: 860 })
                  var panels = findChild(page, "stageAppPanels")
                  tryVerify(function () { return panels.status === Loader.Ready }, 10000)
                  return { root: page }
              },
              shorten: function (made) {
                  bench.app.showCheck = answers(3)
                  bench.app.midiRows = midiRows(1)
              } },
            { tag: "the App panel's pages", list: "pageTiles", left: 2, make: appPanel,
              shorten: function (made) { made.link.takeManifest(manifest(2, 4, 3)) } },
            { tag: "the App panel's controls", list: "controlCells", left: 1, make: appPanel,
              shorten: function (made) { made.link.takeManifest(manifest(6, 1, 3)) } },
            { tag: "the App panel's rounds", list: "roundButtons", left: 1, make: appPanel,
              shorten: function (made) { made.link.takeManifest(manifest(6, 4, 1)) } },
            { tag: "the App panel's scores", list: "scoreRows", left: 1,
              make: function (holder) {
                  var made = appPanel(holder)
                  made.link.feedMap({ evt: "state", state: { scores: { Red: 3, Blue: 2, Green: 1, Gold: 0 } } })
                  return made
              },
              shorten: function (made) { made.link.feedMap({ evt: "state", state: { scores: { Red: 3 } } }) } },
            { tag: "the round's tally", list: "tallyRows", left: 1,
              make: function (holder) {
                  var made = appPanel(holder)
                  made.link.feedMap({ evt: "round", phase: "open", kind: "poll", round_id: "r-000001",
                                      tally: { a: 3, b: 2, c: 1, d: 0, total: 6 } })
                  return made
              },
              shorten: function (made) {
                  made.link.feedMap({ evt: "round", phase: "open", kind: "poll", round_id: "r-000002",
                                      tally: { a: 1, total: 1 } })
              } },
            { tag: "On stage's tabs", list: "tabRepeater", left: 3,
              make: function (holder) {
                  bench.app.present = true
                  return { root: bench.make("RunningPage", holder, { width: 1000, height: 800 }) }
              },
              shorten: function (made) { bench.app.present = false } },
            { tag: "a light's model search", list: "swapList", left: 1,
              make: function (holder) {
                  var found = ["Spot 575", "Wash 1200", "Par 64", "Beam 5R"].map(function (words, i) {
                      return { profileId: "p" + i, words: words, mover: false }
                  })
                  var row = createTemporaryObject(lightRowComponent, holder, {
                      index: 0, rigId: "main", fixtureId: "par-1", label: "Par one", rigName: "",
                      words: "Par RGB", profileId: "p2", calibrated: "", universe: 1, address: 1,
                      footprint: 3, absent: false, swapped: false, extra: false, changed: false,
                      canCalibrate: false, needsStage: false, open: true, panel: "swap",
                      flashing: false, lastVerbs: [], verbs: [], width: 1000, swapResults: found })
                  verify(row !== null)
                  return { root: row }
              },
              shorten: function (made) {
                  made.root.swapResults = [{ profileId: "p0", words: "Spot 575", mover: false }]
              } }
        ]
    }

    function test_aListThenAResize(data) {
        var holder = createTemporaryObject(holderComponent, testCase)
        verify(holder !== null)
        var made = data.make(holder)
        verify(made.root !== null, bench.lastError)
        // Laid out with the first list by a frame; then off the window, where none comes.
        waitForRendering(made.root)
        holder.parent = null
        data.shorten(made)
        wait(0)
        // Each of these laid out the freed cells.
        made.root.width = 700
        made.root.width = 420

        holder.parent = testCase
        waitForRendering(made.root)
        var repeater = one(made.root, data.list)
        compare(repeater.count, data.left)
        for (var i = 0; i < repeater.count; ++i) {
            var cell = repeater.itemAt(i)
            if (cell.visible)
                verify(cell.width > 0 && cell.height > 0, "cell " + i + " is " + cell.width + " by " + cell.height)
        }
    }
}
