import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmarra.Ui

// A one-line text field, a thumb high, on the panel fill: what is typed in ink, a hint in the
// dim ink, both in body type unless a screen needs them smaller.
TextField {
    Layout.preferredHeight: Theme.tap
    // Outside a layout too (the panels of a row wrap on a narrow screen).
    implicitHeight: Theme.tap
    color: enabled ? Theme.ink : Theme.inkDim
    // The style's own placeholder grey is lost on the panel fill from two metres.
    placeholderTextColor: Theme.inkDim
    font.pixelSize: Theme.body
    background: Rectangle {
        color: Theme.panel
        radius: Theme.radius
        border.width: 1
        border.color: Theme.line
    }
}
