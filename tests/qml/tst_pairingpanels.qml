import QtQuick
import QtTest
import Kelmarra.Ui

// The pairing panel and the paired remotes panel on the fake stage app: what each state
// draws, the one call per change of the panel's own switch, IPv6 addresses in brackets, and
// names from phones drawn as typed, never as markup.
TestCase {
    id: testCase
    name: "PairingPanels"
    width: 900
    height: 1400
    visible: true
    when: windowShown

    property var panel: null

    function init() {
        failOnWarning(/.?/)
        bench.reset()
    }
    function cleanup() {
        if (panel)
            panel.destroy()
        panel = null
        wait(0)
    }
    function build(name, w) {
        panel = bench.make(name, testCase, { width: w === undefined ? 800 : w })
        verify(panel !== null, bench.lastError)
        waitForRendering(panel)
        return panel
    }
    function shown(name) {
        const item = findChild(panel, name)
        verify(item !== null, name)
        let at = item
        while (at && at !== panel) {
            if (!at.visible)
                return false
            at = at.parent
        }
        return true
    }
    function addressTexts() {
        const box = findChild(panel, "codeBox")
        const found = []
        function walk(item) {
            if (item.objectName === "addressLine")
                found.push(item.text)
            for (let i = 0; i < item.children.length; ++i)
                walk(item.children[i])
        }
        walk(box)
        return found
    }
    function serve() {
        bench.app.serving = true
        bench.app.servingPort = 7781
        bench.app.addresses = ["192.0.2.10", "2001:db8::5"]
        bench.app.pin = "482913"
    }

    function test_closedOpenBandHide() {
        serve()
        build("PairingPanel")
        compare(shown("showButton"), true)
        compare(findChild(panel, "showButton").label, "Show the code")
        compare(findChild(panel, "showButton").tint, Theme.raised)
        compare(shown("bandButton"), false)
        compare(shown("codeBox"), false)
        compare(bench.app.calls, [])

        mouseClick(findChild(panel, "showButton"))
        compare(bench.app.callsTo("setPairingOpen"), ["setPairingOpen(true)"])
        bench.app.pairing = { role: "operator", qr: "", urls: ["http://secret"] }
        waitForRendering(panel)
        compare(findChild(panel, "showButton").label, "Hide the code")
        compare(findChild(panel, "showButton").tint, Theme.accent)
        compare(shown("bandButton"), true)
        compare(findChild(panel, "bandButton").note, "watch only")
        compare(findChild(panel, "roleLine").text, "This code pairs an operator: it can drive the show.")
        compare(addressTexts(), ["http://192.0.2.10:7781/r", "http://[2001:db8::5]:7781/r"])
        compare(findChild(panel, "pinText").text, "482913")
        compare(findChild(panel, "pinText").color, Theme.ink)

        mouseClick(findChild(panel, "bandButton"))
        compare(bench.app.callsTo("offerPairing"), ["offerPairing(\"band\")"])
        bench.app.pairing = { role: "band" }
        compare(findChild(panel, "roleLine").text, "This code pairs a band view: it watches and cannot drive.")
        // The controller's re-offer keeps the role.
        bench.app.pairing = { role: "band" }
        compare(findChild(panel, "roleLine").text, "This code pairs a band view: it watches and cannot drive.")

        mouseClick(findChild(panel, "newPinButton"))
        compare(bench.app.callsTo("newPin"), ["newPin()"])

        mouseClick(findChild(panel, "showButton"))
        compare(bench.app.callsTo("setPairingOpen"), ["setPairingOpen(true)", "setPairingOpen(false)"])
        compare(shown("codeBox"), false)
        compare(shown("bandButton"), false)
    }

    // Buttons and rows keep their words whole in every window shape (the roomy shapes have the
    // biggest type and pads, the narrow one the least room): "New PIN" and "Band view code"
    // were cut short, and so was when a phone was last heard from.
    function test_wordsReadWhole_data() {
        return [
            { tag: "420x860", w: 420, h: 860 },
            { tag: "1024x768", w: 1024, h: 768 },
            { tag: "1280x800", w: 1280, h: 800 },
            { tag: "1280x540", w: 1280, h: 540 },
        ]
    }
    function test_wordsReadWhole(data) {
        verify(bench.shape(data.w, data.h))
        serve()
        bench.app.devices = [{ deviceId: "dev-bb", name: "Drummer's tablet", role: "band", pairedBy: "pin",
                               lastSeenMs: Date.now() - 420000 }]
        const cut = []
        build("PairingPanel", data.w - 40)
        panel.open = true
        bench.app.pairing = { role: "operator" }
        waitForRendering(panel)
        for (const name of ["showButton", "bandButton", "newPinButton"]) {
            if (findChild(findChild(panel, name), "label").truncated)
                cut.push(name)
        }
        panel.destroy()
        build("RemotesPanel", data.w - 40)
        if (findChild(panel, "deviceWords").truncated)
            cut.push(findChild(panel, "deviceWords").text)
        // Back to the shape the other cases were written for.
        verify(bench.shape(420, 860))
        compare(cut, [], "cut short at " + data.tag)
    }

    function test_destroyedOpenOrClosed() {
        serve()
        build("PairingPanel")
        panel.destroy()
        panel = null
        wait(0)
        compare(bench.app.callsTo("setPairingOpen"), [])
        build("PairingPanel")
        panel.open = true
        panel.destroy()
        panel = null
        wait(0)
        compare(bench.app.callsTo("setPairingOpen"), ["setPairingOpen(true)", "setPairingOpen(false)"])
    }

    function test_notServing() {
        build("PairingPanel")
        panel.open = true
        compare(shown("notServing"), true)
        compare(shown("buttonRow"), false)
        compare(shown("codeBox"), false)
    }

    function test_offerWithoutPicture_data() {
        return [
            { tag: "error", pairing: { role: "operator", error: "the PNG could not be encoded" }, error: true },
            { tag: "neither", pairing: { role: "operator" }, error: false },
        ]
    }
    function test_offerWithoutPicture(data) {
        serve()
        bench.app.pin = ""
        build("PairingPanel")
        panel.open = true
        bench.app.pairing = data.pairing
        waitForRendering(panel)
        compare(shown("codePicture"), false)
        compare(shown("errorLine"), data.error)
        if (data.error)
            compare(findChild(panel, "errorLine").text, "the PNG could not be encoded")
        compare(findChild(panel, "pinText").text, "no PIN")
        compare(findChild(panel, "pinText").color, Theme.calm)
    }

    // The PIN row in each state the controller reports. A PIN that wrong tries have locked is
    // never shown as one to read out, even if its digits are still at hand: the row says why
    // there is none and what to press, whole and clear of the button down to a phone's width.
    function test_pinRow_data() {
        const locked = "PIN pairing is locked after five wrong tries. Press New PIN."
        const rows = []
        for (const w of [360, 800]) {
            rows.push({ tag: "a PIN at " + w, w: w, pin: "482913", locked: false, digits: "482913", ink: Theme.ink })
            rows.push({ tag: "no PIN at " + w, w: w, pin: "", locked: false, digits: "no PIN", ink: Theme.calm })
            rows.push({ tag: "locked at " + w, w: w, pin: "", locked: true, sentence: locked })
            rows.push({ tag: "locked, digits still held, at " + w, w: w, pin: "482913", locked: true, sentence: locked })
        }
        return rows
    }
    function test_pinRow(data) {
        verify(bench.shape(420, 860))
        serve()
        bench.app.pin = data.pin
        bench.app.pinLocked = data.locked
        build("PairingPanel", data.w)
        panel.open = true
        bench.app.pairing = { role: "operator" }
        waitForRendering(panel)
        const line = findChild(panel, "pinLockedLine")
        verify(line !== null, "the row has a line for a locked PIN")
        compare(shown("pinText"), !data.locked)
        compare(shown("pinLockedLine"), data.locked)
        compare(shown("newPinButton"), true)
        if (!data.locked) {
            compare(findChild(panel, "pinText").text, data.digits)
            compare(findChild(panel, "pinText").color, data.ink)
            return
        }
        compare(line.text, data.sentence)
        compare(line.textFormat, Text.PlainText)
        compare(line.color, Theme.attention)
        const button = findChild(panel, "newPinButton")
        const row = line.parent
        verify(line.contentWidth <= line.width, "the sentence wraps inside its room")
        verify(line.x + line.width <= button.x, "the sentence keeps clear of New PIN")
        // The row takes the sentence's lines, so the words under it move down, not under it.
        verify(line.y >= 0 && line.y + line.contentHeight <= row.height,
               "the row is as tall as the sentence (" + line.contentHeight + " in " + row.height + ")")
    }

    function test_narrowPicture() {
        serve()
        build("PairingPanel", 240)
        panel.open = true
        bench.app.pairing = { role: "operator" }
        const picture = findChild(panel, "codePicture")
        compare(picture.width, 240 - 4 * Theme.pad)
        compare(picture.height, picture.width)
        panel.width = 800
        compare(picture.width, 280)
    }

    Component {
        id: swatch
        Rectangle {
            width: 64
            height: 64
        }
    }

    // A square of one colour written as a PNG at path, as the controller writes its picture.
    function writeSwatch(path, colour) {
        const square = createTemporaryObject(swatch, testCase, { color: colour })
        waitForRendering(square)
        let saved = false
        square.grabToImage(function (result) {
            saved = result.saveToFile(path)
        })
        tryVerify(function () { return saved }, 5000, "the swatch was written to " + path)
    }

    // Every offer's picture is written over the same file and told apart by a query: a re-offer
    // must draw the new picture, not the one loaded before.
    function test_reofferDrawsTheNewPicture() {
        serve()
        build("PairingPanel")
        panel.open = true
        const path = scratchFolder + "/pair-qr.png"
        const picture = findChild(panel, "codePicture")
        const steps = [{ colour: "#ff0000", n: 1 }, { colour: "#00ff00", n: 2 }]
        for (let i = 0; i < steps.length; ++i) {
            writeSwatch(path, steps[i].colour)
            bench.app.pairing = { role: "operator", qr: "file://" + path + "?n=" + steps[i].n }
            tryCompare(picture, "status", Image.Ready)
            waitForRendering(panel)
            const middle = grabImage(picture).pixel(picture.width / 2, picture.height / 2)
            verify(Qt.colorEqual(middle, steps[i].colour),
                   "offer " + steps[i].n + " draws " + steps[i].colour + ", not " + String(middle))
        }
    }

    function test_whenSeen_data() {
        const now = Date.now()
        const old = now - 7200000
        // The clock moves on between the stamp made here and the panel's reading of it, so the
        // rows just under a boundary keep a second's room.
        return [
            { tag: "never", age: null, words: "never" },
            { tag: "59000", age: 59000, words: "just now" },
            { tag: "60000", age: 60000, words: "1 min ago" },
            { tag: "3599000", age: 3599000, words: "59 min ago" },
            { tag: "future", age: -50000, words: "just now" },
            { tag: "hours", stamp: old, words: Qt.formatTime(new Date(old), "HH:mm") },
        ]
    }
    // Read where a person reads it: at the end of the device's line, as the back end words it.
    function test_whenSeen(data) {
        build("RemotesPanel")
        const ms = data.stamp !== undefined ? data.stamp : data.age === null ? 0 : Date.now() - data.age
        bench.app.devices = [{ deviceId: "dev-aa", name: "Phone", role: "operator", pairedBy: "qr", lastSeenMs: ms }]
        compare(findChild(panel, "deviceWords").text, "drives the show, paired by qr, seen " + data.words)
    }

    function test_rows() {
        bench.app.serving = true
        bench.app.servingPort = 7781
        build("RemotesPanel")
        compare(shown("nothingPaired"), true)
        compare(shown("revokeAllButton"), false)
        compare(findChild(panel, "oscLine").text, "Off.")

        bench.app.devices = [{ deviceId: "dev-aa", name: "", role: "operator", pairedBy: "qr", lastSeenMs: 0 }]
        waitForRendering(panel)
        compare(findChild(panel, "deviceName").text, "dev-aa")
        compare(findChild(panel, "deviceWords").text, "drives the show, paired by qr, seen never")
        compare(findChild(panel, "deviceWords").color, Theme.inkDim)
        compare(shown("revokeAllButton"), false)
        compare(shown("nothingPaired"), false)
        mouseClick(findChild(panel, "revokeButton"))
        compare(bench.app.callsTo("revokeDevice"), ["revokeDevice(\"dev-aa\")"])

        bench.app.devices = [{ deviceId: "dev-bb", name: "Band phone", role: "band", pairedBy: "pin", lastSeenMs: Date.now() },
                             { deviceId: "dev-cc", name: "Desk", role: "operator", pairedBy: "qr", lastSeenMs: 0 }]
        waitForRendering(panel)
        compare(findChild(panel, "deviceWords").text, "watches only, paired by pin, seen just now")
        compare(findChild(panel, "deviceWords").color, Theme.attention)
        compare(shown("revokeAllButton"), true)
        mouseClick(findChild(panel, "revokeAllButton"))
        compare(bench.app.callsTo("revokeAllDevices"), ["revokeAllDevices()"])

        bench.app.oscListening = true
        bench.app.oscPort = 7782
        compare(findChild(panel, "oscLine").text,
                "Listening on port 7782. OSC is unsigned and unauthenticated, so the sender list is the whole of its security.")
        bench.app.oscListening = false
        bench.app.oscError = "<b>eth9</b> is not an interface"
        compare(findChild(panel, "oscLine").text, "<b>eth9</b> is not an interface")
        compare(findChild(panel, "oscLine").color, Theme.trouble)
    }

    // A phone names itself; the name must show as typed and fetch nothing.
    function test_markupNameIsPlain() {
        const name = "<img src=\"http://127.0.0.1:9/x.png\">"
        bench.app.devices = [{ deviceId: "dev-dd", name: name, role: "operator", pairedBy: "qr", lastSeenMs: 0 }]
        build("RemotesPanel")
        const shownName = findChild(panel, "deviceName")
        compare(shownName.text, name)
        compare(shownName.textFormat, Text.PlainText)
        verify(shownName.implicitWidth > 100, "the name is drawn as its characters")
    }
}
