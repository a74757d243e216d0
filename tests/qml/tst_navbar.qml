import QtQuick
import QtTest
import Kelmarra.Ui

// The six screens as a bar or a rail: the mark follows `current`, a tap only reports.
TestCase {
    id: testCase
    name: "NavBar"
    width: 800
    height: 1400
    when: windowShown
    // A test case hides itself by default; what it holds is looked at here.
    visible: true

    Component {
        id: barComponent
        NavBar {}
    }
    Component {
        id: spyComponent
        SignalSpy { signalName: "picked" }
    }

    // Any warning (a binding that fails, a loop, a type that will not take a value) is a fault.
    function init() {
        failOnWarning(/.?/)
    }

    function cleanup() {
        Theme.compact = true
        Theme.wide = false
        Theme.low = false
    }

    function makeBar(properties) {
        // The bar as the window sizes it, unless a case says otherwise.
        var sized = Object.assign({ width: 320, height: Theme.tap + 18 }, properties)
        var bar = createTemporaryObject(barComponent, testCase, sized)
        verify(bar !== null)
        return bar
    }

    function cellsOf(bar) {
        var repeater = findChild(bar, "cells")
        var cells = []
        for (var i = 0; i < repeater.count; ++i)
            cells.push(repeater.itemAt(i))
        return cells
    }

    function test_theMarkedItem_data() {
        return [
            { tag: "unset", properties: {}, marked: 3 },
            { tag: "lights", properties: { current: "lights" }, marked: 2 },
            { tag: "Lights", properties: { current: "Lights" }, marked: -1 },
            { tag: "empty", properties: { current: "" }, marked: -1 }
        ]
    }

    function test_theMarkedItem(data) {
        var bar = makeBar(data.properties)
        var cells = cellsOf(bar)
        compare(cells.map(function (cell) { return cell.modelData.label }),
                ["Shows", "Tonight", "Lights", "On stage", "Remote", "Settings"])
        for (var i = 0; i < cells.length; ++i) {
            compare(cells[i].marked, i === data.marked, cells[i].modelData.name)
            compare(findChild(cells[i], "mark").visible, i === data.marked)
            verify(Qt.colorEqual(cells[i].color, i === data.marked ? Theme.raised : "transparent"))
        }
    }

    function test_tappingTheMarkedItemReportsAgain() {
        var bar = makeBar({ current: "lights" })
        var spy = createTemporaryObject(spyComponent, testCase, { target: bar })
        mouseClick(cellsOf(bar)[2])
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], "lights")
        compare(bar.current, "lights")
        mouseClick(cellsOf(bar)[5])
        compare(spy.signalArguments[1][0], "settings")
        compare(bar.current, "lights", "the bar never moves the mark itself")
    }

    // The bold marked label reads whole in a phone-shaped bar: it fits its cell by shrinking
    // no further than the small size, while the labels that fit keep the body size.
    function test_markedLabelReadsWhole() {
        var bar = makeBar({ width: 420, current: "running" })
        var cells = cellsOf(bar)
        var label = findChild(cells[3], "label")
        tryVerify(function () { return label.paintedWidth > 0 })
        verify(label.paintedWidth <= cells[3].width,
               "\"On stage\" is " + label.paintedWidth + " px in a " + cells[3].width + " px cell")
        var plain = findChild(cells[0], "label")
        verify(Math.abs(plain.paintedHeight - findChild(cells[5], "label").paintedHeight) < 1)
        compare(plain.font.pixelSize, Theme.body)
    }

    // Every label is read whole in the bar, at every width down to the window's narrowest:
    // two words take two lines before they shrink, a single word shrinks until it fits, and
    // nothing is cut at the cell's edge or runs into its neighbour.
    function test_everyLabelReadsWhole_data() {
        return [
            { tag: "320, On stage marked", width: 320, current: "running" },
            { tag: "360, On stage marked", width: 360, current: "running" },
            { tag: "360, Settings marked", width: 360, current: "settings" },
            { tag: "375", width: 375, current: "running" },
            { tag: "420", width: 420, current: "running" }
        ]
    }

    function test_everyLabelReadsWhole(data) {
        var bar = makeBar({ width: data.width, current: data.current })
        var cells = cellsOf(bar)
        for (var i = 0; i < cells.length; ++i) {
            var label = findChild(cells[i], "label")
            tryVerify(function () { return label.paintedWidth > 0 })
            var name = cells[i].modelData.label
            verify(!label.truncated, name + " is cut short")
            verify(label.contentWidth <= cells[i].width - 4 + 0.5,
                   name + " is " + label.contentWidth + " px in a " + cells[i].width + " px cell")
            verify(label.contentHeight <= cells[i].height, name + " is taller than its cell")
            verify(label.fontInfo.pixelSize >= Theme.small - 3, name + " at " + label.fontInfo.pixelSize + " px")
        }
        // Two words go on two lines at the full size rather than shrinking to one.
        var onStage = findChild(cells[3], "label")
        if (data.width <= 375) {
            compare(onStage.lineCount, 2)
            compare(onStage.fontInfo.pixelSize, Theme.body)
        }
    }

    // (320 - 2 x 4) / 6 = 52, whatever the labels' own widths.
    function test_barCellsShareTheWidth_data() {
        return [
            { tag: "320", width: 320, cell: 52, slack: 0 },
            // 412 / 6 is 68.67: whole pixels, none more than one apart.
            { tag: "420", width: 420, cell: 68.67, slack: 0.67 }
        ]
    }

    function test_barCellsShareTheWidth(data) {
        var bar = makeBar({ width: data.width })
        var cells = cellsOf(bar)
        var right = 4
        for (var i = 0; i < cells.length; ++i) {
            fuzzyCompare(cells[i].width, data.cell, data.slack, cells[i].modelData.name)
            compare(cells[i].mapToItem(bar, 0, 0).x, right)
            right += cells[i].width
            compare(cells[i].height, bar.height - 8)
            verify(cells[i].clip, "a long label stays in its cell")
        }
        compare(right, data.width - 4)
        var mark = findChild(cells[3], "mark")
        compare(mark.width, cells[3].width * 0.4)
        compare(mark.height, 4)
        compare(mark.y, 0)
    }

    function test_railItemsStayAThumbHigh() {
        var rail = makeBar({ vertical: true, width: 168, height: 1300 })
        var cells = cellsOf(rail)
        for (var i = 0; i < cells.length; ++i) {
            compare(cells[i].height, Theme.tap, cells[i].modelData.name)
            compare(cells[i].mapToItem(rail, 0, 0).y, Theme.gap + i * (Theme.tap + 6))
            compare(cells[i].width, 168 - 2 * Theme.gap)
        }
        var mark = findChild(cells[3], "mark")
        compare(mark.width, 4)
        compare(mark.height, Theme.tap / 2)
        compare(mark.x, 0)
    }

    function test_separatorFacesTheContent_data() {
        return [
            { tag: "bar", vertical: false, width: 420, height: 74, x: 0, y: 0, w: 420, h: 1 },
            { tag: "rail", vertical: true, width: 168, height: 900, x: 167, y: 0, w: 1, h: 900 }
        ]
    }

    function test_separatorFacesTheContent(data) {
        var bar = makeBar({ vertical: data.vertical, width: data.width, height: data.height })
        compare(bar.height, data.height)
        var separator = findChild(bar, "separator")
        compare([separator.x, separator.y, separator.width, separator.height], [data.x, data.y, data.w, data.h])
        verify(Qt.colorEqual(separator.color, Theme.line))
    }
}
