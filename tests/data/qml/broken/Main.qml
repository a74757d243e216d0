import QtQuick
import QtQuick.Window
import Kelmarra.Nowhere
import Kelmarra.Elsewhere

// A main window with two mistakes, for the screen host's failure words.
Window {
    visible: true
}
