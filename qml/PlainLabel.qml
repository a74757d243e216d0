import QtQuick
import Kelmarra.Ui

// Words on a screen. Plain text unless a caller says otherwise: a show's, a phone's or another
// player's words are shown as written, never read as markup that could fetch a picture or
// restyle the page. Body type in the ink; a caller sets only what differs.
Text {
    textFormat: Text.PlainText
    color: Theme.ink
    font.pixelSize: Theme.body
}
