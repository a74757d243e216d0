import QtQuick

// The six screens in the order a night runs, as a bar under the thumb or a rail down the side.
// It only reports a pick; the window decides the page and hands it back through `current`.
Rectangle {
    id: nav

    property bool vertical: false
    property string current: "running"
    readonly property var items: [
        { name: "shows", label: "Shows" },
        { name: "tonight", label: "Tonight" },
        { name: "lights", label: "Lights" },
        { name: "running", label: "On stage" },
        { name: "remote", label: "Remote" },
        { name: "settings", label: "Settings" }
    ]

    signal picked(string name)

    color: Theme.panel

    // Along the edge that faces the content.
    Rectangle {
        objectName: "separator"
        x: nav.vertical ? nav.width - 1 : 0
        y: 0
        width: nav.vertical ? 1 : nav.width
        height: nav.vertical ? nav.height : 1
        color: Theme.line
    }

    // The rail's items a thumb high from the top of a tall window; the bar's share its width.
    CellGrid {
        id: cellGrid
        anchors.fill: parent
        anchors.margins: nav.vertical ? Theme.gap : 4
        columns: nav.vertical ? 1 : nav.items.length
        rowSpacing: nav.vertical ? 6 : 0
        columnSpacing: 0
        cells: cellRepeater.count

        Repeater {
            id: cellRepeater
            objectName: "cells"
            model: nav.items

            delegate: Rectangle {
                id: cell
                required property var modelData
                required property int index
                readonly property bool marked: modelData.name === nav.current

                // Equal shares in the bar, none taken from the labels, which would hand the
                // longer labels more room.
                width: cellGrid.cellWidth(index)
                height: nav.vertical ? Theme.tap : cellGrid.height
                // A label wider than its cell is cut at the cell's edge rather than drawn over
                // its neighbour; the label first shrinks towards the small size (below).
                clip: true
                radius: Theme.radius
                color: marked ? Theme.raised : "transparent"

                Rectangle {
                    objectName: "mark"
                    visible: cell.marked
                    radius: 2
                    color: Theme.accent
                    width: nav.vertical ? 4 : cell.width * 0.4
                    height: nav.vertical ? cell.height / 2 : 4
                    x: nav.vertical ? 0 : (cell.width - width) / 2
                    y: nav.vertical ? (cell.height - height) / 2 : 0
                }

                PlainLabel {
                    objectName: "label"
                    anchors.centerIn: parent
                    // Labels keep their size wherever they fit. In a phone-shaped bar "On stage"
                    // is wider than its cell, and a label cut at both ends ("n stag") cannot be
                    // read from the stage: two words go on two lines, and a word still too wide
                    // ("Settings" at 320) shrinks until it fits, rather than running into its
                    // neighbour. The bar's floor lies under the small size because a cell there
                    // is a sixth of the narrowest window.
                    width: cell.width - 4
                    height: cell.height - 4
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    fontSizeMode: Text.Fit
                    minimumPixelSize: nav.vertical ? Theme.small : Theme.small - 3
                    text: cell.modelData.label
                    font.bold: cell.marked
                    color: cell.marked ? Theme.ink : Theme.inkDim
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: nav.picked(cell.modelData.name)
                }
            }
        }
    }
}
