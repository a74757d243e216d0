import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// The by-hand transport of the On stage screen: Back, Start, Next and the lamp check, and
// under them BLACKOUT. The buttons call the same trigger surface the band's MIDI reaches, so
// what works here before doors is what MIDI does in the set. It keeps no state: enabling, the
// lamp button's words and its fill follow the back end, never the press.
//
// Its holder places it: in a low window a column of transportWidth beside the panel, given
// all of the cell's height; otherwise a block under the panel, as wide as the cell, at its own
// height. When it is given less height than it asks for, everything gives some up: the
// buttons down to nothing if need be, BLACKOUT never below blackoutMinimum.
ColumnLayout {
    id: transport
    objectName: "transport"

    // Wide enough for "Lamp check" on one line at the low shape's type, and no wider: every
    // point given to this column is a point the stage does not get.
    readonly property int transportWidth: 240
    readonly property int blackoutMinimum: 44
    readonly property int blackoutHeight: Theme.low ? 56 : Theme.compact ? 84 : 96
    // The least a thumb gets of the four buttons: a low window cannot spare a full tap each.
    readonly property int buttonMinimum: Theme.low ? 40 : Theme.tap

    spacing: Theme.gap

    GridLayout {
        id: grid
        objectName: "transportGrid"
        Layout.fillWidth: true
        // Filling is also what lets a layout take height away below the preferred.
        Layout.fillHeight: true
        Layout.minimumHeight: 0
        columns: Theme.low ? 1 : Theme.wide ? 4 : 2
        rowSpacing: Theme.gap
        columnSpacing: Theme.gap

        TouchButton {
            wide: true
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            readonly property real minimumPress: transport.buttonMinimum
            objectName: "backButton"
            label: "Back"
            enabled: stage.cueIndex > 0
            onPressedDown: stage.previousCue()
        }
        TouchButton {
            wide: true
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            readonly property real minimumPress: transport.buttonMinimum
            objectName: "startButton"
            label: "Start"
            enabled: stage.showLoaded
            onPressedDown: stage.play()
        }
        TouchButton {
            wide: true
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            readonly property real minimumPress: transport.buttonMinimum
            objectName: "nextButton"
            label: "Next"
            enabled: stage.cueIndex + 1 < stage.cueCount
            onPressedDown: stage.nextCue()
        }
        // Amber while on: it holds every fixture open until somebody presses it again.
        TouchButton {
            wide: true
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            readonly property real minimumPress: transport.buttonMinimum
            objectName: "lampButton"
            label: stage.lampCheck ? "Lamps off" : "Lamp check"
            tint: stage.lampCheck ? Theme.attention : Theme.raised
            inkColour: stage.lampCheck ? Theme.litInk : Theme.ink
            onPressedDown: stage.lampCheck = !stage.lampCheck
        }
    }

    TouchButton {
        objectName: "blackoutButton"
        wide: true
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredHeight: transport.blackoutHeight
        Layout.maximumHeight: transport.blackoutHeight
        Layout.minimumHeight: transport.blackoutMinimum
        readonly property real minimumPress: transport.blackoutMinimum
        label: "BLACKOUT"
        tint: Theme.danger
        inkColour: Theme.white
        onPressedDown: stage.blackout()
    }
}
