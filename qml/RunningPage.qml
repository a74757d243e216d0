import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// The On stage screen, read at a glance from two metres in the dark: the armed song with its
// cue, clock and a bar through the song; a row of tabs; and one middle panel (the rig, the set
// list, the four status tiles or the App panel) beside or above the by-hand transport. The
// header and the transport never move when the panel changes. Every word comes from the back
// end; the page keeps only which panel is up and where a thumb is on the bar.
Item {
    id: page
    objectName: "runningPage"

    // The middle panel that is up: "stage", "songs", "status" or "app".
    property string panel: "stage"

    // Worked out once here so that the fill, the marks and the handle agree on what they show.
    // A song fired cue by cue, or one without an end, counts cues: a bar creeping along a clock
    // would say the show moved while it stood still.
    readonly property bool byCue: stage.armedPerCue || stage.armedSongMs <= 0
    readonly property real progress: {
        if (stage.armedIndex < 0)
            return 0
        if (byCue)
            return stage.cueCount > 0 ? clamp01((stage.cueIndex + 1) / stage.cueCount) : 0
        return clamp01(stage.elapsedMs / stage.armedSongMs)
    }
    readonly property int panelIndex: panel === "stage" ? 0 : panel === "songs" ? 1 : panel === "app" ? 3 : 2

    // The set list: the back end hands out a new list only when a row differs, which keeps the
    // list where the thumb scrolled it across triggers.
    readonly property var songRows: stage.songs

    function clamp01(value) {
        return value > 1 ? 1 : value > 0 ? value : 0
    }

    // Sampling the wire follows the panel: nobody looking at the rig costs nothing.
    onPanelChanged: preview.setWatching(panel === "stage")
    Component.onCompleted: preview.setWatching(panel === "stage")
    Component.onDestruction: preview.setWatching(false)

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.pad
        // The song's title is what the feedback line would cover: the header starts under the
        // line for good, so the line hides none of it and nothing moves when the line comes.
        anchors.topMargin: Theme.feedbackLine + Theme.gap
        spacing: Theme.gap

        // The armed-song header. Placed by anchors, not a row layout: a wrapping title asked
        // for its width by a layout never settles.
        Rectangle {
            id: header
            objectName: "header"

            // A phone-wide header: beside the clock the title and the cue line were cut short.
            // There the title takes the whole width at a smaller size and the clock goes to the
            // cue line's right; each line keeps room for two lines whatever it says, so a song
            // or a cue with longer words moves nothing below the header.
            readonly property bool tight: width < 400
            readonly property int side: tight ? Theme.pad : 2 * Theme.pad

            Layout.fillWidth: true
            Layout.preferredHeight: armed.implicitHeight + 2 * Theme.pad
            radius: Theme.radius
            color: Theme.panel
            border.width: stage.running ? 2 : 1
            border.color: stage.running ? Theme.good : Theme.line

            // Two lines of each, as the lines themselves lay them out: the room kept when tight.
            Text {
                id: twoTitleLines
                visible: false
                text: "X\nX"
                textFormat: Text.PlainText
                font: titleText.font
            }
            Text {
                id: twoCueLines
                visible: false
                text: "X\nX"
                textFormat: Text.PlainText
                font: cueText.font
            }

            PlainLabel {
                id: clock
                objectName: "clock"
                anchors.right: parent.right
                anchors.rightMargin: header.side
                // Tight, on the cue line's row, from its top: never over the title.
                y: header.tight ? armed.y + cueText.parent.y : (parent.height - height) / 2
                text: stage.clock
                font.family: Theme.mono
                font.bold: true
                font.pixelSize: Theme.wide ? Theme.hero : Theme.big
                color: stage.running ? Theme.ink : Theme.inkDim
            }

            Column {
                id: armed
                anchors.left: parent.left
                anchors.leftMargin: header.side
                anchors.right: header.tight ? parent.right : clock.left
                anchors.rightMargin: header.tight ? header.side : Theme.gap
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                // What the person at the screen looks for: two lines rather than one cut short.
                // Tight, each line keeps the room of two lines, whatever it says.
                Item {
                    width: parent.width
                    height: header.tight ? twoTitleLines.implicitHeight : titleText.implicitHeight
                    PlainLabel {
                        id: titleText
                        objectName: "armedLine"
                        width: parent.width
                        text: stage.armedLine
                        font.bold: true
                        font.pixelSize: header.tight ? Theme.big : Theme.hero
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                }
                Item {
                    width: parent.width
                    height: header.tight ? twoCueLines.implicitHeight : cueText.implicitHeight
                    PlainLabel {
                        id: cueText
                        objectName: "cueLine"
                        width: header.tight ? parent.width - clock.width - Theme.gap : parent.width
                        text: stage.cueLine
                        color: stage.running ? Theme.good : Theme.inkDim
                        font.pixelSize: header.tight ? Theme.title : Theme.big
                        wrapMode: header.tight ? Text.Wrap : Text.NoWrap
                        maximumLineCount: header.tight ? 2 : 1
                        elide: Text.ElideRight
                    }
                }

                // How far through the song: a time bar to drag on a timeline song with an end,
                // a stepping cue bar otherwise.
                Item {
                    id: scrub
                    objectName: "scrub"
                    width: parent.width
                    height: page.byCue ? 10 : 18

                    readonly property bool draggable: !page.byCue && stage.armedSongMs > 0
                    property bool dragging: false
                    property real dragAt: 0
                    // While a thumb is down the bar follows it, not the clock it is moving.
                    readonly property real shown: dragging ? dragAt : page.progress
                    // A move's seek waits for the next drawn frame; the latest one wins.
                    property bool seekPending: false

                    function fractionAt(x) {
                        return page.clamp01(x / width)
                    }
                    function seekToX(x) {
                        if (!(width > 0))
                            return
                        dragAt = fractionAt(x)
                        seekPending = false
                        stage.seekTo(dragAt * stage.armedSongMs)
                    }
                    // Each seek plays the song again on the thread that ticks the show: a fast
                    // drag sends one per drawn frame, not one per pointer event.
                    function moveTo(x) {
                        if (!(width > 0))
                            return
                        dragAt = fractionAt(x)
                        seekPending = true
                        if (scrub.Window.window)
                            scrub.Window.window.update()
                        settle.restart()
                    }
                    function flush() {
                        if (seekPending && dragging) {
                            seekPending = false
                            stage.seekTo(dragAt * stage.armedSongMs)
                        }
                    }

                    // A song that stops being draggable under the thumb ends the drag there:
                    // the seek waiting for its frame is dropped, as a cancel drops it.
                    onDraggableChanged: {
                        if (!draggable && dragging) {
                            seekPending = false
                            dragging = false
                        }
                    }

                    Connections {
                        target: scrub.Window.window
                        enabled: scrub.seekPending
                        function onFrameSwapped() {
                            scrub.flush()
                        }
                    }
                    // Where no frame is drawn (a hidden window), the seek still goes.
                    Timer {
                        id: settle
                        interval: 50
                        onTriggered: scrub.flush()
                    }

                    Rectangle {
                        id: track
                        objectName: "track"
                        width: parent.width
                        height: scrub.draggable ? 8 : 6
                        anchors.verticalCenter: parent.verticalCenter
                        radius: height / 2
                        color: Theme.line

                        Rectangle {
                            objectName: "fill"
                            height: parent.height
                            radius: parent.radius
                            width: parent.width * scrub.shown
                            color: stage.running ? Theme.good : Theme.calm
                            // A timeline creeps; a cue bar steps and a dragged bar keeps up.
                            Behavior on width {
                                enabled: !page.byCue && !scrub.dragging
                                NumberAnimation { duration: 120; easing.type: Easing.Linear }
                            }
                        }

                        // The first cue sits at the start of the bar, which is already its mark.
                        Repeater {
                            objectName: "cueMarks"
                            model: stage.cueMarks
                            delegate: Rectangle {
                                required property var modelData
                                required property int index
                                readonly property bool passed: modelData <= scrub.shown
                                visible: index > 0
                                x: track.width * modelData - width / 2
                                anchors.verticalCenter: parent.verticalCenter
                                width: 2
                                height: track.height + 6
                                radius: 1
                                color: passed ? Theme.black : Theme.white
                                opacity: passed ? 0.45 : 0.30
                            }
                        }

                        Rectangle {
                            objectName: "handle"
                            visible: scrub.draggable
                            width: 18
                            height: 18
                            radius: 9
                            x: track.width * scrub.shown - width / 2
                            anchors.verticalCenter: parent.verticalCenter
                            color: Theme.accent
                            border.width: 2
                            border.color: Theme.bg
                            Behavior on x {
                                enabled: !scrub.dragging
                                NumberAnimation { duration: 120; easing.type: Easing.Linear }
                            }
                        }
                    }

                    // A thumb's height of touch around a short bar; once pressed it keeps the
                    // pointer for the whole drag.
                    MouseArea {
                        id: scrubArea
                        objectName: "scrubArea"
                        x: 0
                        y: -(height - scrub.height) / 2
                        width: scrub.width
                        height: Theme.tap
                        enabled: scrub.draggable
                        preventStealing: true
                        onPressed: function(mouse) {
                            scrub.dragging = true
                            scrub.seekToX(mouse.x)
                        }
                        onPositionChanged: function(mouse) {
                            if (scrub.dragging)
                                scrub.moveTo(mouse.x)
                        }
                        // A drag already ended (the song changed under the thumb) sends nothing.
                        onReleased: function(mouse) {
                            if (scrub.dragging)
                                scrub.seekToX(mouse.x)
                            scrub.dragging = false
                        }
                        onCanceled: {
                            scrub.seekPending = false
                            scrub.dragging = false
                        }
                    }
                }
            }
        }

        // The panel switch: equal tabs, a red dot where a panel out of sight has trouble.
        CellGrid {
            id: switchRow
            objectName: "tabs"
            Layout.fillWidth: true
            columns: Math.max(1, tabRepeater.count)
            columnSpacing: 6
            cells: tabRepeater.count

            Repeater {
                id: tabRepeater
                objectName: "tabRepeater"
                model: stage.runningTabs
                delegate: Rectangle {
                    id: tab
                    required property var modelData
                    required property int index
                    readonly property bool on: modelData.key === page.panel
                    readonly property bool faulty: modelData.key === "status"
                                                   ? stage.lightsFault !== "" || stage.midiFault !== ""
                                                   : modelData.key === "app" && stage.app !== null
                                                     && stage.app.checkFaults > 0
                    // The tabs are the one press target the layout keeps under a thumb's height.
                    readonly property real minimumPress: Theme.tap * 0.72
                    objectName: "tab_" + modelData.key
                    width: switchRow.cellWidth(index)
                    height: Theme.tap * 0.72
                    radius: Theme.radius
                    color: on ? Theme.raised : Theme.panel
                    border.width: 1
                    border.color: on ? Theme.accent : Theme.line

                    PlainLabel {
                        anchors.centerIn: parent
                        width: parent.width - 2 * Theme.gap
                        text: tab.modelData.label
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        color: tab.on ? Theme.ink : Theme.inkDim
                        font.bold: tab.on
                    }
                    Rectangle {
                        objectName: "dot_" + tab.modelData.key
                        visible: tab.faulty
                        width: 8
                        height: 8
                        radius: 4
                        anchors.top: parent.top
                        anchors.right: parent.right
                        anchors.topMargin: 6
                        anchors.rightMargin: 6
                        color: Theme.trouble
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: page.panel = tab.modelData.key
                    }
                }
            }
        }

        // The panel and the transport: side by side in a low window, where height is short and
        // width spare, else one above the other.
        GridLayout {
            objectName: "panelBox"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            columns: Theme.low ? 2 : 1
            rowSpacing: Theme.gap
            columnSpacing: Theme.gap

            // All four panels live as long as the page: a hidden one keeps its state.
            StackLayout {
                id: panels
                objectName: "panels"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 0
                currentIndex: page.panelIndex

                StageView {
                    objectName: "stageView"
                }

                ListView {
                    id: songList
                    objectName: "songList"
                    clip: true
                    spacing: 6
                    boundsBehavior: Flickable.StopAtBounds
                    model: page.songRows
                    delegate: Rectangle {
                        id: row
                        required property var modelData
                        readonly property bool on: modelData.index === stage.armedIndex
                        objectName: "song_" + modelData.index
                        width: ListView.view.width
                        height: Theme.tap
                        radius: Theme.radius
                        color: on ? Theme.raised : Theme.panel
                        border.width: 1
                        border.color: on ? Theme.accent : Theme.line

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: Theme.pad
                            anchors.rightMargin: Theme.pad
                            spacing: Theme.gap

                            PlainLabel {
                                text: row.modelData.select
                                font.family: Theme.mono
                                font.pixelSize: Theme.small
                                color: Theme.inkDim
                            }
                            PlainLabel {
                                objectName: "songTitle"
                                Layout.fillWidth: true
                                text: row.modelData.title
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.bold: row.on
                            }
                            PlainLabel {
                                text: Words.songCues(row.modelData.cues)
                                font.pixelSize: Theme.small
                                color: Theme.inkDim
                            }
                            PlainLabel {
                                objectName: "songLength"
                                text: row.modelData.length
                                font.family: Theme.mono
                                font.pixelSize: Theme.small
                                color: Theme.calm
                            }
                        }
                        // Arming goes the way a MIDI song select goes; the highlight moves when
                        // the back end says so.
                        MouseArea {
                            anchors.fill: parent
                            onClicked: stage.armSongAt(row.modelData.index)
                        }
                    }
                }

                // The tiles keep their own height. Where the panel is shorter than they are (a
                // phone, a tablet on its side) it scrolls, so no tile's words lie under the
                // transport.
                Flickable {
                    id: statusPanel
                    objectName: "statusPanel"
                    clip: true
                    contentWidth: width
                    contentHeight: tileGrid.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds

                    CellGrid {
                        id: tileGrid
                        width: statusPanel.width
                        columns: Theme.wide ? 4 : 2
                        rowSpacing: Theme.gap
                        columnSpacing: Theme.gap
                        cells: statusTiles.count
                        Repeater {
                            id: statusTiles
                            objectName: "tiles"
                            model: ["showTile", "midiTile", "lightsTile", "wallTile"]
                            // Tiles of one row share its height, so their edges line up.
                            delegate: StatusTile {
                                id: statusTile
                                required property string modelData
                                required property int index
                                width: tileGrid.cellWidth(index)
                                // A tile being taken away has left the grid.
                                height: parent ? parent.rowHeight(statusTile) : implicitHeight
                                fact: stage[modelData]
                            }
                        }
                    }
                }

                AppPanel {
                    Layout.minimumHeight: 0
                    link: stage.app ? stage.app.link : null
                }
            }

            // The by-hand transport and BLACKOUT: under the panel, or in a column 240 wide
            // beside it when the window is low. Whichever panel is up, it stays put.
            TransportColumn {
                Layout.fillWidth: !Theme.low
                // Filling lets a short window take height from it; under the panel it asks for
                // no more than its own.
                Layout.fillHeight: true
                Layout.maximumHeight: Theme.low ? Number.POSITIVE_INFINITY : implicitHeight
                Layout.preferredWidth: Theme.low ? transportWidth : -1
                Layout.minimumWidth: Theme.low ? transportWidth : 0
                Layout.maximumWidth: Theme.low ? transportWidth : Number.POSITIVE_INFINITY
                Layout.minimumHeight: blackoutMinimum
                Layout.alignment: Theme.low ? Qt.AlignTop : Qt.AlignLeft
            }
        }
    }
}
