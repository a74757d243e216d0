import QtQuick
import QtTest
import Kelmarra.Ui

// The notices page over a packaged copy: the runner lies beside tests/data/licences/replaceable,
// with LICENSE_AUDIT.md written one byte over the reader's limit.
TestCase {
    id: testCase
    name: "NoticesReplaceable"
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
        }
    }

    TextMetrics {
        id: metrics
    }

    function makePage(closable) {
        const page = createTemporaryObject(pageComponent, testCase, {closable: closable})
        verify(page !== null)
        return page
    }

    function card(page, name) {
        const cards = findChild(page, "componentCards")
        for (let i = 0; i < cards.count; ++i) {
            if (findChild(cards.itemAt(i), "cardName").text === name)
                return cards.itemAt(i)
        }
        fail("no card named " + name)
    }

    // Scrolls the list so that the item is on screen, and gives it back.
    function reveal(page, item) {
        // The column places its blocks when it is polished, before the frame is drawn.
        waitForRendering(page)
        const scroll = findChild(page, "licencesListScroll")
        const top = item.mapToItem(scroll.contentItem, 0, 0).y
        scroll.contentY = Math.max(0, Math.min(top, scroll.contentHeight - scroll.height))
        waitForRendering(page)
        return item
    }

    function test_theCopyIsTheFixture() {
        // Guards every case below: they read the folder beside this copy of the runner.
        verify(Licences.packaged)
        verify(Licences.folder.endsWith("/licenses"), Licences.folder)
        compare(Licences.measuredOn, "2026-11-30 21:15")
    }

    function test_lgplSentenceNamesBothLibrariesInListOrder() {
        const page = makePage(true)
        const sentence = findChild(page, "lgplSentence")
        verify(sentence.visible)
        compare(sentence.text, "These are used under the GNU Lesser General Public Licence: Qt 6, FFmpeg.")
    }

    function test_configureLineIsTheWholeTrimmedFile() {
        const page = makePage(true)
        const line = findChild(page, "configureLine")
        verify(findChild(page, "configureBox").visible)
        const over = findChild(page, "ffmpegLineSentence")
        verify(over.visible)
        compare(over.text, "FFmpeg in this download was built with this line. There is no --enable-gpl on it and no GPL library named on it, which is what makes it LGPL. It was read back out of the shipped libraries themselves, not typed here.")
        compare(line.text, "--prefix=/ucrt64 --target-os=mingw32 --arch=x86_64 --disable-static --enable-shared --disable-programs --disable-doc --enable-dxva2 --enable-d3d11va")
        verify(line.readOnly && line.selectByMouse)
        // One enormous line wraps inside its box rather than running out of it.
        verify(line.lineCount > 1)
        verify(line.contentWidth <= line.width)
    }

    function test_componentsNoteSaysWhenItWasMeasured() {
        const page = makePage(true)
        compare(findChild(page, "componentsTitle").note,
                "6 components, every one of them measured out of this download on 2026-11-30 21:15.")
        verify(!findChild(page, "whereTextsLive").visible)
        compare(findChild(page, "folderLine").text, "These texts are read from " + Licences.folder)
    }

    function test_cards_data() {
        return [
            {tag: "one file, one text", name: "Kelmarra", files: "1 file in this download: kelmarra-player.exe",
             hint: "Tap to read the licence.", lgpl: false},
            {tag: "no files, no text", name: "Lumadex", files: "", hint: "", lgpl: false},
            {tag: "three files, three texts", name: "FFmpeg",
             files: "3 files in this download: avcodec-61.dll, avformat-61.dll, avutil-59.dll",
             hint: "Tap to read the 3 licence texts.", lgpl: true},
            {tag: "replaceable, one text", name: "Qt 6", files: "1 file in this download: Qt6Core.dll",
             hint: "Tap to read the licence.", lgpl: true},
            {tag: "a name with markup", name: "<b>tagged</b>", files: "1 file in this download: tagged.dll",
             hint: "", lgpl: false},
        ]
    }

    function test_cards(data) {
        const page = makePage(true)
        const item = card(page, data.name)
        const files = findChild(item, "cardFiles")
        compare(files.visible, data.files !== "")
        if (data.files !== "")
            compare(files.text, data.files)
        const hint = findChild(item, "cardHint")
        compare(hint.visible, data.hint !== "")
        if (data.hint !== "")
            compare(hint.text, data.hint)
        compare(findChild(item, "cardNoText").visible, data.hint === "")
        if (data.hint === "")
            compare(findChild(item, "cardNoText").text,
                    "The full text of this one is not in this copy. It ships in the licences folder of this download.")
        compare(findChild(item, "cardReplace").visible, data.lgpl)
        compare(item.border.color, data.lgpl ? Theme.accent : Theme.line)
        compare(findChild(item, "cardLicence").color, data.lgpl ? Theme.accent : Theme.inkDim)
    }

    function test_namesAreDrawnAsWritten() {
        const page = makePage(true)
        const name = findChild(card(page, "<b>tagged</b>"), "cardName")
        metrics.font = name.font
        metrics.text = "<b>tagged</b>"
        // Rendered as markup it would draw only "tagged".
        fuzzyCompare(name.contentWidth, metrics.advanceWidth, 1)
    }

    function test_aCardWithoutTextsTakesNoPress() {
        const page = makePage(true)
        const item = reveal(page, card(page, "Lumadex"))
        mousePress(item, 20, 20)
        compare(item.color, Theme.panel)
        mouseRelease(item, 20, 20)
        compare(page.openPath, "")
        const ffmpeg = reveal(page, card(page, "FFmpeg"))
        mousePress(ffmpeg, 20, 20)
        compare(ffmpeg.color, Theme.raised)
        mouseRelease(ffmpeg, 20, 20)
    }

    function test_readerOpensTheFirstTextWithItsChips() {
        const page = makePage(true)
        const scroll = findChild(page, "licencesListScroll")
        const ffmpeg = reveal(page, card(page, "FFmpeg"))
        const listTop = scroll.contentY
        verify(listTop > 0)
        mouseClick(ffmpeg, 20, 20)

        verify(findChild(page, "licencesReader").visible)
        verify(!findChild(page, "licencesList").visible)
        compare(findChild(page, "readerTitle").text, "FFmpeg")
        const chips = findChild(page, "readerChips")
        compare(chips.count, 3)
        verify(chips.itemAt(0).lit && !chips.itemAt(1).lit && !chips.itemAt(2).lit)
        compare(chips.itemAt(0).height, 44)
        const body = findChild(page, "readerBody")
        compare(body.text, "FFmpeg is licensed under the GNU Lesser General Public License version 2.1 or later.\n"
                + "Some optional parts are under the GPL; none of them is enabled in this build.\n")
        compare(findChild(page, "readerPath").text, Licences.folder + "/FFMPEG-LICENSE.md")
        verify(body.readOnly && body.selectByMouse)

        // A chip opens its text; the title stays the component's name.
        waitForRendering(page)
        mouseClick(chips.itemAt(1))
        verify(chips.itemAt(1).lit && !chips.itemAt(0).lit)
        compare(findChild(page, "readerTitle").text, "FFmpeg")
        compare(body.text, "GNU LESSER GENERAL PUBLIC LICENSE\nVersion 2.1, February 1999\n")

        // Back: the list where it was left.
        mouseClick(findChild(page, "readerBack"))
        verify(findChild(page, "licencesList").visible)
        compare(page.openPath, "")
        compare(page.openTitle, "")
        compare(page.chosen, null)
        compare(scroll.contentY, listTop)
    }

    function test_oneTextOpensWithoutChips() {
        const page = makePage(true)
        mouseClick(reveal(page, card(page, "Qt 6")), 20, 20)
        compare(findChild(page, "readerTitle").text, "Qt 6")
        verify(!findChild(page, "readerChips").parent.visible)
        compare(findChild(page, "readerBody").text, "GNU LESSER GENERAL PUBLIC LICENSE\nVersion 3, 29 June 2007\n")
    }

    function test_doneOnlyOnTheList() {
        const closable = makePage(true)
        const done = findChild(closable, "licencesDone")
        verify(done.visible)
        const spy = createTemporaryObject(spyComponent, testCase, {target: closable, signalName: "closeRequested"})
        mouseClick(done)
        compare(spy.count, 1)
        mouseClick(reveal(closable, card(closable, "Kelmarra")), 20, 20)
        verify(!done.visible)

        const alone = makePage(false)
        verify(!findChild(alone, "licencesDone").visible)
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function test_documents() {
        const page = makePage(true)
        const buttons = findChild(page, "documentButtons")
        compare(buttons.count, 3)
        compare(buttons.itemAt(0).label, "NOTICE")
        compare(buttons.itemAt(0).note, "every component and its licence, in full")
        compare(buttons.itemAt(2).label, "LICENSE_AUDIT.md")

        // The audit file is one byte over the limit: it ends with the cut-off sentence.
        mouseClick(reveal(page, buttons.itemAt(2)))
        compare(findChild(page, "readerTitle").text, "LICENSE_AUDIT.md - the whole licence position, written out")
        verify(!findChild(page, "readerChips").parent.visible)
        const body = findChild(page, "readerBody").text
        const cut = "\n\n[Cut off here. The whole file is on this machine at " + Licences.folder + "/LICENSE_AUDIT.md]"
        verify(body.endsWith(cut), body.slice(-200))
        compare(body.length, 614400 + cut.length)
        verify(body.indexOf("!") < 0)
    }

    function test_aTextHoldingMarkupIsShownAsWritten() {
        const page = makePage(true)
        mouseClick(reveal(page, card(page, "Kelmarra")), 20, 20)
        const body = findChild(page, "readerBody")
        const written = "Kelmarra notices.\n"
            + "This line holds <b>markup</b> and an <img src=\"nowhere.png\"> that must show as written.\n"
        // As rich text the tags would vanish from the drawn characters.
        compare(body.length, written.length)
        compare(body.getText(0, body.length), written)
    }
}
