/*
 * Pins down how StageJson parses, writes, compares, converts, measures and patches JSON values.
 * Most tests are tables: a slot ending in _data lays out rows, and the slot it is named after runs
 * once for each row. Documents mostly come in through J, and results are mostly compared as
 * compact text, which also shows member order and how numbers are written. The later tests cover
 * nesting limits on a second thread, the hand-over through Qt's queued calls, and random values
 * read back by Python's json module.
 */
#include "kmtest.h"

#include "platform/queuedcall.h"
#include "stage/stagejson.h"
#include "stage/stagemetatypes.h"
#include "testfiles.h"

#include <QMetaObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <climits>
#include <cmath>
#include <limits>
#include <thread>

using km::StageJson;

namespace {

// A text that does not parse gives an Undefined value and a warning naming it, so a typo in a row
// shows up in the output and not just as an odd comparison.
StageJson J(const char *text)
{
    QString error;
    const StageJson value = StageJson::parse(QByteArray(text), &error);
    if (value.kind == StageJson::Undefined)
        qWarning("test document %s did not parse: %s", text, qPrintable(error));
    return value;
}

// The constructor works out isInteger from the value; this overrides it. That gives whole numbers
// written with a fraction, such as 3.0, and pairs the constructor would not make, such as minus
// infinity flagged as an integer.
StageJson number(double value, bool integer)
{
    StageJson v(value);
    v.isInteger = integer;
    return v;
}

// A value of the test's random kind; integersOnly keeps every number an integer.
StageJson randomValue(QRandomGenerator &random, int depth, bool integersOnly)
{
    // No surrogates in the pool: a pair is only added whole, below, so the random texts hold no
    // lone halves. Those have rows of their own in stringText_data.
    static const char16_t pool[] = {u'a', u'Z', u'0', u' ', u'/', u'"', u'\\', 0x01, 0x08, 0x09, 0x0a, 0x0c, 0x0d,
                                    0x1f, 0x7f, 0xe9, 0xfc, 0x20ac, 0x2028, 0xfeff};
    // The upper bound is left out of the draw: 1 to 4 from depth 4 on, 1 to 6 above it. This leans
    // on the order of Kind, with the scalar kinds at 1 to 4. If a container got one of those
    // numbers, depth 4 would no longer end the recursion.
    const int kind = depth >= 4 ? int(random.bounded(1, 5)) : int(random.bounded(1, 7));
    switch (kind) {
    case StageJson::Null:
        return StageJson::makeNull();
    case StageJson::Bool:
        return StageJson(random.bounded(2) == 1);
    case StageJson::Number: {
        // Forms 0 and 1 are the integer ones, so drawing from 2 instead of 5 is what keeps
        // integersOnly.
        const int form = int(random.bounded(integersOnly ? 2 : 5));
        if (form == 0)
            return StageJson(qint64(random.bounded(-1000, 1000)));
        if (form == 1)
            return StageJson(qint64(random.bounded(9.2e18)) * (random.bounded(2) ? 1 : -1));
        if (form == 2)
            return number(double(random.bounded(-50, 50)), false); // integral, written with ".0"
        // Half the scale at most either way, with scales from 1e-30 to 1e29, so both very small
        // and very large numbers get written with an exponent.
        const double scale = std::pow(10.0, random.bounded(-30, 30));
        return StageJson((random.generateDouble() - 0.5) * scale);
    }
    case StageJson::String: {
        QString text;
        const int length = int(random.bounded(9));
        for (int i = 0; i < length; ++i) {
            if (random.bounded(12) == 0)
                text += QString::fromUtf8("\xf0\x9f\x8e\xb8"); // a pair of surrogates
            else
                text += QChar(pool[random.bounded(int(sizeof pool / sizeof pool[0]))]);
        }
        return StageJson(text);
    }
    case StageJson::Array: {
        StageJson array = StageJson::makeArray();
        const int count = int(random.bounded(5));
        for (int i = 0; i < count; ++i)
            array.append(randomValue(random, depth + 1, integersOnly));
        return array;
    }
    default: {
        StageJson object = StageJson::makeObject();
        const int count = int(random.bounded(5));
        // A key is the JSON text of a scalar made at depth 4, so many keys hold quotes and
        // backslashes that need escaping again. Equal keys replace each other, so the object may
        // end up with fewer members than count.
        for (int i = 0; i < count; ++i)
            object.insert(QString::fromUtf8(randomValue(random, 4, false).toCompactJson()), randomValue(random, depth + 1, integersOnly));
        return object;
    }
    }
}

// Holds a StageJson handed over by a queued call.
class Receiver : public QObject {
    Q_OBJECT
public:
    StageJson got;
    // The parameter is spelled with its namespace because a call by name matches the signature as
    // text, and queuedByName passes Q_ARG(km::StageJson, ...).
    Q_INVOKABLE void take(const km::StageJson &value) { got = value; }
};

} // namespace

