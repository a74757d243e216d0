import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// The stage app's control surface: which app is loaded and whether it is alive, which page is
// on the wall and whether the page layer is up, the audience round, the app's own controls,
// the scores, the show transport for a remote, the repair verbs and the activity. One file
// drives this player's own app (bound to stage.app.link) and another player's (bound to the
// remote proxy); it never asks which.
//
// What it shows is what the player has reported, never what was pressed: a press calls one
// slot of the link, the link marks the command pending (drawn amber here) and the confirmed
// look changes only when the player's answer changes the link's properties.
//
// The lists are the link's own models, which say row by row what changed, so a cell under a
// finger is never built again. Whether there is a link at all is asked at the top of this file
// and nowhere else; the parts below take what they show as properties and tell a press by a
// signal, which the panel turns into one slot of the link.
Item {
    id: panel
    objectName: "appPanel"

    property var link: null
    property bool showTransport: false

    // Whether there is a link at all is asked here, once for each part of it the sections
    // show; an object that is no link (it has no models) reads as none.
    readonly property bool linked: !!link && !!link.pagesModel
    readonly property string appName: linked ? link.appName : ""
    readonly property string appPhase: linked ? link.appPhase : ""
    readonly property string lastRefusal: linked ? link.lastRefusal : ""
    readonly property var health: linked && link.health ? link.health : ({})
    readonly property var helper: health.helper ? health.helper : ({})
    readonly property var relay: health.relay ? health.relay : ({})
    readonly property bool pageShown: linked && link.visible === true
    readonly property real wallOpacity: linked ? Number(link.opacity) : NaN
    readonly property var rounds: linked && link.rounds ? link.rounds : []
    readonly property string roundPhase: linked ? link.roundPhase : ""
    readonly property string roundName: linked ? link.roundKind + " " + link.roundId : ""
    readonly property var roundSpec: linked && link.roundSpec ? link.roundSpec : ({})
    readonly property var pagesModel: linked ? link.pagesModel : null
    readonly property var controlsModel: linked ? link.controlsModel : null
    readonly property var scoresModel: linked ? link.scoresModel : null
    readonly property var tallyModel: linked ? link.tallyModel : null
    readonly property var activityModel: linked ? link.activityModel : null

    // A dragged slider sends at most once in this many ms (the bus allows a sender twenty
    // commands a second once its burst is spent). 0 sends every move: only the benchmark that
    // weighs the gate sets it.
    property int controlSendMs: 50
    // Too narrow for a row of three labelled buttons to be read whole.
    readonly property bool narrow: width < 560
    readonly property int scoreButtonWidth: Math.max(Theme.tap + 10, 2 * Theme.pad + 40)

    // What a round button sends: only what the manifest says of the round.
    function roundSpecFor(entry) {
        var spec = {}
        if (entry && Number(entry.defaultMs) > 0)
            spec.closes_in_ms = Number(entry.defaultMs)
        if (entry && typeof entry.optionsFrom === "string" && entry.optionsFrom !== "")
            spec.options_from = entry.optionsFrom
        return spec
    }

    // True while the link holds the exact key as pending. Bindings read pendingKeys through
    // this, which notifies; the link's own pending() would be read once and never again.
    function waiting(key) {
        return linked && link.pendingKeys.indexOf(key) >= 0
    }

    // No natural height: the screen that holds the panel gives it one.
    implicitHeight: 0

    Flickable {
        id: scroll
        objectName: "sheetScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: sheet.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: sheet
            objectName: "sheet"
            width: scroll.width
            spacing: Theme.gap

            PlainLabel {
                objectName: "notice"
                Layout.fillWidth: true
                text: "New: Stage Apps. Rehearse a show with one before you run it for an audience."
                wrapMode: Text.WordWrap
                font.pixelSize: Theme.small
                color: Theme.attention
            }

            AppHeadBox {
                link: panel.linked ? panel.link : null
                appName: panel.appName
                engineUp: panel.helper.up === true
                phase: panel.appPhase
                votesShown: panel.relay.mode !== undefined && panel.relay.mode !== null && panel.relay.mode !== "off"
                votesConnected: panel.relay.connected === true
                votesSession: typeof panel.relay.session === "string" ? panel.relay.session : ""
                refusal: panel.lastRefusal
            }

            SectionTitle {
                Layout.fillWidth: true
                heading: "PAGES"
                note: "What is on the wall. A tile lights up when the player says the page changed, not when you press it."
            }

            AppPageGrid {
                id: pageGrid
                pages: panel.pagesModel
                onPagePressed: function(name) { panel.link.setPage(name, {}, -1) }
            }

            PlainLabel {
                objectName: "noApp"
                Layout.fillWidth: true
                visible: panel.linked && pageGrid.count === 0
                text: "This show carries no Stage App."
                wrapMode: Text.WordWrap
                color: Theme.inkDim
            }

            SectionTitle {
                Layout.fillWidth: true
                heading: "THE WALL"
                note: "Back to splash takes the page off the wall. It works with the engine dead, because the splash is not drawn by it."
            }

            AppWallRow {
                enabled: panel.linked
                narrow: panel.narrow
                pageShown: panel.pageShown
                wallOpacity: panel.wallOpacity
                waiting: panel.waiting("wall")
                onShownPressed: function(shown) { panel.link.setVisible(shown) }
                onOpacityPressed: function(value) { panel.link.setOpacity(value) }
            }

            SectionTitle {
                objectName: "roundTitle"
                Layout.fillWidth: true
                visible: panel.linked && (panel.rounds.length > 0 || panel.roundPhase !== "")
                heading: "THE ROUND"
                note: "A poll, a request line or a score window. Every number a vote can set has a control here as well."
            }

            AppRoundBox {
                visible: panel.linked && panel.roundPhase !== "" && panel.roundPhase !== "closed"
                enabled: panel.linked
                roundName: panel.roundName
                asks: panel.roundSpec.question !== undefined
                question: panel.roundSpec.question ? String(panel.roundSpec.question) : ""
                tally: panel.tallyModel
                waiting: panel.waiting("round")
                onClosePressed: panel.link.closeRound()
            }

            CellGrid {
                id: roundGrid
                objectName: "roundGrid"
                Layout.fillWidth: true
                visible: panel.linked && panel.rounds.length > 0
                         && (panel.roundPhase === "" || panel.roundPhase === "closed")
                columns: Theme.wide ? 3 : 2
                columnSpacing: Theme.gap
                rowSpacing: Theme.gap
                cells: roundButtons.count

                // The kinds change only with the app, when every button is made again anyway.
                Repeater {
                    id: roundButtons
                    objectName: "roundButtons"
                    model: panel.rounds

                    delegate: TouchButton {
                        id: openButton
                        objectName: "openRound"
                        wide: true
                        required property var modelData
                        required property int index
                        readonly property var entry: modelData || ({})
                        width: roundGrid.cellWidth(index)
                        label: "Open a " + (entry.kind !== undefined ? entry.kind : "")
                        note: typeof entry.page === "string" ? entry.page : ""
                        tint: panel.waiting("round") ? Theme.attention : Theme.raised
                        enabled: panel.linked
                        onPressedDown: panel.link.openRound(String(entry.kind), panel.roundSpecFor(entry))
                    }
                }
            }

            SectionTitle {
                objectName: "controlsTitle"
                Layout.fillWidth: true
                visible: controlGrid.visible
                heading: "CONTROLS"
                note: "The app's own buttons. The same ones a pad on a controller or a remote reaches."
            }

            AppControlGrid {
                id: controlGrid
                controls: panel.controlsModel
                sendMs: panel.controlSendMs
                onFired: function(controlId, value) { panel.link.fireControl(controlId, value) }
            }

            SectionTitle {
                objectName: "scoreTitle"
                Layout.fillWidth: true
                visible: scoreRows.count > 0
                heading: "SCORE"
                note: "Every number a vote can set can be set by hand here."
            }

            // Rows per count, so a state report that changes a number leaves the row (and a
            // thumb on its button) where it is. In a Column, not straight in the layout: see
            // CellGrid.
            Column {
                id: scoreList
                objectName: "scoreList"
                Layout.fillWidth: true
                visible: scoreRows.count > 0
                spacing: sheet.spacing

                Repeater {
                    id: scoreRows
                    objectName: "scoreRows"
                    model: panel.scoresModel

                    delegate: RowLayout {
                        id: scoreRow
                        objectName: "scoreRow"
                        required property string team
                        required property var score
                        required property bool waiting
                        width: scoreList.width
                        spacing: Theme.gap

                        PlainLabel {
                            objectName: "team"
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            text: scoreRow.team
                            maximumLineCount: 1
                            elide: Text.ElideRight
                        }
                        PlainLabel {
                            objectName: "score"
                            // A whole number prints without a point.
                            text: scoreRow.score === undefined || scoreRow.score === null ? "" : String(scoreRow.score)
                            font.pixelSize: Theme.big
                            font.bold: true
                            font.family: Theme.mono
                            color: scoreRow.waiting ? Theme.attention : Theme.ink
                        }
                        // A thumb and a bit, and never so narrow that the button's own padding
                        // cuts "+1" down to an ellipsis (the roomy shapes pad 22 a side).
                        TouchButton {
                            objectName: "minus"
                            wide: true
                            Layout.preferredWidth: panel.scoreButtonWidth
                            label: "-1"
                            onPressedDown: panel.link.addScore(scoreRow.team, -1)
                        }
                        TouchButton {
                            objectName: "plus"
                            wide: true
                            Layout.preferredWidth: panel.scoreButtonWidth
                            label: "+1"
                            onPressedDown: panel.link.addScore(scoreRow.team, 1)
                        }
                    }
                }
            }

            RowLayout {
                objectName: "transportRow"
                Layout.fillWidth: true
                visible: panel.showTransport
                spacing: Theme.gap

                TouchButton {
                    objectName: "showStart"
                    wide: true
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.minimumWidth: 0
                    label: "Start"
                    enabled: panel.linked
                    onPressedDown: panel.link.showStart()
                }
                TouchButton {
                    objectName: "showStop"
                    wide: true
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.minimumWidth: 0
                    label: "Stop"
                    enabled: panel.linked
                    onPressedDown: panel.link.showStop()
                }
            }

            AppRepairRow {
                enabled: panel.linked
                narrow: panel.narrow
                reloadWaiting: panel.waiting("reload")
                onReloadPressed: panel.link.reload()
                onRestartPressed: panel.link.restart()
            }

            SectionTitle {
                Layout.fillWidth: true
                heading: "ACTIVITY"
                note: "Every action, from anywhere, with where it came from."
            }

            Panel {
                objectName: "activityBox"
                Layout.fillWidth: true
                Layout.preferredHeight: Theme.tap * 3

                // Oldest at the top, newest at the bottom, as a log reads; the view goes back
                // to the newest line on each new one unless a finger is moving the list.
                ListView {
                    id: activityList
                    objectName: "activityList"
                    anchors.fill: parent
                    anchors.margins: 8
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: panel.activityModel

                    function showNewest() {
                        if (dragging || flicking)
                            return
                        forceLayout()
                        positionViewAtEnd()
                    }
                    onModelChanged: Qt.callLater(showNewest)
                    // The link announces a new line after its model has told the view of it, so
                    // the view can lay the line out at once.
                    Connections {
                        target: panel.linked ? panel.link : null
                        function onActivityChanged() { activityList.showNewest() }
                    }

                    delegate: PlainLabel {
                        objectName: "activityLine"
                        required property string line
                        width: ListView.view.width
                        text: line
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font.pixelSize: Theme.small
                        font.family: Theme.mono
                        color: Theme.inkDim
                    }
                }
            }

            Item {
                objectName: "closingSpacer"
                Layout.fillWidth: true
                Layout.preferredHeight: Theme.gap
            }
        }
    }
}
