.pragma library

// The address that opens a folder in the system's file browser. A Unix path brings its own
// leading slash and a drive path ("D:/Gigs") does not, so the scheme's slashes differ. Each
// part of the path is percent-encoded the way Qt encodes a local file, so a folder named
// "Gig #2" or "50%" opens itself and not a shorter path with the rest read as a fragment.
// The characters Qt leaves bare in a path (a drive's colon among them) stay bare here too.
function encodePart(part) {
    return encodeURIComponent(part).replace(/%(24|26|2B|2C|3A|3B|3D|40|5B|5D)/g, function(escaped) {
        return decodeURIComponent(escaped)
    })
}

function folderUrl(path) {
    var text = String(path)
    var encoded = text.split("/").map(encodePart).join("/")
    return (text.charAt(0) === "/" ? "file://" : "file:///") + encoded
}
