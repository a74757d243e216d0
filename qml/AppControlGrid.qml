import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// A part of the stage app's control surface (AppPanel).
// The app's own controls: buttons, toggles and sliders, read back from the player.
GridLayout {
    id: controlGrid
    objectName: "controlGrid"

    // The panel the section belongs to: its link, its lists and its helpers.
    required property Item surface

    Layout.fillWidth: true
    visible: !!surface.link && surface.controls.length > 0
    columns: Theme.wide ? 3 : 2
    columnSpacing: Theme.gap
    rowSpacing: Theme.gap

    // Cells per count and read by index: every confirmed value announces a new
    // list, and a cell built again would drop the finger that is dragging it.
    Repeater {
        objectName: "controlCells"
        model: surface.controls.length

        delegate: Item {
            id: cell
            objectName: "controlCell"
            required property int index
            readonly property var control: surface.controls[index] || ({})
            readonly property string controlId: typeof control.id === "string" ? control.id : ""
            readonly property string kind: control.kind === "toggle" || control.kind === "slider"
                                           ? control.kind : "button"
            readonly property real value: Number(control.value)
            readonly property real low: isFinite(Number(control.min)) ? Number(control.min) : 0
            readonly property real span: Math.max(0.000001, (isFinite(Number(control.max)) ? Number(control.max) : 1) - low)
            readonly property real fraction: isFinite(value) ? Math.max(0, Math.min(1, (value - low) / span)) : 0
            readonly property bool waiting: surface.waiting("control:" + controlId)

            // A drag is sent at most once per interval, its latest position; the
            // bus refuses a sender's excess above twenty a second, and a refused
            // last position would leave the control where the finger was not.
            property real lastSent: NaN
            property real wanted: NaN

            function valueAt(x) {
                var f = track.width > 0 ? Math.max(0, Math.min(1, x / track.width)) : 0
                return f >= 1 ? low + span : low + f * span
            }
            function want(x) {
                wanted = valueAt(x)
                if (!gate.running || surface.controlSendMs <= 0)
                    sendWanted()
            }
            function sendWanted() {
                if (!surface.link || isNaN(wanted) || wanted === lastSent)
                    return
                lastSent = wanted
                surface.link.fireControl(controlId, wanted)
                gate.restart()
            }

            visible: surface.controlShown(control)
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.minimumWidth: 0
            Layout.preferredHeight: Theme.tap + 8
            // A slider takes a whole row of three, but only half a row of two.
            Layout.columnSpan: kind === "slider" && Theme.wide ? 3 : 1

            Timer {
                id: gate
                interval: surface.controlSendMs
                onTriggered: cell.sendWanted()
            }

            BigButton {
                objectName: "controlButton"
                anchors.fill: parent
                visible: cell.kind !== "slider"
                enabled: !!surface.link
                label: typeof cell.control.label === "string" ? cell.control.label : cell.controlId
                note: cell.kind === "toggle" ? (cell.value > 0 ? "on" : "off") : ""
                tint: cell.waiting ? Theme.attention
                      : cell.kind === "toggle" && cell.value > 0 ? Theme.accent : Theme.raised
                // The next value comes from the confirmed one, never an earlier press.
                onPressedDown: {
                    if (surface.link)
                        surface.link.fireControl(cell.controlId, cell.kind === "toggle" && cell.value > 0 ? 0 : 1)
                }
            }

            Rectangle {
                objectName: "slider"
                anchors.fill: parent
                visible: cell.kind === "slider"
                radius: Theme.radius
                color: Theme.panel
                border.width: cell.waiting ? 2 : 1
                border.color: cell.waiting ? Theme.attention : Theme.line

                Text {
                    objectName: "name"
                    x: 8
                    y: 8
                    text: typeof cell.control.label === "string" ? cell.control.label : cell.controlId
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.small
                    font.bold: true
                    color: Theme.ink
                }
                Text {
                    objectName: "reading"
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    y: 8
                    text: cell.value.toFixed(2)
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.small
                    font.family: Theme.mono
                    color: Theme.inkDim
                }
                Rectangle {
                    id: track
                    objectName: "track"
                    x: 10
                    width: parent.width - 20
                    height: 8
                    y: parent.height - 12 - height
                    radius: 4
                    color: Theme.line

                    Rectangle {
                        objectName: "bar"
                        height: parent.height
                        width: track.width * cell.fraction
                        radius: 4
                        color: Theme.accent
                    }
                }
                MouseArea {
                    objectName: "sliderTouch"
                    x: track.x
                    width: track.width
                    y: track.y - 16
                    height: parent.height - y
                    enabled: !!surface.link
                    // The bar and the reading follow the player, not the finger.
                    onPressed: function(mouse) {
                        cell.lastSent = NaN
                        cell.want(mouse.x)
                    }
                    onPositionChanged: function(mouse) {
                        if (pressed)
                            cell.want(mouse.x)
                    }
                    onReleased: cell.sendWanted()
                }
            }
        }
    }
}
