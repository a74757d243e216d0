/*
 * Qt Test cases that pin how the km parsers turn JSON into songs, cues, video cues, song video and
 * app cues, above all when members are absent, of the wrong kind or out of range. Each test builds
 * its input from literal JSON through modelJson, passes it to one parser and compares the
 * resulting fields. The tests share no state, so they can run in any order. Where one check covers
 * many inputs, a data slot supplies rows that its partner fetches by column name.
 */
#include "kmtest.h"
#include "modeljson.h"

#include "show/showtexts.h"
#include "show/song.h"

#include <QTest>

using km::test::modelJson;

// The bodies follow the class: moc 6.4 misreads raw strings holding "#" inside a class body.
class TestSong : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds these private slots through the meta-object and pairs them by name:
    // defaults_data() fills the table, then defaults() runs once for each row. Renaming one half
    // of a pair breaks the link, and QFETCH then finds no data.
    void defaults_data();
    void defaults();
    void members();
    void songSelect_data();
    void songSelect();
    void cue();
    void videoCueSource_data();
    void videoCueSource();
    void videoCueTiming();
    void songVideo();
    void songVideoWithoutFile_data();
    void songVideoWithoutFile();
    void appCue_data();
    void appCue();
    void appCueMembers();
    void copyIsDeep();
};

void TestSong::defaults_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("empty object") << QByteArray("{}");
    QTest::newRow("number") << QByteArray("12");
    // Every member here has a kind the parser doesn't accept, and text is not converted: "4"
    // leaves songSelect at 0 and "300" leaves the duration unset. The row must therefore yield the
    // same result as an empty object.
    QTest::newRow("wrong kinds") << QByteArray(R"({"song_id": 1, "song_select": "4", "trigger_mode": 2,
        "cues": {"a": 1}, "video_cues": "x", "song_video": "a.mp4", "app_cues": {}, "after": [],
        "duration_ms": "300", "kind": null})");
}

void TestSong::defaults()
{
    QFETCH(QByteArray, json);
    const km::Song s = km::parseSong(modelJson(json));
    QVERIFY(s.songId.isEmpty());
    QVERIFY(s.title.isEmpty());
    QCOMPARE(s.songSelect, 0);
    // The default is a named mode, not empty text, so a missing or non-text trigger_mode reads the
    // same as an explicit timeline. The kind falls back to song in the same way, even from null.
    QCOMPARE(s.triggerMode, km::triggerModeTimeline.toString());
    QCOMPARE(s.kind, km::songKindSong.toString());
    QVERIFY(s.cues.isEmpty());
    QVERIFY(s.videoCues.isEmpty());
    QVERIFY(!s.songVideo.present);
    QVERIFY(s.rigId.isEmpty());
    QVERIFY(s.appCues.isEmpty());
    QVERIFY(!s.after.present);
    // An absent app cue has empty argsText, whereas a present one without usable args has "{}";
    // appCue() checks both.
    QVERIFY(s.after.argsText.isEmpty());
    QCOMPARE(s.durationMs, 0.0);
    QVERIFY(!s.hasDurationMs);
}

void TestSong::members()
{
    const km::Song s = km::parseSong(modelJson(R"({"song_id": "s1", "title": "Opener", "song_select": 12.8,
        "trigger_mode": "Per_Cue", "rig_id": "club", "duration_ms": 0, "kind": "Interlude",
        "cues": [{"time_ms": 5000, "look_id": "b"}, {"time_ms": 1000, "look_id": "a"}, 7],
        "app_cues": [1, {"page": "vote"}, "x", {"page": "thanks"}],
        "after": {"page": "bye", "time_ms": 99}})"));
    QCOMPARE(s.songId, QStringLiteral("s1"));
    QCOMPARE(s.title, QStringLiteral("Opener"));
    QCOMPARE(s.songSelect, 12);
    QCOMPARE(s.triggerMode, QStringLiteral("Per_Cue")); // stored as read, plays as a timeline
    QCOMPARE(s.rigId, QStringLiteral("club"));
    QCOMPARE(s.durationMs, 0.0);
    // A duration of 0 that was written in the JSON counts as given. Only this flag tells it apart
    // from the 0.0 that defaults() sees for a missing duration.
    QVERIFY(s.hasDurationMs);
    QCOMPARE(s.kind, QStringLiteral("Interlude"));
    // Document order, not time order; a non-object element is an all-default cue.
    QCOMPARE(s.cues.size(), 3);
    QCOMPARE(s.cues.at(0).lookId, QStringLiteral("b"));
    QCOMPARE(s.cues.at(1).lookId, QStringLiteral("a"));
    QCOMPARE(s.cues.at(2).timeMs, 0.0);
    QVERIFY(s.cues.at(2).lookId.isEmpty());
    QVERIFY(!s.cues.at(2).effect.present);
    // Unlike cues, app_cues drops elements that are not objects: of 1, vote, "x" and thanks, two
    // remain and close up to indexes 0 and 1.
    QCOMPARE(s.appCues.size(), 2);
    QCOMPARE(s.appCues.at(0).page, QStringLiteral("vote"));
    QCOMPARE(s.appCues.at(1).page, QStringLiteral("thanks"));
    QVERIFY(s.after.present);
    QCOMPARE(s.after.page, QStringLiteral("bye"));
    QCOMPARE(s.after.timeMs, 99.0);
}

