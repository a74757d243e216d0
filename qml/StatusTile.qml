import QtQuick

// One fact about tonight's rig, read from across a stage: a bar, a caption, a headline and a
// sentence. Every word comes from the tile map handed in ({label, health, headline, detail});
// the tile makes none of its own and keeps no state. Only "trouble" turns it over.
Rectangle {
    id: tile

    property var fact: ({ label: "", health: "waiting", headline: "", detail: "" })
    readonly property bool bad: words.health === "trouble"

    // The map's words as text; a missing member, or no map at all, reads as empty.
    QtObject {
        id: words
        function of(key) {
            var value = tile.fact !== null && typeof tile.fact === "object" ? tile.fact[key] : undefined
            return value === undefined || value === null ? "" : String(value)
        }
        readonly property string label: of("label")
        readonly property string health: of("health")
        readonly property string headline: of("headline")
        readonly property string detail: of("detail")
    }

    implicitHeight: Math.max(Theme.tap + 30, column.implicitHeight + 2 * Theme.pad)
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
        color: Theme.health(words.health)
    }

    Column {
        id: column
        x: Theme.pad + 12
        anchors.verticalCenter: parent.verticalCenter
        width: tile.width - x - Theme.pad
        spacing: 2

        PlainLabel {
            objectName: "label"
            text: words.label
            font.pixelSize: Theme.small
            font.bold: true
            font.letterSpacing: 1.2
            color: Theme.inkDim
        }
        // Gives up size, never letters: a new user's first reading must arrive whole.
        PlainLabel {
            objectName: "headline"
            width: parent.width
            text: words.headline
            font.pixelSize: Theme.big
            font.bold: true
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Theme.body
            color: Theme.healthInk(words.health)
        }
        // Every line it needs: these sentences end in the name of the screen that mends the
        // thing ("...choose one on Tonight"), and a narrow tile cut short loses exactly that.
        PlainLabel {
            objectName: "detail"
            width: parent.width
            text: words.detail
            wrapMode: Text.Wrap
            font.pixelSize: Theme.small
            color: Theme.inkDim
        }
    }
}
