import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmarra.Ui

// The Lights screen: what hangs in tonight's room and how it differs from the show. One long
// sheet: the room and the stage size on top, the switch between the two halves, the walk-through
// of a calibration, then either the lights, one row each with its verbs, or the aimed looks.
// Every verb is a call on the back end, which changes the room and says what it did. The rows,
// which is open and what is typed there are the back end's rows model; the page keeps only the
// half that is up and the open row's model search.
Item {
    id: page
    objectName: "lightsPage"

    // The rows: one per light, kept up to date by the back end, which says what changed row by
    // row; the list view below makes only the rows in view. Making a row costs milliseconds: a
    // room of 500 lights made whole held the show's ticks for a fifth of a second on every open,
    // and for seconds at 2,000.
    readonly property var rows: stage.lightRows

    // The model search of the open row, and what it found.
    property var swapResults: []
    property string swapQuery: ""
    // The half that is up: "lights" or "aims".
    property string tab: "lights"
    // The back end's calibrating as last seen, to notice when a calibration starts.
    property bool wasCalibrating: false

    // A row is made at the width the sheet will give it. A row made narrow grows its texts and
    // layouts on the next frame, after the sheet has laid itself out, and lays the sheet out
    // again.
    readonly property real rowWidth: sheet.width

    readonly property bool hasVenues: stage.venues.length > 0

    // --- Page state the sections share

    // Model opens the search on the light's alternatives, with nothing typed.
    function startSwap() {
        swapQuery = ""
        refreshSwap()
    }

    function runSearch(text) {
        swapQuery = text
        refreshSwap()
    }

    function refreshSwap() {
        swapResults = swapQuery === "" ? stage.alternativesFor(rows.openRigId, rows.openId)
                                       : stage.searchCatalog(swapQuery)
    }

    function showStageSize() {
        roomSection.showStageSize()
    }

    function clampedScroll(top) {
        return Math.max(0, Math.min(top, flick.contentHeight - flick.height))
    }

    // What the next turn scrolls to the top: "tabs", "calibration" or "".
    property string scrollTarget: ""

    function scrollLater(target) {
        scrollTarget = target
        scrollSettle.restart()
        Qt.callLater(scrollNow)
    }

    function scrollNow() {
        if (scrollTarget === "tabs")
            flick.contentY = clampedScroll(tabBar.y)
        else if (scrollTarget === "calibration")
            flick.contentY = clampedScroll(calPanel.y - Theme.pad)
    }

    // The half that comes up is laid out on the next frame, after the scroll's turn: until the
    // sheet has settled, each new height scrolls again, so the clamp reads the new sheet.
    Timer {
        id: scrollSettle
        interval: 150
        onTriggered: page.scrollTarget = ""
    }

    // Whoever picks a half, the switch comes to the top, so the half is what the eye lands on.
    onTabChanged: scrollLater("tabs")

    Connections {
        target: stage

        function onVenueChanged() {
            // A calibration started far down the list or on the other half: bring its panel in.
            if (stage.calibrating && !page.wasCalibrating)
                page.scrollLater("calibration")
            page.wasCalibrating = stage.calibrating
            page.showStageSize()
            // A swap that lands keeps its row open and drops a search that no longer applies.
            if (page.rows.panel === "swap")
                page.refreshSwap()
        }
    }

    Connections {
        target: page.rows

        function onOpenChanged() {
            // Only Model opens the search.
            if (page.rows.panel === "swap" && page.rows.openId !== "")
                page.startSwap()
        }
    }

    // Sampling is the page's, not a stage view's: it is a plain on and off, and two views
    // switching it would let the one folded away stop the other.
    Component.onCompleted: {
        preview.setWatching(true)
        showStageSize()
    }

    // Leaving the screen hands the lights back to the show, and a screen opened again starts
    // with every row folded.
    Component.onDestruction: {
        rows.forget()
        preview.setWatching(false)
        if (stage.calibrating)
            stage.cancelCalibration()
        if (stage.flashing !== "")
            stage.flashLight("")
        if (stage.previewingLook !== "")
            stage.endPreview()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.pad
        spacing: Theme.gap

        Flickable {
            id: flick
            objectName: "flick"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: sheet.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            onContentHeightChanged: if (page.scrollTarget !== "") page.scrollNow()

            ColumnLayout {
                id: sheet
                objectName: "sheet"
                width: flick.width
                spacing: Theme.pad

                PlainLabel {
                    objectName: "title"
                    text: "Lights"
                    font.pixelSize: Theme.hero
                    font.bold: true
                }

                PlainLabel {
                    objectName: "loadShowFirst"
                    visible: !stage.showLoaded
                    text: "Load a show first."
                    color: Theme.inkDim
                }

                // --- The room every change on this screen goes into

                LightsRoom {
                    id: roomSection
                    // An empty section would still take a gap of the sheet.
                    visible: stage.lightsReady || stage.venueNotes.length > 0
                    Layout.fillWidth: true
                }

                // The switch between the halves. Its tabs are made again whenever a count
                // changes: a CellGrid, for the reason given there.
                CellGrid {
                    id: tabBar
                    objectName: "tabBar"
                    visible: stage.lightsReady
                    Layout.fillWidth: true
                    columns: 2
                    columnSpacing: Theme.gap
                    cells: tabCells.count

                    Repeater {
                        id: tabCells
                        model: [
                            { name: "lights", label: "Lights", count: page.rows.count },
                            { name: "aims", label: "Aimed looks", count: stage.aimedLooks.length }
                        ]

                        delegate: Rectangle {
                            id: tabCell
                            required property var modelData
                            required property int index
                            readonly property bool on: page.tab === modelData.name

                            objectName: "tab_" + modelData.name
                            width: tabBar.cellWidth(index)
                            height: Theme.tap
                            radius: Theme.radius
                            color: on ? Theme.raised : "transparent"
                            border.width: on ? 2 : 1
                            border.color: on ? Theme.accent : Theme.line

                            PlainLabel {
                                objectName: "tabText"
                                anchors.fill: parent
                                anchors.leftMargin: Theme.gap
                                anchors.rightMargin: Theme.gap
                                text: Words.tabLabel(tabCell.modelData.label, tabCell.modelData.count)
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                elide: Text.ElideRight
                                font.bold: tabCell.on
                                color: tabCell.on ? Theme.ink : Theme.inkDim
                            }

                            MouseArea {
                                anchors.fill: parent
                                onClicked: function(mouse) { page.tab = tabCell.modelData.name }
                            }
                        }
                    }
                }

                // The walk-through of a calibration: above both halves, since a calibration
                // starts from a light's row or from a head that a look points.
                LightsCalibration {
                    id: calPanel
                }

                // --- The LIGHTS half

                SectionTitle {
                    Layout.fillWidth: true
                    visible: stage.lightsReady && page.tab === "lights"
                    heading: "LIGHTS"
                    note: "The light as the show wrote it, and in small words what tonight says about it. Add a venue above before changing anything."
                }

                Hint {
                    Layout.fillWidth: true
                    visible: stage.lightsReady && page.tab === "lights"
                    text: "Tap a light to open what you can do with it. Flash lights one alone, so you can find it in the room."
                }

                // The rows take the sheet's room for all of them, but only the part in view is
                // made: the list is as high as the view, lies over the part of this room that the
                // sheet's scroll shows (past its end, nothing), and scrolls itself to match. The sheet alone scrolls, so a
                // thumb moves one sheet, rows and all, as before; the list takes no drag.
                Item {
                    id: rowsRoom
                    visible: lightRows.count > 0
                    Layout.fillWidth: true
                    // What the list knows or guesses of the height of all its rows: exact once
                    // each has been made, an average of those made until then.
                    Layout.preferredHeight: lightRows.contentHeight

                    ListView {
                        id: lightRows
                        objectName: "lightRows"
                        // How far into the rows the view's top is.
                        readonly property real shownTop: Math.max(0, Math.min(flick.contentY - rowsRoom.y,
                                                                              rowsRoom.height - height))
                        y: shownTop
                        width: parent.width
                        // As high as the view whatever the rows' room: rows are made as soon as the
                        // list is, not after the sheet has laid the room out from the rows.
                        height: flick.height
                        // Once the turn is over: the list moves its origin as it makes the rows
                        // it scrolls to, which would read this again while it is being set.
                        Binding on contentY {
                            value: lightRows.originY + lightRows.shownTop
                            delayed: true
                        }
                        interactive: false
                        // No row is current: a current row is made wherever it is.
                        currentIndex: -1
                        spacing: sheet.spacing
                        // Rows a screen above and below are made ahead, a few each frame, so a
                        // scroll finds them there.
                        cacheBuffer: Math.max(0, flick.height)
                        model: page.tab === "lights" ? page.rows : null

                        delegate: LightRow {
                            width: page.rowWidth
                            showRigName: page.hasVenues
                            swapQuery: page.swapQuery
                            swapResults: page.swapResults
                            catalogWords: stage.catalogWords
                            typedOr: page.rows.typedOr
                            onToggled: page.rows.toggle(fixtureId)
                            // The answer brings new rows, and this row may be made again from them.
                            onVerbPressed: function(name) { page.rows.runVerb(index, name) }
                            onBackPressed: page.rows.showPanel("verbs")
                            onSearched: function(text) { page.runSearch(text) }
                            onModelChosen: function(profileId) { page.rows.chooseModel(index, profileId) }
                            onAddressSet: function(universe, address) { page.rows.setAddress(index, universe, address) }
                            onExtraAdded: function(address) { page.rows.addExtra(index, address) }
                            onTyped: function(field, text) { page.rows.keepTyped(field, text) }
                        }
                    }
                }

                // --- The AIMED LOOKS half

                SectionTitle {
                    objectName: "aimsTitle"
                    Layout.fillWidth: true
                    visible: stage.lightsReady && page.tab === "aims"
                    heading: "AIMED LOOKS"
                    note: "Every look in this show that points a moving head somewhere. Nothing here is written into the show; a calibration belongs to the room."
                }

                Hint {
                    objectName: "aimsHint"
                    Layout.fillWidth: true
                    visible: stage.lightsReady && page.tab === "aims"
                    text: "Show puts a look on the real lights and holds it. Watch where the beams land in the room, and on the stage below; if a head is off, calibrate it from the same row."
                }

                // What the player really sends, so a held look shows here as it lands on stage.
                Rectangle {
                    objectName: "aimsBox"
                    visible: stage.lightsReady && page.tab === "aims"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Theme.low ? 200 : 280
                    radius: Theme.radius
                    color: Theme.panel
                    border.width: stage.previewingLook !== "" ? 2 : 1
                    border.color: stage.previewingLook !== "" ? Theme.accent : Theme.line

                    Loader {
                        anchors.fill: parent
                        anchors.margins: Theme.gap
                        active: page.tab === "aims"
                        sourceComponent: Component { StageView {} }
                    }
                }

                PlainLabel {
                    objectName: "noAimedLooks"
                    visible: stage.lightsReady && page.tab === "aims" && lookRows.count === 0
                    Layout.fillWidth: true
                    text: "This show points no moving heads."
                    color: Theme.inkDim
                    wrapMode: Text.WordWrap
                }

                // In a Column, not straight in the layout: see CellGrid.
                Column {
                    id: lookList
                    objectName: "lookList"
                    Layout.fillWidth: true
                    visible: lookRows.count > 0
                    spacing: sheet.spacing

                    Repeater {
                        id: lookRows
                        objectName: "lookRows"
                        model: page.tab === "aims" ? stage.aimedLooks : []

                        delegate: LookRow {
                            width: lookList.width
                        }
                    }
                }

                // The fixture library, under either half.
                RowLayout {
                    objectName: "catalogRow"
                    visible: stage.lightsReady
                    Layout.fillWidth: true
                    spacing: Theme.gap

                    PlainLabel {
                        objectName: "catalogWords"
                        Layout.fillWidth: true
                        text: stage.catalogWords
                        color: Theme.inkDim
                        font.pixelSize: Theme.small
                        // The words name the library's file: cut to one line, a phone showed
                        // only the start of the path.
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                    }
                    TouchButton {
                        objectName: "updateLibrary"
                        visible: stage.catalogUpdatable
                        label: "Update library"
                        onPressedDown: stage.refreshCatalog()
                    }
                }

                // Room to scroll the last row clear of the edge.
                Item {
                    Layout.fillWidth: true
                    Layout.preferredHeight: Theme.tap
                }
            }
        }
    }



}
