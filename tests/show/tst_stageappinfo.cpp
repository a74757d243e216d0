/*
 * Checks how the JSON that describes a show's stage app becomes plain structs, and which ids count
 * as valid. Each test builds a small document as text, turns it into a value with modelJson and
 * hands it to one of the parsers, either through appOf for a whole app or directly for a control
 * map or a single control. The parsers return a filled struct for any input, so the tests read
 * failure from default values and from flags such as present, hasSettings and controlChannelGiven.
 * Most tests are tables whose rows hold the raw JSON beside the expected result, and no state
 * passes from one test to another.
 */
#include "kmtest.h"
#include "modeljson.h"

#include "show/showtexts.h"
#include "show/stageappinfo.h"

#include <QTest>

using km::test::modelJson;

namespace {

// Takes the inside of an object without its braces, so a test can join a key and a row's JSON:
// "api_version": followed by 2.9 parses as {"api_version": 2.9}. Empty text gives {}, an app that
// is present but has nothing set.
km::StageAppInfo appOf(const QByteArray &members)
{
    return km::parseStageAppInfo(modelJson("{" + members + "}"));
}

} // namespace

// The bodies follow the class: moc 6.4 misreads raw strings holding "#" inside a class body.
class TestStageAppInfo : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds a table by name: absent_data runs first and absent then runs once per row.
    // Rename both together, or QFETCH finds no data.
    void absent_data();
    void absent();
    void emptyObject();
    void members();
    void apiVersion_data();
    void apiVersion();
    void settings_data();
    void settings();
    void serverMode_data();
    void serverMode();
    void controlChannel_data();
    void controlChannel();
    void controlMapNotAnObject();
    void entries();
    void control_data();
    void control();
    void appId_data();
    void appId();
    void copyIsDeep();
};

void TestStageAppInfo::absent_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("null") << QByteArray("null");
    QTest::newRow("text") << QByteArray(R"("assets/app")");
    // The array holds an object with an id, so the empty id expected below also shows that the
    // parser does not look inside a list for the app.
    QTest::newRow("array") << QByteArray(R"([{"id": "quiz"}])");
}

void TestStageAppInfo::absent()
{
    QFETCH(QByteArray, json);
    const km::StageAppInfo info = km::parseStageAppInfo(modelJson(json));
    QVERIFY(!info.present);
    QVERIFY(info.id.isEmpty());
    QCOMPARE(info.apiVersion, 1);
    QCOMPARE(info.serverMode, km::serverModeOff.toString());
    QVERIFY(info.settings.isUndefined());
    QVERIFY(!info.hasSettings);
    QVERIFY(!info.controlMap.present);
    QVERIFY(!info.usable);
    // A default-constructed value, not only a parsed one of the wrong type, must also read as no
    // app.
    QVERIFY(!km::parseStageAppInfo(km::JsonValue()).present);
}

// The counterpart of absent: the fields fall back to the same defaults, and present alone tells an
// empty app from none.
void TestStageAppInfo::emptyObject()
{
    const km::StageAppInfo info = appOf("");
    QVERIFY(info.present);
    QVERIFY(info.id.isEmpty());
    QVERIFY(info.folder.isEmpty());
    QCOMPARE(info.apiVersion, 1);
    QCOMPARE(info.serverMode, QStringLiteral("off"));
    QVERIFY(!info.usable);
}

void TestStageAppInfo::members()
{
    const km::StageAppInfo info = appOf(R"("id": "Quiz Night ", "version": "2.0.1", "api_version": 1,
        "folder": "assets/app", "name": "Quiz", "settings": {"rounds": 3, "theme": {"dark": true}},
        "start_page": "welcome", "server": {"mode": "votes+remote"}, "usable": true,
        "control_map": {"control_channel": 10, "entries": [{"kind": "cc", "number": 7, "action": "app.opacity",
            "args": {"x": 1}, "range": [0, 1]}]})");
    QVERIFY(info.present);
    QCOMPARE(info.id, QStringLiteral("Quiz Night ")); // texts as written
    QCOMPARE(info.version, QStringLiteral("2.0.1"));
    QCOMPARE(info.folder, QStringLiteral("assets/app"));
    QCOMPARE(info.name, QStringLiteral("Quiz"));
    QVERIFY(info.hasSettings);
    // The comparison is on serialized bytes, so it depends on compact output and on member order
    // as well as on the values.
    QCOMPARE(km::writeJson(info.settings), QByteArray(R"({"rounds":3,"theme":{"dark":true}})"));
    QCOMPARE(info.startPage, QStringLiteral("welcome"));
    QCOMPARE(info.serverMode, km::serverModeVotesRemote.toString());
    QVERIFY(!info.usable); // never read from the document
    QVERIFY(info.controlMap.present);
    QCOMPARE(info.controlMap.controlChannel, 10);
    QCOMPARE(info.controlMap.entries.size(), 1);
    const km::AppControl &c = info.controlMap.entries.at(0);
    QCOMPARE(c.kind, QStringLiteral("cc"));
    QCOMPARE(c.number, 7);
    QCOMPARE(c.action, QStringLiteral("app.opacity"));
    QVERIFY(c.hasArgs);
    QCOMPARE(km::writeJson(c.args), QByteArray(R"({"x":1})"));
    QVERIFY(c.hasRange);
    QCOMPARE(c.rangeLow, 0.0);
    QCOMPARE(c.rangeHigh, 1.0);
}

