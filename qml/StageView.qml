import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// Tonight's rig from above, each light in the colour the wire carries now and the audience at
// the bottom edge. It draws what "preview" read off the frames really sent, never a guess from
// the show, so a lamp check, a blackout or a held look shows here as it shows on stage. It has
// nothing to press and switches nothing: the screen that shows it turns the sampling on.
// Rectangles, text and the module's own lights item only: the tablet build names every QML
// module it links.
// No item here may have the id "stage": it would hide the back end of that name.
Item {
    id: page

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.gap

        Item {
            objectName: "emptyState"
            visible: !preview.hasRig
            Layout.fillWidth: true
            Layout.fillHeight: true

            Column {
                anchors.centerIn: parent
                width: Math.max(0, Math.min(parent.width - 2 * Theme.pad, 420))
                spacing: Theme.gap

                PlainLabel {
                    width: parent.width
                    text: "Nothing on stage yet."
                    font.pixelSize: Theme.title
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                PlainLabel {
                    width: parent.width
                    text: "Load a show and its rig appears here, lit as it plays."
                    color: Theme.inkDim
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                }
            }
        }

        // The deck keeps a stage's proportions within reason: between 0.95:1 and 2:1 it takes
        // the whole area, beyond that it is centred with room to spare.
        Item {
            id: stageArea
            objectName: "stageArea"
            visible: preview.hasRig
            Layout.fillWidth: true
            Layout.fillHeight: true

            readonly property real wide: 2.0
            readonly property real tall: 0.95
            readonly property real want: width / Math.max(1, height)
            readonly property real aspect: Math.max(tall, Math.min(wide, want))
            readonly property real w: Math.min(width, height * aspect)
            readonly property real h: w / aspect

            Rectangle {
                id: deck
                objectName: "deck"
                anchors.centerIn: parent
                width: stageArea.w
                height: stageArea.h
                radius: Theme.radius
                color: Theme.deck
                border.width: 1
                border.color: Theme.line
                clip: true

                readonly property real sideBand: 0.12
                readonly property real endBand: 0.26
                readonly property real pad: Math.max(14, 0.055 * Math.min(width, height))

                // The rig builder's zones, as a reading aid: the side strips lie over the ends.
                Rectangle {
                    width: parent.width
                    height: parent.height * deck.endBand
                    color: Theme.deckEnd
                }
                Rectangle {
                    y: parent.height - height
                    width: parent.width
                    height: parent.height * deck.endBand
                    color: Theme.deckEnd
                }
                Rectangle {
                    width: parent.width * deck.sideBand
                    height: parent.height
                    color: Theme.deckSide
                }
                Rectangle {
                    x: parent.width - width
                    width: parent.width * deck.sideBand
                    height: parent.height
                    color: Theme.deckSide
                }

                // Where lights and marks are placed: inset so that a light at the very edge of
                // the stage is not cut in two, deeper at the bottom where the labels hang.
                Item {
                    id: floor
                    objectName: "floor"
                    x: deck.pad
                    y: deck.pad
                    width: Math.max(0, deck.width - 2 * deck.pad)
                    height: Math.max(0, deck.height - 2.8 * deck.pad)

                    readonly property real cell: Math.max(4, 0.05 * Math.min(width, height))

                    // A stage point to the floor: x runs left to right, y from the front (the
                    // bottom edge) to the back.
                    function atX(x) { return width * (Number(x) || 0) }
                    function atY(y) { return height * (1 - (Number(y) || 0)) }

                    Item {
                        id: markRing
                        objectName: "markRing"
                        visible: preview.mark.on === true
                        readonly property real size: Math.max(14, 0.14 * Math.min(floor.width, floor.height))
                        width: size
                        height: size
                        x: floor.atX(preview.mark.x) - size / 2
                        y: floor.atY(preview.mark.y) - size / 2

                        Rectangle {
                            anchors.centerIn: parent
                            width: markRing.size * 1.4
                            height: 1
                            color: Theme.attention
                            opacity: 0.6
                        }
                        Rectangle {
                            anchors.centerIn: parent
                            width: 1
                            height: markRing.size * 1.4
                            color: Theme.attention
                            opacity: 0.6
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: width / 2
                            color: "transparent"
                            border.width: 3
                            border.color: Theme.attention
                        }
                    }

                    Rectangle {
                        id: hitDot
                        objectName: "hitDot"
                        visible: preview.hit.on === true
                        readonly property real size: Math.max(8, 0.07 * Math.min(floor.width, floor.height))
                        width: size
                        height: size
                        radius: size / 2
                        x: floor.atX(preview.hit.x) - size / 2
                        y: floor.atY(preview.hit.y) - size / 2
                        color: Theme.white
                        border.width: 2
                        border.color: Theme.accent
                    }
                }

                // Every light in one item, over the marks: hundreds of lights made as items of
                // their own held the show's ticks at every sample. It takes a sample when the
                // last has been drawn and three times its cost has passed, so the view never
                // takes more than a quarter of the thread and the latest sample always lands.
                StageLights {
                    id: lights
                    objectName: "lights"
                    anchors.fill: parent
                    source: preview
                    area: Qt.rect(floor.x, floor.y, floor.width, floor.height)
                    cell: floor.cell
                    lineColour: Theme.line
                    calmColour: Theme.calm
                    labelColour: Theme.inkDim
                }
            }
        }

        // Outside the deck, where no light can land on it: which edge the room is on.
        RowLayout {
            objectName: "audienceRow"
            visible: preview.hasRig
            Layout.fillWidth: true
            spacing: Theme.gap

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                Layout.alignment: Qt.AlignVCenter
                color: Theme.line
            }
            PlainLabel {
                text: "AUDIENCE"
                color: Theme.calm
                font.pixelSize: Theme.small
                font.letterSpacing: 2
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                Layout.alignment: Qt.AlignVCenter
                color: Theme.line
            }
        }
    }
}