// QFETCH finds a column by its name and needs exactly the type given to addColumn, so a changed
// column has to be changed in both slots of a pair.
class TestStageJson : public QObject {
    Q_OBJECT

private slots:
    void numberText_data();
    void numberText();
    void stringText_data();
    void stringText();
    void indented_data();
    void indented();
    void integerFlag_data();
    void integerFlag();
    void toInt_data();
    void toInt();
    void toWholeNumber_data();
    void toWholeNumber();
    void readers();
    void insertAppendRemove();
    void measures_data();
    void measures();
    void equality_data();
    void equality();
    void applyPatch_data();
    void applyPatch();
    void parseRefusals();
    void everyKeySurvivesWriting_data();
    void everyKeySurvivesWriting();
    void deepNesting();
    void deepNestingOnThread();
    void copiesAreIndependent();
    void queuedByName();
    void pythonReadsWhatWeWrite();
};

void TestStageJson::numberText_data()
{
    QTest::addColumn<StageJson>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("integer 42") << StageJson(qint64(42)) << QByteArray("42");
    QTest::newRow("half") << StageJson(0.5) << QByteArray("0.5");
    // Seventeen significant digits are written, enough for any double to read back unchanged, so
    // 0.1 shows its tail while 0.5, exact in binary, stays short.
    QTest::newRow("tenth") << StageJson(0.1) << QByteArray("0.10000000000000001");
    QTest::newRow("1e20 from a double") << StageJson(1e20) << QByteArray("1e+20");
    // A number read with an exponent or a fraction is not an integer even if its value is whole,
    // and the added ".0" keeps that visible when it is written again.
    QTest::newRow("parsed 1e3") << J("1e3") << QByteArray("1000.0");
    QTest::newRow("parsed 1E2") << J("1E2") << QByteArray("100.0");
    QTest::newRow("parsed 3.0") << J("3.0") << QByteArray("3.0");
    QTest::newRow("integer-flagged 3") << number(3, true) << QByteArray("3");
    // As a double this rounds up to 2^63, which no longer fits a qint64, so it is written with an
    // exponent like other large numbers. 9.2e18 in the next row is still below the limit and keeps
    // all its digits.
    QTest::newRow("largest int64") << StageJson(qint64(std::numeric_limits<qint64>::max()))
                                   << QByteArray("9.2233720368547758e+18");
    QTest::newRow("9.2e18 exactly") << StageJson(qint64(9200000000000000000LL)) << QByteArray("9200000000000000000");
    // The sign is lost on purpose in integer form: there is no integer minus zero.
    QTest::newRow("negative zero") << number(-0.0, true) << QByteArray("0");
    QTest::newRow("negative") << StageJson(qint64(-17)) << QByteArray("-17");
    QTest::newRow("small") << StageJson(0.0001) << QByteArray("0.0001");
    // The exponent form begins below 0.0001, so the row above is still plain.
    QTest::newRow("smaller") << StageJson(0.00001) << QByteArray("1.0000000000000001e-05");
    // 1e16 has 17 digits and just fits the seventeen that are written, so it stays plain and gets
    // ".0". 1e17 has 18 and turns to the exponent form, which needs no ".0".
    QTest::newRow("16 digits plain") << number(1e16, false) << QByteArray("10000000000000000.0");
    QTest::newRow("17 digits exponent") << number(1e17, false) << QByteArray("1e+17");
    // No JSON form: null keeps every file readable.
    QTest::newRow("infinity") << StageJson(std::numeric_limits<double>::infinity()) << QByteArray("null");
    QTest::newRow("minus infinity") << number(-std::numeric_limits<double>::infinity(), true) << QByteArray("null");
    QTest::newRow("nan") << StageJson(std::nan("")) << QByteArray("null");
}

void TestStageJson::numberText()
{
    QFETCH(StageJson, value);
    QFETCH(QByteArray, text);
    QCOMPARE(value.toCompactJson(), text);
    // A scalar has nothing to indent, so both writers must agree.
    QCOMPARE(value.toIndentedJson(), text);
    // compactLength works without the text in hand, so it has to match the writer byte for byte;
    // the tests check it wherever a new kind of text comes up.
    QCOMPARE(value.compactLength(), text.size());
}

