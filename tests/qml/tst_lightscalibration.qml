import QtQuick
import QtTest
import Kelmarra.Ui

// The calibration walk-through on a stand-in back end: when the panel shows, its title and
// words, what each arrow sends with Fine off and on, Done's state, the Fine switch living as
// long as the page, and a held arrow that stops when the calibration ends under it.
TestCase {
    id: testCase
    name: "LightsCalibration"
    width: 420
    height: 900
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
        stage.clearCalls()
        return page
    }

    function calibrate(label, marks) {
        stage.calibrating = true
        stage.calibratingLabel = label
        stage.calibrationWords = "Mark 1 of 3: point the beam at the FRONT LEFT corner on the floor, then Mark."
        stage.calibrationMarks = marks
        stage.announce()
    }

    function button(page, name) {
        var found = findChild(page, name)
        verify(found !== null, name)
        return found
    }

    function test_panelShowsOnlyWhileCalibrating() {
        var page = makePage()
        var panel = findChild(page, "calPanel")
        verify(!panel.visible)
        calibrate("mover l", 0)
        verify(panel.visible)
        compare(findChild(page, "calTitle").text, "CALIBRATING MOVER L")
        compare(findChild(page, "calWords").text, stage.calibrationWords)
        stage.calibrating = false
        stage.announce()
        verify(!panel.visible)
    }

    // The pad is made when the first calibration starts, not with the screen, which most
    // nights never calibrates; once made it stays, Fine as it was left.
    function test_padMadeAtTheFirstCalibration() {
        var page = makePage()
        compare(findChild(page, "nudgeUp"), null)
        compare(findChild(page, "calTitle"), null)
        calibrate("mover l", 0)
        waitForRendering(page)
        mouseClick(button(page, "fineButton"))
        stage.calibrating = false
        stage.announce()
        calibrate("mover r", 0)
        verify(button(page, "fineButton").on)
        compare(findChild(page, "calTitle").text, "CALIBRATING MOVER R")
    }

    function test_arrowsSendTheStep_data() {
        return [
            { tag: "up", name: "nudgeUp", fine: false, call: "nudgeHead(0,0.02)" },
            { tag: "left", name: "nudgeLeft", fine: false, call: "nudgeHead(-0.02,0)" },
            { tag: "right", name: "nudgeRight", fine: false, call: "nudgeHead(0.02,0)" },
            { tag: "down", name: "nudgeDown", fine: false, call: "nudgeHead(0,-0.02)" },
            { tag: "fine up", name: "nudgeUp", fine: true, call: "nudgeHead(0,0.003)" },
            { tag: "fine left", name: "nudgeLeft", fine: true, call: "nudgeHead(-0.003,0)" },
            { tag: "fine right", name: "nudgeRight", fine: true, call: "nudgeHead(0.003,0)" },
            { tag: "fine down", name: "nudgeDown", fine: true, call: "nudgeHead(0,-0.003)" }
        ]
    }

    function test_arrowsSendTheStep(data) {
        var page = makePage()
        calibrate("mover l", 0)
        waitForRendering(page)
        if (data.fine)
            mouseClick(button(page, "fineButton"))
        stage.clearCalls()
        mouseClick(button(page, data.name))
        compare(stage.calls, [data.call])
    }

    function test_fineLooksOnAndChangesTheHint() {
        var page = makePage()
        calibrate("mover l", 0)
        waitForRendering(page)
        var fine = button(page, "fineButton")
        var hint = findChild(page, "padHint")
        verify(!fine.on)
        compare(hint.text, "Each tap steps the head. Hold to keep it moving; Fine makes the step tiny.")
        mouseClick(fine)
        verify(fine.on)
        compare(Qt.colorEqual(fine.color, Theme.accent), true)
        compare(findChild(fine, "label").color, Theme.accentInk)
        compare(hint.text, "Fine: each tap is a hair. Hold to creep.")
        mouseClick(fine)
        verify(!fine.on)
        compare(stage.calls, [], "Fine is the page's own switch")
    }

    function test_doneWaitsForTheFirstMark() {
        var page = makePage()
        calibrate("mover l", 0)
        waitForRendering(page)
        var done = button(page, "doneCalibration")
        verify(!done.enabled)
        verify(Qt.colorEqual(done.color, Qt.darker(Theme.raised, 1.6)))
        mouseClick(done)
        compare(stage.calls, [], "Done before a mark does nothing")
        mouseClick(button(page, "markButton"))
        compare(stage.calls, ["markCalibration()"])
        stage.calibrationMarks = 1
        stage.announce()
        verify(done.enabled)
        verify(Qt.colorEqual(done.color, Theme.good))
        mouseClick(done)
        mouseClick(button(page, "stopCalibration"))
        compare(stage.calls, ["markCalibration()", "finishCalibration()", "cancelCalibration()"])
    }

    // Fine outlives a calibration while the page lives; a new page starts coarse.
    function test_fineKeptAcrossCalibrationsOnOnePage() {
        var page = makePage()
        calibrate("mover l", 0)
        waitForRendering(page)
        mouseClick(button(page, "fineButton"))
        stage.calibrating = false
        stage.announce()
        calibrate("mover r", 0)
        waitForRendering(page)
        stage.clearCalls()
        mouseClick(button(page, "nudgeRight"))
        compare(stage.calls, ["nudgeHead(0.003,0)"])
        page.destroy()
        wait(0)
        stage.reset()
        var again = makePage()
        calibrate("mover l", 0)
        waitForRendering(again)
        verify(!findChild(again, "pad").fine)
        stage.clearCalls()
        mouseClick(button(again, "nudgeRight"))
        compare(stage.calls, ["nudgeHead(0.02,0)"])
    }

    // A second start while one runs restarts the walk-through in place: no scroll.
    function test_secondStartDoesNotScrollAgain() {
        var rows = []
        for (var i = 0; i < 30; ++i)
            rows.push({ rigId: "main", fixtureId: "par" + i, label: "par" + i, rigName: "Main", words: "Par",
                        absent: false, swapped: false, extra: false, calibrated: "", changed: false,
                        canCalibrate: false, needsStage: false, universe: 1, address: 1 + 3 * i,
                        footprint: 3, profileId: "par" })
        stage.lights = rows
        var page = makePage()
        var flick = findChild(page, "flick")
        calibrate("mover l", 0)
        tryVerify(function() { return flick.contentY > 0 || findChild(page, "calPanel").y <= Theme.pad }, 2000)
        wait(300)
        var far = flick.contentHeight - flick.height
        flick.contentY = far
        calibrate("mover r", 0)
        wait(300)
        compare(flick.contentY, far)
        compare(findChild(page, "calTitle").text, "CALIBRATING MOVER R")
    }

    // The steps of a held arrow belong to the walk-through: when it ends under the thumb, the
    // arrow takes no more steps, and lifting the thumb sends none.
    function test_heldArrowStopsWhenTheCalibrationEnds() {
        var page = makePage()
        calibrate("mover l", 0)
        waitForRendering(page)
        var right = button(page, "nudgeRight")
        mousePress(right)
        // The hold's first step comes after a beat and the next one soon after; a busy machine
        // may run its timer late, so the steps are waited for rather than given a fixed time.
        tryVerify(function() { return stage.calls.length >= 2 }, 20000, "the hold was stepping: " + stage.calls)
        stage.calibrating = false
        stage.announce()
        var sent = stage.calls.length
        wait(400)
        mouseRelease(right)
        compare(stage.calls.length, sent, "no step after the end: " + stage.calls)
    }
}
