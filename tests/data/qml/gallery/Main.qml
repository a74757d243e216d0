import QtQuick
import QtQuick.Window
import Kelmarra.Ui

// The touch kit over the real stage controller, for looking at on a real display: the four
// tiles, a tile of another machine's words that look like markup, the link to another player,
// a row of choices, buttons that speak through the controller, and the navigation bar.
Window {
    id: gallery

    property string page: "running"
    property var channel: 2
    property string heard: ""

    width: 420
    height: 860
    visible: true
    color: Theme.bg
    title: "Kelmarra touch kit"

    Connections {
        target: stage
        function onSaid(words) { gallery.heard = words }
    }

    Column {
        x: Theme.pad
        y: Theme.pad
        width: gallery.width - 2 * Theme.pad
        spacing: Theme.gap

        Repeater {
            model: [stage.showTile, stage.midiTile, stage.lightsTile, stage.wallTile]
            delegate: StatusTile {
                required property var modelData
                width: parent ? parent.width : 0
                fact: modelData
            }
        }
        StatusTile {
            objectName: "markupTile"
            width: parent.width
            fact: ({ label: "RELAY", health: "trouble", headline: "<font color=\"#00ff00\">green</font>",
                     detail: "<b>bold</b> words from another machine stay as they were written." })
        }

        Row {
            spacing: Theme.gap
            SectionTitle { heading: "REMOTE PLAYER"; note: "The player this one drives." }
            LinkMeter { link: stage.app.remote }
        }

        PickRow {
            width: parent.width
            heading: "MIDI CHANNEL"
            note: "The channel the band's controller sends on."
            choices: [{ value: 1, label: "1" }, { value: 2, label: "2" }, { value: "2", label: "Omni" }]
            chosen: gallery.channel
            onPicked: function (value) { gallery.channel = value }
        }

        Text {
            objectName: "heard"
            width: parent.width
            text: gallery.heard
            textFormat: Text.PlainText
            color: Theme.ink
            font.pixelSize: Theme.body
        }
    }

    // The buttons sit at a fixed place just above the bar, where a script can press them.
    Row {
        x: Theme.pad
        anchors.bottom: bar.top
        anchors.bottomMargin: Theme.pad
        spacing: Theme.gap
        TouchButton {
            objectName: "lampButton"
            wide: true
            width: 180
            label: "Lamp check"
            note: "holds every lamp open"
            onPressedDown: stage.report("lamp check pressed in the gallery")
        }
        TouchButton {
            wide: true
            width: 180
            label: "Restart"
            tint: Theme.danger
            enabled: false
            onPressedDown: stage.report("a disabled button fired")
        }
    }

    NavBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: Theme.tap + 18
        current: gallery.page
        onPicked: function (name) { gallery.page = name }
    }
}