void TestStageJson::stringText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("tab") << QStringLiteral("a\tb") << QByteArray(R"("a\tb")");
    QTest::newRow("named escapes") << QStringLiteral("\b\f\n\r") << QByteArray(R"("\b\f\n\r")");
    QTest::newRow("U+0001") << QString(QChar(1)) << QByteArray(R"("\u0001")");
    QTest::newRow("U+001F") << QString(QChar(0x1f)) << QByteArray(R"("\u001f")");
    QTest::newRow("quote and backslash") << QStringLiteral("\"\\") << QByteArray(R"("\"\\")");
    QTest::newRow("e acute") << QStringLiteral("\u00e9") << QByteArray("\"\xc3\xa9\"");
    QTest::newRow("slash") << QStringLiteral("a/b") << QByteArray(R"("a/b")");
    // Only control characters below U+0020, the quote and the backslash need escaping, so DEL and
    // the slash go out as they are.
    QTest::newRow("DEL") << QString(QChar(0x7f)) << QByteArray("\"\x7f\"");
    // Half a pair has no UTF-8 form, so it is written as an escape. Turning it into U+FFFD would
    // make it equal to the real replacement character two rows down.
    QTest::newRow("lone high") << QString(QChar(0xd800)) << QByteArray(R"("\ud800")");
    QTest::newRow("lone low after text") << QStringLiteral("a") + QChar(0xdfff) << QByteArray(R"("a\udfff")");
    QTest::newRow("replacement character") << QStringLiteral(u"\ufffd") << QByteArray("\"\xef\xbf\xbd\"");
    QTest::newRow("astral") << QString::fromUtf8("\xf0\x9f\x8e\xb8") << QByteArray("\"\xf0\x9f\x8e\xb8\"");
}

void TestStageJson::stringText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, json);
    QCOMPARE(StageJson(text).toCompactJson(), json);
    StageJson object = StageJson::makeObject();
    object.insert(text, StageJson(true));
    QCOMPARE(object.toCompactJson(), "{" + json + ":true}");
    // The seven extra bytes are the opening brace and the six of ":true}".
    QCOMPARE(object.compactLength(), json.size() + 7);
    QCOMPARE(StageJson::parse(json), StageJson(text));
    // Sizes count UTF-16 units, so the astral row must come back as 2.
    QCOMPARE(StageJson::parse(json).text.size(), text.size());
}

void TestStageJson::indented_data()
{
    QTest::addColumn<StageJson>("value");
    QTest::addColumn<QByteArray>("compact");
    QTest::addColumn<QByteArray>("indented");
    // JSON has no undefined, so it is written as null; read back, it is no longer equal to the
    // value it came from.
    QTest::newRow("undefined") << StageJson() << QByteArray("null") << QByteArray("null");
    QTest::newRow("empty object") << J("{}") << QByteArray("{}") << QByteArray("{}");
    // Empty containers stay on one line at any depth; others put each item on a line of its own,
    // two blanks further in per level.
    QTest::newRow("array of empty array") << J("[[]]") << QByteArray("[[]]") << QByteArray("[\n  []\n]");
    QTest::newRow("a and b") << J(R"({"a": [1, 2], "b": {}})") << QByteArray(R"({"a":[1,2],"b":{}})")
                             << QByteArray("{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");
    QTest::newRow("blanks in strings stay") << J(R"({"k y": "a, b: c"})") << QByteArray(R"({"k y":"a, b: c"})")
                                            << QByteArray("{\n  \"k y\": \"a, b: c\"\n}");
}

void TestStageJson::indented()
{
    QFETCH(StageJson, value);
    QFETCH(QByteArray, compact);
    QFETCH(QByteArray, indented);
    QCOMPARE(value.toCompactJson(), compact);
    QCOMPARE(value.toIndentedJson(), indented);
}

void TestStageJson::integerFlag_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("integer");
    QTest::newRow("3") << 3.0 << true;
    QTest::newRow("3.5") << 3.5 << false;
    // The flag needs a whole value that fits a qint64. The limit, about 9.223e18, lies between
    // this row and the next.
    QTest::newRow("-9.2e18") << -9.2e18 << true;
    QTest::newRow("9.3e18") << 9.3e18 << false;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << false;
    QTest::newRow("nan") << std::nan("") << false;
}

void TestStageJson::integerFlag()
{
    QFETCH(double, value);
    QFETCH(bool, integer);
    QCOMPARE(StageJson(value).isInteger, integer);
    QCOMPARE(StageJson(value).kind, StageJson::Number);
}

