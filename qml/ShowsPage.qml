import QtQuick
import QtQuick.Layouts
import QtQuick.Dialogs
import Kelmarra.Ui
import "folderurl.js" as FolderUrl

// The shows this machine knows, the one on stage marked, and the door new shows come in by.
// Every way in (the file picker, the folder picker, a drop) hands what it was given to the
// back end, which copies the show into the shows folder; the show is then offered here behind
// the one question the screens ever ask, because loading it restarts the player.
Item {
    id: page
    objectName: "showsPage"

    // The show about to be loaded, exactly as it came; not empty while the question is up.
    property string pendingFolder: ""
    property string pendingName: ""
    // An iPad shows no paths and has its Files app for folders. Only a test sets this.
    property bool desktop: Qt.platform.os !== "ios"
    // A row's Load button; where the name beside it would get less than this, it goes under.
    readonly property int loadWidth: 172

    // A show held by the back end since it was brought in, read here once: the page may have
    // been built after the show arrived, and the clear makes sure it is asked about only once.
    function claimTakenShow() {
        if (stage.takenShowFolder === "")
            return
        pendingName = stage.takenShowName
        pendingFolder = stage.takenShowFolder
        stage.clearTakenShow()
    }

    function offer(name, folder) {
        pendingName = name
        pendingFolder = folder
    }

    function notNow() {
        pendingFolder = ""
        pendingName = ""
    }

    function loadIt() {
        const folder = pendingFolder
        pendingFolder = ""
        pendingName = ""
        stage.loadShow(folder)
    }

    // The pickers' answers and a drop: the first of the URLs, as they came.
    function takeFile(url) {
        stage.takeShow(url)
    }
    function takeDrop(urls) {
        if (urls && urls.length > 0)
            stage.takeShow(urls[0])
    }

    function openShowsFolder() {
        Qt.openUrlExternally(FolderUrl.folderUrl(stage.showsFolder))
    }

    Component.onCompleted: claimTakenShow()

    Connections {
        target: stage
        function onTakenShowChanged() {
            page.claimTakenShow()
        }
    }

    FileDialog {
        id: showFilePicker
        objectName: "showFilePicker"
        title: "Open a show"
        nameFilters: ["Show files (*.obshow)"]
        onAccepted: page.takeFile(selectedFile)
    }

    FolderDialog {
        id: showFolderPicker
        objectName: "showFolderPicker"
        title: "Open a show folder"
        onAccepted: page.takeFile(selectedFolder)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.pad
        spacing: Theme.gap

        PlainLabel {
            text: "Shows"
            font.pixelSize: Theme.hero
            font.bold: true
        }

        Panel {
            objectName: "emptyPanel"
            visible: stage.shows.length === 0
            Layout.fillWidth: true
            Layout.preferredHeight: empty.implicitHeight + 2 * Theme.pad

            Column {
                id: empty
                objectName: "empty"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: Theme.pad
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.gap

                PlainLabel {
                    width: empty.width
                    text: "No shows here yet."
                    font.pixelSize: Theme.title
                    font.bold: true
                    wrapMode: Text.WordWrap
                }
                PlainLabel {
                    width: empty.width
                    text: "Export a show from Ostrabell, then open it here."
                    color: Theme.inkDim
                    wrapMode: Text.WordWrap
                }
                TouchButton {
                    objectName: "emptyOpenButton"
                    wide: true
                    width: Math.min(empty.width, 260)
                    label: "Open a show"
                    tint: Theme.accent
                    inkColour: Theme.litInk
                    onPressedDown: showFilePicker.open()
                }
            }
        }

        // Takes the rest of the height even when empty, so the section below stays at the foot.
        ListView {
            id: list
            objectName: "list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: Theme.gap
            boundsBehavior: Flickable.StopAtBounds
            model: stage.shows

            delegate: Rectangle {
                id: showRow
                required property var modelData
                readonly property bool loaded: modelData.loaded === true
                readonly property bool opens: modelData.opens === true
                // A phone-wide row: beside Load the name had a third of the row and was cut
                // to its first word or two. There Load goes under the name and the subtitle.
                readonly property bool stacked: width - 2 * Theme.pad - Theme.gap - page.loadWidth < page.loadWidth

                objectName: "showRow"
                width: ListView.view.width
                height: Math.max(Theme.tap + 24, row.implicitHeight + 2 * Theme.pad)
                radius: Theme.radius
                border.width: 1
                border.color: loaded ? Theme.accent : Theme.line
                color: loaded ? Theme.raised : Theme.panel

                GridLayout {
                    id: row
                    objectName: "row"
                    anchors.fill: parent
                    anchors.margins: Theme.pad
                    columns: 2
                    rowSpacing: Theme.gap
                    columnSpacing: Theme.gap

                    ColumnLayout {
                        Layout.row: 0
                        Layout.column: 0
                        Layout.fillWidth: true
                        spacing: 2

                        // Names and reasons come from show files: drawn as written, never as
                        // markup. The name is what the row is picked by, so it wraps rather
                        // than lose its end; its width comes from the row, not from its words.
                        PlainLabel {
                            objectName: "showName"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 0
                            text: showRow.modelData.name
                            font.pixelSize: Theme.title
                            font.bold: true
                            wrapMode: Text.Wrap
                        }
                        PlainLabel {
                            objectName: "showSubtitle"
                            Layout.fillWidth: true
                            text: showRow.modelData.subtitle
                            color: showRow.opens ? Theme.inkDim : Theme.trouble
                            font.pixelSize: Theme.small
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }
                    TouchButton {
                        objectName: "loadButton"
                        wide: true
                        visible: !showRow.loaded && showRow.opens
                        Layout.row: showRow.stacked ? 1 : 0
                        Layout.column: showRow.stacked ? 0 : 1
                        Layout.preferredWidth: page.loadWidth
                        label: "Load"
                        tint: Theme.accent
                        inkColour: Theme.litInk
                        onPressedDown: page.offer(showRow.modelData.name, showRow.modelData.folder)
                    }
                    PlainLabel {
                        objectName: "onNow"
                        visible: showRow.loaded
                        Layout.row: 0
                        Layout.column: 1
                        text: "ON NOW"
                        color: Theme.good
                        font.pixelSize: Theme.small
                        font.bold: true
                    }
                }
            }
        }

        SectionTitle {
            Layout.fillWidth: true
            heading: "ADD A SHOW"
            note: "Pick the .obshow file Ostrabell exported, or drop it anywhere on this page."
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.gap

            TouchButton {
                objectName: "openShowButton"
                wide: true
                Layout.fillWidth: true
                label: "Open a show"
                tint: Theme.accent
                inkColour: Theme.litInk
                onPressedDown: showFilePicker.open()
            }
            TouchButton {
                objectName: "rescanButton"
                wide: true
                Layout.preferredWidth: 150
                label: "Rescan"
                onPressedDown: stage.lookAgain()
            }
        }

        // Second roads, so words rather than buttons, but each a full thumb tall. They sit at
        // the left and take the next line where they do not fit side by side: in a row with a
        // filler they asked 13 px more than a 360-wide page has and pushed everything on the
        // page against its right edge.
        Flow {
            objectName: "folderLinks"
            visible: page.desktop
            Layout.fillWidth: true
            spacing: Theme.pad

            PlainLabel {
                objectName: "openFolderLink"
                height: Theme.tap
                text: "Open a show folder"
                color: Theme.accent
                verticalAlignment: Text.AlignVCenter

                MouseArea {
                    anchors.fill: parent
                    onClicked: showFolderPicker.open()
                }
            }
            PlainLabel {
                objectName: "openShowsFolderLink"
                height: Theme.tap
                text: "Open the shows folder"
                color: Theme.accent
                verticalAlignment: Text.AlignVCenter

                MouseArea {
                    anchors.fill: parent
                    onClicked: page.openShowsFolder()
                }
            }
        }
    }

    DropArea {
        id: drop
        objectName: "drop"
        anchors.fill: parent
        onDropped: function(event) {
            page.takeDrop(event.hasUrls ? event.urls : [])
        }

        Rectangle {
            objectName: "dropLayer"
            anchors.fill: parent
            visible: drop.containsDrag
            color: Theme.shade
            border.width: 2
            border.color: Theme.accent
            radius: Theme.radius

            PlainLabel {
                anchors.centerIn: parent
                width: parent.width - 2 * Theme.pad
                horizontalAlignment: Text.AlignHCenter
                text: "Drop a .obshow here"
                font.pixelSize: Theme.big
                font.bold: true
                wrapMode: Text.WordWrap
            }
        }
    }

    // The one question of the screens, over everything; nothing under it can be pressed.
    Rectangle {
        objectName: "confirmLayer"
        anchors.fill: parent
        visible: page.pendingFolder !== ""
        color: Theme.shade

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: function(wheel) {
                wheel.accepted = true
            }
        }

        Panel {
            anchors.centerIn: parent
            width: Math.min(page.width - 2 * Theme.pad, 520)
            height: box.implicitHeight + 2 * Theme.pad

            ColumnLayout {
                id: box
                objectName: "box"
                anchors.centerIn: parent
                width: parent.width - 2 * Theme.pad
                spacing: Theme.gap

                PlainLabel {
                    objectName: "question"
                    Layout.fillWidth: true
                    text: Words.loadQuestion(page.pendingName)
                    font.pixelSize: Theme.big
                    font.bold: true
                    wrapMode: Text.Wrap
                }
                // Two shows of one name from two sticks differ only here.
                PlainLabel {
                    objectName: "pendingFolder"
                    visible: page.desktop
                    Layout.fillWidth: true
                    text: page.pendingFolder
                    color: Theme.inkDim
                    font.pixelSize: Theme.small
                    font.family: Theme.mono
                    wrapMode: Text.WrapAnywhere
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: "Kelmarra restarts on it. The stage goes dark for a moment."
                    color: Theme.inkDim
                    wrapMode: Text.WordWrap
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.gap

                    TouchButton {
                        objectName: "notNowButton"
                        wide: true
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        label: "Not now"
                        onPressedDown: page.notNow()
                    }
                    TouchButton {
                        objectName: "loadItButton"
                        wide: true
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        label: "Load it"
                        tint: Theme.accent
                        inkColour: Theme.litInk
                        onPressedDown: page.loadIt()
                    }
                }
            }
        }
    }
}
