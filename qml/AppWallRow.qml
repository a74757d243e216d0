import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// A part of the stage app's control surface (AppPanel).
// Qt 6.4 has no stretch factors: equal shares come from one preferred width each.
// On a phone-narrow panel a third of the row cuts "Back to splash" and its reading,
// so the button that describes the wall takes the first row alone.
GridLayout {
    objectName: "wallRow"

    // The panel the section belongs to: its link, its lists and its helpers.
    required property Item surface

    Layout.fillWidth: true
    columns: surface.narrow ? 2 : 3
    columnSpacing: Theme.gap
    rowSpacing: Theme.gap

    BigButton {
        objectName: "wallVisible"
        Layout.columnSpan: surface.narrow ? 2 : 1
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.minimumWidth: 0
        enabled: !!surface.link
        label: surface.link && surface.link.visible === true ? "Back to splash" : "Show the page"
        // The reading sits on the button that describes the wall, not on the two
        // that change it.
        note: surface.link ? Math.round(Number(surface.link.opacity) * 100) + "% on the wall now" : ""
        tint: surface.waiting("wall") ? Theme.attention : Theme.raised
        onPressedDown: surface.link.setVisible(surface.link.visible !== true)
    }
    BigButton {
        objectName: "wallHalf"
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.minimumWidth: 0
        enabled: !!surface.link
        label: "Half"
        onPressedDown: surface.link.setOpacity(0.5)
    }
    BigButton {
        objectName: "wallFull"
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.minimumWidth: 0
        enabled: !!surface.link
        label: "Full"
        onPressedDown: surface.link.setOpacity(1.0)
    }
}