void TestStageJson::toInt_data()
{
    QTest::addColumn<StageJson>("value");
    QTest::addColumn<int>("expected");
    // Halves round away from zero, on both sides: 0.5 gives 1 and -2.5 gives -3.
    QTest::newRow("0.5") << StageJson(0.5) << 1;
    QTest::newRow("-0.5") << StageJson(-0.5) << -1;
    QTest::newRow("2.4") << StageJson(2.4) << 2;
    QTest::newRow("2.5") << StageJson(2.5) << 3;
    QTest::newRow("-2.5") << StageJson(-2.5) << -3;
    QTest::newRow("2.49") << StageJson(2.49) << 2;
    QTest::newRow("nan") << StageJson(std::nan("")) << 5;
    QTest::newRow("infinity") << StageJson(std::numeric_limits<double>::infinity()) << 5;
    // A finite number out of range is clamped to the nearest int, while NaN and infinity below and
    // above give the fallback.
    QTest::newRow("above int range") << StageJson(1e12) << INT_MAX;
    QTest::newRow("below int range") << StageJson(-1e12) << INT_MIN;
    QTest::newRow("string") << StageJson(QStringLiteral("3")) << 5;
    QTest::newRow("bool") << StageJson(true) << 5;
    QTest::newRow("undefined") << StageJson() << 5;
}

void TestStageJson::toInt()
{
    QFETCH(StageJson, value);
    QFETCH(int, expected);
    // The fallback 5 is no row's converted value, so it shows that the text "3" and the value true
    // were not converted to 3 and 1.
    QCOMPARE(value.toInt(5), expected);
}

void TestStageJson::toWholeNumber_data()
{
    QTest::addColumn<StageJson>("value");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("whole");
    const double inf = std::numeric_limits<double>::infinity();
    const double twoTo63 = 9223372036854775808.0; // 2^63, exact in a double
    QTest::newRow("undefined") << StageJson() << false << qint64(0);
    QTest::newRow("null") << StageJson::makeNull() << false << qint64(0);
    QTest::newRow("bool") << StageJson(true) << false << qint64(0);
    QTest::newRow("text of a number") << StageJson(QStringLiteral("5")) << false << qint64(0);
    QTest::newRow("array") << J("[5]") << false << qint64(0);
    QTest::newRow("zero") << StageJson(0.0) << true << qint64(0);
    QTest::newRow("minus zero") << StageJson(-0.0) << true << qint64(0);
    // Unlike toInt, this one cuts toward zero: 1.9 gives 1 here and would give 2 there.
    QTest::newRow("1.9 cuts down") << StageJson(1.9) << true << qint64(1);
    QTest::newRow("-1.9 cuts up") << StageJson(-1.9) << true << qint64(-1);
    QTest::newRow("-0.5") << StageJson(-0.5) << true << qint64(0);
    QTest::newRow("read from text") << J("1765432109876.75") << true << qint64(1765432109876);
    QTest::newRow("2^53 + 2") << StageJson(9007199254740994.0) << true << qint64(9007199254740994);
    QTest::newRow("9.2e18") << StageJson(9.2e18) << true << qint64(9200000000000000000);
    // The largest double below 2^63 is 2^63 - 1024.
    QTest::newRow("highest below 2^63") << StageJson(std::nextafter(twoTo63, 0.0)) << true
                                        << qint64(9223372036854774784);
    // The accepted range is lopsided: -2^63 is the smallest qint64 and passes, while 2^63 is one
    // more than the largest and is refused. Converting such a double anyway would be undefined
    // behaviour in C++.
    QTest::newRow("2^63") << StageJson(twoTo63) << false << qint64(0);
    QTest::newRow("-2^63") << StageJson(-twoTo63) << true << std::numeric_limits<qint64>::min();
    QTest::newRow("below -2^63") << StageJson(std::nextafter(-twoTo63, -inf)) << false << qint64(0);
    QTest::newRow("1e300") << J("1e300") << false << qint64(0);
    QTest::newRow("infinity") << StageJson(inf) << false << qint64(0);
    QTest::newRow("minus infinity") << StageJson(-inf) << false << qint64(0);
    QTest::newRow("NaN") << StageJson(std::numeric_limits<double>::quiet_NaN()) << false << qint64(0);
}

void TestStageJson::toWholeNumber()
{
    QFETCH(StageJson, value);
    QFETCH(bool, ok);
    QFETCH(qint64, whole);
    // The start value 77 is in no row, so a refusal that still wrote to the output would be seen.
    qint64 out = 77; // left alone on refusal
    QCOMPARE(value.toWholeNumber(&out), ok);
    QCOMPARE(out, ok ? whole : qint64(77));
}

