import QtQuick
import Kelmarra.Ui

// A word on a chip that says a state of a light; no words, no chip and no gap.
Rectangle {
    id: tag

    property string text: ""
    property color tint: Theme.raised
    property color ink: Theme.ink

    visible: text !== ""
    implicitWidth: tagText.implicitWidth + 12
    implicitHeight: tagText.implicitHeight + 6
    radius: 6
    color: tint

    PlainLabel {
        id: tagText
        anchors.centerIn: parent
        text: tag.text
        color: tag.ink
        font.pixelSize: Theme.small
        font.bold: true
    }
}
