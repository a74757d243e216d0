import QtQuick
import QtQuick.Window

// The main window: the page it is on, and what the running show says.
Window {
    id: window

    property string page: startPage

    width: startWidth > 0 ? startWidth : 420
    height: startHeight > 0 ? startHeight : 860
    visible: true
    color: "#101418"
    title: "Kelmarra"

    Column {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        Text {
            objectName: "pageText"
            text: window.page
            color: "#8899aa"
            font.pixelSize: 14
        }
        Text {
            objectName: "showName"
            text: stage.showLoaded ? stage.showName : "No show loaded"
            color: "white"
            font.pixelSize: 26
            font.bold: true
            width: parent.width
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "armedLine"
            text: stage.armedLine
            color: "white"
            font.pixelSize: 18
        }
        Text {
            objectName: "clock"
            text: stage.clock
            color: "#ffd060"
            font.pixelSize: 40
        }
        Text {
            objectName: "cueLine"
            text: stage.cueLine
            color: "white"
            font.pixelSize: 18
        }
        Repeater {
            objectName: "tiles"
            model: [stage.showTile, stage.midiTile, stage.lightsTile, stage.wallTile]
            delegate: Text {
                required property var modelData
                text: (modelData.headline || "") + (modelData.detail ? "  " + modelData.detail : "")
                color: modelData.health === "trouble" ? "#ff6060" : "#a0c0a0"
                font.pixelSize: 14
                visible: text.length > 0
            }
        }
        Repeater {
            objectName: "activity"
            model: stage.activity
            delegate: Text {
                required property string modelData
                text: modelData
                color: "#c0c8d0"
                font.pixelSize: 14
                width: parent ? parent.width : 0
                elide: Text.ElideRight
            }
        }
    }
}
