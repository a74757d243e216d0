import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmarra.Ui

// The Lights screen: what hangs in tonight's room and how it differs from the show. One long
// sheet: the room and the stage size on top, the switch between the two halves, the walk-through
// of a calibration, then either the lights, one row each with its verbs, or the aimed looks.
// Every verb is a call on the back end, which changes the room and says what it did; the page
// keeps only what is open and what is typed, by fixture id, so a rebuilt list finds it again.
Item {
    id: page
    objectName: "lightsPage"

    // The light row that is open, by fixture id; "" when none is.
    property string openId: ""
    // Which panel of the open row shows: "verbs", "swap", "address" or "extra".
    property string openPanel: "verbs"
    // The model search of the open row, and what it found.
    property var swapResults: []
    property string swapQuery: ""
    // The half that is up: "lights" or "aims".
    property string tab: "lights"
    // The back end's calibrating as last seen, to notice when a calibration starts.
    property bool wasCalibrating: false

    // Read once per change, here, and indexed by the rows: every read of these builds a list.
    readonly property var lightList: stage.lights

    // The rows drawn: one element per light, keyed by rig and fixture id, its fields as roles.
    // A changed list updates, in place, only the fields that changed, and a light that came or
    // went adds or drops its own row: making a row costs milliseconds, and a room of 500 lights
    // made again on every change would stall the show's ticks for seconds.
    ListModel { id: rowModel }
    // What rowModel holds, element for element, as plain objects (cheap to compare).
    property var rowsShown: []

    function rowFields(light) {
        return {
            key: light.rigId + "\n" + light.fixtureId,
            rigId: String(light.rigId || ""),
            fixtureId: String(light.fixtureId || ""),
            label: String(light.label || ""),
            rigName: String(light.rigName || ""),
            words: String(light.words || ""),
            profileId: String(light.profileId || ""),
            calibrated: String(light.calibrated || ""),
            universe: Number(light.universe) || 0,
            address: Number(light.address) || 0,
            footprint: Number(light.footprint) || 0,
            absent: light.absent === true,
            swapped: light.swapped === true,
            extra: light.extra === true,
            changed: light.changed === true,
            canCalibrate: light.canCalibrate === true,
            needsStage: light.needsStage === true
        }
    }

    function sameFields(a, b) {
        for (var name in a) {
            if (a[name] !== b[name])
                return false
        }
        return true
    }

    function syncRows() {
        var lights = tab === "lights" ? lightList : []
        var wanted = []
        var wantedKeys = {}
        for (var i = 0; i < lights.length; ++i) {
            var fields = rowFields(lights[i])
            wanted.push(fields)
            wantedKeys[fields.key] = true
        }
        var shown = rowsShown
        // The rows of lights that went, last first.
        for (var j = shown.length - 1; j >= 0; --j) {
            if (wantedKeys[shown[j].key] !== true) {
                rowModel.remove(j)
                shown.splice(j, 1)
            }
        }
        var had = {}
        for (j = 0; j < shown.length; ++j)
            had[shown[j].key] = true
        var at = 0
        for (var k = 0; k < wanted.length; ++k) {
            if (at < shown.length && shown[at].key === wanted[k].key) {
                if (!sameFields(wanted[k], shown[at])) {
                    rowModel.set(at, wanted[k])
                    shown[at] = wanted[k]
                }
                ++at
            } else if (had[wanted[k].key] !== true) {
                rowModel.insert(at, wanted[k])
                shown.splice(at, 0, wanted[k])
                ++at
            } else {
                // The order changed: the rest is made again.
                rowModel.remove(at, shown.length - at)
                shown.splice(at, shown.length - at)
                for (; k < wanted.length; ++k) {
                    rowModel.append(wanted[k])
                    shown.push(wanted[k])
                }
            }
        }
        rowsShown = shown
    }

    onLightListChanged: syncRows()
    readonly property bool hasVenues: stage.venues.length > 0

    // --- The page's small controls

    // A word on a chip that says a state of a light; no words, no chip and no gap.
    component Tag: Rectangle {
        id: tag

        property string text: ""
        property color tint: Theme.raised
        property color ink: Theme.ink

        visible: text !== ""
        implicitWidth: tagText.implicitWidth + 12
        implicitHeight: tagText.implicitHeight + 6
        radius: 6
        color: tint

        Text {
            id: tagText
            anchors.centerIn: parent
            text: tag.text
            textFormat: Text.PlainText
            color: tag.ink
            font.pixelSize: Theme.small
            font.bold: true
        }
    }

    // The page's one-line text field, a thumb high.
    component Field: TextField {
        Layout.preferredHeight: Theme.tap
        // Outside a layout too (the panels of a row wrap on a narrow screen).
        implicitHeight: Theme.tap
        color: enabled ? Theme.ink : Theme.inkDim
        // The style's own placeholder grey is lost on the panel fill from two metres.
        placeholderTextColor: Theme.inkDim
        font.pixelSize: Theme.body
        background: Rectangle {
            color: Theme.panel
            radius: Theme.radius
            border.width: 1
            border.color: Theme.line
        }
    }

    // The page's button. It shows the press (fill, border, and a label that drops a pixel, which
    // a thumb over the colour does not hide) and, when `repeats`, keeps stepping while held after
    // a beat that keeps a tap a single step.
    component SmallButton: Rectangle {
        id: smallButton

        property string label: ""
        property color tint: Theme.raised
        property bool on: false
        property bool repeats: false
        readonly property bool down: touch.pressed && enabled

        signal pressedDown()

        implicitHeight: Theme.tap
        implicitWidth: Math.max(96, smallLabel.implicitWidth + 2 * Theme.pad)
        radius: Theme.radius
        color: !enabled ? Qt.darker(tint, 1.6)
                        : down ? Qt.lighter(on ? Theme.accent : tint, 1.5)
                               : on ? Theme.accent : tint
        border.width: down ? 2 : 1
        border.color: down ? Theme.accent : Theme.line

        // A button switched off or taken away while held stops stepping there and then.
        onEnabledChanged: if (!enabled) held.stop()
        onVisibleChanged: if (!visible) held.stop()

        Text {
            id: smallLabel
            objectName: "smallLabel"
            anchors.centerIn: parent
            anchors.verticalCenterOffset: smallButton.down ? 1 : 0
            text: smallButton.label
            textFormat: Text.PlainText
            font.pixelSize: Theme.body
            font.bold: true
            color: smallButton.on ? Theme.accentInk : smallButton.enabled ? Theme.ink : Theme.inkDim
        }

        // On the clock, not on the frames drawn: a Quick Timer runs fast wherever frames come
        // quicker than the display refreshes.
        SteadyTimer {
            id: held
            objectName: "held"
            interval: 320
            repeat: true
            onTriggered: {
                interval = 90
                smallButton.pressedDown()
            }
        }

        MouseArea {
            id: touch
            objectName: "touch"
            anchors.fill: parent
            onPressed: function(mouse) {
                // A run before leaves the interval at its quick step.
                if (smallButton.repeats) {
                    held.interval = 320
                    held.restart()
                }
            }
            onReleased: function(mouse) { held.stop() }
            onCanceled: held.stop()
            // A thumb that slides off keeps the steps taken and takes no more.
            onContainsPressChanged: if (!containsPress) held.stop()
            onClicked: function(mouse) { smallButton.pressedDown() }
        }
    }

    // A line that says what to do: always on show, never behind a "?".
    component Hint: Text {
        textFormat: Text.PlainText
        color: Theme.inkDim
        font.pixelSize: Theme.small
        wrapMode: Text.WordWrap
    }

    // --- Page state the sections share

    function toggleRow(fixtureId) {
        if (openId === fixtureId) {
            openId = ""
        } else {
            openId = fixtureId
            openPanel = "verbs"
        }
    }

    function openSwap(row) {
        openPanel = "swap"
        swapQuery = ""
        swapResults = stage.alternativesFor(row.rigId, row.fixtureId)
    }

    function runSearch(text) {
        swapQuery = text
        refreshSwap()
    }

    function refreshSwap() {
        swapResults = swapQuery === "" ? stage.alternativesFor(currentRigId(), openId)
                                       : stage.searchCatalog(swapQuery)
    }

    function currentRigId() {
        var rows = lightList
        for (var i = 0; i < rows.length; ++i) {
            if (rows[i].fixtureId === openId)
                return rows[i].rigId
        }
        return ""
    }

    // One chip per room of the book, its changes counted in brackets when it has any.
    function venueChoices() {
        var venues = stage.venues
        var choices = []
        for (var i = 0; i < venues.length; ++i) {
            var venue = venues[i]
            choices.push({ value: venue.id,
                           label: venue.changes > 0 ? venue.name + " (" + venue.changes + ")" : venue.name })
        }
        return choices
    }

    // A size in metres as typed: the number at the start of the text (a sign, digits with at
    // most one point, an exponent), whatever follows ignored; no number, or zero, is 0.
    function readMetres(text) {
        var found = /^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)/.exec(text)
        if (found === null)
            return 0
        var metres = parseFloat(found[1])
        return metres === 0 || isNaN(metres) ? 0 : metres
    }

    function metresText(metres) {
        return metres > 0 ? metres.toFixed(1) : ""
    }

    // Every change of the room puts the size in force back into the fields, over anything
    // typed and not yet Set; a refused Set changes nothing and leaves the typing.
    function showStageSize() {
        widthField.text = metresText(stage.stageWidthM)
        depthField.text = metresText(stage.stageDepthM)
    }

    // A fact about the room (no stage size), not about whichever head sorts first.
    function noneCalibratable(movers) {
        for (var i = 0; i < movers.length; ++i) {
            if (movers[i].canCalibrate === true)
                return false
        }
        return true
    }

    // A DMX number typed by hand, read as parseInt reads it; nothing, or 0, is 1. A number past
    // what a whole-number argument holds would wrap on its way in (4294967297 arrives as 1, an
    // address the back end takes), so it is held at the ends, where the back end refuses it.
    function readChannelNumber(text) {
        var n = parseInt(text, 10)
        if (isNaN(n) || n === 0)
            return 1
        return Math.max(-2147483648, Math.min(2147483647, n))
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
    onTabChanged: {
        syncRows()
        scrollLater("tabs")
    }

    Connections {
        target: stage

        function onVenueChanged() {
            // A calibration started far down the list or on the other half: bring its panel in.
            if (stage.calibrating && !page.wasCalibrating)
                page.scrollLater("calibration")
            page.wasCalibrating = stage.calibrating
            page.showStageSize()
            // A swap that lands keeps its row open and drops a search that no longer applies.
            if (page.openPanel === "swap")
                page.refreshSwap()
        }
    }

    // Sampling is the page's, not a stage view's: it is a plain on and off, and two views
    // switching it would let the one folded away stop the other.
    Component.onCompleted: {
        preview.setWatching(true)
        showStageSize()
        syncRows()
    }

    // Leaving the screen hands the lights back to the show.
    Component.onDestruction: {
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

                Text {
                    objectName: "title"
                    text: "Lights"
                    textFormat: Text.PlainText
                    color: Theme.ink
                    font.pixelSize: Theme.hero
                    font.bold: true
                }

                Text {
                    objectName: "loadShowFirst"
                    visible: !stage.showLoaded
                    text: "Load a show first."
                    textFormat: Text.PlainText
                    color: Theme.inkDim
                    font.pixelSize: Theme.body
                }

                // --- The room every change on this screen goes into

                PickRow {
                    objectName: "roomPicker"
                    visible: stage.lightsReady
                    Layout.fillWidth: true
                    heading: "ROOM"
                    note: "What is hanging here tonight, laid over the show. A venue remembers it for next time; every change plays from the next cue."
                    choices: page.venueChoices()
                    chosen: stage.venueId
                    onPicked: function(value) { stage.venueId = value }
                }

                Hint {
                    objectName: "roomHint"
                    visible: stage.lightsReady
                    Layout.fillWidth: true
                    text: stage.venueChanges === 0 ? "Nothing changed here, so the show plays as written."
                                                   : "These changes belong to this room, never to the show."
                }

                RowLayout {
                    objectName: "newVenueRow"
                    visible: stage.lightsReady
                    Layout.fillWidth: true
                    spacing: Theme.gap

                    Field {
                        id: venueName
                        objectName: "venueName"
                        Layout.fillWidth: true
                        placeholderText: "new venue name"
                    }
                    SmallButton {
                        objectName: "addVenue"
                        label: "Add"
                        tint: Theme.accent
                        enabled: venueName.text.trim() !== ""
                        onPressedDown: {
                            stage.newVenue(venueName.text.trim())
                            venueName.text = ""
                        }
                    }
                    // A named room is forgotten; the default one, always in the book, is emptied.
                    SmallButton {
                        objectName: "forgetVenue"
                        visible: !stage.venueIsDefault || stage.venueChanges > 0
                        label: stage.venueIsDefault ? "Empty it" : "Forget"
                        onPressedDown: stage.deleteVenue(stage.venueId)
                    }
                }

                ColumnLayout {
                    objectName: "stageSize"
                    visible: stage.lightsReady
                    Layout.fillWidth: true
                    spacing: Theme.gap

                    SectionTitle {
                        Layout.fillWidth: true
                        heading: "STAGE SIZE"
                        note: "Width and depth of the deck in metres. Calibrating a moving head needs it."
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: Theme.gap

                        Field {
                            id: widthField
                            objectName: "widthField"
                            Layout.preferredWidth: 92
                            placeholderText: "wide (m)"
                            inputMethodHints: Qt.ImhFormattedNumbersOnly
                        }
                        Text {
                            text: "x"
                            textFormat: Text.PlainText
                            color: Theme.inkDim
                            font.pixelSize: Theme.body
                        }
                        Field {
                            id: depthField
                            objectName: "depthField"
                            Layout.preferredWidth: 92
                            placeholderText: "deep (m)"
                            inputMethodHints: Qt.ImhFormattedNumbersOnly
                        }
                        SmallButton {
                            objectName: "setStageSize"
                            label: "Set"
                            onPressedDown: stage.setStageSize(page.readMetres(widthField.text),
                                                              page.readMetres(depthField.text))
                        }
                        Item { Layout.fillWidth: true }
                    }

                    Hint {
                        objectName: "stageSizeHint"
                        visible: stage.stageWidthM <= 0
                        Layout.fillWidth: true
                        text: "The show did not say how big the stage is. Set it here - a moving head cannot be calibrated without it."
                    }
                }

                // What tonight's room changes, in words. The notes carry labels and model names
                // from the show file and the library: drawn as written, never as markup.
                Rectangle {
                    objectName: "notesBox"
                    visible: stage.venueNotes.length > 0
                    Layout.fillWidth: true
                    Layout.preferredHeight: notesColumn.implicitHeight + 2 * Theme.pad
                    color: Theme.panel
                    radius: Theme.radius
                    border.width: 1
                    border.color: Theme.line

                    Column {
                        id: notesColumn
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.leftMargin: Theme.pad
                        anchors.rightMargin: Theme.pad
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4

                        Repeater {
                            model: stage.venueNotes

                            delegate: Text {
                                required property string modelData
                                objectName: "note"
                                width: notesColumn.width
                                text: "- " + modelData
                                textFormat: Text.PlainText
                                wrapMode: Text.WordWrap
                                color: Theme.inkDim
                                font.pixelSize: Theme.small
                            }
                        }
                    }
                }

                // The switch between the halves.
                RowLayout {
                    id: tabBar
                    objectName: "tabBar"
                    visible: stage.lightsReady
                    Layout.fillWidth: true
                    spacing: Theme.gap

                    Repeater {
                        model: [
                            { name: "lights", label: "Lights", count: page.lightList.length },
                            { name: "aims", label: "Aimed looks", count: stage.aimedLooks.length }
                        ]

                        delegate: Rectangle {
                            id: tabCell
                            required property var modelData
                            readonly property bool on: page.tab === modelData.name

                            objectName: "tab_" + modelData.name
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            Layout.preferredHeight: Theme.tap
                            radius: Theme.radius
                            color: on ? Theme.raised : "transparent"
                            border.width: on ? 2 : 1
                            border.color: on ? Theme.accent : Theme.line

                            Text {
                                objectName: "tabText"
                                anchors.fill: parent
                                anchors.leftMargin: Theme.gap
                                anchors.rightMargin: Theme.gap
                                text: tabCell.modelData.count > 0
                                      ? tabCell.modelData.label + "  " + tabCell.modelData.count
                                      : tabCell.modelData.label
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                elide: Text.ElideRight
                                font.pixelSize: Theme.body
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
                Rectangle {
                    id: calPanel
                    objectName: "calPanel"
                    visible: stage.calibrating
                    Layout.fillWidth: true
                    Layout.preferredHeight: calBox.implicitHeight + 2 * Theme.pad
                    radius: Theme.radius
                    color: Theme.panel
                    border.width: 2
                    border.color: Theme.accent

                    ColumnLayout {
                        id: calBox
                        objectName: "calBox"
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.margins: Theme.pad
                        spacing: Theme.gap

                        Text {
                            objectName: "calTitle"
                            Layout.fillWidth: true
                            text: "CALIBRATING " + stage.calibratingLabel.toUpperCase()
                            textFormat: Text.PlainText
                            color: Theme.accent
                            font.pixelSize: Theme.small
                            font.bold: true
                            font.letterSpacing: 1.2
                            wrapMode: Text.WordWrap
                        }

                        Text {
                            objectName: "calWords"
                            Layout.fillWidth: true
                            text: stage.calibrationWords
                            textFormat: Text.PlainText
                            color: Theme.ink
                            font.pixelSize: Theme.body
                            wrapMode: Text.WordWrap
                        }

                        // The target ring and where the beam lands by the show's model of the
                        // head: when the two sit on each other, the head is where the show thinks.
                        // Made only while shown: a stage view reads the whole rig at every change
                        // and every sample, drawn or not. Shorter on a low window, so the words
                        // saying where to point stay on the screen with the pad below them.
                        Loader {
                            objectName: "calStage"
                            active: stage.calibrating
                            Layout.fillWidth: true
                            Layout.preferredHeight: Theme.low ? 110 : 220
                            sourceComponent: Component { StageView {} }
                        }

                        // Two percent of a head's travel hardly shows from the floor, so a held
                        // arrow keeps stepping and Fine turns the step into a hair.
                        GridLayout {
                            id: pad
                            objectName: "pad"

                            property bool fine: false
                            readonly property real step: fine ? 0.003 : 0.02

                            Layout.fillWidth: true
                            columns: 3
                            rowSpacing: Theme.gap
                            columnSpacing: Theme.gap

                            Item { Layout.fillWidth: true; Layout.preferredWidth: 1 }
                            SmallButton {
                                objectName: "nudgeUp"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                label: "\u25B2"
                                repeats: true
                                onPressedDown: stage.nudgeHead(0, pad.step)
                            }
                            SmallButton {
                                objectName: "fineButton"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                label: "Fine"
                                on: pad.fine
                                onPressedDown: pad.fine = !pad.fine
                            }

                            SmallButton {
                                objectName: "nudgeLeft"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                label: "\u25C0"
                                repeats: true
                                onPressedDown: stage.nudgeHead(-pad.step, 0)
                            }
                            SmallButton {
                                objectName: "markButton"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                label: "Mark"
                                tint: Theme.accent
                                onPressedDown: stage.markCalibration()
                            }
                            SmallButton {
                                objectName: "nudgeRight"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                label: "\u25B6"
                                repeats: true
                                onPressedDown: stage.nudgeHead(pad.step, 0)
                            }

                            Item { Layout.fillWidth: true; Layout.preferredWidth: 1 }
                            SmallButton {
                                objectName: "nudgeDown"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                label: "\u25BC"
                                repeats: true
                                onPressedDown: stage.nudgeHead(0, -pad.step)
                            }
                            Item { Layout.fillWidth: true; Layout.preferredWidth: 1 }
                        }

                        Hint {
                            objectName: "padHint"
                            Layout.fillWidth: true
                            text: pad.fine ? "Fine: each tap is a hair. Hold to creep."
                                           : "Each tap steps the head. Hold to keep it moving; Fine makes the step tiny."
                        }

                        RowLayout {
                            Layout.fillWidth: true
                            spacing: Theme.gap

                            SmallButton {
                                objectName: "stopCalibration"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                label: "Stop"
                                onPressedDown: stage.cancelCalibration()
                            }
                            SmallButton {
                                objectName: "doneCalibration"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                label: "Done"
                                tint: stage.calibrationMarks > 0 ? Theme.good : Theme.raised
                                enabled: stage.calibrationMarks > 0
                                onPressedDown: stage.finishCalibration()
                            }
                        }
                    }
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

                Repeater {
                    id: lightRows
                    objectName: "lightRows"
                    model: rowModel

                    delegate: LightRowItem {}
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

                Text {
                    objectName: "noAimedLooks"
                    visible: stage.lightsReady && page.tab === "aims" && lookRows.count === 0
                    Layout.fillWidth: true
                    text: "This show points no moving heads."
                    textFormat: Text.PlainText
                    color: Theme.inkDim
                    font.pixelSize: Theme.body
                    wrapMode: Text.WordWrap
                }

                Repeater {
                    id: lookRows
                    objectName: "lookRows"
                    model: page.tab === "aims" ? stage.aimedLooks : []

                    delegate: LookRowItem {}
                }

                // The fixture library, under either half.
                RowLayout {
                    objectName: "catalogRow"
                    visible: stage.lightsReady
                    Layout.fillWidth: true
                    spacing: Theme.gap

                    Text {
                        objectName: "catalogWords"
                        Layout.fillWidth: true
                        text: stage.catalogWords
                        textFormat: Text.PlainText
                        color: Theme.inkDim
                        font.pixelSize: Theme.small
                        // The words name the library's file: cut to one line, a phone showed
                        // only the start of the path.
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                    }
                    SmallButton {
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

    // One light of tonight's room: what it is and where it answers, the tags of what tonight
    // says about it, and, once tapped, its verbs and their panels.
    component LightRowItem: Rectangle {
        id: lightRow

        // The light's fields, each a role of the row model, so a change notifies only the
        // bindings that read that field.
        required property string rigId
        required property string fixtureId
        required property string label
        required property string rigName
        required property string words
        required property string profileId
        required property string calibrated
        required property int universe
        required property int address
        required property int footprint
        required property bool absent
        required property bool swapped
        required property bool extra
        required property bool changed
        required property bool canCalibrate
        required property bool needsStage
        // The light as the verbs and panels read it: the fields above.
        readonly property Item light: lightRow
        readonly property bool open: page.openId === light.fixtureId
        readonly property bool flashing: stage.flashing === light.fixtureId

        objectName: "lightRow"
        Layout.fillWidth: true
        Layout.preferredHeight: rowBox.implicitHeight + 2 * Theme.pad
        radius: Theme.radius
        color: open ? Theme.raised : Theme.panel
        border.color: flashing ? Theme.attention : light.changed ? Theme.accent : Theme.line
        border.width: flashing || light.changed ? 2 : 1
        opacity: light.absent ? 0.55 : 1.0

        // The whole header, margins included, opens and folds the row; it lies under the
        // column, so the buttons of the verbs and panels take their own presses.
        MouseArea {
            objectName: "headerTouch"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: headerRow.height + 2 * Theme.pad
            onClicked: function(mouse) { page.toggleRow(lightRow.light.fixtureId) }
        }

        ColumnLayout {
            id: rowBox
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: Theme.pad
            anchors.rightMargin: Theme.pad
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.gap

            RowLayout {
                id: headerRow
                Layout.fillWidth: true
                // With its margins the header is a thumb high even where the type is small.
                Layout.minimumHeight: Theme.tap - 2 * Theme.pad
                spacing: Theme.gap

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2

                    // Two lines each before they give up: on a phone one line cut the rig's
                    // name from every title and the address from the longer models.
                    Text {
                        objectName: "rowTitle"
                        Layout.fillWidth: true
                        text: page.hasVenues && lightRow.light.rigName !== ""
                              ? lightRow.light.label + "  -  " + lightRow.light.rigName
                              : lightRow.light.label
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font.pixelSize: Theme.title
                        font.bold: true
                        color: Theme.ink
                    }
                    Text {
                        objectName: "rowWords"
                        Layout.fillWidth: true
                        text: lightRow.light.words
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font.pixelSize: Theme.small
                        color: Theme.inkDim
                    }
                }

                Tag {
                    objectName: "absentTag"
                    text: lightRow.light.absent ? "NOT HERE" : ""
                    tint: Theme.troubleWash
                    ink: Theme.trouble
                }
                Tag {
                    objectName: "swappedTag"
                    text: lightRow.light.swapped ? "SWAPPED" : ""
                    tint: Theme.accent
                    ink: Theme.accentInk
                }
                Tag {
                    objectName: "extraTag"
                    text: lightRow.light.extra ? "EXTRA" : ""
                    tint: Theme.accent
                    ink: Theme.accentInk
                }
                Tag {
                    objectName: "calibratedTag"
                    text: lightRow.light.calibrated !== "" ? "CALIBRATED" : ""
                    tint: Theme.good
                    ink: "#062820"
                }
                Tag {
                    objectName: "flashingTag"
                    text: lightRow.flashing ? "FLASHING" : ""
                    tint: Theme.attention
                    ink: "#1F1200"
                }

                // Without the arrow a row reads as a label and a model number, not a control.
                Text {
                    objectName: "arrow"
                    text: lightRow.open ? "\u25B2" : "\u25BC"
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.small
                    color: lightRow.open ? Theme.accent : Theme.calm
                }
            }

            // The verbs. Each takes what it needs before its call, into locals: the call brings a
            // new list, and this row, its scope with it, is made again from that.
            Flow {
                objectName: "verbs"
                visible: lightRow.open && page.openPanel === "verbs"
                Layout.fillWidth: true
                spacing: Theme.gap

                SmallButton {
                    objectName: "flashButton"
                    label: lightRow.flashing ? "Stop flashing" : "Flash"
                    on: lightRow.flashing
                    onPressedDown: stage.flashLight(lightRow.flashing ? "" : lightRow.light.fixtureId)
                }
                SmallButton {
                    objectName: "modelButton"
                    visible: !lightRow.light.absent
                    label: "Model"
                    onPressedDown: page.openSwap(lightRow.light)
                }
                SmallButton {
                    objectName: "addressButton"
                    visible: !lightRow.light.absent
                    label: "Address"
                    onPressedDown: page.openPanel = "address"
                }
                SmallButton {
                    objectName: "dropButton"
                    visible: !lightRow.light.extra
                    label: lightRow.light.absent ? "It is here" : "Not here"
                    onPressedDown: {
                        var light = lightRow.light
                        stage.dropLight(light.rigId, light.fixtureId, !light.absent)
                    }
                }
                SmallButton {
                    objectName: "addOneButton"
                    visible: !lightRow.light.absent && !lightRow.light.extra
                    label: "Add one"
                    onPressedDown: page.openPanel = "extra"
                }
                SmallButton {
                    objectName: "calibrateButton"
                    visible: lightRow.light.canCalibrate === true
                    label: "Calibrate"
                    tint: Theme.accent
                    onPressedDown: {
                        var light = lightRow.light
                        stage.startCalibration(light.rigId, light.fixtureId)
                    }
                }
                Text {
                    objectName: "needsStage"
                    visible: lightRow.light.needsStage === true
                    height: Theme.tap
                    text: "Needs the stage size."
                    textFormat: Text.PlainText
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: Theme.small
                    color: Theme.inkDim
                }
                SmallButton {
                    objectName: "removeButton"
                    visible: lightRow.light.extra === true
                    label: "Remove"
                    onPressedDown: {
                        var light = lightRow.light
                        var backEnd = stage
                        // The row goes with the light: nothing stays open for an id that may
                        // come back with the next extra light.
                        page.toggleRow(light.fixtureId)
                        backEnd.removeExtraLight(light.rigId, light.fixtureId)
                    }
                }
                SmallButton {
                    objectName: "resetButton"
                    visible: lightRow.light.changed === true && lightRow.light.extra !== true
                    label: "Reset"
                    onPressedDown: {
                        var light = lightRow.light
                        stage.resetLight(light.rigId, light.fixtureId)
                    }
                }
            }

            // Another model from the fixture library.
            ColumnLayout {
                objectName: "swapPanel"
                visible: lightRow.open && page.openPanel === "swap"
                Layout.fillWidth: true
                spacing: Theme.gap

                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.gap

                    Field {
                        id: swapField
                        objectName: "swapField"
                        Layout.fillWidth: true
                        placeholderText: "search " + stage.catalogWords
                        // A row made again keeps what was typed.
                        text: page.swapQuery
                        onTextEdited: page.runSearch(text)
                    }
                    SmallButton {
                        objectName: "swapBack"
                        label: "Back"
                        onPressedDown: page.openPanel = "verbs"
                    }
                }

                Repeater {
                    objectName: "swapList"
                    // At most 40 drawn, whatever the search found.
                    model: lightRow.open && page.openPanel === "swap" ? Math.min(40, page.swapResults.length) : 0

                    delegate: Rectangle {
                        id: swapEntry
                        required property int index
                        readonly property var entry: page.swapResults[index]

                        objectName: "swapEntry"
                        Layout.fillWidth: true
                        Layout.preferredHeight: Theme.tap
                        radius: Theme.radius
                        border.width: 1
                        border.color: Theme.line
                        color: entry.profileId === lightRow.light.profileId ? Theme.raised : Theme.panel

                        Text {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.leftMargin: Theme.pad
                            anchors.rightMargin: Theme.pad
                            anchors.verticalCenter: parent.verticalCenter
                            text: swapEntry.entry.mover ? swapEntry.entry.words + "  (moving head)"
                                                        : swapEntry.entry.words
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: Theme.body
                            color: Theme.ink
                        }

                        MouseArea {
                            anchors.fill: parent
                            onClicked: function(mouse) {
                                var light = lightRow.light
                                var profileId = swapEntry.entry.profileId
                                var sheet = page
                                stage.swapLight(light.rigId, light.fixtureId, profileId)
                                sheet.openPanel = "verbs"
                            }
                        }
                    }
                }

                Text {
                    objectName: "nothingMatches"
                    visible: page.swapResults.length === 0
                    text: "Nothing matches."
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.small
                    color: Theme.inkDim
                }
            }

            // Another universe and address. The panels wrap, so a phone keeps every control on
            // the screen.
            Flow {
                objectName: "addressPanel"
                visible: lightRow.open && page.openPanel === "address"
                Layout.fillWidth: true
                spacing: Theme.gap

                Text {
                    height: Theme.tap
                    text: "Universe"
                    textFormat: Text.PlainText
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: Theme.body
                    color: Theme.inkDim
                }
                Field {
                    id: universeField
                    objectName: "universeField"
                    width: 80
                    inputMethodHints: Qt.ImhDigitsOnly
                    text: String(lightRow.light.universe)
                }
                Text {
                    height: Theme.tap
                    text: "Address"
                    textFormat: Text.PlainText
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: Theme.body
                    color: Theme.inkDim
                }
                Field {
                    id: addressField
                    objectName: "addressField"
                    width: 100
                    inputMethodHints: Qt.ImhDigitsOnly
                    text: String(lightRow.light.address)
                }
                SmallButton {
                    objectName: "setAddress"
                    label: "Set"
                    tint: Theme.accent
                    onPressedDown: {
                        var light = lightRow.light
                        var universe = page.readChannelNumber(universeField.text)
                        var address = page.readChannelNumber(addressField.text)
                        var sheet = page
                        stage.moveLight(light.rigId, light.fixtureId, universe, address)
                        // Back to the verbs whatever the answer: a refusal is said on the line.
                        sheet.openPanel = "verbs"
                    }
                }
                SmallButton {
                    objectName: "addressBack"
                    label: "Back"
                    onPressedDown: page.openPanel = "verbs"
                }
            }

            // One more of the same, beside it.
            Flow {
                objectName: "extraPanel"
                visible: lightRow.open && page.openPanel === "extra"
                Layout.fillWidth: true
                spacing: Theme.gap

                Text {
                    height: Theme.tap
                    text: "Address"
                    textFormat: Text.PlainText
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: Theme.body
                    color: Theme.inkDim
                }
                Field {
                    id: extraAddress
                    objectName: "extraAddress"
                    width: 100
                    inputMethodHints: Qt.ImhDigitsOnly
                    // The first channel after this light.
                    text: String(lightRow.light.address + lightRow.light.footprint)
                }
                SmallButton {
                    objectName: "addExtra"
                    label: "Add"
                    tint: Theme.accent
                    onPressedDown: {
                        var light = lightRow.light
                        var address = page.readChannelNumber(extraAddress.text)
                        var sheet = page
                        stage.addExtraLight(light.rigId, light.fixtureId, light.universe, address)
                        sheet.openPanel = "verbs"
                    }
                }
                SmallButton {
                    objectName: "extraBack"
                    label: "Back"
                    onPressedDown: page.openPanel = "verbs"
                }
            }
        }
    }
    // A look that points a moving head: its name and how much it is used, Show to hold it on the
    // real lights, and while it is held a Calibrate for every head it points.
    component LookRowItem: Rectangle {
        id: lookRow

        required property var modelData
        readonly property var look: modelData
        readonly property bool showing: stage.previewingLook === look.lookId
        readonly property var movers: look.movers || []

        objectName: "lookRow"
        Layout.fillWidth: true
        Layout.preferredHeight: lookBox.implicitHeight + 2 * Theme.pad
        radius: Theme.radius
        color: showing ? Theme.raised : Theme.panel
        border.width: showing ? 2 : 1
        border.color: showing ? Theme.accent : Theme.line

        ColumnLayout {
            id: lookBox
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.margins: Theme.pad
            spacing: Theme.gap

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.gap

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2

                    Text {
                        objectName: "lookName"
                        Layout.fillWidth: true
                        text: lookRow.look.name
                        textFormat: Text.PlainText
                        color: Theme.ink
                        font.pixelSize: Theme.title
                        font.bold: true
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "lookCount"
                        Layout.fillWidth: true
                        text: lookRow.look.heads + (lookRow.look.heads === 1 ? " head" : " heads")
                              + ", in " + lookRow.look.songs + (lookRow.look.songs === 1 ? " song" : " songs")
                        textFormat: Text.PlainText
                        color: Theme.inkDim
                        font.pixelSize: Theme.small
                        elide: Text.ElideRight
                    }
                }

                SmallButton {
                    objectName: "showLook"
                    label: lookRow.showing ? "Back to the show" : "Show"
                    on: lookRow.showing
                    onPressedDown: {
                        if (lookRow.showing)
                            stage.endPreview()
                        else
                            stage.previewLook(lookRow.look.lookId)
                    }
                }
            }

            Flow {
                objectName: "lookHeads"
                Layout.fillWidth: true
                visible: lookRow.showing && lookRow.movers.length > 0
                spacing: Theme.gap

                Repeater {
                    model: lookRow.showing ? lookRow.movers : []

                    delegate: SmallButton {
                        required property var modelData
                        objectName: "headButton"
                        width: Math.min(implicitWidth, lookRow.width - 2 * Theme.pad)
                        label: (modelData.calibrated === true ? "Calibrate again: " : "Calibrate ") + modelData.label
                        tint: modelData.calibrated === true ? Theme.raised : Theme.accent
                        enabled: modelData.canCalibrate === true
                        onPressedDown: stage.startCalibration(modelData.rigId, modelData.fixtureId)
                    }
                }
            }

            Hint {
                objectName: "lookStageHint"
                Layout.fillWidth: true
                visible: lookRow.showing && lookRow.movers.length > 0 && page.noneCalibratable(lookRow.movers)
                text: "Set the stage size at the top of this screen first: a head cannot be placed without it."
            }
        }
    }
}
