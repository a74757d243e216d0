/*
 * Checks km::checkShow, which turns a parsed show into an ordered list of warning texts, and
 * km::isInsideBundlePath, which judges a path by its text alone. Most cases are table rows holding
 * a fragment of show JSON, a show folder and the exact warnings expected; the fragment goes
 * through the real JSON and show parsers first, so a row fixes how odd input is read as well as
 * how it is reported. An empty folder leaves out the tests that look at the disk. Two stored
 * fixture shows cover a show without findings and the order of findings across the sections, and a
 * temporary folder covers symbolic links.
 */
#include "kmtest.h"
#include "testfiles.h"

#include "show/json.h"
#include "show/show.h"
#include "show/showcheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Takes the members of the root object without its outer braces, so that fragments can be joined
// with commas by the caller. Malformed JSON ends the whole run through qFatal: a typing slip in a
// row must not pass as a show that merely has no findings.
km::Show showFrom(const QByteArray &members)
{
    QString error;
    const km::JsonValue root = km::parseJson("{" + members + "}", &error);
    if (!error.isEmpty())
        qFatal("bad test JSON (%s): %s", qPrintable(error), members.constData());
    return km::parseShow(root);
}

// Reads bundle.json from the folder itself. The folder is not handed to the parser, so a caller
// that wants the disk tests has to pass the same folder to checkShow as well.
km::Show showFromFile(const QString &folder)
{
    QFile file(QDir(folder).filePath(QStringLiteral("bundle.json")));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the fixture in %s", qPrintable(folder));
    QString error;
    const km::JsonValue root = km::parseJson(file.readAll(), &error);
    // Asks for an object at the root instead of testing the error text, so a file with valid JSON
    // of another shape, such as a bare list, is refused too.
    if (!root.isObject())
        qFatal("bad fixture %s: %s", qPrintable(folder), qPrintable(error));
    return km::parseShow(root);
}

// These three helpers nest into each other and yield a bare "songs" member, ready for showFrom or
// for joining after another member.
QByteArray songs(const QByteArray &list) { return R"("songs": [)" + list + "]"; }
// The song title is fixed to S, so expected texts start with "song 'S' video cue 0". The argument
// is pasted between the list brackets, so several cues separated by commas also work, numbered
// from 0.
QByteArray video(const QByteArray &cue) { return songs(R"({"title": "S", "video_cues": [)" + cue + "]}"); }
QByteArray songVideo(const QByteArray &members) { return songs(R"({"title": "S", "song_video": {)" + members + "}}"); }

// Builds count cues that name look w, without the list brackets. A count of 0 gives an empty text,
// so a caller that appends ", {...}" needs at least one cue here or the JSON breaks.
QByteArray cueList(int count)
{
    QByteArray list;
    // An entry takes 16 bytes with its comma, so 20 per cue is enough to build lists of more than
    // 16000 cues without growing the buffer on the way.
    list.reserve(count * 20);
    for (int i = 0; i < count; ++i)
        list += i ? R"(,{"look_id":"w"})" : R"({"look_id":"w"})";
    return list;
}

QString cleanShow() { return km::test::dataPath(QStringLiteral("check/clean")); }

} // namespace

// The slot bodies sit outside the class: moc's scanner trips over some of the JSON raw strings.
class TestShowCheck : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds the rows for a slot by its name plus "_data", so the two names must change
    // together. The slots run in the order of declaration.
    void insideBundlePath_data();
    void insideBundlePath();
    void findings_data();
    void findings();
    void cueCount_data();
    void cueCount();
    void cleanShowHasNoFindings();
    void fixedOrder();
    void mediaLinks();
};

