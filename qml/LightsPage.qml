import QtQuick

// The Lights screen's root as the window makes it; the screen itself comes later.
Item {
    id: page
    objectName: "lightsPage"

    property string tab: "lights"
    property string openId: ""
    property string openPanel: "verbs"
}
