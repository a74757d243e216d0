// Reads a corpus of valid and broken documents with our reader and with Python's json module
// (tests/peers/json_reference.py) and compares accept/reject and the values read.

#include "kmtest.h"
#include "systempython.h"
#include "testfiles.h"

#include "show/json.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

#include <charconv>

using km::JsonValue;

namespace {

JsonValue string(const QString &text)
{
    JsonValue v;
    v.kind = JsonValue::String;
    v.text = text;
    return v;
}

// The same canonical text as the reference script writes: n, t, f, i:/d: with %.17g,
// strings as hex UTF-16 code units, members in order.
void canonical(const JsonValue &v, QByteArray &out)
{
    switch (v.kind) {
    case JsonValue::Undefined:
        out += "undefined";
        return;
    case JsonValue::Null:
        out += 'n';
        return;
    case JsonValue::Bool:
        out += v.boolValue ? 't' : 'f';
        return;
    case JsonValue::Number: {
        out += v.isInteger ? "i:" : "d:";
        char buffer[40];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v.number, std::chars_format::general, 17);
        out.append(buffer, r.ptr - buffer);
        return;
    }
    case JsonValue::String:
        out += '"';
        for (QChar c : v.text)
            out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
        out += '"';
        return;
    case JsonValue::Array:
        out += '[';
        for (qsizetype i = 0; i < v.elements.size(); ++i) {
            if (i)
                out += ',';
            canonical(v.elements.at(i), out);
        }
        out += ']';
        return;
    case JsonValue::Object:
        out += '{';
        for (qsizetype i = 0; i < v.members.size(); ++i) {
            if (i)
                out += ',';
            canonical(string(v.members.at(i).key), out);
            out += ':';
            canonical(v.members.at(i).value, out);
        }
        out += '}';
        return;
    }
}

// Malformed UTF-8 yields U+FFFD on both sides, but not always the same number of them: a run
// of replacement characters counts as one.
QByteArray collapseReplacements(const QByteArray &canon)
{
    QByteArray out;
    out.reserve(canon.size());
    bool inString = false;
    bool lastWasReplacement = false;
    for (qsizetype i = 0; i < canon.size();) {
        if (canon.at(i) == '"') {
            inString = !inString;
            lastWasReplacement = false;
            out += canon.at(i++);
            continue;
        }
        if (!inString) {
            out += canon.at(i++);
            continue;
        }
        const QByteArray unit = canon.mid(i, 4);
        i += 4;
        const bool replacement = unit == "fffd";
        if (!(replacement && lastWasReplacement))
            out += unit;
        lastWasReplacement = replacement;
    }
    return out;
}

