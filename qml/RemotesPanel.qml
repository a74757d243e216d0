import QtQuick
import Kelmarra.Ui

// The phones and tablets paired with this player, who may drive and who only watches, and the
// one-press revoke. Names are typed on the phones, so every name is drawn as plain text. The
// list is the controller's; this panel never asks for it again and keeps no state.
Column {
    id: panel
    objectName: "remotesPanel"
    spacing: Theme.gap

    SectionTitle {
        width: panel.width
        heading: "REMOTES"
        note: "Phones and tablets paired with this player. Revoking one takes effect on its next message."
    }
    PlainLabel {
        objectName: "servingLine"
        width: panel.width
        text: stage.app.servingLine
        color: Theme.inkDim
        font.pixelSize: Theme.small
        wrapMode: Text.WordWrap
    }
    Repeater {
        model: stage.app.devices
        Panel {
            objectName: "deviceRow"
            readonly property var device: modelData
            width: panel.width
            // Grows when the words under the name wrap in a narrow window.
            height: Math.max(Theme.tap + 10, about.implicitHeight + 2 * Theme.gap)

            Row {
                anchors.fill: parent
                anchors.leftMargin: Theme.pad
                anchors.rightMargin: Theme.pad
                spacing: Theme.gap

                Column {
                    id: about
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - revoke.width - Theme.gap
                    spacing: 2
                    PlainLabel {
                        objectName: "deviceName"
                        width: parent.width
                        text: device.name ? device.name : String(device.deviceId)
                        font.bold: true
                        elide: Text.ElideRight
                    }
                    PlainLabel {
                        objectName: "deviceWords"
                        width: parent.width
                        // Asked again with each new list, so "seen" reads the clock of then.
                        text: stage.app.deviceLine(device)
                        color: device.pairedBy === "pin" ? Theme.attention : Theme.inkDim
                        font.pixelSize: Theme.small
                        // When it was last heard from ends the line: wrapped, not cut off.
                        wrapMode: Text.WordWrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                    }
                }
                Rectangle {
                    id: revoke
                    objectName: "revokeButton"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 110
                    height: 0.7 * Theme.tap
                    radius: Theme.radius
                    color: Theme.raised
                    border.color: Theme.trouble
                    border.width: 1
                    PlainLabel {
                        anchors.centerIn: parent
                        text: "Revoke"
                        color: Theme.trouble
                        font.pixelSize: Theme.small
                        font.bold: true
                    }
                    // A thumb-sized target around the slimmer outline.
                    MouseArea {
                        anchors.centerIn: parent
                        width: parent.width
                        height: Theme.tap
                        onClicked: stage.app.revokeDevice(device.deviceId)
                    }
                }
            }
        }
    }
    PlainLabel {
        objectName: "nothingPaired"
        visible: stage.app.devices.length === 0
        width: panel.width
        text: "Nothing is paired. The code is on the Tonight screen."
        color: Theme.inkDim
        wrapMode: Text.WordWrap
    }
    TouchButton {
        objectName: "revokeAllButton"
        wide: true
        visible: stage.app.devices.length > 1
        width: panel.width
        label: "Revoke them all"
        onPressedDown: stage.app.revokeAllDevices()
    }
    SectionTitle {
        width: panel.width
        heading: "OSC"
        note: "For a lighting desk or a Stream Deck that speaks OSC. It is started from the command line and is off by default."
    }
    PlainLabel {
        objectName: "oscLine"
        width: panel.width
        text: stage.app.oscLine
        color: stage.app.oscError !== "" ? Theme.trouble : Theme.inkDim
        font.pixelSize: Theme.small
        wrapMode: Text.WordWrap
    }
}
