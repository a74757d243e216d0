/*
 * Checks BandOverlay from reading to writing: the overlay value in a band's JSON and its warnings,
 * the names and colours it takes and gives, the rectangle it gets on a wall, and the JSON text
 * that must read back the same. Qt Test runs a slot ending in _data first, then the slot of the
 * same name once for each row, where QFETCH picks the columns by name and type. Expected overlays
 * start from withFile, so they carry the struct's own defaults, and describe turns both sides into
 * text for a readable mismatch. A changed default therefore shows up in defaults() and in the
 * warning texts that quote it.
 */
#include "kmtest.h"

#include "show/bandoverlay.h"
#include "show/json.h"

#include <QTest>

#include <cmath>

using km::BandOverlay;
using km::KeyColour;
using km::KeyMode;
using km::OverlayCorner;
using km::OverlayPlacement;

namespace {

// The quotes inside the subject show that warnings carry it as it stands, without escaping.
const QString kSubject = QStringLiteral("band \"acme\"");

// Every field spelled out by the test itself, so a comparison shows exactly what differs.
QString describe(const BandOverlay &o)
{
    // QString::arg fills the lowest marker still left, so the order of the calls must follow the
    // numbers; %10 to %12 are read as two-digit markers, not as %1 and a digit. The file name goes
    // in first, so a fixture name must not hold a percent sign followed by a digit, or a later
    // call would fill it. Twelve significant digits keep 0.9999999999 apart from 1, which
    // operator== does not.
    return QStringLiteral("file=[%1] mode=%2 colour=%3,%4,%5 tolerance=%6 softness=%7 opacity=%8 corner=%9 "
                          "size=%10 margin=%11 loop=%12")
        .arg(o.file)
        .arg(int(o.key.mode))
        .arg(o.key.colour.r)
        .arg(o.key.colour.g)
        .arg(o.key.colour.b)
        .arg(o.key.tolerance, 0, 'g', 12)
        .arg(o.key.softness, 0, 'g', 12)
        .arg(o.opacity, 0, 'g', 12)
        .arg(int(o.placement.corner))
        .arg(o.placement.sizePercent, 0, 'g', 12)
        .arg(o.placement.marginPercent, 0, 'g', 12)
        .arg(o.loop ? 1 : 0);
}

// A band profile entry with the given "overlay" text; "" leaves the member out.
km::JsonValue overlayValue(const QByteArray &text)
{
    // The value is wrapped in a band object and fetched by name, so an absent member and an
    // explicit null reach parse the way they would from a real profile.
    QString error;
    const km::JsonValue band = km::parseJson(text.isEmpty() ? QByteArray("{}") : "{\"overlay\": " + text + "}", &error);
    // Stops a debug run on a broken fixture, before a parse failure could pass for an absent
    // overlay.
    Q_ASSERT(error.isEmpty());
    return band.value(QStringLiteral("overlay"));
}

// The base of most expected results: a field that parse refuses falls back to its default, so a
// row with one bad member expects just this.
BandOverlay withFile(const char *file)
{
    BandOverlay o;
    o.file = QString::fromUtf8(file);
    return o;
}

} // namespace

// Lets BandOverlay be stored in a test data column. The macro specialises a Qt template, so it has
// to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(km::BandOverlay)

class BandOverlayTest : public QObject {
    Q_OBJECT

private slots:
    // Mode 1 is alpha and corner 0 is the full frame, as the name tables further down show.
    void defaults()
    {
        const BandOverlay o;
        QCOMPARE(describe(o), QStringLiteral("file=[] mode=1 colour=0,255,0 tolerance=0.25 softness=0.1 opacity=1 "
                                             "corner=0 size=20 margin=4 loop=1"));
    }

    // Rows for every shape the overlay value may take. The expected warnings keep %1 open, and
    // parse() fills in the subject.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("json"); // the "overlay" value; empty: no member at all
        QTest::addColumn<BandOverlay>("expected");
        QTest::addColumn<QStringList>("warnings"); // %1: the subject

        // Shared by the rows where the file is blank, empty or not text, since all of them end in
        // the default overlay.
        const QString noFile = QStringLiteral("the overlay for %1 names no file; nothing will sit over the wall");

