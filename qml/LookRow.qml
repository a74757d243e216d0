import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// A look that points a moving head: its name and how much it is used, Show to hold it on the
// real lights, and while it is held a Calibrate for every head it points.
Rectangle {
    id: lookRow

    required property var modelData
    readonly property var look: modelData
    readonly property bool showing: stage.previewingLook === look.lookId
    readonly property var movers: look.movers || []

    objectName: "lookRow"
    implicitHeight: lookBox.implicitHeight + 2 * Theme.pad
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

                PlainLabel {
                    objectName: "lookName"
                    Layout.fillWidth: true
                    text: lookRow.look.name
                    font.pixelSize: Theme.title
                    font.bold: true
                    elide: Text.ElideRight
                }
                PlainLabel {
                    objectName: "lookCount"
                    Layout.fillWidth: true
                    text: Words.lookCount(lookRow.look.heads, lookRow.look.songs)
                    color: Theme.inkDim
                    font.pixelSize: Theme.small
                    elide: Text.ElideRight
                }
            }

            TouchButton {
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

                delegate: TouchButton {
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
            visible: lookRow.showing && lookRow.movers.length > 0 && lookRow.look.noneCalibratable === true
            text: "Set the stage size at the top of this screen first: a head cannot be placed without it."
        }
    }
}
