/*
 * Pins down how JSON text becomes a km::FixtureProfile and what the profile's lookups answer
 * afterwards. Test rows carry fragments of JSON, which profileOf wraps into an object, passes
 * through modelJson and hands to km::parseFixtureProfile; the describe helpers flatten nested
 * results into one string, so a row can state its expectation as plain text. The rows together
 * form the parser's contract: a bad entry is dropped, clamped or read as a default, while the rest
 * of the profile survives. The slots share no state, so each can run alone.
 */
#include "kmtest.h"
#include "modeljson.h"

#include "show/fixtureprofile.h"

#include <QTest>

using km::test::modelJson;

namespace {

// "min-max label colour colour2" per range, joined by "; ".
QString describeRanges(const QList<km::CapabilityRange> &ranges)
{
    QStringList out;
    // The three-string arg() fills %3 to %5 in one pass, so a "%1" inside a label is not
    // substituted again. trimmed() only cuts the ends: a range 0-9 without a label but with a
    // colour keeps two blanks, as in "0-9  #ff8000".
    for (const km::CapabilityRange &r : ranges)
        out << QStringLiteral("%1-%2 %3 %4 %5").arg(r.min).arg(r.max).arg(r.label, r.color, r.color2).trimmed();
    return out.join(QStringLiteral("; "));
}

QString describeHeads(const QList<QList<int>> &heads)
{
    // Commas separate channels within a head and bars separate heads, so {{0, 1}, {3}} reads
    // "0,1|3". An empty list gives an empty string.
    QStringList out;
    for (const QList<int> &head : heads) {
        QStringList items;
        for (int index : head)
            items << QString::number(index);
        out << items.join(QLatin1Char(','));
    }
    return out.join(QLatin1Char('|'));
}

// Takes the members without the outer braces, so callers can join a fixed part such as "channels"
// with the fragment of one row.
km::FixtureProfile profileOf(const QByteArray &members)
{
    return km::parseFixtureProfile(modelJson("{" + members + "}"));
}

} // namespace

// The bodies follow the class: moc 6.4 misreads raw strings holding "#" inside a class body.
class TestFixtureProfile : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds rows by name: a slot ending in _data runs before the slot it is named after,
    // which is then called once per row. Renaming one without the other breaks the pair.
    void wholeProfile();
    void notAnObject_data();
    void notAnObject();
    void channels_data();
    void channels();
    void capabilityRanges_data();
    void capabilityRanges();
    void capabilityIndexes();
    void normaliseColour_data();
    void normaliseColour();
    void heads_data();
    void heads();
    void openValues();
    void travelRange_data();
    void travelRange();
    void inverted_data();
    void inverted();
    void rangeLookups();
    void copyIsDeep();
};

void TestFixtureProfile::wholeProfile()
{
    // Key "3" under "capabilities" is the zero-based place of "color_wheel" in "channels". The
    // unknown member "extra" must not disturb the others.
    const km::FixtureProfile p = profileOf(R"("profile_id": " Spot ", "name": "Spot 150", "manufacturer": "Acme",
        "channels": ["dim", "pan", "pan_fine", "color_wheel"], "extra": 1,
        "capabilities": {"3": [{"min": 0, "max": 9, "label": "white", "preset": "open", "color": "#FFFFFF"}]},
        "pan_range_deg": 540, "tilt_range_deg": 270)");
    // The identifier keeps its surrounding blanks, unlike colours, which are trimmed and
    // lowercased.
    QCOMPARE(p.profileId, QStringLiteral(" Spot "));
    QCOMPARE(p.name, QStringLiteral("Spot 150"));
    QCOMPARE(p.manufacturer, QStringLiteral("Acme"));
    QCOMPARE(p.channels, (QStringList{"dim", "pan", "pan_fine", "color_wheel"}));
    QCOMPARE(p.rangesOf(3).size(), 1);
    QCOMPARE(p.rangesOf(3).at(0).preset, QStringLiteral("open"));
    QCOMPARE(p.rangesOf(3).at(0).color, QStringLiteral("#ffffff"));
    QCOMPARE(p.panRangeDeg, 540.0);
    QCOMPARE(p.tiltRangeDeg, 270.0);
}

void TestFixtureProfile::notAnObject_data()
{
    QTest::addColumn<QByteArray>("json");
    // The array wraps an otherwise usable profile, which shows that the parser does not look
    // inside it: any root but an object gives an empty profile.
    QTest::newRow("array") << QByteArray(R"([{"profile_id": "a", "channels": ["dim"]}])");
    QTest::newRow("number") << QByteArray("7");
    QTest::newRow("null") << QByteArray("null");
}

