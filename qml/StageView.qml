import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// Tonight's rig from above, each light in the colour the wire carries now and the audience at
// the bottom edge. It draws what "preview" read off the frames really sent, never a guess from
// the show, so a lamp check, a blackout or a held look shows here as it shows on stage. It has
// nothing to press and switches nothing: the screen that shows it turns the sampling on.
// Rectangles and text only: the tablet build names every QML module it links.
// No item here may have the id "stage": it would hide the back end of that name.
Item {
    id: page

    // Read once here and indexed by each light: a light reading preview.lit itself would turn
    // the whole list into script values once per light at every sample.
    property var litRows: []
    readonly property var fixtureRows: preview.fixtures

    // The view draws on the thread that ticks the show. A big rig on a software renderer takes
    // longer to draw than the 33 ms between samples, and drawing every sample would starve the
    // show. So a sample is taken when the last one has been drawn and three times its cost has
    // passed: the view never takes more than a quarter of the thread, and the latest sample
    // always lands. A small rig draws in a few ms and sees every sample.
    property bool litWaiting: false   // a sample came while the last was being drawn or rested
    property bool litDrawing: false   // the last sample taken has not reached the screen yet
    property bool litResting: false   // drawing it, or resting after it
    property double litTakenAt: 0

    function takeLit() {
        if (litResting) {
            litWaiting = true
            return
        }
        litWaiting = false
        litTakenAt = Date.now()
        litResting = true
        // A copy: the list as read stays tied to the back end's property, and every index
        // into it would read and convert the whole list again.
        litRows = Array.prototype.slice.call(preview.lit)
        litNext = 0
        applyLit()
    }

    // A sample reaches the lights a slice at a time: a whole rig of hundreds changed in one go
    // held the show's ticks for tens of milliseconds. A turn of the event loop gives the lights
    // at most litBudgetMs (and at least lightsAtOnce of them), so a small rig sees each sample
    // whole, at once.
    readonly property int litBudgetMs: 6
    readonly property int lightsAtOnce: 64
    property int litNext: 0 // the next light the sample taken has yet to reach

    function applyLit() {
        const started = Date.now()
        const rows = litRows
        let done = 0
        while (litNext < lightsRepeater.count) {
            if (done >= lightsAtOnce && Date.now() - started >= litBudgetMs) {
                litLater.restart()
                return
            }
            const dot = lightsRepeater.itemAt(litNext)
            if (dot)
                dot.litRow = litNext < rows.length ? rows[litNext] : null
            ++litNext
            ++done
        }
        litDrawing = page.Window.window !== null
        // A window that draws nothing (hidden) must not hold the view for ever.
        if (litDrawing) {
            litRest.interval = 500
            litRest.restart()
        } else {
            endRest()
        }
    }

    function endRest() {
        litDrawing = false
        litResting = false
        if (litWaiting)
            takeLit()
    }

    // The lights are made the same way, a slice a turn, as the rig's list comes or changes:
    // one element per light, its fields read from fixtureRows by index.
    ListModel { id: dotModel }

    function makeDots() {
        const started = Date.now()
        const wanted = fixtureRows.length
        if (dotModel.count > wanted)
            dotModel.remove(wanted, dotModel.count - wanted)
        let made = 0
        while (dotModel.count < wanted) {
            if (made >= lightsAtOnce && Date.now() - started >= litBudgetMs) {
                dotsLater.restart()
                return
            }
            dotModel.append({made: true})
            ++made
        }
    }

    // Not before the view is complete: the rig read while the view is being made would fill the
    // model whole, the append of a light costing nothing yet, and the lights' repeater, completed
    // after, would then make every light in that one turn.
    property bool made: false
    onFixtureRowsChanged: if (made) makeDots()

    Component.onCompleted: {
        made = true
        makeDots()
        takeLit()
    }

    Timer {
        id: litLater
        interval: 1
        onTriggered: page.applyLit()
    }
    Timer {
        id: dotsLater
        interval: 1
        onTriggered: page.makeDots()
    }

    Connections {
        target: preview
        function onLitChanged() {
            page.takeLit()
        }
    }
    Connections {
        target: page.Window.window
        enabled: page.litDrawing
        function onFrameSwapped() {
            page.litDrawing = false
            litRest.stop()
            const rest = 3 * (Date.now() - page.litTakenAt)
            if (rest > 0) {
                litRest.interval = rest
                litRest.start()
            } else {
                page.endRest()
            }
        }
    }
    Timer {
        id: litRest
        onTriggered: page.endRest()
    }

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

                Text {
                    width: parent.width
                    text: "Nothing on stage yet."
                    textFormat: Text.PlainText
                    color: Theme.ink
                    font.pixelSize: Theme.title
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                Text {
                    width: parent.width
                    text: "Load a show and its rig appears here, lit as it plays."
                    textFormat: Text.PlainText
                    color: Theme.inkDim
                    font.pixelSize: Theme.body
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
                color: "#07090C"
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
                    color: "#0C1015"
                }
                Rectangle {
                    y: parent.height - height
                    width: parent.width
                    height: parent.height * deck.endBand
                    color: "#0C1015"
                }
                Rectangle {
                    width: parent.width * deck.sideBand
                    height: parent.height
                    color: "#090C11"
                }
                Rectangle {
                    x: parent.width - width
                    width: parent.width * deck.sideBand
                    height: parent.height
                    color: "#090C11"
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
                        color: "white"
                        border.width: 2
                        border.color: Theme.accent
                    }

                    Repeater {
                        id: lightsRepeater
                        objectName: "lights"
                        model: dotModel

                        delegate: Item {
                            id: dot

                            required property int index
                            readonly property var modelData: page.fixtureRows[index] || ({})

                            // This light's row of the last sample; null until one landed. Set
                            // by the view as a sample reaches this light.
                            property var litRow: null
                            Component.onCompleted: litRow = index < page.litRows.length ? page.litRows[index] : null
                            readonly property bool on: litRow !== null && litRow.lit === true
                            readonly property color tint: litRow !== null && litRow.colour !== undefined
                                                          ? litRow.colour : "black"
                            readonly property var headColours: litRow !== null && litRow.heads !== undefined
                                                               ? litRow.heads : []
                            readonly property int headCount: Math.max(1, Number(modelData.heads) || 0)
                            readonly property real cell: floor.cell
                            readonly property bool aimed: modelData.aimed === true

                            width: cell * headCount
                            height: cell
                            x: floor.atX(modelData.x) - width / 2
                            y: floor.atY(modelData.y) - height / 2

                            // Behind the light, so that a lit one reads from across a dark room.
                            Rectangle {
                                objectName: "glow"
                                anchors.centerIn: parent
                                width: dot.width + 1.6 * dot.cell
                                height: dot.height + 1.6 * dot.cell
                                radius: height / 2
                                color: dot.tint
                                opacity: dot.on ? 0.22 : 0
                                visible: opacity > 0
                                Behavior on opacity {
                                    NumberAnimation { duration: 90; easing.type: Easing.Linear }
                                }
                            }

                            // One square per head, so a bar reads as its lamps and a chase walks.
                            Row {
                                anchors.fill: parent
                                Repeater {
                                    model: dot.headCount
                                    delegate: Rectangle {
                                        required property int index
                                        objectName: "head"
                                        width: dot.cell
                                        height: dot.cell
                                        radius: dot.headCount === 1 ? dot.cell / 2 : dot.cell / 4
                                        color: index < dot.headColours.length ? dot.headColours[index] : dot.tint
                                        border.width: 1
                                        border.color: dot.on ? Qt.lighter(color, 1.4) : Theme.line
                                    }
                                }
                            }

                            // A mover's lens and stalk, made for the movers alone: a rig of hundreds
                            // of pars, each with them made and hidden, held the show's ticks as the
                            // view opened.
                            Loader {
                                active: dot.aimed
                                anchors.fill: parent
                                sourceComponent: Component {
                                    Item {
                                        Rectangle {
                                            objectName: "lens"
                                            anchors.centerIn: parent
                                            width: 1.35 * dot.cell
                                            height: width
                                            radius: width / 2
                                            color: "transparent"
                                            border.width: 1
                                            border.color: Theme.calm
                                        }

                                        // Where a mover points: pan sweeps a half-turn through downstage
                                        // (straight down), tilt stretches the throw.
                                        Item {
                                            id: stalkHolder
                                            anchors.fill: parent

                                            readonly property real angle: ((dot.litRow !== null && dot.litRow.pan !== undefined
                                                                            ? dot.litRow.pan : 0.5) - 0.5) * Math.PI
                                            readonly property real dx: Math.sin(angle)
                                            readonly property real dy: Math.cos(angle)
                                            readonly property real reach: dot.cell * (0.8 + (dot.litRow !== null && dot.litRow.tilt !== undefined
                                                                                             ? dot.litRow.tilt : 0.3))

                                            Rectangle {
                                                objectName: "stalk"
                                                x: dot.width / 2
                                                y: dot.height / 2 - height / 2
                                                width: stalkHolder.reach
                                                height: 2
                                                color: dot.on ? dot.tint : Theme.calm
                                                opacity: 0.85
                                                transformOrigin: Item.Left
                                                // A number animation, not a rotation one: that takes the
                                                // short way round, through the back of the stage.
                                                rotation: Math.atan2(stalkHolder.dy, stalkHolder.dx) * 180 / Math.PI
                                                Behavior on rotation {
                                                    NumberAnimation { duration: 120; easing.type: Easing.Linear }
                                                }
                                            }
                                        }
                                    }
                                }
                            }

                            // Only where there is room: a label cut to a stub says less than none.
                            Text {
                                objectName: "label"
                                visible: dot.cell >= 13
                                text: dot.modelData.label === undefined ? "" : dot.modelData.label
                                textFormat: Text.PlainText
                                width: Math.max(dot.width, 4 * dot.cell)
                                x: (dot.width - width) / 2
                                y: dot.height + 3
                                horizontalAlignment: Text.AlignHCenter
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: dot.on ? Theme.inkDim : Theme.calm
                                font.pixelSize: Math.floor(Math.max(9, 0.42 * dot.cell))
                            }
                        }
                    }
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
            Text {
                text: "AUDIENCE"
                textFormat: Text.PlainText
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