void TestSong::songSelect_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("expected");
    QTest::newRow("negative kept") << QByteArray("-1") << -1;
    QTest::newRow("above 127 kept") << QByteArray("128") << 128;
    // 1e12 lies far outside int, and converting such a double directly is undefined in C++, so the
    // parser has to clamp to the int limits.
    QTest::newRow("huge saturates") << QByteArray("1e12") << INT_MAX;
    QTest::newRow("huge negative saturates") << QByteArray("-1e12") << INT_MIN;
    // Rounding or flooring would give -3; dropping the fraction gives -2.
    QTest::newRow("truncated toward zero") << QByteArray("-2.7") << -2;
}

void TestSong::songSelect()
{
    QFETCH(QByteArray, json);
    QFETCH(int, expected);
    // The row's text is spliced in as a bare number, for example {"song_select": -2.7}, so a row
    // must hold a valid JSON value.
    QCOMPARE(km::parseSong(modelJson(R"({"song_select": )" + json + "}")).songSelect, expected);
}

void TestSong::cue()
{
    const km::Cue c = km::parseCue(modelJson(R"({"time_ms": -5, "duration_ms": 2000, "look_id": "L",
        "fade_in_ms": 250, "fade_out_ms": "9", "move_time_ms": 1500,
        "effect": {"preset": "pulse"}, "move_effect": {"preset": "circle", "period_ms": 4000}})"));
    // Negative times are stored unchanged, not clamped to 0.
    QCOMPARE(c.timeMs, -5.0);
    QCOMPARE(c.durationMs, 2000.0);
    QCOMPARE(c.lookId, QStringLiteral("L"));
    QCOMPARE(c.fadeInMs, 250.0);
    // The text "9" is not read as a number, so the fade stays at its default.
    QCOMPARE(c.fadeOutMs, 0.0);
    QCOMPARE(c.moveTimeMs, 1500.0);
    QVERIFY(c.effect.present);
    QCOMPARE(c.effect.preset, QStringLiteral("pulse"));
    QVERIFY(c.moveEffect.present);
    QCOMPARE(c.moveEffect.periodMs, 4000.0);
}

