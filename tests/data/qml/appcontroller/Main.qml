import QtQuick
import QtQuick.Window

// A main window for trying the stage app controller in the real player: it lists the show
// check, opens pairing and shows the picture's address and the PIN, and lists the paired
// remotes and the activity. Every change is also logged as one "app probe:" line, so a script
// can follow it. Once a remote has paired and the show check counts it, the window revokes it
// and closes pairing, as a technician would.
Window {
    id: window

    property bool revoked: false

    width: 900
    height: 860
    visible: true
    color: "#101418"

    function logCheck() {
        for (let i = 0; i < stage.app.showCheck.length; ++i) {
            const row = stage.app.showCheck[i]
            console.log("app probe: check " + row.label + " | " + row.health + " | " + row.headline + " | " + row.detail)
        }
    }

    // The list is handed back after it is asked for: the revoke waits for whichever of the
    // check and the list comes last.
    function revokeOnce() {
        const remotes = stage.app.showCheck.find(row => row.key === "remotes")
        if (window.revoked || !remotes || remotes.headline !== "1 device" || stage.app.devices.length !== 1)
            return
        window.revoked = true
        stage.app.revokeDevice(stage.app.devices[0].deviceId)
        stage.app.setPairingOpen(false)
    }

    Connections {
        target: stage.app
        function onCheckChanged() {
            window.logCheck()
            const remotes = stage.app.showCheck.find(row => row.key === "remotes")
            if (!window.revoked && remotes && remotes.headline === "1 device")
                stage.app.refreshDevices()
            window.revokeOnce()
        }
        function onRemotesChanged() { window.revokeOnce() }
        function onPairingChanged() {
            console.log("app probe: pairing qr " + (stage.app.pairing.qr || "") + " pin " + stage.app.pin)
        }
    }
    Connections {
        target: stage
        function onSaid(words) { console.log("app probe: said " + words) }
    }

    Component.onCompleted: {
        logCheck()
        stage.app.setPairingOpen(true)
    }

    Column {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 6

        Repeater {
            model: stage.app.showCheck
            delegate: Text {
                required property var modelData
                text: modelData.label + " | " + modelData.health + " | " + modelData.headline + " | " + modelData.detail
                textFormat: Text.PlainText
                color: modelData.health === "trouble" ? "#ff6060" : "#a0c0a0"
                font.pixelSize: 14
            }
        }
        Text {
            text: "pairing: " + (stage.app.pairing.qr || stage.app.pairing.error || "closed")
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 14
        }
        Image {
            source: stage.app.pairing.qr || ""
            width: 200
            height: 200
            cache: false
        }
        Repeater {
            model: stage.activity
            delegate: Text {
                required property string modelData
                text: modelData
                textFormat: Text.PlainText
                color: "#c0c8d0"
                font.pixelSize: 14
            }
        }
    }
}