void TestStageJson::readers()
{
    const StageJson array = J("[1]");
    QCOMPARE(array.value(QStringLiteral("a")).kind, StageJson::Undefined);
    QCOMPARE(StageJson(QStringLiteral("s")).value(QStringLiteral("a")).kind, StageJson::Undefined);
    // An absent member reads as undefined, so lookups can be chained and the fallback decides at
    // the end.
    QCOMPARE(J(R"({"b": 1})").value(QStringLiteral("a")).toInt(7), 7);
    // Comparing addresses shows that a miss returns a reference to one shared value, not to a
    // temporary that would be gone after the call.
    QCOMPARE(&array.value(QStringLiteral("a")), &StageJson::undefinedValue());
    QCOMPARE(StageJson(true).toDouble(0), 0.0);
    QCOMPARE(StageJson(qint64(3)).toString(QStringLiteral("x")), QStringLiteral("x"));
    QCOMPARE(StageJson(true).toBool(false), true);
    QCOMPARE(StageJson(qint64(1)).toBool(false), false);
    // A member holding null is present, so contains tells it from an absent one.
    QVERIFY(J(R"({"n": null})").contains(QStringLiteral("n")));
    QVERIFY(!J(R"(["n"])").contains(QStringLiteral("n")));
    // With a repeated key the last value wins and only one member is kept.
    QCOMPARE(J(R"({"a": 1, "a": 2})").toCompactJson(), QByteArray(R"({"a":2})"));
}

void TestStageJson::insertAppendRemove()
{
    StageJson object = J(R"({"a": 1, "b": 2, "c": 3})");
    // Replacing a value keeps the member's place, so b stays between a and c.
    object.insert(QStringLiteral("b"), StageJson(qint64(9)));
    QCOMPARE(object.toCompactJson(), QByteArray(R"({"a":1,"b":9,"c":3})"));
    object.remove(QStringLiteral("a"));
    object.remove(QStringLiteral("absent"));
    QCOMPARE(object.toCompactJson(), QByteArray(R"({"b":9,"c":3})"));

    StageJson array = J("[1, 2]");
    // Inserting into anything but an object makes it an object first, and appending to anything
    // but an array makes it an array. What it held before is gone: [1, 2] becomes {"k":true}, then
    // [4].
    array.insert(QStringLiteral("k"), StageJson(true));
    QCOMPARE(array.toCompactJson(), QByteArray(R"({"k":true})"));
    array.append(StageJson(qint64(4)));
    QCOMPARE(array.toCompactJson(), QByteArray("[4]"));
    // Removing a key is the exception: on a value that is not an object it changes nothing.
    array.remove(QStringLiteral("k"));
    QCOMPARE(array.toCompactJson(), QByteArray("[4]"));

    StageJson scalar(qint64(5));
    scalar.append(StageJson(QStringLiteral("x")));
    QCOMPARE(scalar.toCompactJson(), QByteArray(R"(["x"])"));
}

void TestStageJson::measures_data()
{
    QTest::addColumn<StageJson>("value");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("widest");
    QTest::addColumn<int>("longest");
    QTest::newRow("5") << J("5") << 1 << 0 << 0;
    QTest::newRow("[]") << J("[]") << 1 << 0 << 0;
    QTest::newRow("{}") << J("{}") << 1 << 0 << 0;
    QTest::newRow("[[]]") << J("[[]]") << 2 << 0 << 1;
    // Scalars count as a level, empty containers add none below them: object, array and number
    // make 3 here, while [[]] above is 2.
    QTest::newRow("a holds [1]") << J(R"({"a": [1]})") << 3 << 1 << 1;
    QTest::newRow("[1, 2]") << J("[1, 2]") << 2 << 0 << 2;
    // The measures look at all levels, not just the top: the longest array, with four items, sits
    // inside y, and the number in it is level 4.
    QTest::newRow("nested arrays") << J(R"({"x": [1, 2, 3], "y": [[1, 2, 3, 4]]})") << 4 << 2 << 4;
    QTest::newRow("wide inner") << J(R"([{"a": 1, "b": 2, "c": 3}, {"d": 1}])") << 3 << 3 << 2;
}

void TestStageJson::measures()
{
    QFETCH(StageJson, value);
    QFETCH(int, depth);
    QFETCH(int, widest);
    QFETCH(int, longest);
    QCOMPARE(value.depth(), depth);
    QCOMPARE(value.widestObject(), widest);
    QCOMPARE(value.longestArray(), longest);
}

