import QtQuick

// The screens' wide button: a verb, an optional quieter second line, and one signal when a
// press is released on the button. The item's own `enabled` flag is the one that counts: it
// also shuts the touch area underneath, so a greyed-out button cannot fire. A button as wide
// as its verb, or one that repeats while held, is TouchButton.
Rectangle {
    id: button

    property string label: ""
    property string note: ""
    property color tint: Theme.raised
    // Follows the fill until a screen sets a colour of its own.
    property color inkColour: Theme.inkOn(tint)

    signal pressedDown()

    // Only a fallback: every button gets its width from its holder, and binding to the content
    // would loop through the content's width.
    implicitWidth: 120
    implicitHeight: Math.max(Theme.low ? 40 : Theme.tap, content.implicitHeight + Theme.pad)
    radius: Theme.radius
    border.width: 1
    border.color: Theme.line
    color: !enabled ? Qt.darker(tint, 1.6) : touch.pressed ? Qt.lighter(tint, 1.35) : tint

    Column {
        id: content
        anchors.centerIn: parent
        width: button.width - 2 * Theme.pad
        spacing: 2

        PlainLabel {
            objectName: "label"
            width: parent.width
            text: button.label
            // A verb cut short ("Start agai...") is not read; a second line is.
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: Theme.title
            font.bold: true
            color: button.enabled ? button.inkColour : Theme.inkDim
        }
        PlainLabel {
            objectName: "note"
            visible: button.note !== ""
            width: parent.width
            text: button.note
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: Theme.small
            // The dim slate vanishes on a light fill, so the note asks the fill too.
            color: button.enabled ? Theme.subInkOn(button.tint) : Theme.inkDim
        }
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        // A click: released on the button. Sliding off and letting go does nothing.
        onClicked: button.pressedDown()
    }
}
