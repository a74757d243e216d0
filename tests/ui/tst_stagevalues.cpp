// The conversions between the values QML hands the back end and the stage's JSON value.

#include "kmtest.h"

#include "ui/stagevalues.h"

#include <QDateTime>
#include <QStringList>
#include <QTest>
#include <QUrl>
#include <QVariantHash>

#include <limits>

using km::StageJson;
using namespace km::ui;

namespace {

// The value as compact JSON, with "#" after a Number that carries the integer flag, so that a
// test sees the flag as well as the digits.
QString described(const StageJson &value)
{
    // Arrays and objects are walked here by recursion, and not printed whole by toCompactJson(),
    // because the "#" is added in the Number branch and has to show at any depth.
    QString text;
    switch (value.kind) {
    // Undefined gets a word of its own, so a row that expects null fails if a conversion yields
    // Undefined instead.
    case StageJson::Undefined:
        return QStringLiteral("undefined");
    case StageJson::Number:
        return QString::fromUtf8(value.toCompactJson()) + (value.isInteger ? QStringLiteral("#") : QString());
    case StageJson::Array:
        text = QStringLiteral("[");
        // The comma follows each item, the last one too: a list of a and b reads ["a","b",] and an
        // empty one []. The expected strings in the rows below are written to match.
        for (const StageJson &item : value.items)
            text += described(item) + QLatin1Char(',');
        return text + QLatin1Char(']');
    case StageJson::Object:
        // Keys are printed bare and in the order the members are stored, so the expected text pins
        // that order as well as the contents.
        text = QStringLiteral("{");
        for (const km::StageJsonMember &member : value.members)
            text += member.key + QLatin1Char(':') + described(member.value) + QLatin1Char(',');
        return text + QLatin1Char('}');
    default:
        return QString::fromUtf8(value.toCompactJson());
    }
}

} // namespace