// Numbers are fitted into an int: the fraction is dropped, and 1e12, far above 2147483647, stops
// at INT_MAX instead of wrapping. A negative version is kept. A value that is not a number gives
// the default 1, so the text "2" does not become 2.
void TestStageAppInfo::apiVersion_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("expected");
    QTest::newRow("truncated") << QByteArray("2.9") << 2;
    QTest::newRow("text") << QByteArray(R"("2")") << 1;
    QTest::newRow("negative") << QByteArray("-1") << -1;
    QTest::newRow("huge saturates") << QByteArray("1e12") << INT_MAX;
    QTest::newRow("null") << QByteArray("null") << 1;
}

void TestStageAppInfo::apiVersion()
{
    QFETCH(QByteArray, json);
    QFETCH(int, expected);
    QCOMPARE(appOf(R"("api_version": )" + json).apiVersion, expected);
}

void TestStageAppInfo::settings_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("kept");
    QTest::newRow("array dropped") << QByteArray("[1, 2]") << false;
    // An empty object still counts as settings, so hasSettings cannot be replaced by a check for
    // members.
    QTest::newRow("empty object kept") << QByteArray("{}") << true;
    QTest::newRow("text dropped") << QByteArray(R"("x")") << false;
}

void TestStageAppInfo::settings()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, kept);
    const km::StageAppInfo info = appOf(R"("settings": )" + json);
    QCOMPARE(info.hasSettings, kept);
    QCOMPARE(info.settings.isObject(), kept);
    // A dropped value must leave settings undefined; keeping the array or text there would
    // contradict hasSettings.
    QCOMPARE(info.settings.isUndefined(), !kept);
}

void TestStageAppInfo::serverMode_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
    QTest::newRow("not an object") << QByteArray(R"("votes")") << QStringLiteral("off");
    QTest::newRow("votes") << QByteArray(R"({"mode": "votes"})") << QStringLiteral("votes");
    QTest::newRow("mode not text") << QByteArray(R"({"mode": true})") << QStringLiteral("off");
    QTest::newRow("no mode") << QByteArray("{}") << QStringLiteral("off");
    // Neither trimmed nor lower-cased, so code that compares the mode sees " Votes", which differs
    // from "votes". Only a missing or non-text mode becomes "off".
    QTest::newRow("kept as written") << QByteArray(R"({"mode": " Votes"})") << QStringLiteral(" Votes");
}

void TestStageAppInfo::serverMode()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    QCOMPARE(appOf(R"("server": )" + json).serverMode, expected);
}

// The two results are independent: given says that a value other than null was written, while
// channel is 0 when that value is no usable channel. Thus 17 gives 0 and true, but null gives 0
// and false.
void TestStageAppInfo::controlChannel_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("given");
    QTest::newRow("null") << QByteArray(R"({"control_channel": null})") << 0 << false;
    QTest::newRow("absent") << QByteArray("{}") << 0 << false;
    QTest::newRow("16") << QByteArray(R"({"control_channel": 16})") << 16 << true;
    // The fraction goes before the upper limit is applied; checked the other way round, 16.7 would
    // exceed 16 and give 0.
    QTest::newRow("16.7") << QByteArray(R"({"control_channel": 16.7})") << 16 << true;
    QTest::newRow("0") << QByteArray(R"({"control_channel": 0})") << 0 << true;
    QTest::newRow("17") << QByteArray(R"({"control_channel": 17})") << 0 << true;
    QTest::newRow("-3") << QByteArray(R"({"control_channel": -3})") << 0 << true;
    QTest::newRow("text") << QByteArray(R"({"control_channel": "5"})") << 0 << true;
    // This is 2^32 + 1, which would wrap to the valid channel 1 if it were narrowed to 32 bits
    // before the range check.
    QTest::newRow("huge") << QByteArray(R"({"control_channel": 4294967297})") << 0 << true;
}

void TestStageAppInfo::controlChannel()
{
    QFETCH(QByteArray, json);
    QFETCH(int, channel);
    QFETCH(bool, given);
    const km::AppControlMap map = km::parseAppControlMap(modelJson(json));
    QVERIFY(map.present);
    QCOMPARE(map.controlChannel, channel);
    QCOMPARE(map.controlChannelGiven, given);
}

void TestStageAppInfo::controlMapNotAnObject()
{
    const km::AppControlMap map = km::parseAppControlMap(modelJson(R"([{"control_channel": 3}])"));
    QVERIFY(!map.present);
    QVERIFY(!map.controlChannelGiven);
    QVERIFY(map.entries.isEmpty());
}

