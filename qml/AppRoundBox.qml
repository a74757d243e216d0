import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// A part of the stage app's control surface (AppPanel).
// The open round: its answers as bars, and the one button that closes it.
Rectangle {
    id: roundBox
    objectName: "roundBox"

    // The panel the section belongs to: its link, its lists and its helpers.
    required property Item surface

    Layout.fillWidth: true
    visible: !!surface.link && surface.roundPhase !== "" && surface.roundPhase !== "closed"
    implicitHeight: roundColumn.implicitHeight + Theme.pad
    radius: Theme.radius
    color: Theme.panel
    border.width: 1
    border.color: Theme.accent

    ColumnLayout {
        id: roundColumn
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Theme.pad
        anchors.rightMargin: Theme.pad
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        Text {
            objectName: "roundName"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: surface.link ? surface.link.roundKind + " " + surface.link.roundId : ""
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font.pixelSize: Theme.small
            font.bold: true
            font.letterSpacing: 1.2
            color: Theme.inkDim
        }
        Text {
            objectName: "question"
            readonly property var spec: surface.link && surface.link.roundSpec ? surface.link.roundSpec : ({})
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            visible: spec.question !== undefined
            // An empty or false question keeps its line, empty.
            text: spec.question ? String(spec.question) : ""
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font.pixelSize: Theme.body
            color: Theme.ink
        }

        // Rows per count and read by index, so a new count moves the bars of the
        // rows that are there instead of building them again.
        Repeater {
            objectName: "tallyRows"
            model: Math.min(surface.tallyRows.length, surface.maxTallyRows)

            delegate: RowLayout {
                id: tallyRow
                objectName: "tallyRow"
                required property int index
                readonly property string answer: surface.tallyRows[index] !== undefined ? surface.tallyRows[index] : ""
                readonly property var count: surface.tally[answer]
                readonly property real share: surface.shareOf(count)
                Layout.fillWidth: true
                spacing: Theme.gap

                Text {
                    objectName: "answer"
                    Layout.preferredWidth: 60
                    text: tallyRow.answer
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    font.pixelSize: Theme.small
                    color: Theme.ink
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
                Text {
                    objectName: "count"
                    Layout.preferredWidth: 46
                    horizontalAlignment: Text.AlignRight
                    text: tallyRow.count === undefined || tallyRow.count === null ? "" : String(tallyRow.count)
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideLeft
                    font.pixelSize: Theme.small
                    font.family: Theme.mono
                    color: Theme.ink
                }
            }
        }

        BigButton {
            objectName: "closeRound"
            Layout.fillWidth: true
            label: "Close the round"
            tint: surface.waiting("round") ? Theme.attention : Theme.raised
            enabled: !!surface.link
            onPressedDown: surface.link.closeRound()
        }
    }
}