void TestShowCheck::insideBundlePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");
    QTest::newRow("plain") << "assets/a.mp4" << true;
    QTest::newRow("one segment") << "a.mp4" << true;
    QTest::newRow("doubled slash") << "assets//a.mp4" << true;
    QTest::newRow("dot segment") << "./assets/a.mp4" << true;
    // Dots count only when they make up a whole segment: "..a" and "b..mp4" are ordinary names,
    // and so is a segment of three dots.
    QTest::newRow("dots in a name") << "assets/..a/b..mp4" << true;
    QTest::newRow("three dots") << "assets/.../a" << true;
    // A backslash separates segments on every platform, which is what lets the rows below catch
    // "..\" in a show written on another system.
    QTest::newRow("backslash separators") << R"(assets\a.mp4)" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("leading dot-dot") << "../a.mp4" << false;
    QTest::newRow("only dot-dot") << ".." << false;
    QTest::newRow("inner dot-dot") << "assets/../../a.mp4" << false;
    // A ".." segment is refused wherever it stands, even here, where "assets/.." would resolve to
    // the bundle folder itself. The test does not work out where the path ends up.
    QTest::newRow("trailing dot-dot") << "assets/.." << false;
    QTest::newRow("backslash dot-dot") << R"(assets\..\..\a.mp4)" << false;
    QTest::newRow("mixed dot-dot") << R"(assets/..\a.mp4)" << false;
    QTest::newRow("absolute") << "/a.mp4" << false;
    QTest::newRow("leading backslash") << R"(\a.mp4)" << false;
    QTest::newRow("drive letter") << "c:/a.mp4" << false;
    // On Windows "C:a.mp4" is relative to the current folder of drive C, not to the bundle, so the
    // missing slash does not make it acceptable. The row below shows that a colon after two
    // letters is no drive.
    QTest::newRow("drive letter, no slash") << "C:a.mp4" << false;
    QTest::newRow("colon later") << "ab:c.mp4" << true;
}

void TestShowCheck::insideBundlePath()
{
    QFETCH(QString, path);
    QFETCH(bool, inside);
    QCOMPARE(km::isInsideBundlePath(path), inside);
}