void TestSong::videoCueSource_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("cameraName");
    QTest::addColumn<QString>("kindText");
    QTest::addColumn<bool>("fileWithCamera");
    // The enum values travel through the table as int, which is why the test casts c.source before
    // comparing.
    const int file = int(km::VideoSourceKind::File);
    const int camera = int(km::VideoSourceKind::Camera);
    const int other = int(km::VideoSourceKind::Other);
    QTest::newRow("top-level file") << QByteArray(R"({"file": "assets/a.mp4"})") << file << "assets/a.mp4" << "" << "" << false;
    // The top-level file is kept beside the camera and raises fileWithCamera, while the inner file
    // "x" is ignored.
    QTest::newRow("camera with file")
        << QByteArray(R"({"file": "assets/a.mp4", "source": {"kind": "camera", "name": "Cam 1", "file": "x"}})")
        << camera << "assets/a.mp4" << "Cam 1" << "" << true;
    QTest::newRow("camera without name") << QByteArray(R"({"source": {"kind": "camera"}})") << camera << "" << "" << ""
                                         << false;
    // An empty top-level file counts as missing, so the file inside source is used instead.
    QTest::newRow("inner file") << QByteArray(R"({"file": "", "source": {"kind": "file", "file": "assets/b.png"}})")
                                << file << "assets/b.png" << "" << "" << false;
    QTest::newRow("top-level file wins")
        << QByteArray(R"({"file": "assets/a.mp4", "source": {"kind": "file", "file": "assets/b.png"}})") << file
        << "assets/a.mp4" << "" << "" << false;
    QTest::newRow("absent kind is file") << QByteArray(R"({"source": {"file": "assets/c.mp4"}})") << file
                                         << "assets/c.mp4" << "" << "" << false;
    // A kind that is not text is treated like an absent one and falls back to file, unlike unknown
    // text, which gives Other.
    QTest::newRow("non-text kind is file") << QByteArray(R"({"source": {"kind": 1, "file": "assets/c.mp4"}})") << file
                                           << "assets/c.mp4" << "" << "" << false;
    // Kinds match case-sensitively. Unmatched text becomes Other and is kept in sourceKindText,
    // and the name is not taken as a camera name.
    QTest::newRow("capital Camera") << QByteArray(R"({"source": {"kind": "Camera", "name": "Cam 1"}})") << other << ""
                                    << "" << "Camera" << false;
    // Empty text is still a given kind, so it leads to Other and not to the file default. Since
    // kindText is empty too, only the source value shows the difference.
    QTest::newRow("empty kind") << QByteArray(R"({"source": {"kind": ""}})") << other << "" << "" << "" << false;
    QTest::newRow("source as text") << QByteArray(R"({"file": "assets/a.mp4", "source": "camera"})") << file
                                    << "assets/a.mp4" << "" << "" << false;
}

void TestSong::videoCueSource()
{
    QFETCH(QByteArray, json);
    QFETCH(int, source);
    QFETCH(QString, file);
    QFETCH(QString, cameraName);
    QFETCH(QString, kindText);
    QFETCH(bool, fileWithCamera);
    const km::VideoCue c = km::parseVideoCue(modelJson(json));
    QCOMPARE(int(c.source), source);
    QCOMPARE(c.file, file);
    QCOMPARE(c.cameraName, cameraName);
    QCOMPARE(c.sourceKindText, kindText);
    QCOMPARE(c.fileWithCamera, fileWithCamera);
}

void TestSong::videoCueTiming()
{
    km::VideoCue c = km::parseVideoCue(modelJson(R"({"time_ms": 100, "duration_ms": 0, "fade_in_ms": -5,
        "fade_out_ms": "3", "key_colour": "#00ff00", "key_tolerance": 2, "fit": "fill"})"));
    QCOMPARE(c.timeMs, 100.0);
    // Explicit zero and negative values set their has flags, but the text "3" for fade_out_ms does
    // not. A caller must check the flag, since 0.0 alone is ambiguous.
    QVERIFY(c.hasDurationMs);
    QCOMPARE(c.durationMs, 0.0);
    QVERIFY(c.hasFadeInMs);
    QCOMPARE(c.fadeInMs, -5.0);
    QVERIFY(!c.hasFadeOutMs);
    QCOMPARE(c.fadeOutMs, 0.0);
    QVERIFY(c.key.enabled);
    QVERIFY(c.key.colourValid);
    // The tolerance of 2 is brought down to the upper limit of 1.
    QCOMPARE(c.key.tolerance, 1.0);
    QCOMPARE(int(c.fit.fit), int(km::PictureFit::Fill));

    // A root that is not an object still gives a usable cue: no key, no fit, no duration, and File
    // as the source.
    c = km::parseVideoCue(modelJson("[1]"));
    QVERIFY(!c.hasDurationMs);
    QVERIFY(!c.key.enabled);
    QVERIFY(!c.fit.given);
    QCOMPARE(int(c.source), int(km::VideoSourceKind::File));
}

void TestSong::songVideo()
{
    const km::SongVideo v = km::parseSongVideo(modelJson(R"({"file": "assets/bg.mp4", "start_ms": 2000,
        "end_ms": 9000, "loop": true, "fade_in_ms": 500, "key_colour": "#123456", "fit": " Stretch "})"));
    QVERIFY(v.present);
    QCOMPARE(v.file, QStringLiteral("assets/bg.mp4"));
    QCOMPARE(v.startMs, 2000.0);
    QVERIFY(v.hasEndMs);
    QCOMPARE(v.endMs, 9000.0);
    QVERIFY(v.loop);
    QVERIFY(v.hasFadeInMs);
    QCOMPARE(v.fadeInMs, 500.0);
    QVERIFY(!v.hasFadeOutMs);
    // The colour splits into two hex digits per channel, in the order red, green, blue. Three
    // different values expose swapped channels.
    QCOMPARE(v.key.red, 0x12);
    QCOMPARE(v.key.green, 0x34);
    QCOMPARE(v.key.blue, 0x56);
    // The fit text matches despite the surrounding spaces and the capital letter, unlike the
    // source kind of a video cue.
    QCOMPARE(int(v.fit.fit), int(km::PictureFit::Stretch));
}