void TestStageJson::equality_data()
{
    QTest::addColumn<StageJson>("left");
    QTest::addColumn<StageJson>("right");
    QTest::addColumn<bool>("equal");
    QTest::newRow("member order") << J(R"({"a": 1, "b": 2})") << J(R"({"b": 2, "a": 1})") << true;
    QTest::newRow("array order") << J("[1, 2]") << J("[2, 1]") << false;
    QTest::newRow("undefined and null") << StageJson() << StageJson::makeNull() << false;
    QTest::newRow("two undefined") << StageJson() << StageJson() << true;
    // The values are compared, not the integer flag, although the two are written differently, as
    // 1 and 1.0.
    QTest::newRow("1 and 1.0") << J("1") << J("1.0") << true;
    QTest::newRow("1 and \"1\"") << J("1") << J(R"("1")") << false;
    // NaN is unequal to itself, as with plain doubles, so a value holding one never equals its own
    // copy.
    QTest::newRow("nan") << StageJson(std::nan("")) << StageJson(std::nan("")) << false;
    QTest::newRow("extra member") << J(R"({"a": 1})") << J(R"({"a": 1, "b": 2})") << false;
    QTest::newRow("different key") << J(R"({"a": 1})") << J(R"({"A": 1})") << false;
    QTest::newRow("nested") << J(R"({"a": [true, {"x": null}]})") << J(R"({"a": [true, {"x": null}]})") << true;
    QTest::newRow("false and true") << StageJson(false) << StageJson(true) << false;
}

void TestStageJson::equality()
{
    QFETCH(StageJson, left);
    QFETCH(StageJson, right);
    QFETCH(bool, equal);
    QCOMPARE(left == right, equal);
    // Both ways round, because a comparison that only looks for the left side's members would call
    // {"a":1} equal to {"a":1,"b":2}.
    QCOMPARE(right == left, equal);
}

void TestStageJson::applyPatch_data()
{
    QTest::addColumn<StageJson>("document");
    QTest::addColumn<StageJson>("patch");
    QTest::addColumn<QByteArray>("result");
    // Objects are merged member by member and null removes: a goes away, while b keeps c and gains
    // d.
    QTest::newRow("merge and remove") << J(R"({"a": 1, "b": {"c": 2}})") << J(R"({"b": {"d": 3}, "a": null})")
                                      << QByteArray(R"({"b":{"c":2,"d":3}})");
    QTest::newRow("append one") << J(R"({"list": [1]})") << J(R"({"list": {"$append": 5}})")
                                << QByteArray(R"({"list":[1,5]})");
    // An array after $append adds its items one by one, not itself as a single item, so [1]
    // becomes [1,5,6].
    QTest::newRow("append several") << J(R"({"list": [1]})") << J(R"({"list": {"$append": [5, 6]}})")
                                    << QByteArray(R"({"list":[1,5,6]})");
    QTest::newRow("append to nothing") << J("{}") << J(R"({"list": {"$append": 5}})") << QByteArray(R"({"list":[5]})");
    // $append only counts when it is the sole key. Beside x it is an ordinary member, and the
    // object takes the place of the list.
    QTest::newRow("append beside another key") << J(R"({"list": [1]})") << J(R"({"list": {"$append": 5, "x": 1}})")
                                               << QByteArray(R"({"list":{"$append":5,"x":1}})");
    QTest::newRow("scalar patch") << J(R"({"a": 1})") << J("7") << QByteArray("7");
    QTest::newRow("null patch") << J(R"({"a": 1})") << StageJson::makeNull() << QByteArray("null");
    // Nulls also vanish from an object the document did not have yet, so x arrives empty instead
    // of holding a null.
    QTest::newRow("null in new object") << J(R"({"a": 1})") << J(R"({"x": {"y": null}})")
                                        << QByteArray(R"({"a":1,"x":{}})");
    QTest::newRow("arrays replaced whole") << J(R"({"a": [1, 2]})") << J(R"({"a": [3]})") << QByteArray(R"({"a":[3]})");
    QTest::newRow("existing key keeps place") << J(R"({"a": 1, "b": 2})") << J(R"({"c": 3, "a": 4})")
                                              << QByteArray(R"({"a":4,"b":2,"c":3})");
    QTest::newRow("patch onto a scalar") << J("3") << J(R"({"a": 1})") << QByteArray(R"({"a":1})");
}

void TestStageJson::applyPatch()
{
    QFETCH(StageJson, document);
    QFETCH(StageJson, patch);
    QFETCH(QByteArray, result);
    // Both inputs are written out before and after, as the patch has to work on a copy and leave
    // its arguments alone.
    const QByteArray documentBefore = document.toCompactJson();
    const QByteArray patchBefore = patch.toCompactJson();
    QCOMPARE(StageJson::applyPatch(document, patch).toCompactJson(), result);
    QCOMPARE(document.toCompactJson(), documentBefore);
    QCOMPARE(patch.toCompactJson(), patchBefore);
}

