/*
 * Checks how parseShow() turns JSON into a km::Show: what a full document yields, which defaults
 * stand when a part is absent or of the wrong kind, and which list elements are kept. Most tests
 * parse a short text written in place, while wholeDocument() and copyIsIndependent() read
 * model/bundle.json from the test data and depend on its values. The last test needs no show and
 * checks the path rule of isAssetsPath() alone. No state passes from one test to the next.
 */
#include "kmtest.h"
#include "modeljson.h"
#include "testfiles.h"

#include "show/show.h"

#include <QFile>
#include <QTest>

using km::test::modelJson;

namespace {

km::Show showOf(const QByteArray &members)
{
    return km::parseShow(modelJson("{" + members + "}"));
}

} // namespace

// The bodies follow the class: moc 6.4 misreads raw strings holding "#" inside a class body.
class TestShowModel : public QObject {
    Q_OBJECT

private slots:
    void wholeDocument();
    // Qt Test calls the slot ending in _data first to fill a table, then runs the slot of the same
    // name once for each row.
    void emptyShow_data();
    void emptyShow();
    void triggerChannel_data();
    void triggerChannel();
    void triggerMapNotAnObject();
    void elementsOfAnyKind();
    void variants();
    void copyIsIndependent();
    void assetsPath_data();
    void assetsPath();
};

void TestShowModel::wholeDocument()
{
    // The values expected below are those in this data file, so the two have to change together.
    QFile file(km::test::dataPath(QStringLiteral("model/bundle.json")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const km::Show show = km::parseShow(modelJson(file.readAll()));

    QCOMPARE(show.triggerChannel, 3);
    // The flag is separate because channel 0 alone cannot tell an unusable value from an absent
    // one; triggerChannel_data() has rows for both.
    QVERIFY(show.triggerChannelGiven);

    QCOMPARE(show.mainRig.rigId, QStringLiteral("main"));
    QCOMPARE(show.mainRig.fixtures.size(), 2);
    QCOMPARE(show.mainRig.fixtures.at(1).address, 10);
    QVERIFY(show.mainRig.fixtures.at(1).hasHeight);
    QCOMPARE(show.mainRig.stageWidth, 10.0);
    QCOMPARE(show.rigs.size(), 1); // the number element is skipped
    QCOMPARE(show.rigs.at(0).rigId, QStringLiteral("club"));

    QCOMPARE(show.profiles.size(), 2);
    QCOMPARE(show.profiles.at(1).channels.at(1), QStringLiteral("pan_fine"));
    QCOMPARE(show.profiles.at(1).colourRangesOf(3).size(), 1);

    QCOMPARE(show.looks.size(), 1);
    QCOMPARE(show.looks.at(0).states.at(0).groupId, QStringLiteral("wash"));
    QVERIFY(show.looks.at(0).aims.value(QStringLiteral("spot-1")).hasPan);

    QCOMPARE(show.songs.size(), 2);
    const km::Song &opener = show.songs.at(0);
    QCOMPARE(opener.title, QStringLiteral("Opener"));
    QCOMPARE(opener.rigId, QStringLiteral("club"));
    QCOMPARE(opener.cues.size(), 1);
    QVERIFY(opener.cues.at(0).effect.present);
    QCOMPARE(opener.videoCues.size(), 1);
    QCOMPARE(int(opener.videoCues.at(0).fit.fit), int(km::PictureFit::Fill));
    QVERIFY(opener.songVideo.present);
    QVERIFY(opener.songVideo.loop);
    QCOMPARE(opener.appCues.size(), 1);
    // Compared byte for byte, so spacing and key order in the stored text count.
    QCOMPARE(opener.appCues.at(0).argsText, QByteArray(R"({"round":1})"));
    QVERIFY(opener.after.present);
    QCOMPARE(opener.after.argsText, QByteArray("{}"));
    QCOMPARE(opener.durationMs, 180000.0);
    QCOMPARE(show.songs.at(1).kind, km::songKindInterlude.toString());
    QCOMPARE(show.songs.at(1).triggerMode, km::triggerModePerCue.toString());

    QVERIFY(show.splash.present);
    QCOMPARE(show.splash.fadeMs, 500.0);
    QCOMPARE(show.variants.size(), 1);
    // Two lookups: the variant's name first, then a path, which gives the path that variant has in
    // its place.
    QCOMPARE(show.variants.value(QStringLiteral("band-b")).value(QStringLiteral("assets/bg.mp4")),
             QStringLiteral("assets/bg-b.mp4"));
    QVERIFY(show.screen.valid);
    QCOMPARE(show.screen.width, 16);
    QVERIFY(show.stageApp.present);
    QCOMPARE(show.stageApp.id, QStringLiteral("quiz"));
    QCOMPARE(show.stageApp.serverMode, km::serverModeVotes.toString());
    // Parsing this document leaves usable false although the app is present and has an id;
    // copyIsIndependent() starts from that value.
    QVERIFY(!show.stageApp.usable);
}

void TestShowModel::emptyShow_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("empty object") << QByteArray("{}");
    // The songs lie inside an array root, where they must not be found.
    QTest::newRow("array root") << QByteArray(R"([{"songs": [{}]}])");
    QTest::newRow("number root") << QByteArray("1");
    // Each member has a kind the parser does not take for it, such as text for "screen" or an
    // object for "rigs", and has to count as absent instead of spoiling the rest.
    QTest::newRow("wrong kinds") << QByteArray(R"({"rig": [1], "rigs": {}, "profiles": {"a": {}}, "looks": "x",
        "songs": {"title": "a"}, "splash": "assets/a.png", "variants": [], "screen": "16:9", "stage_app": 1,
        "trigger_map": {"trigger_channel": null}})");
}

