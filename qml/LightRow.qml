import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// One light of tonight's room: what it is and where it answers, the tags of what tonight
// says about it, and, once tapped, its verbs and their panels. A delegate of the screen's list:
// made when it scrolls into view and dropped when it scrolls far out, so whatever it must keep
// (open, which panel, what was typed) is the rows model's, and the search the screen's. It
// shows what it is handed and says what was pressed; the screen decides what a press does.
Rectangle {
    id: lightRow

    // The light's fields and the row's state, each a role of the rows model, so a change
    // notifies only the bindings that read that field.
    required property int index
    required property string rigId
    required property string fixtureId
    required property string label
    required property string rigName
    required property string words
    required property string profileId
    required property string calibrated
    required property int universe
    required property int address
    required property int footprint
    required property bool absent
    required property bool swapped
    required property bool extra
    required property bool changed
    required property bool canCalibrate
    required property bool needsStage
    required property bool open
    // The panel the open row shows; empty while folded.
    required property string panel
    required property bool flashing
    // The verbs of a row, before and after the words "Needs the stage size.": each {name,
    // shown (this light offers it), label, on, accent}.
    required property var verbs
    required property var lastVerbs
    // The rig's name beside the light's: only once a venue can hold lights of two rigs.
    property bool showRigName: false
    // The open row's model search and what it found, kept by the screen: a row made again
    // while scrolling shows them as they were.
    property string swapQuery: ""
    property var swapResults: []
    // What the search found, as the panel lists it: empty, not undefined, while the screen
    // that hands it over is being taken down.
    readonly property var found: swapResults ? swapResults : []
    // What the fixture library holds, in words, for the search's empty field.
    property string catalogWords: ""
    // Reads what was typed into a field of the open row before it was made again:
    // typedOr(field, shown) gives shown when nothing was.
    property var typedOr: function(field, shown) { return shown }
    // The light as the panels read it: the fields above.
    readonly property Item light: lightRow

    // The header was tapped: open or fold the row.
    signal toggled()
    // A verb's button, by the verb's name.
    signal verbPressed(string name)
    // A panel's Back: the verbs again.
    signal backPressed()
    // The model search's words, as typed.
    signal searched(string text)
    signal modelChosen(string profileId)
    signal addressSet(string universe, string address)
    signal extraAdded(string address)
    // A field of a panel was typed into, for a row made again to show.
    signal typed(string field, string text)

    objectName: "lightRow"
    height: rowBox.implicitHeight + 2 * Theme.pad
    radius: Theme.radius
    color: open ? Theme.raised : Theme.panel
    border.color: flashing ? Theme.attention : changed ? Theme.accent : Theme.line
    border.width: flashing || changed ? 2 : 1
    opacity: absent ? 0.55 : 1.0

    // The whole header, margins included, opens and folds the row; it lies under the
    // column, so the buttons of the verbs and panels take their own presses.
    MouseArea {
        objectName: "headerTouch"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: headerRow.height + 2 * Theme.pad
        onClicked: function(mouse) { lightRow.toggled() }
    }

    ColumnLayout {
        id: rowBox
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Theme.pad
        anchors.rightMargin: Theme.pad
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.gap

        RowLayout {
            id: headerRow
            Layout.fillWidth: true
            // With its margins the header is a thumb high even where the type is small.
            Layout.minimumHeight: Theme.tap - 2 * Theme.pad
            spacing: Theme.gap

            // A column, not a layout: a layout that hands a wrapping text a new width while it
            // lays itself out keeps the text's height from before, and a row made narrow and
            // widened kept a title two lines high, its second line on the border. The column
            // reads the heights once the texts have wrapped at their width.
            Column {
                id: titles
                // The width the header will give the titles, known when the row is made: the
                // list reads a new row's height at once and guesses the rows it has not made from
                // it, so a row first laid out at no width (its titles two lines high) made the
                // sheet too high until the list had made every row.
                readonly property real wanted: Math.max(0, lightRow.width - 2 * Theme.pad
                                                        - tailWidth(absentTag) - tailWidth(swappedTag)
                                                        - tailWidth(extraTag) - tailWidth(calibratedTag)
                                                        - tailWidth(flashingTag) - tailWidth(arrow))
                function tailWidth(item) { return item.visible ? item.implicitWidth + headerRow.spacing : 0 }

                Layout.fillWidth: true
                Layout.preferredWidth: 1
                spacing: 2

                // Two lines each before they give up: on a phone one line cut the rig's
                // name from every title and the address from the longer models.
                PlainLabel {
                    objectName: "rowTitle"
                    width: titles.wanted
                    text: Words.lightTitle(lightRow.label, lightRow.rigName, lightRow.showRigName)
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.pixelSize: Theme.title
                    font.bold: true
                }
                PlainLabel {
                    objectName: "rowWords"
                    width: titles.wanted
                    text: lightRow.words
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.pixelSize: Theme.small
                    color: Theme.inkDim
                }
            }

            Tag {
                id: absentTag
                objectName: "absentTag"
                text: lightRow.absent ? "NOT HERE" : ""
                tint: Theme.troubleWash
                ink: Theme.trouble
            }
            Tag {
                id: swappedTag
                objectName: "swappedTag"
                text: lightRow.swapped ? "SWAPPED" : ""
                tint: Theme.accent
                ink: Theme.accentInk
            }
            Tag {
                id: extraTag
                objectName: "extraTag"
                text: lightRow.extra ? "EXTRA" : ""
                tint: Theme.accent
                ink: Theme.accentInk
            }
            Tag {
                id: calibratedTag
                objectName: "calibratedTag"
                text: lightRow.calibrated !== "" ? "CALIBRATED" : ""
                tint: Theme.good
                ink: Theme.accentInk
            }
            Tag {
                id: flashingTag
                objectName: "flashingTag"
                text: lightRow.flashing ? "FLASHING" : ""
                tint: Theme.attention
                ink: Theme.attentionInk
            }

            // Without the arrow a row reads as a label and a model number, not a control.
            PlainLabel {
                id: arrow
                objectName: "arrow"
                text: lightRow.open ? "\u25B2" : "\u25BC"
                font.pixelSize: Theme.small
                color: lightRow.open ? Theme.accent : Theme.calm
            }
        }

        // The verbs, made while the row is open: a room of hundreds of rows, each with its
        // buttons made up front, held the show's ticks for seconds when the screen opened.
        Flow {
            objectName: "verbs"
            visible: lightRow.open && lightRow.panel === "verbs"
            Layout.fillWidth: true
            spacing: Theme.gap

            Repeater {
                model: lightRow.open ? lightRow.verbs : []
                delegate: verbButton
            }
            PlainLabel {
                objectName: "needsStage"
                visible: lightRow.needsStage === true
                height: Theme.tap
                text: "Needs the stage size."
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: Theme.small
                color: Theme.inkDim
            }
            Repeater {
                model: lightRow.open ? lightRow.lastVerbs : []
                delegate: verbButton
            }
        }

        Component {
            id: verbButton

            TouchButton {
                required property var modelData

                objectName: modelData.name
                visible: modelData.shown
                label: modelData.label
                on: modelData.on
                tint: modelData.accent ? Theme.accent : Theme.raised
                // The answer brings new rows, and this button may be made again from them.
                onPressedDown: lightRow.verbPressed(modelData.name)
            }
        }

        // Another model from the fixture library. Each panel is made when it opens: a room of
        // hundreds of rows, each with its text fields made up front, held the show's ticks for
        // seconds when the screen opened.
        Loader {
            active: lightRow.open && lightRow.panel === "swap"
            visible: active
            Layout.fillWidth: true
            sourceComponent: Component {
                ColumnLayout {
                    objectName: "swapPanel"
                    spacing: Theme.gap

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: Theme.gap

                        Field {
                            id: swapField
                            objectName: "swapField"
                            Layout.fillWidth: true
                            placeholderText: "search " + lightRow.catalogWords
                            // A row made again keeps what was typed.
                            text: lightRow.swapQuery
                            onTextEdited: lightRow.searched(text)
                        }
                        TouchButton {
                            objectName: "swapBack"
                            label: "Back"
                            onPressedDown: lightRow.backPressed()
                        }
                    }

                    // In a Column, not straight in the layout: the list changes as the search
                    // is typed (see CellGrid).
                    Column {
                        id: swapEntries
                        objectName: "swapEntries"
                        Layout.fillWidth: true
                        visible: swapList.count > 0
                        spacing: Theme.gap

                        Repeater {
                            id: swapList
                            objectName: "swapList"
                            // At most 40 drawn, whatever the search found.
                            model: lightRow.open && lightRow.panel === "swap" ? Math.min(40, lightRow.found.length) : 0

                            delegate: Rectangle {
                                id: swapEntry
                                required property int index
                                readonly property var entry: lightRow.found[index]

                                objectName: "swapEntry"
                                width: swapEntries.width
                                height: Theme.tap
                                radius: Theme.radius
                                border.width: 1
                                border.color: Theme.line
                                color: entry.profileId === lightRow.profileId ? Theme.raised : Theme.panel

                                PlainLabel {
                                    anchors.left: parent.left
                                    anchors.right: parent.right
                                    anchors.leftMargin: Theme.pad
                                    anchors.rightMargin: Theme.pad
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: Words.swapEntryLine(swapEntry.entry.words, !!swapEntry.entry.mover)
                                    elide: Text.ElideRight
                                }

                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: function(mouse) {
                                        lightRow.modelChosen(swapEntry.entry.profileId)
                                    }
                                }
                            }
                        }
                    }

                    PlainLabel {
                        objectName: "nothingMatches"
                        visible: lightRow.found.length === 0
                        text: "Nothing matches."
                        font.pixelSize: Theme.small
                        color: Theme.inkDim
                    }
                }
            }
        }

        // Another universe and address. The panels wrap, so a phone keeps every control on the
        // window.
        Loader {
            active: lightRow.open && lightRow.panel === "address"
            visible: active
            Layout.fillWidth: true
            sourceComponent: Component {
                Flow {
                    objectName: "addressPanel"
                    spacing: Theme.gap

                    PlainLabel {
                        height: Theme.tap
                        text: "Universe"
                        verticalAlignment: Text.AlignVCenter
                        color: Theme.inkDim
                    }
                    Field {
                        id: universeField
                        objectName: "universeField"
                        width: 80
                        inputMethodHints: Qt.ImhDigitsOnly
                        text: lightRow.typedOr("universeField", String(lightRow.universe))
                        onTextEdited: lightRow.typed("universeField", text)
                    }
                    PlainLabel {
                        height: Theme.tap
                        text: "Address"
                        verticalAlignment: Text.AlignVCenter
                        color: Theme.inkDim
                    }
                    Field {
                        id: addressField
                        objectName: "addressField"
                        width: 100
                        inputMethodHints: Qt.ImhDigitsOnly
                        text: lightRow.typedOr("addressField", String(lightRow.address))
                        onTextEdited: lightRow.typed("addressField", text)
                    }
                    TouchButton {
                        objectName: "setAddress"
                        label: "Set"
                        tint: Theme.accent
                        // Back to the verbs whatever the answer: a refusal is said on the line.
                        onPressedDown: lightRow.addressSet(universeField.text, addressField.text)
                    }
                    TouchButton {
                        objectName: "addressBack"
                        label: "Back"
                        onPressedDown: lightRow.backPressed()
                    }
                }
            }
        }

        // One more of the same, beside it.
        Loader {
            active: lightRow.open && lightRow.panel === "extra"
            visible: active
            Layout.fillWidth: true
            sourceComponent: Component {
                Flow {
                    objectName: "extraPanel"
                    spacing: Theme.gap

                    PlainLabel {
                        height: Theme.tap
                        text: "Address"
                        verticalAlignment: Text.AlignVCenter
                        color: Theme.inkDim
                    }
                    Field {
                        id: extraAddress
                        objectName: "extraAddress"
                        width: 100
                        inputMethodHints: Qt.ImhDigitsOnly
                        // The first channel after this light.
                        text: lightRow.typedOr("extraAddress", String(lightRow.address + lightRow.footprint))
                        onTextEdited: lightRow.typed("extraAddress", text)
                    }
                    TouchButton {
                        objectName: "addExtra"
                        label: "Add"
                        tint: Theme.accent
                        onPressedDown: lightRow.extraAdded(extraAddress.text)
                    }
                    TouchButton {
                        objectName: "extraBack"
                        label: "Back"
                        onPressedDown: lightRow.backPressed()
                    }
                }
            }
        }
    }
}
