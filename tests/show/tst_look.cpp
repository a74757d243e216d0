/*
 * Checks how the km parsers turn JSON into looks, light states, aims and effects, above all when
 * members are missing, of the wrong kind or out of range. Parsing reports no error here: bad input
 * shows up as a default value or a dropped entry, so that is what the tests compare. A slot ending
 * in _data fills a table of JSON fragments and expected results, and the slot it is named after
 * wraps a fragment in the object its parser wants, parses it and compares. Programs and aims are
 * flattened to one line of text first, which lets a single table column hold the whole expected
 * value.
 */
#include "kmtest.h"
#include "modeljson.h"

#include "show/look.h"

#include <QTest>

using km::test::modelJson;

namespace {

// Entries keep the order the parser gave them, so comparing the text checks the sorting along with
// the content. An empty program gives an empty text.
QString describeProgram(const QList<km::ProgramEntry> &program)
{
    QStringList out;
    for (const km::ProgramEntry &entry : program)
        out << QStringLiteral("%1=%2").arg(entry.offset).arg(entry.value);
    return out.join(QLatin1Char(' '));
}

// "pan tilt x y z zoom focus" with the set flags as letters: P T X Z z F.
QString describeAim(const km::LookAim &a)
{
    QString flags;
    if (a.hasPan) flags += QLatin1Char('P');
    if (a.hasTilt) flags += QLatin1Char('T');
    if (a.hasPoint) flags += QLatin1Char('X');
    if (a.hasZ) flags += QLatin1Char('Z');
    if (a.hasZoom) flags += QLatin1Char('z');
    if (a.hasFocus) flags += QLatin1Char('F');
    // The seven numbers are printed whether or not their flag is set, so an expected text also
    // pins the defaults: an aim with nothing but focus still shows 0.5 and 0.35 for pan and tilt.
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
        .arg(a.pan).arg(a.tilt).arg(a.x).arg(a.y).arg(a.z).arg(a.zoom).arg(a.focus).arg(flags);
}

} // namespace

// The bodies follow the class: moc 6.4 misreads raw strings holding "#" inside a class body.
class TestLook : public QObject {
    Q_OBJECT

private slots:
    // QTest runs the private slots in this order and finds a table by the slot's name plus _data,
    // so a pair must be renamed together; otherwise QFETCH has no row to read.
    void look();
    void statesNotAnObject_data();
    void statesNotAnObject();
    void stateLevels();
    void program_data();
    void program();
    void aim_data();
    void aim();
    void effect();
    void effectNotPresent_data();
    void effectNotPresent();
    void effectWrongKinds();
};

void TestLook::look()
{
    const km::Look look = km::parseLook(modelJson(R"({"look_id": "L1", "name": "Blue wash", "extra": 1,
        "states": {"wash": {"color": "#0000FF", "white": 0.2, "amber": 0.3, "intensity": 0.8, "temperature": 0.9},
                   "": 5, "spots": {}},
        "aims": {"mover-1": {"pan": 0.25, "tilt": 0.75}, "": {"pan": 0.1}, "mover-2": 3, "mover-3": {"pan": "x"}}})"));
    QCOMPARE(look.lookId, QStringLiteral("L1"));
    QCOMPARE(look.name, QStringLiteral("Blue wash"));
    QCOMPARE(look.states.size(), 3);
    // Groups come out in the order they were written. Sorted by key, the empty one would be first.
    QCOMPARE(look.states.at(0).groupId, QStringLiteral("wash"));
    QCOMPARE(look.states.at(0).state.color, QStringLiteral("#0000FF")); // as read
    QCOMPARE(look.states.at(0).state.white, 0.2);
    QCOMPARE(look.states.at(0).state.amber, 0.3);
    QCOMPARE(look.states.at(0).state.intensity, 0.8);
    QCOMPARE(look.states.at(0).state.temperature, 0.9);
    // An empty key and a non-object value still make an entry, with every default.
    QCOMPARE(look.states.at(1).groupId, QString());
    QCOMPARE(look.states.at(1).state.color, QStringLiteral("#000000"));
    QCOMPARE(look.states.at(1).state.intensity, 1.0);
    QCOMPARE(look.states.at(1).state.temperature, 0.5);
    QCOMPARE(look.states.at(2).groupId, QStringLiteral("spots"));
    // Aims are stricter than states: a good pan under an empty key is dropped, and so are a number
    // in place of an object and an object whose pan is text.
    QCOMPARE(look.aims.keys(), QList<QString>{QStringLiteral("mover-1")});
    QCOMPARE(describeAim(look.aims.value(QStringLiteral("mover-1"))), QStringLiteral("0.25 0.75 0 0 0 0 0 PT"));
}

