import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// The stage app's control surface: which app is loaded and whether it is alive, which page is
// on the wall and whether the page layer is up. One file drives this player's own app (bound
// to stage.app.link) and another player's (bound to the remote proxy); it never asks which.
//
// What it shows is what the player has reported, never what was pressed: a press calls one
// slot of the link, the link marks the command pending (drawn amber here) and the confirmed
// look changes only when the player's answer changes the link's properties. Every page and
// every name comes from the link's lists, and every binding survives a null link.
//
// Lists the link hands out are converted from C++ at each read, so each is read once here at
// panel level and the cells index into it; the cells are made per count, so an announcement
// that changes a value updates them in place instead of building them again.
Item {
    id: panel
    objectName: "appPanel"

    property var link: null
    property bool showTransport: false

    readonly property var health: link && link.health ? link.health : ({})
    readonly property var helper: health.helper ? health.helper : ({})
    readonly property var relay: health.relay ? health.relay : ({})
    readonly property var pages: link && link.pages ? link.pages : []

    // True while the link holds the exact key as pending. Bindings read pendingKeys through
    // this, which notifies; the link's own pending() would be read once and never again.
    function waiting(key) {
        if (!link || !link.pendingKeys)
            return false
        return link.pendingKeys.indexOf(key) >= 0
    }

    // The teams of the app's state in ascending key order. A JavaScript object lists keys
    // that look like numbers first, whatever order the map had, so the order is made here.
    function teamNames() {
        if (!link || !link.scores)
            return []
        return Object.keys(link.scores).sort()
    }

    // The round's answers, in the tally's key order, without its two bookkeeping keys.
    function tallyKeys() {
        if (!link || !link.roundTally)
            return []
        return Object.keys(link.roundTally).sort().filter(function(key) {
            return key !== "total" && key !== "as_of_ms"
        })
    }

    function tallyTotal() {
        if (!link || !link.roundTally || link.roundTally.total === undefined)
            return 0
        return link.roundTally.total
    }

    // A control that names a page is drawn only while that page is up: the app's rule.
    function controlShown(control) {
        if (!control || control.page === undefined || control.page === null || control.page === "")
            return true
        return !!link && link.currentPage === control.page
    }

    // No natural height: the screen that holds the panel gives it one.
    implicitHeight: 0

    Flickable {
        id: scroll
        objectName: "sheetScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: sheet.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: sheet
            objectName: "sheet"
            width: scroll.width
            spacing: Theme.gap

            Text {
                objectName: "notice"
                Layout.fillWidth: true
                text: "New: Stage Apps. Rehearse a show with one before you run it for an audience."
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: Theme.small
                color: Theme.attention
            }

            // What is loaded, and the two things that can be dead while every button works.
            Rectangle {
                id: head
                objectName: "headBox"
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
                            text: panel.link && panel.link.appName ? panel.link.appName : "No Stage App"
                            textFormat: Text.PlainText
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            font.pixelSize: Theme.title
                            font.bold: true
                            color: Theme.ink
                        }
                        LinkMeter {
                            objectName: "meter"
                            link: panel.link
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: Theme.gap

                        Text {
                            objectName: "engine"
                            text: panel.helper.up === true ? "Engine up" : "Engine down"
                            font.pixelSize: Theme.small
                            font.bold: true
                            color: panel.helper.up === true ? Theme.good : Theme.trouble
                        }
                        Text {
                            objectName: "phase"
                            visible: text !== ""
                            text: panel.link && panel.link.appPhase ? panel.link.appPhase : ""
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.small
                            color: Theme.inkDim
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                        Text {
                            objectName: "votes"
                            readonly property bool connected: panel.relay.connected === true
                            readonly property string session: typeof panel.relay.session === "string"
                                                              ? panel.relay.session : ""
                            visible: panel.relay.mode !== undefined && panel.relay.mode !== null
                                     && panel.relay.mode !== "off"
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
                        text: panel.link && panel.link.lastRefusal ? panel.link.lastRefusal : ""
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font.pixelSize: Theme.small
                        color: Theme.attention
                    }
                }
            }

            SectionTitle {
                Layout.fillWidth: true
                heading: "PAGES"
                note: "What is on the wall. A tile lights up when the player says the page changed, not when you press it."
            }

            GridLayout {
                objectName: "pageGrid"
                Layout.fillWidth: true
                columns: Theme.wide ? 4 : 2
                columnSpacing: Theme.gap
                rowSpacing: Theme.gap

                Repeater {
                    id: pageTiles
                    objectName: "pageTiles"
                    model: panel.pages.length

                    delegate: Rectangle {
                        id: tile
                        objectName: "pageTile"
                        required property int index
                        readonly property var entry: panel.pages[index] || ({})
                        readonly property string name: typeof entry.name === "string" ? entry.name : ""
                        readonly property bool on: !!panel.link && panel.link.currentPage === name
                        readonly property bool asking: !!panel.link && panel.link.pendingPage === name
                        readonly property bool wantsRound: entry.needsRound === true

                        // Equal shares: one preferred width for every tile, the rest filled.
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.minimumWidth: 0
                        Layout.preferredHeight: Theme.tap + 8
                        radius: Theme.radius
                        color: on ? Theme.accent : asking ? Theme.raised : Theme.panel
                        border.width: asking ? 2 : 1
                        border.color: asking ? Theme.attention : on ? Theme.accent : Theme.line

                        Column {
                            anchors.centerIn: parent
                            width: tile.width - Theme.pad
                            spacing: 2

                            Text {
                                objectName: "title"
                                width: parent.width
                                text: typeof tile.entry.title === "string" && tile.entry.title !== ""
                                      ? tile.entry.title : tile.name
                                textFormat: Text.PlainText
                                maximumLineCount: 1
                                elide: Text.ElideRight
                                horizontalAlignment: Text.AlignHCenter
                                font.pixelSize: Theme.body
                                font.bold: true
                                color: tile.on ? Theme.inkOn(Theme.accent) : Theme.ink
                            }
                            Text {
                                objectName: "second"
                                width: parent.width
                                visible: tile.asking || tile.wantsRound
                                text: tile.asking ? "asking" : "wants a round"
                                maximumLineCount: 1
                                elide: Text.ElideRight
                                horizontalAlignment: Text.AlignHCenter
                                font.pixelSize: Theme.small
                                color: tile.asking ? Theme.attention
                                       : tile.on ? Theme.subInkOn(Theme.accent) : Theme.inkDim
                            }
                        }

                        MouseArea {
                            objectName: "touch"
                            anchors.fill: parent
                            enabled: !!panel.link
                            onClicked: panel.link.setPage(tile.name, {}, -1)
                        }
                    }
                }
            }

            Text {
                objectName: "noApp"
                Layout.fillWidth: true
                visible: !!panel.link && panel.pages.length === 0
                text: "This show carries no Stage App."
                wrapMode: Text.WordWrap
                font.pixelSize: Theme.body
                color: Theme.inkDim
            }

            SectionTitle {
                Layout.fillWidth: true
                heading: "THE WALL"
                note: "Back to splash takes the page off the wall. It works with the engine dead, because the splash is not drawn by it."
            }

            // Qt 6.4 has no stretch factors: equal shares come from one preferred width each.
            RowLayout {
                objectName: "wallRow"
                Layout.fillWidth: true
                spacing: Theme.gap

                BigButton {
                    objectName: "wallVisible"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.minimumWidth: 0
                    enabled: !!panel.link
                    label: panel.link && panel.link.visible === true ? "Back to splash" : "Show the page"
                    // The reading sits on the button that describes the wall, not on the two
                    // that change it.
                    note: panel.link ? Math.round(Number(panel.link.opacity) * 100) + "% on the wall now" : ""
                    tint: panel.waiting("wall") ? Theme.attention : Theme.raised
                    onPressedDown: panel.link.setVisible(panel.link.visible !== true)
                }
                BigButton {
                    objectName: "wallHalf"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.minimumWidth: 0
                    enabled: !!panel.link
                    label: "Half"
                    onPressedDown: panel.link.setOpacity(0.5)
                }
                BigButton {
                    objectName: "wallFull"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.minimumWidth: 0
                    enabled: !!panel.link
                    label: "Full"
                    onPressedDown: panel.link.setOpacity(1.0)
                }
            }

            Item {
                objectName: "closingSpacer"
                Layout.fillWidth: true
                Layout.preferredHeight: Theme.gap
            }
        }
    }
}
