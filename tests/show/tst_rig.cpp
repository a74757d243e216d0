/*
 * Checks how km::parseRig and km::parseFixture read a lighting rig from JSON, and how a fixture's
 * position becomes a percentage of the stage. The tests fix which values are kept as read, which
 * are cut or saturated, and which are dropped for a default; these rules differ from member to
 * member. Fixture tests pass bare members to fixtureOf, which makes an object of them, while the
 * rig and stage tests parse a whole rig. Wrong input gives defaults or empty lists, so the
 * expected values double as a record of those defaults.
 */
#include "kmtest.h"
#include "modeljson.h"

#include "show/rig.h"

#include <QTest>

#include <cmath>
#include <limits>

using km::test::modelJson;

namespace {

// Takes the members without the outer braces, so that a row or a test can join pieces such as a
// universe and an address into one object.
km::Fixture fixtureOf(const QByteArray &members)
{
    return km::parseFixture(modelJson("{" + members + "}"));
}

QString describePoints(const QList<std::pair<double, double>> &points)
{
    QStringList out;
    // Points are written in the order they are stored, so the text also checks that the nearest
    // comes first.
    for (const auto &[distance, focus] : points)
        out << QStringLiteral("%1:%2").arg(distance).arg(focus);
    return out.join(QLatin1Char(' '));
}

} // namespace

// The bodies follow the class: moc 6.4 misreads raw strings holding "#" inside a class body.
class TestRig : public QObject {
    Q_OBJECT

private slots:
    // A slot and its _data partner are matched by name, so they have to be renamed together.
    void fixtureDefaults_data();
    void fixtureDefaults();
    void fixtureMembers();
    void patchOutOfRange_data();
    void patchOutOfRange();
    void height_data();
    void height();
    void focusCalibration_data();
    void focusCalibration();
    void rig();
    void stage_data();
    void stage();
    void rigNotAnObject();
    void stagePercent_data();
    void stagePercent();
};

void TestRig::fixtureDefaults_data()
{
    QTest::addColumn<QByteArray>("json");
    // The three rows share one set of expectations: an empty object, something that is no object,
    // and an object with unusable members must lead to the same fixture.
    QTest::newRow("empty object") << QByteArray("{}");
    QTest::newRow("number") << QByteArray("1");
    // None of these is converted: "2" is not universe 2, 1 does not hang the fixture, and "true"
    // does not reverse the pan.
    QTest::newRow("wrong kinds") << QByteArray(R"({"fixture_id": 1, "universe": "2", "address": true, "x": "0.1",
        "zone": 4, "groups": "a", "hung": 1, "pan_reverse": "true", "height_m": "3", "focus_calibration": {}})");
}

void TestRig::fixtureDefaults()
{
    QFETCH(QByteArray, json);
    const km::Fixture f = km::parseFixture(modelJson(json));
    QVERIFY(f.fixtureId.isEmpty());
    QVERIFY(f.profileId.isEmpty());
    QVERIFY(f.label.isEmpty());
    QCOMPARE(f.universe, 1);
    QCOMPARE(f.address, 1);
    QCOMPARE(f.x, 0.5);
    QCOMPARE(f.y, 0.0);
    QCOMPARE(f.zone, QStringLiteral("front"));
    QVERIFY(f.groups.isEmpty());
    QCOMPARE(f.panHome, 0.5);
    QCOMPARE(f.tiltHome, 0.35);
    QCOMPARE(f.panTiltSpeed, 0.0);
    QCOMPARE(f.levelTrim, 1.0);
    QCOMPARE(f.height, 0.0);
    // Height 0 is also a legal reading, so this flag is the way to tell that none was given.
    QVERIFY(!f.hasHeight);
    QVERIFY(!f.hung);
    QCOMPARE(f.facing, 0.0);
    QVERIFY(!f.panReverse);
    QVERIFY(!f.tiltReverse);
    QCOMPARE(f.panTrim, 0.0);
    QCOMPARE(f.tiltTrim, 0.0);
    QVERIFY(f.focusCalibration.isEmpty());
}