// Deepest nesting of arrays and objects, brackets inside strings not counted.
int nestingDepth(const QByteArray &doc)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (qsizetype i = 0; i < doc.size(); ++i) {
        const char c = doc.at(i);
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = qMax(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

QString printable(const QByteArray &doc)
{
    QByteArray shown = doc.left(300);
    QString out;
    for (char c : shown) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && c != '\\')
            out += QLatin1Char(c);
        else
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    if (doc.size() > shown.size())
        out += QStringLiteral("... (%1 bytes)").arg(doc.size());
    return out;
}

// Random documents from the grammar, with the odd number that only our grammar accepts,
// numbers beyond the double range, every escape, raw control characters and non-ASCII text.
class Generator {
public:
    explicit Generator(quint32 seed) : m_rng(seed) {}

    QByteArray document()
    {
        QByteArray out;
        blanks(out);
        value(out, 0);
        blanks(out);
        return out;
    }

    QByteArray mutate(QByteArray doc)
    {
        static const QByteArray bytes = QByteArrayLiteral("{}[]\",:\\ -+.0123456789eEtfnu\t\n\x0c\x01\xff\xc3\x80");
        const int edits = 1 + pick(3);
        for (int e = 0; e < edits && !doc.isEmpty(); ++e) {
            const qsizetype at = pick(int(doc.size()));
            switch (pick(6)) {
            case 0: doc.remove(at, 1); break;
            case 1: doc.insert(at, bytes.at(pick(int(bytes.size())))); break;
            case 2: doc[at] = bytes.at(pick(int(bytes.size()))); break;
            case 3: doc.truncate(at); break;
            case 4: doc.insert(at, doc.mid(pick(int(doc.size())), 1 + pick(6))); break;
            default: doc.insert(at, pick(8) == 0 ? QByteArray("\xEF\xBB\xBF") : QByteArray(" ")); break;
            }
        }
        return doc;
    }

private:
    int pick(int n) { return n <= 0 ? 0 : int(m_rng.bounded(quint32(n))); }
    bool chance(int percent) { return pick(100) < percent; }

    void blanks(QByteArray &out)
    {
        static const char kBlanks[] = {' ', '\t', '\n', '\r'};
        for (int n = pick(4) == 0 ? 1 + pick(2) : 0; n > 0; --n)
            out += kBlanks[pick(4)];
    }

    void digits(QByteArray &out, int count, bool leadingNonZero)
    {
        for (int i = 0; i < count; ++i)
            out += char('0' + (i == 0 && leadingNonZero ? 1 + pick(9) : pick(10)));
    }

    void number(QByteArray &out)
    {
        if (chance(40))
            out += '-';
        if (chance(5)) {
            out += '0'; // a leading zero, which Python's grammar refuses
            digits(out, 1 + pick(3), false);
        } else if (chance(20)) {
            out += '0';
        } else {
            digits(out, 1 + (chance(15) ? pick(30) : pick(6)), true);
        }
        if (chance(40)) {
            out += '.';
            digits(out, chance(5) ? 0 : 1 + pick(18), false);
        }
        if (chance(25)) {
            out += chance(50) ? 'e' : 'E';
            const int sign = pick(3);
            if (sign == 1)
                out += '+';
            else if (sign == 2)
                out += '-';
            // Now and then near or past the ends of the double range.
            if (chance(20))
                out += QByteArray::number(300 + pick(40));
            else
                digits(out, 1 + pick(2), false);
        }
    }

    void hexUnit(QByteArray &out, unsigned unit)
    {
        QByteArray hex = QByteArray::number(unit, 16).rightJustified(4, '0');
        if (chance(50))
            hex = hex.toUpper();
        out += "\\u" + hex;
    }

    void stringBody(QByteArray &out)
    {
        static const char *const kPieces[] = {
            "a", "Zq", "rig", " ", "\t", "\x01", "\x1f", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t",
            "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBB\xBF", "'", "{", "]", ":",
        };
        const int parts = pick(6);
        for (int i = 0; i < parts; ++i) {
            const int kind = pick(10);
            if (kind < 7) {
                out += kPieces[pick(int(std::size(kPieces)))];
            } else if (kind == 7) {
                hexUnit(out, 1 + unsigned(pick(0xd7ff))); // below the surrogates
            } else if (kind == 8) {
                hexUnit(out, 0xd800 + unsigned(pick(0x400))); // a pair
                hexUnit(out, 0xdc00 + unsigned(pick(0x400)));
            } else {
                hexUnit(out, 0xd800 + unsigned(pick(0x800))); // a lone half
                if (chance(30))
                    hexUnit(out, unsigned(pick(0x10000)));
            }
        }
    }

    void key(QByteArray &out)
    {
        // A small pool, so that keys repeat; "\u0061" is the key "a" written another way.
        static const char *const kKeys[] = {"a", "b", "c", "A", "name", "\\u0061", "caf\xC3\xA9", ""};
        out += '"';
        if (chance(80))
            out += kKeys[pick(int(std::size(kKeys)))];
        else
            stringBody(out);
        out += '"';
    }

    void value(QByteArray &out, int depth)
    {
        const int kinds = depth >= 5 ? 6 : 8;
        switch (pick(kinds)) {
        case 0: out += "null"; return;
        case 1: out += chance(50) ? "true" : "false"; return;
        case 2:
        case 3: number(out); return;
        case 4:
        case 5:
            out += '"';
            stringBody(out);
            out += '"';
            return;
        case 6: {
            out += '[';
            const int n = pick(5);
            for (int i = 0; i < n; ++i) {
                if (i)
                    out += ',';
                blanks(out);
                value(out, depth + 1);
                blanks(out);
            }
            out += ']';
            return;
        }
        default: {
            out += '{';
            const int n = pick(6);
            for (int i = 0; i < n; ++i) {
                if (i)
                    out += ',';
                blanks(out);
                key(out);
                blanks(out);
                out += ':';
                blanks(out);
                value(out, depth + 1);
                blanks(out);
            }
            out += '}';
            return;
        }
        }
    }

    QRandomGenerator m_rng;
};

QList<QByteArray> handWritten()
{
    QList<QByteArray> docs = {
        "", "   ", "null", "true", "false", "nul", "truex", "[1,]", "[true false]", "{\"a\":1,\"b\":2,\"a\":3}",
        "{\"a\":[1,2],\"b\":{},\"a\":{\"x\":null}}", "{\"\\u0061\":1,\"a\":2}", "[]", "{}", "[[]]", "[{}]",
        // Numbers: our grammar takes leading zeros and a full stop without digits; Python's does not.
        "007", "-01", "[00]", "1.", "-1.", "1.e5", "[1.,2.]", "0", "-0", "-0.0", "1e2", "1E+2", "1e-2", "0.1",
        "-", "1e", "1e+", ".5", "+1", "1.2.3", "01.5", "9007199254740993", "123456789012345678901234567890",
        // Beyond the double range: Python reads inf or 0.0, we refuse.
        "1e400", "-1e400", "1e-400", "[1,1e309]", "0e-400", "0.0e999", "5e-324", "2e-324", "3e-324",
        "1.7976931348623157e308", "1.7976931348623159e308",
        // Python reads these constants; neither reader should accept them here.
        "NaN", "Infinity", "-Infinity", "[NaN]",
        // Strings.
        "\"\"", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\u0000\"", "\"a\tb\nc\"", "\"\\ud83d\\ude00\"", "\"\\udc00\"",
        "\"\\ud83d\"", "\"\\ud83dx\"", "\"\\ud83d\\u0041\"", "\"\\ud83d\\ud83d\\ude00\"", "\"\\u12\"", "\"\\u12g4\"",
        "\"\\x\"", "\"\\'\"", "\"abc", "\"ab\\", "\"\\u00e9\\u00E9\"", "\"caf\xC3\xA9\"", "\"\xEF\xBB\xBF\"",
        // Malformed UTF-8, inside and outside strings, and encoded surrogates.
        "\"a\xFF" "b\"", "\"\xE2\x82\"", "\"\xC3\"", "\"\xED\xA0\x80\"", "\"\xF0\x9F\x98\"", "[\xFF]", "\xC3\xA9",
        // A byte-order mark before the document: Python's loads on bytes would skip it.
        "\xEF\xBB\xBF{}", "\xEF\xBB\xBF\"x\"",
        // Blanks: exactly four.
        " \t\n\r1 \t\n\r", "\x0c" "1", "1\x0c", "\xC2\xA0" "1", "/* c */ 1", "[1] // c",
    };
    docs.append(QByteArray("\"a\0b\"", 5));
    docs.append(QByteArray("\0", 1));
    docs.append(QByteArray(400, '9'));
    docs.append("0." + QByteArray(330, '0') + "1");
    // Nesting: at our limit, just past it, and far past it.
    for (int depth : {km::kJsonMaxDepth, km::kJsonMaxDepth + 1, 600, 3000})
        docs.append(QByteArray(depth, '[') + QByteArray(depth, ']'));
    docs.append(QByteArray("{\"k\":").repeated(700) + "1" + QByteArray(700, '}'));
    return docs;
}

struct PythonResult {
    bool validUtf8 = true;
    QByteArray strict;
    QByteArray relaxed;
};

bool runReference(const QList<QByteArray> &docs, QList<PythonResult> *results, QString *error)
{
    QProcess python;
    python.start(km::test::systemPython(), {km::test::sourceDir() + QStringLiteral("/tests/peers/json_reference.py")});
    if (!python.waitForStarted(10000)) {
        *error = QStringLiteral("python3 did not start");
        return false;
    }
    QByteArray input;
    for (const QByteArray &doc : docs)
        input += doc.toBase64() + '\n';
    python.write(input);
    python.closeWriteChannel();
    if (!python.waitForFinished(120000) || python.exitCode() != 0) {
        *error = QStringLiteral("json_reference.py failed: ") + QString::fromUtf8(python.readAllStandardError());
        python.kill();
        return false;
    }
    const QList<QByteArray> lines = python.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 3) {
            *error = QStringLiteral("bad line from json_reference.py: ") + QString::fromUtf8(line.left(200));
            return false;
        }
        results->append({fields.at(0) == "utf8", fields.at(1), fields.at(2)});
    }
    if (results->size() != docs.size()) {
        *error = QStringLiteral("json_reference.py answered %1 of %2 documents").arg(results->size()).arg(docs.size());
        return false;
    }
    return true;
}

} // namespace

class JsonDiffTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (km::test::systemPython().isEmpty())
            QSKIP("python3 is not installed");
    }

    void compareWithPython_data()
    {
        QTest::addColumn<QList<QByteArray>>("docs");

        QTest::newRow("hand-written") << handWritten();

        QList<QByteArray> files;
        const QDir dir(km::test::dataPath(QStringLiteral("json")));
        for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            files.append(file.readAll());
        }
        QVERIFY(files.size() >= 3);
        QTest::newRow("corpus files") << files;

        Generator generator(20240611);
        QList<QByteArray> valid;
        for (int i = 0; i < 3000; ++i)
            valid.append(generator.document());
        QList<QByteArray> broken;
        for (int i = 0; i < 3000; ++i)
            broken.append(generator.mutate(valid.at(i)));
        QTest::newRow("generated") << valid;
        QTest::newRow("generated, mutated") << broken;
    }

    void compareWithPython()
    {
        QFETCH(QList<QByteArray>, docs);
        QList<PythonResult> python;
        QString error;
        QVERIFY2(runReference(docs, &python, &error), qPrintable(error));

        int accepted = 0;
        int rejected = 0;
        for (qsizetype i = 0; i < docs.size(); ++i) {
            const QByteArray &doc = docs.at(i);
            const PythonResult &py = python.at(i);
            QString ourError;
            const JsonValue value = km::parseJson(doc, &ourError);
            const bool ours = ourError.isEmpty();
            (ours ? accepted : rejected)++;
            QByteArray ourCanon;
            if (ours)
                canonical(value, ourCanon);
            const QString where = QStringLiteral("document %1: %2\nours: %3 %4\npython: %5 / %6")
                                      .arg(i)
                                      .arg(printable(doc), ours ? QStringLiteral("ok") : ourError,
                                           QString::fromUtf8(ourCanon.left(300)), QString::fromUtf8(py.strict.left(300)),
                                           QString::fromUtf8(py.relaxed.left(300)));

            // Known difference: we bound the nesting; Python only runs out of recursion far deeper.
            if (ourError.startsWith(QLatin1String("nesting too deep")) || py.strict == "deep") {
                QVERIFY2(ourError.startsWith(QLatin1String("nesting too deep")), qPrintable(where));
                QVERIFY2(nestingDepth(doc) > km::kJsonMaxDepth, qPrintable(where));
                ++m_seen["nesting"];
                continue;
            }

            // Known difference: our number grammar takes leading zeros (007) and a full stop
            // without digits after it (1., 1.e5); Python's refuses them. Where the two Python
            // readings differ, such a number decided, and ours must agree with the reading
            // under our grammar.
            QByteArray expected = py.strict;
            if (py.strict != py.relaxed) {
                QVERIFY2(py.strict == "reject", qPrintable(where));
                expected = py.relaxed;
                ++m_seen["number grammar"];
            }

            // Known difference: numbers beyond the double range, or non-zero numbers that
            // would read as zero. Python reads inf or 0.0 (the script reports "range"); we
            // refuse them as a bad number.
            if (expected == "range") {
                QVERIFY2(ourError.startsWith(QLatin1String("bad number at offset ")), qPrintable(where));
                ++m_seen["range"];
                continue;
            }
            if (expected == "reject") {
                QVERIFY2(!ours, qPrintable(where));
                continue;
            }
            QVERIFY2(expected.startsWith("ok:"), qPrintable(where));
            QVERIFY2(ours, qPrintable(where));
            QByteArray theirs = expected.mid(3);
            // Known difference: malformed UTF-8 is read as U+FFFD by both (Python by the
            // script's decoding), but the count per bad sequence may differ.
            if (!py.validUtf8) {
                theirs = collapseReplacements(theirs);
                ourCanon = collapseReplacements(ourCanon);
                ++m_seen["malformed utf-8"];
            }
            // Not differences, though they look like it: a repeated key keeps its first place
            // and takes the last value in both (a Python dict keeps the first insertion place);
            // lone surrogates from \u escapes stay in the text in both; a leading byte-order
            // mark is refused by both (the script decodes the bytes itself); raw control
            // characters in strings are read by both (Python with strict=False); NaN and
            // Infinity are refused by both (the script's parse_constant).
            QVERIFY2(ourCanon == theirs, qPrintable(where));
        }
        // Each part of the corpus exercises both outcomes.
        QVERIFY2(accepted > 0 && rejected > 0,
                 qPrintable(QStringLiteral("accepted %1, rejected %2").arg(accepted).arg(rejected)));
    }

    void cleanupTestCase()
    {
        // Every known difference was met at least once, so its handling was tried.
        if (m_seen.isEmpty())
            return; // skipped
        for (const char *kind : {"nesting", "number grammar", "range", "malformed utf-8"})
            QVERIFY2(m_seen.value(kind) > 0, kind);
    }

private:
    QHash<QByteArray, int> m_seen;
};

KM_TEST(JsonDiffTest, "tst_jsondiff")

#include "tst_jsondiff.moc"
