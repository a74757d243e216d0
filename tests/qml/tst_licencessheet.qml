import QtQuick
import QtTest
import Kelmarra.Ui

// The notices sheet over a screen with a live control underneath it: nothing the sheet covers
// may be pressed or scrolled through it.
TestCase {
    id: testCase
    name: "LicencesSheet"
    width: 420
    height: 860
    when: windowShown
    // A test case hides itself by default; what it holds is looked at here.
    visible: true

    Component {
        id: screenComponent
        Item {
            width: testCase.width
            height: testCase.height
            property alias sheet: sheet
            property int presses: 0
            property int wheels: 0

            // A control of the screen underneath, over the whole of it.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                onPressed: ++parent.presses
                onWheel: function(wheel) {
                    ++parent.wheels
                }
            }
            LicencesSheet {
                id: sheet
            }
        }
    }

    function makeScreen() {
        const screen = createTemporaryObject(screenComponent, testCase)
        verify(screen !== null)
        return screen
    }

    function test_gapsReachNothingUnderneath_data() {
        // Points on the page's margins and beside its title, where no control of the page lies.
        return [
            {tag: "top left margin", x: 3, y: 3},
            {tag: "left margin, half way down", x: 3, y: 430},
            {tag: "right margin, low down", x: 417, y: 800},
            {tag: "bottom margin", x: 210, y: 857},
            {tag: "a card without a text, over the list", x: 210, y: 700},
        ]
    }

    function test_gapsReachNothingUnderneath(data) {
        const screen = makeScreen()
        // Without the sheet the screen's control takes the press and the wheel.
        mouseClick(screen, data.x, data.y)
        mouseWheel(screen, data.x, data.y, 0, -120)
        compare(screen.presses, 1)
        compare(screen.wheels, 1)

        screen.sheet.open()
        verify(screen.sheet.visible)
        mouseClick(screen, data.x, data.y)
        mouseClick(screen, data.x, data.y, Qt.RightButton)
        mouseWheel(screen, data.x, data.y, 0, -120)
        mouseWheel(screen, data.x, data.y, 0, 120)
        compare(screen.presses, 1)
        compare(screen.wheels, 1)
    }

    function test_coversTheWholeScreen() {
        const screen = makeScreen()
        screen.sheet.open()
        compare(screen.sheet.width, screen.width)
        compare(screen.sheet.height, screen.height)
        verify(screen.sheet.z >= 20)
        const image = grabImage(screen)
        // Its own background, even where the page draws nothing.
        verify(Qt.colorEqual(image.pixel(2, 858), Theme.bg), String(image.pixel(2, 858)))
    }

    function test_doneHandsTheScreenBack() {
        const screen = makeScreen()
        screen.sheet.open()
        mouseClick(findChild(screen.sheet, "licencesDone"))
        verify(!screen.sheet.showing)
        verify(!screen.sheet.visible)
        mouseClick(screen, 3, 3)
        compare(screen.presses, 1)
    }

    function test_reopeningShowsThePageAsItWasLeft() {
        const screen = makeScreen()
        screen.sheet.open()
        const scroll = findChild(screen.sheet, "licencesListScroll")
        const title = findChild(screen.sheet, "componentsTitle")
        title.open = true
        scroll.contentY = 300
        screen.sheet.close()
        screen.sheet.close() // closing twice changes nothing
        screen.sheet.open()
        screen.sheet.open()
        verify(screen.sheet.showing)
        compare(scroll.contentY, 300)
        verify(title.open)
    }

    // Read at the end of the list and came back to, by Back or by Done and Licences again: the
    // list stands exactly as it was left, not shifted under the thumb.
    function test_comingBackLeavesTheListWhereItWas_data() {
        return [{tag: "Back from a text", how: "back"}, {tag: "Done, then Licences", how: "done"}]
    }

    function test_comingBackLeavesTheListWhereItWas(data) {
        const screen = makeScreen()
        screen.sheet.open()
        const page = findChild(screen.sheet, "licencesPage")
        const scroll = findChild(screen.sheet, "licencesListScroll")
        const title = findChild(screen.sheet, "componentsTitle")
        waitForRendering(screen)
        verify(scroll.contentHeight > scroll.height + 200, "a list long enough to scroll: " + scroll.contentHeight)
        scroll.contentY = scroll.contentHeight - scroll.height
        waitForRendering(screen)
        const contentY = scroll.contentY
        const at = title.mapToItem(screen, 0, 0).y
        const listHeight = scroll.contentHeight

        if (data.how === "back") {
            page.readText("A notice", "/nowhere/notice.txt")
            waitForRendering(screen)
            verify(findChild(screen.sheet, "licencesReader").visible)
            mouseClick(findChild(screen.sheet, "readerBack"))
        } else {
            mouseClick(findChild(screen.sheet, "licencesDone"))
            waitForRendering(screen)
            screen.sheet.open()
        }
        waitForRendering(screen)
        verify(findChild(screen.sheet, "licencesList").visible)
        compare(scroll.contentHeight, listHeight)
        compare(scroll.contentY, contentY)
        compare(title.mapToItem(screen, 0, 0).y, at)
    }
}