void TestFixtureProfile::notAnObject()
{
    QFETCH(QByteArray, json);
    const km::FixtureProfile p = km::parseFixtureProfile(modelJson(json));
    QVERIFY(p.profileId.isEmpty());
    QVERIFY(p.channels.isEmpty());
    QVERIFY(p.capabilities.isEmpty());
    QVERIFY(p.heads.isEmpty());
    QVERIFY(p.openValues.isEmpty());
    QCOMPARE(p.panRangeDeg, 0.0);
    QVERIFY(p.inverted.isEmpty());
}

void TestFixtureProfile::channels_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("expected");
    // The second "pan_fine" is a repeat and "tilt_fine" has no "tilt" beside it. Both turn into
    // "unused" instead of being removed, because later members address channels by position.
    QTest::newRow("repeat and lone fine") << QByteArray(R"(["pan", "pan_fine", "pan_fine", "tilt_fine"])")
                                          << QStringList{"pan", "pan_fine", "unused", "unused"};
    // A fine channel may precede its coarse partner, so the whole list has to be known before a
    // fine channel is judged to be alone.
    QTest::newRow("coarse after fine") << QByteArray(R"(["pan_fine", "pan"])") << QStringList{"pan_fine", "pan"};
    QTest::newRow("tilt pair") << QByteArray(R"(["tilt_fine", "tilt", "tilt_fine"])")
                               << QStringList{"tilt_fine", "tilt", "unused"};
    // "Pan" does not count as the partner of "pan_fine", and "PAN_FINE" is not recognised as a
    // fine channel, so it stays as written.
    QTest::newRow("case matters") << QByteArray(R"(["Pan", "pan_fine", "PAN_FINE"])")
                                  << QStringList{"Pan", "unused", "PAN_FINE"};
    QTest::newRow("non-string keeps place") << QByteArray(R"(["dim", 7, "red"])") << QStringList{"dim", "", "red"};
    QTest::newRow("not an array") << QByteArray(R"("dim")") << QStringList{};
}

void TestFixtureProfile::channels()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, expected);
    QCOMPARE(profileOf(R"("channels": )" + json).channels, expected);
}

