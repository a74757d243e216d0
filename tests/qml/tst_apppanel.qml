import QtQuick
import QtTest
import Kelmarra.Ui
import Kelmarra.Test

// The App panel against the real stage link's settlement rules: a link whose far end is the
// test answers each press with "ok", a refusal, a failed hand-over or nothing, and the panel
// must show only what the link holds as confirmed, in amber while a press waits.
TestCase {
    id: testCase
    name: "AppPanel"
    width: 900
    height: 1400
    when: windowShown
    visible: true

    readonly property string quiz: '{"name":"Quiz","pages":[{"name":"intro","title":"Welcome"},'
                                   + '{"name":"vote","title":"Vote now","needs_round":true},"bare"],'
                                   + '"controls":[{"id":"fog","kind":"toggle"}],'
                                   + '"rounds":[{"kind":"poll","page":"vote"}]}'

    Component {
        id: panelComponent
        AppPanel { width: 800; height: 1400 }
    }
    Component {
        id: linkComponent
        TestStageLink {}
    }

    function init() {
        failOnWarning(/.?/)
    }

    function cleanup() {
        Theme.compact = true
        Theme.wide = false
        Theme.low = false
    }

    // Every item under root (the flickable's content included) whose objectName is name.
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
            if (item.contentItem && item.contentItem !== item && kids && Array.prototype.indexOf.call(kids, item.contentItem) < 0)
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
    function tiles(panel) {
        return findAll(panel, "pageTile")
    }
    function tileNamed(panel, name) {
        var all = tiles(panel)
        for (var i = 0; i < all.length; ++i)
            if (all[i].name === name)
                return all[i]
        return null
    }
    function textOf(item) {
        return item.visible ? item.text : "<hidden>"
    }
    function sameColour(a, b) {
        return Math.abs(a.r - b.r) < 0.02 && Math.abs(a.g - b.g) < 0.02 && Math.abs(a.b - b.b) < 0.02
    }
    function makeLink(answer) {
        var link = createTemporaryObject(linkComponent, testCase, { answer: answer || "ok" })
        verify(link !== null)
        return link
    }
    function makePanel(link, extra) {
        var properties = extra || {}
        properties.link = link
        var panel = createTemporaryObject(panelComponent, testCase, properties)
        verify(panel !== null)
        // The layouts place their items at the next frame; a press before it lands elsewhere.
        waitForRendering(panel)
        return panel
    }
    function quizLink(answer) {
        var link = makeLink(answer)
        link.goOnline("good", 12)
        link.takeManifest(quiz)
        return link
    }
    function clickTile(panel, name) {
        var tile = tileNamed(panel, name)
        verify(tile !== null, "a tile for " + name)
        mouseClick(tile)
        return tile
    }

    function test_withoutALinkEverySectionFallsBack() {
        var panel = makePanel(null)
        compare(panel.objectName, "appPanel")
        compare(panel.implicitHeight, 0)
        compare(one(panel, "appName").text, "No Stage App")
        compare(one(one(panel, "meter"), "word").text, "Not connected")
        compare(one(panel, "engine").text, "Engine down")
        verify(sameColour(one(panel, "engine").color, Theme.trouble))
        verify(!one(panel, "phase").visible)
        verify(!one(panel, "votes").visible)
        verify(!one(panel, "refusal").visible)
        compare(tiles(panel).length, 0)
        verify(!one(panel, "noApp").visible)
        var buttons = ["wallVisible", "wallHalf", "wallFull"]
        var labels = ["Show the page", "Half", "Full"]
        for (var i = 0; i < buttons.length; ++i) {
            var button = one(panel, buttons[i])
            verify(!button.enabled, buttons[i])
            compare(button.label, labels[i])
            compare(button.note, "")
        }
        // A press on a disabled button reaches nothing (and warns of nothing).
        mouseClick(one(panel, "wallVisible"))
    }

    function test_headBox_data() {
        return [
            {tag: "relay missing", health: {helper: {up: true}}, engine: "Engine up", votes: "<hidden>"},
            {tag: "relay off", health: {helper: {up: false}, relay: {mode: "off", connected: true}},
             engine: "Engine down", votes: "<hidden>"},
            {tag: "votes offline", health: {relay: {mode: "votes", connected: false, session: "K7Q2"}},
             engine: "Engine down", votes: "Votes offline", colour: "calm"},
            {tag: "votes with a session", health: {helper: {up: true}, relay: {mode: "votes+remote", connected: true, session: "K7Q2"}},
             engine: "Engine up", votes: "Votes K7Q2", colour: "good"},
            {tag: "votes with an empty session", health: {relay: {mode: "votes", connected: true, session: ""}},
             engine: "Engine down", votes: "Votes on", colour: "good"},
            {tag: "votes without a session", health: {relay: {mode: "votes", connected: true}},
             engine: "Engine down", votes: "Votes on", colour: "good"},
        ]
    }
    function test_headBox(data) {
        var link = quizLink()
        var panel = makePanel(link)
        link.feedMap({evt: "health", health: data.health})
        link.feedMap({evt: "app", phase: "live"})
        compare(one(panel, "appName").text, "Quiz")
        compare(one(one(panel, "meter"), "word").text, "Live")
        compare(one(panel, "engine").text, data.engine)
        compare(textOf(one(panel, "phase")), "live")
        compare(textOf(one(panel, "votes")), data.votes)
        if (data.colour)
            verify(sameColour(one(panel, "votes").color, Theme[data.colour]))
    }

    function test_localLinkWithoutAnApp() {
        var panel = makePanel(localLink)
        compare(one(panel, "appName").text, "No Stage App")
        compare(one(one(panel, "meter"), "word").text, "Not connected")
        compare(one(panel, "engine").text, "Engine down")
        compare(textOf(one(panel, "phase")), "loading")
        verify(!one(panel, "votes").visible)
        compare(tiles(panel).length, 0)
        verify(one(panel, "noApp").visible)

        var wall = one(panel, "wallVisible")
        verify(wall.enabled)
        compare(wall.label, "Back to splash")
        mouseClick(wall)
        compare(textOf(one(panel, "refusal")), "this show carries no Stage App to drive")
        compare(wall.tint, Theme.raised)
    }

    function test_tileLooks_data() {
        return [
            {tag: "neither", current: "intro", pending: false,
             fill: "panel", border: "line", width: 1, second: "<hidden>"},
            {tag: "on", current: "bare", pending: false,
             fill: "accent", border: "accent", width: 1, second: "<hidden>"},
            {tag: "asking", current: "intro", pending: true,
             fill: "raised", border: "attention", width: 2, second: "asking"},
            {tag: "on and asking", current: "bare", pending: true,
             fill: "accent", border: "attention", width: 2, second: "asking"},
        ]
    }
    function test_tileLooks(data) {
        var link = quizLink("silent")
        var panel = makePanel(link)
        link.feedMap({evt: "page", page: data.current})
        if (data.pending)
            link.setPage("bare", {}, -1)
        var tile = tileNamed(panel, "bare")
        compare(tile.on, data.current === "bare")
        compare(tile.asking, data.pending)
        verify(sameColour(tile.color, Theme[data.fill]), "fill " + tile.color)
        verify(sameColour(tile.border.color, Theme[data.border]), "border " + tile.border.color)
        compare(tile.border.width, data.width)
        compare(textOf(one(tile, "second")), data.second)
        compare(one(tile, "title").text, "bare", "a page without a title shows its name")
    }

    function test_anAskingTileIsDrawnWithAnAmberBorder() {
        var link = quizLink("silent")
        var panel = makePanel(link)
        var tile = clickTile(panel, "intro")
        verify(tile.asking)
        // Halfway down the left edge, where the corner's curve has ended. The panel is grabbed
        // whole: a grab of an item inside a layout is cut from the wrong place of the window.
        var at = tile.mapToItem(panel, 0, Math.round(tile.height / 2))
        tryVerify(function() {
            var image = grabImage(panel)
            var edge = false
            for (var x = 0; x < 4; ++x)
                edge = edge || sameColour(image.pixel(at.x + x, at.y), Theme.attention)
            return edge && sameColour(image.pixel(at.x + 8, at.y), Theme.raised)
        }, 2000, "an amber left edge round a raised fill")
    }

    function test_wantsARound() {
        var link = quizLink()
        var panel = makePanel(link)
        var vote = tileNamed(panel, "vote")
        compare(one(vote, "title").text, "Vote now")
        compare(textOf(one(vote, "second")), "wants a round")
        verify(sameColour(one(vote, "second").color, Theme.inkDim))
        link.feedMap({evt: "page", page: "vote"})
        compare(textOf(one(vote, "second")), "wants a round")
        verify(sameColour(one(vote, "second").color, Theme.subInkOn(Theme.accent)))
        compare(textOf(one(tileNamed(panel, "intro"), "second")), "<hidden>")
    }

    // On a narrow panel every wall and repair label is read whole.
    function test_narrowPanelsCutNoButtonLabel() {
        var link = quizLink()
        var panel = makePanel(link, {width: 392})
        for (var name of ["wallVisible", "wallHalf", "wallFull", "reload", "startOver"]) {
            var button = one(panel, name)
            verify(!one(button, "label").truncated, name + " label whole at " + button.width)
            verify(!one(button, "note").truncated, name + " note whole at " + button.width)
            verify(button.height >= Theme.tap, name + " high enough")
        }
    }

    function test_wallNote_data() {
        return [
            {tag: "half", opacity: 0.5, visible: true, note: "50% on the wall now", label: "Back to splash"},
            {tag: "a third", opacity: 0.333, visible: true, note: "33% on the wall now", label: "Back to splash"},
            {tag: "hidden at full", opacity: 1.0, visible: false, note: "100% on the wall now", label: "Show the page"},
            {tag: "shown at nothing", opacity: 0, visible: true, note: "0% on the wall now", label: "Back to splash"},
        ]
    }
    function test_wallNote(data) {
        var link = quizLink()
        var panel = makePanel(link)
        link.feedMap({evt: "health", health: {wall: {opacity: data.opacity, visible: data.visible}}})
        var wall = one(panel, "wallVisible")
        compare(wall.note, data.note)
        compare(wall.label, data.label)
        compare(one(panel, "wallHalf").note, "")
        compare(one(panel, "wallFull").note, "")
    }

    function test_wallPressesAskForTheOppositeAndOnlyTheVisibilityButtonTurnsAmber() {
        var link = quizLink("silent")
        var panel = makePanel(link)
        var wall = one(panel, "wallVisible")
        mouseClick(wall)
        compare(link.sent[0].cmd, "app.visible")
        compare(link.sent[0].value, false)
        verify(sameColour(wall.tint, Theme.attention))
        compare(wall.label, "Back to splash", "the label follows the player's word only")
        link.feedMap({evt: "health", health: {wall: {visible: false}}})
        link.feed('{"evt":"snapshot"}')
        compare(wall.label, "Show the page")
        mouseClick(wall)
        compare(link.sent[1].value, true)
        mouseClick(one(panel, "wallHalf"))
        compare(link.sent[2].cmd, "app.opacity")
        compare(link.sent[2].value, 0.5)
        mouseClick(one(panel, "wallFull"))
        compare(link.sent[3].value, 1)
        verify(sameColour(wall.tint, Theme.attention))
        verify(sameColour(one(panel, "wallHalf").tint, Theme.raised))
        verify(sameColour(one(panel, "wallFull").tint, Theme.raised))
    }

    function test_waiting_data() {
        return [
            {tag: "exact", pending: "score:Blue", key: "score:Blue", expected: true},
            {tag: "other case", pending: "score:Blue", key: "score:blue", expected: false},
            {tag: "prefix only", pending: "score:Blue", key: "score:", expected: false},
            {tag: "wall", pending: "wall", key: "wall", expected: true},
            {tag: "nothing pending", pending: "", key: "wall", expected: false},
        ]
    }
    function test_waiting(data) {
        var link = quizLink("silent")
        var panel = makePanel(link)
        if (data.pending === "wall")
            link.setOpacity(1)
        else if (data.pending !== "")
            link.addScore(data.pending.substring(6), 1)
        compare(panel.waiting(data.key), data.expected)
        panel.link = null
        compare(panel.waiting(data.key), false)
    }

    function test_tallyKeysAndTotal_data() {
        return [
            {tag: "no tally", tally: null, keys: [], total: 0},
            {tag: "only bookkeeping", tally: {total: 7, as_of_ms: 99}, keys: [], total: 7},
            {tag: "without a total", tally: {a: 3, b: 1}, keys: ["a", "b"], total: 0},
            {tag: "answers in key order", tally: {yes: 3, no: 1, total: 4, as_of_ms: 5}, keys: ["no", "yes"], total: 4},
            {tag: "number-like answers", tally: {"10": 1, "9": 2, "b": 0, total: 3}, keys: ["10", "9", "b"], total: 3},
        ]
    }
    function test_tallyKeysAndTotal(data) {
        var link = quizLink()
        var panel = makePanel(link)
        var event = {evt: "round", phase: "open", round_id: "r-000001", kind: "poll"}
        if (data.tally)
            event.tally = data.tally
        link.feedMap(event)
        compare(findAll(panel, "tallyRow").map(function(row) { return row.answer }), data.keys)
        compare(link.tallyModel.total, data.total)
        panel.link = null
        compare(findAll(panel, "tallyRow").length, 0)
        verify(!one(panel, "roundBox").visible)
    }

    function test_controlShown_data() {
        return [
            {tag: "no page", control: {id: "a"}, current: "vote", expected: true},
            {tag: "empty page", control: {id: "a", page: ""}, current: "vote", expected: true},
            {tag: "the page up", control: {id: "a", page: "vote"}, current: "vote", expected: true},
            {tag: "another page up", control: {id: "a", page: "vote"}, current: "intro", expected: false},
            {tag: "another case", control: {id: "a", page: "Vote"}, current: "vote", expected: false},
        ]
    }
    function test_controlShown(data) {
        var link = makeLink()
        link.takeManifest(JSON.stringify({pages: ["intro", "vote"], controls: [data.control]}))
        var panel = makePanel(link)
        link.feedMap({evt: "page", page: data.current})
        var cell = cellOf(panel, data.control.id)
        verify(cell !== null)
        compare(cell.visible, data.expected)
        panel.link = null
        compare(cellOf(panel, data.control.id), null, "no cell without a link")
    }

    // With nobody answering, the tile waits in amber, unlit, and gives up at the link's
    // deadline (3 s, swept every 250 ms) with the reason in the head box.
    function test_anUnansweredPageGoesBackAtTheDeadline() {
        var link = quizLink("silent")
        var panel = makePanel(link)
        link.feedMap({evt: "page", page: "intro"})
        var started = Date.now()
        var tile = clickTile(panel, "vote")
        compare(link.sent.length, 1)
        compare(link.sent[0].cmd, "page")
        compare(link.sent[0].page, "vote")
        verify(link.sent[0].args === undefined && link.sent[0].fade_in_ms === undefined)
        verify(tile.asking)
        verify(!tile.on)
        wait(2800)
        verify(tile.asking, "still asking before the deadline")
        verify(!tile.on)
        tryCompare(tile, "asking", false, 1000)
        var elapsed = Date.now() - started
        verify(elapsed >= 2990 && elapsed <= 3400, "gave up after " + elapsed + " ms")
        verify(!tile.on)
        verify(sameColour(tile.color, Theme.panel))
        verify(tileNamed(panel, "intro").on)
        compare(textOf(one(panel, "refusal")), "no answer from the player")
    }

    function test_aSecondTapMovesTheAmber() {
        var link = quizLink("silent")
        var panel = makePanel(link)
        clickTile(panel, "intro")
        clickTile(panel, "vote")
        var asking = tiles(panel).filter(function(t) { return t.asking })
        compare(asking.length, 1)
        compare(asking[0].name, "vote")
        link.feedMap({evt: "page", page: "vote"})
        verify(tileNamed(panel, "vote").on)
        verify(!tileNamed(panel, "vote").asking)
    }

    function test_aBandRoleRefusalLeavesNoAmber() {
        var link = quizLink("fail")
        link.refusal = "this device is paired to watch, not to drive"
        var panel = makePanel(link)
        var tile = clickTile(panel, "vote")
        compare(link.sent.length, 1)
        verify(!tile.asking)
        verify(sameColour(tile.border.color, Theme.line))
        compare(textOf(one(panel, "refusal")), "this device is paired to watch, not to drive")
        mouseClick(one(panel, "wallVisible"))
        verify(sameColour(one(panel, "wallVisible").tint, Theme.raised))
    }

    function test_aRefusingPlayerLeavesItsWordsAndALaterSuccessKeepsThem() {
        var link = quizLink("refuse")
        link.refusal = "err.page"
        var panel = makePanel(link)
        var tile = clickTile(panel, "vote")
        verify(tile.asking)
        tryCompare(tile, "asking", false, 500)
        compare(textOf(one(panel, "refusal")), "err.page")
        link.answer = "ok"
        clickTile(panel, "vote")
        link.feedMap({evt: "page", page: "vote"})
        verify(tile.on)
        compare(textOf(one(panel, "refusal")), "err.page")
    }

    function test_aRebuiltPanelStillDrawsThePress() {
        var link = quizLink("silent")
        var first = makePanel(link)
        clickTile(first, "vote")
        mouseClick(one(first, "wallHalf"))
        first.destroy()
        var second = makePanel(link)
        verify(tileNamed(second, "vote").asking)
        verify(sameColour(one(second, "wallVisible").tint, Theme.attention))
    }

    function test_rebindingReplacesEveryTile() {
        var link = quizLink()
        var panel = makePanel(link)
        link.feedMap({evt: "page", page: "vote"})
        compare(tiles(panel).length, 3)
        var other = makeLink()
        other.takeManifest('{"name":"Karaoke","pages":[{"name":"lyrics","title":"Lyrics"},{"name":"queue"}]}')
        panel.link = other
        compare(one(panel, "appName").text, "Karaoke")
        var now = tiles(panel)
        compare(now.length, 2)
        compare(one(now[0], "title").text, "Lyrics")
        compare(one(now[1], "title").text, "queue")
        verify(!now[0].on && !now[1].on)
        waitForRendering(panel)
        mouseClick(now[1])
        compare(other.sent.length, 1)
        compare(other.sent[0].page, "queue")
        compare(link.sent.length, 0)
    }

    function test_wideWindowsGiveFourColumns() {
        var link = quizLink()
        link.takeManifest('{"pages":["a","b","c","d","e"]}')
        var panel = makePanel(link)
        compare(one(panel, "pageGrid").columns, 2)
        Theme.compact = false
        Theme.wide = true
        compare(one(panel, "pageGrid").columns, 4)
        waitForRendering(panel)
        var all = tiles(panel)
        compare(all[0].y, all[3].y)
        verify(all[4].y > all[0].y)
        fuzzyCompare(all[0].width, all[3].width, 1)
        verify(all[0].height >= Theme.tap)
    }

    function test_longWordsAreCutAndTheMeterStaysInItsRow() {
        var link = makeLink("fail")
        link.goOnline("good", 123)
        var name = "The Very Long Name Of A Stage App That Nobody Would Ever Type On A Phone At Night"
        link.takeManifest(JSON.stringify({name: name + name, pages: ["a"]}))
        link.refusal = "the player refused that because " + name + " " + name + " " + name
        var panel = makePanel(link, {width: 420})
        mouseClick(one(panel, "wallFull"))
        waitForRendering(panel)
        var appName = one(panel, "appName")
        verify(appName.truncated, "the name is cut")
        compare(appName.lineCount, 1)
        var refusal = one(panel, "refusal")
        verify(refusal.visible)
        verify(refusal.truncated, "the refusal is cut")
        compare(refusal.lineCount, 1)
        var meter = one(panel, "meter")
        var row = one(panel, "nameRow")
        verify(meter.visible)
        verify(meter.x >= appName.x + appName.width, "the meter sits after the name")
        verify(meter.x + meter.width <= row.width + 0.5, "the meter ends inside its row: " + (meter.x + meter.width) + " of " + row.width)
        compare(one(meter, "roundTrip").text, "123 ms")
    }

    // Words from a show or another player are drawn as typed, never as markup.
    function test_markupFromAManifestIsShownAsTyped() {
        var link = makeLink("refuse")
        var markup = '<b>x</b><img src="http://127.0.0.1:9/a.png">'
        link.takeManifest(JSON.stringify({name: "<i>app</i>", pages: [{name: "p", title: markup}]}))
        link.refusal = "<b>no</b>"
        var panel = makePanel(link)
        var title = one(tileNamed(panel, "p"), "title")
        compare(title.textFormat, Text.PlainText)
        compare(title.text, markup)
        compare(one(panel, "appName").textFormat, Text.PlainText)
        mouseClick(one(panel, "wallFull"))
        tryCompare(one(panel, "refusal"), "text", "<b>no</b>")
        compare(one(panel, "refusal").textFormat, Text.PlainText)
        link.feedMap({evt: "app", phase: "<u>live</u>"})
        compare(one(panel, "phase").textFormat, Text.PlainText)
    }

    // ---- rounds ----

    function test_roundSections_data() {
        return [
            {tag: "no link", link: false, kinds: true, phase: "", title: false, box: false, grid: false},
            {tag: "no kinds and no round", link: true, kinds: false, phase: "", title: false, box: false, grid: false},
            {tag: "no kinds, a round opened elsewhere", link: true, kinds: false, phase: "open", title: true, box: true, grid: false},
            {tag: "no kinds, that round closed", link: true, kinds: false, phase: "closed", title: true, box: false, grid: false},
            {tag: "open", link: true, kinds: true, phase: "open", title: true, box: true, grid: false},
            {tag: "closed", link: true, kinds: true, phase: "closed", title: true, box: false, grid: true},
            {tag: "none yet", link: true, kinds: true, phase: "", title: true, box: false, grid: true},
        ]
    }
    function test_roundSections(data) {
        var link = makeLink()
        link.takeManifest(data.kinds ? quiz : '{"pages":["a"]}')
        if (data.phase !== "")
            link.feedMap({evt: "round", phase: data.phase, kind: "poll", round_id: "r-000001"})
        var panel = makePanel(data.link ? link : null)
        compare(one(panel, "roundTitle").visible, data.title)
        compare(one(panel, "roundBox").visible, data.box)
        compare(one(panel, "roundGrid").visible, data.grid)
    }

    function test_roundSpec_data() {
        return [
            {tag: "nothing given", entry: {kind: "poll", defaultMs: 0, optionsFrom: ""}, spec: {}},
            {tag: "both given", entry: {kind: "poll", defaultMs: 30000, optionsFrom: "songs"},
             spec: {closes_in_ms: 30000, options_from: "songs"}},
            {tag: "a negative length", entry: {kind: "poll", defaultMs: -5, optionsFrom: "songs"},
             spec: {options_from: "songs"}},
        ]
    }
    function test_roundSpec(data) {
        var link = makeLink()
        link.takeManifest(JSON.stringify({pages: ["a"], rounds: [{kind: data.entry.kind, default_ms: data.entry.defaultMs,
                                                                  options_from: data.entry.optionsFrom}]}))
        var panel = makePanel(link)
        compare(panel.roundSpecFor(data.entry), data.spec)
        var button = one(panel, "openRound")
        compare(button.label, "Open a poll")
        mouseClick(button)
        compare(link.sent.length, 1)
        compare(link.sent[0].cmd, "round.open")
        compare(link.sent[0].kind, "poll")
        compare(link.sent[0].spec, data.spec)
    }

    function openRound(link, tally, spec) {
        var event = {evt: "round", phase: "open", kind: "poll", round_id: "r-000001", tally: tally}
        if (spec)
            event.spec = spec
        link.feedMap(event)
    }
    function fillShare(row) {
        return one(row, "fill").width / one(row, "track").width
    }

    function test_tallyBars_data() {
        return [
            {tag: "three and one of four", tally: {a: 3, b: 1, total: 4, as_of_ms: 9}, shares: [0.75, 0.25], counts: ["3", "1"]},
            {tag: "no votes yet", tally: {a: 0, b: 0, total: 0}, shares: [0, 0], counts: ["0", "0"]},
            {tag: "no total", tally: {a: 3, b: 1}, shares: [0, 0], counts: ["3", "1"]},
            {tag: "more than the total", tally: {a: 9, b: 1, total: 4}, shares: [1, 0.25], counts: ["9", "1"]},
            {tag: "not a number", tally: {a: "x", b: 2, total: 4}, shares: [0, 0.5], counts: ["x", "2"]},
        ]
    }
    function test_tallyBars(data) {
        var link = quizLink()
        var panel = makePanel(link)
        openRound(link, data.tally)
        var rows = findAll(panel, "tallyRow")
        compare(rows.length, data.shares.length, "no row for total or as_of_ms")
        for (var i = 0; i < rows.length; ++i) {
            tryVerify(function() { return Math.abs(fillShare(rows[i]) - data.shares[i]) < 0.01 }, 1000,
                      "bar " + i + " at " + data.shares[i])
            compare(one(rows[i], "count").text, data.counts[i])
        }
        compare(one(panel, "roundName").text, "poll r-000001")
    }

    function test_theBarsMoveWithoutBeingBuiltAgain() {
        var link = quizLink()
        var panel = makePanel(link)
        openRound(link, {a: 1, b: 1, total: 2})
        var first = findAll(panel, "tallyRow")[0]
        openRound(link, {a: 3, b: 1, total: 4})
        compare(findAll(panel, "tallyRow")[0], first)
        tryVerify(function() { return Math.abs(fillShare(first) - 0.75) < 0.01 }, 1000)
    }

    function test_thousandsOfAnswersDrawOnlyTheFirstFifty() {
        var link = quizLink()
        var panel = makePanel(link)
        var tally = {total: 5000}
        for (var i = 0; i < 5000; ++i)
            tally["a" + (10000 + i)] = 1
        openRound(link, tally)
        compare(link.tallyModel.answers, 5000)
        var rows = findAll(panel, "tallyRow")
        compare(rows.length, 50)
        compare(one(rows[0], "answer").text, "a10000")
        compare(one(rows[49], "answer").text, "a10049")
        compare(one(rows[49], "count").text, "1")
        compare(link.tallyModel.total, 5000)
    }

    function test_theQuestion_data() {
        return [
            {tag: "asked", spec: {question: "Which song?"}, shown: true, text: "Which song?"},
            {tag: "empty", spec: {question: ""}, shown: true, text: ""},
            {tag: "false", spec: {question: false}, shown: true, text: ""},
            {tag: "none", spec: {other: 1}, shown: false, text: ""},
        ]
    }
    function test_theQuestion(data) {
        var link = quizLink()
        var panel = makePanel(link)
        openRound(link, {a: 1, total: 1}, data.spec)
        var question = one(panel, "question")
        compare(question.visible, data.shown)
        compare(question.text, data.text)
        if (data.shown)
            verify(question.height > 0, "an empty question keeps its line")
    }

    function test_closingTheRound() {
        var link = quizLink("silent")
        var panel = makePanel(link)
        openRound(link, {a: 1, total: 1})
        waitForRendering(panel)
        var close = one(panel, "closeRound")
        mouseClick(close)
        compare(link.sent[0].cmd, "round.close")
        compare(link.sent[0].round_id, "r-000001")
        verify(sameColour(close.tint, Theme.attention))
        verify(one(panel, "roundBox").visible, "the box stays until the player says it closed")
        link.feedMap({evt: "round", phase: "closed"})
        verify(!one(panel, "roundBox").visible)
        verify(one(panel, "roundGrid").visible)
        compare(one(panel, "openRound").label, "Open a poll")
    }

    // ---- the app's controls ----

    readonly property string controlsApp: JSON.stringify({
        name: "Knobs", pages: ["intro", "vote"],
        controls: [{id: "lamp", kind: "toggle", label: "Lamp", "default": 0.5},
                   {id: "haze", kind: "slider", label: "Haze", min: 0, max: 10, "default": 2},
                   {id: "bang", kind: "button", label: "Bang"},
                   {id: "ask", kind: "button", label: "Ask", page: "vote"},
                   {id: "nolabel"}]})

    function cellOf(panel, id) {
        var cells = findAll(panel, "controlCell")
        for (var i = 0; i < cells.length; ++i)
            if (cells[i].controlId === id)
                return cells[i]
        return null
    }
    function controlPanel(answer, extra) {
        var link = makeLink(answer)
        link.takeManifest(controlsApp)
        link.feedMap({evt: "page", page: "intro"})
        return {link: link, panel: makePanel(link, extra)}
    }

    function test_toggle_data() {
        return [
            {tag: "half on", value: 0.5, note: "on", tint: "accent", sends: 0},
            {tag: "below zero", value: -1, note: "off", tint: "raised", sends: 1},
            {tag: "zero", value: 0, note: "off", tint: "raised", sends: 1},
        ]
    }
    function test_toggle(data) {
        var made = controlPanel("silent")
        made.link.feedMap({evt: "control", id: "lamp", value: data.value})
        var button = one(cellOf(made.panel, "lamp"), "controlButton")
        compare(button.note, data.note)
        verify(sameColour(button.tint, Theme[data.tint]))
        mouseClick(button)
        mouseClick(button)
        compare(made.link.sent.length, 2)
        compare(made.link.sent[0].cmd, "control")
        compare(made.link.sent[0].control_id, "lamp")
        compare(made.link.sent[0].value, data.sends)
        compare(made.link.sent[1].value, data.sends, "the second tap works from the confirmed value too")
        verify(sameColour(button.tint, Theme.attention))
        compare(button.note, data.note)
    }

    function test_buttonsSendOneAndShowTheirIdWithoutALabel() {
        var made = controlPanel("ok")
        mouseClick(one(cellOf(made.panel, "bang"), "controlButton"))
        compare(made.link.sent[0].value, 1)
        compare(one(cellOf(made.panel, "nolabel"), "controlButton").label, "nolabel")
        compare(one(cellOf(made.panel, "bang"), "controlButton").note, "")
    }

    function test_sliderPressAndDrag() {
        var made = controlPanel("silent")
        var cell = cellOf(made.panel, "haze")
        var touch = one(cell, "sliderTouch")
        var trackWidth = one(cell, "track").width
        // A press lands on a whole pixel: 30 % of the track, to the nearest pixel.
        var x = Math.round(trackWidth * 0.3)
        mousePress(touch, x, touch.height / 2)
        compare(made.link.sent.length, 1)
        fuzzyCompare(made.link.sent[0].value, 10 * x / trackWidth, 0.000001)
        fuzzyCompare(made.link.sent[0].value, 3, 0.02)
        verify(sameColour(one(cell, "slider").border.color, Theme.attention))
        compare(one(cell, "slider").border.width, 2)
        compare(one(cell, "bar").width, trackWidth * 0.2, "the bar stays at the confirmed value")
        mouseMove(touch, trackWidth + 40, touch.height / 2)
        mouseRelease(touch, trackWidth + 40, touch.height / 2)
        var last = made.link.sent[made.link.sent.length - 1]
        compare(last.value, 10)
        compare(one(cell, "reading").text, "2.00")
    }

    function test_sliderReadsTheConfirmedValue_data() {
        return [
            {tag: "above the range", value: 12, share: 1, reading: "12.00"},
            {tag: "below the range", value: -3, share: 0, reading: "-3.00"},
            {tag: "inside", value: 2.5, share: 0.25, reading: "2.50"},
            {tag: "a third", value: -0.333, share: 0, reading: "-0.33"},
        ]
    }
    function test_sliderReadsTheConfirmedValue(data) {
        var made = controlPanel("ok")
        made.link.feedMap({evt: "control", id: "haze", value: data.value})
        var cell = cellOf(made.panel, "haze")
        fuzzyCompare(one(cell, "bar").width, one(cell, "track").width * data.share, 0.01)
        compare(one(cell, "reading").text, data.reading)
    }

    // The bus gives a sender twenty commands a second once its burst is spent; a drag sends at
    // most one per 50 ms, the latest position, and the last one on release.
    function test_aDragIsSentAtMostEveryFiftyMilliseconds() {
        var made = controlPanel("silent")
        var cell = cellOf(made.panel, "haze")
        var touch = one(cell, "sliderTouch")
        var trackWidth = one(cell, "track").width
        var y = touch.height / 2
        var started = Date.now()
        mousePress(touch, 0, y)
        for (var i = 1; i <= 60; ++i) {
            mouseMove(touch, trackWidth * i / 100, y)
            wait(8)
        }
        var took = Date.now() - started
        mouseRelease(touch, trackWidth * 0.6, y)
        var sent = made.link.sent.length
        verify(sent <= Math.ceil(took / 50) + 2, sent + " commands in " + took + " ms")
        verify(sent >= 3, "the drag was sent while it went on: " + sent)
        fuzzyCompare(made.link.sent[sent - 1].value, 10 * Math.round(trackWidth * 0.6) / trackWidth, 0.0001)
        for (var j = 1; j < sent; ++j)
            verify(made.link.sent[j].value !== made.link.sent[j - 1].value, "no repeats")
    }

    function test_aDragGoesOnAfterItsFirstConfirmation() {
        var made = controlPanel("silent")
        var cell = cellOf(made.panel, "haze")
        var touch = one(cell, "sliderTouch")
        var trackWidth = one(cell, "track").width
        var y = touch.height / 2
        mousePress(touch, trackWidth * 0.1, y)
        made.link.feedMap({evt: "control", id: "haze", value: 1})
        compare(cellOf(made.panel, "haze"), cell, "the cell was not built again")
        wait(80)
        var x = Math.round(trackWidth * 0.5)
        mouseMove(touch, x, y)
        wait(80)
        mouseRelease(touch, x, y)
        fuzzyCompare(made.link.sent[made.link.sent.length - 1].value, 10 * x / trackWidth, 0.0001)
        compare(one(cell, "reading").text, "1.00")
    }

    function test_pageBoundControlsFollowThePageAndLeaveNoGap() {
        var made = controlPanel("ok")
        var ask = cellOf(made.panel, "ask")
        var bang = cellOf(made.panel, "bang")
        var nolabel = cellOf(made.panel, "nolabel")
        verify(!ask.visible)
        waitForRendering(made.panel)
        var gapless = nolabel.y
        verify(nolabel.x === ask.x || nolabel.y === bang.y, "the hidden cell takes no place")
        made.link.feedMap({evt: "page", page: "vote"})
        verify(ask.visible)
        waitForRendering(made.panel)
        verify(nolabel.y > gapless || nolabel.x !== ask.x, "the shown cell takes its place")
    }

    function test_slidersSpanARowOfThree() {
        var made = controlPanel("ok")
        var haze = cellOf(made.panel, "haze")
        var lamp = cellOf(made.panel, "lamp")
        var grid = one(made.panel, "controlGrid")
        fuzzyCompare(haze.width, (grid.width - Theme.gap) / 2, 1)
        fuzzyCompare(lamp.width, haze.width, 1)
        Theme.compact = false
        Theme.wide = true
        waitForRendering(made.panel)
        fuzzyCompare(haze.width, grid.width, 1)
        fuzzyCompare(lamp.width, (grid.width - 2 * Theme.gap) / 3, 1)
        verify(haze.y > lamp.y, "the slider starts a row of its own")
    }

    function test_aBandLinkRefusesEveryControlAtOnce() {
        var made = controlPanel("fail")
        made.link.refusal = "this device is paired to watch, not to drive"
        var lamp = one(cellOf(made.panel, "lamp"), "controlButton")
        mouseClick(lamp)
        var haze = cellOf(made.panel, "haze")
        mouseClick(one(haze, "sliderTouch"))
        compare(made.link.sent.length, 2)
        verify(!sameColour(lamp.tint, Theme.attention))
        verify(sameColour(one(haze, "slider").border.color, Theme.line))
        compare(made.link.pendingKeys.length, 0)
        compare(textOf(one(made.panel, "refusal")), "this device is paired to watch, not to drive")
    }

    // ---- scores, transport, repair, activity ----

    function scoreRows(panel) {
        return findAll(panel, "scoreRow")
    }
    function test_scoreRowsInKeyOrder() {
        var link = quizLink("silent")
        var panel = makePanel(link)
        verify(!one(panel, "scoreTitle").visible)
        link.feedMap({evt: "state", state: {scores: {Red: 3, Blue: 2.5, "9": 1, "10": 0}}})
        verify(one(panel, "scoreTitle").visible)
        waitForRendering(panel)
        var rows = scoreRows(panel)
        var names = rows.map(function(r) { return one(r, "team").text })
        compare(names, ["10", "9", "Blue", "Red"])
        for (var i = 1; i < rows.length; ++i)
            verify(rows[i].y > rows[i - 1].y)
        compare(one(rows[2], "score").text, "2.5")
        compare(one(rows[3], "score").text, "3")
        compare(link.scoresModel.count, 4)
    }

    function test_threePlusOnesAreThreeCommandsAndTheNumberWaitsForThePlayer() {
        var link = quizLink("silent")
        var panel = makePanel(link)
        link.feedMap({evt: "state", state: {scores: {Blue: 1, Red: 3}}})
        var red = scoreRows(panel)[1]
        var plus = one(red, "plus")
        mouseClick(plus)
        mouseClick(plus)
        mouseClick(plus)
        compare(link.verbs(), ["score.add", "score.add", "score.add"])
        for (var i = 0; i < 3; ++i) {
            compare(link.sent[i].team, "Red")
            compare(link.sent[i].delta, 1)
        }
        var score = one(red, "score")
        compare(score.text, "3")
        verify(sameColour(score.color, Theme.attention))
        verify(sameColour(one(scoreRows(panel)[0], "score").color, Theme.ink))
        link.feedMap({evt: "state", patch: {scores: {Red: 4}}})
        compare(scoreRows(panel)[1], red, "the row was not built again")
        compare(score.text, "4")
        verify(sameColour(score.color, Theme.ink))
        mouseClick(one(red, "minus"))
        compare(link.sent[3].delta, -1)
    }

    function test_scoreButtonsSayTheirStepInEveryShape_data() {
        return [
            {tag: "compact", compact: true, wide: false, low: false},
            {tag: "roomy", compact: false, wide: true, low: false},
            {tag: "low", compact: true, wide: true, low: true},
        ]
    }
    function test_scoreButtonsSayTheirStepInEveryShape(data) {
        Theme.compact = data.compact
        Theme.wide = data.wide
        Theme.low = data.low
        var link = quizLink()
        var panel = makePanel(link)
        link.feedMap({evt: "state", state: {scores: {Red: 3}}})
        waitForRendering(panel)
        var row = scoreRows(panel)[0]
        for (var name of ["minus", "plus"]) {
            var button = one(row, name)
            verify(button.width >= Theme.tap + 10, name + " " + button.width)
            verify(!one(button, "label").truncated, name + " reads whole")
        }
    }

    function test_transportRow() {
        var link = quizLink("ok")
        var panel = makePanel(link)
        verify(!one(panel, "transportRow").visible)
        panel.showTransport = true
        verify(one(panel, "transportRow").visible)
        waitForRendering(panel)
        mouseClick(one(panel, "showStart"))
        mouseClick(one(panel, "showStop"))
        compare(link.verbs(), ["show.start", "show.stop"])
        var bare = makePanel(null, {showTransport: true})
        verify(!one(bare, "showStart").enabled)
        verify(!one(bare, "showStop").enabled)
    }

    function test_startOverArmsForFourSeconds() {
        var link = quizLink("ok")
        var panel = makePanel(link)
        var button = one(panel, "startOver")
        compare(button.label, "Start over")
        compare(button.note, "resets the app")
        mouseClick(button)
        compare(button.label, "Sure? Start over")
        compare(button.note, "loses tonight")
        verify(sameColour(button.tint, Theme.danger))
        verify(Qt.colorEqual(button.inkColour, "#FFFFFF"))
        compare(link.sentCount, 0)
        var armedAt = Date.now()
        tryCompare(button, "restartArmed", false, 5000)
        var held = Date.now() - armedAt
        verify(held >= 3900 && held <= 4400, "armed for " + held + " ms")
        compare(button.label, "Start over")
        compare(link.sentCount, 0)
    }

    function test_twoTapsStartOverOnce() {
        var link = quizLink("ok")
        var panel = makePanel(link)
        var button = one(panel, "startOver")
        mouseClick(button)
        wait(1000)
        mouseClick(button)
        compare(link.verbs(), ["app.restart"])
        verify(!button.restartArmed)
        mouseClick(button)
        verify(button.restartArmed, "a third tap arms again")
        compare(link.sentCount, 1)

        var rebuilt = makePanel(link)
        verify(!one(rebuilt, "startOver").restartArmed)
        var bare = makePanel(null)
        var dead = one(bare, "startOver")
        verify(!dead.enabled)
        verify(!one(bare, "reload").enabled)
        mouseClick(dead)
        verify(!dead.restartArmed)
    }

    function test_reloadIsAmberUntilAcknowledged() {
        var link = quizLink("ok")
        var panel = makePanel(link)
        var reload = one(panel, "reload")
        compare(reload.note, "keeps tonight")
        mouseClick(reload)
        compare(link.verbs(), ["app.reload"])
        verify(sameColour(reload.tint, Theme.attention))
        tryVerify(function() { return sameColour(reload.tint, Theme.raised) }, 500)
    }

    // The player says "ok" and sends no event (a control id it took already): the amber goes
    // at the deadline and nothing is put on the refusal line.
    function test_anAcknowledgedControlWithoutItsEventLeavesQuietly() {
        var made = controlPanel("ok")
        var lamp = one(cellOf(made.panel, "lamp"), "controlButton")
        mouseClick(lamp)
        verify(sameColour(lamp.tint, Theme.attention))
        wait(200)
        verify(sameColour(lamp.tint, Theme.attention), "still waiting for its event")
        tryVerify(function() { return !sameColour(lamp.tint, Theme.attention) }, 3500)
        compare(textOf(one(made.panel, "refusal")), "<hidden>")
    }

    function test_activity() {
        var link = quizLink()
        var panel = makePanel(link)
        var list = one(panel, "activityList")
        for (var i = 1; i <= 61; ++i) {
            link.feedMap({evt: "log", source: "panel", text: "line " + i + " " + "x".repeat(i === 61 ? 300 : 1)})
            compare(list.count, Math.min(i, 60))
            // The newest line is in view after each event.
            waitForRendering(list)
            var newest = list.itemAtIndex(list.count - 1)
            verify(newest !== null, "the newest line exists at " + i)
            verify(newest.y + newest.height <= list.contentY + list.height + 1 && newest.y >= list.contentY - 1,
                   "the newest line is in view at " + i)
        }
        compare(link.activity.length, 60)
        compare(list.model.data(list.model.index(0, 0)), "panel  line 2 x")
        var newest = list.itemAtIndex(59)
        compare(newest.lineCount, 1)
        verify(newest.truncated, "a long line is cut, not wrapped")
        compare(newest.textFormat, Text.PlainText)

        // A finger on the list keeps it where the finger has it.
        mousePress(list, list.width / 2, list.height / 2)
        mouseMove(list, list.width / 2, list.height / 2 + 30)
        mouseMove(list, list.width / 2, list.height / 2 + 120)
        verify(list.dragging || list.moving)
        var held = list.contentY
        link.feedMap({evt: "log", source: "cue", text: "while dragging"})
        compare(list.contentY, held)
        mouseRelease(list, list.width / 2, list.height / 2 + 120)
    }

    function test_markupFromTheAudienceIsShownAsTyped() {
        var link = quizLink()
        var panel = makePanel(link)
        var answer = '<img src="http://127.0.0.1:9/x.png">'
        var tally = {total: 1}
        tally[answer] = 1
        openRound(link, tally, {question: "<b>q</b>"})
        link.feedMap({evt: "state", state: {scores: {"<i>Blue</i>": 1}}})
        link.feedMap({evt: "log", source: "<u>lan</u>", text: "<b>hi</b>"})
        var row = findAll(panel, "tallyRow")[0]
        compare(one(row, "answer").text, answer)
        compare(one(row, "answer").textFormat, Text.PlainText)
        compare(one(panel, "question").textFormat, Text.PlainText)
        compare(one(scoreRows(panel)[0], "team").textFormat, Text.PlainText)
        compare(one(panel, "activityList").itemAtIndex(0).textFormat, Text.PlainText)
        compare(one(panel, "roundName").textFormat, Text.PlainText)
    }
}
