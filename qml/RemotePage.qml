import QtQuick

// The Remote screen's root as the window makes it; the screen itself comes later.
Item {
    id: page
    objectName: "remotePage"
}