void TestFixtureProfile::capabilityRanges_data()
{
    QTest::addColumn<QByteArray>("ranges");
    QTest::addColumn<QString>("expected");
    // A missing limit reads as 0, so this range is 10 to 0, and a minimum above the maximum drops
    // it.
    QTest::newRow("only min is dropped") << QByteArray(R"([{"min": 10}])") << QString();
    QTest::newRow("neither covers 0") << QByteArray(R"([{}])") << QStringLiteral("0-0");
    QTest::newRow("clamped then dropped") << QByteArray(R"([{"min": 300, "max": -4}])") << QString();
    // Fractions are cut, not rounded: 20.7 becomes 20.
    QTest::newRow("truncated") << QByteArray(R"([{"min": 12.9, "max": 20.7}])") << QStringLiteral("12-20");
    // 1e12 does not fit an int, and converting such a double directly is undefined in C++, so the
    // limit has to be applied before the conversion.
    QTest::newRow("huge saturates") << QByteArray(R"([{"min": -1e12, "max": 1e12}])") << QStringLiteral("0-255");
    // The minimum saturates to 255, which is above 200. Had it fallen back to 0, the range 0-200
    // would wrongly appear.
    QTest::newRow("huge min stays above max") << QByteArray(R"([{"min": 1e12, "max": 200}])") << QString();
    QTest::newRow("text numbers read 0") << QByteArray(R"([{"min": "5", "max": "9"}])") << QStringLiteral("0-0");
    // Ranges with equal limits keep their input order, so "b" stays ahead of "a".
    QTest::newRow("stable sort")
        << QByteArray(R"([{"min": 20, "max": 30, "label": "b"}, {"min": 0, "max": 9}, {"min": 20, "max": 30, "label": "a"}])")
        << QStringLiteral("0-9; 20-30 b; 20-30 a");
    QTest::newRow("sorted by max second")
        << QByteArray(R"([{"min": 5, "max": 9, "label": "long"}, {"min": 5, "max": 6, "label": "short"}])")
        << QStringLiteral("5-6 short; 5-9 long");
    QTest::newRow("non-objects skipped") << QByteArray(R"([1, "x", {"min": 1, "max": 2}])") << QStringLiteral("1-2");
    // The colours are compared after normalising, so a second colour differing only in case counts
    // as the same and is left empty.
    QTest::newRow("same second colour") << QByteArray(R"([{"max": 9, "color": "#FF8000", "color2": "#ff8000"}])")
                                        << QStringLiteral("0-9  #ff8000");
    QTest::newRow("split colour") << QByteArray(R"([{"max": 9, "color": "ff0000", "color2": " #00FF00 "}])")
                                  << QStringLiteral("0-9  #ff0000 #00ff00");
    QTest::newRow("second colour alone ignored") << QByteArray(R"([{"max": 9, "color2": "#ff0000"}])")
                                                 << QStringLiteral("0-9");
    // "red" is not a hex colour and becomes empty, which takes the valid second colour with it.
    QTest::newRow("bad colour empty") << QByteArray(R"([{"max": 9, "color": "red", "color2": "#ff0000"}])")
                                      << QStringLiteral("0-9");
    QTest::newRow("not an array") << QByteArray(R"({"min": 1, "max": 2})") << QString();
}

void TestFixtureProfile::capabilityRanges()
{
    QFETCH(QByteArray, ranges);
    QFETCH(QString, expected);
    // The closing brace added here ends "capabilities"; profileOf adds the one for the whole
    // object.
    const km::FixtureProfile p = profileOf(R"("channels": ["a"], "capabilities": {"0": )" + ranges + "}");
    QCOMPARE(describeRanges(p.rangesOf(0)), expected);
    // A channel whose ranges were all dropped stores nothing.
    QCOMPARE(p.capabilities.contains(0), !expected.isEmpty());
}

void TestFixtureProfile::capabilityIndexes()
{
    // Indexes are not compared with the channel count; "1" and "01" are one index.
    const km::FixtureProfile p = profileOf(R"("channels": ["a"], "capabilities": {
        "1": [{"max": 1, "label": "first"}], "x": [{"max": 1}], "-1": [{"max": 1}],
        "99999999999": [{"max": 1}], "01": [{"max": 2, "label": "second"}], "7": [{"max": 3}], "8": []})");
    // "x", the negative key and the key too large for an int are skipped, and the empty list under
    // "8" leaves no entry.
    QCOMPARE(p.capabilities.keys(), (QList<int>{1, 7}));
    // The ranges under "01" replace those under "1"; the two lists are not merged.
    QCOMPARE(describeRanges(p.rangesOf(1)), QStringLiteral("0-2 second"));
}

void TestFixtureProfile::normaliseColour_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("upper with blanks") << QStringLiteral("  #A0B1C2 ") << QStringLiteral("#a0b1c2");
    QTest::newRow("no mark") << QStringLiteral("a0b1c2") << QStringLiteral("#a0b1c2");
    // Only one leading mark is accepted, and exactly six hex digits must follow; short forms are
    // not expanded.
    QTest::newRow("two marks") << QStringLiteral("##a0b1c2") << QString();
    QTest::newRow("three digits") << QStringLiteral("#abc") << QString();
    QTest::newRow("word") << QStringLiteral("red") << QString();
    QTest::newRow("bad digit") << QStringLiteral("#a0b1cz") << QString();
    QTest::newRow("empty") << QString() << QString();
    // Blanks are trimmed at the ends only, so one after the mark spoils the colour.
    QTest::newRow("inner blank") << QStringLiteral("# a0b1c2") << QString();
}

void TestFixtureProfile::normaliseColour()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(km::normaliseColour(text), expected);
}

void TestFixtureProfile::heads_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
    // With four channels, the repeated 1, the out-of-range 99 and the text "2" fall away, leaving
    // 0,1 and 3.
    QTest::newRow("repeats, range, texts") << QByteArray(R"([[0, 1, 1, 99], ["2", 3]])") << QStringLiteral("0,1|3");
    // A single head yields an empty list, the same as having no heads.
    QTest::newRow("one head is none") << QByteArray(R"([[0, 1]])") << QString();
    QTest::newRow("empty head dropped") << QByteArray(R"([[0], [], [-1], [1.7]])") << QStringLiteral("0|1");
    QTest::newRow("heads may share") << QByteArray(R"([[0, 1], [1, 2]])") << QStringLiteral("0,1|1,2");
    QTest::newRow("non-array inner") << QByteArray(R"([3, [0], [2]])") << QStringLiteral("0|2");
    // Indexes out of range are dropped, not clamped as DMX-style levels are in the range rows;
    // clamping would add channel 3 to the first head.
    QTest::newRow("huge index") << QByteArray(R"([[1e12, 0], [-1e12, 1]])") << QStringLiteral("0|1");
}

void TestFixtureProfile::heads()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    const km::FixtureProfile p = profileOf(R"("channels": ["a", "b", "c", "d"], "heads": )" + json);
    QCOMPARE(describeHeads(p.heads), expected);
}

void TestFixtureProfile::openValues()
{
    const km::FixtureProfile p = profileOf(R"("channels": ["a", "b", "c", "d", "e"],
        "open_values": {"2": 0, "3": 300, "4": 12.9, "9": 5, "x": 1, "0": "5", "1": 1e12})");
    // 300 and 1e12 saturate to 255 and 12.9 is cut to 12. The 0 for channel 2 is not stored, nor
    // are the text value, the key "x" and index 9, which lies past the five channels.
    QMap<int, int> expected{{1, 255}, {3, 255}, {4, 12}};
    QCOMPARE(p.openValues, expected);
    QCOMPARE(p.openValue(4), 12);
    // openValue answers 0 for a channel without an entry, so leaving out a stored 0 loses nothing.
    QCOMPARE(p.openValue(2), 0);
    QCOMPARE(p.openValue(-1), 0);
}

