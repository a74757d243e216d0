import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// The On stage screen as it stands for now: the show, the armed song, the clock, the cue,
// the four status tiles and what happened last. Every line comes from the back end and is
// drawn as plain text.
Item {
    id: page
    objectName: "runningPage"

    property string panel: "stage"

    Flickable {
        id: scroll
        anchors.fill: parent
        anchors.margins: Theme.pad
        contentWidth: width
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: scroll.width
            spacing: Theme.gap

            Text {
                objectName: "showName"
                Layout.fillWidth: true
                text: stage.showLoaded ? stage.showName : "No show loaded"
                textFormat: Text.PlainText
                color: Theme.inkDim
                font.pixelSize: Theme.title
                font.bold: true
                wrapMode: Text.WordWrap
            }
            Text {
                objectName: "armedLine"
                Layout.fillWidth: true
                text: stage.armedLine
                textFormat: Text.PlainText
                color: Theme.ink
                font.pixelSize: Theme.hero
                font.bold: true
                wrapMode: Text.WordWrap
            }
            Text {
                objectName: "clock"
                text: stage.clock
                textFormat: Text.PlainText
                color: Theme.ink
                font.pixelSize: Theme.big
                font.family: Theme.mono
            }
            Text {
                objectName: "cueLine"
                Layout.fillWidth: true
                text: stage.cueLine
                textFormat: Text.PlainText
                color: Theme.ink
                font.pixelSize: Theme.body
                wrapMode: Text.WordWrap
            }

            GridLayout {
                Layout.fillWidth: true
                columns: Theme.wide ? 4 : 2
                rowSpacing: Theme.gap
                columnSpacing: Theme.gap

                Repeater {
                    objectName: "tiles"
                    model: [stage.showTile, stage.midiTile, stage.lightsTile, stage.wallTile]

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

            Repeater {
                objectName: "activity"
                model: stage.activity

                delegate: Text {
                    required property string modelData
                    Layout.fillWidth: true
                    text: modelData
                    textFormat: Text.PlainText
                    color: Theme.inkDim
                    font.pixelSize: Theme.small
                    elide: Text.ElideRight
                }
            }
        }
    }
}
