import QtQuick

// Is the far end of a stage link still there: a dot and a word, with the round trip small
// beside it. The meter draws the word the link gives it and nothing more.
Row {
    id: meter

    property var link: null
    property bool showWords: true
    readonly property string state: {
        var word = link ? link.linkState : "off"
        return typeof word === "string" ? word : ""
    }
    // Exact words only. A "poor" link answers, just slowly enough to fail a press, so it is red.
    readonly property color dot: state === "good" ? Theme.good
                                 : state === "slow" ? Theme.attention
                                 : state === "off" ? Theme.calm : Theme.trouble

    spacing: 8

    Rectangle {
        id: dotItem
        objectName: "dot"
        anchors.verticalCenter: parent.verticalCenter
        width: 10
        height: 10
        radius: 5
        color: meter.dot

        // Reconnecting is the one state that changes by itself; a still red dot would read as
        // a verdict rather than a wait.
        SequentialAnimation on opacity {
            running: meter.state === "reconnecting"
            loops: Animation.Infinite
            NumberAnimation { to: 0.25; duration: 500 }
            NumberAnimation { to: 1.0; duration: 500 }
            // A blink cut short would otherwise leave a live link's dot dim.
            onRunningChanged: if (!running) dotItem.opacity = 1.0
        }
    }

    PlainLabel {
        objectName: "word"
        visible: meter.showWords
        anchors.verticalCenter: parent.verticalCenter
        text: meter.state === "good" ? "Live"
              : meter.state === "slow" || meter.state === "poor" ? "Slow"
              : meter.state === "reconnecting" ? "Reconnecting" : "Not connected"
        font.pixelSize: Theme.small
        color: Theme.inkDim
    }

    PlainLabel {
        objectName: "roundTrip"
        readonly property int ms: meter.link && meter.link.roundTripMs > 0 ? meter.link.roundTripMs : 0
        visible: meter.showWords && ms > 0
        anchors.verticalCenter: parent.verticalCenter
        text: ms + " ms"
        font.pixelSize: Theme.small
        font.family: Theme.mono
        color: Theme.calm
    }
}