void TestLook::statesNotAnObject_data()
{
    QTest::addColumn<QByteArray>("json");
    // The array holds a usable colour, but states must be an object keyed by group, so nothing is
    // taken from it.
    QTest::newRow("array") << QByteArray(R"({"states": [{"color": "#ffffff"}]})");
    QTest::newRow("look is a number") << QByteArray("4");
}

void TestLook::statesNotAnObject()
{
    QFETCH(QByteArray, json);
    const km::Look look = km::parseLook(modelJson(json));
    QVERIFY(look.states.isEmpty());
    QVERIFY(look.aims.isEmpty());
    QVERIFY(look.lookId.isEmpty());
}

void TestLook::stateLevels()
{
    // Levels are not clamped; other kinds give the defaults.
    const km::LookState s = km::parseLookState(modelJson(
        R"({"color": 255, "white": 3, "amber": -1, "intensity": "0.5", "temperature": null})"));
    QCOMPARE(s.color, QStringLiteral("#000000"));
    QCOMPARE(s.white, 3.0);
    QCOMPARE(s.amber, -1.0);
    // Text is not converted to a number: "0.5" gives the default 1, not 0.5.
    QCOMPARE(s.intensity, 1.0);
    QCOMPARE(s.temperature, 0.5);
}

void TestLook::program_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
    // Offset 3 comes twice, and the later 7 replaces the 300. The value -4 is raised to 0, offset
    // -1 is dropped rather than moved to 0, and 2.9 is cut to 2.
    QTest::newRow("sorted, clamped, last wins")
        << QByteArray(R"([{"offset": 3, "value": 300}, {"offset": 1, "value": -4}, {"offset": 3, "value": 7},
                          {"offset": -1, "value": 9}, {"offset": 2.9, "value": 2}])")
        << QStringLiteral("1=0 2=2 3=7");
    // The last object is the one entry with both members as numbers. Its 9.9 becomes 9, so
    // fractions are cut, not rounded.
    QTest::newRow("needs both numbers")
        << QByteArray(R"([{"offset": 1}, {"value": 4}, {"offset": "2", "value": 4}, 5, {"offset": 0, "value": 9.9}])")
        << QStringLiteral("0=9");
    // Offset 1e12 stops at the largest int and its value at 255, while -1e12 as a value stops at
    // 0. A huge negative offset is still negative, so that entry goes.
    QTest::newRow("huge numbers saturate")
        << QByteArray(R"([{"offset": 1e12, "value": 1e12}, {"offset": -1e12, "value": 1}, {"offset": 2, "value": -1e12}])")
        << QStringLiteral("2=0 2147483647=255");
    QTest::newRow("not an array") << QByteArray(R"({"offset": 1, "value": 2})") << QString();
}

void TestLook::program()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    // The fragment becomes the "program" member of an otherwise empty state, so the rules are
    // tested through the parser for a whole state.
    QCOMPARE(describeProgram(km::parseLookState(modelJson(R"({"program": )" + json + "}")).program), expected);
}

void TestLook::aim_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected"); // empty: dropped
    QTest::newRow("focus only") << QByteArray(R"({"focus": 0.4})") << QStringLiteral("0.5 0.35 0 0 0 0 0.4 F");
    QTest::newRow("text pan dropped") << QByteArray(R"({"pan": "0.5"})") << QString();
    QTest::newRow("empty dropped") << QByteArray("{}") << QString();
    // A point is pulled into range instead of refused: x 1.5 becomes 1, y -2 becomes 0 and z 45
    // becomes 30.
    QTest::newRow("point clamped") << QByteArray(R"({"x": 1.5, "y": -2, "z": 45})")
                                   << QStringLiteral("0.5 0.35 1 0 30 0 0 XZ");
    // A point needs both x and y, and z counts only beside a point. Nothing usable is left, so the
    // aim is dropped.
    QTest::newRow("x alone ignores z") << QByteArray(R"({"x": 0.3, "z": 2})") << QString();
    // Pan, clamped from 2 to 1, is enough to keep the aim, but the half-given point still leaves x
    // and z at 0 without flags.
    QTest::newRow("x alone with pan") << QByteArray(R"({"x": 0.3, "z": 2, "pan": 2})")
                                      << QStringLiteral("1 0.35 0 0 0 0 0 P");
    QTest::newRow("point without z") << QByteArray(R"({"x": 0.3, "y": 0.6})")
                                     << QStringLiteral("0.5 0.35 0.3 0.6 0 0 0 X");
    // A clamped member still counts as given: focus -0.5 becomes 0 and keeps its F.
    QTest::newRow("clamps") << QByteArray(R"({"pan": -1, "tilt": 1e300, "zoom": 1, "focus": -0.5})")
                            << QStringLiteral("0 1 0 0 0 1 0 PTzF");
    // One unusable member does not spoil the others; the text focus is ignored and the zoom stays.
    QTest::newRow("zoom keeps it") << QByteArray(R"({"zoom": 0.5, "focus": "near"})")
                                   << QStringLiteral("0.5 0.35 0 0 0 0.5 0 z");
}