void TestRig::fixtureMembers()
{
    const km::Fixture f = fixtureOf(R"("fixture_id": "spot-1", "profile_id": "Spot", "label": "Spot left",
        "universe": 2.9, "address": 101, "x": -0.25, "y": 1.5, "zone": "back", "groups": ["movers", 3, "left"],
        "pan_home": 0.1, "tilt_home": 0.9, "pan_tilt_speed": 0.7, "level_trim": 2, "height_m": 6.5, "hung": true,
        "facing_deg": 180, "pan_reverse": true, "tilt_reverse": true, "pan_trim_deg": -3, "tilt_trim_deg": 4.5)");
    QCOMPARE(f.fixtureId, QStringLiteral("spot-1"));
    QCOMPARE(f.profileId, QStringLiteral("Spot"));
    QCOMPARE(f.label, QStringLiteral("Spot left"));
    // 2.9 is cut to 2, not rounded to 3.
    QCOMPARE(f.universe, 2);
    QCOMPARE(f.address, 101);
    QCOMPARE(f.x, -0.25); // not clamped
    QCOMPARE(f.y, 1.5);
    QCOMPARE(f.zone, QStringLiteral("back"));
    // The number among the groups keeps its place as an empty name, so the list is as long as the
    // one in the file.
    QCOMPARE(f.groups, (QStringList{"movers", "", "left"}));
    QCOMPARE(f.panHome, 0.1);
    QCOMPARE(f.tiltHome, 0.9);
    QCOMPARE(f.panTiltSpeed, 0.7);
    QCOMPARE(f.levelTrim, 2.0);
    QCOMPARE(f.height, 6.5);
    QVERIFY(f.hasHeight);
    QVERIFY(f.hung);
    QCOMPARE(f.facing, 180.0);
    QVERIFY(f.panReverse);
    QVERIFY(f.tiltReverse);
    QCOMPARE(f.panTrim, -3.0);
    QCOMPARE(f.tiltTrim, 4.5);
}

// Kept as read for the show check, but never addressable.
void TestRig::patchOutOfRange_data()
{
    QTest::addColumn<QByteArray>("universe");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<int>("expectedUniverse");
    QTest::addColumn<int>("expectedAddress");
    QTest::addColumn<bool>("addressable");
    QTest::newRow("first slot") << QByteArray("1") << QByteArray("1") << 1 << 1 << true;
    // Both upper bounds are inclusive; 513 and 32769 below are the first values beyond them.
    QTest::newRow("last slot") << QByteArray("32768") << QByteArray("512") << 32768 << 512 << true;
    // Where just one half of the patch is bad, the other is a good 1, so the row shows which of
    // the two checks refuses it.
    QTest::newRow("universe 0") << QByteArray("0") << QByteArray("1") << 0 << 1 << false;
    QTest::newRow("negative") << QByteArray("-3") << QByteArray("-1") << -3 << -1 << false;
    QTest::newRow("address 513") << QByteArray("1") << QByteArray("513") << 1 << 513 << false;
    QTest::newRow("universe 32769") << QByteArray("32769") << QByteArray("1") << 32769 << 1 << false;
    // The numbers stop at the ends of int instead of wrapping round, since a wrapped value could
    // land inside the valid range by chance.
    QTest::newRow("huge saturates") << QByteArray("1e12") << QByteArray("-1e12") << INT_MAX << INT_MIN << false;
}

