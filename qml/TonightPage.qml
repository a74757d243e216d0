import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// The Tonight screen as it stands for now: the stage app's link and the show check's eight
// answers, worked out by the back end.
Item {
    id: page
    objectName: "tonightPage"

    Flickable {
        id: scroll
        anchors.fill: parent
        anchors.margins: Theme.pad
        contentWidth: width
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: scroll.width
            spacing: Theme.gap

            SectionTitle {
                Layout.fillWidth: true
                heading: "SHOW CHECK"
            }
            LinkMeter {
                objectName: "appLink"
                link: stage.app.link
            }
            GridLayout {
                Layout.fillWidth: true
                columns: Theme.wide ? 4 : 2
                rowSpacing: Theme.gap
                columnSpacing: Theme.gap

                Repeater {
                    objectName: "showCheck"
                    model: stage.app.showCheck

                    // Tiles of one row share its height, so their edges line up.
                    delegate: StatusTile {
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.preferredWidth: 1
                        fact: modelData
                    }
                }
            }
        }
    }
}
