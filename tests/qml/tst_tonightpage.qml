import QtQuick
import QtTest
import Kelmarra.Ui

// Tonight's setup on the screen, over a stand-in back end with the members' own types and a log
// of every write and call: the picks write plain values, the screen decides nothing itself.
TestCase {
    id: testCase
    name: "TonightPage"
    width: 1280
    height: 900
    when: windowShown
    visible: true

    // Stands in for the screens' back end: the page finds "stage" here before the engine's.
    QtObject {
        id: stage

        property var calls: []
        property bool quiet: false

        property var bands: []
        property string bandId: ""
        property string bandName: "No band picked"
        property bool lightsReady: true
        property var venues: []
        property string venueId: ""
        property string lightsFault: ""
        property int lightsPath: 0
        property var lightsLines: []
        property int lightsLine: -1
        property string artnetAddress: ""
        property string runningAddress: ""
        property string midiFault: ""
        property var midiPorts: []
        property int midiLine: -1
        property bool wallOn: false
        property var screens: []
        property int wallScreen: -1
        property bool needsRestart: false
        property bool setupSaved: true
        property bool setupFromShortcut: false

        // The pickers' choices as the back end makes them from the lists above.
        readonly property var bandChoices: bench.namedChoices(bands)
        readonly property var venueChoices: bench.namedChoices(venues)
        readonly property var lineChoices: bench.lineChoices(lightsLines)
        readonly property var midiChoices: bench.midiChoices(midiPorts)
        readonly property var screenChoices: bench.screenChoices(screens)

        property QtObject app: QtObject {
            property bool present: false
            property var link: null
            property var showCheck: []
            property var midiRows: []
            function setPairingOpen(open) {
                stage.note("setPairingOpen", open)
            }
        }

        signal setupChanged()

        function note(what, value) {
            if (!quiet)
                calls = calls.concat([[what, value]])
        }
        // A write as the back end takes it: stored, then announced.
        function wrote(what, value) {
            note(what, value)
            setupChanged()
        }

        onBandIdChanged: wrote("bandId", bandId)
        onVenueIdChanged: note("venueId", venueId)
        onLightsPathChanged: wrote("lightsPath", lightsPath)
        onLightsLineChanged: wrote("lightsLine", lightsLine)
        onArtnetAddressChanged: wrote("artnetAddress", artnetAddress)
        onMidiLineChanged: wrote("midiLine", midiLine)
        onWallOnChanged: wrote("wallOn", wallOn)
        onWallScreenChanged: wrote("wallScreen", wallScreen)

        function applySetup() { note("applySetup") }
        function rememberSetup() { note("rememberSetup") }
        function forgetChanges() {
            note("forgetChanges")
            quiet = true
            artnetAddress = runningAddress
            quiet = false
            setupChanged()
        }
    }

    Component {
        id: pageComponent
        TonightPage {}
    }
    TextMetrics { id: metrics }

    function init() {
        failOnWarning(/.?/)
    }

    function cleanup() {
        Theme.compact = true
        Theme.wide = false
        Theme.low = false
    }

    // The back end as a test wants it, with nothing logged.
    function setStage(members) {
        var fresh = {
            bands: [], bandId: "", bandName: "No band picked", lightsReady: true, venues: [], venueId: "",
            lightsFault: "", lightsPath: 0, lightsLines: [], lightsLine: -1, artnetAddress: "", runningAddress: "",
            midiFault: "", midiPorts: [], midiLine: -1, wallOn: false, screens: [], wallScreen: -1,
            needsRestart: false, setupSaved: true, setupFromShortcut: false
        }
        stage.quiet = true
        for (var key in fresh)
            stage[key] = members && members.hasOwnProperty(key) ? members[key] : fresh[key]
        stage.app.present = !!(members && members.present === true)
        stage.app.showCheck = []
        stage.app.midiRows = []
        stage.quiet = false
        stage.calls = []
    }

    function makePage(members, size) {
        setStage(members)
        var shape = size || { width: 420, height: 860 }
        var page = createTemporaryObject(pageComponent, testCase, { width: shape.width, height: shape.height })
        verify(page !== null)
        settle(page)
        return page
    }

    // The layouts place their items when the window next draws, and the stage app's panels come
    // in the frames after the page's own: press nothing before both.
    function settle(page) {
        waitForRendering(page)
        var panels = findChild(page, "stageAppPanels")
        tryVerify(function () {
            return panels.status === Loader.Ready && !isPolishScheduled(panels.parent) && !isPolishScheduled(panels.item)
        }, 5000)
    }

    function tap(page, target) {
        scrollTo(page, target)
        mouseClick(target)
    }

    function item(page, name) {
        var found = findChild(page, name)
        verify(found !== null, "no item named " + name)
        return found
    }

    function chipsOf(row) {
        var flow = findChild(row, "chips")
        var chips = []
        for (var i = 0; i < flow.children.length; ++i) {
            if (flow.children[i].hasOwnProperty("lit"))
                chips.push(flow.children[i])
        }
        return chips
    }

    function labelsOf(row) {
        return chipsOf(row).map(function (chip) { return chip.choice.label })
    }

    function litOf(row) {
        return chipsOf(row).map(function (chip) { return chip.lit })
    }

    // Brings an item of the sheet into the scrolling area's view, so a press can reach it.
    function scrollTo(page, target) {
        var scroll = item(page, "tonightScroll")
        var y = target.mapToItem(scroll.contentItem, 0, 0).y
        scroll.contentY = Math.max(0, Math.min(y - 10, scroll.contentHeight - scroll.height))
        settle(page)
    }

    function test_choices_data() {
        return [
            { tag: "bands, in the list's order, ids as text", picker: "bandPicker",
              members: { bands: [{ id: "duo", name: "The Duo" }, { id: "5", name: "5" }] },
              values: ["duo", "5"], labels: ["The Duo", "5"], type: "string" },
            { tag: "no bands, no filler", picker: "bandPicker", members: {}, values: [], labels: [], type: "string" },
            { tag: "rooms, the default one like any other", picker: "roomPicker",
              members: { venues: [{ id: "default", name: "Default" }, { id: "club", name: "Club" }] },
              values: ["default", "club"], labels: ["Default", "Club"], type: "string" },
            { tag: "network cards", picker: "linePicker", members: { lightsLines: ["eth0  10.0.0.2", "lo  127.0.0.1"] },
              values: [-1, 0, 1], labels: ["Pick for me", "eth0  10.0.0.2", "lo  127.0.0.1"], type: "number" },
            { tag: "no lines", picker: "linePicker", members: {}, values: [-1], labels: ["Pick for me"], type: "number" },
            { tag: "MIDI sockets", picker: "midiPicker", members: { midiPorts: ["UM-ONE"] },
              values: [-1, 0], labels: ["None, by hand", "UM-ONE"], type: "number" },
            { tag: "screens", picker: "screenPicker", members: { wallOn: true, screens: ["DP-1  1920 x 1080", "Screen 2  800 x 600"] },
              values: [-1, 0, 1],
              labels: ["The far screen (usually the projector)", "DP-1  1920 x 1080", "Screen 2  800 x 600"],
              type: "number" }
        ]
    }

    function test_choices(data) {
        // What the picker was handed: the back end's list, as it gave it.
        var page = makePage(data.members)
        var list = item(page, data.picker).choices
        compare(list.map(function (c) { return c.value }), data.values)
        compare(list.map(function (c) { return c.label }), data.labels)
        for (var i = 0; i < list.length; ++i)
            compare(typeof list[i].value, data.type, "entry " + i)
    }

    function test_lightsChips_data() {
        var two = ["eth0", "wlan0"]
        return [
            { tag: "line 0 is the first card", picker: "linePicker", members: { lightsLines: two, lightsLine: 0 },
              lit: [false, true, false] },
            { tag: "pick for me", picker: "linePicker", members: { lightsLines: two, lightsLine: -1 },
              lit: [true, false, false] },
            { tag: "a line beyond the list", picker: "linePicker", members: { lightsLines: two, lightsLine: 2 },
              lit: [false, false, false] },
            { tag: "a MIDI line beyond the list", picker: "midiPicker", members: { midiPorts: ["a"], midiLine: 1 },
              lit: [false, false] },
            { tag: "a screen beyond the list", picker: "screenPicker",
              members: { wallOn: true, screens: ["a"], wallScreen: 5 }, lit: [false, false] },
            { tag: "the far screen", picker: "screenPicker", members: { wallOn: true, screens: ["a"] },
              lit: [true, false] },
            { tag: "USB lights", picker: "lightsPicker", members: { lightsPath: 1 }, lit: [false, true, false] },
            { tag: "wall on", picker: "wallPicker", members: { wallOn: true }, lit: [false, true] },
            { tag: "wall off", picker: "wallPicker", members: {}, lit: [true, false] },
            { tag: "tonight's room", picker: "roomPicker",
              members: { venues: [{ id: "default", name: "Default" }, { id: "club", name: "Club" }], venueId: "club" },
              lit: [false, true] }
        ]
    }

    function test_lightsChips(data) {
        var page = makePage(data.members)
        compare(litOf(item(page, data.picker)), data.lit)
    }

    function test_bandBox_data() {
        var bands = [{ id: "duo", name: "The Duo" }, { id: "five", name: "five" }]
        return [
            { tag: "a band picked", members: { bands: bands, bandId: "five", bandName: "five" },
              lit: [false, true], name: "five" },
            { tag: "an id not in the list", members: { bands: bands, bandId: "trio", bandName: "trio" },
              lit: [false, false], name: "trio" },
            { tag: "no band picked", members: { bands: bands }, lit: [false, false], name: "No band picked" },
            { tag: "no bands at all", members: {}, lit: [], name: "No band picked", empty: true }
        ]
    }

    function test_bandBox(data) {
        var page = makePage(data.members)
        var picker = item(page, "bandPicker")
        compare(item(page, "bandName").text, data.name)
        compare(picker.visible, !data.empty)
        compare(litOf(picker), data.lit)
        compare(item(page, "noBands").visible, data.empty === true)
        compare(item(page, "bandsFrom").visible, data.empty === true)
        if (data.empty) {
            compare(item(page, "noBands").text, "No bands here yet.")
            compare(item(page, "bandsFrom").text, "Bands come from Ostrabell: Pellory, then Set up Kelmarra.")
        }
    }

    function test_aPickWritesTheMemberOnly_data() {
        return [
            { tag: "band", picker: "bandPicker", chip: 1, members: { bands: [{ id: "a", name: "A" }, { id: "b", name: "B" }] },
              call: ["bandId", "b"] },
            { tag: "room", picker: "roomPicker", chip: 0, members: { venues: [{ id: "default", name: "Default" }] },
              call: ["venueId", "default"] },
            { tag: "USB cable", picker: "lightsPicker", chip: 1, members: {}, call: ["lightsPath", 1] },
            { tag: "first card", picker: "linePicker", chip: 1, members: { lightsLines: ["eth0"] },
              call: ["lightsLine", 0] },
            { tag: "MIDI by hand", picker: "midiPicker", chip: 0, members: { midiPorts: ["a"], midiLine: 0 },
              call: ["midiLine", -1] },
            { tag: "wall on", picker: "wallPicker", chip: 1, members: {}, call: ["wallOn", true] },
            { tag: "second screen", picker: "screenPicker", chip: 2, members: { wallOn: true, screens: ["a", "b"] },
              call: ["wallScreen", 1] }
        ]
    }

    function test_aPickWritesTheMemberOnly(data) {
        var page = makePage(data.members, { width: 1280, height: 900 })
        tap(page, chipsOf(item(page, data.picker))[data.chip])
        compare(stage.calls, [data.call])
        compare(typeof stage.calls[0][1], typeof data.call[1])
    }

    function test_lightsPathShapesTheLinePicker_data() {
        return [
            { tag: "over the network", path: 0, line: true, heading: "NETWORK CARD", address: true },
            { tag: "USB cable", path: 1, line: true, heading: "USB LINE", address: false },
            { tag: "nowhere", path: 2, line: false, address: false }
        ]
    }

    function test_lightsPathShapesTheLinePicker(data) {
        var page = makePage({ lightsPath: data.path, lightsLines: ["one"] })
        var line = item(page, "linePicker")
        compare(line.visible, data.line)
        if (data.line)
            compare(line.heading, data.heading)
        compare(item(page, "addressPanel").visible, data.address)
    }

    function test_switchingTheLightsKeepsTheLine() {
        var page = makePage({ lightsPath: 0, lightsLines: ["eth0", "eth1"], lightsLine: 1 })
        tap(page, chipsOf(item(page, "lightsPicker"))[1])
        stage.quiet = true
        stage.lightsLines = ["ttyUSB0"]
        stage.quiet = false
        settle(page)
        tap(page, chipsOf(item(page, "lightsPicker"))[0])
        compare(stage.calls, [["lightsPath", 1], ["lightsPath", 0]])
        compare(stage.lightsLine, 1)
        compare(litOf(item(page, "linePicker")), [false, false], "line 1 is beyond the one USB line")
    }

    function test_emptyLineListNote() {
        var page = makePage({ lightsLines: [] })
        var line = item(page, "linePicker")
        compare(labelsOf(line), ["Pick for me"])
        compare(line.note, "Nothing found on this machine.")
        stage.lightsLines = ["eth0"]
        compare(line.note, "")
    }

    function test_midiNote_data() {
        return [
            { tag: "no sockets", ports: [], note: "No MIDI sockets found. Plug the interface in, then press Start again now below." },
            { tag: "a socket", ports: ["UM-ONE"], note: "The socket the iPad's MIDI arrives on." }
        ]
    }

    function test_midiNote(data) {
        var page = makePage({ midiPorts: data.ports })
        compare(item(page, "midiPicker").note, data.note)
        compare(item(page, "applyBar").visible, false)
    }

    function test_wallShowsTheScreenPicker() {
        var page = makePage({ screens: ["HDMI-1  1920 x 1080"] })
        var screen = item(page, "screenPicker")
        compare(screen.visible, false)
        stage.wallOn = true
        compare(screen.visible, true)
        compare(labelsOf(screen)[0], "The far screen (usually the projector)")
    }

    function test_roomPickerNeedsLightsAndRooms_data() {
        var rooms = [{ id: "default", name: "Default" }]
        return [
            { tag: "lights and rooms", members: { venues: rooms }, shown: true },
            { tag: "no venue stage", members: { venues: rooms, lightsReady: false }, shown: false },
            { tag: "no rooms", members: {}, shown: false }
        ]
    }

    function test_roomPickerNeedsLightsAndRooms(data) {
        var page = makePage(data.members)
        compare(item(page, "roomPicker").visible, data.shown)
    }

    function test_faults_data() {
        return [
            { tag: "none", members: {}, lights: false, midi: false },
            { tag: "lights", members: { lightsFault: "No USB-DMX adapter found." }, lights: true, midi: false,
              reason: "No USB-DMX adapter found. Pick another way below, then press Start again now at the bottom." },
            { tag: "the fallback", members: { lightsFault: "The lights would not open." }, lights: true, midi: false,
              reason: "The lights would not open. Pick another way below, then press Start again now at the bottom." },
            { tag: "MIDI", members: { midiFault: "Device or resource busy" }, lights: false, midi: true,
              reason: "Device or resource busy Pick another one below, or fire the cues by hand from the On stage screen." }
        ]
    }

    function test_faults(data) {
        var page = makePage(data.members)
        var lights = item(page, "lightsFault")
        var midi = item(page, "midiFault")
        compare(lights.visible, data.lights)
        compare(midi.visible, data.midi)
        var shown = data.lights ? lights : data.midi ? midi : null
        if (!shown)
            return
        compare(findChild(shown, "faultHeading").text, data.lights ? "THE LIGHTS DID NOT OPEN" : "THE MIDI SOCKET DID NOT OPEN")
        compare(findChild(shown, "faultReason").text, data.reason)
        // It stands right above the picker that answers it.
        var picker = item(page, data.lights ? "lightsPicker" : "midiPicker")
        verify(shown.y < picker.y)
        compare(shown.y + shown.height + Theme.pad, picker.y)
    }

    // Words from a file or from another program are drawn as written, never as markup.
    function test_outsideWordsAreNotMarkup_data() {
        return [
            { tag: "a band's name", members: { bandName: "<b>Acme</b>" }, item: "bandName", words: "<b>Acme</b>" },
            { tag: "a lights fault", members: { lightsFault: "<i>ttyUSB0</i> < gone" }, fault: "lightsFault",
              words: "<i>ttyUSB0</i> < gone Pick another way below, then press Start again now at the bottom." },
            { tag: "a MIDI fault", members: { midiFault: "<u>x</u>" }, fault: "midiFault",
              words: "<u>x</u> Pick another one below, or fire the cues by hand from the On stage screen." }
        ]
    }

    function test_outsideWordsAreNotMarkup(data) {
        var page = makePage(data.members, { width: 1280, height: 800 })
        var text = data.item ? item(page, data.item) : findChild(item(page, data.fault), "faultReason")
        compare(text.textFormat, Text.PlainText)
        compare(text.text, data.words)
        metrics.font = text.font
        metrics.text = data.words
        // Drawn as written, the tags take the room of their own letters (the fault wraps).
        if (data.item)
            fuzzyCompare(text.implicitWidth, metrics.advanceWidth, 1)
        else
            verify(text.implicitWidth >= Math.min(metrics.advanceWidth, text.width) - 1)
    }

    function test_typingWritesEveryPrefix() {
        var page = makePage({ lightsPath: 0 })
        var field = item(page, "addressField")
        tap(page, field)
        verify(field.activeFocus)
        var typed = "10.0.0.5"
        for (var i = 0; i < typed.length; ++i)
            keyClick(typed[i])
        var expected = []
        for (i = 1; i <= typed.length; ++i)
            expected.push(["artnetAddress", typed.substring(0, i)])
        compare(stage.calls, expected)
        compare(stage.artnetAddress, "10.0.0.5")
        keyClick(Qt.Key_Backspace)
        compare(stage.artnetAddress, "10.0.0.")
    }

    function test_putItBackWhileTypingLeavesTheText() {
        var page = makePage({ lightsPath: 0, artnetAddress: "2.0.0.1", runningAddress: "2.0.0.1", needsRestart: false })
        var field = item(page, "addressField")
        compare(field.text, "2.0.0.1")
        tap(page, field)
        keyClick(Qt.Key_End)
        keyClick(Qt.Key_Backspace)
        keyClick("7")
        compare(stage.artnetAddress, "2.0.0.7")
        stage.needsRestart = true
        settle(page)
        mouseClick(item(page, "putBackButton"))
        compare(stage.calls[stage.calls.length - 1], ["forgetChanges", undefined])
        verify(field.activeFocus, "a button press leaves the focus where it was")
        compare(stage.artnetAddress, "2.0.0.1")
        compare(field.text, "2.0.0.7", "the typed text stays under the finger")

        // Without the focus the field follows the back end at its next announcement.
        field.focus = false
        verify(!field.activeFocus)
        stage.setupChanged()
        compare(field.text, "2.0.0.1")
    }

    function test_putItBackWithoutFocusRefillsTheField() {
        var page = makePage({ lightsPath: 0, runningAddress: "" })
        var field = item(page, "addressField")
        tap(page, field)
        keyClick("9")
        field.focus = false
        stage.needsRestart = true
        settle(page)
        mouseClick(item(page, "putBackButton"))
        compare(field.text, "")
        // Nothing else rewrites a focused field: a change from elsewhere does not either.
        tap(page, field)
        keyClick("4")
        stage.quiet = true
        stage.artnetAddress = "3.3.3.3"
        stage.quiet = false
        stage.setupChanged()
        compare(field.text, "4")
    }

    function test_noticeAndApplyBar_data() {
        return [
            { tag: "as running and saved", restart: false, saved: true, notice: false, bar: false },
            { tag: "from a shortcut", restart: false, saved: false, notice: true, bar: false },
            { tag: "changed, saved", restart: true, saved: true, notice: false, bar: true },
            { tag: "changed, not saved", restart: true, saved: false, notice: false, bar: true }
        ]
    }

    function test_noticeAndApplyBar(data) {
        var page = makePage({ needsRestart: data.restart, setupSaved: data.saved })
        compare(item(page, "rememberNotice").visible, data.notice)
        compare(item(page, "applyBar").visible, data.bar)
    }

    function test_buttonsCallTheBackEnd_data() {
        return [
            { tag: "keep", restart: false, saved: false, button: "keepButton", call: "rememberSetup" },
            { tag: "put back", restart: true, saved: true, button: "putBackButton", call: "forgetChanges" },
            { tag: "start again", restart: true, saved: true, button: "startAgainButton", call: "applySetup" }
        ]
    }

    function test_buttonsCallTheBackEnd(data) {
        var page = makePage({ needsRestart: data.restart, setupSaved: data.saved })
        mouseClick(item(page, data.button))
        compare(stage.calls.map(function (c) { return c[0] }), [data.call])
    }

    function test_barAndNoticeStayInViewWhenScrolled() {
        var page = makePage({ needsRestart: true, screens: ["a", "b"], wallOn: true, midiPorts: ["m"] },
                            { width: 420, height: 600 })
        var scroll = item(page, "tonightScroll")
        verify(scroll.contentHeight > scroll.height)
        scroll.contentY = scroll.contentHeight - scroll.height
        settle(page)
        var bar = item(page, "applyBar")
        var barTop = bar.mapToItem(page, 0, 0).y
        compare(barTop + bar.height, page.height - Theme.pad)
        verify(scroll.mapToItem(page, 0, scroll.height).y <= barTop)
    }

    function test_barButtonsShareTheRow() {
        var page = makePage({ needsRestart: true })
        var back = item(page, "putBackButton")
        var again = item(page, "startAgainButton")
        compare(back.width, again.width)
        compare(again.x - back.x - back.width, Theme.gap)
        compare(again.label, "Start again now")
        verify(Qt.colorEqual(again.tint, Theme.accent))
        verify(Qt.colorEqual(again.inkColour, "#08131F"))
    }

    function test_stageAppSection() {
        var page = makePage({ present: false })
        var panels = item(page, "stageAppPanels")
        compare(panels.visible, false)
        page.destroy()
        page = makePage({ present: true })
        panels = item(page, "stageAppPanels")
        compare(panels.visible, true)
        var order = ["showCheckPanel", "appControlsPanel", "pairingPanel"].map(function (name) {
            return item(page, name)
        })
        verify(order[0].y < order[1].y && order[1].y < order[2].y)
        compare(order[2].open, false, "no code on show until its own button")
        compare(stage.calls, [])
    }

    // The back end's lists as they change while the engine starts again and again and phones
    // come and go: new ones at every turn of the event loop while it runs.
    Timer {
        id: churn
        property int turn: 0
        interval: 2
        repeat: true
        onTriggered: {
            turn++
            stage.app.showCheck = ["engine", "app", "assets", "pages", "midi", "remotes", "relay", "wall"].map(
                function (key) {
                    return { key: key, label: key.toUpperCase(), health: churn.turn % 2 ? "good" : "trouble",
                             headline: "Turn " + churn.turn, detail: "Said at turn " + churn.turn + "." }
                })
            // Enough rows that making them takes the Loader many frames.
            var rows = []
            for (var i = 0; i < 40 + churn.turn % 3; ++i)
                rows.push({ key: "pad-" + i, label: "Pad " + i, action: "page", known: true, bound: true,
                            learned: false, binding: "Note " + (36 + i) })
            stage.app.midiRows = rows
        }
    }

    // Lists that changed faster than the Loader above them made their delegates, a little each
    // frame, kept it from ever finishing: the show check changes whenever the engine starts,
    // and the page is opened again and again. The panels take their lists once they are made,
    // and then show the latest.
    function test_listsThatChangeWhileThePanelsAreMade() {
        setStage({ present: true })
        churn.turn = 0
        churn.start()
        for (var round = 0; round < 8; ++round) {
            var page = createTemporaryObject(pageComponent, testCase, { width: 1280, height: 800 })
            verify(page !== null)
            var panels = item(page, "stageAppPanels")
            // Opened and left again before its panels are made, or once they are.
            if (round % 2 === 0)
                wait(5 * round)
            else
                tryVerify(function () { return panels.status === Loader.Ready }, 10000)
            waitForRendering(page)
            page.destroy()
        }
        // Made while the lists change, the panels go on following them.
        page = createTemporaryObject(pageComponent, testCase, { width: 1280, height: 800 })
        panels = item(page, "stageAppPanels")
        tryVerify(function () { return panels.status === Loader.Ready }, 10000)
        churn.stop()
        churn.triggered()
        var tiles = item(page, "showCheck")
        var rows = item(page, "midiRows")
        compare(tiles.count, 8)
        compare(tiles.itemAt(0).fact.headline, "Turn " + churn.turn)
        compare(rows.count, stage.app.midiRows.length)
    }

    // The press that opens Tonight makes the page's first screenful only: the stage app's panels
    // below it are made in the frames after, by themselves, and say nothing to the back end.
    function test_stageAppPanelsComeAfterThePage() {
        setStage({ present: true })
        var page = createTemporaryObject(pageComponent, testCase, { width: 1280, height: 800 })
        verify(page !== null)
        verify(findChild(page, "bandPanel") !== null)
        compare(findChild(page, "pairingPanel"), null, "the panels were made with the page")
        tryVerify(function () { return findChild(page, "pairingPanel") !== null }, 5000)
        tryVerify(function () { return item(page, "pairingPanel").height > 0 }, 5000)
        var scroll = item(page, "tonightScroll")
        // The sheet's end takes the last panel in whole: its foot, where "Show the code" sits,
        // is what the wheel reaches at the end of the page.
        var pairing = item(page, "pairingPanel")
        tryVerify(function () {
            return !isPolishScheduled(scroll.contentItem.children[0]) && pairing.height > 0
                && pairing.mapToItem(scroll.contentItem, 0, pairing.height).y <= scroll.contentHeight
        }, 5000, "the page ends above the pairing panel's foot")
        compare(item(page, "pairingPanel").open, false)
        compare(stage.calls, [])
    }

    function test_leavingWithPairingOpenClosesItOnce() {
        var page = makePage({ present: true })
        var pairing = item(page, "pairingPanel")
        pairing.open = true
        compare(stage.calls, [["setPairingOpen", true]])
        page.destroy()
        tryVerify(function () { return stage.calls.length > 1 }, 1000)
        wait(50)
        compare(stage.calls, [["setPairingOpen", true], ["setPairingOpen", false]])
    }

    function test_leavingWithPairingClosedSaysNothing() {
        var page = makePage({ present: true })
        var pairing = item(page, "pairingPanel")
        pairing.open = true
        pairing.open = false
        page.destroy()
        wait(50)
        compare(stage.calls, [["setPairingOpen", true], ["setPairingOpen", false]])
    }

    // Everything a thumb presses is at least a thumb wide and high, in every window shape.
    function test_touchSizes_data() {
        return [
            { tag: "phone", width: 420, height: 860, compact: true, wide: false, low: false },
            { tag: "tablet", width: 1024, height: 768, compact: false, wide: false, low: false },
            { tag: "desktop", width: 1280, height: 800, compact: false, wide: true, low: false },
            { tag: "low", width: 1280, height: 540, compact: true, wide: true, low: true }
        ]
    }

    function pressables(root, out) {
        for (var i = 0; i < root.children.length; ++i) {
            var child = root.children[i]
            if (!child.visible)
                continue
            var takes = child.hasOwnProperty("pressAndHoldInterval") || child.hasOwnProperty("placeholderText")
            if (takes && child.enabled)
                out.push(child)
            pressables(child, out)
        }
        return out
    }

    function test_touchSizes(data) {
        Theme.compact = data.compact
        Theme.wide = data.wide
        Theme.low = data.low
        var page = makePage({
            bands: [{ id: "a", name: "A" }], venues: [{ id: "default", name: "Default" }],
            lightsLines: ["eth0"], midiPorts: ["m"], wallOn: true, screens: ["s"], needsRestart: true,
            lightsFault: "x", midiFault: "y"
        }, { width: data.width, height: data.height })
        var found = pressables(page, [])
        verify(found.length > 10)
        var small = []
        for (var i = 0; i < found.length; ++i) {
            var p = found[i]
            if (p.width < Theme.tap || p.height < Theme.tap)
                small.push((p.objectName || p.parent.objectName || "?") + " " + p.width + "x" + p.height)
        }
        compare(small, [])
        compare(bench.touchOffenders(page), [])
        var again = item(page, "startAgainButton")
        verify(again.height >= Theme.tap)
    }
}
