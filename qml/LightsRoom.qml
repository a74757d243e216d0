import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// The room every change on the Lights screen goes into: which venue it is, a new one, the stage
// size, and in words what tonight's room changes.
ColumnLayout {
    id: room

    // Every change of the room puts the size in force back into the fields, over anything
    // typed and not yet Set; a refused Set changes nothing and leaves the typing.
    function showStageSize() {
        widthField.text = stage.stageWidthText
        depthField.text = stage.stageDepthText
    }

    spacing: Theme.pad

    PickRow {
        objectName: "roomPicker"
        visible: stage.lightsReady
        Layout.fillWidth: true
        heading: "ROOM"
        note: "What is hanging here tonight, laid over the show. A venue remembers it for next time; every change plays from the next cue."
        choices: stage.countedVenueChoices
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
        TouchButton {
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
        TouchButton {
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
            PlainLabel {
                // A whole number of pixels, given: left to the layout, the letter (9.47 px at
                // body size, 8.88 at the compact size) took 9 or 10 from one start of the
                // player to the next, and the depth field and Set moved by a pixel with it.
                Layout.preferredWidth: Math.round(implicitWidth)
                text: "x"
                color: Theme.inkDim
            }
            Field {
                id: depthField
                objectName: "depthField"
                Layout.preferredWidth: 92
                placeholderText: "deep (m)"
                inputMethodHints: Qt.ImhFormattedNumbersOnly
            }
            TouchButton {
                objectName: "setStageSize"
                label: "Set"
                onPressedDown: stage.setTypedStageSize(widthField.text, depthField.text)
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
    Panel {
        objectName: "notesBox"
        visible: stage.venueNotes.length > 0
        Layout.fillWidth: true
        Layout.preferredHeight: notesColumn.implicitHeight + 2 * Theme.pad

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

                delegate: PlainLabel {
                    required property string modelData
                    objectName: "note"
                    width: notesColumn.width
                    text: "- " + modelData
                    wrapMode: Text.WordWrap
                    color: Theme.inkDim
                    font.pixelSize: Theme.small
                }
            }
        }
    }
}