        // A bare string is the short form of a block that names just the file.
        QTest::newRow("plain file name") << QByteArray("\"logo.png\"") << withFile("logo.png") << QStringList();
        QTest::newRow("file name trimmed") << QByteArray("\"  logo.png \"") << withFile("logo.png") << QStringList();
        // Trimming comes before the test for emptiness, so three blanks count as no name and not
        // as a file called by blanks.
        QTest::newRow("blank file name") << QByteArray("\"   \"") << BandOverlay() << QStringList {noFile};
        QTest::newRow("number") << QByteArray("5") << BandOverlay()
                                << QStringList {QStringLiteral("the overlay for %1 is neither a file name nor an "
                                                               "overlay block; nothing will sit over the wall")};
        QTest::newRow("list") << QByteArray("[\"logo.png\"]") << BandOverlay()
                              << QStringList {QStringLiteral("the overlay for %1 is neither a file name nor an "
                                                             "overlay block; nothing will sit over the wall")};
        // Null and absent both mean that no overlay is wanted, so neither warns, unlike a number
        // or a list.
        QTest::newRow("null") << QByteArray("null") << BandOverlay() << QStringList();
        QTest::newRow("absent") << QByteArray() << BandOverlay() << QStringList();

        // Without a file nothing else of the block is looked at.
        QTest::newRow("block without file, bad opacity") << QByteArray("{\"file\": \"\", \"opacity\": 7}")
                                                         << BandOverlay() << QStringList {noFile};
        // The number 3 is not turned into the name "3". The unknown key mode beside it draws no
        // warning, because reading ends at the missing file.
        QTest::newRow("block with a numeric file") << QByteArray("{\"file\": 3, \"key\": \"glow\"}") << BandOverlay()
                                                   << QStringList {noFile};

        // Just the mode differs from the defaults: #0F0 doubles each digit to 00FF00, which is the
        // default colour already. With no key member, a readable colour is what switches alpha to
        // matte.
        BandOverlay matteGreen = withFile("logo.png");
        matteGreen.key.mode = km::KeyMatte;
        QTest::newRow("short key colour turns the matte on")
            << QByteArray("{\"file\": \"logo.png\", \"key_colour\": \"#0F0\"}") << matteGreen << QStringList();
        // A colour that cannot be read does not switch the matte on: the mode stays alpha and the
        // colour stays at its default.
        QTest::newRow("unreadable key colour")
            << QByteArray("{\"file\": \"logo.png\", \"key_colour\": \"lime\"}") << withFile("logo.png")
            << QStringList {QStringLiteral("the overlay for %1 has a key colour the player cannot read (lime); using #00FF00")};
        // A value that is not text is named by its kind in the warning, here "a block".
        QTest::newRow("key colour as a block")
            << QByteArray("{\"file\": \"logo.png\", \"key_colour\": {}}") << withFile("logo.png")
            << QStringList {QStringLiteral("the overlay for %1 has a key colour the player cannot read (a block); using #00FF00")};
        // The presence of key_colour decides which spelling is read, not its value. The null
        // therefore wins over "red", sets no colour, leaves the mode at alpha and gives no
        // warning.
        QTest::newRow("null key_colour hides key_color")
            << QByteArray("{\"file\": \"logo.png\", \"key_colour\": null, \"key_color\": \"red\"}") << withFile("logo.png")
            << QStringList();
        // The expected result when key_color stands alone: it is read like key_colour and turns
        // the matte on too.
        BandOverlay matteRed = withFile("logo.png");
        matteRed.key.mode = km::KeyMatte;
        matteRed.key.colour = {255, 0, 0};
        QTest::newRow("American spelling") << QByteArray("{\"file\": \"logo.png\", \"key_color\": \"red\"}")
                                           << matteRed << QStringList();

