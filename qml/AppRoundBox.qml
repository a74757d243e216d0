import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// A part of the stage app's control surface (AppPanel).
// The open round: its answers as bars, and the one button that closes it.
Panel {
    id: roundBox
    objectName: "roundBox"

    // The round's kind and id, as one line.
    property string roundName: ""
    // The round's question; a round that asks none hides its line.
    property bool asks: false
    property string question: ""
    // The link's tally: answer, count and share per row.
    property alias tally: tallyRows.model
    // A press on Close waits for the player's answer.
    property bool waiting: false

    signal closePressed()

    Layout.fillWidth: true
    implicitHeight: roundColumn.implicitHeight + Theme.pad
    border.color: Theme.accent

    ColumnLayout {
        id: roundColumn
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Theme.pad
        anchors.rightMargin: Theme.pad
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        PlainLabel {
            objectName: "roundName"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: roundBox.roundName
            maximumLineCount: 1
            elide: Text.ElideRight
            font.pixelSize: Theme.small
            font.bold: true
            font.letterSpacing: 1.2
            color: Theme.inkDim
        }
        PlainLabel {
            objectName: "question"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            // An empty or false question keeps its line, empty.
            visible: roundBox.asks
            text: roundBox.question
            maximumLineCount: 1
            elide: Text.ElideRight
        }

        // A new count moves the bars of the rows that are there instead of building them
        // again. In a Column, not straight in the layout: see CellGrid.
        Column {
            id: tallyList
            objectName: "tallyList"
            Layout.fillWidth: true
            visible: tallyRows.count > 0
            spacing: roundColumn.spacing

            Repeater {
                id: tallyRows
                objectName: "tallyRows"
                model: null

                delegate: RowLayout {
                    id: tallyRow
                    objectName: "tallyRow"
                    required property string answer
                    required property var count
                    required property real share
                    width: tallyList.width
                    spacing: Theme.gap

                    PlainLabel {
                        objectName: "answer"
                        Layout.preferredWidth: 60
                        text: tallyRow.answer
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font.pixelSize: Theme.small
                    }
                    Rectangle {
                        id: track
                        objectName: "track"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        Layout.preferredHeight: 10
                        radius: 5
                        color: Theme.line

                        Rectangle {
                            objectName: "fill"
                            height: parent.height
                            radius: 5
                            color: Theme.accent
                            width: track.width * tallyRow.share
                            Behavior on width { NumberAnimation { duration: 200 } }
                        }
                    }
                    PlainLabel {
                        objectName: "count"
                        Layout.preferredWidth: 46
                        horizontalAlignment: Text.AlignRight
                        text: tallyRow.count === undefined || tallyRow.count === null ? "" : String(tallyRow.count)
                        maximumLineCount: 1
                        elide: Text.ElideLeft
                        font.pixelSize: Theme.small
                        font.family: Theme.mono
                    }
                }
            }
        }

        TouchButton {
            objectName: "closeRound"
            wide: true
            Layout.fillWidth: true
            label: "Close the round"
            tint: roundBox.waiting ? Theme.attention : Theme.raised
            onPressedDown: roundBox.closePressed()
        }
    }
}
