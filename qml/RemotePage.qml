import QtQuick
import QtQuick.Layouts

// The Remote screen: find the players on the band's network, pair with one, and drive its show
// through the same App panel as this machine's own. The proxy and the directory belong to the
// stage app controller and outlive the page; the page only switches the directory's probes on
// for as long as it exists, so a link being driven goes on while another screen is up.
Item {
    id: page
    objectName: "remotePage"

    readonly property var remote: stage && stage.app ? stage.app.remote : null
    readonly property var directory: stage && stage.app ? stage.app.directory : null
    readonly property bool driving: remote !== null && remote !== undefined && remote.wanted === true

    // The directory's list, read once here for every row.
    readonly property var players: directory && directory.players ? directory.players : []

    // Kept for the destruction: the context may be going by then.
    property var discoveringOn: null

    Component.onCompleted: {
        if (directory) {
            discoveringOn = directory
            directory.setDiscovering(true)
        }
    }
    Component.onDestruction: {
        if (discoveringOn)
            discoveringOn.setDiscovering(false)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.pad
        spacing: Theme.gap

        RowLayout {
            objectName: "remoteBar"
            Layout.fillWidth: true
            spacing: Theme.gap

            PlainLabel {
                objectName: "remoteTitle"
                Layout.fillWidth: true
                text: !page.driving ? "Remote"
                      : page.remote.playerTitle ? page.remote.playerTitle : "A player"
                font.pixelSize: Theme.hero
                font.bold: true
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            LinkMeter {
                objectName: "remoteMeter"
                visible: page.driving
                link: page.driving ? page.remote : null
            }
            Rectangle {
                objectName: "leaveButton"
                visible: page.driving
                Layout.preferredWidth: 120
                Layout.preferredHeight: Theme.tap
                radius: Theme.radius
                color: Theme.raised
                border.width: 1
                border.color: Theme.line
                PlainLabel {
                    anchors.centerIn: parent
                    text: "Leave"
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: stage.app.disconnectRemote()
                }
            }
        }

        PlainLabel {
            objectName: "newNotice"
            Layout.fillWidth: true
            text: "New: driving another player from here. Pair and try it at a rehearsal before you need it."
            color: Theme.attention
            font.pixelSize: Theme.small
            wrapMode: Text.WordWrap
        }

        PlainLabel {
            objectName: "watchNotice"
            Layout.fillWidth: true
            visible: page.driving && page.remote.readOnly === true
            text: "This device is paired to watch. Every control is refused."
            color: Theme.attention
            font.pixelSize: Theme.small
            elide: Text.ElideRight
            maximumLineCount: 1
        }

        Loader {
            objectName: "drivingHalf"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: page.driving
            active: page.driving
            sourceComponent: AppPanel {
                link: page.remote
                showTransport: true
            }
        }

        Flickable {
            id: finding
            objectName: "findingHalf"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !page.driving
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            contentWidth: width
            contentHeight: column.implicitHeight

            Column {
                id: column
                width: finding.width
                spacing: Theme.gap

                PlainLabel {
                    objectName: "liveLinkNotice"
                    width: parent.width
                    visible: page.remote !== null && page.remote !== undefined
                             && page.remote.liveLinkAvailable === false
                    text: "This build of Kelmarra cannot hold a live link to another player. It can still pair with one."
                    color: Theme.attention
                    font.pixelSize: Theme.small
                    wrapMode: Text.WordWrap
                }

                SectionTitle {
                    width: parent.width
                    heading: "PLAYERS"
                    note: "Everything answering on this network, and every player this machine has paired with before."
                }

                Repeater {
                    objectName: "playerRows"
                    model: page.players

                    Rectangle {
                        id: row
                        objectName: "playerRow"
                        required property var modelData
                        width: column.width
                        height: Theme.tap + 14
                        radius: Theme.radius
                        color: Theme.panel
                        border.width: 1
                        border.color: modelData.paired ? Theme.accent : Theme.line

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: Theme.pad
                            anchors.rightMargin: Theme.pad
                            spacing: Theme.gap

                            Rectangle {
                                objectName: "onlineDot"
                                Layout.alignment: Qt.AlignVCenter
                                Layout.preferredWidth: 10
                                Layout.preferredHeight: 10
                                radius: 5
                                color: row.modelData.online ? Theme.good : Theme.calm
                            }
                            Column {
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignVCenter
                                spacing: 2
                                PlainLabel {
                                    objectName: "playerName"
                                    width: parent.width
                                    text: row.modelData.name ? row.modelData.name : row.modelData.address
                                    font.bold: true
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                }
                                PlainLabel {
                                    objectName: "playerDetails"
                                    width: parent.width
                                    text: row.modelData.details
                                    color: Theme.inkDim
                                    font.pixelSize: Theme.small
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                }
                            }
                            Rectangle {
                                objectName: "driveButton"
                                visible: row.modelData.paired === true
                                Layout.alignment: Qt.AlignVCenter
                                Layout.preferredWidth: 110
                                Layout.preferredHeight: Theme.tap
                                radius: Theme.radius
                                color: Theme.accent
                                PlainLabel {
                                    anchors.centerIn: parent
                                    text: "Drive"
                                    color: Theme.inkOn(Theme.accent)
                                    font.pixelSize: Theme.small
                                    font.bold: true
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: stage.app.connectRemote(row.modelData.playerId)
                                }
                            }
                            Rectangle {
                                objectName: "forgetButton"
                                visible: row.modelData.paired === true
                                Layout.alignment: Qt.AlignVCenter
                                Layout.preferredWidth: 92
                                Layout.preferredHeight: Theme.tap
                                radius: Theme.radius
                                color: Theme.raised
                                border.width: 1
                                border.color: Theme.line
                                PlainLabel {
                                    anchors.centerIn: parent
                                    text: "Forget"
                                    color: Theme.inkDim
                                    font.pixelSize: Theme.small
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: page.directory.forget(row.modelData.playerId)
                                }
                            }
                        }
                    }
                }

                PlainLabel {
                    objectName: "emptyLine"
                    width: parent.width
                    visible: page.players.length === 0
                    text: "Nothing found yet. A player shows its code on its own Tonight screen, under Remotes."
                    color: Theme.inkDim
                    wrapMode: Text.WordWrap
                }

                SectionTitle {
                    width: parent.width
                    heading: "PAIR WITH ONE"
                    note: "Scan the player's code with a camera, or paste the whole link here. The secret is in the part after the hash and never leaves this machine."
                }
                Field {
                    id: linkField
                    objectName: "linkField"
                    width: parent.width
                    font.pixelSize: Theme.small
                    placeholderText: "http://192.168.1.20:7781/r#p=..."
                }
                TouchButton {
                    objectName: "pairLinkButton"
                    wide: true
                    width: parent.width
                    label: "Pair with that link"
                    tint: Theme.accent
                    enabled: linkField.text.length > 0
                    onPressedDown: {
                        page.directory.pairWithUrl(linkField.text, nameField.text)
                        linkField.text = ""
                    }
                }

                SectionTitle {
                    width: parent.width
                    heading: "OR BY PIN"
                    note: "For the camera that will not focus. The player shows a six digit PIN beside its code. A player on a port other than 7781 is typed with it, as 192.168.1.20:7782."
                }
                Row {
                    width: parent.width
                    spacing: Theme.gap
                    Field {
                        id: addressField
                        objectName: "addressField"
                        width: parent.width - pinField.width - parent.spacing
                        font.pixelSize: Theme.small
                        placeholderText: "192.168.1.20"
                    }
                    Field {
                        id: pinField
                        objectName: "pinField"
                        width: 140
                        maximumLength: 6
                        inputMethodHints: Qt.ImhDigitsOnly
                        font.pixelSize: Theme.small
                        font.family: Theme.mono
                        placeholderText: "123456"
                    }
                }
                Row {
                    width: parent.width
                    spacing: Theme.gap
                    TouchButton {
                        objectName: "lookUpButton"
                        wide: true
                        width: (parent.width - parent.spacing) / 2
                        label: "What is there?"
                        enabled: addressField.text.length > 0
                        onPressedDown: page.directory.lookUp(addressField.text, 0)
                    }
                    TouchButton {
                        objectName: "pairPinButton"
                        wide: true
                        width: (parent.width - parent.spacing) / 2
                        label: "Pair by PIN"
                        tint: Theme.accent
                        enabled: addressField.text.length > 0 && pinField.text.length === 6
                        onPressedDown: {
                            page.directory.pairWithPin(addressField.text, 0, pinField.text, nameField.text, "operator")
                            pinField.text = ""
                        }
                    }
                }

                SectionTitle {
                    width: parent.width
                    heading: "THIS DEVICE IS CALLED"
                    note: "The name the other player's activity log shows beside everything this machine does."
                }
                Field {
                    id: nameField
                    objectName: "nameField"
                    width: parent.width
                    text: "Kelmarra"
                }

                PlainLabel {
                    objectName: "noteLine"
                    width: parent.width
                    visible: text !== ""
                    text: page.directory && page.directory.note ? page.directory.note : ""
                    color: Theme.attention
                    font.pixelSize: Theme.small
                    wrapMode: Text.WordWrap
                }
                Item {
                    width: 1
                    height: Theme.tap
                }
            }
        }
    }
}
