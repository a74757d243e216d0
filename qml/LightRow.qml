import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// One light of tonight's room: what it is and where it answers, the tags of what tonight
// says about it, and, once tapped, its verbs and their panels. A delegate of the screen's list:
// made when it scrolls into view and dropped when it scrolls far out, so whatever it must keep
// (open, which panel, the search) is the screen's.
Rectangle {
    id: lightRow

    // The light's fields, each a role of the row model, so a change notifies only the
    // bindings that read that field.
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
    // The Lights screen: what is open and typed, and the helpers its rows share.
    required property Item screen
    // The light as the verbs and panels read it: the fields above.
    readonly property Item light: lightRow
    readonly property bool open: screen.openId === light.fixtureId
    readonly property bool flashing: stage.flashing === light.fixtureId

    // What a verb of the row does when pressed.
    function runVerb(name) {
        var light = lightRow.light
        if (name === "flashButton") {
            stage.flashLight(lightRow.flashing ? "" : light.fixtureId)
        } else if (name === "modelButton") {
            screen.openSwap(light)
        } else if (name === "addressButton") {
            screen.openPanel = "address"
        } else if (name === "dropButton") {
            stage.dropLight(light.rigId, light.fixtureId, !light.absent)
        } else if (name === "addOneButton") {
            screen.openPanel = "extra"
        } else if (name === "calibrateButton") {
            stage.startCalibration(light.rigId, light.fixtureId)
        } else if (name === "removeButton") {
            var rigId = light.rigId
            var fixtureId = light.fixtureId
            var backEnd = stage
            // The row goes with the light: nothing stays open for an id that may come back
            // with the next extra light.
            screen.toggleRow(fixtureId)
            backEnd.removeExtraLight(rigId, fixtureId)
        } else if (name === "resetButton") {
            stage.resetLight(light.rigId, light.fixtureId)
        }
    }

    objectName: "lightRow"
    width: screen.rowWidth
    height: rowBox.implicitHeight + 2 * Theme.pad
    radius: Theme.radius
    color: open ? Theme.raised : Theme.panel
    border.color: flashing ? Theme.attention : light.changed ? Theme.accent : Theme.line
    border.width: flashing || light.changed ? 2 : 1
    opacity: light.absent ? 0.55 : 1.0

    // The whole header, margins included, opens and folds the row; it lies under the
    // column, so the buttons of the verbs and panels take their own presses.
    MouseArea {
        objectName: "headerTouch"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: headerRow.height + 2 * Theme.pad
        onClicked: function(mouse) { screen.toggleRow(lightRow.light.fixtureId) }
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
                Text {
                    objectName: "rowTitle"
                    width: titles.wanted
                    text: screen.hasVenues && lightRow.light.rigName !== ""
                          ? lightRow.light.label + "  -  " + lightRow.light.rigName
                          : lightRow.light.label
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.pixelSize: Theme.title
                    font.bold: true
                    color: Theme.ink
                }
                Text {
                    objectName: "rowWords"
                    width: titles.wanted
                    text: lightRow.light.words
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.pixelSize: Theme.small
                    color: Theme.inkDim
                }
            }

            LightsTag {
                id: absentTag
                objectName: "absentTag"
                text: lightRow.light.absent ? "NOT HERE" : ""
                tint: Theme.troubleWash
                ink: Theme.trouble
            }
            LightsTag {
                id: swappedTag
                objectName: "swappedTag"
                text: lightRow.light.swapped ? "SWAPPED" : ""
                tint: Theme.accent
                ink: Theme.accentInk
            }
            LightsTag {
                id: extraTag
                objectName: "extraTag"
                text: lightRow.light.extra ? "EXTRA" : ""
                tint: Theme.accent
                ink: Theme.accentInk
            }
            LightsTag {
                id: calibratedTag
                objectName: "calibratedTag"
                text: lightRow.light.calibrated !== "" ? "CALIBRATED" : ""
                tint: Theme.good
                ink: "#062820"
            }
            LightsTag {
                id: flashingTag
                objectName: "flashingTag"
                text: lightRow.flashing ? "FLASHING" : ""
                tint: Theme.attention
                ink: "#1F1200"
            }

            // Without the arrow a row reads as a label and a model number, not a control.
            Text {
                id: arrow
                objectName: "arrow"
                text: lightRow.open ? "\u25B2" : "\u25BC"
                textFormat: Text.PlainText
                font.pixelSize: Theme.small
                color: lightRow.open ? Theme.accent : Theme.calm
            }
        }

        // The verbs, made while the row is open: a room of hundreds of rows, each with its
        // buttons made up front, held the show's ticks for seconds when the screen opened.
        // Each takes what it needs before its call, into locals: the call brings a new list,
        // and this row, its scope with it, is made again from that.
        Flow {
            objectName: "verbs"
            visible: lightRow.open && screen.openPanel === "verbs"
            Layout.fillWidth: true
            spacing: Theme.gap

            Repeater {
                model: lightRow.open ? ["flashButton", "modelButton", "addressButton", "dropButton", "addOneButton",
                                        "calibrateButton"] : []
                delegate: verbButton
            }
            Text {
                objectName: "needsStage"
                visible: lightRow.light.needsStage === true
                height: Theme.tap
                text: "Needs the stage size."
                textFormat: Text.PlainText
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: Theme.small
                color: Theme.inkDim
            }
            Repeater {
                model: lightRow.open ? ["removeButton", "resetButton"] : []
                delegate: verbButton
            }
        }

        Component {
            id: verbButton

            LightsButton {
                required property string modelData
                readonly property var light: lightRow.light

                objectName: modelData
                visible: modelData === "modelButton" || modelData === "addressButton" ? !light.absent
                       : modelData === "dropButton" ? !light.extra
                       : modelData === "addOneButton" ? !light.absent && !light.extra
                       : modelData === "calibrateButton" ? light.canCalibrate === true
                       : modelData === "removeButton" ? light.extra === true
                       : modelData === "resetButton" ? light.changed === true && light.extra !== true
                       : true
                label: modelData === "flashButton" ? (lightRow.flashing ? "Stop flashing" : "Flash")
                     : modelData === "modelButton" ? "Model"
                     : modelData === "addressButton" ? "Address"
                     : modelData === "dropButton" ? (light.absent ? "It is here" : "Not here")
                     : modelData === "addOneButton" ? "Add one"
                     : modelData === "calibrateButton" ? "Calibrate"
                     : modelData === "removeButton" ? "Remove"
                     : "Reset"
                on: modelData === "flashButton" && lightRow.flashing
                tint: modelData === "calibrateButton" ? Theme.accent : Theme.raised
                onPressedDown: lightRow.runVerb(modelData)
            }
        }

        // Another model from the fixture library. Each panel is made when it opens: a room of
        // hundreds of rows, each with its text fields made up front, held the show's ticks for
        // seconds when the screen opened.
        Loader {
            active: lightRow.open && screen.openPanel === "swap"
            visible: active
            Layout.fillWidth: true
            sourceComponent: Component {
                ColumnLayout {
                    objectName: "swapPanel"
                    spacing: Theme.gap

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: Theme.gap

                        LightsField {
                            id: swapField
                            objectName: "swapField"
                            Layout.fillWidth: true
                            placeholderText: "search " + stage.catalogWords
                            // A row made again keeps what was typed.
                            text: screen.swapQuery
                            onTextEdited: screen.runSearch(text)
                        }
                        LightsButton {
                            objectName: "swapBack"
                            label: "Back"
                            onPressedDown: screen.openPanel = "verbs"
                        }
                    }

                    Repeater {
                        objectName: "swapList"
                        // At most 40 drawn, whatever the search found.
                        model: lightRow.open && screen.openPanel === "swap" ? Math.min(40, screen.swapResults.length) : 0

                        delegate: Rectangle {
                            id: swapEntry
                            required property int index
                            readonly property var entry: screen.swapResults[index]

                            objectName: "swapEntry"
                            Layout.fillWidth: true
                            Layout.preferredHeight: Theme.tap
                            radius: Theme.radius
                            border.width: 1
                            border.color: Theme.line
                            color: entry.profileId === lightRow.light.profileId ? Theme.raised : Theme.panel

                            Text {
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.leftMargin: Theme.pad
                                anchors.rightMargin: Theme.pad
                                anchors.verticalCenter: parent.verticalCenter
                                text: swapEntry.entry.mover ? swapEntry.entry.words + "  (moving head)"
                                                            : swapEntry.entry.words
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: Theme.body
                                color: Theme.ink
                            }

                            MouseArea {
                                anchors.fill: parent
                                onClicked: function(mouse) {
                                    var light = lightRow.light
                                    var profileId = swapEntry.entry.profileId
                                    var sheet = screen
                                    stage.swapLight(light.rigId, light.fixtureId, profileId)
                                    sheet.openPanel = "verbs"
                                }
                            }
                        }
                    }

                    Text {
                        objectName: "nothingMatches"
                        visible: screen.swapResults.length === 0
                        text: "Nothing matches."
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.small
                        color: Theme.inkDim
                    }
                }
            }
        }

        // Another universe and address. The panels wrap, so a phone keeps every control on the
        // window.
        Loader {
            active: lightRow.open && screen.openPanel === "address"
            visible: active
            Layout.fillWidth: true
            sourceComponent: Component {
                Flow {
                    objectName: "addressPanel"
                    spacing: Theme.gap

                    Text {
                        height: Theme.tap
                        text: "Universe"
                        textFormat: Text.PlainText
                        verticalAlignment: Text.AlignVCenter
                        font.pixelSize: Theme.body
                        color: Theme.inkDim
                    }
                    LightsField {
                        id: universeField
                        objectName: "universeField"
                        width: 80
                        inputMethodHints: Qt.ImhDigitsOnly
                        text: screen.typedOr("universeField", String(lightRow.light.universe))
                        onTextEdited: screen.keepTyped("universeField", text)
                    }
                    Text {
                        height: Theme.tap
                        text: "Address"
                        textFormat: Text.PlainText
                        verticalAlignment: Text.AlignVCenter
                        font.pixelSize: Theme.body
                        color: Theme.inkDim
                    }
                    LightsField {
                        id: addressField
                        objectName: "addressField"
                        width: 100
                        inputMethodHints: Qt.ImhDigitsOnly
                        text: screen.typedOr("addressField", String(lightRow.light.address))
                        onTextEdited: screen.keepTyped("addressField", text)
                    }
                    LightsButton {
                        objectName: "setAddress"
                        label: "Set"
                        tint: Theme.accent
                        onPressedDown: {
                            var light = lightRow.light
                            var universe = screen.readChannelNumber(universeField.text)
                            var address = screen.readChannelNumber(addressField.text)
                            var sheet = screen
                            stage.moveLight(light.rigId, light.fixtureId, universe, address)
                            // Back to the verbs whatever the answer: a refusal is said on the line.
                            sheet.openPanel = "verbs"
                        }
                    }
                    LightsButton {
                        objectName: "addressBack"
                        label: "Back"
                        onPressedDown: screen.openPanel = "verbs"
                    }
                }
            }
        }

        // One more of the same, beside it.
        Loader {
            active: lightRow.open && screen.openPanel === "extra"
            visible: active
            Layout.fillWidth: true
            sourceComponent: Component {
                Flow {
                    objectName: "extraPanel"
                    spacing: Theme.gap

                    Text {
                        height: Theme.tap
                        text: "Address"
                        textFormat: Text.PlainText
                        verticalAlignment: Text.AlignVCenter
                        font.pixelSize: Theme.body
                        color: Theme.inkDim
                    }
                    LightsField {
                        id: extraAddress
                        objectName: "extraAddress"
                        width: 100
                        inputMethodHints: Qt.ImhDigitsOnly
                        // The first channel after this light.
                        text: screen.typedOr("extraAddress", String(lightRow.light.address + lightRow.light.footprint))
                        onTextEdited: screen.keepTyped("extraAddress", text)
                    }
                    LightsButton {
                        objectName: "addExtra"
                        label: "Add"
                        tint: Theme.accent
                        onPressedDown: {
                            var light = lightRow.light
                            var address = screen.readChannelNumber(extraAddress.text)
                            var sheet = screen
                            stage.addExtraLight(light.rigId, light.fixtureId, light.universe, address)
                            sheet.openPanel = "verbs"
                        }
                    }
                    LightsButton {
                        objectName: "extraBack"
                        label: "Back"
                        onPressedDown: screen.openPanel = "verbs"
                    }
                }
            }
        }
    }
}
