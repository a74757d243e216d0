import QtQuick

// One fact about tonight's rig, read from across a stage: a bar, a caption, a headline and a
// sentence. Every word comes from the tile map handed in ({label, health, headline, detail});
// the tile makes none of its own and keeps no state. Only "trouble" turns it over.
Rectangle {
    id: tile

    property var fact: ({ label: "", health: "waiting", headline: "", detail: "" })
    readonly property bool bad: health === "trouble"

    // The map's words as text; a missing member, or no map at all, reads as empty.
    function wordOf(key) {
        var value = fact !== null && typeof fact === "object" ? fact[key] : undefined
        return value === undefined || value === null ? "" : String(value)
    }
    readonly property string health: wordOf("health")

    implicitHeight: Math.max(Theme.tap + 30, words.implicitHeight + 2 * Theme.pad)
    radius: Theme.radius
    color: bad ? Theme.troubleWash : Theme.panel
    border.width: bad ? 2 : 1
    border.color: bad ? Theme.trouble : Theme.line

    Rectangle {
        objectName: "bar"
        x: 6
        anchors.verticalCenter: parent.verticalCenter
        width: tile.bad ? 10 : 8
        height: tile.height - Theme.pad
        radius: 4
        color: Theme.health(tile.health)
    }

    Column {
        id: words
        x: Theme.pad + 12
        anchors.verticalCenter: parent.verticalCenter
        width: tile.width - x - Theme.pad
        spacing: 2

        Text {
            objectName: "label"
            text: tile.wordOf("label")
            textFormat: Text.PlainText
            font.pixelSize: Theme.small
            font.bold: true
            font.letterSpacing: 1.2
            color: Theme.inkDim
        }
        // Gives up size, never letters: a new user's first reading must arrive whole.
        Text {
            objectName: "headline"
            width: parent.width
            text: tile.wordOf("headline")
            textFormat: Text.PlainText
            font.pixelSize: Theme.big
            font.bold: true
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Theme.body
            color: Theme.healthInk(tile.health)
        }
        // Three lines, because these sentences end in the name of the screen that mends it.
        Text {
            objectName: "detail"
            width: parent.width
            text: tile.wordOf("detail")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            font.pixelSize: Theme.small
            color: Theme.inkDim
        }
    }
}