void TestFixtureProfile::travelRange_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<double>("expected");
    // Both ends, 10 and 1440, are accepted. A value outside them becomes 0 and is not pulled to
    // the nearest end.
    QTest::newRow("below") << QByteArray("5") << 0.0;
    QTest::newRow("lowest") << QByteArray("10") << 10.0;
    QTest::newRow("highest") << QByteArray("1440") << 1440.0;
    QTest::newRow("above") << QByteArray("1440.5") << 0.0;
    QTest::newRow("text") << QByteArray(R"("540")") << 0.0;
    QTest::newRow("fraction") << QByteArray("630.5") << 630.5;
}

void TestFixtureProfile::travelRange()
{
    QFETCH(QByteArray, json);
    QFETCH(double, expected);
    const km::FixtureProfile p = profileOf(R"("pan_range_deg": )" + json + R"(, "tilt_range_deg": )" + json);
    QCOMPARE(p.panRangeDeg, expected);
    QCOMPARE(p.tiltRangeDeg, expected);
}

void TestFixtureProfile::inverted_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("sorted, once, in range") << QByteArray("[3, 1, 3, -1, 4]") << QList<int>{1, 3};
    // The resulting 2 comes from 2.5 being cut, not from the text "2", which is skipped.
    QTest::newRow("texts and huge skipped") << QByteArray(R"(["2", 1e12, 2.5])") << QList<int>{2};
    QTest::newRow("not an array") << QByteArray("2") << QList<int>{};
}

void TestFixtureProfile::inverted()
{
    QFETCH(QByteArray, json);
    QFETCH(QList<int>, expected);
    const km::FixtureProfile p = profileOf(R"("channels": ["a", "b", "c", "d"], "inverted": )" + json);
    QCOMPARE(p.inverted, expected);
    // Runs from one below the first channel to one past the last, so isInverted must also answer
    // false outside the four channels.
    for (int i = -1; i < 5; ++i)
        QCOMPARE(p.isInverted(i), expected.contains(i));
}

void TestFixtureProfile::rangeLookups()
{
    const km::FixtureProfile p = profileOf(R"("channels": ["wheel", "dim"], "capabilities": {"0": [
        {"min": 0, "max": 20, "label": "wide", "color": "#ff0000"},
        {"min": 10, "max": 30, "label": "narrow"},
        {"min": 40, "max": 50, "label": "blue", "color": "#0000ff"}]})");
    // Level 15 lies in both "wide" (0-20) and "narrow" (10-30); the first range in sorted order
    // wins. Level 25 is only in "narrow", and 35 falls in the gap, giving a null pointer.
    QCOMPARE(p.rangeAt(0, 15)->label, QStringLiteral("wide"));
    QCOMPARE(p.rangeAt(0, 25)->label, QStringLiteral("narrow"));
    QVERIFY(!p.rangeAt(0, 35));
    QVERIFY(!p.rangeAt(1, 0));
    QVERIFY(!p.rangeAt(-3, 0));

    const QList<const km::CapabilityRange *> wheelSlots = p.colourRangesOf(0);
    // "narrow" has no colour and is left out; the others keep their order.
    QCOMPARE(wheelSlots.size(), 2);
    QCOMPARE(wheelSlots.at(0)->label, QStringLiteral("wide"));
    QCOMPARE(wheelSlots.at(1)->label, QStringLiteral("blue"));
    QVERIFY(p.colourRangesOf(1).isEmpty());

    // Channels without ranges share one empty list that outlives any profile.
    const km::FixtureProfile other;
    QVERIFY(p.rangesOf(1).isEmpty());
    QCOMPARE(&p.rangesOf(1), &other.rangesOf(99));
}

void TestFixtureProfile::copyIsDeep()
{
    const km::FixtureProfile original = profileOf(R"("channels": ["a"], "capabilities": {"0": [{"max": 9, "label": "x"}]})");
    km::FixtureProfile copy = original;
    // Qt containers share their data until one is written to. The first index is the channel key
    // and the second the place in its list, so this write must detach both levels to leave the
    // original untouched.
    copy.capabilities[0][0].label = QStringLiteral("changed");
    copy.channels[0] = QStringLiteral("b");
    QCOMPARE(original.rangesOf(0).at(0).label, QStringLiteral("x"));
    QCOMPARE(original.channels.at(0), QStringLiteral("a"));
}

KM_TEST(TestFixtureProfile, "tst_fixtureprofile")
#include "tst_fixtureprofile.moc"
