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
    // is true. Qt 6.4 keeps a freed delegate in a layout whose Repeater is handed a new model
    // while such a Loader is still making that Repeater's delegates, and crashes as it lays the
    // layout out; the check changes whenever the engine starts or a phone comes or goes.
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

    GridLayout {
        objectName: "checkGrid"
        Layout.fillWidth: true
        columns: Theme.wide ? 4 : 2
        rowSpacing: Theme.gap
        columnSpacing: Theme.gap

        Repeater {
            objectName: "showCheck"
            model: panel.made && panel.app ? panel.app.showCheck : []

            // One preferred width for all, so the columns split evenly (there is no
            // uniformCellWidths in this Qt); fillHeight makes a grid row as tall as its
            // tallest tile, so the edges of one row line up.
            delegate: StatusTile {
                required property var modelData
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                fact: modelData
            }
        }
    }
}