        // Same result as the short colour row, reached the other way round: the mode is named and
        // the colour is left at its default green.
        BandOverlay greenScreen = matteGreen;
        QTest::newRow("key Green Screen") << QByteArray("{\"file\": \"logo.png\", \"key\": \"Green Screen\"}")
                                          << greenScreen << QStringList();
        // An unknown mode falls back to alpha, so the picture still shows with its own
        // transparency.
        QTest::newRow("unknown key") << QByteArray("{\"file\": \"logo.png\", \"key\": \"glow\"}") << withFile("logo.png")
                                     << QStringList {QStringLiteral(
                                            "the overlay for %1 has a key mode the player does not know (glow); using "
                                            "alpha, which keeps the file's own transparency")};
        // Modes are taken by name alone, so 2 is refused although it is the number of KeyMatte.
        // The key member is still there, so the blue does not switch the matte on; the mode is
        // alpha and the colour is kept.
        QTest::newRow("numeric key beside a colour")
            << QByteArray("{\"file\": \"logo.png\", \"key\": 2, \"key_colour\": \"#00f\"}")
            << [] {
                   // Built in a lambda called on the spot, which keeps the one-off expected value
                   // inside its row.
                   BandOverlay o = withFile("logo.png");
                   o.key.colour = {0, 0, 255};
                   return o;
               }()
            << QStringList {QStringLiteral("the overlay for %1 has a key mode the player does not know (2); using "
                                           "alpha, which keeps the file's own transparency")};
        // A mode that is spelled out beats the matte a colour would imply, yet the red is still
        // stored.
        BandOverlay noneRed = matteRed;
        noneRed.key.mode = km::KeyNone;
        QTest::newRow("key none beside a colour")
            << QByteArray("{\"file\": \"logo.png\", \"key\": \"none\", \"key_colour\": \"red\"}") << noneRed << QStringList();

        // A value out of range is replaced by the default: 150 gives 20, not the nearest end 100.
        // rect() differs, as it limits its shares to the range.
        QTest::newRow("size above its range is not clamped")
            << QByteArray("{\"file\": \"logo.png\", \"size_percent\": 150}") << withFile("logo.png")
            << QStringList {QStringLiteral(
                   "the overlay for %1 has a size percentage of 150, which is outside 1 to 100; using 20")};
        // Both ends of a range belong to it: 100 for the size, 0 for the margin, 1 for the
        // tolerance, 0 for softness and opacity. The empty warning list shows that they were taken
        // and not replaced.
        BandOverlay ends = withFile("logo.png");
        ends.placement.sizePercent = 100;
        ends.placement.marginPercent = 0;
        ends.key.tolerance = 1;
        ends.key.softness = 0;
        ends.opacity = 0;
        QTest::newRow("range ends are taken")
            << QByteArray("{\"file\": \"logo.png\", \"size_percent\": 100, \"margin_percent\": 0, \"tolerance\": 1, "
                          "\"softness\": 0, \"opacity\": 0}")
            << ends << QStringList();
        // Text that looks like a number is not converted, so "0.3" gives the default 0.25.
        QTest::newRow("tolerance as text")
            << QByteArray("{\"file\": \"logo.png\", \"tolerance\": \"0.3\"}") << withFile("logo.png")
            << QStringList {QStringLiteral("the overlay for %1 has a tolerance that is not a number; using 0.25")};
        // The lower end has no slack, so even -0.0000001 is refused. The warning prints the value
        // itself rather than rounding it to a puzzling 0.
        QTest::newRow("tiny negative softness")
            << QByteArray("{\"file\": \"logo.png\", \"softness\": -1e-7}") << withFile("logo.png")
            << QStringList {QStringLiteral(
                   "the overlay for %1 has a softness of -1e-07, which is outside 0 to 1; using 0.1")};
        // The margin stops at 45 percent, so margins on both sides still leave at least a tenth of
        // the width.
        QTest::newRow("margin past 45")
            << QByteArray("{\"file\": \"logo.png\", \"margin_percent\": 45.5}") << withFile("logo.png")
            << QStringList {QStringLiteral(
                   "the overlay for %1 has a margin percentage of 45.5, which is outside 0 to 45; using 4")};

        // Capitals and the hyphen do not matter in a placement, as with the key modes.
        BandOverlay corner = withFile("logo.png");
        corner.placement.corner = km::CornerBottomRight;
        QTest::newRow("placement Bottom-Right") << QByteArray("{\"file\": \"logo.png\", \"placement\": \"Bottom-Right\"}")
                                               << corner << QStringList();
        // The fallback is the full frame, which is also the default corner, so the expected value
        // is the plain withFile.
        QTest::newRow("placement centre")
            << QByteArray("{\"file\": \"logo.png\", \"placement\": \"centre\"}") << withFile("logo.png")
            << QStringList {QStringLiteral("the overlay for %1 sits somewhere the player does not know (centre); "
                                           "filling the whole wall instead")};
        QTest::newRow("placement as a list")
            << QByteArray("{\"file\": \"logo.png\", \"placement\": [1]}") << withFile("logo.png")
            << QStringList {QStringLiteral("the overlay for %1 sits somewhere the player does not know (a list); "
                                           "filling the whole wall instead")};

