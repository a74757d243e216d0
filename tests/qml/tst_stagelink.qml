import QtQuick
import QtTest

// The stage link as the screens use it: values handed over from QML, and bindings that follow
// the link's events.
TestCase {
    name: "StageLink"

    property var held: ({"b": 1, "a": {"c": [true, 2.5]}})

    function test_valuesArriveAsJson_data() {
        return [
            {tag: "whole number", value: 3, json: "3#"},
            {tag: "fraction", value: 2.5, json: "2.5"},
            {tag: "null", value: null, json: "null"},
            {tag: "undefined", value: undefined, json: "null"},
            {tag: "empty text", value: "", json: "\"\""},
            {tag: "empty object", value: ({}), json: "{}"},
            {tag: "empty array", value: [], json: "[]"},
            {tag: "nested arrays", value: [1, [2, [3.5]]], json: "[1#,[2#,[3.5]]]"},
            {tag: "nested objects", value: ({"z": {"y": [{"x": "w"}]}, "n": null}), json: "{n:null,z:{y:[{x:\"w\"}]}}"},
        ]
    }
    function test_valuesArriveAsJson(data) {
        compare(valueProbe.json(data.value), data.json)
    }

    function test_heldObjectIsNotText() {
        var text = valueProbe.json(held)
        compare(text, "{a:{c:[true,2.5]},b:1#}")
        verify(text.indexOf("[object Object]") < 0)
    }

    Component {
        id: panel
        Item {
            property alias page: pageText.text
            property alias controls: controlRows
            Text { id: pageText; text: fedLink.currentPage }
            Repeater {
                id: controlRows
                model: fedLink.controls
                Text { text: modelData.id + "=" + modelData.value }
            }
        }
    }

    function test_bindingsFollowEvents() {
        var item = createTemporaryObject(panel, null)
        verify(item !== null)
        compare(item.page, "")
        compare(item.controls.count, 0)

        fedLink.takeManifest('{"pages":["intro","vote"],"controls":[{"id":"fog","default":0.5},"strobe"]}')
        compare(item.controls.count, 2)
        compare(item.controls.itemAt(0).text, "fog=0.5")
        compare(item.controls.itemAt(1).text, "strobe=0")

        fedLink.feed('{"evt":"page","page":"vote"}')
        compare(item.page, "vote")
        fedLink.feed('{"evt":"control","id":"strobe","value":true}')
        compare(item.controls.itemAt(1).text, "strobe=1")
        fedLink.feed('{"evt":"health","health":{"page":{"page":"intro"}}}')
        compare(item.page, "vote")
        fedLink.feed('{"evt":"page"}')
        compare(item.page, "")
    }
}
