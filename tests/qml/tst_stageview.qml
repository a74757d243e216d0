import QtQuick
import QtTest
import Kelmarra.Ui

// The stage view on the fake rig preview: the deck's shape, where a light lands, its labels,
// a mover's stalk, the calibration marks and a bar's heads read back as pixels. The lights are
// one drawn item: what it drew for a light is read back with its light(index).
TestCase {
    id: testCase
    name: "StageView"
    width: 1400
    height: 900
    visible: true
    when: windowShown

    property var view: null

    function cleanup() {
        if (view)
            view.destroy()
        view = null
        wait(0)
    }

    // A view whose stage area is w x h: the audience row and a gap lie under the area.
    function makeView(w, h, fixtures, lit) {
        bench.reset()
        bench.shape(1280, 800)
        bench.preview.fixtures = fixtures === undefined ? [{x: 0.5, y: 0.5, label: "Par", heads: 1, aimed: false}]
                                                       : fixtures
        if (lit !== undefined)
            bench.preview.lit = lit
        view = bench.make("StageView", testCase, {width: w, height: 100})
        verify(view !== null, bench.lastError)
        const row = findChild(view, "audienceRow")
        const area = findChild(view, "stageArea")
        view.height = h + row.height + Theme.gap
        // The layout hands out whole pixels: one more step takes up what rounding left.
        if (area.visible)
            view.height += h - area.height
        waitForRendering(view)
        if (area.visible)
            compare(area.height, h)
        return view
    }

    function lights() {
        return findChild(view, "lights")
    }

    function light(index) {
        return lights().light(index)
    }

    function test_deck_data() {
        // aspect = max(0.95, min(2, W / max(1, H))); deck width = min(W, H * aspect); height = width / aspect.
        return [
            {tag: "1000 x 400: 2:1 at most, centred", w: 1000, h: 400, dw: 800, dh: 400, dx: 100, dy: 0},
            // 300 / 0.95 = 315.789...
            {tag: "300 x 600: 0.95:1 at least", w: 300, h: 600, dw: 300, dh: 315.7894737, dx: 0, dy: 142.1052632},
            {tag: "380 x 300: fills", w: 380, h: 300, dw: 380, dh: 300, dx: 0, dy: 0},
            // want = 500 / max(1, 0) = 500, held at 2; width = min(500, 0 * 2) = 0.
            {tag: "height 0: no deck", w: 500, h: 0, dw: 0, dh: 0, dx: 250, dy: 0},
        ]
    }

    function test_deck(data) {
        makeView(data.w, data.h)
        const deck = findChild(view, "deck")
        fuzzyCompare(deck.width, data.dw, 0.001)
        fuzzyCompare(deck.height, data.dh, 0.001)
        // Centred on a whole pixel.
        fuzzyCompare(deck.x, data.dx, 0.5)
        fuzzyCompare(deck.y, data.dy, 0.5)
    }

    function test_cornerLight() {
        // Deck 800 x 400: pad = max(14, 0.055 * 400) = 22; the floor starts 22 in and ends
        // 1.8 * 22 = 39.6 above the deck's bottom edge.
        makeView(1000, 400, [{x: 0, y: 0, label: "Corner", heads: 1, aimed: false},
                             {x: 1, y: 1, label: "Back", heads: 1, aimed: false}])
        const deck = findChild(view, "deck")
        const centre = function(index) {
            const shown = light(index)
            return lights().mapToItem(deck, shown.x + shown.width / 2, shown.y + shown.height / 2)
        }
        const corner = centre(0)
        fuzzyCompare(corner.x, 22, 0.001)
        fuzzyCompare(corner.y, 400 - 39.6, 0.001)
        const back = centre(1)
        fuzzyCompare(back.x, 800 - 22, 0.001)
        fuzzyCompare(back.y, 22, 0.001)
    }

    function test_labels_data() {
        // With the stage area far wider than 2:1 the deck is 2h x h, pad = 0.055 h (h > 255),
        // the floor h - 2.8 * 0.055 h = 0.846 h high, and cell = 0.05 of that. The layout
        // gives whole pixels, so the cells land just off the round figures.
        return [
            {tag: "cell 12.9: none", h: 305, cell: 12.90150, shown: false, size: 9},
            {tag: "cell 13: 9 px", h: 308, cell: 13.02840, shown: true, size: 9},
            {tag: "cell 25: 10 px", h: 591, cell: 24.99930, shown: true, size: 10},
        ]
    }

    function test_labels(data) {
        makeView(2 * data.h + 400, data.h)
        fuzzyCompare(light(0).cell, data.cell, 0.0001)
        const label = light(0).label
        compare(label.shown, data.shown)
        compare(label.pixelSize, data.size)
        compare(label.text, "Par")
    }

    function test_stalk_data() {
        return [
            {tag: "pan 0 points left", pan: 0, tilt: 0, turn: 180, reach: 0.8},
            {tag: "pan 0.5 points down", pan: 0.5, tilt: 0, turn: 90, reach: 0.8},
            {tag: "pan 0.75 down and right", pan: 0.75, tilt: 0.5, turn: 45, reach: 1.3},
            {tag: "pan 1 points right", pan: 1, tilt: 1, turn: 0, reach: 1.8},
        ]
    }

    function test_stalk(data) {
        makeView(1000, 400, [{x: 0.5, y: 0.5, label: "Mover", heads: 1, aimed: true}],
                 [{lit: true, colour: "#ffffff", heads: ["#ffffff"], pan: data.pan, tilt: data.tilt}])
        tryVerify(function() { return Math.abs(light(0).stalk.rotation - data.turn) < 0.001 }, 1000,
                  "turned " + light(0).stalk.rotation)
        fuzzyCompare(light(0).stalk.length, data.reach * light(0).cell, 0.001)
    }

    function test_stalkBeforeTheFirstSample() {
        // pan 0.5 and tilt 0.3 until a row lands: straight down, 1.1 cells long.
        makeView(1000, 400, [{x: 0.5, y: 0.5, label: "Mover", heads: 1, aimed: true}])
        const stalk = light(0).stalk
        fuzzyCompare(stalk.rotation, 90, 0.001)
        fuzzyCompare(stalk.length, 1.1 * light(0).cell, 0.001)
        verify(Qt.colorEqual(stalk.colour, Theme.calm))
    }

    function test_markOnlyWhenTrue_data() {
        return [
            {tag: "true", mark: {on: true, x: 0.5, y: 0.5}, shown: true},
            {tag: "1", mark: {on: 1, x: 0.5, y: 0.5}, shown: false},
            {tag: "\"true\"", mark: {on: "true", x: 0.5, y: 0.5}, shown: false},
            {tag: "missing", mark: {x: 0.5, y: 0.5}, shown: false},
        ]
    }

    function test_markOnlyWhenTrue(data) {
        makeView(1000, 400)
        bench.preview.mark = data.mark
        compare(findChild(view, "markRing").visible, data.shown)
    }

    function test_fourHeadBar() {
        makeView(1000, 400, [{x: 0.5, y: 0.5, label: "Bar", heads: 4, aimed: false}],
                 [{lit: true, colour: "#bf0000", heads: ["#ff0000", "#000000", "#ff0000", "#ff0000"],
                   pan: 0.5, tilt: 0.35}])
        // The lights' picture is painted apart and shown when ready.
        tryVerify(function() { return lights().upToDate }, 10000)
        const image = grabImage(view)
        const bar = light(0)
        const expected = ["#ff0000", "#000000", "#ff0000", "#ff0000"]
        for (let k = 0; k < 4; ++k) {
            const centre = lights().mapToItem(view, bar.x + (k + 0.5) * bar.cell, bar.y + bar.cell / 2)
            const pixel = image.pixel(Math.floor(centre.x), Math.floor(centre.y))
            verify(Qt.colorEqual(pixel, expected[k]), "head " + k + " drew " + pixel)
        }
        // The glow is the bar's mean colour: just outside the heads, red shows through faintly.
        const outside = lights().mapToItem(view, bar.x + bar.width / 2, bar.y - 0.4 * bar.cell)
        const glow = image.pixel(Math.floor(outside.x), Math.floor(outside.y))
        verify(glow.r > glow.g + 0.05 && glow.r < 0.5, "glow drew " + glow)
    }

    function test_unlitRowIsBlackWithoutGlow() {
        makeView(1000, 400, [{x: 0.5, y: 0.5, label: "Par", heads: 1, aimed: false}],
                 [{lit: false, colour: "#000000", heads: ["#000000"], pan: 0.5, tilt: 0.35}])
        verify(!light(0).glow)
        verify(Qt.colorEqual(light(0).heads[0], "black"))
        verify(Qt.colorEqual(light(0).borders[0], Theme.line))
    }

    function test_noRig() {
        makeView(600, 400, [])
        verify(findChild(view, "emptyState").visible)
        verify(!findChild(view, "stageArea").visible)
        verify(!findChild(view, "audienceRow").visible)
        verify(bench.findShown(view, "Nothing on stage yet.") !== null)
        verify(bench.findShown(view, "Load a show and its rig appears here, lit as it plays.") !== null)
        // A view shows the rig, it never switches the sampling.
        compare(bench.preview.calls, [])
    }

    // Samples that come while the last one is still being drawn wait, and the latest lands:
    // the view never draws every sample of a rig it cannot draw in time.
    function test_samplesWhileDrawingWait() {
        const row = function(colour) { return [{lit: true, colour: colour, heads: [colour], pan: 0.5, tilt: 0.35}] }
        makeView(1000, 400, [{x: 0.5, y: 0.5, label: "Par", heads: 1, aimed: false}], row("#ff0000"))
        tryCompare(lights(), "resting", false, 2000)
        bench.preview.lit = row("#00ff00")
        verify(lights().resting)
        bench.preview.lit = row("#0000ff")
        bench.preview.lit = row("#ffffff")
        // Taken: the first; waiting: the latest; the one between is never drawn.
        verify(Qt.colorEqual(light(0).heads[0], "#00ff00"))
        verify(lights().waiting)
        tryVerify(function() { return Qt.colorEqual(light(0).heads[0], "#ffffff") }, 2000)
        tryCompare(lights(), "resting", false, 2000)
        verify(!lights().waiting)
    }

    // A rig of a thousand lights is drawn by the one item: the view makes no item per light,
    // which held the show's ticks at every sample.
    function test_bigRigIsOneItem() {
        const fixtures = []
        for (let i = 0; i < 1000; ++i)
            fixtures.push({x: (i % 40) / 39, y: Math.floor(i / 40) / 24, label: "Par " + i, heads: 1, aimed: false})
        makeView(1000, 400, fixtures)
        compare(lights().count, fixtures.length)
        fuzzyCompare(light(999).x + light(999).width / 2, findChild(view, "floor").x + findChild(view, "floor").width, 0.001)
        let items = 0
        const walk = function(item) {
            ++items
            for (let i = 0; i < item.children.length; ++i)
                walk(item.children[i])
        }
        walk(view)
        verify(items < 60, items + " items for " + fixtures.length + " lights")
    }
}
