import QtQuick
import Kelmarra.Ui

// A box that groups what belongs together on a page: the panel fill, the line round it and
// the screens' one corner.
Rectangle {
    radius: Theme.radius
    color: Theme.panel
    border.width: 1
    border.color: Theme.line
}
