import QtQuick
import QtTest
import Kelmarra.Ui

// The test bench itself: the press-size check names what is too small, and what a layout
// allows smaller; the fakes log calls with their arguments.
TestCase {
    id: testCase
    name: "Bench"
    width: 600
    height: 400
    visible: true
    when: windowShown

    function test_touchOffenders() {
        const made = Qt.createQmlObject(
            'import QtQuick\n'
            + 'Item {\n'
            + '    width: 600; height: 400\n'
            + '    Rectangle { width: 80; height: 30\n'
            + '        Text { text: "Tiny" }\n'
            + '        MouseArea { anchors.fill: parent } }\n'
            + '    Rectangle { y: 100; width: 80; height: 56\n'
            + '        MouseArea { anchors.fill: parent } }\n'
            + '    Rectangle { y: 200; width: 80; height: 41; property real minimumPress: 40.32\n'
            + '        MouseArea { anchors.fill: parent } }\n'
            + '    Rectangle { y: 300; width: 20; height: 20; visible: false\n'
            + '        MouseArea { anchors.fill: parent } }\n'
            + '    Rectangle { x: 200; width: 30; height: 80; TapHandler {} Text { text: "Narrow" } }\n'
            + '}\n', testCase)
        waitForRendering(made)
        compare(bench.tap, 56)
        compare(bench.touchOffenders(made), ["Tiny: 80 x 30", "Narrow: 30 x 80"])
        made.destroy()
    }

    function test_callLog() {
        bench.reset()
        bench.stage.seekTo(1500.5)
        bench.stage.loadShow("/shows/a b")
        bench.stage.setHang("rig", "fx", true, false, true)
        bench.preview.setWatching(true)
        compare(bench.stage.calls, ["seekTo(1500.5)", "loadShow(\"/shows/a b\")", "setHang(\"rig\", \"fx\", true, false, true)"])
        compare(bench.stage.callsTo("loadShow"), ["loadShow(\"/shows/a b\")"])
        compare(bench.preview.calls, ["setWatching(true)"])
        verify(bench.preview.watching)
        bench.stage.clearCalls()
        compare(bench.stage.calls, [])
    }
}
