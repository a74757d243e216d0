#pragma once
// A band's overlay: one picture or clip that sits over everything else on the wall all
// night, a corner logo or a full-frame picture with a transparent middle. This file holds the
// record, the reading of a band's "overlay" value with its defaults, ranges and warnings, the
// readers and writers of the key mode, key colour and placement names, and the rule that
// turns a placement into a rectangle on the wall.
//
// It lives with the band profiles, which read it, rather than with the wall, which draws it,
// so that reading a profile never pulls in the video code. Everything here is free of side
// effects except the warnings list it appends to, and may run on any thread.

#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace km {

class JsonValue;

enum KeyMode : std::int32_t {
    KeyNone = 0,  // drawn opaque, whatever transparency the picture has
    KeyAlpha = 1, // the picture's own transparency
    KeyMatte = 2, // pixels near the key colour are keyed out
};

struct KeyColour {
    std::int32_t r = 0;
    std::int32_t g = 255;
    std::int32_t b = 0;

    bool operator==(const KeyColour &other) const = default;
};

struct OverlayKey {
    KeyMode mode = KeyAlpha;
    KeyColour colour;
    double tolerance = 0.25; // 0 to 1
    double softness = 0.1;   // 0 to 1

    bool operator==(const OverlayKey &other) const; // the numbers within 1e-9
};

enum OverlayCorner : std::int32_t {
    CornerFullFrame = 0,
    CornerTopLeft = 1,
    CornerTopRight = 2,
    CornerBottomLeft = 3,
    CornerBottomRight = 4,
};

struct OverlayPlacement {
    OverlayCorner corner = CornerFullFrame;
    double sizePercent = 20;  // 1 to 100, of the wall's width
    double marginPercent = 4; // 0 to 45, of the wall's width on both axes

    bool operator==(const OverlayPlacement &other) const; // the numbers within 1e-9
};

struct BandOverlay {
    QString file; // empty: no overlay
    OverlayKey key;
    OverlayPlacement placement;
    double opacity = 1.0;
    bool loop = true;

    bool operator==(const BandOverlay &other) const; // opacity within 1e-9

    // Reads a band's "overlay" value: absent or null gives the defaults, a string is the
    // file, an object is an overlay block. Every problem falls back to a default and appends
    // one warning beginning "the overlay for <subject>" to *warnings (when given).
    static BandOverlay parse(const JsonValue &value, const QString &subject, QStringList *warnings);

    // The name readers of the command line. Names fold (blanks, hyphens and underscores
    // dropped, lower case), so "Top-Left" is top_left. False leaves *out untouched; out may
    // be null.
    static bool parseKeyMode(const QString &text, KeyMode *out);
    static bool parsePlacement(const QString &text, OverlayCorner *out);
    // "#RRGGBB", "RGB" with or without "#", or one of eight plain colour names.
    static bool parseKeyColour(const QString &text, KeyColour *out);

    static QString keyModeName(int mode);        // "none", "alpha" or "matte"
    static QString placementName(int corner);    // "full_frame" for anything unknown
    static QString keyColourText(const KeyColour &colour); // "#00FF00"

    // Where a corner overlay sits on a wall of wallSize pixels, origin top left; an all-zero
    // rectangle for full_frame or a wall without size. A pictureSize that is not positive
    // means the picture's shape is not known yet. Called on the render thread for every
    // layer in every frame: it allocates nothing and takes no lock.
    static QRectF rect(const OverlayPlacement &placement, QSize pictureSize, QSize wallSize);

    // The overlay as an "overlay" block that parse reads back to the same overlay.
    static QString jsonText(const BandOverlay &overlay);

    // A number member within lowest..highest (ends included); anything else gives the default
    // with a warning naming label.
    static double readNumberInRange(const JsonValue &block, const QString &member, double defaultValue,
                                    double lowest, double highest, const QString &subject, const QString &label,
                                    QStringList *warnings);
    // A value as the warnings quote it: "true", "a list", "a block", a number as %g.
    static QString describeValue(const JsonValue &value);
};

} // namespace km