void TestStageJson::parseRefusals()
{
    QString error;
    QCOMPARE(StageJson::parse("[1] x", &error).kind, StageJson::Undefined);
    // Offsets count bytes from 0: the array takes 0 to 2, the blank is 3 and the x is 4.
    QCOMPARE(error, QStringLiteral("trailing data after the document at offset 4"));
    // The number is too large for a double. It is refused, because accepting it as infinity would
    // later write it out as null.
    QCOMPARE(StageJson::parse("1e999", &error).kind, StageJson::Undefined);
    QVERIFY2(error.startsWith(QLatin1String("bad number at offset")), qPrintable(error));
    QCOMPARE(StageJson::parse(R"({"a": 1})", &error).kind, StageJson::Object);
    // The string still held the last refusal, so a successful parse has to clear it.
    QVERIFY(error.isEmpty());
}

void TestStageJson::everyKeySurvivesWriting_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("keys");
    const QString replacement = QStringLiteral(u"\ufffd");
    // The byte FF is not valid UTF-8 and is read as U+FFFD. If the escaped half before it were
    // read or written as U+FFFD too, the two keys would become one and a member would be lost.
    QTest::newRow("lone surrogate beside a malformed byte")
        << QByteArray("{\"\\ud80f\":1,\"\xFF\":1}") << QStringList {QString(QChar(0xd80f)), replacement};
    QTest::newRow("lone low beside an escaped U+FFFD")
        << QByteArray(R"({"\udc00":1,"\ufffd":2})") << QStringList {QString(QChar(0xdc00)), replacement};
    // Two high halves in a row do not form a pair, so this key has two units and must be written
    // as two escapes.
    QTest::newRow("nested, in a patch")
        << QByteArray(R"({"pages":{"\ud83d":{"x":1},"\ufffd":{"x":2}},"\ud800\ud800":[1]})")
        << QStringList {QStringLiteral("pages"), QString(QChar(0xd800)) + QChar(0xd800)};
}

