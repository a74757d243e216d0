/*
 * Checks the JSON reader, the tree of values it builds and the writer that turns the tree back
 * into text. Table-driven cases push a byte document through parseJson, inspect the resulting
 * JsonValue or the error text, and in many cases send the tree through writeJson and compare exact
 * bytes. Values built by hand reach the writer and the conversions without the reader, which
 * covers states no document can produce. QTest runs each function ending in _data before the test
 * it is named after, and the test then fetches one row at a time by column name and type. The test
 * functions share no state, so they can run in isolation.
 */
#include "kmtest.h"

#include "show/json.h"

#include <QTest>

#include <climits>
#include <cmath>
#include <limits>

using km::JsonMember;
using km::JsonValue;

namespace {

// The integer flag is independent of the value and decides how the writer prints it: number(2,
// true) is written as 2 and number(2) as 2.0.
JsonValue number(double value, bool integer = false)
{
    JsonValue v;
    v.kind = JsonValue::Number;
    v.number = value;
    v.isInteger = integer;
    return v;
}

// Puts the text straight into the value without any parsing, so it can carry lone surrogates and
// control characters to the writer unchanged.
JsonValue string(const QString &text)
{
    JsonValue v;
    v.kind = JsonValue::String;
    v.text = text;
    return v;
}

// A default-made value: Undefined with every field at its default.
bool isPristine(const JsonValue &v)
{
    // The text has to be null, not just empty, so a failed read that had assigned even a
    // zero-length string might not count as pristine.
    return v.kind == JsonValue::Undefined && !v.boolValue && !v.isInteger && v.number == 0.0 && v.text.isNull()
        && v.elements.isEmpty() && v.members.isEmpty();
}

QByteArray nested(int depth, char open, char close)
{
    // Gives the openers followed by as many closers, so nested(2, '[', ']') is [[]]. The opener at
    // zero-based offset n is the one that enters level n + 1, which the expected offsets below
    // rely on.
    return QByteArray(depth, open) + QByteArray(depth, close);
}

} // namespace

// Q_OBJECT is used inside a .cpp file, so the generated moc file has to be included after the
// class, as the last line does. Every private slot is picked up by QTest as a test, except those
// ending in _data, which supply rows.
class JsonTest : public QObject {
    Q_OBJECT

private slots:
    // Expected errors hold both the wording and a zero-based byte offset, so a change to either in
    // the reader shows up here.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("document");
        // QTest stores a string literal streamed into a row as a QString, so the plain literals
        // below match this column. QFETCH needs the type declared here.
        QTest::addColumn<QString>("error");

