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
// look changes only when the player's answer changes the link's properties. Every page and
// every name comes from the link's lists, and every binding survives a null link.
//
// Lists the link hands out are converted from C++ at each read, so each is read once here at
// panel level and the cells index into it; the cells are made per count, so an announcement
// that changes a value updates them in place instead of building them again.
Item {
    id: panel
    objectName: "appPanel"

    property var link: null
    property bool showTransport: false

    readonly property var health: link && link.health ? link.health : ({})
    readonly property var helper: health.helper ? health.helper : ({})
    readonly property var relay: health.relay ? health.relay : ({})
    readonly property var pages: link && link.pages ? link.pages : []
    readonly property var rounds: link && link.rounds ? link.rounds : []
    readonly property string roundPhase: link && typeof link.roundPhase === "string" ? link.roundPhase : ""
    readonly property var tally: link && link.roundTally ? link.roundTally : ({})
    readonly property var tallyRows: tallyKeys()
    readonly property var controls: link && link.controls ? link.controls : []
    readonly property var scores: link && link.scores ? link.scores : ({})
    readonly property var teams: teamNames()
    readonly property var activityLines: link && link.activity ? link.activity : []

    // The audience's answers come through the relay without a bound; beyond these the rows
    // would only cost the thread that ticks the show. Counts and total stay as received.
    readonly property int maxTallyRows: 50
    // A dragged slider sends at most once in this many ms (the bus allows a sender twenty
    // commands a second once its burst is spent). 0 sends every move: only the benchmark that
    // weighs the gate sets it.
    property int controlSendMs: 50
    // Too narrow for a row of three labelled buttons to be read whole.
    readonly property bool narrow: width < 560
    readonly property int scoreButtonWidth: Math.max(Theme.tap + 10, 2 * Theme.pad + 40)

    // An answer's share of the votes, 0..1: a count above the total fills the track, and a
    // count that is not a number reads as none.
    function shareOf(count) {
        var total = Number(tallyTotal())
        var n = Number(count)
        if (!(total > 0) || !isFinite(n))
            return 0
        return Math.max(0, Math.min(1, n / total))
    }

    // What a round button sends: only what the manifest says of the round.
    function roundSpecFor(entry) {
        var spec = {}
        if (entry && Number(entry.defaultMs) > 0)
            spec.closes_in_ms = Number(entry.defaultMs)
        if (entry && typeof entry.optionsFrom === "string" && entry.optionsFrom !== "")
            spec.options_from = entry.optionsFrom
        return spec
    }

    // The link appends one line (and drops the oldest once full); the list follows in place,
    // so a finger on it is not thrown off by a rebuilt model.
    function syncActivity() {
        var lines = activityLines
        var n = activityModel.count
        var dropped = n + 1 - lines.length
        var shifted = n > 0 && dropped >= 0 && dropped <= n
        for (var i = 0; shifted && i < n - dropped; ++i)
            shifted = activityModel.get(dropped + i).line === lines[i]
        if (shifted) {
            if (dropped > 0)
                activityModel.remove(0, dropped)
            activityModel.append({line: String(lines[lines.length - 1])})
        } else {
            activityModel.clear()
            for (var j = 0; j < lines.length; ++j)
                activityModel.append({line: String(lines[j])})
        }
        if (!activityList.dragging && !activityList.flicking) {
            activityList.forceLayout()
            activityList.positionViewAtEnd()
        }
    }
    onActivityLinesChanged: syncActivity()

    // True while the link holds the exact key as pending. Bindings read pendingKeys through
    // this, which notifies; the link's own pending() would be read once and never again.
    function waiting(key) {
        if (!link || !link.pendingKeys)
            return false
        return link.pendingKeys.indexOf(key) >= 0
    }

    // The teams of the app's state in ascending key order. A JavaScript object lists keys
    // that look like numbers first, whatever order the map had, so the order is made here.
    function teamNames() {
        if (!link || !link.scores)
            return []
        return Object.keys(link.scores).sort()
    }

    // The round's answers, in the tally's key order, without its two bookkeeping keys.
    function tallyKeys() {
        if (!link || !link.roundTally)
            return []
        return Object.keys(link.roundTally).sort().filter(function(key) {
            return key !== "total" && key !== "as_of_ms"
        })
    }

    function tallyTotal() {
        if (!link || !link.roundTally || link.roundTally.total === undefined)
            return 0
        return link.roundTally.total
    }

    // A control that names a page is drawn only while that page is up: the app's rule.
    function controlShown(control) {
        if (!control || control.page === undefined || control.page === null || control.page === "")
            return true
        return !!link && link.currentPage === control.page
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

            Text {
                objectName: "notice"
                Layout.fillWidth: true
                text: "New: Stage Apps. Rehearse a show with one before you run it for an audience."
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: Theme.small
                color: Theme.attention
            }

            AppHeadBox {
                surface: panel
            }

            SectionTitle {
                Layout.fillWidth: true
                heading: "PAGES"
                note: "What is on the wall. A tile lights up when the player says the page changed, not when you press it."
            }

            AppPageGrid {
                surface: panel
            }

            Text {
                objectName: "noApp"
                Layout.fillWidth: true
                visible: !!panel.link && panel.pages.length === 0
                text: "This show carries no Stage App."
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: Theme.body
                color: Theme.inkDim
            }

            SectionTitle {
                Layout.fillWidth: true
                heading: "THE WALL"
                note: "Back to splash takes the page off the wall. It works with the engine dead, because the splash is not drawn by it."
            }

            AppWallRow {
                surface: panel
            }

            SectionTitle {
                objectName: "roundTitle"
                Layout.fillWidth: true
                visible: !!panel.link && (panel.rounds.length > 0 || panel.roundPhase !== "")
                heading: "THE ROUND"
                note: "A poll, a request line or a score window. Every number a vote can set has a control here as well."
            }

            AppRoundBox {
                surface: panel
            }

            GridLayout {
                objectName: "roundGrid"
                Layout.fillWidth: true
                visible: !!panel.link && panel.rounds.length > 0
                         && (panel.roundPhase === "" || panel.roundPhase === "closed")
                columns: Theme.wide ? 3 : 2
                columnSpacing: Theme.gap
                rowSpacing: Theme.gap

                Repeater {
                    model: panel.rounds.length

                    delegate: BigButton {
                        id: openButton
                        objectName: "openRound"
                        required property int index
                        readonly property var entry: panel.rounds[index] || ({})
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.minimumWidth: 0
                        label: "Open a " + (entry.kind !== undefined ? entry.kind : "")
                        note: typeof entry.page === "string" ? entry.page : ""
                        tint: panel.waiting("round") ? Theme.attention : Theme.raised
                        enabled: !!panel.link
                        onPressedDown: panel.link.openRound(String(entry.kind), panel.roundSpecFor(entry))
                    }
                }
            }

            SectionTitle {
                objectName: "controlsTitle"
                Layout.fillWidth: true
                visible: !!panel.link && panel.controls.length > 0
                heading: "CONTROLS"
                note: "The app's own buttons. The same ones a pad on a controller or a remote reaches."
            }

            AppControlGrid {
                surface: panel
            }

            SectionTitle {
                objectName: "scoreTitle"
                Layout.fillWidth: true
                visible: panel.teams.length > 0
                heading: "SCORE"
                note: "Every number a vote can set can be set by hand here."
            }

            // Rows per count, so a state report that changes a number leaves the row (and a
            // thumb on its button) where it is.
            Repeater {
                objectName: "scoreRows"
                model: panel.teams.length

                delegate: RowLayout {
                    id: scoreRow
                    objectName: "scoreRow"
                    required property int index
                    readonly property string team: panel.teams[index] !== undefined ? panel.teams[index] : ""
                    readonly property var score: panel.scores[team]
                    Layout.fillWidth: true
                    spacing: Theme.gap

                    Text {
                        objectName: "team"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        text: scoreRow.team
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font.pixelSize: Theme.body
                        color: Theme.ink
                    }
                    Text {
                        objectName: "score"
                        // A whole number prints without a point.
                        text: scoreRow.score === undefined || scoreRow.score === null ? "" : String(scoreRow.score)
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.big
                        font.bold: true
                        font.family: Theme.mono
                        color: panel.waiting("score:" + scoreRow.team) ? Theme.attention : Theme.ink
                    }
                    // A thumb and a bit, and never so narrow that the button's own padding
                    // cuts "+1" down to an ellipsis (the roomy shapes pad 22 a side).
                    BigButton {
                        objectName: "minus"
                        Layout.preferredWidth: panel.scoreButtonWidth
                        label: "-1"
                        onPressedDown: if (panel.link) panel.link.addScore(scoreRow.team, -1)
                    }
                    BigButton {
                        objectName: "plus"
                        Layout.preferredWidth: panel.scoreButtonWidth
                        label: "+1"
                        onPressedDown: if (panel.link) panel.link.addScore(scoreRow.team, 1)
                    }
                }
            }

            RowLayout {
                objectName: "transportRow"
                Layout.fillWidth: true
                visible: panel.showTransport
                spacing: Theme.gap

                BigButton {
                    objectName: "showStart"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.minimumWidth: 0
                    label: "Start"
                    enabled: !!panel.link
                    onPressedDown: panel.link.showStart()
                }
                BigButton {
                    objectName: "showStop"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.minimumWidth: 0
                    label: "Stop"
                    enabled: !!panel.link
                    onPressedDown: panel.link.showStop()
                }
            }

            AppRepairRow {
                surface: panel
            }

            SectionTitle {
                Layout.fillWidth: true
                heading: "ACTIVITY"
                note: "Every action, from anywhere, with where it came from."
            }

            Rectangle {
                objectName: "activityBox"
                Layout.fillWidth: true
                Layout.preferredHeight: Theme.tap * 3
                radius: Theme.radius
                color: Theme.panel
                border.width: 1
                border.color: Theme.line

                // Oldest at the top, newest at the bottom, as a log reads; the view goes back
                // to the newest line on each change unless a finger is moving the list.
                ListView {
                    id: activityList
                    objectName: "activityList"
                    anchors.fill: parent
                    anchors.margins: 8
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: ListModel { id: activityModel }

                    delegate: Text {
                        objectName: "activityLine"
                        required property string line
                        width: ListView.view.width
                        text: line
                        textFormat: Text.PlainText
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
