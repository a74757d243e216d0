import QtQuick
import QtTest

// The main window bound to a real stage controller: what it shows follows the triggers.
TestCase {
    name: "MainWindow"

    function test_bindingsFollowATrigger() {
        var component = Qt.createComponent("qrc:/qt/qml/Kelmarra/Ui/qml/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        var window = component.createObject(null)
        verify(window !== null)
        compare(window.page, "running")
        compare(window.width, 420)
        compare(window.height, 860)

        var armed = findChild(window, "armedLine")
        var cue = findChild(window, "cueLine")
        var activity = findChild(window, "activity")
        compare(armed.text, "Opener  (1 of 2)")
        compare(cue.text, "waiting for the first cue")
        compare(activity.count, 0)

        stage.armSongAt(1)
        compare(armed.text, "Closer  (2 of 2)")
        compare(activity.count, 1)
        compare(activity.itemAt(0).text, "armed song 2 by hand")

        // The cue line is read again on the controller's tick.
        stage.fireCue(1)
        tryCompare(cue, "text", "Cue 2 of 2", 2000)
        compare(activity.itemAt(0).text, "cue 2 by hand")
        compare(activity.count, 2)

        window.destroy()
    }
}
