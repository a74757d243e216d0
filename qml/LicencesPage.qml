import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui

// The open-source notices: what the player is built from, which of its libraries may be
// replaced, and every licence text word for word. Everything listed is read off the copy that
// is running through `Licences`; the page holds only its own headings and explanations.
// Every text that comes from a shipped file is drawn as plain text: a name or a licence file
// holding markup must be shown as written, never rendered (rich text would fetch images).
Item {
    id: page

    // Opened over another screen: the title row offers "Done".
    property bool closable: false
    signal closeRequested()

    // The component whose text is being read; null while a document or the list is showing.
    property var chosen: null
    // The text being read; empty means the list is showing.
    property string openPath: ""
    property string openTitle: ""

    readonly property var lgplNames: Licences.lgplNames

    function readText(title, path) {
        openTitle = title
        openPath = path
    }

    // Every text opens at its first line.
    onOpenPathChanged: bodyFlick.contentY = 0

    ColumnLayout {
        id: listView
        objectName: "licencesList"
        anchors.fill: parent
        anchors.margins: Theme.pad
        spacing: Theme.gap
        visible: page.openPath === ""

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.gap

            PlainLabel {
                Layout.fillWidth: true
                text: "Licences"
                font.pixelSize: Theme.hero
                font.bold: true
                elide: Text.ElideRight
            }
            TouchButton {
                objectName: "licencesDone"
                wide: true
                visible: page.closable
                label: "Done"
                Layout.preferredWidth: 130
                onPressedDown: page.closeRequested()
            }
        }

        Flickable {
            id: listFlick
            objectName: "licencesListScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: listColumn.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: listColumn
                width: listFlick.width
                spacing: Theme.pad

                PlainLabel {
                    width: parent.width
                    text: "Kelmarra is built on other people's work. Every piece of it is named here, with its licence and the whole of that licence to read."
                    color: Theme.inkDim
                    wrapMode: Text.WordWrap
                }

                Rectangle {
                    width: parent.width
                    height: lgplColumn.implicitHeight + 2 * Theme.pad
                    radius: Theme.radius
                    color: Theme.panel
                    border.width: 1
                    border.color: Theme.accent

                    Column {
                        id: lgplColumn
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.margins: Theme.pad
                        spacing: Theme.gap

                        PlainLabel {
                            text: "THE LIBRARIES YOU MAY REPLACE"
                            color: Theme.accent
                            font.pixelSize: Theme.small
                            font.bold: true
                            font.letterSpacing: 1.2
                        }
                        PlainLabel {
                            objectName: "lgplSentence"
                            width: parent.width
                            visible: page.lgplNames.length > 0
                            text: Licences.lgplSentence
                            wrapMode: Text.WordWrap
                        }
                        PlainLabel {
                            width: parent.width
                            text: "Every one of them is a separate library file sitting next to the player and loaded by name when it starts. Nothing under the LGPL is built into kelmarra-player.exe. You may change any of them, or build your own from the upstream source, and drop it in beside the player under the same file name: the player will load yours instead of ours. That is the relinking right the LGPL gives you."
                            wrapMode: Text.WordWrap
                        }
                        PlainLabel {
                            width: parent.width
                            text: "Where Kelmarra compiled the library itself - FFmpeg and mpv - the release it was built from and the exact build line are named here, so the same library can be made again. The upstream address of each one is in its entry below."
                            color: Theme.inkDim
                            font.pixelSize: Theme.small
                            wrapMode: Text.WordWrap
                        }
                        PlainLabel {
                            objectName: "ffmpegLineSentence"
                            width: parent.width
                            visible: Licences.ffmpegConfiguration !== ""
                            text: Licences.ffmpegLineSentence
                            color: Theme.inkDim
                            font.pixelSize: Theme.small
                            wrapMode: Text.WordWrap
                        }
                        Rectangle {
                            objectName: "configureBox"
                            width: parent.width
                            visible: Licences.ffmpegConfiguration !== ""
                            height: configureLine.implicitHeight + 2 * Theme.gap
                            radius: Theme.radius
                            color: Theme.bg
                            border.width: 1
                            border.color: Theme.line

                            TextEdit {
                                id: configureLine
                                objectName: "configureLine"
                                anchors.fill: parent
                                anchors.margins: Theme.gap
                                text: Licences.ffmpegConfiguration
                                textFormat: TextEdit.PlainText
                                readOnly: true
                                selectByMouse: true
                                color: Theme.inkDim
                                selectionColor: Theme.accent
                                selectedTextColor: Theme.accentInk
                                font.pixelSize: Theme.small
                                font.family: Theme.mono
                                wrapMode: TextEdit.WrapAnywhere
                            }
                        }
                    }
                }

                Panel {
                    objectName: "whereTextsLive"
                    width: parent.width
                    visible: !Licences.packaged
                    height: whereColumn.implicitHeight + 2 * Theme.pad

                    Column {
                        id: whereColumn
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.margins: Theme.pad
                        spacing: Theme.gap

                        PlainLabel {
                            text: "WHERE THE FULL TEXTS LIVE"
                            color: Theme.attention
                            font.pixelSize: Theme.small
                            font.bold: true
                            font.letterSpacing: 1.2
                        }
                        PlainLabel {
                            width: parent.width
                            text: Licences.whereTextsLive
                            wrapMode: Text.WordWrap
                        }
                    }
                }

                SectionTitle {
                    objectName: "componentsTitle"
                    width: parent.width
                    heading: "WHAT KELMARRA IS BUILT FROM"
                    note: Licences.componentsNote
                }

                Repeater {
                    objectName: "componentCards"
                    model: Licences.components

                    delegate: Rectangle {
                        id: card
                        required property var modelData
                        readonly property bool hasTexts: modelData.texts.length > 0

                        width: listColumn.width
                        height: cardColumn.implicitHeight + 2 * Theme.pad
                        radius: Theme.radius
                        color: cardArea.pressed ? Theme.raised : Theme.panel
                        border.width: 1
                        border.color: modelData.lgpl ? Theme.accent : Theme.line

                        Column {
                            id: cardColumn
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.top: parent.top
                            anchors.margins: Theme.pad
                            spacing: 4

                            PlainLabel {
                                objectName: "cardName"
                                width: parent.width
                                text: card.modelData.name
                                font.pixelSize: Theme.title
                                font.bold: true
                                wrapMode: Text.WordWrap
                            }
                            PlainLabel {
                                objectName: "cardLicence"
                                width: parent.width
                                text: card.modelData.licence
                                color: card.modelData.lgpl ? Theme.accent : Theme.inkDim
                                font.pixelSize: Theme.small
                                font.bold: true
                                wrapMode: Text.WordWrap
                            }
                            PlainLabel {
                                width: parent.width
                                text: card.modelData.does
                                color: Theme.inkDim
                                wrapMode: Text.WordWrap
                            }
                            PlainLabel {
                                objectName: "cardReplace"
                                width: parent.width
                                visible: card.modelData.lgpl
                                text: "You may replace this one with your own build."
                                color: Theme.accent
                                font.pixelSize: Theme.small
                                wrapMode: Text.WordWrap
                            }
                            PlainLabel {
                                objectName: "cardFiles"
                                width: parent.width
                                visible: card.modelData.fileCount > 0
                                text: card.modelData.filesLine
                                color: Theme.inkDim
                                opacity: 0.7
                                font.pixelSize: Theme.small
                                font.family: Theme.mono
                                wrapMode: Text.WrapAnywhere
                            }
                            PlainLabel {
                                objectName: "cardHint"
                                width: parent.width
                                visible: card.hasTexts
                                text: card.hasTexts ? card.modelData.hintLine : ""
                                font.pixelSize: Theme.small
                                font.bold: true
                                elide: Text.ElideRight
                            }
                            PlainLabel {
                                objectName: "cardNoText"
                                width: parent.width
                                visible: !card.hasTexts
                                text: Licences.missingTextSentence
                                color: Theme.inkDim
                                opacity: 0.7
                                font.pixelSize: Theme.small
                                wrapMode: Text.WordWrap
                            }
                        }

                        MouseArea {
                            id: cardArea
                            anchors.fill: parent
                            enabled: card.hasTexts
                            onClicked: {
                                page.chosen = card.modelData
                                page.readText(card.modelData.texts[0].title, card.modelData.texts[0].path)
                            }
                        }
                    }
                }

                SectionTitle {
                    width: parent.width
                    visible: Licences.documents.length > 0
                    heading: "READ THE WHOLE POSITION"
                    note: Licences.documentsNote
                }

                Repeater {
                    objectName: "documentButtons"
                    model: Licences.documents

                    delegate: TouchButton {
                        wide: true
                        required property var modelData
                        width: listColumn.width
                        label: modelData.label
                        note: modelData.note
                        onPressedDown: {
                            page.chosen = null
                            page.readText(modelData.title, modelData.path)
                        }
                    }
                }

                PlainLabel {
                    objectName: "folderLine"
                    width: parent.width
                    visible: Licences.showsPaths && Licences.folder !== ""
                    text: Licences.folderLine
                    color: Theme.inkDim
                    opacity: 0.7
                    font.pixelSize: Theme.small
                    font.family: Theme.mono
                    wrapMode: Text.WrapAnywhere
                }

                // Lets the last line be scrolled clear of the bottom edge.
                Item {
                    width: parent.width
                    height: Theme.tap
                }
            }
        }
    }

    Rectangle {
        id: reader
        objectName: "licencesReader"
        anchors.fill: parent
        visible: page.openPath !== ""
        color: Theme.bg

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: Theme.pad
            spacing: Theme.gap

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.gap

                PlainLabel {
                    objectName: "readerTitle"
                    Layout.fillWidth: true
                    text: page.chosen ? page.chosen.name : page.openTitle
                    font.pixelSize: Theme.big
                    font.bold: true
                    elide: Text.ElideRight
                }
                TouchButton {
                    objectName: "readerBack"
                    wide: true
                    label: "Back"
                    Layout.preferredWidth: 130
                    onPressedDown: {
                        page.openPath = ""
                        page.openTitle = ""
                        page.chosen = null
                    }
                }
            }

            Flow {
                Layout.fillWidth: true
                visible: page.chosen !== null && page.chosen.texts.length > 1
                spacing: Theme.gap

                Repeater {
                    objectName: "readerChips"
                    model: page.chosen ? page.chosen.texts : []

                    delegate: Rectangle {
                        id: chip
                        required property var modelData
                        readonly property bool lit: modelData.path === page.openPath

                        // Below Theme.tap on purpose: a row of several chips must fit a phone.
                        height: Theme.tap - 12
                        width: chipTitle.implicitWidth + 2 * Theme.pad
                        radius: Theme.radius
                        color: lit ? Theme.raised : Theme.panel
                        border.width: 1
                        border.color: lit ? Theme.accent : Theme.line

                        PlainLabel {
                            id: chipTitle
                            anchors.centerIn: parent
                            text: chip.modelData.title
                            color: chip.lit ? Theme.ink : Theme.inkDim
                            font.pixelSize: Theme.small
                            font.family: Theme.mono
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: page.readText(chip.modelData.title, chip.modelData.path)
                        }
                    }
                }
            }

            PlainLabel {
                objectName: "readerPath"
                Layout.fillWidth: true
                text: page.openPath
                color: Theme.inkDim
                opacity: 0.7
                font.pixelSize: Theme.small
                font.family: Theme.mono
                wrapMode: Text.WrapAnywhere
            }

            Panel {
                Layout.fillWidth: true
                Layout.fillHeight: true

                Flickable {
                    id: bodyFlick
                    objectName: "readerScroll"
                    anchors.fill: parent
                    anchors.margins: Theme.pad
                    contentWidth: width
                    contentHeight: body.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds

                    // Word for word: a licence is never reworded, so it is shown exactly as read.
                    TextEdit {
                        id: body
                        objectName: "readerBody"
                        width: bodyFlick.width
                        text: page.openPath === "" ? "" : Licences.text(page.openPath)
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        color: Theme.ink
                        selectionColor: Theme.accent
                        selectedTextColor: Theme.accentInk
                        font.pixelSize: Theme.small
                        font.family: Theme.mono
                        wrapMode: TextEdit.Wrap
                    }
                }
            }
        }
    }
}
