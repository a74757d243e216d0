import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// The stage app's show check: the link to the app and its eight answers, worked out by the
// back end. For now the tiles only; the fault count and the rest come with the stage app
// screens.
ColumnLayout {
    id: panel
    objectName: "showCheckPanel"

    spacing: Theme.gap

    SectionTitle {
        Layout.fillWidth: true
        heading: "SHOW CHECK"
    }
    LinkMeter {
        objectName: "appLink"
        link: stage.app.link
    }
    GridLayout {
        Layout.fillWidth: true
        columns: Theme.wide ? 4 : 2
        rowSpacing: Theme.gap
        columnSpacing: Theme.gap

        Repeater {
            objectName: "showCheck"
            model: stage.app.showCheck

            // Tiles of one row share its height, so their edges line up.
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
