import QtQuick

// Cells of one width in rows of `columns`, made and unmade by a Repeater inside it: what a
// GridLayout of filling cells with one preferred width draws. Fewer cells than columns share
// the whole width, as a GridLayout keeps no empty column. A cell sizes itself from
// `cellWidth(index)`, and from `rowHeight(cell)` where the edges of one row must line up.
//
// A positioner, because Qt 6.4's layouts keep a child that was taken away in their arrangement
// until their next polish: a list that changes, and then a resize before that polish (a window
// sized while its frame is late), lays out the freed delegate and ends the process. A
// positioner lets go of a child the moment it leaves. So no Repeater sits straight in a layout
// on these screens (tests/ui/tst_screenrepeaters.cpp holds to it): rows go into a Column, cells
// into a CellGrid.
Grid {
    // How many cells are shown: the Repeater's count.
    property int cells: 0

    readonly property int spread: Math.max(1, Math.min(columns, cells))
    // The width a cell takes before its edges are put on whole pixels.
    readonly property real share: Math.max(0, (width - (spread - 1) * columnSpacing) / spread)

    // A cell shorter than its row stands in the row's middle, as in a layout.
    verticalItemAlignment: Grid.AlignVCenter

    // The width of the cell at index: a GridLayout puts each edge of a cell on the whole pixel
    // nearest to where it falls, so that neighbours may differ by a pixel.
    function cellWidth(index) {
        var step = share + columnSpacing
        var column = index % Math.max(1, columns)
        return Math.round(column * step + share) - Math.round(column * step)
    }

    // The tallest implicit height among the cells in the row of `cell`. The cells are the
    // children the grid places: shown and with a width (the Repeater itself has none).
    function rowHeight(cell) {
        var placed = []
        for (var i = 0; i < children.length; ++i) {
            var child = children[i]
            if (child.visible && child.width > 0)
                placed.push(child)
        }
        var at = placed.indexOf(cell)
        if (at < 0)
            return cell.implicitHeight
        var first = at - at % Math.max(1, columns)
        var tallest = 0
        for (var k = first; k < Math.min(placed.length, first + Math.max(1, columns)); ++k)
            tallest = Math.max(tallest, placed[k].implicitHeight)
        return tallest
    }
}
