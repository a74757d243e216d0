import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// The walk-through of a calibration: where the head should point, the stage with the target
// ring and where the beam lands, the pad that nudges the head, and Stop and Done.
Rectangle {
    id: calPanel
    objectName: "calPanel"

    // Fine stays as it was left for the next head while the screen is up.
    property bool fine: false
    readonly property bool calibrating: stage.calibrating

    // Made the first time a calibration starts, and kept while the screen is up.
    onCalibratingChanged: if (calibrating) calBody.active = true
    Component.onCompleted: if (calibrating) calBody.active = true

    visible: calibrating
    Layout.fillWidth: true
    Layout.preferredHeight: calBody.implicitHeight + 2 * Theme.pad
    radius: Theme.radius
    color: Theme.panel
    border.width: 2
    border.color: Theme.accent

    // The walk-through's items wait for the first calibration: made with the screen, they
    // were the screen's cost on every open, for a panel that most nights never shows.
    Loader {
        id: calBody
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: Theme.pad
        active: false
        sourceComponent: calBoxComponent
    }

    Component {
        id: calBoxComponent

        ColumnLayout {
            id: calBox
            objectName: "calBox"
            spacing: Theme.gap

            PlainLabel {
                objectName: "calTitle"
                Layout.fillWidth: true
                text: Words.calibratingHeading(stage.calibratingLabel)
                color: Theme.accent
                font.pixelSize: Theme.small
                font.bold: true
                font.letterSpacing: 1.2
                wrapMode: Text.WordWrap
            }

            PlainLabel {
                objectName: "calWords"
                Layout.fillWidth: true
                text: stage.calibrationWords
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

                readonly property real step: calPanel.fine ? 0.003 : 0.02

                Layout.fillWidth: true
                columns: 3
                rowSpacing: Theme.gap
                columnSpacing: Theme.gap

                Item { Layout.fillWidth: true; Layout.preferredWidth: 1 }
                TouchButton {
                    objectName: "nudgeUp"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: "\u25B2"
                    repeats: true
                    onPressedDown: stage.nudgeHead(0, pad.step)
                }
                TouchButton {
                    objectName: "fineButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: "Fine"
                    on: calPanel.fine
                    onPressedDown: calPanel.fine = !calPanel.fine
                }

                TouchButton {
                    objectName: "nudgeLeft"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: "\u25C0"
                    repeats: true
                    onPressedDown: stage.nudgeHead(-pad.step, 0)
                }
                TouchButton {
                    objectName: "markButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: "Mark"
                    tint: Theme.accent
                    onPressedDown: stage.markCalibration()
                }
                TouchButton {
                    objectName: "nudgeRight"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: "\u25B6"
                    repeats: true
                    onPressedDown: stage.nudgeHead(pad.step, 0)
                }

                Item { Layout.fillWidth: true; Layout.preferredWidth: 1 }
                TouchButton {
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
                text: calPanel.fine ? "Fine: each tap is a hair. Hold to creep."
                               : "Each tap steps the head. Hold to keep it moving; Fine makes the step tiny."
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.gap

                TouchButton {
                    objectName: "stopCalibration"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: "Stop"
                    onPressedDown: stage.cancelCalibration()
                }
                TouchButton {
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
}
