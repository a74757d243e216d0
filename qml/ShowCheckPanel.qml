import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// Before doors: the eight answers of the back end's show check, one tile each, and one red line
// that counts what will not work tonight. Every word on a tile is the check's own; the count
// line is the only sentence made here. Nothing to press but the heading's "?".
ColumnLayout {
    id: panel
    objectName: "showCheckPanel"

    readonly property var app: stage ? stage.app : null
    readonly property int faults: app && app.checkFaults ? app.checkFaults : 0
    // False while an asynchronous Loader is still making the panel; the tiles are made once it
    // is true. Tiles handed a new list while such a Loader makes them are made over again, and
    // the check changes whenever the engine starts or a phone comes or goes: a check that
    // changed faster than the tiles were made kept the Loader from ever finishing.
    property bool made: true

    spacing: Theme.gap

    SectionTitle {
        Layout.fillWidth: true
        heading: "SHOW CHECK"
        note: "What this show needs tonight, and whether it is here. Red is the only thing worth reading first."
    }

    PlainLabel {
        objectName: "faultCount"
        Layout.fillWidth: true
        visible: panel.faults > 0
        text: Words.faultCount(panel.faults)
        color: Theme.trouble
        font.bold: true
        elide: Text.ElideRight
        maximumLineCount: 1
    }

    CellGrid {
        id: checkGrid
        objectName: "checkGrid"
        Layout.fillWidth: true
        columns: Theme.wide ? 4 : 2
        rowSpacing: Theme.gap
        columnSpacing: Theme.gap
        cells: tiles.count

        Repeater {
            id: tiles
            objectName: "showCheck"
            model: panel.made && panel.app ? panel.app.showCheck : []

            // One width for all, so the columns split evenly; a tile takes its row's tallest
            // height, so the edges of one row line up.
            delegate: StatusTile {
                id: tile
                required property var modelData
                required property int index
                width: checkGrid.cellWidth(index)
                // A tile being taken away has left the grid.
                height: parent ? parent.rowHeight(tile) : implicitHeight
                fact: modelData
            }
        }
    }
}
