import QtQuick
import Kelmarra.Ui

// A button as wide as its verb. It shows the press (fill, border, and a label that drops a
// pixel, which a thumb over the colour does not hide), can stand switched `on` in the accent,
// and, when `repeats`, keeps stepping while held after a beat that keeps a tap a single step
// (the calibration's arrows). BigButton is the wide button of the other screens.
Rectangle {
    id: smallButton

    property string label: ""
    property color tint: Theme.raised
    property bool on: false
    property bool repeats: false
    readonly property bool down: touch.pressed && enabled

    signal pressedDown()

    implicitHeight: Theme.tap
    implicitWidth: Math.max(96, smallLabel.implicitWidth + 2 * Theme.pad)
    radius: Theme.radius
    color: !enabled ? Qt.darker(tint, 1.6)
                    : down ? Qt.lighter(on ? Theme.accent : tint, 1.5)
                           : on ? Theme.accent : tint
    border.width: down ? 2 : 1
    border.color: down ? Theme.accent : Theme.line

    // A button switched off or taken away while held stops stepping there and then.
    onEnabledChanged: if (!enabled) held.stop()
    onVisibleChanged: if (!visible) held.stop()

    PlainLabel {
        id: smallLabel
        objectName: "smallLabel"
        anchors.centerIn: parent
        anchors.verticalCenterOffset: smallButton.down ? 1 : 0
        text: smallButton.label
        font.bold: true
        // The ink is picked by the fill drawn under it: a fixed near-white reads at about 2:1
        // on the teal, green and amber tints.
        color: smallButton.enabled ? Theme.inkOn(smallButton.color)
                                   : smallButton.on ? Theme.accentInk : Theme.inkDim
    }

    // On the clock, not on the frames drawn: a Quick Timer runs fast wherever frames come
    // quicker than the display refreshes.
    SteadyTimer {
        id: held
        objectName: "held"
        interval: 320
        repeat: true
        onTriggered: {
            interval = 90
            smallButton.pressedDown()
        }
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        onPressed: function(mouse) {
            // A run before leaves the interval at its quick step.
            if (smallButton.repeats) {
                held.interval = 320
                held.restart()
            }
        }
        onReleased: function(mouse) { held.stop() }
        onCanceled: held.stop()
        // A thumb that slides off keeps the steps taken and takes no more.
        onContainsPressChanged: if (!containsPress) held.stop()
        onClicked: function(mouse) { smallButton.pressedDown() }
    }
}
