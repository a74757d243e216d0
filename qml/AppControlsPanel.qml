import QtQuick
import Kelmarra.Ui

// The stage app's controls and their MIDI learn. For now the heading alone: the rows come
// with the stage app screens.
Column {
    id: panel
    objectName: "appControlsPanel"

    spacing: Theme.gap

    SectionTitle {
        width: panel.width
        heading: "APP CONTROLS"
    }
}