void TestStageJson::everyKeySurvivesWriting()
{
    // Both writers give text that reads back to an equal value with every member kept, so a
    // state file or a patch from a page never loses one.
    QFETCH(QByteArray, document);
    QFETCH(QStringList, keys);
    QString error;
    const StageJson value = StageJson::parse(document, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList read;
    for (const km::StageJsonMember &member : value.members)
        read.append(member.key);
    QCOMPARE(read, keys);

    const QByteArray compact = value.toCompactJson();
    QCOMPARE(value.compactLength(), compact.size());
    for (const QByteArray &text : {compact, value.toIndentedJson()}) {
        const StageJson back = StageJson::parse(text, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(back == value, text.constData());
        // The member count is checked apart from equality, since merged keys would show up as a
        // narrower object.
        QCOMPARE(back.widestObject(), value.widestObject());
        QCOMPARE(back.toCompactJson(), compact);
    }
    // A patch carrying the keys adds each one to the document.
    const StageJson patched = StageJson::applyPatch(StageJson::makeObject(), StageJson::parse(compact));
    QVERIFY(patched == value);
    QCOMPARE(StageJson::parse(patched.toCompactJson()).widestObject(), value.widestObject());
}

void TestStageJson::deepNesting()
{
    // A million levels would exhaust the stack of a recursive parser, so the document must be
    // refused by a depth limit while it is being read. Only the start of the message is compared,
    // which leaves the exact limit open here.
    const QByteArray deep = QByteArray(1000000, '[') + QByteArray(1000000, ']');
    QString error;
    QCOMPARE(StageJson::parse(deep, &error).kind, StageJson::Undefined);
    QVERIFY2(error.startsWith(QLatin1String("nesting too deep at offset ")), qPrintable(error));
}

void TestStageJson::deepNestingOnThread()
{
    // A thread of the platform's default stack size, as the stage thread is.
    const QByteArray deep = QByteArray(1000000, '[') + QByteArray(1000000, ']');
    QString error;
    // Starts as a kind the test does not expect, so the check cannot pass unless the thread has
    // set it.
    StageJson::Kind kind = StageJson::Array;
    // The thread only fills locals, and the checks follow after the join, which makes reading them
    // here sound.
    std::thread reader([&] { kind = StageJson::parse(deep, &error).kind; });
    reader.join();
    QCOMPARE(kind, StageJson::Undefined);
    QVERIFY2(error.startsWith(QLatin1String("nesting too deep at offset ")), qPrintable(error));

    // The deepest accepted document converts, writes and compares there too.
    const QByteArray accepted = QByteArray(512, '[') + QByteArray(512, ']');
    bool same = false;
    std::thread converter([&] {
        const StageJson value = StageJson::parse(accepted);
        same = value.toCompactJson() == accepted && value == StageJson(value) && value.depth() == 512;
    });
    converter.join();
    QVERIFY(same);
}

void TestStageJson::copiesAreIndependent()
{
    StageJson a = J(R"({"list": [1, {"x": "y"}]})");
    const QByteArray before = a.toCompactJson();
    StageJson b = a;
    // The change is made two levels down, where a copy that shared its inner values would let it
    // show through in a.
    b.members[0].value.items[1].insert(QStringLiteral("x"), StageJson(QStringLiteral("changed")));
    // An undefined item keeps its place in the array and is written as null.
    b.members[0].value.append(StageJson());
    QCOMPARE(a.toCompactJson(), before);
    QCOMPARE(b.toCompactJson(), QByteArray(R"({"list":[1,{"x":"changed"},null]})"));
}

void TestStageJson::queuedByName()
{
    km::registerStageMetaTypes();
    // Registering twice must do no harm, since several parts of a program may each do it.
    km::registerStageMetaTypes();
    QVERIFY(QMetaType::fromName("km::StageJson").isValid());
    QCOMPARE(QMetaType::fromName("km::StageJson"), QMetaType::fromType<StageJson>());

    QThread thread;
    Receiver receiver;
    receiver.moveToThread(&thread);
    thread.start();
    // The thread's event loop runs before the call by name goes: a ThreadSanitizer build sees
    // Qt's hand-over to a running loop only (see platform/handoverorder.h).
    QVERIFY(km::blockingCall(&receiver, [] {}));
    const StageJson sent = J(R"({"a": [1, 2.5, "x"]})");
    // The call goes by name and waits until take has run on the other thread, so sent may safely
    // be a local.
    QVERIFY(QMetaObject::invokeMethod(&receiver, "take", Qt::BlockingQueuedConnection, Q_ARG(km::StageJson, sent)));
    thread.quit();
    thread.wait();
    // Read after wait, when the other thread is finished and can no longer touch got.
    QCOMPARE(receiver.got, sent);
}

void TestStageJson::pythonReadsWhatWeWrite()
{
    // Python's json module reads our compact and indented text back to the same values, and
    // writes the same indented text where no number has a fraction.
    QRandomGenerator random(6101);
    QList<StageJson> values;
    QList<bool> integerOnly;
    QByteArray input;
    for (int i = 0; i < 3000; ++i) {
        const bool integers = i % 3 == 0;
        values.append(randomValue(random, 0, integers));
        integerOnly.append(integers);
        // One line per value: compact text, a blank, indented text. Base64 has neither blanks nor
        // line breaks, so the line breaks of the indented text cannot upset the splitting.
        input += values.last().toCompactJson().toBase64() + ' ' + values.last().toIndentedJson().toBase64() + '\n';
    }
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {km::test::sourceDir() + QStringLiteral("/tests/peers/stagejson_reference.py")});
    QVERIFY2(python.waitForStarted(10000), qPrintable(python.errorString()));
    python.write(input);
    // Closing the channel tells the script that the input has ended.
    python.closeWriteChannel();
    QVERIFY(python.waitForFinished(60000));
    QCOMPARE(python.exitCode(), 0);
    const QList<QByteArray> answers = python.readAllStandardOutput().split('\n');
    // The text ends with a line break, so the split gives an empty last piece; hence at least as
    // many answers, not exactly as many.
    QVERIFY(answers.size() >= values.size());
    int comparedBytes = 0;
    for (int i = 0; i < values.size(); ++i) {
        const QList<QByteArray> fields = answers.at(i).split(' ');
        QCOMPARE(fields.size(), 3);
        const QByteArray compact = values.at(i).toCompactJson();
        QCOMPARE(values.at(i).compactLength(), compact.size());
        QVERIFY2(fields.at(0) == "same", compact.constData());
        const StageJson back = StageJson::parse(QByteArray::fromBase64(fields.at(1)));
        QVERIFY2(back == values.at(i), (compact + " came back as " + QByteArray::fromBase64(fields.at(1))).constData());
        // Python writes the shortest digits that read back, 0.1 where we write
        // 0.10000000000000001, so the texts can only be compared byte for byte when all numbers
        // are integers.
        if (integerOnly.at(i)) {
            QCOMPARE(values.at(i).toIndentedJson(), QByteArray::fromBase64(fields.at(2)));
            ++comparedBytes;
        }
    }
    // Every third of the 3000 values is made of integers only. The count makes sure that the byte
    // comparison really took place.
    QCOMPARE(comparedBytes, 1000);
}

KM_TEST(TestStageJson, "tst_stagejson")

#include "tst_stagejson.moc"
