import QtQuick
import Kelmarra.Ui

// Pairing a phone or tablet: the code to scan, the addresses and the PIN for a phone whose
// camera will not focus. The offer (and the player's announcing) runs only while this panel
// is up and open, so leaving the screen that holds it stops it. Every word here that came from
// the machine or the network is drawn as plain text.
Column {
    id: panel
    objectName: "pairingPanel"

    // Whether the code is on show; a holder may set it.
    property bool open: false
    // The controller may be gone while a leaving screen takes the panel down.
    readonly property var app: stage ? stage.app : null
    readonly property var offer: app ? app.pairing : undefined
    readonly property bool serving: !!(app && app.serving)
    readonly property string pin: app && app.pin ? app.pin : ""
    readonly property bool pinLocked: !!(app && app.pinLocked)
    readonly property bool band: offer !== undefined && offer !== null && offer.role === "band"
    readonly property string qr: offer && offer.qr ? offer.qr : ""
    readonly property string error: offer && offer.error ? offer.error : ""
    readonly property int pictureSide: Math.max(0, Math.min(280, panel.width - 4 * Theme.pad))

    spacing: Theme.gap

    onOpenChanged: stage.app.setPairingOpen(open)
    Component.onDestruction: {
        if (open)
            stage.app.setPairingOpen(false)
    }

    SectionTitle {
        width: panel.width
        heading: "PAIR A REMOTE"
        note: "Point a phone's camera at the code. The code lasts two minutes and works once."
    }

    PlainLabel {
        objectName: "notServing"
        visible: !panel.serving
        width: panel.width
        text: "No remote is being served tonight."
        color: Theme.inkDim
        wrapMode: Text.WordWrap
    }

    // Side by side while "Band view code" fits in half the width, else one above the other.
    TextMetrics {
        id: bandWords
        text: "Band view code"
        font.pixelSize: Theme.title
        font.bold: true
    }
    readonly property real buttonWidth: (panel.width - Theme.gap) / 2 >= bandWords.advanceWidth + 3 * Theme.pad
                                        ? (panel.width - Theme.gap) / 2 : panel.width

    Flow {
        objectName: "buttonRow"
        visible: panel.serving
        width: panel.width
        spacing: Theme.gap

        TouchButton {
            objectName: "showButton"
            wide: true
            width: panel.open ? panel.buttonWidth : panel.width
            label: panel.open ? "Hide the code" : "Show the code"
            tint: panel.open ? Theme.accent : Theme.raised
            onPressedDown: panel.open = !panel.open
        }
        TouchButton {
            objectName: "bandButton"
            wide: true
            visible: panel.open
            width: panel.buttonWidth
            label: bandWords.text
            note: "watch only"
            onPressedDown: stage.app.offerPairing("band")
        }
    }

    Panel {
        objectName: "codeBox"
        visible: panel.open && panel.serving
        width: panel.width
        height: box.implicitHeight + 2 * Theme.pad

        Column {
            id: box
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: Theme.pad
            spacing: Theme.gap

            PlainLabel {
                objectName: "roleLine"
                width: box.width
                text: panel.band ? "This code pairs a band view: it watches and cannot drive."
                                 : "This code pairs an operator: it can drive the show."
                color: Theme.inkDim
                font.pixelSize: Theme.small
                wrapMode: Text.WordWrap
            }
            Image {
                objectName: "codePicture"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: panel.qr !== ""
                width: panel.pictureSide
                height: panel.pictureSide
                source: panel.qr
                fillMode: Image.PreserveAspectFit
                smooth: false
                cache: false
            }
            PlainLabel {
                objectName: "errorLine"
                visible: panel.error !== ""
                width: box.width
                text: panel.error
                color: Theme.trouble
                font.pixelSize: Theme.small
                wrapMode: Text.WordWrap
            }
            PlainLabel {
                width: box.width
                text: "Or open one of these on the phone, then use the PIN:"
                color: Theme.inkDim
                font.pixelSize: Theme.small
                font.bold: true
                font.letterSpacing: 1.2
                wrapMode: Text.WordWrap
            }
            Repeater {
                model: panel.app ? panel.app.addressLinks : []
                PlainLabel {
                    objectName: "addressLine"
                    width: box.width
                    text: modelData
                    font.pixelSize: Theme.small
                    font.family: Theme.mono
                    elide: Text.ElideRight
                }
            }
            Item {
                width: box.width
                height: Math.max(panel.pinLocked ? lockedLine.implicitHeight : pinText.implicitHeight, newPin.height)

                PlainLabel {
                    id: pinText
                    objectName: "pinText"
                    visible: !panel.pinLocked
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: panel.pin !== "" ? panel.pin : "no PIN"
                    color: panel.pin !== "" ? Theme.ink : Theme.calm
                    font.pixelSize: Theme.big
                    font.bold: true
                    font.family: Theme.mono
                    font.letterSpacing: 4
                }
                // A locked PIN must not read as one to give out: the row says why there is
                // none and what brings one back, beside the very button.
                PlainLabel {
                    id: lockedLine
                    objectName: "pinLockedLine"
                    visible: panel.pinLocked
                    anchors.left: parent.left
                    anchors.right: newPin.left
                    anchors.rightMargin: Theme.gap
                    anchors.verticalCenter: parent.verticalCenter
                    text: "PIN pairing is locked after five wrong tries. Press New PIN."
                    color: Theme.attention
                    font.bold: true
                    wrapMode: Text.WordWrap
                }
                // As wide as its words: a fixed width cut "New PIN" to "New …" at the title size.
                TextMetrics {
                    id: newPinWords
                    text: "New PIN"
                    font.pixelSize: Theme.title
                    font.bold: true
                }
                TouchButton {
                    id: newPin
                    objectName: "newPinButton"
                    wide: true
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.ceil(newPinWords.advanceWidth) + 3 * Theme.pad
                    label: newPinWords.text
                    onPressedDown: stage.app.newPin()
                }
            }
            PlainLabel {
                width: box.width
                // The player takes one PIN for any number of phones until it runs out or New PIN
                // replaces it, so it must not be promised to work once.
                text: "The PIN lasts five minutes, or until New PIN. It never sends the secret over the network."
                color: Theme.calm
                font.pixelSize: Theme.small
                wrapMode: Text.WordWrap
            }
        }
    }
}
