import QtQuick
import QtQuick.Controls.Basic

// Qt's file picker (Open a show) is drawn with controls that no screen of ours uses. The first
// frame that draws a kind of control pays for setting up how it is drawn (shader programs and
// the states they are drawn in: tens of milliseconds where the CPU draws), and the main thread's
// next frame waits for it to end: a fade stood still for two beats on the first Open a show of
// a set. One of each of those controls is drawn here, in the window's first frame, under
// a cover of the window's own colour, so that nobody sees them; the screen host lets them go
// once that frame is done.
// The words are none of the picker's, so that nothing looking for a word finds them.
Item {
    width: 360
    height: 300

    Column {
        Pane {
            width: 200
            contentItem: Label {
                text: "Aa"
                font.bold: true
            }
        }
        Row {
            ToolButton {
                icon.source: "qrc:/qt-project.org/imports/QtQuick/Dialogs/quickimpl/images/up-icon-round.png"
                icon.width: 16
                icon.height: 16
            }
            Button {
                text: "Aa"
                flat: true
            }
            Button {
                text: "Aa"
            }
        }
        ComboBox {
            model: ["Aa"]
        }
        ListView {
            width: 300
            height: 90
            clip: true
            model: 2
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AlwaysOn
            }
            delegate: ItemDelegate {
                width: 300
                text: "Aa"
                highlighted: index === 0
                icon.source: "qrc:/qt-project.org/imports/QtQuick/Dialogs/quickimpl/images/"
                             + (index === 0 ? "folder" : "file") + "-icon-round.png"
                icon.width: 16
                icon.height: 16
            }
        }
    }

    // The picker's shade over the window behind it.
    Rectangle {
        anchors.fill: parent
        color: Theme.pickerShade
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.bg
    }
}
