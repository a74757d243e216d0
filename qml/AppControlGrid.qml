import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// A part of the stage app's control surface (AppPanel).
// The app's own controls: buttons, toggles and sliders, read back from the player. A Flow, not a
// layout, for the reason in CellGrid; a slider may take a whole row, which a CellGrid has not.
Flow {
    id: controlGrid
    objectName: "controlGrid"

    // The link's controls: controlId, kind, label, value, low, high, fraction, shown and
    // waiting per row.
    property alias controls: controlCells.model
    // A dragged slider sends at most once in this many ms; 0 sends every move.
    property int sendMs: 50

    // One value for one control, as a press or a drag asks for it.
    signal fired(string controlId, real value)

    readonly property int columns: Theme.wide ? 3 : 2

    // The width of a cell where a GridLayout of these columns would draw it: the shown cells in
    // order, a slider on a row of its own taking every column, fewer cells than columns sharing
    // the whole row, and each edge on the whole pixel nearest to where it falls. The width is
    // taken in whole pixels, so that a full row never adds up past it and wraps early.
    function cellWidth(cell) {
        var shown = []
        for (var i = 0; i < children.length; ++i) {
            if (children[i].objectName === "controlCell" && children[i].visible)
                shown.push(children[i])
        }
        var column = 0, at = -1, taken = 0
        for (var k = 0; k < shown.length; ++k) {
            if (shown[k].wholeRow && column > 0)
                column = 0
            if (shown[k] === cell)
                at = column
            taken += shown[k].wholeRow ? columns : 1
            column = shown[k].wholeRow ? 0 : (column + 1) % columns
        }
        var whole = Math.floor(width)
        if (cell.wholeRow)
            return whole
        var spread = Math.max(1, Math.min(columns, taken))
        var share = Math.max(0, (whole - (spread - 1) * spacing) / spread)
        var step = share + spacing
        return Math.round(Math.max(0, at) * step + share) - Math.round(Math.max(0, at) * step)
    }

    Layout.fillWidth: true
    visible: controlCells.count > 0
    spacing: Theme.gap

    // A confirmed value changes its row's roles only, and the cell stays: a cell built again
    // would drop the finger that is dragging it.
    Repeater {
        id: controlCells
        objectName: "controlCells"
        model: null

        delegate: Item {
            id: cell
            objectName: "controlCell"
            required property string controlId
            required property string kind
            required property string label
            required property real value
            required property real low
            required property real high
            required property real fraction
            required property bool shown
            required property bool waiting

            // A drag is sent at most once per interval, its latest position; the
            // bus refuses a sender's excess above twenty a second, and a refused
            // last position would leave the control where the finger was not.
            property real lastSent: NaN
            property real wanted: NaN

            function valueAt(x) {
                var f = track.width > 0 ? Math.max(0, Math.min(1, x / track.width)) : 0
                return f >= 1 ? high : low + f * (high - low)
            }
            function want(x) {
                wanted = valueAt(x)
                if (!gate.running || controlGrid.sendMs <= 0)
                    sendWanted()
            }
            function sendWanted() {
                if (isNaN(wanted) || wanted === lastSent)
                    return
                lastSent = wanted
                controlGrid.fired(controlId, wanted)
                gate.restart()
            }

            // A slider takes a whole row of three, but only half a row of two.
            readonly property bool wholeRow: kind === "slider" && Theme.wide

            visible: shown
            // A cell being taken away has left the grid.
            width: parent ? parent.cellWidth(cell) : 0
            height: Theme.tap + 8

            Timer {
                id: gate
                interval: controlGrid.sendMs
                onTriggered: cell.sendWanted()
            }

            TouchButton {
                objectName: "controlButton"
                wide: true
                anchors.fill: parent
                visible: cell.kind !== "slider"
                label: cell.label
                note: cell.kind === "toggle" ? (cell.value > 0 ? "on" : "off") : ""
                tint: cell.waiting ? Theme.attention
                      : cell.kind === "toggle" && cell.value > 0 ? Theme.accent : Theme.raised
                // The next value comes from the confirmed one, never an earlier press.
                onPressedDown: controlGrid.fired(cell.controlId, cell.kind === "toggle" && cell.value > 0 ? 0 : 1)
            }

            Panel {
                objectName: "slider"
                anchors.fill: parent
                visible: cell.kind === "slider"
                border.width: cell.waiting ? 2 : 1
                border.color: cell.waiting ? Theme.attention : Theme.line

                PlainLabel {
                    objectName: "name"
                    x: 8
                    y: 8
                    text: cell.label
                    font.pixelSize: Theme.small
                    font.bold: true
                }
                PlainLabel {
                    objectName: "reading"
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    y: 8
                    text: cell.value.toFixed(2)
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