void TestRig::patchOutOfRange()
{
    QFETCH(QByteArray, universe);
    QFETCH(QByteArray, address);
    QFETCH(int, expectedUniverse);
    QFETCH(int, expectedAddress);
    QFETCH(bool, addressable);
    const km::Fixture f = fixtureOf(R"("universe": )" + universe + R"(, "address": )" + address);
    QCOMPARE(f.universe, expectedUniverse);
    QCOMPARE(f.address, expectedAddress);
    // Parsing does not judge the patch, so code that needs a real slot has to ask both functions,
    // as done here.
    QCOMPARE(km::isDmxUniverse(f.universe) && km::isDmxAddress(f.address), addressable);
}

void TestRig::height_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<double>("height");
    QTest::addColumn<bool>("hasHeight");
    QTest::newRow("top") << QByteArray("30") << 30.0 << true;
    // A height beyond 30 is dropped and not lowered to 30: the fixture then counts as having none.
    QTest::newRow("above") << QByteArray("30.5") << 0.0 << false;
    QTest::newRow("negative") << QByteArray("-1") << 0.0 << false;
    // Gives the same height as the dropped rows; hasHeight alone tells a fixture on the floor from
    // one without a height.
    QTest::newRow("zero is taken") << QByteArray("0") << 0.0 << true;
    QTest::newRow("null") << QByteArray("null") << 0.0 << false;
}

void TestRig::height()
{
    QFETCH(QByteArray, json);
    QFETCH(double, height);
    QFETCH(bool, hasHeight);
    const km::Fixture f = fixtureOf(R"("height_m": )" + json);
    QCOMPARE(f.height, height);
    QCOMPARE(f.hasHeight, hasHeight);
}

void TestRig::focusCalibration_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
    // [2, 1.5] has a focus above 1, [0, 0.5] has no distance and [4] has no focus. That leaves 5,
    // 1 and 3, which sort to 1, 3, 5, and the first two are kept.
    QTest::newRow("two nearest of good points")
        << QByteArray("[[5, 0.2], [1, 0.9], [3, 0.5], [2, 1.5], [0, 0.5], [4]]") << QStringLiteral("1:0.9 3:0.5");
    // At equal distance the lower focus comes first, so 0.8 is the point that falls out.
    QTest::newRow("ties by focus") << QByteArray("[[2, 0.8], [2, 0.1], [2, 0.5]]") << QStringLiteral("2:0.1 2:0.5");
    QTest::newRow("one point") << QByteArray("[[2, 0]]") << QStringLiteral("2:0");
    // Focus 0 and 1 are both allowed, as this row and the one before it show; -0.1 and 1.01 are
    // dropped, not clamped.
    QTest::newRow("focus bounds") << QByteArray("[[1, -0.1], [2, 1], [3, 1.01]]") << QStringLiteral("2:1");
    // A point is an array of exactly two numbers. A third member, a text distance, a bare number
    // and an object are skipped, which leaves an empty list.
    QTest::newRow("wrong shapes") << QByteArray(R"([[1, 0.5, 2], ["1", 0.5], 3, {"d": 1}])") << QString();
}

void TestRig::focusCalibration()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    QCOMPARE(describePoints(fixtureOf(R"("focus_calibration": )" + json).focusCalibration), expected);
}

void TestRig::rig()
{
    // The 1 among the fixtures and the "x" among the groups are no objects. They still take up an
    // entry with defaults, so positions in the lists match those in the file.
    const km::Rig rig = km::parseRig(modelJson(R"({"rig_id": "club", "name": "Club rig", "extra": [],
        "fixtures": [1, {"fixture_id": "a"}], "groups": [{"group_id": "g", "name": "Front", "auto": true}, "x"],
        "stage": {"width_m": 60, "depth_m": 1}})"));
    QCOMPARE(rig.rigId, QStringLiteral("club"));
    QCOMPARE(rig.name, QStringLiteral("Club rig"));
    QCOMPARE(rig.fixtures.size(), 2);
    QVERIFY(rig.fixtures.at(0).fixtureId.isEmpty());
    QCOMPARE(rig.fixtures.at(1).fixtureId, QStringLiteral("a"));
    QCOMPARE(rig.groups.size(), 2);
    QCOMPARE(rig.groups.at(0).groupId, QStringLiteral("g"));
    QCOMPARE(rig.groups.at(0).name, QStringLiteral("Front"));
    QVERIFY(rig.groups.at(0).autoGroup);
    QVERIFY(rig.groups.at(1).groupId.isEmpty());
    QVERIFY(!rig.groups.at(1).autoGroup);
    // 60 and 1 are the outermost values seen to pass; stage_data refuses 61 and 0.5.
    QCOMPARE(rig.stageWidth, 60.0);
    QCOMPARE(rig.stageDepth, 1.0);
}

