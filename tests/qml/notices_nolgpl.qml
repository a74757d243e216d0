import QtQuick
import QtTest
import Kelmarra.Ui

// The notices page over a packaged copy with no LGPL library, no build line, no dated table
// and no licence texts: the runner lies beside tests/data/licences/nolgpl.
TestCase {
    id: testCase
    name: "NoticesWithoutLgpl"
    width: 420
    height: 860
    when: windowShown
    // A test case hides itself by default; what it holds is looked at here.
    visible: true

    Component {
        id: pageComponent
        LicencesPage {
            width: testCase.width
            height: testCase.height
            closable: true
        }
    }

    function test_withoutReplaceableLibraries() {
        verify(Licences.packaged)
        const page = createTemporaryObject(pageComponent, testCase)
        compare(page.lgplNames, [])
        // No names: no sentence naming them, but the rest of the statement stays.
        verify(!findChild(page, "lgplSentence").visible)
        verify(findChild(page, "lgplSentence").parent.visible)
        verify(!findChild(page, "configureBox").visible)
        verify(!findChild(page, "ffmpegLineSentence").visible)

        const cards = findChild(page, "componentCards")
        compare(cards.count, 3)
        for (let i = 0; i < cards.count; ++i) {
            verify(!findChild(cards.itemAt(i), "cardHint").visible)
            verify(findChild(cards.itemAt(i), "cardNoText").visible)
        }
        // A table with no date says what it measured without a dangling " on ".
        compare(findChild(page, "componentsTitle").note,
                "3 components, every one of them measured out of this download.")
        // The table itself is the one document here.
        compare(findChild(page, "documentButtons").count, 1)
        compare(findChild(page, "documentButtons").itemAt(0).label, "THIRD_PARTY.md")
    }
}
