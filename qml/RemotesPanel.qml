import QtQuick
import Kelmarra.Ui

// The phones and tablets paired with the show's stage app. For now it only says where they
// will be; it takes nothing from the screen that holds it and is as high as its content.
Column {
    id: panel
    objectName: "remotesPanel"
    spacing: Theme.gap

    SectionTitle {
        width: panel.width
        heading: "REMOTES"
    }
    Text {
        width: panel.width
        text: "Paired phones and tablets are not listed here yet."
        textFormat: Text.PlainText
        color: Theme.inkDim
        font.pixelSize: Theme.body
        wrapMode: Text.WordWrap
    }
}
