import QtQuick
import QtTest
import Kelmarra.Ui

// A dot and a word for a stage link: the exact state words, the blink while reconnecting, and
// real links as well as a stand-in.
TestCase {
    id: testCase
    name: "LinkMeter"
    width: 480
    height: 320
    when: windowShown
    // A test case hides itself by default; what it holds is looked at here.
    visible: true

    Component {
        id: meterComponent
        LinkMeter { x: 20; y: 20 }
    }
    Component {
        id: fakeLinkComponent
        QtObject {
            property string linkState: "off"
            property int roundTripMs: 0
        }
    }

    // Any warning (a binding that fails, a loop, a type that will not take a value) is a fault.
    function init() {
        failOnWarning(/.?/)
    }

    function cleanup() {
        Theme.compact = true
        Theme.wide = false
        Theme.low = false
    }

    function makeMeter(link) {
        var meter = createTemporaryObject(meterComponent, testCase, { link: link })
        verify(meter !== null)
        return { meter: meter, dot: findChild(meter, "dot"), word: findChild(meter, "word"),
                 roundTrip: findChild(meter, "roundTrip") }
    }

    function makeLink(state, roundTripMs) {
        return createTemporaryObject(fakeLinkComponent, testCase, { linkState: state, roundTripMs: roundTripMs })
    }

    function test_states_data() {
        return [
            { tag: "good", state: "good", dot: Theme.good, words: "Live", blinks: false },
            { tag: "slow", state: "slow", dot: Theme.attention, words: "Slow", blinks: false },
            { tag: "reconnecting", state: "reconnecting", dot: Theme.trouble, words: "Reconnecting", blinks: true },
            { tag: "off", state: "off", dot: Theme.calm, words: "Not connected", blinks: false },
            { tag: "connecting", state: "connecting", dot: Theme.trouble, words: "Not connected", blinks: false },
            // A link that answers, only too slowly for a press to land in time.
            { tag: "poor", state: "poor", dot: Theme.trouble, words: "Slow", blinks: false },
            { tag: "Good", state: "Good", dot: Theme.trouble, words: "Not connected", blinks: false },
            { tag: "RECONNECTING", state: "RECONNECTING", dot: Theme.trouble, words: "Not connected", blinks: false },
            { tag: "empty", state: "", dot: Theme.trouble, words: "Not connected", blinks: false }
        ]
    }

    function test_states(data) {
        var made = makeMeter(makeLink(data.state, 950))
        compare(made.meter.state, data.state)
        verify(Qt.colorEqual(made.meter.dot, data.dot), String(made.meter.dot))
        verify(Qt.colorEqual(made.dot.color, data.dot))
        compare(made.word.text, data.words)
        verify(made.roundTrip.visible)
        compare(made.roundTrip.text, "950 ms")
        if (data.blinks) {
            tryVerify(function () { return made.dot.opacity < 0.6 }, 1000, "the dot dims")
            tryVerify(function () { return made.dot.opacity > 0.9 }, 1000, "and comes back")
        } else {
            wait(300)
            compare(made.dot.opacity, 1.0)
        }
    }

    function test_roundTrip_data() {
        return [
            { tag: "42", ms: 42, shown: true, text: "42 ms" },
            { tag: "no grouping", ms: 12345, shown: true, text: "12345 ms" },
            { tag: "0", ms: 0, shown: false },
            { tag: "none measured yet", ms: -1, shown: false }
        ]
    }

    function test_roundTrip(data) {
        var made = makeMeter(makeLink("good", data.ms))
        compare(made.roundTrip.visible, data.shown)
        if (data.shown)
            compare(made.roundTrip.text, data.text)
        compare(made.word.text, "Live")
    }

    function test_dotIsWholeAfterAReconnect() {
        var link = makeLink("reconnecting", 0)
        var made = makeMeter(link)
        tryVerify(function () { return made.dot.opacity < 0.8 }, 1000, "mid-blink")
        link.linkState = "good"
        compare(made.dot.opacity, 1.0)
        compare(made.word.text, "Live")
        wait(200)
        compare(made.dot.opacity, 1.0, "and it stays whole")
    }

    function test_noLink() {
        var made = makeMeter(null)
        compare(made.meter.state, "off")
        verify(Qt.colorEqual(made.meter.dot, Theme.calm))
        compare(made.word.text, "Not connected")
        verify(!made.roundTrip.visible)
    }

    function test_aNewLinkRedrawsAtOnce() {
        var made = makeMeter(makeLink("good", 42))
        made.meter.link = makeLink("slow", 300)
        compare(made.word.text, "Slow")
        compare(made.roundTrip.text, "300 ms")
        made.meter.link = null
        compare(made.word.text, "Not connected")
        verify(!made.roundTrip.visible)
    }

    function test_dotAlone() {
        var made = makeMeter(makeLink("good", 42))
        verify(made.meter.width > 10)
        made.meter.showWords = false
        tryCompare(made.meter, "width", 10, 1000)
        verify(!made.word.visible)
        verify(!made.roundTrip.visible)
    }

    // This player's own link before any show's app has been bound to it.
    function test_unboundLocalLink() {
        verify(localLink !== null)
        var made = makeMeter(localLink)
        compare(made.meter.state, "off")
        verify(Qt.colorEqual(made.meter.dot, Theme.calm))
        compare(made.word.text, "Not connected")
        verify(!made.roundTrip.visible)
        wait(300)
        compare(made.dot.opacity, 1.0)
    }

    // Another player that is not there: the proxy keeps trying, and the meter says so.
    function test_remoteLinkToAClosedPort() {
        verify(remoteLink !== null)
        var made = makeMeter(remoteLink)
        tryCompare(made.meter, "state", "reconnecting", 5000)
        compare(made.word.text, "Reconnecting")
        verify(Qt.colorEqual(made.meter.dot, Theme.trouble))
        verify(!made.roundTrip.visible)
        tryVerify(function () { return made.dot.opacity < 0.6 }, 1500, "it blinks")
    }
}
