import QtQuick
import QtQuick.Layouts
import QtQuick.Dialogs
import Kelmarra.Ui
import "folderurl.js" as FolderUrl

// The few things that would otherwise be options nobody at a venue types, each worded as what
// it does to the show: the house fade, the logo, the DMX rate, where the shows live, the paired
// remotes, the two tests that tell whether this machine really works, the licences, the
// version and the way out. Every value is the back end's; the page keeps only which overlay is
// open.
Item {
    id: page
    objectName: "settingsPage"

    // An iPad keeps its shows inside the app, so it gets a door and no path. Only a test sets it.
    property bool desktop: Qt.platform.os !== "ios"

    function chooseShowsFolder(url) {
        stage.showsFolder = String(url)
    }
    function takeFile(url) {
        stage.takeShow(url)
    }
    function openShowsFolder() {
        Qt.openUrlExternally(FolderUrl.folderUrl(stage.showsFolder))
    }
    // Read at the press, so the label, the colour and the action never disagree.
    function pressWallTest() {
        if (stage.wallTestRunning)
            stage.stopWallTest()
        else
            stage.wireTestWall()
    }

    // Only a folder that exists can become the shows folder: there is no typed path.
    FolderDialog {
        id: showsFolderPicker
        objectName: "showsFolderPicker"
        title: "Where the shows are kept"
        onAccepted: page.chooseShowsFolder(selectedFolder)
    }

    FileDialog {
        id: showFilePicker
        objectName: "showFilePicker"
        title: "Open a show"
        nameFilters: ["Show files (*.obshow)"]
        onAccepted: page.takeFile(selectedFile)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.pad
        spacing: 0

        Flickable {
            id: flick
            objectName: "flick"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: sheet.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            // A hidden item takes no room and no spacing in a Column.
            Column {
                id: sheet
                objectName: "sheet"
                width: flick.width
                spacing: Theme.pad

                PlainLabel {
                    text: "Settings"
                    font.pixelSize: Theme.hero
                    font.bold: true
                }

                PickRow {
                    objectName: "fadeRow"
                    width: sheet.width
                    heading: "FADE"
                    note: "The house fade. A clip that carries its own fade keeps it."
                    choices: [
                        {value: 0, label: "Hard cut"},
                        {value: 200, label: "Quick"},
                        {value: 400, label: "Normal"},
                        {value: 800, label: "Slow"},
                        {value: 1500, label: "Very slow"}
                    ]
                    chosen: stage.fadeMs
                    onPicked: function(value) {
                        stage.fadeMs = value
                    }
                }
                PickRow {
                    objectName: "logoRow"
                    width: sheet.width
                    heading: "LOGO"
                    note: "The band's corner logo on the wall. Off here skips it for one gig."
                    choices: [
                        {value: true, label: "Show it"},
                        {value: false, label: "Leave it off"}
                    ]
                    chosen: stage.overlayOn
                    onPicked: function(value) {
                        stage.overlayOn = value
                    }
                }
                PickRow {
                    objectName: "dmxRateRow"
                    width: sheet.width
                    heading: "DMX RATE"
                    note: "Frames a second on the DMX wire. 40 is right for everything. Lower it only for a node that cannot keep up."
                    choices: [
                        {value: 25, label: "25 a second"},
                        {value: 40, label: "40 a second"},
                        {value: 44, label: "44 a second"}
                    ]
                    chosen: stage.framesPerSecond
                    onPicked: function(value) {
                        stage.framesPerSecond = value
                    }
                }

                Column {
                    objectName: "showsFolderSection"
                    visible: page.desktop
                    width: sheet.width
                    spacing: Theme.gap

                    SectionTitle {
                        width: parent.width
                        heading: "SHOWS FOLDER"
                        note: "The folder the Shows screen looks in."
                    }
                    Panel {
                        objectName: "folderBox"
                        width: parent.width
                        height: Math.max(Theme.tap, folderText.implicitHeight + 2 * Theme.pad)

                        // A path is a fact to check, shown whole; it breaks wherever the line ends.
                        PlainLabel {
                            id: folderText
                            objectName: "folderText"
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.margins: Theme.pad
                            anchors.verticalCenter: parent.verticalCenter
                            text: stage.showsFolder
                            color: Theme.inkDim
                            font.pixelSize: Theme.small
                            font.family: Theme.mono
                            wrapMode: Text.WrapAnywhere
                        }
                    }
                    // Side by side, unless a phone-wide column would cut "Open this folder" short.
                    GridLayout {
                        width: parent.width
                        columns: width >= 480 ? 2 : 1
                        columnSpacing: Theme.gap
                        rowSpacing: Theme.gap

                        TouchButton {
                            objectName: "changeFolderButton"
                            wide: true
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            label: "Change..."
                            onPressedDown: showsFolderPicker.open()
                        }
                        TouchButton {
                            objectName: "openFolderButton"
                            wide: true
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            label: "Open this folder"
                            onPressedDown: page.openShowsFolder()
                        }
                    }
                }

                Column {
                    objectName: "iPadShowsSection"
                    visible: !page.desktop
                    width: sheet.width
                    spacing: Theme.gap

                    SectionTitle {
                        width: parent.width
                        heading: "SHOWS"
                        note: "A show is copied into Kelmarra when you open it, so the file it arrived as can be moved or deleted afterwards."
                    }
                    PlainLabel {
                        objectName: "showCount"
                        width: parent.width
                        text: stage.iPadShowsSentence
                        color: Theme.inkDim
                        wrapMode: Text.WordWrap
                    }
                    TouchButton {
                        objectName: "importShowButton"
                        wide: true
                        width: parent.width
                        label: "Open a show from Files..."
                        tint: Theme.accent
                        onPressedDown: showFilePicker.open()
                    }
                    PlainLabel {
                        width: parent.width
                        text: "A .obshow shared to Kelmarra from Mail, AirDrop or iCloud Drive arrives the same way."
                        color: Theme.inkDim
                        font.pixelSize: Theme.small
                        wrapMode: Text.WordWrap
                    }
                }

                // Built only with a stage app in the show; it reads the app itself.
                Loader {
                    objectName: "remotesSlot"
                    active: stage.app.present
                    visible: active
                    width: sheet.width
                    sourceComponent: RemotesPanel {}
                }

                Column {
                    objectName: "developerSection"
                    width: sheet.width
                    spacing: Theme.gap

                    SectionTitle {
                        width: parent.width
                        heading: "DEVELOPER"
                        note: "Not for a gig. Test Art-Net sends a known pattern on universes 0 to 3 for a listener on the network; Test the wall plays a short film on the projector, or here when none is plugged in."
                    }
                    TouchButton {
                        objectName: "artNetWireTestButton"
                        wide: true
                        width: parent.width
                        label: "Test Art-Net"
                        onPressedDown: stage.wireTestArtNet()
                    }
                    TouchButton {
                        objectName: "wallTestButton"
                        wide: true
                        width: parent.width
                        label: stage.wallTestRunning ? "Stop the wall test" : "Test the wall"
                        tint: stage.wallTestRunning ? Theme.attention : Theme.raised
                        onPressedDown: page.pressWallTest()
                    }
                }

                TouchButton {
                    objectName: "licencesButton"
                    wide: true
                    width: sheet.width
                    label: "Licences"
                    onPressedDown: licences.open()
                }

                PlainLabel {
                    objectName: "versionLine"
                    text: Words.versionLine(stage.version)
                    color: Theme.inkDim
                    font.pixelSize: Theme.small
                }

                TouchButton {
                    objectName: "closeButton"
                    wide: true
                    width: sheet.width
                    label: "Close Kelmarra"
                    onPressedDown: stage.quitPlayer()
                }

                // Room to scroll the last button clear of the bottom edge.
                Item {
                    width: sheet.width
                    height: Theme.tap
                }
            }
        }
    }

    // Over the whole screen, so it is the last child.
    LicencesSheet {
        id: licences
        objectName: "licencesSheet"
    }
}
