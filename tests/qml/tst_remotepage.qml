import QtQuick
import QtTest
import Kelmarra.Ui
import Kelmarra.Test

// The Remote screen over a stand-in back end: the proxy is a real stage link the test answers
// for, the directory a double that logs every call. The page decides nothing itself.
TestCase {
    id: testCase
    name: "RemotePage"
    width: 1280
    height: 900
    when: windowShown
    visible: true

    TestStageLink {
        id: proxy
    }

    QtObject {
        id: directory
        property var calls: []
        property var players: []
        property string note: ""
        function log(call) { calls = calls.concat([call]) }
        function setDiscovering(on) { log(["setDiscovering", on]) }
        function lookUp(address, port) { log(["lookUp", address, port]) }
        function pairWithUrl(url, name) { log(["pairWithUrl", url, name]) }
        function pairWithPin(address, port, pin, name, role) { log(["pairWithPin", address, port, pin, name, role]) }
        function forget(playerId) { log(["forget", playerId]) }
    }

    // Stands in for the screens' back end: the page finds "stage" here before the engine's.
    QtObject {
        id: stage
        property var calls: []
        property QtObject app: QtObject {
            property var remote: proxy
            property var directory: directory
            function connectRemote(playerId) { stage.calls = stage.calls.concat([["connectRemote", playerId]]) }
            function disconnectRemote() {
                stage.calls = stage.calls.concat([["disconnectRemote"]])
                proxy.wanted = false
            }
        }
    }

    Component {
        id: pageMaker
        RemotePage {
            width: testCase.width
            height: testCase.height
        }
    }

    property var page: null

    function init() {
        directory.calls = []
        directory.players = []
        directory.note = ""
        stage.calls = []
        proxy.wanted = false
        proxy.playerTitle = ""
        proxy.readOnly = false
        page = createTemporaryObject(pageMaker, testCase)
        verify(page !== null)
    }

    function named(name) {
        var item = findChild(page, name)
        verify(item !== null, "no item " + name)
        return item
    }

    function shown(item) {
        // Visible on screen: the item and every holder up to the page.
        for (var it = item; it && it !== page; it = it.parent) {
            if (!it.visible)
                return false
        }
        return true
    }

    function rows() {
        var repeater = named("playerRows")
        var list = []
        for (var i = 0; i < repeater.count; ++i)
            list.push(repeater.itemAt(i))
        return list
    }

    function test_discoveryLivesWithThePage() {
        compare(directory.calls, [["setDiscovering", true]])
        // Driving and back changes nothing of it.
        proxy.wanted = true
        proxy.wanted = false
        compare(directory.calls, [["setDiscovering", true]])
        page.destroy()
        wait(0)
        compare(directory.calls, [["setDiscovering", true], ["setDiscovering", false]])
    }

    function test_theTwoHalves() {
        compare(named("remoteTitle").text, "Remote")
        verify(shown(named("findingHalf")))
        verify(!shown(named("drivingHalf")))
        verify(!shown(named("remoteMeter")))
        verify(!shown(named("leaveButton")))
        verify(shown(named("newNotice")))
        proxy.readOnly = true
        proxy.playerTitle = "Stage Left"
        verify(!shown(named("watchNotice")), "no watch notice while not driving")
        compare(named("remoteTitle").text, "Remote")

        proxy.wanted = true
        compare(named("remoteTitle").text, "Stage Left")
        verify(shown(named("drivingHalf")))
        verify(!shown(named("findingHalf")))
        verify(shown(named("remoteMeter")))
        verify(shown(named("leaveButton")))
        verify(shown(named("watchNotice")))
        verify(shown(named("newNotice")))
        var panel = findChild(page, "appPanel")
        verify(panel !== null)
        compare(panel.link, proxy)
        verify(panel.showTransport)
        verify(bench.findShown(page, "Start") !== null, "Start is drawn")
        verify(bench.findShown(page, "Stop") !== null, "Stop is drawn")

        proxy.playerTitle = ""
        compare(named("remoteTitle").text, "A player")
        proxy.readOnly = false
        verify(!shown(named("watchNotice")))

        // Leave: the controller's disconnect, and the list again.
        waitForRendering(page)
        mouseClick(named("leaveButton"))
        compare(stage.calls, [["disconnectRemote"]])
        compare(named("remoteTitle").text, "Remote")
        verify(shown(named("findingHalf")))

        // A lost pairing sends the page back to the list as well.
        proxy.wanted = true
        verify(shown(named("drivingHalf")))
        proxy.losePairing("that player does not know this device any more. Scan its QR again.")
        verify(shown(named("findingHalf")))
        verify(!shown(named("leaveButton")))
        compare(stage.calls, [["disconnectRemote"]])
    }

    function test_rows_data() {
        return [
            {tag: "heard, not paired",
             player: {playerId: "plr-1", name: "Stage Left", show: "Night One", address: "10.0.0.5", port: 7781,
                      paired: false, role: "", online: true},
             title: "Stage Left", details: "Night One  10.0.0.5:7781  not paired",
             dot: Theme.good, border: Theme.line, buttons: false},
            {tag: "paired, silent",
             player: {playerId: "plr-2", name: "Desk", show: "Night One", address: "10.0.0.6", port: 7790,
                      paired: true, role: "operator", online: false},
             title: "Desk", details: "Night One  10.0.0.6:7790  paired as operator",
             dot: Theme.calm, border: Theme.accent, buttons: true},
            {tag: "empty name",
             player: {playerId: "at-10.0.0.7", name: "", show: "S", address: "10.0.0.7", port: 7781,
                      paired: false, role: "", online: true},
             title: "10.0.0.7", details: "S  10.0.0.7:7781  not paired",
             dot: Theme.good, border: Theme.line, buttons: false},
            {tag: "empty show, band",
             player: {playerId: "plr-3", name: "Side", show: "", address: "10.0.0.8", port: 7781,
                      paired: true, role: "band", online: true},
             title: "Side", details: "10.0.0.8:7781  paired as band",
             dot: Theme.good, border: Theme.accent, buttons: true},
        ]
    }

    function test_rows(data) {
        directory.players = [bench.playerRow(data.player)]
        var list = rows()
        compare(list.length, 1)
        var row = list[0]
        compare(findChild(row, "playerName").text, data.title)
        compare(findChild(row, "playerDetails").text, data.details)
        compare(Qt.colorEqual(findChild(row, "onlineDot").color, data.dot), true)
        compare(Qt.colorEqual(row.border.color, data.border), true)
        compare(shown(findChild(row, "driveButton")), data.buttons)
        compare(shown(findChild(row, "forgetButton")), data.buttons)
        verify(!shown(named("emptyLine")))
        if (data.buttons) {
            waitForRendering(page)
            mouseClick(findChild(row, "driveButton"))
            compare(stage.calls, [["connectRemote", data.player.playerId]])
            mouseClick(findChild(row, "forgetButton"))
            compare(directory.calls[directory.calls.length - 1], ["forget", data.player.playerId])
        }
    }

    function test_noPlayers() {
        compare(rows().length, 0)
        verify(shown(named("emptyLine")))
        compare(named("emptyLine").text,
                "Nothing found yet. A player shows its code on its own Tonight screen, under Remotes.")
        directory.players = [bench.playerRow({playerId: "p", name: "n", show: "", address: "a", port: 1, paired: false,
                              role: "", online: true})]
        verify(!shown(named("emptyLine")))
    }

    function test_pairing() {
        var link = named("linkField")
        var address = named("addressField")
        var pin = named("pinField")
        var name = named("nameField")
        var pairLink = named("pairLinkButton")
        var lookUp = named("lookUpButton")
        var pairPin = named("pairPinButton")
        compare(link.text, "")
        compare(address.text, "")
        compare(pin.text, "")
        compare(name.text, "Kelmarra")
        verify(!pairLink.enabled && !lookUp.enabled && !pairPin.enabled)
        compare(pin.maximumLength, 6)

        address.forceActiveFocus()
        keyClick(Qt.Key_1); keyClick(Qt.Key_2); keyClick(Qt.Key_7)
        compare(address.text, "127")
        verify(lookUp.enabled && !pairPin.enabled && !pairLink.enabled)

        pin.forceActiveFocus()
        for (var i = 0; i < 5; ++i)
            keyClick(Qt.Key_1 + i)
        compare(pin.text, "12345")
        verify(!pairPin.enabled)
        keyClick(Qt.Key_6)
        verify(pairPin.enabled)
        keyClick(Qt.Key_7)
        compare(pin.text, "123456", "a seventh digit cannot be typed")

        address.text = " 10.0.0.9 "
        name.text = " Desk A "
        mouseClick(lookUp)
        compare(directory.calls[directory.calls.length - 1], ["lookUp", " 10.0.0.9 ", 0])
        compare(address.text, " 10.0.0.9 ")
        mouseClick(pairPin)
        compare(directory.calls[directory.calls.length - 1],
                ["pairWithPin", " 10.0.0.9 ", 0, "123456", " Desk A ", "operator"])
        compare(pin.text, "")
        compare(address.text, " 10.0.0.9 ")
        verify(!pairPin.enabled)

        link.text = "   "
        verify(pairLink.enabled)
        mouseClick(pairLink)
        compare(directory.calls[directory.calls.length - 1], ["pairWithUrl", "   ", " Desk A "])
        compare(link.text, "")
        verify(!pairLink.enabled)
    }

    function test_noteLine() {
        verify(!shown(named("noteLine")))
        directory.note = "Nothing answered at 10.0.0.9."
        verify(shown(named("noteLine")))
        compare(named("noteLine").text, "Nothing answered at 10.0.0.9.")
        directory.note = ""
        verify(!shown(named("noteLine")))
    }

    // Names and shows come from anyone on the network: every text is drawn as typed.
    function test_everyTextIsPlain() {
        var markup = "<img src=\"http://127.0.0.1:9/x.png\">"
        directory.players = [bench.playerRow({playerId: "p", name: markup, show: markup, address: "a", port: 1,
                              paired: true, role: "operator", online: true})]
        directory.note = markup
        var seen = 0
        function walk(item) {
            if (item.hasOwnProperty("placeholderText"))
                return // a typed field, and its placeholder of this page's own words
            if (item.hasOwnProperty("textFormat") && item.hasOwnProperty("text")) {
                compare(item.textFormat, Text.PlainText, "a Text reading \"" + item.text + "\"")
                ++seen
            }
            for (var i = 0; i < item.children.length; ++i)
                walk(item.children[i])
        }
        walk(page)
        proxy.wanted = true
        proxy.playerTitle = markup
        walk(page)
        verify(seen > 20)
        compare(named("remoteTitle").text, markup)
    }

    function test_pressTargets() {
        directory.players = [bench.playerRow({playerId: "p", name: "n", show: "s", address: "a", port: 1, paired: true,
                              role: "operator", online: true})]
        waitForRendering(page)
        compare(bench.touchOffenders(page), [])
        proxy.wanted = true
        waitForRendering(page)
        compare(bench.touchOffenders(page), [])
    }
}
