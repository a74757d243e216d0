import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// A part of the stage app's control surface (AppPanel).
// The repair verbs: reload the page, or start the app over with a second tap.
GridLayout {
    id: repairRow
    objectName: "repairRow"

    property bool narrow: false
    // A reload waits for the player's answer.
    property bool reloadWaiting: false

    signal reloadPressed()
    signal restartPressed()

    Layout.fillWidth: true
    columns: narrow ? 1 : 2
    columnSpacing: Theme.gap
    rowSpacing: Theme.gap

    TouchButton {
        objectName: "reload"
        wide: true
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.minimumWidth: 0
        label: "Reload the page"
        note: "keeps tonight"
        tint: repairRow.reloadWaiting ? Theme.attention : Theme.raised
        onPressedDown: repairRow.reloadPressed()
    }
    // Starting over throws the night away, so it takes a second tap within the
    // window of the first.
    TouchButton {
        id: startOver
        objectName: "startOver"
        wide: true
        property bool restartArmed: false
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.minimumWidth: 0
        label: restartArmed ? "Sure? Start over" : "Start over"
        note: restartArmed ? "loses tonight" : "resets the app"
        tint: restartArmed ? Theme.danger : Theme.raised
        inkColour: restartArmed ? Theme.white : Theme.ink
        onPressedDown: {
            if (!restartArmed) {
                restartArmed = true
                armTimer.restart()
                return
            }
            restartArmed = false
            repairRow.restartPressed()
        }

        Timer {
            id: armTimer
            objectName: "armTimer"
            interval: 4000
            onTriggered: startOver.restartArmed = false
        }
    }
}