void TestLook::aim()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    const km::Look look = km::parseLook(modelJson(R"({"aims": {"m": )" + json + "}}"));
    // An aim with nothing usable must be missing from the map. Looking it up with value() would
    // hide the difference, as that returns a default aim for an unknown key.
    QCOMPARE(look.aims.contains(QStringLiteral("m")), !expected.isEmpty());
    if (!expected.isEmpty())
        QCOMPARE(describeAim(look.aims.value(QStringLiteral("m"))), expected);
}

void TestLook::effect()
{
    const km::EffectSpec e = km::parseEffectSpec(modelJson(R"({"preset": "chase", "period_ms": 1200,
        "palette": ["#ff0000", 4, "#0000ff"], "amplitude": 0.5, "spread": 2, "direction": "bounce",
        "palette_span": "fixture", "smooth": 0.25, "mirror": true})"));
    QVERIFY(e.present);
    QCOMPARE(e.preset, QStringLiteral("chase"));
    QCOMPARE(e.periodMs, 1200.0);
    // The number in the palette keeps its place as an empty text, so the colours after it do not
    // move up.
    QCOMPARE(e.palette, (QStringList{"#ff0000", "", "#0000ff"}));
    QCOMPARE(e.amplitude, 0.5);
    QCOMPARE(e.spread, 2.0);
    QCOMPARE(e.direction, QStringLiteral("bounce"));
    QCOMPARE(e.paletteSpan, QStringLiteral("fixture"));
    QCOMPARE(e.smooth, 0.25);
    QVERIFY(e.mirror);
}

void TestLook::effectNotPresent_data()
{
    QTest::addColumn<QByteArray>("json");
    // These members are valid on their own. Without a usable preset they must be ignored, which is
    // why effectNotPresent expects the defaults, such as amplitude 1 and not 0.2.
    QTest::newRow("no preset") << QByteArray(R"({"amplitude": 0.2, "direction": "back", "spread": 0.1})");
    QTest::newRow("empty preset") << QByteArray(R"({"preset": "", "amplitude": 0.2, "mirror": true})");
    QTest::newRow("number preset") << QByteArray(R"({"preset": 3, "period_ms": 10})");
    QTest::newRow("not an object") << QByteArray(R"("chase")");
}

void TestLook::effectNotPresent()
{
    QFETCH(QByteArray, json);
    const km::EffectSpec e = km::parseEffectSpec(modelJson(json));
    QVERIFY(!e.present);
    QVERIFY(e.preset.isEmpty());
    QCOMPARE(e.periodMs, 0.0);
    QVERIFY(e.palette.isEmpty());
    QCOMPARE(e.amplitude, 1.0);
    QCOMPARE(e.spread, 0.5);
    QCOMPARE(e.direction, QStringLiteral("forward"));
    QVERIFY(e.paletteSpan.isEmpty());
    QCOMPARE(e.smooth, 0.0);
    QVERIFY(!e.mirror);
}

void TestLook::effectWrongKinds()
{
    // With a good preset the other members fall back one by one: a single colour is not taken as a
    // palette of one, "2" is not read as a number, and 1 does not count as true.
    const km::EffectSpec e = km::parseEffectSpec(modelJson(R"({"preset": "pulse", "palette": "#ff0000",
        "amplitude": "2", "direction": 1, "mirror": 1})"));
    QVERIFY(e.present);
    QVERIFY(e.palette.isEmpty());
    QCOMPARE(e.amplitude, 1.0);
    QCOMPARE(e.direction, QStringLiteral("forward"));
    QVERIFY(!e.mirror);
}

// The class is defined in a .cpp file, so the moc output has to be included after it; without that
// include the link fails for want of the meta-object.
KM_TEST(TestLook, "tst_look")
#include "tst_look.moc"