void TestShowCheck::findings_data()
{
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QString>("showFolder");
    QTest::addColumn<QStringList>("warnings");

    // Passed as the show folder, this empty text turns off the tests for files on disk; the tests
    // on the form of a path still run.
    const QString none;
    // Rows with this folder depend on what the clean fixture holds: assets/clip.mp4,
    // assets/clip-b.mp4, assets/loop.mp4, assets/splash.png and the folder assets/app. Removing
    // one of the files there makes rows here fail.
    const QString disk = cleanShow();

    // Fixtures
    QTest::newRow("unknown profile")
        << QByteArray(R"("profiles": [{"profile_id": "par"}],)"
                         R"("rig": {"fixtures": [{"fixture_id": "a", "profile_id": "par"}, {"fixture_id": "b", "profile_id": "spot"}]})")
        << none << QStringList{"fixture 'b' uses unknown profile 'spot'"};
    QTest::newRow("no profiles at all")
        << QByteArray(R"("rig": {"fixtures": [{"fixture_id": "a", "profile_id": "par"}, {"fixture_id": "b"}]})") << none
        << QStringList{"fixture 'a' uses unknown profile 'par'", "fixture 'b' uses unknown profile ''"};
    // The entry 5 is no object, yet it still counts as a profile with an empty id. Fixture b has
    // no profile_id, so its empty id finds a match, whereas the row above has no profile at all
    // and reports ''.
    QTest::newRow("empty profile id matches an empty id")
        << QByteArray(R"("profiles": [5], "rig": {"fixtures": [{"fixture_id": "b"}]})") << none << QStringList();
    // Only the fixtures under "rig" are looked up. The same unknown profile 'par' inside the
    // "rigs" list gives no finding.
    QTest::newRow("variant rigs are not walked")
        << QByteArray(R"("rigs": [{"rig_id": "x", "fixtures": [{"fixture_id": "a", "profile_id": "par"}]}])") << none
        << QStringList();

    // Light trigger channel
    const QStringList channelWarning{"trigger_channel is not a MIDI channel 1-16; listening for triggers on every channel"};
    QTest::newRow("trigger channel 17") << QByteArray(R"("trigger_map": {"trigger_channel": 17})") << none << channelWarning;
    QTest::newRow("trigger channel 0") << QByteArray(R"("trigger_map": {"trigger_channel": 0})") << none << channelWarning;
    // A number written as text is not converted: "5" is reported although 5 is in range. An
    // explicit null, further down, counts as if the member were absent.
    QTest::newRow("trigger channel as text") << QByteArray(R"("trigger_map": {"trigger_channel": "5"})") << none
                                             << channelWarning;
    QTest::newRow("trigger channel 16") << QByteArray(R"("trigger_map": {"trigger_channel": 16})") << none
                                        << QStringList();
    QTest::newRow("trigger channel null") << QByteArray(R"("trigger_map": {"trigger_channel": null})") << none
                                          << QStringList();
    QTest::newRow("no trigger channel") << QByteArray(R"("trigger_map": {})") << none << QStringList();

    // Song numbers and names
    QTest::newRow("three songs on one number")
        << songs(R"({"title": "A", "song_select": 4}, {"title": "B", "song_select": 4}, {"song_id": "c", "song_select": 4})")
        << none
        << QStringList{"song 'B': song_select 4 already used by song 'A'",
                       "song 'c': song_select 4 already used by song 'A'"};
    // A and C both ask for -1 but are not reported as sharing it, because a number outside the
    // range is not recorded as taken. D shows that 127 is still inside.
    QTest::newRow("outside 0-127 takes no number")
        << songs(R"({"title": "A", "song_select": -1}, {"title": "B", "song_select": 128},)"
                    R"({"title": "C", "song_select": -1}, {"title": "D", "song_select": 127})")
        << none
        << QStringList{"song 'A': song_select -1 is outside 0-127", "song 'B': song_select 128 is outside 0-127",
                       "song 'C': song_select -1 is outside 0-127"};
    // A missing song_select and one given as text both read as 0, so the second song collides with
    // the first even though neither holds the number 0 in the JSON.
    QTest::newRow("songs without a number share 0")
        << songs(R"({"title": "A"}, {"title": "B", "song_select": "2"})") << none
        << QStringList{"song 'B': song_select 0 already used by song 'A'"};
    // The empty trigger_mode is reported because the member is there; songs that leave it out get
    // no such finding. The row also holds the order within a song, trigger mode before kind, and
    // the clash on number 1 comes last because it belongs to the second song.
    QTest::newRow("untitled in every message")
        << songs(R"({"song_select": 1, "trigger_mode": "", "kind": "x"}, {"song_select": 1})") << none
        << QStringList{"song '(untitled)': unknown trigger_mode ''",
                       "song \"(untitled)\" has a kind \"x\" this player does not know",
                       "song '(untitled)': song_select 1 already used by song '(untitled)'"};
    QTest::newRow("id when the title is empty") << songs(R"({"title": "", "song_id": "id", "trigger_mode": "cue"})")
                                                << none << QStringList{"song 'id': unknown trigger_mode 'cue'"};

    // Trigger mode
    QTest::newRow("trigger mode in capitals") << songs(R"({"title": "S", "trigger_mode": "Timeline"})") << none
                                              << QStringList{"song 'S': unknown trigger_mode 'Timeline'"};
    QTest::newRow("trigger modes") << songs(R"({"title": "S", "trigger_mode": "per_cue", "song_select": 1},)"
                                               R"({"title": "T", "trigger_mode": "timeline", "song_select": 2})")
                                   << none << QStringList();

    // Light cues
    QTest::newRow("missing look, then negative")
        << QByteArray(R"("looks": [{"look_id": "w"}], )")
               + songs(R"({"title": "S", "cues": [{"look_id": "w"}, {"look_id": "x", "fade_out_ms": -1},)"
                                               R"({}, {"look_id": "w", "time_ms": -1}, {"look_id": "w", "duration_ms": -1},)"
                                               R"({"look_id": "w", "fade_in_ms": -0.5}]})")
        << none
        << QStringList{"song 'S' cue 1 references missing look 'x'", "song 'S' cue 1 has a negative time or fade",
                       "song 'S' cue 2 references missing look ''", "song 'S' cue 3 has a negative time or fade",
                       "song 'S' cue 4 has a negative time or fade", "song 'S' cue 5 has a negative time or fade"};
    QTest::newRow("look ids are case-sensitive")
        << QByteArray(R"("looks": [{"look_id": "w"}], )") + songs(R"({"title": "S", "cues": [{"look_id": "W"}]})")
        << none << QStringList{"song 'S' cue 0 references missing look 'W'"};

    // Video cues: timing
    const QString label = QStringLiteral("song 'S' video cue 0");
    // A cue gets at most one finding on its timing. The negative time is reported, and the zero
    // hold, which alone gives the warning in the next row, is then left out.
    QTest::newRow("negative time and zero hold") << video(R"({"file": "a.mp4", "time_ms": -1, "duration_ms": 0})") << none
                                                 << QStringList{label + " has a negative time or fade"};
    QTest::newRow("zero hold") << video(R"({"file": "a.mp4", "time_ms": 0, "duration_ms": 0})") << none
                               << QStringList{label + " is set to hold for 0 ms, so it never reaches the wall"};
    QTest::newRow("no duration") << video(R"({"file": "a.mp4", "time_ms": 0})") << none << QStringList();
    // A duration that is not a number is treated as not given, so "0" does not count as a hold of
    // 0 ms.
    QTest::newRow("duration as text") << video(R"({"file": "a.mp4", "duration_ms": "0"})") << none << QStringList();
    QTest::newRow("negative fades once")
        << video(R"({"file": "a.mp4", "duration_ms": -1, "fade_in_ms": -1, "fade_out_ms": -1})") << none
        << QStringList{label + " has a negative time or fade"};
    QTest::newRow("negative fade out") << video(R"({"file": "a.mp4", "fade_out_ms": -2})") << none
                                       << QStringList{label + " has a negative time or fade"};

    // Video cues: source
    QTest::newRow("file and camera")
        << video(R"({"file": "../elsewhere.mp4", "source": {"kind": "camera", "name": "Stage cam"}})") << disk
        << QStringList{label + " names both a file ('../elsewhere.mp4') and the \"Stage cam\" camera, and there is no "
                               "way to tell which picture was meant"};
    QTest::newRow("file and unnamed camera")
        << video(R"({"file": "assets/clip.mp4", "source": {"kind": "camera"}})") << none
        << QStringList{label + " names both a file ('assets/clip.mp4') and the \"\" camera, and there is no way to "
                               "tell which picture was meant"};
    QTest::newRow("other source kind") << video(R"({"source": {"kind": "Camera", "name": "cam"}})") << none
                                       << QStringList{label + " asks for a 'Camera', which this player cannot show; the "
                                                              "picture beneath it holds"};
    // A source object that is present decides over the plain "file" member. Its empty kind is
    // reported as unknown, and a.mp4 is not used in its place.
    QTest::newRow("empty source kind") << video(R"({"file": "a.mp4", "source": {"kind": ""}})") << none
                                       << QStringList{label + " asks for a '', which this player cannot show; the picture "
                                                              "beneath it holds"};
    QTest::newRow("camera without a name") << video(R"({"source": {"kind": "camera", "name": ""}})") << none
                                           << QStringList{label + " asks for a camera but names none; the picture "
                                                                  "beneath it holds"};
    QTest::newRow("camera") << video(R"({"source": {"kind": "camera", "name": "cam"}})") << none << QStringList();
    QTest::newRow("no file") << video(R"({"time_ms": 5})") << none
                             << QStringList{label + " names no file and no camera; the picture beneath it holds"};
    // The file may also stand inside the source object. No folder is given, so this row shows too
    // that the form of the path is tested without the disk.
    QTest::newRow("file inside the source") << video(R"({"source": {"kind": "file", "file": "/clip.mp4"}})") << none
                                            << QStringList{label + ": file '/clip.mp4' must be a relative path inside "
                                                                   "the bundle"};
    QTest::newRow("leading dot-dot") << video(R"({"file": "../clip.mp4"})") << disk
                                     << QStringList{label + ": file '../clip.mp4' must be a relative path inside the bundle"};
    QTest::newRow("drive letter") << video(R"({"file": "c:clip.mp4"})") << disk
                                  << QStringList{label + ": file 'c:clip.mp4' must be a relative path inside the bundle"};
    // The doubled backslashes are JSON escapes within a raw string. After parsing the path has
    // single ones, and the warning quotes it that way, without turning them into slashes.
    QTest::newRow("backslash dot-dot") << video(R"({"file": "assets\\..\\..\\clip.mp4"})") << disk
                                       << QStringList{label + R"(: file 'assets\..\..\clip.mp4' must be a relative path inside the bundle)"};
    QTest::newRow("doubled slash, present") << video("{\"file\": \"assets//clip.mp4\"}") << disk << QStringList();
    QTest::newRow("missing") << video(R"({"file": "assets/none.mp4"})") << disk
                             << QStringList{label + ": file 'assets/none.mp4' is missing from the bundle"};
    QTest::newRow("a folder is no file") << video(R"({"file": "assets/app"})") << disk
                                         << QStringList{label + ": file 'assets/app' is missing from the bundle"};
    // The same cue as in the row "missing", where the folder is given and the file is reported.
    QTest::newRow("no disk tests without a folder") << video(R"({"file": "assets/none.mp4"})") << none << QStringList();

    // Video cues: key and fit
    QTest::newRow("key and fit")
        << video(R"({"file": "assets/clip.mp4", "key_colour": "#0f0", "fit": "letterbox"})") << disk
        << QStringList{label + ": key_colour '#0f0' is not a #RRGGBB colour; the key is ignored and the clip plays with "
                               "its flat background showing",
                       label + ": fit 'letterbox' is not fit, fill or stretch; the picture letterboxes"};
    // The number and the boolean count as given but have no text, so both are reported with an
    // empty quote. The null values two rows down count as absent and give nothing.
    QTest::newRow("key and fit of other kinds")
        << video(R"({"file": "a.mp4", "key_colour": 5, "fit": true})") << none
        << QStringList{label + ": key_colour '' is not a #RRGGBB colour; the key is ignored and the clip plays with its "
                               "flat background showing",
                       label + ": fit '' is not fit, fill or stretch; the picture letterboxes"};
    // Hex digits may mix upper and lower case, and the fit name is read without regard to case or
    // to the spaces around it.
    QTest::newRow("sound key and fit") << video(R"({"file": "a.mp4", "key_colour": "#A0b0C0", "fit": " Fill "})") << none
                                       << QStringList();
    QTest::newRow("null key and fit") << video(R"({"file": "a.mp4", "key_colour": null, "fit": null})") << none
                                      << QStringList();
    // Cue 0 has no findings but still takes its number. In cue 1 the order is timing, source, then
    // fit, and the unknown source does not stop the test of the fit.
    QTest::newRow("video cue order")
        << songs(R"({"title": "S", "video_cues": [{"file": "a.mp4"}, {"time_ms": -1, "source": {"kind": "live"}, "fit": "x"}]})")
        << none
        << QStringList{"song 'S' video cue 1 has a negative time or fade",
                       "song 'S' video cue 1 asks for a 'live', which this player cannot show; the picture beneath it holds",
                       "song 'S' video cue 1: fit 'x' is not fit, fill or stretch; the picture letterboxes"};

    // Song video
    QTest::newRow("song video starts negative") << songVideo(R"("file": "a.mp4", "start_ms": -1)") << none
                                                << QStringList{"song 'S' song_video has a negative start or fade"};
    QTest::newRow("song video fades") << songVideo(R"("file": "a.mp4", "fade_in_ms": 0, "fade_out_ms": -1)") << none
                                      << QStringList{"song 'S' song_video has a negative start or fade"};
    QTest::newRow("ends at its start") << songVideo(R"("file": "a.mp4", "start_ms": 2000, "end_ms": 2000)") << none
                                       << QStringList{"song 'S' song_video ends at 2000 ms, at or before its start at 2000 ms"};
    // The start keeps its fraction in the message, as 1500.5 and not as a rounded number.
    QTest::newRow("ends before its start, fractions")
        << songVideo(R"("file": "a.mp4", "start_ms": 1500.5, "end_ms": 1000)") << none
        << QStringList{"song 'S' song_video ends at 1000 ms, at or before its start at 1500.5 ms"};
    // Unlike the timing of a video cue, the two tests here are independent: a negative start does
    // not hide the end of -2 ms, which lies before the start of -1 ms.
    QTest::newRow("negative start and end")
        << songVideo(R"("file": "a.mp4", "start_ms": -1, "end_ms": -2)") << none
        << QStringList{"song 'S' song_video has a negative start or fade",
                       "song 'S' song_video ends at -2 ms, at or before its start at -1 ms"};
    // A missing end must not be read as 0, which would lie before the start at 2000 ms and give a
    // false finding.
    QTest::newRow("no end, no end test") << songVideo(R"("file": "a.mp4", "start_ms": 2000)") << none << QStringList();
    QTest::newRow("song video file outside") << songVideo(R"("file": "/loop.mp4")") << disk
                                             << QStringList{"song 'S' song_video: file '/loop.mp4' must be a relative path "
                                                            "inside the bundle"};
    QTest::newRow("song video file missing") << songVideo(R"("file": "assets/gone.mp4")") << disk
                                             << QStringList{"song 'S' song_video: file 'assets/gone.mp4' is missing from "
                                                            "the bundle"};
    QTest::newRow("song video key and fit")
        << songVideo(R"("file": "assets/loop.mp4", "key_colour": "green", "fit": "zoom")") << disk
        << QStringList{"song 'S' song_video: key_colour 'green' is not a #RRGGBB colour; the key is ignored and the clip "
                       "plays with its flat background showing",
                       "song 'S' song_video: fit 'zoom' is not fit, fill or stretch; the picture letterboxes"};
    // An empty file name switches off the other tests of the song video, so neither the negative
    // start nor the unknown fit is reported. The splash behaves the same way below.
    QTest::newRow("song video without a file") << songVideo(R"("file": "", "start_ms": -1, "fit": "x")") << none
                                               << QStringList();

    // Splash
    QTest::newRow("splash")
        << QByteArray(R"("splash": {"file": "../s.png", "fade_ms": -1, "fit": "cover"})") << disk
        << QStringList{"splash: file '../s.png' must be a relative path inside the bundle", "splash: fade_ms is negative",
                       "splash: fit 'cover' is not fit, fill or stretch; the picture letterboxes"};
    QTest::newRow("splash missing") << QByteArray(R"("splash": {"file": "assets/s.png", "fade_ms": 0})") << disk
                                    << QStringList{"splash: file 'assets/s.png' is missing from the bundle"};
    QTest::newRow("splash present") << QByteArray(R"("splash": {"file": "assets/splash.png", "fit": "STRETCH"})") << disk
                                    << QStringList();
    QTest::newRow("splash without a file") << QByteArray(R"("splash": {"file": "", "fade_ms": -1, "fit": "x"})") << disk
                                           << QStringList();

    // Screen
    QTest::newRow("screen aspect not W:H")
        << QByteArray(R"("screen": {"aspect": "16/9"})") << none
        << QStringList{"screen: aspect '16/9' is not \"W:H\" (like \"16:9\"); the wall keeps the projector's own shape"};
    // The form "W:H" alone is not enough: a side of 0 gives no usable shape and is reported in the
    // same words.
    QTest::newRow("screen aspect zero")
        << QByteArray(R"("screen": {"aspect": "0:9"})") << none
        << QStringList{"screen: aspect '0:9' is not \"W:H\" (like \"16:9\"); the wall keeps the projector's own shape"};
    QTest::newRow("screen aspect sound") << QByteArray(R"("screen": {"aspect": " 4 : 3 "})") << none << QStringList();
    QTest::newRow("screen without aspect") << QByteArray(R"("screen": {})") << none << QStringList();

    // Variants
    QTest::newRow("variants in sorted order")
        << QByteArray(R"("variants": {"a": {"x.png": "../x.png"}, "c": {"x.png": "../x.png"}, "_x": {"x.png": "../x.png"},)"
                      R"("A": {"x.png": "../x.png"},)"
                      R"("B": {"z.png": "assets/none.png", "b.png": "assets/clip-b.mp4", "a.png": "/a.png",)"
                      R"("Z.png": "/z.png", "y.png": "/y.png"}})")
        << disk
        << QStringList{"variants: band 'A' maps 'x.png' to '../x.png', which must be a relative path inside the bundle",
                       "variants: band 'B' maps 'Z.png' to '/z.png', which must be a relative path inside the bundle",
                       "variants: band 'B' maps 'a.png' to '/a.png', which must be a relative path inside the bundle",
                       "variants: band 'B' maps 'y.png' to '/y.png', which must be a relative path inside the bundle",
                       "variants: band 'B' maps 'z.png' to 'assets/none.png', which is missing from the bundle",
                       "variants: band '_x' maps 'x.png' to '../x.png', which must be a relative path inside the bundle",
                       "variants: band 'a' maps 'x.png' to '../x.png', which must be a relative path inside the bundle",
                       "variants: band 'c' maps 'x.png' to '../x.png', which must be a relative path inside the bundle"};
    // Only the target of a mapping is tested. The key "../x.png" leaves the bundle but gives no
    // finding, and the missing target is not noticed without a folder.
    QTest::newRow("variants without a folder")
        << QByteArray(R"("variants": {"a": {"../x.png": "assets/none.png"}})") << none << QStringList();

    // Texts that hold a per cent sign are not taken for place markers.
    QTest::newRow("per cent signs in names")
        << songs(R"({"title": "50%1 %2", "trigger_mode": "%3", "song_select": 200})") << none
        << QStringList{"song '50%1 %2': song_select 200 is outside 0-127", "song '50%1 %2': unknown trigger_mode '%3'"};
}

void TestShowCheck::findings()
{
    QFETCH(QByteArray, members);
    QFETCH(QString, showFolder);
    QFETCH(QStringList, warnings);
    // Compares whole lists, so an extra warning, a different order or a single changed character
    // fails the row.
    QCOMPARE(km::checkShow(showFrom(members), showFolder), warnings);
}

// Cue 16256 and later sit on the codes of the stage app's trigger bank: no trigger reaches them.
void TestShowCheck::cueCount_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("warnings");
    // Cues are numbered from 0, so 16256 cues end at cue 16255, the last one a trigger can reach.
    // The column holds only the finding on the limit; cueCount adds the one on the look.
    QTest::newRow("16256") << 16256 << QStringList();
    QTest::newRow("16257") << 16257 << QStringList{"song 'S': 16257 cues exceeds the trigger limit of 16256"};
    QTest::newRow("16385") << 16385 << QStringList{"song 'S': 16385 cues exceeds the trigger limit of 16256"};
}

void TestShowCheck::cueCount()
{
    QFETCH(int, count);
    QFETCH(QStringList, warnings);
    // Makes count - 1 cues with a known look and one last cue with the unknown look x. For 16257
    // that is 16256 good cues, then the bad one as cue 16256, the first past the limit.
    const km::Show show = showFrom(R"("looks": [{"look_id": "w"}], )"
                                   + songs(R"({"title": "S", "cues": [)" + cueList(count - 1) + R"(, {"look_id": "x"}]})"));
    // The cues past the limit are still examined one by one.
    warnings << QStringLiteral("song 'S' cue %1 references missing look 'x'").arg(count - 1);
    QCOMPARE(km::checkShow(show, QString()), warnings);
}

void TestShowCheck::cleanShowHasNoFindings()
{
    const km::Show show = showFromFile(cleanShow());
    // An empty list of warnings would also come from a show whose content was lost in parsing.
    // These two checks make sure that the stage app and both songs were really read.
    QVERIFY(show.stageApp.present);
    QCOMPARE(show.songs.size(), 2);
    QCOMPARE(km::checkShow(show, cleanShow()), QStringList());
    // Run again without the folder, since leaving out the disk tests must not bring up findings of
    // its own.
    QCOMPARE(km::checkShow(show, QString()), QStringList());
}

void TestShowCheck::fixedOrder()
{
    const QString folder = km::test::dataPath(QStringLiteral("check/problems"));
    // Holds the order of the sections: fixtures, trigger channel, stage app with its controls,
    // songs, splash, screen, variants. A song is finished before the next begins, with its light
    // cues, video cues, song video and app cues in that order and its kind after them. The wording
    // counts too, including the single quotes in some texts and the double quotes in others.
    const QStringList expected{
        "fixture 'ghost' uses unknown profile 'no-such-profile'",
        "fixture 'bare' uses unknown profile ''",
        "trigger_channel is not a MIDI channel 1-16; listening for triggers on every channel",
        "stage app folder \"assets/app\" is not inside the show",
        "this stage app was made for a newer Kelmarra (api 3)",
        "stage app id \"Quiz\" is not a valid id",
        "the app control channel is not a MIDI channel 1-16; the app takes no MIDI control",
        "app control 1 uses the same note 60 as app control 0, and only the last one happens",
        "app control 1 names no page",
        "app control 2 sends something the player does not know",
        "song 'One': unknown trigger_mode 'Timeline'",
        "song 'One' cue 1 references missing look 'cold'",
        "song 'One' cue 1 has a negative time or fade",
        "song 'One' video cue 0 has a negative time or fade",
        "song 'One' video cue 0: file 'assets/missing.mp4' is missing from the bundle",
        "song 'One' video cue 0: key_colour '#12345' is not a #RRGGBB colour; the key is ignored and the clip plays with "
        "its flat background showing",
        "song 'One' video cue 0: fit 'zoom' is not fit, fill or stretch; the picture letterboxes",
        "song 'One' song_video ends at 2000 ms, at or before its start at 2000 ms",
        "song 'One' song_video: file '/abs/loop.mp4' must be a relative path inside the bundle",
        "song \"One\" app cue 0 starts before the song",
        "song \"One\" app cue 0 names no page",
        "song \"One\" has a kind \"Song\" this player does not know",
        "song '(untitled)': song_select 4 already used by song 'One'",
        "song \"(untitled)\" has a negative length",
        "splash: file 'assets/splash.png' is missing from the bundle",
        "splash: fade_ms is negative",
        "splash: fit 'cover' is not fit, fill or stretch; the picture letterboxes",
        "screen: aspect '16/9' is not \"W:H\" (like \"16:9\"); the wall keeps the projector's own shape",
        "variants: band 'B' maps 'assets/z.png' to 'assets/nothing.png', which is missing from the bundle",
        R"(variants: band 'a' maps 'assets/ok.png' to '..\ok.png', which must be a relative path inside the bundle)",
    };
    const QStringList warnings = km::checkShow(showFromFile(folder), folder);
    QCOMPARE(warnings, expected);
}

void TestShowCheck::mediaLinks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir root(dir.path());
    QVERIFY(root.mkpath(QStringLiteral("assets")));
    // An empty file is enough, because the check asks whether the file exists and not whether it
    // can be played.
    QFile clip(root.filePath(QStringLiteral("assets/real.mp4")));
    QVERIFY(clip.open(QIODevice::WriteOnly));
    clip.close();
    // The target is a bare name, which a symbolic link resolves from its own folder, so this one
    // leads to assets/real.mp4. The second link points to a file that is not created.
    QVERIFY(QFile::link(QStringLiteral("real.mp4"), root.filePath(QStringLiteral("assets/linked.mp4"))));
    QVERIFY(QFile::link(QStringLiteral("gone.mp4"), root.filePath(QStringLiteral("assets/dangling.mp4"))));
    // Both cues go into one song: cue 0 uses the working link and must give no finding, cue 1 the
    // dangling one. A link is thus judged by its target, not by its own entry in the folder.
    const km::Show show = showFrom(video(R"({"file": "assets/linked.mp4"}, {"file": "assets/dangling.mp4"})"));
    QCOMPARE(km::checkShow(show, dir.path()),
             QStringList{"song 'S' video cue 1: file 'assets/dangling.mp4' is missing from the bundle"});
}

// The class with Q_OBJECT is defined in this .cpp file, so the moc output has to be included here,
// after the class; without it the meta-object code would be missing at link time.
KM_TEST(TestShowCheck, "tst_showcheck")
#include "tst_showcheck.moc"