void TestSong::songVideoWithoutFile_data()
{
    QTest::addColumn<QByteArray>("json");
    // Without a file the whole object is discarded, so the valid loop, start_ms and end_ms must
    // not leak into the result.
    QTest::newRow("empty file") << QByteArray(R"({"file": "", "loop": true, "start_ms": 5, "end_ms": 9})");
    QTest::newRow("no file") << QByteArray(R"({"loop": true, "key_colour": "#00ff00", "fit": "fill"})");
    // A bare path is not accepted as shorthand for an object with a file member.
    QTest::newRow("not an object") << QByteArray(R"("assets/bg.mp4")");
}

void TestSong::songVideoWithoutFile()
{
    QFETCH(QByteArray, json);
    const km::SongVideo v = km::parseSongVideo(modelJson(json));
    QVERIFY(!v.present);
    QVERIFY(!v.loop);
    QCOMPARE(v.startMs, 0.0);
    QVERIFY(!v.hasEndMs);
    QVERIFY(!v.key.enabled);
    QVERIFY(!v.fit.given);
}

void TestSong::appCue_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("hasArgs");
    QTest::addColumn<QByteArray>("argsText");
    QTest::newRow("no args") << QByteArray(R"({"page": "vote"})") << true << false << QByteArray("{}");
    // argsText is compact JSON with the members in document order. Here z, a, m must stay as
    // written; a container that sorts its keys would give a, m, z and fail the row.
    QTest::newRow("object args, document order")
        << QByteArray(R"({"args": { "z" : 1, "a" : [true, null, "x"], "m": {"k": 2.5} }})") << true << true
        << QByteArray(R"({"z":1,"a":[true,null,"x"],"m":{"k":2.5}})");
    // Only an object counts as args. An array is dropped and the text falls back to "{}", yet the
    // cue itself stays present.
    QTest::newRow("array args") << QByteArray(R"({"args": [1, 2]})") << true << false << QByteArray("{}");
    QTest::newRow("not an object") << QByteArray("null") << false << false << QByteArray();
}

void TestSong::appCue()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, present);
    QFETCH(bool, hasArgs);
    QFETCH(QByteArray, argsText);
    const km::AppCue c = km::parseAppCue(modelJson(json));
    QCOMPARE(c.present, present);
    QCOMPARE(c.hasArgs, hasArgs);
    QCOMPARE(c.argsText, argsText);
    QCOMPARE(c.args.isObject(), hasArgs);
    // Rejected args leave the value undefined, not an empty object, so argsText can read "{}"
    // while args holds nothing.
    QCOMPARE(c.args.isUndefined(), !hasArgs);
}

void TestSong::appCueMembers()
{
    const km::AppCue c = km::parseAppCue(modelJson(R"({"time_ms": 64000, "page": "scores",
        "fade_in_ms": 300, "label": "Show the scores"})"));
    QCOMPARE(c.timeMs, 64000.0);
    QCOMPARE(c.page, QStringLiteral("scores"));
    QVERIFY(c.hasFadeInMs);
    QCOMPARE(c.fadeInMs, 300.0);
    QCOMPARE(c.label, QStringLiteral("Show the scores"));
}

void TestSong::copyIsDeep()
{
    const km::Song original = km::parseSong(modelJson(R"({"cues": [{"look_id": "a"}],
        "app_cues": [{"args": {"n": 1}}]})"));
    km::Song copy = original;
    copy.cues[0].lookId = QStringLiteral("b");
    // This writes through two nested levels, the cue list and the members of its args. If either
    // were shared between the copies, the original would read "b" or 2 below.
    copy.appCues[0].args.members[0].value.number = 2;
    QCOMPARE(original.cues.at(0).lookId, QStringLiteral("a"));
    QCOMPARE(original.appCues.at(0).args.value(QStringLiteral("n")).number, 1.0);
}

// The moc output is included after this because the Q_OBJECT class is declared in a source file,
// so its meta-object code has to be compiled where the class is visible.
KM_TEST(TestSong, "tst_song")
#include "tst_song.moc"
