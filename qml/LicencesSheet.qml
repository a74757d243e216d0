import QtQuick
import Kelmarra.Ui

// The open-source notices brought up over the screen that offers them. The holding screen
// places it as the last child of its root and calls open(). The sheet has its own background
// and takes every press and wheel turn that the page does not: a thumb on the legal text must
// never reach a control of the screen below.
Item {
    id: sheet

    property bool showing: false

    function open() {
        // Still being made in the background: finished here and now.
        notices.asynchronous = false
        showing = true
    }
    function close() {
        showing = false
    }

    anchors.fill: parent
    visible: showing
    z: 20

    Rectangle {
        anchors.fill: parent
        color: Theme.bg

        MouseArea {
            objectName: "sheetCatcher"
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: function(wheel) {
                wheel.accepted = true
            }
        }

        // Made with the screen that holds it, but a little each frame: the notices and their
        // cards made in one go held the show's ticks as the screen opened.
        Loader {
            id: notices
            anchors.fill: parent
            asynchronous: true
            sourceComponent: Component {
                LicencesPage {
                    objectName: "licencesPage"
                    closable: true
                    onCloseRequested: sheet.close()
                }
            }
        }
    }
}
