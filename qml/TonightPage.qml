import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmarra.Ui

// Tonight's setup in the order it is decided at the venue: who plays, which room, where the
// lights go, where the triggers come from, the wall and the stage app. Every pick writes one
// member of the back end's edited setup and nothing else; the Apply bar starts the player again
// with it, because outputs are opened at start and never swapped under a running show. The
// room alone applies at once. A start-up fault stands above the picker that answers it.
Item {
    id: page
    objectName: "tonightPage"

    // A start-up fault in the player's own words, which may hold anything: drawn as written.
    component Fault: Rectangle {
        id: fault
        property string heading: ""
        property string reason: ""

        Layout.fillWidth: true
        Layout.preferredHeight: faultBox.implicitHeight + 2 * Theme.pad
        radius: Theme.radius
        color: Theme.panel
        border.color: Theme.trouble
        border.width: 2

        ColumnLayout {
            id: faultBox
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: Theme.pad
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.gap

            PlainLabel {
                objectName: "faultHeading"
                Layout.fillWidth: true
                text: fault.heading
                wrapMode: Text.WordWrap
                color: Theme.trouble
                font.pixelSize: Theme.small
                font.bold: true
                font.letterSpacing: 1.2
            }
            PlainLabel {
                objectName: "faultReason"
                Layout.fillWidth: true
                text: fault.reason
                wrapMode: Text.WordWrap
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.pad
        spacing: Theme.gap

        Flickable {
            id: scroll
            objectName: "tonightScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: sheet.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            ColumnLayout {
                id: sheet
                width: scroll.width
                spacing: Theme.pad

                PlainLabel {
                    Layout.fillWidth: true
                    text: "Tonight"
                    font.pixelSize: Theme.hero
                    font.bold: true
                }

                // Who is playing: the one answer that changes night to night, so the biggest.
                Rectangle {
                    objectName: "bandPanel"
                    Layout.fillWidth: true
                    Layout.preferredHeight: bandBox.implicitHeight + 2 * Theme.pad
                    radius: Theme.radius
                    color: Theme.panel
                    border.color: Theme.accent
                    border.width: 1

                    ColumnLayout {
                        id: bandBox
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.margins: Theme.pad
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: Theme.gap

                        PlainLabel {
                            Layout.fillWidth: true
                            Layout.leftMargin: Theme.pad
                            text: "WHO IS PLAYING"
                            color: Theme.inkDim
                            font.pixelSize: Theme.small
                            font.bold: true
                            font.letterSpacing: 1.2
                        }
                        // Names come from the band profiles file.
                        PlainLabel {
                            objectName: "bandName"
                            Layout.fillWidth: true
                            Layout.leftMargin: Theme.pad
                            text: stage.bandName
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            font.pixelSize: Theme.hero
                            font.bold: true
                        }
                        PickRow {
                            objectName: "bandPicker"
                            visible: stage.bands.length > 0
                            Layout.fillWidth: true
                            Layout.leftMargin: Theme.pad
                            Layout.rightMargin: Theme.pad
                            choices: stage.bandChoices
                            chosen: stage.bandId
                            onPicked: function (value) {
                                stage.bandId = value
                            }
                        }
                        // No filler chip: an empty value is what an unpicked band holds, and
                        // would light up as if somebody had picked it.
                        PlainLabel {
                            objectName: "noBands"
                            visible: stage.bands.length === 0
                            Layout.fillWidth: true
                            Layout.leftMargin: Theme.pad
                            Layout.rightMargin: Theme.pad
                            text: "No bands here yet."
                            wrapMode: Text.WordWrap
                        }
                        PlainLabel {
                            objectName: "bandsFrom"
                            visible: stage.bands.length === 0
                            Layout.fillWidth: true
                            Layout.leftMargin: Theme.pad
                            Layout.rightMargin: Theme.pad
                            text: "Bands come from Ostrabell: Pellory, then Set up Kelmarra."
                            wrapMode: Text.WordWrap
                            color: Theme.inkDim
                            font.pixelSize: Theme.small
                        }
                    }
                }

                // The room applies at once: the back end lays it over the show and says so.
                PickRow {
                    objectName: "roomPicker"
                    visible: stage.lightsReady && stage.venues.length > 0
                    Layout.fillWidth: true
                    heading: "ROOM"
                    note: "The venue lays its lights over the show. Set one up on the Lights screen."
                    choices: stage.venueChoices
                    chosen: stage.venueId
                    onPicked: function (value) {
                        stage.venueId = value
                    }
                }

                Fault {
                    objectName: "lightsFault"
                    visible: stage.lightsFault !== ""
                    heading: "THE LIGHTS DID NOT OPEN"
                    reason: Words.lightsFaultReason(stage.lightsFault)
                }

                PickRow {
                    objectName: "lightsPicker"
                    Layout.fillWidth: true
                    heading: "LIGHTS"
                    note: "How the DMX leaves this machine. A universe is one cable's worth of channels."
                    choices: [{ value: 0, label: "Over the network" }, { value: 1, label: "USB cable" },
                              { value: 2, label: "Nowhere yet" }]
                    chosen: stage.lightsPath
                    onPicked: function (value) {
                        stage.lightsPath = value
                    }
                }

                PickRow {
                    objectName: "linePicker"
                    visible: stage.lightsPath !== 2
                    Layout.fillWidth: true
                    heading: stage.lightsPath === 0 ? "NETWORK CARD" : "USB LINE"
                    note: stage.lightsLines.length === 0 ? "Nothing found on this machine." : ""
                    choices: stage.lineChoices
                    chosen: stage.lightsLine
                    onPicked: function (value) {
                        stage.lightsLine = value
                    }
                }

                ColumnLayout {
                    objectName: "addressPanel"
                    visible: stage.lightsPath === 0
                    Layout.fillWidth: true
                    spacing: Theme.gap

                    SectionTitle {
                        Layout.fillWidth: true
                        heading: "ART-NET ADDRESS"
                        note: "Leave it empty to shout at the whole network. Type the node's address to send only to it."
                    }
                    Field {
                        id: addressField
                        objectName: "addressField"
                        Layout.fillWidth: true
                        // Set once, not bound: a binding would outlive the typing and put the
                        // back end's text under a finger that is still typing.
                        Component.onCompleted: text = stage.artnetAddress
                        placeholderText: "for example 192.168.1.50"
                        // Written at every keystroke: on a touch screen the next press after
                        // typing is "Start again now", which lands before any end-of-editing
                        // hand-over would, and the node would be dropped for a broadcast.
                        onTextEdited: function () {
                            stage.artnetAddress = text
                        }
                    }
                    // Follow the back end's changes, but never under the finger that is typing.
                    Connections {
                        target: stage
                        function onSetupChanged() {
                            if (!addressField.activeFocus && addressField.text !== stage.artnetAddress)
                                addressField.text = stage.artnetAddress
                        }
                    }
                }

                Fault {
                    objectName: "midiFault"
                    visible: stage.midiFault !== ""
                    heading: "THE MIDI SOCKET DID NOT OPEN"
                    reason: Words.midiFaultReason(stage.midiFault)
                }

                PickRow {
                    objectName: "midiPicker"
                    Layout.fillWidth: true
                    heading: "STAGE NERRO"
                    note: stage.midiPorts.length === 0
                          ? "No MIDI sockets found. Plug the interface in, then press Start again now below."
                          : "The socket the iPad's MIDI arrives on."
                    choices: stage.midiChoices
                    chosen: stage.midiLine
                    onPicked: function (value) {
                        stage.midiLine = value
                    }
                }

                PickRow {
                    objectName: "wallPicker"
                    Layout.fillWidth: true
                    heading: "WALL"
                    note: "Video output. Off is fine: the lights do not care."
                    choices: [{ value: false, label: "Off tonight" }, { value: true, label: "On" }]
                    chosen: stage.wallOn
                    onPicked: function (value) {
                        stage.wallOn = value
                    }
                }

                PickRow {
                    objectName: "screenPicker"
                    visible: stage.wallOn
                    Layout.fillWidth: true
                    heading: "SCREEN"
                    choices: stage.screenChoices
                    chosen: stage.wallScreen
                    onPicked: function (value) {
                        stage.wallScreen = value
                    }
                }

                // The stage app's three panels are most of this page's items and lie below the
                // first screenful: made with the page they cost the show's tick more than a beat
                // on the press that opens Tonight. They are made a little each frame after it
                // instead, and are there long before a finger can scroll down to them. Their lists
                // are made once the rest is: see ShowCheckPanel's "made".
                Loader {
                    id: stageAppPanels
                    objectName: "stageAppPanels"
                    visible: stage.app.present
                    Layout.fillWidth: true
                    asynchronous: true
                    sourceComponent: ColumnLayout {
                        spacing: Theme.pad

                        ShowCheckPanel {
                            Layout.fillWidth: true
                            made: stageAppPanels.status === Loader.Ready
                        }
                        AppControlsPanel {
                            Layout.fillWidth: true
                            made: stageAppPanels.status === Loader.Ready
                            channel: stage.app.midiControlChannel ? stage.app.midiControlChannel : 0
                            live: stage.app.midiLive === true
                            learning: stage.app.learning ? stage.app.learning : ""
                            learnNote: stage.app.learnNote ? stage.app.learnNote : ""
                            rows: stage.app.midiRows ? stage.app.midiRows : []
                            appLoaded: stage.app.present === true
                            onLearnPressed: function(key) { stage.app.beginLearn(key) }
                            onResetPressed: function(key) { stage.app.resetLearn(key) }
                            onStopLearningPressed: stage.app.cancelLearn()
                            onPutAllBackPressed: stage.app.resetAllLearn()
                        }
                        PairingPanel {
                            Layout.fillWidth: true
                        }
                    }
                }

                Item {
                    Layout.preferredHeight: Theme.tap
                }
            }
        }

        // The setup file does not hold what runs: either the player was started with options
        // that beat it, or something picked here that needs no restart is not kept yet.
        // Tomorrow's plain start would come up on the file's older answer unless somebody keeps
        // this one, and the notice says which of the two it is.
        Rectangle {
            objectName: "rememberNotice"
            visible: !stage.needsRestart && !stage.setupSaved
            Layout.fillWidth: true
            Layout.preferredHeight: rememberBox.implicitHeight + 2 * Theme.pad
            radius: Theme.radius
            color: Theme.raised
            border.color: Theme.line
            border.width: 1

            ColumnLayout {
                id: rememberBox
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: Theme.pad
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.gap

                PlainLabel {
                    Layout.fillWidth: true
                    objectName: "rememberReason"
                    text: stage.setupFromShortcut
                          ? "This setup came from a shortcut, not from what Kelmarra starts on by itself."
                          : "What was picked here is not kept yet: Kelmarra starts without it next time."
                    wrapMode: Text.WordWrap
                }
                TouchButton {
                    objectName: "keepButton"
                    wide: true
                    Layout.fillWidth: true
                    // A thumb's height in the low shape too, where buttons otherwise shrink.
                    Layout.minimumHeight: Theme.tap
                    label: "Keep this setup"
                    onPressedDown: stage.rememberSetup()
                }
            }
        }

        Rectangle {
            objectName: "applyBar"
            visible: stage.needsRestart
            Layout.fillWidth: true
            Layout.preferredHeight: applyBox.implicitHeight + 2 * Theme.pad
            radius: Theme.radius
            color: Theme.raised
            border.color: Theme.accent
            border.width: 1

            ColumnLayout {
                id: applyBox
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: Theme.pad
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.gap

                PlainLabel {
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.pad
                    Layout.rightMargin: Theme.pad
                    text: "The setup changed. Restart to use it."
                    wrapMode: Text.WordWrap
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.pad
                    Layout.rightMargin: Theme.pad
                    spacing: Theme.gap

                    // Equal halves without stretch factors: both fill, from no width of their own;
                    // a thumb's height even in the low shape, as the last press before a restart.
                    TouchButton {
                        objectName: "putBackButton"
                        wide: true
                        Layout.fillWidth: true
                        Layout.preferredWidth: 0
                        Layout.minimumHeight: Theme.tap
                        label: "Put it back"
                        onPressedDown: stage.forgetChanges()
                    }
                    TouchButton {
                        objectName: "startAgainButton"
                        wide: true
                        Layout.fillWidth: true
                        Layout.preferredWidth: 0
                        Layout.minimumHeight: Theme.tap
                        label: "Start again now"
                        tint: Theme.accent
                        inkColour: Theme.litInk
                        onPressedDown: stage.applySetup()
                    }
                }
            }
        }
    }
}
