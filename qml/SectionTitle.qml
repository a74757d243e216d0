import QtQuick

// The heading above a group of controls, with the sentence that explains it behind a "?" that
// opens on a tap. A title with nothing to say takes no room.
Column {
    id: title

    property string heading: ""
    property string note: ""
    property bool open: false

    // Sizes go by what the title holds, not by what is drawn: `visible` also turns false while
    // the whole screen is hidden, and a title that shrank then would move everything below it
    // in a list scrolled to its end.
    readonly property bool hasHeading: heading !== ""
    readonly property bool hasNote: note !== ""

    visible: hasHeading || hasNote
    spacing: 4

    Item {
        // A title given no width of its own still has room for its heading and its dot.
        implicitWidth: (title.hasHeading ? headingText.implicitWidth : 0)
                       + (title.hasNote ? (title.hasHeading ? 8 : 0) + dot.width : 0)
        width: Math.max(title.width, implicitWidth)
        height: Math.max(title.hasHeading ? headingText.implicitHeight : 0, title.hasNote ? dot.height : 0)

        PlainLabel {
            id: headingText
            objectName: "heading"
            visible: title.hasHeading
            anchors.verticalCenter: parent.verticalCenter
            text: title.heading
            font.pixelSize: Theme.small
            font.bold: true
            font.letterSpacing: 1.2
            color: Theme.inkDim
        }

        Rectangle {
            id: dot
            objectName: "dot"
            visible: title.hasNote
            // Right after the heading, not pushed to the end of the row.
            x: title.hasHeading ? headingText.width + 8 : 0
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            radius: 10
            border.width: 1
            border.color: title.open ? Theme.accent : Theme.line
            color: title.open ? Theme.accent : "transparent"

            PlainLabel {
                anchors.centerIn: parent
                text: "?"
                font.pixelSize: Theme.small
                font.bold: true
                color: title.open ? Theme.accentInk : Theme.inkDim
            }

            // A thumb's worth around a 20 px dot.
            MouseArea {
                objectName: "dotTouch"
                anchors.centerIn: parent
                width: Theme.tap
                height: Theme.tap
                onClicked: title.open = !title.open
            }
        }
    }

    PlainLabel {
        objectName: "noteText"
        visible: title.open && title.note !== ""
        width: title.width
        text: title.note
        wrapMode: Text.WordWrap
        font.pixelSize: Theme.small
        color: Theme.inkDim
    }
}