void TestShowModel::emptyShow()
{
    QFETCH(QByteArray, json);
    const km::Show show = km::parseShow(modelJson(json));
    QVERIFY(show.songs.isEmpty());
    QVERIFY(show.looks.isEmpty());
    QVERIFY(show.profiles.isEmpty());
    QVERIFY(show.rigs.isEmpty());
    QVERIFY(show.mainRig.fixtures.isEmpty());
    QVERIFY(show.mainRig.rigId.isEmpty());
    QVERIFY(!show.splash.present);
    QVERIFY(!show.screen.present);
    QVERIFY(show.variants.isEmpty());
    QVERIFY(!show.stageApp.present);
    // An absent stage app still carries usable defaults: version 1 and server mode "off".
    QCOMPARE(show.stageApp.apiVersion, 1);
    QCOMPARE(show.stageApp.serverMode, QStringLiteral("off"));
    QCOMPARE(show.triggerChannel, 0);
    QVERIFY(!show.triggerChannelGiven);
}

void TestShowModel::triggerChannel_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("given");
    // The channels end at 16, so 17 gives 0. It still counts as given, which lets a caller tell a
    // wrong channel from none at all.
    QTest::newRow("17") << QByteArray("17") << 0 << true;
    QTest::newRow("text") << QByteArray(R"("3")") << 0 << true;
    // Of these rows, null is the one that counts as not given.
    QTest::newRow("null") << QByteArray("null") << 0 << false;
    // A fraction is cut off, not rounded: 3.9 gives 3.
    QTest::newRow("3.9") << QByteArray("3.9") << 3 << true;
    QTest::newRow("16") << QByteArray("16") << 16 << true;
    QTest::newRow("0") << QByteArray("0") << 0 << true;
    // This is 2^32 + 3. A conversion that wrapped at 32 bits would make it 3, a valid channel, so
    // the expected 0 shows that the range is checked on the full number.
    QTest::newRow("beyond 32 bits") << QByteArray("4294967299") << 0 << true;
    // Converting a double this large to an integer type is undefined in C++, so the range has to
    // be checked before the conversion.
    QTest::newRow("huge negative") << QByteArray("-1e300") << 0 << true;
}

void TestShowModel::triggerChannel()
{
    QFETCH(QByteArray, json);
    QFETCH(int, channel);
    QFETCH(bool, given);
    const km::Show show = showOf(R"("trigger_map": {"trigger_channel": )" + json + "}");
    QCOMPARE(show.triggerChannel, channel);
    QCOMPARE(show.triggerChannelGiven, given);
}

void TestShowModel::triggerMapNotAnObject()
{
    // Two near misses in one document: a channel inside an array, and one at the top level outside
    // the map. Neither may be picked up.
    const km::Show show = showOf(R"("trigger_map": [{"trigger_channel": 3}], "trigger_channel": 4)");
    QCOMPARE(show.triggerChannel, 0);
    QVERIFY(!show.triggerChannelGiven);
}

