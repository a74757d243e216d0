import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// A part of the stage app's control surface (AppPanel).
// The app's pages as tiles; the one on the wall lit, the one asked for amber.
GridLayout {
    objectName: "pageGrid"

    // The panel the section belongs to: its link, its lists and its helpers.
    required property Item surface

    Layout.fillWidth: true
    columns: Theme.wide ? 4 : 2
    columnSpacing: Theme.gap
    rowSpacing: Theme.gap

    Repeater {
        id: pageTiles
        objectName: "pageTiles"
        model: surface.pages.length

        delegate: Rectangle {
            id: tile
            objectName: "pageTile"
            required property int index
            readonly property var entry: surface.pages[index] || ({})
            readonly property string name: typeof entry.name === "string" ? entry.name : ""
            readonly property bool on: !!surface.link && surface.link.currentPage === name
            readonly property bool asking: !!surface.link && surface.link.pendingPage === name
            readonly property bool wantsRound: entry.needsRound === true

            // Equal shares: one preferred width for every tile, the rest filled.
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.minimumWidth: 0
            Layout.preferredHeight: Theme.tap + 8
            radius: Theme.radius
            color: on ? Theme.accent : asking ? Theme.raised : Theme.panel
            border.width: asking ? 2 : 1
            border.color: asking ? Theme.attention : on ? Theme.accent : Theme.line

            Column {
                anchors.centerIn: parent
                width: tile.width - Theme.pad
                spacing: 2

                Text {
                    objectName: "title"
                    width: parent.width
                    text: typeof tile.entry.title === "string" && tile.entry.title !== ""
                          ? tile.entry.title : tile.name
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: Theme.body
                    font.bold: true
                    color: tile.on ? Theme.inkOn(Theme.accent) : Theme.ink
                }
                Text {
                    objectName: "second"
                    width: parent.width
                    visible: tile.asking || tile.wantsRound
                    text: tile.asking ? "asking" : "wants a round"
                    textFormat: Text.PlainText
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
                enabled: !!surface.link
                onClicked: surface.link.setPage(tile.name, {}, -1)
            }
        }
    }
}
