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

            // What is loaded, and the two things that can be dead while every button works.
            Rectangle {
                id: head
                objectName: "headBox"
                Layout.fillWidth: true
                implicitHeight: headColumn.implicitHeight + Theme.pad
                radius: Theme.radius
                color: Theme.panel
                border.width: 1
                border.color: Theme.line

                ColumnLayout {
                    id: headColumn
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: Theme.pad
                    anchors.rightMargin: Theme.pad
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4

                    RowLayout {
                        objectName: "nameRow"
                        Layout.fillWidth: true
                        spacing: Theme.gap

                        Text {
                            objectName: "appName"
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            text: panel.link && panel.link.appName ? panel.link.appName : "No Stage App"
                            textFormat: Text.PlainText
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            font.pixelSize: Theme.title
                            font.bold: true
                            color: Theme.ink
                        }
                        LinkMeter {
                            objectName: "meter"
                            link: panel.link
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: Theme.gap

                        Text {
                            objectName: "engine"
                            text: panel.helper.up === true ? "Engine up" : "Engine down"
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.small
                            font.bold: true
                            color: panel.helper.up === true ? Theme.good : Theme.trouble
                        }
                        Text {
                            objectName: "phase"
                            visible: text !== ""
                            text: panel.link && panel.link.appPhase ? panel.link.appPhase : ""
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.small
                            color: Theme.inkDim
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                        Text {
                            objectName: "votes"
                            readonly property bool connected: panel.relay.connected === true
                            readonly property string session: typeof panel.relay.session === "string"
                                                              ? panel.relay.session : ""
                            visible: panel.relay.mode !== undefined && panel.relay.mode !== null
                                     && panel.relay.mode !== "off"
                            text: !connected ? "Votes offline" : session !== "" ? "Votes " + session : "Votes on"
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.small
                            color: connected ? Theme.good : Theme.calm
                        }
                    }

                    Text {
                        objectName: "refusal"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        visible: text !== ""
                        text: panel.link && panel.link.lastRefusal ? panel.link.lastRefusal : ""
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font.pixelSize: Theme.small
                        color: Theme.attention
                    }
                }
            }

            SectionTitle {
                Layout.fillWidth: true
                heading: "PAGES"
                note: "What is on the wall. A tile lights up when the player says the page changed, not when you press it."
            }

            GridLayout {
                objectName: "pageGrid"
                Layout.fillWidth: true
                columns: Theme.wide ? 4 : 2
                columnSpacing: Theme.gap
                rowSpacing: Theme.gap

                Repeater {
                    id: pageTiles
                    objectName: "pageTiles"
                    model: panel.pages.length

                    delegate: Rectangle {
                        id: tile
                        objectName: "pageTile"
                        required property int index
                        readonly property var entry: panel.pages[index] || ({})
                        readonly property string name: typeof entry.name === "string" ? entry.name : ""
                        readonly property bool on: !!panel.link && panel.link.currentPage === name
                        readonly property bool asking: !!panel.link && panel.link.pendingPage === name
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
                            enabled: !!panel.link
                            onClicked: panel.link.setPage(tile.name, {}, -1)
                        }
                    }
                }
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

            // Qt 6.4 has no stretch factors: equal shares come from one preferred width each.
            // On a phone-narrow panel a third of the row cuts "Back to splash" and its reading,
            // so the button that describes the wall takes the first row alone.
            GridLayout {
                objectName: "wallRow"
                Layout.fillWidth: true
                columns: panel.narrow ? 2 : 3
                columnSpacing: Theme.gap
                rowSpacing: Theme.gap

                BigButton {
                    objectName: "wallVisible"
                    Layout.columnSpan: panel.narrow ? 2 : 1
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.minimumWidth: 0
                    enabled: !!panel.link
                    label: panel.link && panel.link.visible === true ? "Back to splash" : "Show the page"
                    // The reading sits on the button that describes the wall, not on the two
                    // that change it.
                    note: panel.link ? Math.round(Number(panel.link.opacity) * 100) + "% on the wall now" : ""
                    tint: panel.waiting("wall") ? Theme.attention : Theme.raised
                    onPressedDown: panel.link.setVisible(panel.link.visible !== true)
                }
                BigButton {
                    objectName: "wallHalf"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.minimumWidth: 0
                    enabled: !!panel.link
                    label: "Half"
                    onPressedDown: panel.link.setOpacity(0.5)
                }
                BigButton {
                    objectName: "wallFull"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.minimumWidth: 0
                    enabled: !!panel.link
                    label: "Full"
                    onPressedDown: panel.link.setOpacity(1.0)
                }
            }

            SectionTitle {
                objectName: "roundTitle"
                Layout.fillWidth: true
                visible: !!panel.link && (panel.rounds.length > 0 || panel.roundPhase !== "")
                heading: "THE ROUND"
                note: "A poll, a request line or a score window. Every number a vote can set has a control here as well."
            }

            // The open round: its answers as bars, and the one button that closes it.
            Rectangle {
                id: roundBox
                objectName: "roundBox"
                Layout.fillWidth: true
                visible: !!panel.link && panel.roundPhase !== "" && panel.roundPhase !== "closed"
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
                        text: panel.link ? panel.link.roundKind + " " + panel.link.roundId : ""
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
                        readonly property var spec: panel.link && panel.link.roundSpec ? panel.link.roundSpec : ({})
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
                        model: Math.min(panel.tallyRows.length, panel.maxTallyRows)

                        delegate: RowLayout {
                            id: tallyRow
                            objectName: "tallyRow"
                            required property int index
                            readonly property string answer: panel.tallyRows[index] !== undefined ? panel.tallyRows[index] : ""
                            readonly property var count: panel.tally[answer]
                            readonly property real share: panel.shareOf(count)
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
                        tint: panel.waiting("round") ? Theme.attention : Theme.raised
                        enabled: !!panel.link
                        onPressedDown: panel.link.closeRound()
                    }
                }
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

            GridLayout {
                id: controlGrid
                objectName: "controlGrid"
                Layout.fillWidth: true
                visible: !!panel.link && panel.controls.length > 0
                columns: Theme.wide ? 3 : 2
                columnSpacing: Theme.gap
                rowSpacing: Theme.gap

                // Cells per count and read by index: every confirmed value announces a new
                // list, and a cell built again would drop the finger that is dragging it.
                Repeater {
                    objectName: "controlCells"
                    model: panel.controls.length

                    delegate: Item {
                        id: cell
                        objectName: "controlCell"
                        required property int index
                        readonly property var control: panel.controls[index] || ({})
                        readonly property string controlId: typeof control.id === "string" ? control.id : ""
                        readonly property string kind: control.kind === "toggle" || control.kind === "slider"
                                                       ? control.kind : "button"
                        readonly property real value: Number(control.value)
                        readonly property real low: isFinite(Number(control.min)) ? Number(control.min) : 0
                        readonly property real span: Math.max(0.000001, (isFinite(Number(control.max)) ? Number(control.max) : 1) - low)
                        readonly property real fraction: isFinite(value) ? Math.max(0, Math.min(1, (value - low) / span)) : 0
                        readonly property bool waiting: panel.waiting("control:" + controlId)

                        // A drag is sent at most once per interval, its latest position; the
                        // bus refuses a sender's excess above twenty a second, and a refused
                        // last position would leave the control where the finger was not.
                        property real lastSent: NaN
                        property real wanted: NaN

                        function valueAt(x) {
                            var f = track.width > 0 ? Math.max(0, Math.min(1, x / track.width)) : 0
                            return f >= 1 ? low + span : low + f * span
                        }
                        function want(x) {
                            wanted = valueAt(x)
                            if (!gate.running || panel.controlSendMs <= 0)
                                sendWanted()
                        }
                        function sendWanted() {
                            if (!panel.link || isNaN(wanted) || wanted === lastSent)
                                return
                            lastSent = wanted
                            panel.link.fireControl(controlId, wanted)
                            gate.restart()
                        }

                        visible: panel.controlShown(control)
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.minimumWidth: 0
                        Layout.preferredHeight: Theme.tap + 8
                        // A slider takes a whole row of three, but only half a row of two.
                        Layout.columnSpan: kind === "slider" && Theme.wide ? 3 : 1

                        Timer {
                            id: gate
                            interval: panel.controlSendMs
                            onTriggered: cell.sendWanted()
                        }

                        BigButton {
                            objectName: "controlButton"
                            anchors.fill: parent
                            visible: cell.kind !== "slider"
                            enabled: !!panel.link
                            label: typeof cell.control.label === "string" ? cell.control.label : cell.controlId
                            note: cell.kind === "toggle" ? (cell.value > 0 ? "on" : "off") : ""
                            tint: cell.waiting ? Theme.attention
                                  : cell.kind === "toggle" && cell.value > 0 ? Theme.accent : Theme.raised
                            // The next value comes from the confirmed one, never an earlier press.
                            onPressedDown: {
                                if (panel.link)
                                    panel.link.fireControl(cell.controlId, cell.kind === "toggle" && cell.value > 0 ? 0 : 1)
                            }
                        }

                        Rectangle {
                            objectName: "slider"
                            anchors.fill: parent
                            visible: cell.kind === "slider"
                            radius: Theme.radius
                            color: Theme.panel
                            border.width: cell.waiting ? 2 : 1
                            border.color: cell.waiting ? Theme.attention : Theme.line

                            Text {
                                objectName: "name"
                                x: 8
                                y: 8
                                text: typeof cell.control.label === "string" ? cell.control.label : cell.controlId
                                textFormat: Text.PlainText
                                font.pixelSize: Theme.small
                                font.bold: true
                                color: Theme.ink
                            }
                            Text {
                                objectName: "reading"
                                anchors.right: parent.right
                                anchors.rightMargin: 8
                                y: 8
                                text: cell.value.toFixed(2)
                                textFormat: Text.PlainText
                                font.pixelSize: Theme.small
                                font.family: Theme.mono
                                color: Theme.inkDim
                            }
                            Rectangle {
                                id: track
                                objectName: "track"
                                x: 10
                                width: parent.width - 20
                                height: 8
                                y: parent.height - 12 - height
                                radius: 4
                                color: Theme.line

                                Rectangle {
                                    objectName: "bar"
                                    height: parent.height
                                    width: track.width * cell.fraction
                                    radius: 4
                                    color: Theme.accent
                                }
                            }
                            MouseArea {
                                objectName: "sliderTouch"
                                x: track.x
                                width: track.width
                                y: track.y - 16
                                height: parent.height - y
                                enabled: !!panel.link
                                // The bar and the reading follow the player, not the finger.
                                onPressed: function(mouse) {
                                    cell.lastSent = NaN
                                    cell.want(mouse.x)
                                }
                                onPositionChanged: function(mouse) {
                                    if (pressed)
                                        cell.want(mouse.x)
                                }
                                onReleased: cell.sendWanted()
                            }
                        }
                    }
                }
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

            GridLayout {
                objectName: "repairRow"
                Layout.fillWidth: true
                columns: panel.narrow ? 1 : 2
                columnSpacing: Theme.gap
                rowSpacing: Theme.gap

                BigButton {
                    objectName: "reload"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.minimumWidth: 0
                    label: "Reload the page"
                    note: "keeps tonight"
                    tint: panel.waiting("reload") ? Theme.attention : Theme.raised
                    enabled: !!panel.link
                    onPressedDown: panel.link.reload()
                }
                // Starting over throws the night away, so it takes a second tap within the
                // window of the first.
                BigButton {
                    id: startOver
                    objectName: "startOver"
                    property bool restartArmed: false
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.minimumWidth: 0
                    label: restartArmed ? "Sure? Start over" : "Start over"
                    note: restartArmed ? "loses tonight" : "resets the app"
                    tint: restartArmed ? Theme.danger : Theme.raised
                    inkColour: restartArmed ? "#FFFFFF" : Theme.ink
                    enabled: !!panel.link
                    onPressedDown: {
                        if (!restartArmed) {
                            restartArmed = true
                            armTimer.restart()
                            return
                        }
                        restartArmed = false
                        panel.link.restart()
                    }

                    Timer {
                        id: armTimer
                        objectName: "armTimer"
                        interval: 4000
                        onTriggered: startOver.restartArmed = false
                    }
                }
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
