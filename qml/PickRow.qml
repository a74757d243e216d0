import QtQuick

// One question with every answer on show, as a wrapping row of chips: one tap in the dark
// instead of a drop-down's two. The row reports a tap and lights the chip whose value is
// `chosen`; it never lights one by itself, so the light changes only when the answer has.
Column {
    id: row

    property string heading: ""
    property string note: ""
    // Objects with `value` (any type) and `label`.
    property var choices: []
    property var chosen

    signal picked(var value)

    spacing: Theme.gap

    SectionTitle {
        width: row.width
        heading: row.heading
        note: row.note
    }

    Flow {
        id: chips
        objectName: "chips"
        width: row.width
        spacing: 8

        Repeater {
            model: row.choices ? row.choices.length : 0

            delegate: Rectangle {
                id: chip
                required property int index
                // Read from the list itself so that values keep their type and identity.
                readonly property var choice: row.choices[index]
                readonly property bool lit: choice.value === row.chosen

                width: Math.min(chips.width, Math.max(110, chipText.implicitWidth + 2 * Theme.pad))
                height: Theme.tap
                radius: Theme.radius
                border.width: 1
                border.color: lit ? Theme.accent : Theme.line
                color: lit ? Theme.accent : Theme.raised

                PlainLabel {
                    id: chipText
                    anchors.centerIn: parent
                    width: chip.width - Theme.pad
                    text: chip.choice.label === undefined ? "" : String(chip.choice.label)
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    font.bold: chip.lit
                    color: chip.lit ? Theme.accentInk : Theme.ink
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: row.picked(chip.choice.value)
                }
            }
        }
    }
}
