import QtQuick
import Kelmarra.Ui

// A line that says what to do: always on show, never behind a "?".
PlainLabel {
    color: Theme.inkDim
    font.pixelSize: Theme.small
    wrapMode: Text.WordWrap
}
