import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// A part of the stage app's control surface (AppPanel).
// Qt 6.4 has no stretch factors: equal shares come from one preferred width each.
// On a phone-narrow panel a third of the row cuts "Back to splash" and its reading,
// so the button that describes the wall takes the first row alone.
GridLayout {
    id: wallRow
    objectName: "wallRow"

    property bool narrow: false
    // Whether the player says the page is on the wall, and how strongly (NaN: not known).
    property bool pageShown: false
    property real wallOpacity: NaN
    // A press on the wall waits for the player's answer.
    property bool waiting: false

    signal shownPressed(bool shown)
    signal opacityPressed(real value)

    Layout.fillWidth: true
    columns: narrow ? 2 : 3
    columnSpacing: Theme.gap
    rowSpacing: Theme.gap

    TouchButton {
        objectName: "wallVisible"
        wide: true
        Layout.columnSpan: wallRow.narrow ? 2 : 1
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.minimumWidth: 0
        label: wallRow.pageShown ? "Back to splash" : "Show the page"
        // The reading sits on the button that describes the wall, not on the two
        // that change it.
        note: Words.wallNote(wallRow.wallOpacity)
        tint: wallRow.waiting ? Theme.attention : Theme.raised
        onPressedDown: wallRow.shownPressed(!wallRow.pageShown)
    }
    TouchButton {
        objectName: "wallHalf"
        wide: true
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.minimumWidth: 0
        label: "Half"
        onPressedDown: wallRow.opacityPressed(0.5)
    }
    TouchButton {
        objectName: "wallFull"
        wide: true
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.minimumWidth: 0
        label: "Full"
        onPressedDown: wallRow.opacityPressed(1.0)
    }
}