void TestRig::stage_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("depth");
    // Width and depth stand or fall together: a good 12 is given up when the depth is not usable,
    // so a stage never has one side alone.
    QTest::newRow("depth too small") << QByteArray(R"({"width_m": 12, "depth_m": 0.5})") << 0.0 << 0.0;
    QTest::newRow("width too large") << QByteArray(R"({"width_m": 61, "depth_m": 8})") << 0.0 << 0.0;
    QTest::newRow("missing depth") << QByteArray(R"({"width_m": 12})") << 0.0 << 0.0;
    QTest::newRow("text") << QByteArray(R"({"width_m": "12", "depth_m": 8})") << 0.0 << 0.0;
    QTest::newRow("array") << QByteArray("[12, 8]") << 0.0 << 0.0;
    QTest::newRow("good") << QByteArray(R"({"width_m": 12.5, "depth_m": 8})") << 12.5 << 8.0;
}

void TestRig::stage()
{
    QFETCH(QByteArray, json);
    QFETCH(double, width);
    QFETCH(double, depth);
    const km::Rig rig = km::parseRig(modelJson(R"({"stage": )" + json + "}"));
    QCOMPARE(rig.stageWidth, width);
    QCOMPARE(rig.stageDepth, depth);
}

void TestRig::rigNotAnObject()
{
    // The object inside the array would be a good rig, but it is not unwrapped.
    const km::Rig rig = km::parseRig(modelJson(R"([{"rig_id": "a"}])"));
    QVERIFY(rig.rigId.isEmpty());
    QVERIFY(rig.fixtures.isEmpty());
    QCOMPARE(rig.stageWidth, 0.0);
    // A default JsonValue, as opposed to a parsed one, is accepted too and gives an empty rig.
    QVERIFY(km::parseRig(km::JsonValue()).fixtures.isEmpty());
}

void TestRig::stagePercent_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("expected");
    // 0.125 and 0.375 are exact in binary, so the products are true ties at 12.5 and 37.5. Ties go
    // to the even neighbour, 12 and 38; plain rounding up would give 13 for the first.
    QTest::newRow("half down to even") << 0.125 << 12;
    QTest::newRow("half up to even") << 0.375 << 38;
    QTest::newRow("below") << -3.0 << 0;
    QTest::newRow("zero") << 0.0 << 0;
    QTest::newRow("one") << 1.0 << 100;
    QTest::newRow("above") << 7.0 << 100;
    // NaN fails ordinary comparisons, so clamping by itself need not catch it; it is placed in the
    // middle of the stage.
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 50;
    QTest::newRow("plain") << 0.333 << 33;
}

void TestRig::stagePercent()
{
    QFETCH(double, value);
    QFETCH(int, expected);
    // The value goes through x and then y with the other held at 0.5, which shows that both axes
    // follow the same rule and neither affects the other.
    km::Fixture f;
    f.x = value;
    f.y = 0.5;
    QCOMPARE(km::fixtureStagePercent(f), std::make_pair(expected, 50));
    f.x = 0.5;
    f.y = value;
    QCOMPARE(km::fixtureStagePercent(f), std::make_pair(50, expected));
}

// The moc include that follows belongs to the class above and cannot be moved before it.
KM_TEST(TestRig, "tst_rig")
#include "tst_rig.moc"
