import QtQuick
import Kelmarra.Ui

// Pairing a phone or tablet with the stage app. For now the heading and the offer's switch:
// the code, the addresses and the PIN come with the stage app screens. The offer is open only
// while this panel is up and open, so leaving the screen that holds it stops it.
Column {
    id: panel
    objectName: "pairingPanel"

    // Whether the code is on show; a holder may set it.
    property bool open: false

    spacing: Theme.gap

    onOpenChanged: stage.app.setPairingOpen(open)
    Component.onDestruction: {
        if (open)
            stage.app.setPairingOpen(false)
    }

    SectionTitle {
        width: panel.width
        heading: "PAIR A REMOTE"
    }
}