        // The expected result for a real JSON false, the one value that turns looping off.
        BandOverlay once = withFile("clip.mp4");
        once.loop = false;
        QTest::newRow("loop false") << QByteArray("{\"file\": \"clip.mp4\", \"loop\": false}") << once << QStringList();
        // Only JSON true or false will do; the word "yes" is refused and looping stays on.
        QTest::newRow("loop yes")
            << QByteArray("{\"file\": \"clip.mp4\", \"loop\": \"yes\"}") << withFile("clip.mp4")
            << QStringList {QStringLiteral("the overlay for %1 has a loop setting that is not true or false; looping it")};

        // Values differ from the defaults in every member, so one that was skipped would show. The
        // braces follow the field order: mode, colour, tolerance, softness, and then corner, size,
        // margin. The unknown "sparkle" must pass without a warning.
        BandOverlay full = withFile("logo.png");
        full.key = {km::KeyMatte, {255, 0, 255}, 0.4, 0.2};
        full.opacity = 0.8;
        full.placement = {km::CornerTopRight, 15, 3};
        full.loop = false;
        QTest::newRow("every member, unknown ones ignored")
            << QByteArray("{\"file\": \"logo.png\", \"key\": \"chroma_key\", \"key_colour\": \"Magenta\", "
                          "\"tolerance\": 0.4, \"softness\": 0.2, \"opacity\": 0.8, \"size_percent\": 15, "
                          "\"margin_percent\": 3, \"placement\": \"top right\", \"loop\": false, \"sparkle\": 1}")
            << full << QStringList();

