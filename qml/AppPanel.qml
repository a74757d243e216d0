import QtQuick
import Kelmarra.Ui

// Stand-in for the App panel until the stage app screens land: the same name and properties,
// and one line saying where the panel comes from. Like the real one it scrolls its own content
// and has no height of its own, so the screen that holds it must give it one.
Item {
    id: panel
    objectName: "appPanel"

    // The stage link the panel shows and drives. A loader builds the panel before the binding
    // settles, so every use is guarded.
    property var link: null
    // Whether the panel draws its own show Start and Stop.
    property bool showTransport: false

    implicitWidth: 0
    implicitHeight: 0

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: note.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Text {
            id: note
            width: parent.width
            text: "The App panel comes with the stage app screens."
            textFormat: Text.PlainText
            color: Theme.inkDim
            font.pixelSize: Theme.body
            wrapMode: Text.WordWrap
        }
    }
}
