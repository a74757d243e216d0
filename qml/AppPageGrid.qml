import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// A part of the stage app's control surface (AppPanel).
// The app's pages as tiles; the one on the wall lit, the one asked for amber.
CellGrid {
    id: pageGrid
    objectName: "pageGrid"

    // The link's pages: name, title, needsRound, current and asking per row.
    property alias pages: pageTiles.model
    readonly property alias count: pageTiles.count

    signal pagePressed(string name)

    Layout.fillWidth: true
    columns: Theme.wide ? 4 : 2
    columnSpacing: Theme.gap
    rowSpacing: Theme.gap
    cells: pageTiles.count

    // A tile follows its row: a change of page or of what waits recolours the tiles in place.
    Repeater {
        id: pageTiles
        objectName: "pageTiles"
        model: null

        delegate: Panel {
            id: tile
            objectName: "pageTile"
            required property string name
            required property string title
            required property bool needsRound
            required property bool current
            required property bool asking
            required property int index
            readonly property bool on: current

            // Equal shares of the row.
            width: pageGrid.cellWidth(index)
            height: Theme.tap + 8
            color: on ? Theme.accent : asking ? Theme.raised : Theme.panel
            border.width: asking ? 2 : 1
            border.color: asking ? Theme.attention : on ? Theme.accent : Theme.line

            Column {
                anchors.centerIn: parent
                width: tile.width - Theme.pad
                spacing: 2

                PlainLabel {
                    objectName: "title"
                    width: parent.width
                    text: tile.title
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    font.bold: true
                    color: tile.on ? Theme.inkOn(Theme.accent) : Theme.ink
                }
                PlainLabel {
                    objectName: "second"
                    width: parent.width
                    visible: tile.asking || tile.needsRound
                    text: tile.asking ? "asking" : "wants a round"
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: Theme.small
                    color: tile.asking ? Theme.attention
                           : tile.on ? Theme.subInkOn(Theme.accent) : Theme.inkDim
                }
            }

            MouseArea {
                objectName: "touch"
                anchors.fill: parent
                onClicked: pageGrid.pagePressed(tile.name)
            }
        }
    }
}