        QTest::newRow("null array") << QByteArray() << "unexpected end of document at offset 0";
        QTest::newRow("empty") << QByteArray("") << "unexpected end of document at offset 0";
        // Blanks are skipped before a value is looked for, so the error lands after the three of
        // them, at the end of the document.
        QTest::newRow("blanks") << QByteArray(" \t\n") << "unexpected end of document at offset 3";
        // A byte-order mark is refused in front of a document, whereas inside a string it is kept
        // as a character; strings_data covers that side.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{}") << "unexpected character at offset 0";
        QTest::newRow("form feed") << QByteArray("\f1") << "unexpected character at offset 0";
        QTest::newRow("comment") << QByteArray("/* c */ 1") << "unexpected character at offset 0";
        // The explicit length is needed: without it QByteArray stops at the terminator and the row
        // would silently become the empty document.
        QTest::newRow("nul byte") << QByteArray("\0", 1) << "unexpected character at offset 0";
        QTest::newRow("trailing comma") << QByteArray("[1,]") << "unexpected character at offset 3";
        QTest::newRow("leading comma") << QByteArray("[,1]") << "unexpected character at offset 1";
        // The offset skips the blank: '[' is byte 0, true takes 1 to 4, the blank is 5, and the f
        // that stands where a separator belongs is 6.
        QTest::newRow("blank separator") << QByteArray("[true false]") << "expected ',' or ']' at offset 6";
        QTest::newRow("open array") << QByteArray("[1") << "expected ',' or ']' at offset 2";
        // The literal is matched by its four letters alone, with no look at what follows, so the x
        // is reported as trailing data and not as a misspelt word.
        QTest::newRow("truex") << QByteArray("truex") << "trailing data after the document at offset 4";
        QTest::newRow("two values") << QByteArray("\"a\" \"b\"") << "trailing data after the document at offset 4";
        // The second bracket would also be an unclosed array, but reading ends with the first
        // complete value and the bracket is reported merely as trailing data.
        QTest::newRow("first error only") << QByteArray("[1,2] [") << "trailing data after the document at offset 6";
        // An incomplete literal is reported at its first letter, not at the point where it stops
        // matching. In the next row that is byte 5, where tru begins.
        QTest::newRow("nul") << QByteArray("nul") << "unexpected character at offset 0";
        QTest::newRow("tru in object") << QByteArray("{\"a\":tru}") << "unexpected character at offset 5";
        QTest::newRow("True") << QByteArray("True") << "unexpected character at offset 0";
        QTest::newRow("NaN") << QByteArray("NaN") << "unexpected character at offset 0";
        // The minus commits the reader to a number, so the complaint is about the missing digit at
        // offset 1. NaN above has no such start and fails at offset 0 as an unexpected character.
        QTest::newRow("-Infinity") << QByteArray("-Infinity") << "bad number at offset 1";
        QTest::newRow("plus") << QByteArray("+1") << "unexpected character at offset 0";
        QTest::newRow("bare fraction") << QByteArray(".5") << "unexpected character at offset 0";
        QTest::newRow("lone minus") << QByteArray("-") << "bad number at offset 1";
        QTest::newRow("minus in array") << QByteArray("[-]") << "bad number at offset 2";
        QTest::newRow("1e") << QByteArray("1e") << "bad number at offset 2";
        QTest::newRow("1e+") << QByteArray("[1e+]") << "bad number at offset 4";
        // Range is judged after the whole token has been consumed, so the offset is the end of the
        // number: 5 for 1e400 and 6 with a sign in front.
        QTest::newRow("1e400") << QByteArray("1e400") << "bad number at offset 5";
        QTest::newRow("-1e400") << QByteArray("-1e400") << "bad number at offset 6";
        // A non-zero number too small for a double is refused instead of becoming zero. 0e-400 and
        // 5e-324 in numbers_data mark the accepted side of this rule.
        QTest::newRow("1e-400") << QByteArray("1e-400") << "bad number at offset 6";
        // No exponent is needed to overflow: 400 nines are close to 1e400, while the largest
        // double is about 1.8e308.
        QTest::newRow("huge integer") << QByteArray(400, '9') << "bad number at offset 400";
        QTest::newRow("double fraction") << QByteArray("1.2.3") << "trailing data after the document at offset 3";
        QTest::newRow("key not a string") << QByteArray("{1:2}") << "expected a string at offset 1";
        QTest::newRow("comma in object") << QByteArray("{,}") << "expected a string at offset 1";
        QTest::newRow("end after comma") << QByteArray("{\"a\":1,") << "expected a string at offset 7";
        QTest::newRow("missing colon") << QByteArray("{\"a\" 1}") << "expected ':' at offset 5";
        QTest::newRow("end after key") << QByteArray("{\"a\"") << "expected ':' at offset 4";
        QTest::newRow("missing comma") << QByteArray("{\"a\":1 \"b\":2}") << "expected ',' or '}' at offset 7";
        QTest::newRow("open object") << QByteArray("{\"a\":1") << "expected ',' or '}' at offset 6";
        // The offset counts from the start of the document, however deep the error is. Here the
        // inner object opens at 8, its key covers 9 to 11, the colon is 12 and x is 13. The partly
        // filled outer containers must not reach the caller.
        QTest::newRow("deep error") << QByteArray("{\"a\":[1,{\"b\":x}]}") << "unexpected character at offset 13";
        QTest::newRow("unterminated string") << QByteArray("\"abc") << "unterminated string at offset 4";
        QTest::newRow("unterminated key") << QByteArray("{\"ab") << "unterminated string at offset 4";
        QTest::newRow("unterminated escape") << QByteArray("\"ab\\") << "unterminated escape at offset 4";
        // An unknown escape is reported just past the offending letter: quote at 0, backslash at
        // 1, x at 2, hence 3.
        QTest::newRow("unknown escape") << QByteArray("\"\\x\"") << "unknown escape at offset 3";
        QTest::newRow("escaped apostrophe") << QByteArray("\"\\'\"") << "unknown escape at offset 3";
        QTest::newRow("short \\u") << QByteArray("\"\\u12\"") << "bad \\u escape at offset 3";
        QTest::newRow("\\u at end") << QByteArray("\"\\u12") << "bad \\u escape at offset 3";
        QTest::newRow("\\u not hex") << QByteArray("\"\\u12g4\"") << "bad \\u escape at offset 3";
        // The first escape is a valid high surrogate, so the reader goes on to the second one. The
        // digits of that one begin at byte 9, and that is where the error points.
        QTest::newRow("bad low half") << QByteArray("\"\\ud83d\\uzz00\"") << "bad \\u escape at offset 9";
        // Far deeper than recursion could survive without the bound.
        QTest::newRow("very deep arrays") << QByteArray(100000, '[') << "nesting too deep at offset 512";
        // Each level adds the five bytes {"a": so the 513th brace sits at 512 * 5 = 2560. This row
        // and the one above spell out 512, while nestingLimit_data takes the bound from
        // kJsonMaxDepth, so a new bound means editing these two as well.
        QTest::newRow("very deep objects") << QByteArray("{\"a\":").repeated(100000)
                                           << QStringLiteral("nesting too deep at offset %1").arg(512 * 5);
    }

    // Runs each bad document twice, with and without a place for the error text, because the error
    // pointer is optional and must not affect the outcome.
    void failures()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, error);
        // Starting with text already in place means a reader that forgot to set the error would
        // fail the comparison.
        QString got = QStringLiteral("stale");
        const JsonValue v = km::parseJson(document, &got);
        QCOMPARE(got, error);
        // A failed read gives back a default value, so callers never see the part of the tree that
        // was built before the error.
        QVERIFY(isPristine(v));
        // Without an error text to fill.
        QVERIFY(km::parseJson(document).isUndefined());
    }

    // A caller may reuse one error string across reads, so success has to empty it. The document
    // also has blanks in every position between tokens and a line ending after the last one.
    void successClearsError()
    {
        QString error = QStringLiteral("stale");
        const JsonValue v = km::parseJson(" {\"a\" : [ 1 , true , null ] }\r\n", &error);
        QVERIFY(error.isEmpty());
        QVERIFY(v.isObject());
        QCOMPARE(km::writeJson(v), QByteArray("{\"a\":[1,true,null]}"));
    }

    // Tests the exact boundary from both sides: a document with kJsonMaxDepth open containers
    // reads, and one more container fails at the bracket that opens it.
    void nestingLimit_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("offset"); // of the bracket that goes too deep; -1 when it reads
        const int limit = km::kJsonMaxDepth;
        QTest::newRow("arrays at the limit") << nested(limit, '[', ']') << -1;
        // With limit + 1 openers the last one is at offset limit, and that is the bracket refused.
        QTest::newRow("arrays past the limit") << nested(limit + 1, '[', ']') << limit;
        // limit - 1 wrapping objects and the innermost {} make exactly limit levels, so an empty
        // container counts as a level too.
        const QByteArray objects = QByteArray("{\"k\":").repeated(limit - 1) + "{}" + QByteArray(limit - 1, '}');
        QTest::newRow("objects at the limit") << objects << -1;
        // The array adds one level in front. The innermost brace then follows one byte and limit -
        // 1 prefixes of five bytes, which for a limit of 512 is 1 + 511 * 5 = 2556.
        QTest::newRow("objects past the limit") << QByteArray("[" + objects + "]") << 1 + (limit - 1) * 5;
        // Each repeat opens an array and an object, so limit / 2 repeats reach the limit, provided
        // the limit is even. The 0 in the middle is a scalar and adds no depth.
        QTest::newRow("mixed at the limit") << QByteArray("[{\"a\":").repeated(limit / 2) + "0"
                + QByteArray("}]").repeated(limit / 2) << -1;
    }

    void nestingLimit()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, offset);
        QString error;
        const JsonValue v = km::parseJson(document, &error);
        // The accepted documents have no blanks and use the writer's own number form, so the
        // output can be compared with the input byte for byte. That also takes the writer through
        // the full depth.
        if (offset < 0) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(km::writeJson(v), document);
        } else {
            QVERIFY(v.isUndefined());
            QCOMPARE(error, QStringLiteral("nesting too deep at offset %1").arg(offset));
        }
    }

    // The integer column records how the number was spelt: a dot or an exponent makes it false,
    // even for whole values such as 1e2. The written column shows the effect, since non-integers
    // keep a .0 or an exponent.
    void numbers_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("integer");
        QTest::addColumn<QByteArray>("written");

        QTest::newRow("zero") << QByteArray("0") << 0.0 << true << QByteArray("0");
        // The sign of zero survives in the value but not in the text, because the integer form of
        // minus zero is a plain 0.
        QTest::newRow("minus zero") << QByteArray("-0") << -0.0 << true << QByteArray("0");
        // Leading zeros are accepted, although standard JSON forbids them, and are gone once
        // written. "1." is likewise read and comes out as 1.0.
        QTest::newRow("leading zeros") << QByteArray("007") << 7.0 << true << QByteArray("7");
        QTest::newRow("negative") << QByteArray("-42") << -42.0 << true << QByteArray("-42");
        QTest::newRow("1.") << QByteArray("1.") << 1.0 << false << QByteArray("1.0");
        QTest::newRow("1e2") << QByteArray("1e2") << 100.0 << false << QByteArray("100.0");
        QTest::newRow("1E+2") << QByteArray("1E+2") << 100.0 << false << QByteArray("100.0");
        QTest::newRow("1.0") << QByteArray("1.0") << 1.0 << false << QByteArray("1.0");
        // Fractions are written with up to 17 significant digits, enough to restore any double
        // exactly, at the price of showing that 0.1 is stored as slightly more.
        QTest::newRow("0.1") << QByteArray("0.1") << 0.1 << false << QByteArray("0.10000000000000001");
        QTest::newRow("0.5") << QByteArray("0.5") << 0.5 << false << QByteArray("0.5");
        QTest::newRow("-2.5E-3") << QByteArray("-2.5E-3") << -2.5e-3 << false << QByteArray("-0.0025000000000000001");
        // The switch to exponent form follows the size of the number: 0.0025 stays in plain digits
        // while 1e-6 does not, and at the top 1e16 is still written out while 1e17 is not. Plain
        // digits get .0 added when there is no fraction, and the exponent form does not.
        QTest::newRow("1e-6") << QByteArray("1e-6") << 1e-6 << false << QByteArray("9.9999999999999995e-07");
        QTest::newRow("1e16") << QByteArray("1e16") << 1e16 << false << QByteArray("10000000000000000.0");
        QTest::newRow("1e17") << QByteArray("1e17") << 1e17 << false << QByteArray("1e+17");
        QTest::newRow("1e21") << QByteArray("1e21") << 1e21 << false << QByteArray("1e+21");
        QTest::newRow("smallest") << QByteArray("5e-324") << 5e-324 << false << QByteArray("4.9406564584124654e-324");
        QTest::newRow("largest") << QByteArray("1.7976931348623157e308") << 1.7976931348623157e308 << false
                                 << QByteArray("1.7976931348623157e+308");
        // The digits are zero, so the result is exactly zero whatever the exponent says, and the
        // underflow error does not apply.
        QTest::newRow("zero underflow") << QByteArray("0e-400") << 0.0 << false << QByteArray("0.0");
        QTest::newRow("15 digits") << QByteArray("999999999999999") << 999999999999999.0 << true
                                   << QByteArray("999999999999999");
        // 2^53 + 1 lies halfway between two doubles and rounds to the even one, 2^53. The integer
        // flag stays true, so it does not promise that the digits were kept.
        QTest::newRow("2^53+1 rounds") << QByteArray("9007199254740993") << 9007199254740992.0 << true
                                       << QByteArray("9007199254740992");
        QTest::newRow("18 digits") << QByteArray("123456789012345678") << 123456789012345678.0 << true
                                   << QByteArray("123456789012345680");
        // Doubles of this size are 256 apart, so the value moves to the nearest one, ending in
        // 768. All 19 of its digits are written, more than the 17 that fractions get, which shows
        // that integers take a separate route.
        QTest::newRow("-19 digits") << QByteArray("-1234567890123456789") << -1234567890123456789.0 << true
                                    << QByteArray("-1234567890123456768");
        // These rows fix where integers stop being written digit by digit: 9.2e18 of either sign
        // still is, and 9.3e18, which is beyond a signed 64-bit integer, falls back to the
        // exponent form.
        QTest::newRow("9.2e18 edge") << QByteArray("9200000000000000000") << 9.2e18 << true
                                     << QByteArray("9200000000000000000");
        QTest::newRow("-9.2e18 edge") << QByteArray("-9200000000000000000") << -9.2e18 << true
                                      << QByteArray("-9200000000000000000");
        QTest::newRow("past 9.2e18") << QByteArray("9300000000000000000") << 9.3e18 << true << QByteArray("9.3e+18");
        QTest::newRow("past -9.2e18") << QByteArray("-9300000000000000000") << -9.3e18 << true
                                      << QByteArray("-9.3e+18");
        QTest::newRow("23 digits") << QByteArray("12345678901234567890123") << 12345678901234567890123.0 << true
                                   << QByteArray("1.2345678901234568e+22");
    }

    // After checking the value and its flag, the test writes it and reads the result once more.
    // Only the number is compared that time, because an integer such as 9.3e18 comes back from its
    // exponent form without the flag.
    void numbers()
    {
        QFETCH(QByteArray, document);
        QFETCH(double, value);
        QFETCH(bool, integer);
        QFETCH(QByteArray, written);
        QString error;
        const JsonValue v = km::parseJson(document, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(v.kind, JsonValue::Number);
        // QTest compares doubles with a relative tolerance of about 1e-12, so the exact rounding
        // of the long integers is pinned by the written digits below, not here.
        QCOMPARE(v.number, value);
        // 0.0 and -0.0 compare equal, so the sign has to be checked separately for the "minus
        // zero" row.
        QCOMPARE(std::signbit(v.number), std::signbit(value));
        QCOMPARE(v.isInteger, integer);
        QCOMPARE(km::writeJson(v), written);
        // What is written reads back as the same number.
        QCOMPARE(km::parseJson(written).number, value);
    }

    void nonFiniteNumbersWrite()
    {
        // The reader never makes these; a hand-made value writes what the formatter gives.
        const double inf = std::numeric_limits<double>::infinity();
        QCOMPARE(km::writeJson(number(inf)), QByteArray("inf"));
        // With the integer flag set, the value would qualify for the digit-by-digit form, but an
        // infinity fits no integer type, so the writer must still use the floating-point text.
        QCOMPARE(km::writeJson(number(-inf, true)), QByteArray("-inf"));
        // Matching just the end leaves room for a sign, which some formatters put in front of nan.
        QVERIFY(km::writeJson(number(std::numeric_limits<double>::quiet_NaN(), true)).endsWith("nan"));
    }

    void strings_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("text");

        // The expected text is a null QString, which compares equal to an empty one, so this row
        // does not settle which of the two the reader returns.
        QTest::newRow("empty") << QByteArray("\"\"") << QString();
        QTest::newRow("escapes") << QByteArray("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"") << QStringLiteral("\"\\/\b\f\n\r\t");
        QTest::newRow("runs around escapes") << QByteArray("\"ab\\ncd\\\"ef\"") << QStringLiteral("ab\ncd\"ef");
        // Control characters may stand unescaped in a string, which is looser than standard JSON.
        // The writer still escapes them.
        QTest::newRow("raw tab and line feed") << QByteArray("\"a\tb\nc\"") << QStringLiteral("a\tb\nc");
        // Both lengths are given because the zero byte would end either literal early: 5 bytes
        // with the quotes, 3 code units without them.
        QTest::newRow("raw nul") << QByteArray("\"a\0b\"", 5) << QString::fromUtf16(u"a\0b", 3);
        QTest::newRow("utf-8") << QByteArray("\"caf\xC3\xA9 \xE2\x82\xAC\"") << QStringLiteral(u"caf\u00e9 \u20ac");
        // Multi-byte text stands on both sides of an escape here, so each run of raw bytes must be
        // decoded correctly when it is joined to what came before.
        QTest::newRow("utf-8 after escape") << QByteArray("\"\\t\xC3\xA9\\n\xF0\x9F\x98\x80\"")
                                            << QStringLiteral(u"\t\u00e9\n\U0001F600");
        QTest::newRow("hex digits either case") << QByteArray(R"("\u00e9\u00E9\u20AC")") << QStringLiteral(u"\u00e9\u00e9\u20ac");
        QTest::newRow("escaped nul") << QByteArray(R"("\u0000")") << QString(QChar(0));
        QTest::newRow("surrogate pair") << QByteArray(R"("\ud83d\ude00")") << QStringLiteral(u"\U0001F600");
        QTest::newRow("lone low") << QByteArray(R"("\udc00")") << QString(QChar(0xdc00));
        // A high surrogate with no low one after it is kept as a single code unit, not replaced or
        // refused. The rows below vary what follows it.
        QTest::newRow("lone high") << QByteArray(R"("\ud83dx")") << QString(QChar(0xd83d)) + u'x';
        QTest::newRow("high at end") << QByteArray(R"("\ud83d")") << QString(QChar(0xd83d));
        // The reader has to decode the second escape to find that it is no low half, and must then
        // still deliver it as the letter A.
        QTest::newRow("high, then no low") << QByteArray(R"("\ud83d\u0041")") << QString(QChar(0xd83d)) + u'A';
        // The first high half is left alone and the second one pairs with the low half, so a
        // failed pairing must not use up the unit that could start the next pair.
        QTest::newRow("high, high, low") << QByteArray(R"("\ud83d\ud83d\ude00")")
                                         << QString(QChar(0xd83d)) + QStringLiteral(u"\U0001F600");
        QTest::newRow("high, other escape") << QByteArray(R"("\ud83d\n")") << QString(QChar(0xd83d)) + u'\n';
        // The literal is split because a hex escape in C++ takes as many hex digits as follow, and
        // the b would become part of \xFF. The malformed byte turns into U+FFFD and reading goes
        // on.
        QTest::newRow("malformed utf-8") << QByteArray("\"a\xFF" "b\"") << QStringLiteral(u"a\ufffdb");
        QTest::newRow("byte-order mark inside") << QByteArray("\"\xEF\xBB\xBF" "a\"") << QStringLiteral(u"\ufeffa");
        // The mark here begins the run of raw bytes after the escape. Qt's UTF-8 decoding can drop
        // a mark at the start of its input, so both this place and the start of the string are
        // checked.
        QTest::newRow("byte-order mark after escape") << QByteArray("\"\\n\xEF\xBB\xBF\"") << QStringLiteral(u"\n\ufeff");
    }

    void strings()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, text);
        QString error;
        const JsonValue v = km::parseJson(document, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(v.kind, JsonValue::String);
        QCOMPARE(v.text, text);
        QCOMPARE(v.text.size(), text.size());
    }

    // Short values that repeat (ids, colours) are read once per document and their text is
    // shared; longer or escaped ones are read in full each time. Every one reads the same.
    void repeatedStrings_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shared");

        // The 48 is a limit on the bytes between the quotes, and it is inclusive: the 49-byte row
        // is the first one past it.
        const QByteArray longest(48, 'x');
        QTest::newRow("id") << QByteArray("look-3") << QStringLiteral("look-3") << true;
        QTest::newRow("utf-8") << QByteArray("caf\xC3\xA9") << QStringLiteral(u"caf\u00e9") << true;
        QTest::newRow("48 bytes") << longest << QString::fromLatin1(longest) << true;
        QTest::newRow("49 bytes") << longest + 'y' << QString::fromLatin1(longest + 'y') << false;
        // 46 letters and the two bytes of \n fit the length limit exactly, so it is the escape
        // that keeps this text from being shared.
        QTest::newRow("escape in 48 bytes") << QByteArray(46, 'x') + "\\n" << QString(46, u'x') + u'\n' << false;
        QTest::newRow("empty") << QByteArray() << QString() << false;
    }

    void repeatedStrings()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QFETCH(bool, shared);
        const QByteArray quoted = '"' + body + '"';
        // Places the same string as an array element, as a member value inside an object and again
        // after that object has closed, so sharing has to work across containers and not just
        // within one.
        const QByteArray document = "[" + quoted + ",{\"k\":" + quoted + "}," + quoted + "]";
        QString error;
        const JsonValue v = km::parseJson(document, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(v.elements.size(), 3);
        // The tree is const, so indexing and constData() below do not detach anything. Detaching
        // would give separate buffers and spoil the address comparison.
        const QString &first = v.elements[0].text;
        const QString &inObject = v.elements[1].members[0].value.text;
        const QString &last = v.elements[2].text;
        for (const QString *read : {&first, &inObject, &last}) {
            QCOMPARE(*read, text);
            QCOMPARE(read->size(), text.size());
        }
        // QChar pointers are compared by address, so equal pointers prove one buffer. For the
        // other rows nothing is asserted about the buffers, only that the text is right.
        if (shared) {
            QCOMPARE(inObject.constData(), first.constData());
            QCOMPARE(last.constData(), first.constData());
        }
    }

    void writeStrings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("written");

        QTest::newRow("plain") << QStringLiteral("abc") << QByteArray("\"abc\"");
        QTest::newRow("empty") << QString() << QByteArray("\"\"");
        QTest::newRow("quote and backslash") << QStringLiteral("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"");
        // The reader takes both / and \/ for a solidus, while the writer uses the bare one, so an
        // escaped solidus does not survive a round trip in that spelling.
        QTest::newRow("solidus") << QStringLiteral("a/b") << QByteArray("\"a/b\"");
        QTest::newRow("short escapes") << QStringLiteral("\b\t\n\f\r") << QByteArray(R"("\b\t\n\f\r")");
        QTest::newRow("U+0001") << QString(QChar(1)) << QByteArray(R"("\u0001")");
        QTest::newRow("U+000B") << QString(QChar(0x0b)) << QByteArray(R"("\u000b")");
        QTest::newRow("U+001F") << QString(QChar(0x1f)) << QByteArray(R"("\u001f")");
        QTest::newRow("nul") << QString(QChar(0)) << QByteArray(R"("\u0000")");
        QTest::newRow("delete") << QString(QChar(0x7f)) << QByteArray("\"\x7f\"");
        QTest::newRow("two-byte") << QStringLiteral(u"\u00e9") << QByteArray("\"\xC3\xA9\"");
        QTest::newRow("three-byte") << QStringLiteral(u"\u20ac") << QByteArray("\"\xE2\x82\xAC\"");
        QTest::newRow("four-byte") << QStringLiteral(u"\U0001F600") << QByteArray("\"\xF0\x9F\x98\x80\"");
        QTest::newRow("mixed") << QStringLiteral(u"x\u00e9\n\U0001F600\"") << QByteArray("\"x\xC3\xA9\\n\xF0\x9F\x98\x80\\\"\"");
        // No UTF-8 form: the escape, which reads back as the same code unit.
        QTest::newRow("lone high") << QString(QChar(0xd800)) << QByteArray(R"("\ud800")");
        QTest::newRow("lone low") << QString(QChar(0xdc00)) + u'a' << QByteArray(R"("\udc00a")");
        QTest::newRow("high before letter") << QString(QChar(0xd83d)) + u'a' << QByteArray(R"("\ud83da")");
        // Both halves are present but in the wrong order, so they form no pair and each is escaped
        // alone.
        QTest::newRow("low before high") << QString(QChar(0xde00)) + QChar(0xd83d) << QByteArray(R"("\ude00\ud83d")");
        QTest::newRow("highest lone") << QString(QChar(0xdfff)) << QByteArray(R"("\udfff")");
        // A genuine U+FFFD goes out as its three bytes, which keeps it distinct from a lone
        // surrogate, written as an escape.
        QTest::newRow("replacement character itself") << QStringLiteral(u"\ufffd") << QByteArray("\"\xEF\xBF\xBD\"");
    }

    void writeStrings()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, written);
        // The text already in the buffer must survive, since the function appends. The second
        // comparison sends the same text through a whole value and expects the same bytes.
        QByteArray out("prefix");
        km::appendJsonString(out, text);
        QCOMPARE(out, QByteArray("prefix") + written);
        QCOMPARE(km::writeJson(string(text)), written);
    }

    void writeValues()
    {
        // Undefined and Null are both written as null, so the difference between them is lost in
        // the text.
        QCOMPARE(km::writeJson(JsonValue()), QByteArray("null"));
        JsonValue null;
        null.kind = JsonValue::Null;
        QCOMPARE(km::writeJson(null), QByteArray("null"));

        JsonValue array;
        array.kind = JsonValue::Array;
        QCOMPARE(km::writeJson(array), QByteArray("[]"));
        JsonValue yes;
        yes.kind = JsonValue::Bool;
        yes.boolValue = true;
        JsonValue no = yes;
        no.boolValue = false;
        array.elements = {yes, no, JsonValue(), number(2, true), number(2)};

        JsonValue object;
        object.kind = JsonValue::Object;
        QCOMPARE(km::writeJson(object), QByteArray("{}"));
        // Members are written in the order of the list, z before a, without sorting, and keys are
        // escaped the same way as string values.
        object.members = {JsonMember{QStringLiteral("z"), array}, JsonMember{QStringLiteral("a\"b"), string("c")}};
        QCOMPARE(km::writeJson(object), QByteArray("{\"z\":[true,false,null,2,2.0],\"a\\\"b\":\"c\"}"));

        QByteArray out("[");
        // appendTo adds the object behind the open bracket and closes nothing of its caller's, so
        // the expected text ends without a ].
        object.appendTo(out);
        QCOMPARE(out, QByteArray("[{\"z\":[true,false,null,2,2.0],\"a\\\"b\":\"c\"}"));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("written");

        QTest::newRow("compact") << QByteArray(R"({"b":[1,2.5,"x",null,true,false,{},[]],"a":{"c":-3}})")
                                 << QByteArray(R"({"b":[1,2.5,"x",null,true,false,{},[]],"a":{"c":-3}})");
        QTest::newRow("blanks dropped") << QByteArray(" [ 1 ,\t{ \"a\" :\r\n\"b\" } ] ")
                                        << QByteArray(R"([1,{"a":"b"}])");
        QTest::newRow("member order kept") << QByteArray(R"({"z":1,"y":2,"x":3,"Y":4})")
                                           << QByteArray(R"({"z":1,"y":2,"x":3,"Y":4})");
        // A repeated key keeps its first position but takes its last value: a stays ahead of b and
        // becomes 3.
        QTest::newRow("repeated key") << QByteArray(R"({"a":1,"b":2,"a":3})") << QByteArray(R"({"a":3,"b":2})");
        QTest::newRow("repeated key, other kind") << QByteArray(R"({"a":[1,{"x":2}],"b":0,"a":"s"})")
                                                  << QByteArray(R"({"a":"s","b":0})");
        // Repeats are resolved separately at each level: the inner k becomes 3 by itself, and the
        // object holding it then replaces the 1 of the outer k.
        QTest::newRow("repeated nested") << QByteArray(R"({"o":{"k":1,"k":{"k":2,"k":3}}})")
                                         << QByteArray(R"({"o":{"k":{"k":3}}})");
        QTest::newRow("escapes normalised") << QByteArray(R"(["\/","\u0041","\u001F","\ud83d\ude00"])")
                                            << QByteArray("[\"/\",\"A\",\"\\u001f\",\"\xF0\x9F\x98\x80\"]");
        QTest::newRow("numbers") << QByteArray("[1e2,007,-0,0.1,1.]")
                                 << QByteArray("[100.0,7,0,0.10000000000000001,1.0]");
    }

    // Writing may normalise the input once, but the result must then be a fixed point: reading and
    // writing it again changes nothing.
    void roundTrip()
    {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, written);
        QString error;
        const JsonValue v = km::parseJson(document, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(km::writeJson(v), written);
        // The written text is stable.
        QCOMPARE(km::writeJson(km::parseJson(written)), written);
    }

    // Whatever the reader accepted, written and read again, has the same members in the same
    // order with the same keys and values, and is written the same the second time.
    void everyKeySurvivesWriting_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QStringList>("keys");

        const QString replacement = QStringLiteral(u"\ufffd");
        // The two keys differ in memory, as U+D80F and U+FFFD. If a lone surrogate were written as
        // a replacement character, both would become the same key and the second read would merge
        // them into one member.
        QTest::newRow("lone surrogate beside a malformed byte")
            << QByteArray("{\"\\ud80f\":1,\"\xFF\":1}") << QByteArray("{\"\\ud80f\":1,\"\xEF\xBF\xBD\":1}")
            << QStringList {QString(QChar(0xd80f)), replacement};
        QTest::newRow("lone low beside an escaped U+FFFD")
            << QByteArray(R"({"\udc00":1,"\ufffd":2})") << QByteArray("{\"\\udc00\":1,\"\xEF\xBF\xBD\":2}")
            << QStringList {QString(QChar(0xdc00)), replacement};
        QTest::newRow("high before a letter, and the letter alone")
            << QByteArray(R"({"\ud83dx":1,"x":2,"\ufffdx":3})") << QByteArray("{\"\\ud83dx\":1,\"x\":2,\"\xEF\xBF\xBDx\":3}")
            << QStringList {QString(QChar(0xd83d)) + u'x', QStringLiteral("x"), replacement + u'x'};
        QTest::newRow("two lone units that do not pair")
            << QByteArray(R"({"\ude00\ud83d":1,"\ud83d":2,"\ude00":3})")
            << QByteArray(R"({"\ude00\ud83d":1,"\ud83d":2,"\ude00":3})")
            << QStringList {QString(QChar(0xde00)) + QChar(0xd83d), QString(QChar(0xd83d)), QString(QChar(0xde00))};
        // An escaped backslash and "u" after a lone high must not be taken for its low half.
        QTest::newRow("high before a written-out escape")
            << QByteArray(R"({"\ud83d\\udc00":1,"\ud83d\udc00":2})")
            << QByteArray("{\"\\ud83d\\\\udc00\":1,\"\xF0\x9F\x90\x80\":2}")
            << QStringList {QString(QChar(0xd83d)) + QStringLiteral("\\udc00"), QStringLiteral(u"\U0001F400")};
        QTest::newRow("lone surrogates in values and nested keys")
            << QByteArray(R"({"a":["\ud800","\ufffd"],"o":{"\udbff":null,"\ufffd":true}})")
            << QByteArray("{\"a\":[\"\\ud800\",\"\xEF\xBF\xBD\"],\"o\":{\"\\udbff\":null,\"\xEF\xBF\xBD\":true}}")
            << QStringList {QStringLiteral("a"), QStringLiteral("o")};
    }

    // Reads, writes, reads again and compares the two trees member by member, so a key that
    // changed or merged on the way shows up even where the text looks plausible.
    void everyKeySurvivesWriting()
    {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, written);
        QFETCH(QStringList, keys);
        QString error;
        const JsonValue first = km::parseJson(document, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList firstKeys;
        for (const JsonMember &member : first.members)
            firstKeys.append(member.key);
        QCOMPARE(firstKeys, keys);
        QCOMPARE(km::writeJson(first), written);

        const JsonValue second = km::parseJson(written, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The sizes must agree before the loop, which indexes both lists with the same i.
        QCOMPARE(second.members.size(), first.members.size());
        for (qsizetype i = 0; i < first.members.size(); ++i) {
            QCOMPARE(second.members.at(i).key, first.members.at(i).key);
            QCOMPARE(km::writeJson(second.members.at(i).value), km::writeJson(first.members.at(i).value));
        }
        // Just the last row has a member named a. For the others value() returns the shared
        // undefined value, isArray() is false and the check is skipped.
        const JsonValue &list = second.value(QStringLiteral("a"));
        if (list.isArray())
            QCOMPARE(list.elements.at(0).text, QString(QChar(0xd800)));
        QCOMPARE(km::writeJson(second), written);
    }

    void repeatedKeyResetsValue()
    {
        // The later value replaces the whole earlier one: nothing of the array is left over.
        const JsonValue v = km::parseJson(R"({"a":[1,2],"b":true,"a":"x"})");
        // The third member does not add an entry; it lands in slot 0, where a was first seen, and
        // b keeps slot 1.
        QCOMPARE(v.members.size(), 2);
        QCOMPARE(v.members.at(0).key, QStringLiteral("a"));
        const JsonValue &a = v.members.at(0).value;
        QCOMPARE(a.kind, JsonValue::String);
        QCOMPARE(a.text, QStringLiteral("x"));
        QVERIFY(a.elements.isEmpty());
        QCOMPARE(v.members.at(1).key, QStringLiteral("b"));
    }

    void repeatedKeysInLargeObjects_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("small") << 10;
        QTest::newRow("around the switch to a hash") << 17;
        QTest::newRow("large") << 1000;
        // Comparing every new key with all earlier ones would take about five billion comparisons
        // at this size, so this row also exposes a lookup that is no longer hashed.
        QTest::newRow("very large") << 100000;
    }

    void repeatedKeysInLargeObjects()
    {
        QFETCH(int, count);
        QByteArray document("{");
        for (int i = 0; i < count; ++i)
            document += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
        // Repeat the first, a middle and the last key, add new keys between them, repeat one
        // key twice and one written with an escape.
        const int middle = count / 2;
        // With a count of 10 this sets k0 to -1, k5 to -2 and k9 to -4, adds new and K0, then sets
        // k0 again to -6. The last key is k1 with its k written as an escape, so repeats must be
        // recognised on the decoded text.
        document += "\"k0\":-1,\"k" + QByteArray::number(middle) + "\":-2,\"new\":-3,\"k"
            + QByteArray::number(count - 1) + "\":-4,\"K0\":-5,\"k0\":-6,\"\\u006b1\":-7}";
        QString error;
        const JsonValue v = km::parseJson(document, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Of the seven appended members only new and K0 are new keys, the latter because case
        // matters. The rest overwrite members that exist.
        QCOMPARE(v.members.size(), count + 2);
        for (int i = 0; i < count; ++i)
            QCOMPARE(v.members.at(i).key, QStringLiteral("k%1").arg(i));
        QCOMPARE(v.members.at(0).value.number, -6.0);
        QCOMPARE(v.members.at(middle).value.number, middle == 0 ? -6.0 : -2.0);
        QCOMPARE(v.members.at(count - 1).value.number, -4.0);
        QCOMPARE(v.members.at(count).key, QStringLiteral("new"));
        QCOMPARE(v.members.at(count + 1).key, QStringLiteral("K0"));
        QCOMPARE(v.members.at(1).value.number, -7.0);
        // k2 is the untouched control. It must be neither the middle nor the last key, so a row
        // with a count below 6 would break the checks here.
        QCOMPARE(v.members.at(2).value.number, 2.0);
        QCOMPARE(v.value(QStringLiteral("new")).number, -3.0);
    }

    // Conversion cuts towards zero and clamps to the range of int. The rows just beyond the limits
    // matter most: 2147483647.9 is cut to INT_MAX and -2147483648.9 to INT_MIN, while whole
    // numbers one step further are clamped.
    void toInt_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("-2.7") << -2.7 << -2;
        QTest::newRow("2.7") << 2.7 << 2;
        QTest::newRow("-0.5") << -0.5 << 0;
        QTest::newRow("INT_MAX") << 2147483647.0 << INT_MAX;
        QTest::newRow("just below 2^31") << 2147483647.9 << INT_MAX;
        QTest::newRow("2^31") << 2147483648.0 << INT_MAX;
        QTest::newRow("1e300") << 1e300 << INT_MAX;
        QTest::newRow("INT_MIN") << -2147483648.0 << INT_MIN;
        QTest::newRow("just above -2^31-1") << -2147483648.9 << INT_MIN;
        QTest::newRow("-2^31-1") << -2147483649.0 << INT_MIN;
        QTest::newRow("-1e300") << -1e300 << INT_MIN;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << INT_MAX;
    }

    void toInt()
    {
        QFETCH(double, value);
        QFETCH(int, expected);
        // The fallback of 99 matches no expected result, so it shows that out-of-range numbers and
        // infinity are clamped and not treated as missing.
        QCOMPARE(number(value).toInt(99), expected);
    }

    void conversionsOfOtherKinds()
    {
        const JsonValue doc = km::parseJson(R"({"n":2.5,"s":"5","b":true,"z":null,"a":[1]})");
        // These are references into doc or to the shared undefined value, so doc has to stay alive
        // and unchanged while they are used.
        const JsonValue &n = doc.value(QStringLiteral("n"));
        const JsonValue &s = doc.value(QStringLiteral("s"));
        const JsonValue &b = doc.value(QStringLiteral("b"));
        const JsonValue &z = doc.value(QStringLiteral("z"));

        QCOMPARE(n.toDouble(9), 2.5);
        QCOMPARE(n.toInt(9), 2);
        QCOMPARE(n.toBool(true), true);
        QCOMPARE(n.toString(QStringLiteral("d")), QStringLiteral("d"));
        QCOMPARE(s.toString(), QStringLiteral("5"));
        // Kinds are not converted into one another: the string "5" gives the fallback for a
        // number, as true does further down.
        QCOMPARE(s.toInt(9), 9);
        QCOMPARE(s.toDouble(9), 9.0);
        QCOMPARE(b.toBool(false), true);
        QCOMPARE(b.toInt(9), 9);
        QCOMPARE(z.toBool(true), true);
        QCOMPARE(z.toString(QStringLiteral("d")), QStringLiteral("d"));
        // A null member counts as not given, the same as a missing one, although contains() does
        // report it, as lookups() shows.
        QVERIFY(z.isNull() && !z.isGiven());
        QVERIFY(!doc.value(QStringLiteral("missing")).isGiven());
        // NaN has no nearest int to clamp to, so it is the one numeric value tested here that
        // gives the fallback.
        QCOMPARE(number(std::numeric_limits<double>::quiet_NaN()).toInt(7), 7);
    }

    void lookups()
    {
        const JsonValue doc = km::parseJson(R"({"a":1,"A":"x","n":null,"s":"t","arr":[{"a":5}]})");
        // Failed lookups return a reference to this one object, so the test compares addresses.
        // Comparing contents would not tell it from some other empty value.
        const JsonValue *undefined = &JsonValue::undefined();
        QVERIFY(undefined->isUndefined());

        QVERIFY(doc.contains(QStringLiteral("a")));
        QVERIFY(doc.contains(QStringLiteral("n")));
        QVERIFY(!doc.contains(QStringLiteral("b")));
        QCOMPARE(doc.value(QStringLiteral("a")).number, 1.0);
        QCOMPARE(doc.value(QStringLiteral("A")).text, QStringLiteral("x")); // case matters
        QCOMPARE(&doc.value(QStringLiteral("b")), undefined);

        // Only objects have members.
        const JsonValue &arr = doc.value(QStringLiteral("arr"));
        const JsonValue &str = doc.value(QStringLiteral("s"));
        // The array does hold an object with the key a, but a lookup does not descend into
        // elements, so it fails just as it does for the string and the undefined value.
        for (const JsonValue *v : {&arr, &str, undefined}) {
            QVERIFY(!v->contains(QStringLiteral("a")));
            QCOMPARE(&v->value(QStringLiteral("a")), undefined);
            double out = 3;
            bool has = false;
            // When there is no number, both outputs keep what they held. Callers can therefore
            // load defaults first and call readNumber without checking the result.
            QCOMPARE(&v->readNumber(QStringLiteral("a"), &out, &has), undefined);
            QCOMPARE(out, 3.0);
            QVERIFY(!has);
        }
        // The object asked is a temporary. The reference is still good afterwards because it
        // points to the shared undefined value and not into that object.
        QCOMPARE(&JsonValue().value(QString()), undefined);
    }

    void readNumber()
    {
        const JsonValue doc = km::parseJson(R"({"n":-4.5,"s":"1","z":null,"i":0})");
        double out = 7;
        bool has = false;
        QCOMPARE(&doc.readNumber(QStringLiteral("n"), &out, &has), &doc.members.at(0).value);
        QCOMPARE(out, -4.5);
        QVERIFY(has);

        for (const char *key : {"s", "z", "missing"}) {
            out = 7;
            has = false;
            // The member comes back even when it is of the wrong kind, so a caller can tell a
            // string or null from a key that is missing, while the outputs stay as they were.
            const JsonValue &found = doc.readNumber(QString::fromLatin1(key), &out, &has);
            QCOMPARE(&found, &doc.value(QString::fromLatin1(key)));
            QCOMPARE(out, 7.0);
            QVERIFY(!has);
        }
        // A zero is still a number that is there.
        has = false;
        doc.readNumber(QStringLiteral("i"), &out, &has);
        QVERIFY(has);
        QCOMPARE(out, 0.0);
    }

    // Qt containers share their data until one copy is written to. The change is made several
    // levels down, so every list on the way has to detach for the first tree to stay as it was.
    void copiesAreIndependent()
    {
        JsonValue a = km::parseJson(R"({"list":[1,{"x":"y"}]})");
        const QByteArray before = km::writeJson(a);
        JsonValue b = a;
        b.members[0].value.elements[1].members[0].value.text = QStringLiteral("changed");
        // The appended value is Undefined, which is why the expected text of the copy ends in
        // null.
        b.members[0].value.elements.append(JsonValue());
        QCOMPARE(km::writeJson(a), before);
        QCOMPARE(km::writeJson(b), QByteArray(R"({"list":[1,{"x":"changed"},null]})"));
    }
};

KM_TEST(JsonTest, "tst_json")

#include "tst_json.moc"
