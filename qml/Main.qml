import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmarra.Ui

// The screens' one window. It works out its shape from its own size and hands it to Theme,
// keeps which screen is up by name, puts the navigation under the thumb (a bar) or down the
// left (a rail), shows one page at a time, and shows the back end's latest words for four
// seconds. Pages are built with nothing set on them and destroyed when another is shown.
ApplicationWindow {
    id: root

    // The screen that is up, by name; the back end picks the first one.
    property string page: startPage

    readonly property bool low: height < 560
    // What a bottom bar costs is height: a short window keeps the rail down to 560 wide.
    readonly property bool narrow: low ? width < 560 : width < 760
    readonly property bool compact: narrow || low
    // Four across is worth taking on a short window even below 1100: it saves a row.
    readonly property bool wide: width >= 1100 || (width >= 700 && low)

    // The words on the feedback line; the line shows while this is not empty.
    property string flash: ""

    // Theme keeps its defaults until the window is complete, then follows the window's shape.
    property bool shapeReady: false

    width: startWidth > 0 ? startWidth : 420
    height: startHeight > 0 ? startHeight : 860
    minimumWidth: 320
    minimumHeight: 480
    visible: true
    title: "Kelmarra"
    color: Theme.bg

    onCompactChanged: if (shapeReady) Theme.compact = compact
    onWideChanged: if (shapeReady) Theme.wide = wide
    onLowChanged: if (shapeReady) Theme.low = low
    Component.onCompleted: {
        Theme.compact = compact
        Theme.wide = wide
        Theme.low = low
        shapeReady = true
    }

    Connections {
        target: stage

        function onSaid(words) {
            root.flash = words
            flashTimer.restart()
        }
        // Bringing a show in and loading it are two decisions; the second is made on Shows.
        function onShowTaken(name, folder) {
            root.page = "shows"
        }
    }

    // Qt's file picker's controls, drawn unseen (PickerWarmUp): the screen host makes them
    // once the window is made and lets them go when its first frame is done.
    Loader {
        id: pickerWarmUp
        objectName: "pickerWarmUp"
        z: -1
        active: false
        sourceComponent: PickerWarmUp {}
    }

    Timer {
        id: flashTimer
        interval: 4000
        onTriggered: root.flash = ""
    }

    GridLayout {
        anchors.fill: parent
        // Qt 6.4 knows no safe-area insets: every margin is 0.
        columns: root.narrow ? 1 : 2
        rows: root.narrow ? 2 : 1
        rowSpacing: 0
        columnSpacing: 0

        NavBar {
            id: rail
            objectName: "rail"
            visible: !root.narrow
            vertical: true
            current: root.page
            Layout.row: 0
            Layout.column: 0
            Layout.fillHeight: true
            Layout.preferredWidth: 168
            onPicked: function(name) {
                root.page = name
            }
        }

        // The page and, floating over its top, the feedback line. The line takes no room from
        // the page in any shape: a page that moved down for four seconds and back again put
        // another control under a thumb aimed at the one that had been there. A page whose top
        // must read while the line shows keeps Theme.feedbackLine clear there for good.
        Item {
            id: screenColumn
            objectName: "screenColumn"
            Layout.row: 0
            Layout.column: root.narrow ? 0 : 1
            Layout.fillWidth: true
            Layout.fillHeight: true

            Loader {
                id: pages
                objectName: "pages"
                anchors.fill: parent
                // Qt 6.4 knows no safe-area insets: no bottom margin.
                sourceComponent: {
                    switch (root.page) {
                    case "shows": return showsPage
                    case "tonight": return tonightPage
                    case "lights": return lightsPage
                    case "remote": return remotePage
                    case "settings": return settingsPage
                    default: return runningPage
                    }
                }
            }

            // At the top, never at the bottom, where BLACKOUT lives. It takes no press: a tap on
            // it reaches the control underneath, which it is only covering for a moment, and
            // clears the line so that what it covered shows again at once.
            Rectangle {
                id: flashBar
                objectName: "flashBar"
                visible: root.flash !== ""
                z: 10
                width: parent.width
                height: Math.max(Theme.feedbackLine, flashText.implicitHeight + Theme.feedbackMargins)
                color: Theme.raised

                // Its lower edge, so the line reads as lying over the page, not as part of it.
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 1
                    color: Theme.line
                }

                // Another machine's words: shown as written, never as markup. An instruction
                // (where to point a head, what to look at) is read whole, so it wraps.
                PlainLabel {
                    id: flashText
                    objectName: "flashText"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: Theme.pad
                    anchors.rightMargin: Theme.pad
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.flash
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    verticalAlignment: Text.AlignVCenter
                }

                MouseArea {
                    objectName: "flashTouch"
                    anchors.fill: parent
                    onPressed: function(mouse) {
                        mouse.accepted = false
                        root.flash = ""
                    }
                }
            }
        }

        NavBar {
            id: bar
            objectName: "bar"
            visible: root.narrow
            vertical: false
            current: root.page
            Layout.row: 1
            Layout.column: 0
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.tap + 18
            onPicked: function(name) {
                root.page = name
            }
        }
    }

    Component {
        id: showsPage
        ShowsPage {}
    }
    Component {
        id: tonightPage
        TonightPage {}
    }
    Component {
        id: runningPage
        RunningPage {}
    }
    Component {
        id: settingsPage
        SettingsPage {}
    }
    Component {
        id: lightsPage
        LightsPage {}
    }
    Component {
        id: remotePage
        RemotePage {}
    }
}
