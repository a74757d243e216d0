import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// The Settings screen as it stands for now: the way to the open-source notices, which come up
// as a sheet over this screen.
Item {
    id: page
    objectName: "settingsPage"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.pad
        spacing: Theme.gap

        SectionTitle {
            Layout.fillWidth: true
            heading: "SETTINGS"
        }
        BigButton {
            objectName: "licencesButton"
            Layout.fillWidth: true
            label: "Licences"
            onPressedDown: licences.open()
        }
        Item {
            Layout.fillHeight: true
        }
    }

    // Over the whole screen, so it is the last child.
    LicencesSheet {
        id: licences
        objectName: "licencesSheet"
    }
}
