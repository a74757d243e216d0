/*
 * Checks which colour model a fixture profile is given: rgb, cmy, wheel or an empty string for
 * none. Each row holds the inside of a JSON object; the test adds the braces, parses the text and
 * reads it as a fixture profile before asking for the model, so the rows pass through the real
 * parser.
 */
#include "kmtest.h"

#include "engine/colourmodel.h"
#include "show/fixtureprofile.h"
#include "show/json.h"

#include <QTest>

// The bodies follow the class: moc 6.4 misreads raw strings holding "#" inside a class body.
class TestColourModel : public QObject {
    Q_OBJECT

private slots:
    void model_data();
    void model();
};

void TestColourModel::model_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QString>("expected");
    // The key "1" is a channel index counted from zero, so these ranges belong to color_wheel
    // where it stands second in the list.
    const QByteArray wheel = R"("capabilities": {"1": [{"min": 0, "max": 9, "label": "open"}, {"min": 10, "max": 19, "color": "#ff0000"}]})";
    QTest::newRow("rgb") << QByteArray(R"("channels": ["dim", "red", "green", "blue"])") << "rgb";
    QTest::newRow("one of rgb is enough") << QByteArray(R"("channels": ["blue"])") << "rgb";
    QTest::newRow("rgb before cmy") << QByteArray(R"("channels": ["cyan", "magenta", "yellow", "green"])") << "rgb";
    QTest::newRow("cmy") << QByteArray(R"("channels": ["dim", "magenta"])") << "cmy";
    QTest::newRow("cmy before wheel") << QByteArray(R"("channels": ["cyan", "color_wheel"], )" + wheel) << "cmy";
    QTest::newRow("wheel") << QByteArray(R"("channels": ["dim", "color_wheel"], )" + wheel) << "wheel";
    QTest::newRow("wheel without colours")
        << QByteArray(R"("channels": ["dim", "color_wheel"], "capabilities": {"1": [{"max": 9, "label": "open"}]})") << "";
    QTest::newRow("colours on another channel")
        << QByteArray(R"("channels": ["color_wheel", "gobo"], )" + wheel) << "";
    // Case, a trailing space or another spelling makes a role unknown.
    QTest::newRow("roles are exact") << QByteArray(R"("channels": ["Red", "red ", "colour_wheel", "CYAN"])") << "";
    QTest::newRow("no channels") << QByteArray(R"("name": "smoke")") << "";
    QTest::newRow("white only") << QByteArray(R"("channels": ["dim", "white", "amber"])") << "";
}

void TestColourModel::model()
{
    QFETCH(QByteArray, profile);
    QFETCH(QString, expected);
    QString error;
    const km::JsonValue value = km::parseJson("{" + profile + "}", &error);
    // Without this check, malformed JSON could pass in a row that expects no model.
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(km::colourModelOf(km::parseFixtureProfile(value)), expected);
}

KM_TEST(TestColourModel, "tst_colourmodel")
#include "tst_colourmodel.moc"