void TestShowModel::elementsOfAnyKind()
{
    // Profiles, looks and songs take every element; rigs only objects.
    const km::Show show = showOf(R"("rigs": [3, {"rig_id": "a"}, null], "songs": [4], "looks": [null, {}],
        "profiles": ["x"])");
    // The number and the null are dropped, which leaves the rig "a".
    QCOMPARE(show.rigs.size(), 1);
    // The number 4 becomes a song made of defaults, so a song's position in the list stays its
    // position in the document.
    QCOMPARE(show.songs.size(), 1);
    QCOMPARE(show.songs.at(0).triggerMode, QStringLiteral("timeline"));
    QCOMPARE(show.looks.size(), 2);
    QCOMPARE(show.profiles.size(), 1);
    QVERIFY(show.profiles.at(0).profileId.isEmpty());
}

void TestShowModel::variants()
{
    // Only "band-b" survives: an empty variant name, a variant whose one replacement is empty and
    // a variant that is no object are all dropped. Inside "band-b" the number 4 and the empty path
    // go too, which leaves one pair.
    const km::Show show = showOf(R"("variants": {
        "": {"assets/a.mp4": "assets/x.mp4"},
        "band-a": {"assets/a.mp4": ""},
        "band-b": {"assets/a.mp4": "assets/b.mp4", "assets/c.mp4": 4, "": "assets/d.mp4"},
        "band-c": "assets/c.mp4"})");
    QCOMPARE(show.variants.keys(), QList<QString>{QStringLiteral("band-b")});
    const QHash<QString, QString> paths = show.variants.value(QStringLiteral("band-b"));
    QCOMPARE(paths.size(), 1);
    QCOMPARE(paths.value(QStringLiteral("assets/a.mp4")), QStringLiteral("assets/b.mp4"));
}

void TestShowModel::copyIsIndependent()
{
    QFile file(km::test::dataPath(QStringLiteral("model/bundle.json")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const km::Show original = km::parseShow(modelJson(file.readAll()));
    km::Show copy = original;
    // The three writes reach different depths: an element of a list, a value in a hash inside a
    // look, and a plain member. Qt's containers share their data until one side writes, so the
    // copy must detach at each level for the original to keep its values.
    copy.mainRig.fixtures[0].x = 0.9;
    copy.looks[0].aims[QStringLiteral("spot-1")].pan = 0.8;
    copy.stageApp.usable = true;
    QCOMPARE(original.mainRig.fixtures.at(0).x, 0.5);
    QCOMPARE(original.looks.at(0).aims.value(QStringLiteral("spot-1")).pan, 0.3);
    QVERIFY(!original.stageApp.usable);
}

void TestShowModel::assetsPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");
    QTest::newRow("file") << QStringLiteral("assets/intro.mp4") << true;
    QTest::newRow("folder") << QStringLiteral("assets/stage/app") << true;
    // Only whole segments of "." or ".." are refused; "..a" and "b." are ordinary names.
    QTest::newRow("dots in a name") << QStringLiteral("assets/..a/b.") << true;
    // The folder itself is not a path inside it: something has to follow "assets/".
    QTest::newRow("alone") << QStringLiteral("assets") << false;
    QTest::newRow("trailing slash") << QStringLiteral("assets/") << false;
    // Such a path is refused, not tidied, even though it would lead into the folder once its "./"
    // was removed.
    QTest::newRow("dot first") << QStringLiteral("./assets/a") << false;
    QTest::newRow("doubled slash") << QStringLiteral("assets//a") << false;
    QTest::newRow("dot segment") << QStringLiteral("assets/./a") << false;
    QTest::newRow("parent") << QStringLiteral("assets/../a") << false;
    QTest::newRow("capital") << QStringLiteral("Assets/a") << false;
    QTest::newRow("drive") << QStringLiteral("c:assets/a") << false;
    QTest::newRow("absolute") << QStringLiteral("/assets/a") << false;
    // A backslash does not stand in for the slash after "assets".
    QTest::newRow("backslash") << QStringLiteral("assets\\a") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("other folder") << QStringLiteral("media/a") << false;
}

void TestShowModel::assetsPath()
{
    QFETCH(QString, path);
    QFETCH(bool, inside);
    QCOMPARE(km::isAssetsPath(path), inside);
}

KM_TEST(TestShowModel, "tst_showmodel")
#include "tst_showmodel.moc"