// Qt Test runs each private slot, and calls the one with the _data suffix first to fill the rows
// its partner fetches one at a time. The two directions are not exact inverses: an int 3 goes out
// as a flagged 3 and comes back as a qlonglong.
class TestStageValues : public QObject {
    Q_OBJECT

private slots:
    void toJson_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("json");
        QTest::newRow("invalid") << QVariant() << "null";
        // This variant has the QString type but holds no value, so it becomes null; the empty but
        // present string in the next row stays a text.
        QTest::newRow("null of a type") << QVariant(QMetaType::fromType<QString>()) << "null";
        QTest::newRow("empty text") << QVariant(QString("")) << R"("")";
        QTest::newRow("bool") << QVariant(true) << "true";
        QTest::newRow("int") << QVariant(3) << "3#";
        QTest::newRow("uint") << QVariant(3u) << "3#";
        // The flag follows the value and not the C++ type: 3.0 is flagged just as the int 3 is,
        // while 2.5 is not.
        QTest::newRow("whole double") << QVariant(3.0) << "3#";
        QTest::newRow("float") << QVariant(2.5f) << "2.5";
        QTest::newRow("double") << QVariant(2.5) << "2.5";
        // Nine billion does not fit in 32 bits, so a conversion that went through int would show
        // here and in the next row.
        QTest::newRow("longlong") << QVariant(qlonglong(-9000000000)) << "-9000000000#";
        QTest::newRow("ulonglong in range") << QVariant(qulonglong(9000000000)) << "9000000000#";
        // 2^64 - 1 would wrap to -1 through a signed integer; its double is 1.8446744073709552e19.
        QTest::newRow("ulonglong past signed")
            << QVariant(std::numeric_limits<qulonglong>::max()) << "1.8446744073709552e+19";
        QTest::newRow("string list") << QVariant(QStringList{"a", "b"}) << R"(["a","b",])";
        QTest::newRow("empty map") << QVariant(QVariantMap()) << "{}";
        // The literal lists b first, but QVariantMap sorts by key, so a comes out first. The
        // nested 2.5 stays unflagged while the 1 is flagged.
        QTest::newRow("map in key order")
            << QVariant(QVariantMap{{"b", 1}, {"a", QVariantList{QVariantMap{{"x", 2.5}}}}})
            << R"({a:[{x:2.5,},],b:1#,})";
        // One key only, because a QVariantHash promises no order in which several would come out.
        QTest::newRow("hash is an object, not a list") << QVariant(QVariantHash{{"k", "v"}}) << R"({k:"v",})";
        // A short is not turned into a Number: 7 comes out as the text "7", quotes included.
        QTest::newRow("short is text") << QVariant::fromValue<short>(7) << R"("7")";
        QTest::newRow("url is text") << QVariant(QUrl("http://127.0.0.1/x")) << R"("http://127.0.0.1/x")";
        // QVariant has no conversion from QSize to text, and the outcome is an empty text, not
        // null.
        QTest::newRow("no text for it") << QVariant::fromValue(QSize(2, 3)) << R"("")";
    }
    void toJson()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, json);
        QCOMPARE(described(variantToJson(value)), json);
    }

    void toVariant_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("null") << QByteArray("null") << QVariant();
        // The expected value has to be a qlonglong, not an int, because toVariant() compares the
        // types as well.
        QTest::newRow("integer") << QByteArray("3") << QVariant(qlonglong(3));
        QTest::newRow("negative integer") << QByteArray("-12") << QVariant(qlonglong(-12));
        QTest::newRow("fraction") << QByteArray("2.5") << QVariant(2.5);
        // The spelling decides on this side: -2.0e0 is a whole number, but it is not written as an
        // integer and so stays a double.
        QTest::newRow("written with an exponent") << QByteArray("-2.0e0") << QVariant(-2.0);
        // The reader flags every integer literal; one beyond 64 bits has no integer to go in.
        QTest::newRow("integer literal past 64 bits")
            << QByteArray("123456789012345678901234567890") << QVariant(1.2345678901234568e29);
        QTest::newRow("text") << QByteArray(R"("")") << QVariant(QString(""));
        QTest::newRow("list") << QByteArray(R"([1,"a",[true]])")
                              << QVariant(QVariantList{qlonglong(1), "a", QVariantList{true}});
        QTest::newRow("object in key order")
            << QByteArray(R"({"b":1,"a":{"c":null}})")
            << QVariant(QVariantMap{{"a", QVariantMap{{"c", QVariant()}}}, {"b", qlonglong(1)}});
    }
    void toVariant()
    {
        QFETCH(QByteArray, json);
        QFETCH(QVariant, expected);
        const QVariant got = jsonToVariant(StageJson::parse(json));
        QCOMPARE(got, expected);
        // QVariant compares numbers across types, so a double 3 would equal a qlonglong 3 above;
        // only this check tells them apart.
        QCOMPARE(got.metaType(), expected.metaType());
    }

    void integerFlagComesBackWhole()
    {
        // A Number flagged whole but holding a fraction (made by hand) is cut toward zero.
        StageJson value(2.0);
        // Setting number alone leaves the integer flag as it was. Cutting -2.7 gives -2, where
        // rounding down or to the nearest would give -3.
        value.number = -2.7;
        QCOMPARE(jsonToVariant(value), QVariant(qlonglong(-2)));
        QCOMPARE(jsonToVariant(StageJson()), QVariant());
        QCOMPARE(jsonToVariant(StageJson::makeObject()), QVariant(QVariantMap()));
        QCOMPARE(jsonToVariant(StageJson::makeObject()).metaType(), QMetaType::fromType<QVariantMap>());
    }

    void memberAsMap_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QVariantMap>("expected");
        // This row alone yields entries. The others give an empty map and no error, so the map by
        // itself does not tell a missing member from one of the wrong kind.
        QTest::newRow("object") << QByteArray(R"({"m":{"red":2}})") << QVariantMap{{"red", qlonglong(2)}};
        QTest::newRow("array") << QByteArray(R"({"m":[1]})") << QVariantMap();
        QTest::newRow("text") << QByteArray(R"({"m":"x"})") << QVariantMap();
        QTest::newRow("null") << QByteArray(R"({"m":null})") << QVariantMap();
        QTest::newRow("missing") << QByteArray(R"({"n":{}})") << QVariantMap();
        QTest::newRow("not an object") << QByteArray(R"([{"m":{}}])") << QVariantMap();
    }
    void memberAsMap()
    {
        QFETCH(QByteArray, document);
        QFETCH(QVariantMap, expected);
        QCOMPARE(jsonToVariantMap(StageJson::parse(document), QStringLiteral("m")), expected);
    }
};

KM_TEST(TestStageValues, "tst_stagevalues")

#include "tst_stagevalues.moc"
