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
        compare(panel.tallyKeys(), data.keys)
        compare(panel.tallyTotal(), data.total)
        panel.link = null
        compare(panel.tallyKeys(), [])
        compare(panel.tallyTotal(), 0)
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
        var link = quizLink()
        var panel = makePanel(link)
        link.feedMap({evt: "page", page: data.current})
        compare(panel.controlShown(data.control), data.expected)
        panel.link = null
        compare(panel.controlShown(data.control), !data.control.page)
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
}