void TestStageAppInfo::entries()
{
    // Items that are not objects are skipped without leaving a gap, so positions shift: the "pc"
    // entry is fourth in the JSON but lands at index 1.
    const km::AppControlMap map = km::parseAppControlMap(modelJson(R"({"entries": [1,
        {"kind": "note", "number": 60, "action": "page"}, "x", {"kind": "pc", "number": 3, "action": "hello"}]})"));
    QCOMPARE(map.entries.size(), 2);
    QCOMPARE(map.entries.at(0).kind, QStringLiteral("note"));
    QCOMPARE(map.entries.at(0).number, 60);
    QCOMPARE(map.entries.at(1).action, QStringLiteral("hello"));
    QVERIFY(km::parseAppControlMap(modelJson(R"({"entries": {"a": {}}})")).entries.isEmpty());
}

// A number that is missing or not numeric reads as -1. A range is taken whole or not at all: it
// needs exactly two numbers, so [0, "1"] leaves both ends at 0.0.
void TestStageAppInfo::control_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("hasRange");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::newRow("number text") << QByteArray(R"({"number": "60"})") << -1 << false << 0.0 << 0.0;
    QTest::newRow("number truncated") << QByteArray(R"({"number": 60.9})") << 60 << false << 0.0 << 0.0;
    QTest::newRow("number huge") << QByteArray(R"({"number": -1e12})") << INT_MIN << false << 0.0 << 0.0;
    QTest::newRow("range") << QByteArray(R"({"range": [0, 1]})") << -1 << true << 0.0 << 1.0;
    // The ends keep their written order, so rangeLow may be greater than rangeHigh and users of
    // the range must allow for that.
    QTest::newRow("range reversed") << QByteArray(R"({"range": [10, -2.5]})") << -1 << true << 10.0 << -2.5;
    QTest::newRow("range of three") << QByteArray(R"({"range": [0, 1, 2]})") << -1 << false << 0.0 << 0.0;
    QTest::newRow("range with text") << QByteArray(R"({"range": [0, "1"]})") << -1 << false << 0.0 << 0.0;
    QTest::newRow("range object") << QByteArray(R"({"range": {"low": 0}})") << -1 << false << 0.0 << 0.0;
    QTest::newRow("not an object") << QByteArray("[60]") << -1 << false << 0.0 << 0.0;
}

void TestStageAppInfo::control()
{
    QFETCH(QByteArray, json);
    QFETCH(int, number);
    QFETCH(bool, hasRange);
    QFETCH(double, low);
    QFETCH(double, high);
    const km::AppControl c = km::parseAppControl(modelJson(json));
    QCOMPARE(c.number, number);
    QCOMPARE(c.hasRange, hasRange);
    QCOMPARE(c.rangeLow, low);
    QCOMPARE(c.rangeHigh, high);
    QVERIFY(!c.hasArgs);
    QVERIFY(c.args.isUndefined());
}

// Together the rows fix the rule: 2 to 64 characters, starting with a lower-case ASCII letter or a
// digit, with dot, underscore and dash allowed after that.
void TestStageAppInfo::appId_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("valid");
    QTest::newRow("two letters") << QStringLiteral("ab") << true;
    QTest::newRow("digit first") << QStringLiteral("9a") << true;
    QTest::newRow("joined") << QStringLiteral("quiz.night_2-b") << true;
    QTest::newRow("64 letters") << QString(64, QLatin1Char('a')) << true;
    QTest::newRow("one letter") << QStringLiteral("a") << false;
    QTest::newRow("65 letters") << QString(65, QLatin1Char('a')) << false;
    QTest::newRow("upper case") << QStringLiteral("Quiz") << false;
    QTest::newRow("blank") << QStringLiteral("quiz night") << false;
    QTest::newRow("dot first") << QStringLiteral(".quiz") << false;
    QTest::newRow("underscore first") << QStringLiteral("_quiz") << false;
    QTest::newRow("dash first") << QStringLiteral("-quiz") << false;
    QTest::newRow("empty") << QString() << false;
    // The letter is lower case in Unicode, so a check built on QChar::isLower would wrongly accept
    // it.
    QTest::newRow("non-ascii letter") << QStringLiteral("qu\u00efz") << false;
    QTest::newRow("slash") << QStringLiteral("quiz/x") << false;
}

// Parsing does not apply this rule: the members test keeps "Quiz Night " as an id, although
// capitals and blanks fail here. Callers have to check the id themselves.
void TestStageAppInfo::appId()
{
    QFETCH(QString, id);
    QFETCH(bool, valid);
    QCOMPARE(km::isStageAppId(id), valid);
}

void TestStageAppInfo::copyIsDeep()
{
    const km::StageAppInfo original = appOf(R"("settings": {"n": 1})");
    km::StageAppInfo copy = original;
    // Writes straight into the copy's tree. If the two structs shared their nested values, the
    // original would now read 2 instead of 1.
    copy.settings.members[0].value.number = 2;
    QCOMPARE(original.settings.value(QStringLiteral("n")).number, 1.0);
}

KM_TEST(TestStageAppInfo, "tst_stageappinfo")
#include "tst_stageappinfo.moc"
