import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// A part of the stage app's control surface (AppPanel).
// What is loaded, and the two things that can be dead while every button works.
Rectangle {
    id: head
    objectName: "headBox"

    // The panel the section belongs to: its link, its lists and its helpers.
    required property Item surface

    Layout.fillWidth: true
    implicitHeight: headColumn.implicitHeight + Theme.pad
    radius: Theme.radius
    color: Theme.panel
    border.width: 1
    border.color: Theme.line

    ColumnLayout {
        id: headColumn
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Theme.pad
        anchors.rightMargin: Theme.pad
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        RowLayout {
            objectName: "nameRow"
            Layout.fillWidth: true
            spacing: Theme.gap

            Text {
                objectName: "appName"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: surface.link && surface.link.appName ? surface.link.appName : "No Stage App"
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font.pixelSize: Theme.title
                font.bold: true
                color: Theme.ink
            }
            LinkMeter {
                objectName: "meter"
                link: surface.link
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.gap

            Text {
                objectName: "engine"
                text: surface.helper.up === true ? "Engine up" : "Engine down"
                textFormat: Text.PlainText
                font.pixelSize: Theme.small
                font.bold: true
                color: surface.helper.up === true ? Theme.good : Theme.trouble
            }
            Text {
                objectName: "phase"
                visible: text !== ""
                text: surface.link && surface.link.appPhase ? surface.link.appPhase : ""
                textFormat: Text.PlainText
                font.pixelSize: Theme.small
                color: Theme.inkDim
            }
            Item {
                Layout.fillWidth: true
            }
            Text {
                objectName: "votes"
                readonly property bool connected: surface.relay.connected === true
                readonly property string session: typeof surface.relay.session === "string"
                                                  ? surface.relay.session : ""
                visible: surface.relay.mode !== undefined && surface.relay.mode !== null
                         && surface.relay.mode !== "off"
                text: !connected ? "Votes offline" : session !== "" ? "Votes " + session : "Votes on"
                textFormat: Text.PlainText
                font.pixelSize: Theme.small
                color: connected ? Theme.good : Theme.calm
            }
        }

        Text {
            objectName: "refusal"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            visible: text !== ""
            text: surface.link && surface.link.lastRefusal ? surface.link.lastRefusal : ""
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font.pixelSize: Theme.small
            color: Theme.attention
        }
    }
}
