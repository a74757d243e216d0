import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// What each pad or knob of a MIDI controller does to the stage app, and MIDI learn: press a
// row, then move the control it should be on. The learn state belongs to the controller, so a
// row keeps waiting when this panel is gone and is drawn waiting when it comes back. Every press
// is one signal, which the page that holds the panel turns into one call on the controller; the
// controller reads the rows afresh by itself after a change.
ColumnLayout {
    id: panel
    objectName: "appControlsPanel"

    // The control channel the show declares (0: none), and whether a port is open on it.
    property int channel: 0
    property bool live: false
    // The key of the row being learned (empty: none), and the controller's sentence on it.
    property string learning: ""
    property string learnNote: ""
    // The controller's rows: key, label, action, known, bound, binding and learned.
    property var rows: []
    property bool appLoaded: false
    // False while an asynchronous Loader is still making the panel; the rows are made once it
    // is true, as the show check's tiles are (see ShowCheckPanel's "made").
    property bool made: true

    signal learnPressed(string key)
    signal resetPressed(string key)
    signal stopLearningPressed()
    signal putAllBackPressed()

    spacing: Theme.gap

    SectionTitle {
        Layout.fillWidth: true
        heading: "APP CONTROLS"
        note: "What a pad or a knob on a controller does. Press a row, then move the control you want it on."
    }

    PlainLabel {
        objectName: "channelLine"
        Layout.fillWidth: true
        text: Words.channelLine(panel.channel, panel.live)
        wrapMode: Text.WordWrap
        font.pixelSize: Theme.small
        color: panel.channel > 0 && !panel.live ? Theme.trouble : Theme.inkDim
    }

    // The controller's sentences may quote a channel or a control; shown as they are.
    PlainLabel {
        objectName: "learnNote"
        Layout.fillWidth: true
        visible: panel.learnNote !== ""
        text: panel.learnNote
        wrapMode: Text.WordWrap
        font.pixelSize: Theme.small
        color: Theme.attention
    }

    // The rows in a Column, not straight in the layout: see CellGrid.
    Column {
        id: rowList
        objectName: "midiRowList"
        Layout.fillWidth: true
        visible: midiRows.count > 0
        spacing: panel.spacing

        Repeater {
            id: midiRows
            objectName: "midiRows"
            model: panel.made ? panel.rows : []

            delegate: Panel {
                id: row
                required property var modelData
                readonly property string key: modelData.key !== undefined ? String(modelData.key) : ""
                readonly property string action: modelData.action !== undefined ? String(modelData.action) : ""
                readonly property bool known: modelData.known === true
                readonly property bool bound: modelData.bound === true
                readonly property bool learned: modelData.learned === true
                readonly property bool arming: panel.learning === key

                objectName: "midiRow:" + key
                width: rowList.width
                height: Theme.tap
                color: arming ? Theme.raised : Theme.panel
                border.width: arming ? 2 : 1
                border.color: arming ? Theme.attention : Theme.line
                opacity: known ? 1.0 : 0.6

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: Theme.pad
                    anchors.rightMargin: Theme.pad
                    spacing: Theme.gap

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2

                        // Labels and actions come from the show bundle: never markup.
                        PlainLabel {
                            objectName: "rowLabel"
                            Layout.fillWidth: true
                            text: row.modelData.label !== undefined ? String(row.modelData.label) : ""
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        PlainLabel {
                            objectName: "rowUnknown"
                            Layout.fillWidth: true
                            visible: !row.known
                            text: Words.unknownActionLine(row.action)
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: Theme.small
                            color: Theme.inkDim
                        }
                    }
                    PlainLabel {
                        objectName: "rowBinding"
                        text: row.arming ? "waiting"
                                         : row.bound ? (row.modelData.binding !== undefined ? String(row.modelData.binding) : "")
                                                     : "not set"
                        font.pixelSize: Theme.small
                        font.family: Theme.mono
                        color: row.arming ? Theme.attention : row.bound ? Theme.ink : Theme.calm
                    }
                    PlainLabel {
                        objectName: "rowLearned"
                        visible: row.learned
                        text: "learned"
                        font.pixelSize: Theme.small
                        color: Theme.accent
                    }
                    Panel {
                        objectName: "rowReset"
                        visible: row.learned
                        Layout.preferredWidth: 0.8 * Theme.tap
                        Layout.preferredHeight: 0.6 * Theme.tap
                        color: Theme.raised

                        // Drawn small; its press area is the whole right-hand strip of the row,
                        // which the learn area leaves free.

                        PlainLabel {
                            anchors.centerIn: parent
                            text: "Reset"
                            font.pixelSize: Theme.small
                        }
                    }
                }

                // Stops short of the right-hand strip, so Reset takes its own presses.
                MouseArea {
                    objectName: "rowLearnArea"
                    x: 0
                    y: 0
                    width: Math.max(0, row.width - 2 * Theme.tap)
                    height: row.height
                    enabled: row.known
                    onClicked: panel.learnPressed(row.key)
                }
                // A thumb-sized square round the small Reset button, inside the free strip.
                MouseArea {
                    objectName: "rowResetArea"
                    x: row.width - Theme.pad - 0.9 * Theme.tap
                    y: 0
                    width: Theme.tap
                    height: row.height
                    enabled: row.learned
                    visible: row.learned
                    onClicked: panel.resetPressed(row.key)
                }
            }
        }
    }

    // The rows are the stage input's, and a running input always has some: none means it does
    // not run, because the show declares no control channel and no OSC is on (or the app did
    // not start). With an app loaded the APP tile names it, so the words say that nothing
    // drives it rather than deny it is there.
    PlainLabel {
        objectName: "noRows"
        Layout.fillWidth: true
        visible: panel.rows.length === 0
        text: panel.appLoaded ? "Nothing to bind: this show's Stage App listens to no controller."
                              : "Nothing to bind: this show carries no Stage App."
        wrapMode: Text.WordWrap
        color: Theme.inkDim
    }

    RowLayout {
        objectName: "learnButtons"
        Layout.fillWidth: true
        visible: panel.rows.length > 0
        spacing: Theme.gap

        TouchButton {
            objectName: "stopLearning"
            wide: true
            visible: panel.learning !== ""
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            label: "Stop learning"
            onPressedDown: panel.stopLearningPressed()
        }
        TouchButton {
            objectName: "putAllBack"
            wide: true
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            label: "Put them all back"
            note: "the way the show wrote them"
            onPressedDown: panel.putAllBackPressed()
        }
    }
}
