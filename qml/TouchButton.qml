import QtQuick
import Kelmarra.Ui

// Every button on the screens: a verb, and one signal when a press is released on the button.
// A press shows the same way everywhere (a lighter fill, an accent border, and a label that
// drops a pixel, which a thumb over the colour does not hide). The item's own `enabled` flag
// is the one that counts: it also shuts the touch area underneath, so a greyed-out button
// cannot fire.
//
// Two looks of the one button:
// - `wide`: the width comes from its holder; the verb is in title type and goes on to a second
//   line rather than losing its end, with an optional quieter `note` line under it.
// - otherwise as wide as its verb, in body type, a thumb high.
// Either can stand switched `on` in the accent and, when `repeats`, keep stepping while held
// after a beat that keeps a tap a single step (the calibration's arrows).
Rectangle {
    id: button

    property string label: ""
    property string note: ""
    property color tint: Theme.raised
    property bool wide: false
    property bool on: false
    property bool repeats: false
    readonly property bool down: touch.pressed && enabled
    // Picked by the fill drawn under it until a screen sets a colour of its own: a fixed
    // near-white reads at about 2:1 on the teal, green and amber tints.
    property color inkColour: Theme.inkOn(button.color)

    signal pressedDown()

    // A wide button's width is only a fallback: every one gets its width from its holder, and
    // binding to the content would loop through the content's width.
    implicitWidth: wide ? 120 : Math.max(96, verb.implicitWidth + 2 * Theme.pad)
    implicitHeight: wide ? Math.max(Theme.low ? 40 : Theme.tap, content.implicitHeight + Theme.pad)
                         : Theme.tap
    radius: Theme.radius
    color: !enabled ? Qt.darker(tint, 1.6)
                    : down ? Qt.lighter(on ? Theme.accent : tint, 1.5)
                           : on ? Theme.accent : tint
    border.width: down ? 2 : 1
    border.color: down ? Theme.accent : Theme.line

    // A button switched off or taken away while held stops stepping there and then.
    onEnabledChanged: if (!enabled) held.stop()
    onVisibleChanged: if (!visible) held.stop()

    Column {
        id: content
        anchors.centerIn: parent
        anchors.verticalCenterOffset: button.down ? 1 : 0
        width: button.wide ? button.width - 2 * Theme.pad : verb.implicitWidth
        spacing: 2

        PlainLabel {
            id: verb
            objectName: "label"
            width: parent.width
            text: button.label
            // A verb cut short ("Start agai...") is not read; a second line is.
            wrapMode: button.wide ? Text.Wrap : Text.NoWrap
            maximumLineCount: 2
            elide: button.wide ? Text.ElideRight : Text.ElideNone
            // Centred inside its lines only when wide: the compact verb is exactly as wide as
            // its words, and centring it within them would set the letters off the pixels.
            horizontalAlignment: button.wide ? Text.AlignHCenter : Text.AlignLeft
            font.pixelSize: button.wide ? Theme.title : Theme.body
            font.bold: true
            color: button.enabled ? button.inkColour : button.on ? Theme.accentInk : Theme.inkDim
        }
        PlainLabel {
            objectName: "note"
            visible: button.note !== ""
            width: parent.width
            text: button.note
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: Theme.small
            // The dim slate vanishes on a light fill, so the note asks the fill too.
            color: button.enabled ? Theme.subInkOn(button.color) : Theme.inkDim
        }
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
            button.pressedDown()
        }
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        onPressed: function(mouse) {
            // A run before leaves the interval at its quick step.
            if (button.repeats) {
                held.interval = 320
                held.restart()
            }
        }
        onReleased: function(mouse) { held.stop() }
        onCanceled: held.stop()
        // A thumb that slides off keeps the steps taken and takes no more.
        onContainsPressChanged: if (!containsPress) held.stop()
        // A click: released on the button. Sliding off and letting go does nothing.
        onClicked: function(mouse) { button.pressedDown() }
    }
}
