import QtQuick
import QtQuick.Layouts
import QtTest
import Kelmarra.Ui

// The screens' small controls besides the button (tst_touchbutton.qml): the state chip that
// takes no room when it has nothing to say, and the text field.
TestCase {
    id: testCase
    name: "LightsKit"
    width: 640
    height: 400
    when: windowShown
    visible: true

    Component {
        id: tagRowComponent
        RowLayout {
            spacing: 5
            Tag { objectName: "first"; text: "NOT HERE" }
            Tag { objectName: "empty"; text: "" }
            Tag { objectName: "last"; text: "EXTRA" }
        }
    }
    Component {
        id: fieldComponent
        Field { text: "12" }
    }
    TextMetrics {
        id: labelMetrics
        font.pixelSize: Theme.body
        font.bold: true
    }

    function init() {
        failOnWarning(/.?/)
    }

    function test_emptyTagTakesNoRoom() {
        var row = createTemporaryObject(tagRowComponent, testCase)
        var first = findChild(row, "first")
        var empty = findChild(row, "empty")
        var last = findChild(row, "last")
        verify(!empty.visible)
        waitForRendering(row)
        compare(last.x, first.x + first.width + 5)
        // The chip's size is its words' plus 12 and 6.
        labelMetrics.font.pixelSize = Theme.small
        labelMetrics.text = "EXTRA"
        verify(Math.abs(last.width - (labelMetrics.advanceWidth + 12)) <= 1)
        labelMetrics.font.pixelSize = Theme.body
    }

    function test_fieldInk() {
        var field = createTemporaryObject(fieldComponent, testCase)
        verify(Qt.colorEqual(field.color, Theme.ink))
        field.enabled = false
        verify(Qt.colorEqual(field.color, Theme.inkDim))
    }
}
