import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// The Shows screen as it stands for now: it claims the show the back end brought in, so the
// confirmation is answered here whichever screen started the import.
Item {
    id: page
    objectName: "showsPage"

    property string takenName: ""
    property string takenFolder: ""

    function claimTakenShow() {
        if (stage.takenShowFolder === "")
            return
        takenName = stage.takenShowName
        takenFolder = stage.takenShowFolder
        stage.clearTakenShow()
    }

    Component.onCompleted: claimTakenShow()

    Connections {
        target: stage
        function onTakenShowChanged() {
            page.claimTakenShow()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.pad
        spacing: Theme.gap

        SectionTitle {
            Layout.fillWidth: true
            heading: "SHOWS"
        }
        Text {
            objectName: "takenShow"
            Layout.fillWidth: true
            visible: page.takenFolder !== ""
            text: "Brought in: " + page.takenName
            textFormat: Text.PlainText
            color: Theme.ink
            font.pixelSize: Theme.title
            wrapMode: Text.WordWrap
        }
        Item {
            Layout.fillHeight: true
        }
    }
}