        // Each member's warning in reading order, whatever order the block writes them in.
        QTest::newRow("warnings in reading order")
            << QByteArray("{\"loop\": 1, \"placement\": \"middle\", \"margin_percent\": 50, \"size_percent\": 0, "
                          "\"opacity\": true, \"softness\": 2, \"tolerance\": \"x\", \"key\": \"glow\", "
                          "\"key_colour\": \"#12345\", \"file\": \" logo.png \"}")
            << withFile("logo.png")
            << QStringList {
                   QStringLiteral("the overlay for %1 has a key colour the player cannot read (#12345); using #00FF00"),
                   QStringLiteral("the overlay for %1 has a key mode the player does not know (glow); using alpha, "
                                  "which keeps the file's own transparency"),
                   QStringLiteral("the overlay for %1 has a tolerance that is not a number; using 0.25"),
                   QStringLiteral("the overlay for %1 has a softness of 2, which is outside 0 to 1; using 0.1"),
                   QStringLiteral("the overlay for %1 has a opacity that is not a number; using 1"),
                   QStringLiteral("the overlay for %1 has a size percentage of 0, which is outside 1 to 100; using 20"),
                   QStringLiteral(
                       "the overlay for %1 has a margin percentage of 50, which is outside 0 to 45; using 4"),
                   QStringLiteral("the overlay for %1 sits somewhere the player does not know (middle); filling the "
                                  "whole wall instead"),
                   QStringLiteral("the overlay for %1 has a loop setting that is not true or false; looping it"),
               };
    }

    // Runs each row twice, with a warning list and without one.
    void parse()
    {
        QFETCH(QByteArray, json);
        QFETCH(BandOverlay, expected);
        QFETCH(QStringList, warnings);
        // The list starts with an entry so that the comparison also proves that parse appends and
        // does not clear what the caller has gathered.
        QStringList got {QStringLiteral("earlier warning")};
        const BandOverlay overlay = BandOverlay::parse(overlayValue(json), kSubject, &got);
        QCOMPARE(describe(overlay), describe(expected));
        // describe comes first because its text names the differing field; this line then holds
        // operator== to the same answer.
        QVERIFY(overlay == expected);
        QStringList want {QStringLiteral("earlier warning")};
        for (const QString &warning : std::as_const(warnings))
            want << warning.arg(kSubject);
        // Compares the whole list, so an extra warning, a missing one or a changed order fails the
        // row.
        QCOMPARE(got, want);
        // Without a list the result is the same.
        QCOMPARE(describe(BandOverlay::parse(overlayValue(json), kSubject, nullptr)), describe(expected));
    }

    // The mode column is an int so that -1 can stand for a refused name; 0 is none, 1 is alpha and
    // 2 is matte.
    void keyModeNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("mode"); // -1: refused
        QTest::newRow("none") << "none" << 0;
        QTest::newRow("off") << "OFF" << 0;
        QTest::newRow("alpha") << "alpha" << 1;
        QTest::newRow("transparent") << "Transparent" << 1;
        QTest::newRow("matte") << "matte" << 2;
        QTest::newRow("chroma") << "chroma" << 2;
        QTest::newRow("chroma-key") << "chroma-key" << 2;
        QTest::newRow("chroma_key") << "chroma_key" << 2;
        QTest::newRow("green screen") << "green screen" << 2;
        QTest::newRow("greenscreen") << "GREENSCREEN" << 2;
        // Spaces, hyphens, underscores and capitals are folded, but a tab is not, although the key
        // colour parser does trim one.
        QTest::newRow("tab is not folded") << "\talpha" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("unknown") << "glow" << -1;
    }

    void keyModeNames()
    {
        QFETCH(QString, text);
        QFETCH(int, mode);
        // 99 is the number of no mode, so a target that was written to by mistake cannot look
        // untouched.
        KeyMode got = KeyMode(99);
        QCOMPARE(BandOverlay::parseKeyMode(text, &got), mode >= 0);
        QCOMPARE(int(got), mode >= 0 ? mode : 99); // a refusal leaves the target alone
        // A null target is allowed and asks just whether the name is known.
        QCOMPARE(BandOverlay::parseKeyMode(text, nullptr), mode >= 0);
    }

    // The numbers run 0 full frame, 1 top left, 2 top right, 3 bottom left, 4 bottom right; -1
    // marks a refusal.
    void placementNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("corner"); // -1: refused
        QTest::newRow("full") << "full" << 0;
        QTest::newRow("full_frame") << "full_frame" << 0;
        QTest::newRow("Full Screen") << "Full Screen" << 0;
        QTest::newRow("whole") << "whole" << 0;
        QTest::newRow("Top-Left") << "Top-Left" << 1;
        QTest::newRow("top left") << "top left" << 1;
        QTest::newRow("TOP_LEFT") << "TOP_LEFT" << 1;
        QTest::newRow("top_right") << "top_right" << 2;
        QTest::newRow("bottom-left") << "bottom-left" << 3;
        QTest::newRow("bottomright") << "bottomright" << 4;
        // Only a space, hyphen or underscore may part the two words, or nothing at all, as in
        // "bottomright".
        QTest::newRow("tab inside") << "top\tleft" << -1;
        QTest::newRow("centre") << "centre" << -1;
        QTest::newRow("empty") << "" << -1;
    }

    void placementNames()
    {
        QFETCH(QString, text);
        QFETCH(int, corner);
        // Starts from a number no row expects, as in keyModeNames.
        OverlayCorner got = OverlayCorner(99);
        QCOMPARE(BandOverlay::parsePlacement(text, &got), corner >= 0);
        QCOMPARE(int(got), corner >= 0 ? corner : 99);
        QCOMPARE(BandOverlay::parsePlacement(text, nullptr), corner >= 0);
    }

    // Numbers beyond the enum get the name of the default, alpha or full_frame, so the text
    // written is one the parsers accept.
    void namesWritten()
    {
        const QList<std::pair<int, const char *>> modes {{0, "none"}, {1, "alpha"}, {2, "matte"}, {3, "alpha"}, {-1, "alpha"}};
        for (const auto &[mode, name] : modes)
            QCOMPARE(BandOverlay::keyModeName(mode), QLatin1String(name));
        const QList<std::pair<int, const char *>> corners {{0, "full_frame"}, {1, "top_left"},     {2, "top_right"},
                                                            {3, "bottom_left"}, {4, "bottom_right"}, {5, "full_frame"},
                                                            {-1, "full_frame"}};
        for (const auto &[corner, name] : corners)
            QCOMPARE(BandOverlay::placementName(corner), QLatin1String(name));
    }

    // Where ok is false the colour columns are fillers: keyColours() then expects the target's old
    // value.
    void keyColours_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("r");
        QTest::addColumn<int>("g");
        QTest::addColumn<int>("b");
        // Two hex digits make each channel: 0a is 10, c8 is 200 and ff is 255.
        QTest::newRow("lower case") << "#0ac8ff" << true << 10 << 200 << 255;
        QTest::newRow("without #") << "0AC8FF" << true << 10 << 200 << 255;
        QTest::newRow("padded, mixed case") << "  #0Ac8Ff \t" << true << 10 << 200 << 255;
        QTest::newRow("three digits") << "#0f0" << true << 0 << 255 << 0;
        // Each short digit is doubled, not padded with a zero: a5c becomes aa 55 cc, which is 170,
        // 85, 204.
        QTest::newRow("three digits without #") << "a5c" << true << 170 << 85 << 204;
        QTest::newRow("name") << "Yellow" << true << 255 << 255 << 0;
        // Black shares its numbers with the refused rows; the ok column and the preset target tell
        // them apart.
        QTest::newRow("black") << "black" << true << 0 << 0 << 0;
        QTest::newRow("unknown name") << "lime" << false << 0 << 0 << 0;
        QTest::newRow("five digits") << "#12345" << false << 0 << 0 << 0;
        QTest::newRow("four digits") << "#0f0f" << false << 0 << 0 << 0;
        QTest::newRow("not hex") << "#ggg" << false << 0 << 0 << 0;
        // At most one leading # is taken off; the second one is left over and is no hex digit.
        QTest::newRow("two #") << "##0f0" << false << 0 << 0 << 0;
        QTest::newRow("# alone") << "#" << false << 0 << 0 << 0;
        QTest::newRow("empty") << "" << false << 0 << 0 << 0;
        QTest::newRow("blanks") << "   " << false << 0 << 0 << 0;
    }

    void keyColours()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, r);
        QFETCH(int, g);
        QFETCH(int, b);
        // A preset that no row expects, so a refusal that still wrote part of a colour would be
        // caught.
        KeyColour got {1, 2, 3};
        QCOMPARE(BandOverlay::parseKeyColour(text, &got), ok);
        const KeyColour want = ok ? KeyColour {r, g, b} : KeyColour {1, 2, 3};
        QCOMPARE(got.r, want.r);
        QCOMPARE(got.g, want.g);
        QCOMPARE(got.b, want.b);
        QCOMPARE(BandOverlay::parseKeyColour(text, nullptr), ok);
    }

    // The text is always # and six capital digits, whatever form the colour was read from.
    void keyColourText_data()
    {
        QTest::addColumn<int>("r");
        QTest::addColumn<int>("g");
        QTest::addColumn<int>("b");
        QTest::addColumn<QString>("text");
        QTest::newRow("default") << 0 << 255 << 0 << "#00FF00";
        QTest::newRow("upper-case, zero-padded") << 10 << 200 << 255 << "#0AC8FF";
        QTest::newRow("black") << 0 << 0 << 0 << "#000000";
    }

    void keyColourText()
    {
        QFETCH(int, r);
        QFETCH(int, g);
        QFETCH(int, b);
        QFETCH(QString, text);
        QCOMPARE(BandOverlay::keyColourText({r, g, b}), text);
    }

    // Size and margin are percentages, and the margin is taken from the wall's width on both axes.
    // Corner numbers are those of placementNames.
    void rect_data()
    {
        QTest::addColumn<int>("corner");
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("margin");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("wall");
        QTest::addColumn<QRectF>("expected");

        // 20 % of 1920 is 384 wide; the picture's 2:1 gives 192 high; the margin is 4 % of the
        // width, 76.8, on both axes: x = 1920 - 76.8 - 384.
        QTest::newRow("top right, picture known") << 2 << 20.0 << 4.0 << QSize(400, 200) << QSize(1920, 1080)
                                                  << QRectF(1459.2, 76.8, 384, 192);
        // The margin 864 leaves 192 across and (1080 - 1728, at least) 1 down: 1920 x 1080
        // shrinks to 192 x 108, then to 1.777... x 1; y = 1080 - 864 - 1.
        QTest::newRow("bottom left, no room") << 3 << 100.0 << 45.0 << QSize() << QSize(1920, 1080)
                                              << QRectF(864, 215, 192.0 / 108.0, 1);
        // Without the picture's shape the height is a share of the wall's height.
        QTest::newRow("top left, shape unknown") << 1 << 20.0 << 4.0 << QSize(0, 0) << QSize(1920, 1080)
                                                 << QRectF(76.8, 76.8, 384, 216);
        // One side that is not positive is enough to drop the picture's shape, so the height is 20
        // % of 1080, which is 216.
        QTest::newRow("negative picture size counts as unknown") << 1 << 20.0 << 4.0 << QSize(-5, 100)
                                                                 << QSize(1920, 1080) << QRectF(76.8, 76.8, 384, 216);
        // 10 % of 1000 is 100 wide and the shape 1:3 makes it 300 high, so x is 1000 - 100 and y
        // is 500 - 300.
        QTest::newRow("bottom right, no margin") << 4 << 10.0 << 0.0 << QSize(100, 300) << QSize(1000, 500)
                                                 << QRectF(900, 200, 100, 300);
        // 500 wide makes 2000 high; the 300 of room down shrinks it to 75 x 300.
        QTest::newRow("tall picture fits the height") << 1 << 50.0 << 10.0 << QSize(100, 400) << QSize(1000, 500)
                                                      << QRectF(100, 100, 75, 300);
        // The size 500 is cut to 100 and the margin -5 is raised to 0, which gives the whole wall.
        QTest::newRow("out-of-range shares are limited") << 1 << 500.0 << -5.0 << QSize() << QSize(200, 100)
                                                         << QRectF(0, 0, 200, 100);
        // The full frame has no corner rectangle, so the answer is an empty one, and size, margin
        // and picture play no part.
        QTest::newRow("full frame") << 0 << 20.0 << 4.0 << QSize(400, 200) << QSize(1920, 1080) << QRectF(0, 0, 0, 0);
        // A wall without a positive width and height also gives the empty rectangle, so a caller
        // cannot tell this from the full frame by the result alone.
        QTest::newRow("wall without width") << 2 << 20.0 << 4.0 << QSize(400, 200) << QSize(0, 1080)
                                            << QRectF(0, 0, 0, 0);
        QTest::newRow("wall without height") << 3 << 20.0 << 4.0 << QSize(400, 200) << QSize(1920, -1)
                                             << QRectF(0, 0, 0, 0);
    }

    void rect()
    {
        QFETCH(int, corner);
        QFETCH(double, size);
        QFETCH(double, margin);
        QFETCH(QSize, picture);
        QFETCH(QSize, wall);
        QFETCH(QRectF, expected);
        const QRectF got = BandOverlay::rect({OverlayCorner(corner), size, margin}, picture, wall);
        // Shares such as 4 % are not exact in binary, so the sides are compared with a little
        // slack.
        const auto close = [](double a, double b) { return std::fabs(a - b) < 1e-9; };
        // QVERIFY2 would report no numbers by itself, so the message spells out the rectangle that
        // came back.
        QVERIFY2(close(got.x(), expected.x()) && close(got.y(), expected.y()) && close(got.width(), expected.width())
                     && close(got.height(), expected.height()),
                 qPrintable(QStringLiteral("got %1, %2, %3 x %4")
                                .arg(got.x(), 0, 'g', 12)
                                .arg(got.y(), 0, 'g', 12)
                                .arg(got.width(), 0, 'g', 12)
                                .arg(got.height(), 0, 'g', 12)));
    }

    // Pins the exact text: member order, two-space indents, the closing brace without a line break
    // after it, and numbers without trailing zeros.
    void jsonText()
    {
        // The name itself is C:\logos\"acme".png. In the JSON each backslash is doubled and each
        // quote gets one in front, and the C++ literal below escapes all of that once more.
        BandOverlay o = withFile("C:\\logos\\\"acme\".png");
        o.key = {km::KeyMatte, {10, 200, 255}, 0.3, 0.05};
        o.opacity = 0.75;
        o.placement = {km::CornerBottomLeft, 12.5, 2};
        o.loop = false;
        QCOMPARE(BandOverlay::jsonText(o), QStringLiteral("{\n"
                                                          "  \"file\": \"C:\\\\logos\\\\\\\"acme\\\".png\",\n"
                                                          "  \"key\": \"matte\",\n"
                                                          "  \"key_colour\": \"#0AC8FF\",\n"
                                                          "  \"tolerance\": 0.3,\n"
                                                          "  \"softness\": 0.05,\n"
                                                          "  \"opacity\": 0.75,\n"
                                                          "  \"placement\": \"bottom_left\",\n"
                                                          "  \"size_percent\": 12.5,\n"
                                                          "  \"margin_percent\": 2,\n"
                                                          "  \"loop\": false\n"
                                                          "}"));
    }

    // Overlays whose text must survive writing and parsing without loss.
    void jsonTextReadsBack_data()
    {
        QTest::addColumn<BandOverlay>("overlay");
        QTest::newRow("defaults with a file") << withFile("logo.png");
        // A raw tab or line break is not allowed inside a JSON string, so both must be written as
        // escapes for the text to parse at all.
        BandOverlay odd = withFile("a \"quoted\" \\ name\twith\ncontrol characters.png");
        // The colour is kept beside the mode none, which works only if the key is written too: a
        // colour alone would read back as matte. The nine digits of the tolerance show that it is
        // not cut short.
        odd.key = {km::KeyNone, {1, 2, 3}, 0.123456789, 1};
        odd.opacity = 0;
        // Size 100 and margin 45 are the upper ends that parse accepts, so they must come back
        // without a warning.
        odd.placement = {km::CornerTopRight, 100, 45};
        QTest::newRow("every field away from its default") << odd;
    }

    void jsonTextReadsBack()
    {
        QFETCH(BandOverlay, overlay);
        QString error;
        // jsonText gives the overlay value itself, so it goes to parse directly and not through
        // overlayValue.
        const km::JsonValue block = km::parseJson(BandOverlay::jsonText(overlay).toUtf8(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList warnings;
        QCOMPARE(describe(BandOverlay::parse(block, kSubject, &warnings)), describe(overlay));
        // Equal fields are not enough: a member refused and replaced by an equal default would
        // still leave a warning here.
        QVERIFY(warnings.isEmpty());
    }

    // Each row changes one field at most, so a field left out of operator== fails its own row.
    void equality_data()
    {
        QTest::addColumn<BandOverlay>("other");
        QTest::addColumn<bool>("equal");
        // Starts from the same overlay that equality() puts on the left side; the two must stay
        // alike, or every row would differ by more than its one change.
        const auto changed = [](auto change) {
            BandOverlay o = withFile("logo.png");
            change(o);
            return o;
        };
        QTest::newRow("same") << withFile("logo.png") << true;
        // The real numbers are compared with slack, so a difference of 1e-10 from the default 1
        // still counts as equal.
        QTest::newRow("opacity within 1e-9") << changed([](BandOverlay &o) { o.opacity = 1 - 1e-10; }) << true;
        QTest::newRow("tolerance within 1e-9") << changed([](BandOverlay &o) { o.key.tolerance += 1e-10; }) << true;
        // File names are compared with their capitals, as logo.png and Logo.png can be two files.
        QTest::newRow("file") << changed([](BandOverlay &o) { o.file = QStringLiteral("Logo.png"); }) << false;
        QTest::newRow("mode") << changed([](BandOverlay &o) { o.key.mode = km::KeyNone; }) << false;
        // Colour channels are whole numbers, so a single step already makes a difference.
        QTest::newRow("colour") << changed([](BandOverlay &o) { o.key.colour.b = 1; }) << false;
        QTest::newRow("softness") << changed([](BandOverlay &o) { o.key.softness = 0.2; }) << false;
        QTest::newRow("corner") << changed([](BandOverlay &o) { o.placement.corner = km::CornerTopLeft; }) << false;
        QTest::newRow("size") << changed([](BandOverlay &o) { o.placement.sizePercent = 21; }) << false;
        QTest::newRow("margin") << changed([](BandOverlay &o) { o.placement.marginPercent = 5; }) << false;
        QTest::newRow("opacity") << changed([](BandOverlay &o) { o.opacity = 0.5; }) << false;
        QTest::newRow("loop") << changed([](BandOverlay &o) { o.loop = false; }) << false;
    }

    void equality()
    {
        QFETCH(BandOverlay, other);
        QFETCH(bool, equal);
        QCOMPARE(withFile("logo.png") == other, equal);
    }
};

// The Q_OBJECT class is defined in a .cpp, so the moc output has to be included here at the end,
// once the class is complete.
KM_TEST(BandOverlayTest, "tst_bandoverlay")

#include "tst_bandoverlay.moc"
