import QtQuick
import QtTest
import Kelmarra.Ui

// The heading above a group, with its sentence behind a "?" a thumb can hit.
TestCase {
    id: testCase
    name: "SectionTitle"
    width: 480
    height: 320
    when: windowShown
    // A test case hides itself by default; what it holds is looked at here.
    visible: true

    Component {
        id: titleComponent
        SectionTitle { x: 60; y: 60; width: 300 }
    }
    Component {
        id: stackComponent
        Column {
            property alias title: stackedTitle
            property alias below: belowItem
            SectionTitle { id: stackedTitle; width: 200 }
            Rectangle { id: belowItem; width: 200; height: 10 }
        }
    }
    Component {
        id: unsizedComponent
        Row {
            property alias title: unsizedTitle
            property alias after: afterTitle
            SectionTitle { id: unsizedTitle; heading: "REMOTE PLAYER"; note: "The player this one drives." }
            Rectangle { id: afterTitle; width: 30; height: 10 }
        }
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

    function makeTitle(properties) {
        var title = createTemporaryObject(titleComponent, testCase, properties)
        verify(title !== null)
        return title
    }

    // The dot's touch square reaches 18 px past the 20 px dot on every side, and no further.
    function test_tapAroundTheDot_data() {
        return [
            { tag: "on the dot", x: 10, y: 10, flips: true },
            { tag: "18 px left", x: -18, y: 10, flips: true },
            { tag: "17 px right", x: 37, y: 10, flips: true },
            { tag: "18 px above", x: 10, y: -18, flips: true },
            { tag: "17 px below", x: 10, y: 37, flips: true },
            { tag: "19 px left", x: -19, y: 10, flips: false },
            { tag: "18 px right", x: 38, y: 10, flips: false }
        ]
    }

    function test_tapAroundTheDot(data) {
        var title = makeTitle({ heading: "LIGHTS", note: "Where the lights go out." })
        var dot = findChild(title, "dot")
        verify(dot.visible)
        mouseClick(dot, data.x, data.y)
        compare(title.open, data.flips)
        compare(findChild(title, "noteText").visible, data.flips)
    }

    function test_emptyingTheNoteWhileOpen() {
        var title = makeTitle({ heading: "LIGHTS", note: "Where the lights go out." })
        var dot = findChild(title, "dot")
        var note = findChild(title, "noteText")
        mouseClick(dot)
        verify(title.open)
        verify(note.visible)
        title.note = ""
        verify(!dot.visible)
        verify(!note.visible)
        verify(title.open, "open is kept while there is nothing to show")
        title.note = "It comes back."
        verify(note.visible)
    }

    function test_headingWithoutNoteHasNoDot() {
        var title = makeTitle({ heading: "LIGHTS" })
        var dot = findChild(title, "dot")
        verify(!dot.visible)
        mouseClick(title, dot.x + 10, 10)
        verify(!title.open)
    }

    function test_noteWithoutHeadingStillOpens() {
        var title = makeTitle({ note: "Where the lights go out." })
        var dot = findChild(title, "dot")
        verify(title.visible)
        verify(dot.visible)
        compare(dot.x, 0)
        mouseClick(dot)
        verify(title.open)
        mouseClick(dot)
        verify(!title.open)
    }

    function test_emptyTitleTakesNoRoom() {
        var stack = createTemporaryObject(stackComponent, testCase)
        verify(!stack.title.visible)
        compare(stack.below.y, 0)
        compare(stack.height, 10)
        stack.title.heading = "LIGHTS"
        tryVerify(function () { return stack.below.y > 0 }, 1000, "a heading takes room")
    }

    function test_aTitleWithoutAWidthKeepsItsDot() {
        var row = createTemporaryObject(unsizedComponent, testCase)
        var title = row.title
        var heading = findChild(title, "heading")
        var dot = findChild(title, "dot")
        tryVerify(function () { return title.width >= heading.implicitWidth + 8 + 20 }, 1000, String(title.width))
        compare(dot.x, heading.width + 8)
        verify(row.after.x >= dot.x + dot.width, "what follows in the row starts after the dot")
    }

    function test_wordsAreNotMarkup() {
        var title = makeTitle({ heading: "<b>x</b>", note: "<i>y</i>", open: true })
        var heading = findChild(title, "heading")
        metrics.font = heading.font
        metrics.text = "<b>x</b>"
        fuzzyCompare(heading.implicitWidth, metrics.advanceWidth, 1.5)
        var note = findChild(title, "noteText")
        metrics.font = note.font
        metrics.text = "<i>y</i>"
        fuzzyCompare(note.implicitWidth, metrics.advanceWidth, 1)
    }
}
