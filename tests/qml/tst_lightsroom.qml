import QtQuick
import QtTest
import Kelmarra.Ui

// The top of the Lights screen on a stand-in back end: the room picker and its hint, adding,
// forgetting and emptying a room, the stage size as typed, tonight's notes, the
// switch's labels, and the screen with no show.
TestCase {
    id: testCase
    name: "LightsRoom"
    width: 1024
    height: 768
    when: windowShown
    visible: true

    Component {
        id: pageComponent
        LightsPage { width: testCase.width; height: testCase.height }
    }

    function init() {
        failOnWarning(/.?/)
        stage.reset()
    }

    function makePage() {
        var page = createTemporaryObject(pageComponent, testCase)
        verify(page !== null)
        waitForRendering(page)
        return page
    }

    function press(page, item) {
        var flick = findChild(page, "flick")
        waitForRendering(page)
        var top = item.mapToItem(flick.contentItem, 0, 0).y
        flick.contentY = Math.max(0, Math.min(top - 20, flick.contentHeight - flick.height))
        mouseClick(item)
    }

    function test_forgetOrEmpty_data() {
        return [
            { tag: "default, nothing changed", isDefault: true, changes: 0, shown: false, label: "Empty it" },
            { tag: "default with a change", isDefault: true, changes: 1, shown: true, label: "Empty it" },
            { tag: "named, nothing changed", isDefault: false, changes: 0, shown: true, label: "Forget" },
            { tag: "named with a change", isDefault: false, changes: 1, shown: true, label: "Forget" }
        ]
    }

    function test_forgetOrEmpty(data) {
        stage.venueId = data.isDefault ? "default" : "club"
        stage.venueIsDefault = data.isDefault
        stage.venueChanges = data.changes
        stage.announce()
        var page = makePage()
        var button = findChild(page, "forgetVenue")
        compare(button.visible, data.shown)
        compare(button.label, data.label)
        compare(findChild(page, "roomHint").text,
                data.changes === 0 ? "Nothing changed here, so the show plays as written."
                                   : "These changes belong to this room, never to the show.")
        if (!data.shown)
            return
        stage.clearCalls()
        press(page, button)
        compare(stage.calls, ["deleteVenue(" + stage.venueId + ")"])
    }

    function test_addVenue() {
        var page = makePage()
        var field = findChild(page, "venueName")
        var add = findChild(page, "addVenue")
        verify(!add.enabled)
        field.text = "   "
        verify(!add.enabled, "blanks only")
        field.text = " Club "
        verify(add.enabled)
        stage.clearCalls()
        press(page, add)
        compare(stage.calls, ["newVenue(Club)"])
        compare(field.text, "")
    }

    function chipLabels(page) {
        var chips = findChild(findChild(page, "roomPicker"), "chips")
        var labels = []
        for (var i = 0; i < chips.children.length; ++i) {
            var chip = chips.children[i]
            if (chip.choice !== undefined)
                labels.push(chip.choice.label)
        }
        return labels
    }

    function test_roomChips() {
        stage.venues = [{ id: "default", name: "Default", changes: 0 }, { id: "club", name: "Club", changes: 3 }]
        stage.venueId = "default"
        stage.venueChanges = 1 // a stage size alone: the chip stays bare, the hint counts it
        stage.stageWidthM = 10
        stage.announce()
        var page = makePage()
        compare(chipLabels(page), ["Default", "Club (3)"])
        compare(findChild(page, "roomHint").text, "These changes belong to this room, never to the show.")
        stage.clearCalls()
        var chips = findChild(findChild(page, "roomPicker"), "chips")
        press(page, chips.children[1])
        compare(stage.calls, ["venueId=club"])
        stage.venues = []
        stage.announce()
        compare(chipLabels(page), [])
    }

    function test_stageSize() {
        var page = makePage()
        var width = findChild(page, "widthField")
        var depth = findChild(page, "depthField")
        compare(width.text, "")
        verify(findChild(page, "stageSizeHint").visible)
        stage.clearCalls()
        press(page, findChild(page, "setStageSize"))
        compare(stage.calls, ["setStageSize(0,0)"])

        width.text = "12.5 m"
        depth.text = "8"
        stage.clearCalls()
        press(page, findChild(page, "setStageSize"))
        compare(stage.calls, ["setStageSize(12.5,8)"])
        // Refused: no change of the room, the typing stays.
        compare(width.text, "12.5 m")
        stage.stageWidthM = 12.5
        stage.stageDepthM = 8
        stage.announce()
        compare(width.text, "12.5")
        compare(depth.text, "8.0")
        verify(!findChild(page, "stageSizeHint").visible)
        width.text = "20"
        stage.stageWidthM = 0
        stage.stageDepthM = 6
        stage.announce()
        compare(width.text, "", "the room's size replaces what was typed")
        compare(depth.text, "6.0")
        verify(findChild(page, "stageSizeHint").visible, "a depth alone does not hide it")
    }

    // Tonight's notes are drawn as written: markup in a light's label stays characters, and an
    // image in it is never fetched.
    function test_notesArePlainText() {
        var page = makePage()
        verify(!findChild(page, "notesBox").visible)
        var label = '<b>x</b><img src="http://127.0.0.1:9/a.png">'
        stage.venueNotes = [label + " is not here tonight", "Par two is a Spot 9"]
        stage.announce()
        var box = findChild(page, "notesBox")
        verify(box.visible)
        var note = findChild(box, "note")
        compare(note.textFormat, Text.PlainText)
        compare(note.text, "- " + label + " is not here tonight")
    }

    function tabText(page, name) {
        return findChild(findChild(page, "tab_" + name), "tabText").text
    }

    function test_tabLabels() {
        var page = makePage()
        compare(tabText(page, "lights"), "Lights")
        compare(tabText(page, "aims"), "Aimed looks")
        var looks = []
        for (var i = 0; i < 12; ++i)
            looks.push({ lookId: "l" + i, name: "Look " + i, heads: 1, songs: 1, movers: [] })
        stage.aimedLooks = looks
        stage.announce()
        compare(tabText(page, "aims"), "Aimed looks  12")
    }

    function test_noShow() {
        stage.showLoaded = false
        stage.lightsReady = false
        stage.announce()
        var page = makePage()
        var sheet = findChild(page, "sheet")
        var shown = []
        for (var i = 0; i < sheet.children.length; ++i) {
            var child = sheet.children[i]
            if (child.visible && child.height > 0 && child.objectName !== "")
                shown.push(child.objectName)
        }
        compare(shown, ["title", "loadShowFirst"])
        compare(findChild(page, "title").text, "Lights")
    }
}
