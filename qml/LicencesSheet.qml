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

        LicencesPage {
            objectName: "licencesPage"
            anchors.fill: parent
            closable: true
            onCloseRequested: sheet.close()
        }
    }
}
