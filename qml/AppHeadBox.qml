import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// A part of the stage app's control surface (AppPanel).
// What is loaded, and the two things that can be dead while every button works.
Panel {
    id: head
    objectName: "headBox"

    // The link the meter measures; null for none.
    property var link: null
    property string appName: ""
    property bool engineUp: false
    // The app's own word for where it is; empty hides it.
    property string phase: ""
    // The votes' relay: shown unless it is off, then whether it is connected and its session.
    property bool votesShown: false
    property bool votesConnected: false
    property string votesSession: ""
    // The last refusal; empty hides its line.
    property string refusal: ""

    Layout.fillWidth: true
    implicitHeight: headColumn.implicitHeight + Theme.pad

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

            PlainLabel {
                objectName: "appName"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: head.appName !== "" ? head.appName : "No Stage App"
                maximumLineCount: 1
                elide: Text.ElideRight
                font.pixelSize: Theme.title
                font.bold: true
            }
            LinkMeter {
                objectName: "meter"
                link: head.link
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.gap

            PlainLabel {
                objectName: "engine"
                text: head.engineUp ? "Engine up" : "Engine down"
                font.pixelSize: Theme.small
                font.bold: true
                color: head.engineUp ? Theme.good : Theme.trouble
            }
            PlainLabel {
                objectName: "phase"
                visible: text !== ""
                text: head.phase
                font.pixelSize: Theme.small
                color: Theme.inkDim
            }
            Item {
                Layout.fillWidth: true
            }
            PlainLabel {
                objectName: "votes"
                visible: head.votesShown
                text: Words.votesTag(head.votesConnected, head.votesSession)
                font.pixelSize: Theme.small
                color: head.votesConnected ? Theme.good : Theme.calm
            }
        }

        PlainLabel {
            objectName: "refusal"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            visible: text !== ""
            text: head.refusal
            maximumLineCount: 1
            elide: Text.ElideRight
            font.pixelSize: Theme.small
            color: Theme.attention
        }
    }
}
