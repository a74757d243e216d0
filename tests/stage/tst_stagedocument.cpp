/*
 * Checks how a StageDocument changes its JSON state: the size limits, the reserved members, the
 * revision counter and the record of the last change. The helpers build documents and JSON values
 * of an exact depth, member count or byte length, so that rows can sit right on a limit and one
 * past it. Tests make their own documents, drive them through the public calls and compare state,
 * rev, lastChange and the error code. The recurring rule is that an accepted change raises rev by
 * one, while a refused one gives an error code and leaves the document alone.
 */
#include "kmtest.h"

#include "stage/stagedocument.h"

#include <QTest>

#include <climits>
#include <limits>

using km::StageDocument;
using km::StageJson;

namespace {

StageJson J(const char *text)
{
    return StageJson::parse(QByteArray(text));
}

// Gives the keys in the order the members are stored, so a comparison with its result tests order
// as well as presence.
QStringList keysOf(const StageJson &object)
{
    QStringList keys;
    for (const auto &member : object.members)
        keys.append(member.key);
    return keys;
}

// An open app's document at revision 7 with all eight reserved members and a score.
StageDocument openDocument()
{
    StageDocument document;
    // The revision comes from the calls below: reset leaves 0, setPage makes 1, setScore 2 and the
    // five markPlayed calls 7. Adding or dropping a call here shifts it.
    document.reset(QStringLiteral("s-20260101-200000"), QStringLiteral("quiz"), QStringLiteral("1.2"));
    document.setPage(QStringLiteral("intro"), J(R"({"a": 1})"), 1000);
    document.setScore(QStringLiteral("red"), 2);
    for (int i = 0; i < 5; ++i)
        document.markPlayed(QStringLiteral("s%1").arg(i), true);
    return document;
}

// The innermost number counts as a level: depth 1 is the bare 1, and depth 8 is that number inside
// seven arrays. Limit rows rely on this way of counting.
StageJson nestedArrays(int depth)
{
    StageJson value(qint64(1));
    for (int i = 1; i < depth; ++i) {
        StageJson outer = StageJson::makeArray();
        outer.append(value);
        // The value built so far becomes the only element of a new array, so a pass adds exactly
        // one level.
        value = outer;
    }
    return value;
}

// The keys m0, m1 and so on are distinct, so no insert replaces an earlier member and the count is
// exact.
StageJson objectWith(int members)
{
    StageJson object = StageJson::makeObject();
    for (int i = 0; i < members; ++i)
        object.insert(QStringLiteral("m%1").arg(i), StageJson(qint64(i)));
    return object;
}

StageJson arrayOf(int elements)
{
    StageJson array = StageJson::makeArray();
    for (int i = 0; i < elements; ++i)
        array.append(StageJson(qint64(0)));
    return array;
}

// {"rev": 0, "s": "xxx..."} whose compact text is exactly bytes long.
StageJson ofBytes(int bytes)
{
    // rev is already present as one digit, so storing the accepted state with rev 1 in place of 0
    // does not change its length.
    StageJson value = J(R"({"rev": 0, "s": ""})");
    // The frame {"rev":0,"s":""} is 16 bytes, so 262144 bytes need 262128 letters. An x is one
    // byte in UTF-8 and needs no escape. bytes must not be below the frame's own size.
    const int base = int(value.toCompactJson().size());
    value.insert(QStringLiteral("s"), StageJson(QString(bytes - base, QLatin1Char('x'))));
    return value;
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first to fill the rows
// of its namesake. No state is kept in the class, so tests do not depend on one another.
class TestStageDocument : public QObject {
    Q_OBJECT

private slots:
    void limits_data();
    void limits();
    void limitsOnEveryChange();
    void patchState_data();
    void patchState();
    void refusedLeavesEverything();
    void replaceAppStateOrder_data();
    void replaceAppStateOrder();
    void scores();
    void scoreNeverInfinite();
    void markPlayed();
    void sessionsAndAdopt();
    void revisionNeverWraps();
    void readers();
};

// Limits are tested in pairs, the largest accepted value and the next one up. The objects of 200
// members hold no rev, so the rev that an accepted state gains must not count against the 200.
void TestStageDocument::limits_data()
{
    QTest::addColumn<StageJson>("candidate");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("depth 8") << nestedArrays(8) << true;
    QTest::newRow("depth 9") << nestedArrays(9) << false;
    QTest::newRow("200 members") << objectWith(200) << true;
    QTest::newRow("201 members") << objectWith(201) << false;
    StageJson inner = StageJson::makeObject();
    // The outer object has a single member, so a refusal can only come from counting the members
    // of nested objects too.
    inner.insert(QStringLiteral("x"), objectWith(201));
    QTest::newRow("201 members inside") << inner << false;
    StageJson list = StageJson::makeObject();
    list.insert(QStringLiteral("list"), arrayOf(500));
    QTest::newRow("500 elements") << list << true;
    // Puts the longer array under the same key; the row above already holds its own copy of the
    // shorter one.
    list.insert(QStringLiteral("list"), arrayOf(501));
    QTest::newRow("501 elements") << list << false;
    QTest::newRow("262144 bytes") << ofBytes(262144) << true;
    QTest::newRow("262145 bytes") << ofBytes(262145) << false;
}

void TestStageDocument::limits()
{
    QFETCH(StageJson, candidate);
    QFETCH(bool, accepted);
    StageDocument document;
    // Starts with text in it, so the success rows prove that an accepted change empties the error.
    QString error = QStringLiteral("left over");
    QCOMPARE(document.replaceState(candidate, &error), accepted);
    QCOMPARE(error, accepted ? QString() : QStringLiteral("err.too_big"));
    QCOMPARE(document.rev, accepted ? 1 : 0);
    // The fallback of -1 matches neither expected revision, so a state without a readable rev
    // fails here even when the document's own counter is right.
    QCOMPARE(document.state.value(QStringLiteral("rev")).toInt(-1), document.rev);
}

void TestStageDocument::limitsOnEveryChange()
{
    // Each change over a limit answers with its code and leaves the document as it was.
    StageDocument document = openDocument();
    const StageJson before = document.state;
    const int rev = document.rev;
    QString error;
    QVERIFY(!document.setPage(QStringLiteral("big"), ofBytes(262145), 5, &error));
    QCOMPARE(error, QStringLiteral("err.too_big"));
    // Eight levels pass as a whole state, but under vote the document's object adds a ninth: the
    // limit applies to the resulting document, not to the value handed in.
    QVERIFY(!document.setVote(nestedArrays(8), &error));
    QCOMPARE(error, QStringLiteral("err.too_big"));
    QCOMPARE(document.state, before);
    QCOMPARE(document.rev, rev);

    StageDocument scores;
    for (int i = 0; i < 200; ++i)
        QVERIFY(scores.setScore(QStringLiteral("t%1").arg(i), i, &error));
    // The return value is the sum that was asked for, 0 + 3, although a 201st score is refused.
    // Only the error tells a caller that nothing was stored.
    QCOMPARE(scores.addScore(QStringLiteral("t200"), 3, &error), 3.0);
    QCOMPARE(error, QStringLiteral("err.too_big"));
    QVERIFY(!scores.setScore(QStringLiteral("t201"), 1, &error));
    QCOMPARE(error, QStringLiteral("err.too_big"));
    // 200 accepted scores from revision 0; the two refused ones after them must not count.
    QCOMPARE(scores.rev, 200);

    StageDocument played;
    for (int i = 0; i < 500; ++i)
        QVERIFY(played.markPlayed(QStringLiteral("s%1").arg(i), true, &error));
    // The list already holds 500 ids, so this would be element 501.
    QVERIFY(!played.markPlayed(QStringLiteral("one more"), true, &error));
    QCOMPARE(error, QStringLiteral("err.too_big"));
    QCOMPARE(played.rev, 500);
}

void TestStageDocument::patchState_data()
{
    QTest::addColumn<StageJson>("patch");
    QTest::addColumn<bool>("allowReserved");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("member"); // the compact text of the changed member, or of the document's keys
    // Qt Test turns a plain literal into a QString, which fits the error column; the member column
    // needs its QByteArray spelled out.
    QTest::newRow("rev") << J(R"({"rev": 5})") << false << "err.reserved" << QByteArray();
    QTest::newRow("vote null") << J(R"({"vote": null})") << false << "err.reserved" << QByteArray();
    // x alone would be accepted. Because a patch is taken whole or not at all, the reserved key
    // after it must keep x out as well.
    QTest::newRow("reserved after a good key") << J(R"({"x": 1, "played": []})") << false << "err.reserved"
                                               << QByteArray();
    QTest::newRow("scores") << J(R"({"scores": {"red": 3}})") << false << "" << QByteArray(R"({"red":3})");
    QTest::newRow("array patch") << J("[1]") << false << "err.args" << QByteArray();
    QTest::newRow("lone $append") << J(R"({"$append": 1})") << false << "err.args" << QByteArray();
    // At the top level $append would make the document itself an array, so permission to touch
    // reserved members does not help.
    QTest::newRow("lone $append, reserved allowed") << J(R"({"$append": [1]})") << true << "err.args" << QByteArray();
    QTest::newRow("open_round removed") << J(R"({"open_round": null})") << true << "" << QByteArray("absent");
    // The test first sets a to {"b":1,"c":2}. A null removes just the member it names, at any
    // depth the patch reaches, so c stays.
    QTest::newRow("remove b from a") << J(R"({"a": {"b": null}})") << false << "" << QByteArray(R"({"c":2})");
    // Here a is an object, not a list: appending to something that is no array starts a new one
    // holding just the appended value.
    QTest::newRow("append to a") << J(R"({"a": {"$append": "x"}})") << false << "" << QByteArray(R"(["x"])");
}

void TestStageDocument::patchState()
{
    QFETCH(StageJson, patch);
    QFETCH(bool, allowReserved);
    QFETCH(QString, error);
    QFETCH(QByteArray, member);
    StageDocument document = openDocument();
    // Gives the rows for a something to work on and brings the revision to 8, so accepted rows end
    // at 9.
    QVERIFY(document.patchState(J(R"({"a": {"b": 1, "c": 2}})"), false));
    const StageJson before = document.state;
    const int rev = document.rev;
    QString got = QStringLiteral("left over");
    QCOMPARE(document.patchState(patch, allowReserved, &got), error.isEmpty());
    QCOMPARE(got, error);
    if (!error.isEmpty()) {
        QCOMPARE(document.state, before);
        QCOMPARE(document.rev, rev);
        return;
    }
    QCOMPARE(document.rev, rev + 1);
    // The record is the patch as given, with its nulls and $append, not the members that resulted
    // from it.
    QCOMPARE(document.lastChange, patch);
    QVERIFY(!document.lastChangeReplaces);
    QVERIFY(document.state.isObject());
    // Only the first member is looked at, so an accepted row must put its change there.
    const QString key = patch.members.at(0).key;
    // The bare word absent is not valid JSON text, so it cannot be confused with a real expected
    // value.
    if (member == "absent")
        QVERIFY(!document.state.contains(key));
    else
        QCOMPARE(document.state.value(key).toCompactJson(), member);
}

void TestStageDocument::refusedLeavesEverything()
{
    StageDocument document = openDocument();
    const StageJson state = document.state;
    const StageJson change = document.lastChange;
    const int rev = document.rev;
    QString error;
    QVERIFY(!document.replaceAppState(J("[1]"), &error));
    QCOMPARE(error, QStringLiteral("err.args"));
    // The append to x is valid and comes first; rounds is reserved. Comparing lastChange too shows
    // that a refusal leaves no trace of the half that was fine.
    QVERIFY(!document.patchState(J(R"({"x": {"$append": [1]}, "rounds": {}})"), false, &error));
    QCOMPARE(document.state, state);
    QCOMPARE(document.lastChange, change);
    QCOMPARE(document.rev, rev);
    QVERIFY(!document.lastChangeReplaces);
}

// The new state's keys keep their order, then the reserved members it lacks follow in the order of
// reservedKeys(). That differs from the order reset() writes, where vote precedes played. A
// removed open_round is not brought back.
void TestStageDocument::replaceAppStateOrder_data()
{
    QTest::addColumn<StageJson>("newState");
    QTest::addColumn<bool>("roundClosed");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("x") << J(R"({"x": 1})") << false
                       << QStringList {"x", "rev", "session_id", "app", "page", "rounds", "open_round", "played",
                                       "vote"};
    QTest::newRow("x, round closed") << J(R"({"x": 1})") << true
                                     << QStringList {"x", "rev", "session_id", "app", "page", "rounds", "played",
                                                     "vote"};
    QTest::newRow("page, x, rev") << J(R"({"page": "mine", "x": 1, "rev": 99})") << false
                                  << QStringList {"page", "x", "rev", "session_id", "app", "rounds", "open_round",
                                                  "played", "vote"};
}

void TestStageDocument::replaceAppStateOrder()
{
    QFETCH(StageJson, newState);
    QFETCH(bool, roundClosed);
    QFETCH(QStringList, keys);
    StageDocument document;
    document.reset(QStringLiteral("s-1"), QStringLiteral("quiz"), QStringLiteral("1"));
    document.setPage(QStringLiteral("intro"), StageJson(), 5);
    for (int i = 0; i < 5; ++i)
        document.setScore(QStringLiteral("red"), i);
    // Both branches make exactly one change, so the revision is 7 either way: setPage, five scores
    // and this one. Setting vote to null counts even though it is null already.
    if (roundClosed)
        QVERIFY(document.patchState(J(R"({"open_round": null})"), true));
    else
        document.setVote(StageJson::makeNull());
    QCOMPARE(document.rev, 7);
    const StageJson page = document.state.value(QStringLiteral("page"));
    QVERIFY(document.replaceAppState(newState));
    QCOMPARE(keysOf(document.state), keys);
    QCOMPARE(document.rev, 8);
    QCOMPARE(document.state.value(QStringLiteral("rev")).toCompactJson(), QByteArray("8"));
    // In the row that brings its own page and rev, those keys keep their place but not their
    // values: "mine" and 99 give way to the document's page and revision 8.
    QCOMPARE(document.state.value(QStringLiteral("page")), page);
    // scores is not reserved, so an app that replaces its state without naming them loses them.
    QVERIFY(!document.state.contains(QStringLiteral("scores")));
    QVERIFY(document.lastChangeReplaces);
    QCOMPARE(document.lastChange, document.state);
}

void TestStageDocument::scores()
{
    StageDocument document = openDocument();
    // A team without a score starts from 0, and the recorded change names only the team that
    // changed.
    QCOMPARE(document.addScore(QStringLiteral("blue"), 4), 4.0);
    QCOMPARE(document.lastChange.toCompactJson(), QByteArray(R"({"scores":{"blue":4}})"));
    QCOMPARE(document.addScore(QStringLiteral("red"), -0.5), 1.5);
    QCOMPARE(document.state.value(QStringLiteral("scores")).toCompactJson(), QByteArray(R"({"red":1.5,"blue":4})"));
    // Being unreserved, scores can hold anything an app writes. The next addScore takes a
    // non-object as an empty table, so red is 0 + 2 and its former 1.5 is gone.
    QVERIFY(document.patchState(J(R"({"scores": "none yet"})"), false));
    QCOMPARE(document.addScore(QStringLiteral("red"), 2), 2.0);
    QCOMPARE(document.state.value(QStringLiteral("scores")).toCompactJson(), QByteArray(R"({"red":2})"));
}

void TestStageDocument::scoreNeverInfinite()
{
    StageDocument document;
    QVERIFY(document.setScore(QStringLiteral("red"), 1e308));
    const int rev = document.rev;
    QString error;
    // The sum 2e308 is beyond the largest double, about 1.8e308, and becomes infinity, which JSON
    // cannot write. It must be refused before it reaches the state.
    document.addScore(QStringLiteral("red"), 1e308, &error);
    QCOMPARE(error, QStringLiteral("err.args"));
    QCOMPARE(document.rev, rev);
    QCOMPARE(document.state.value(QStringLiteral("scores")).value(QStringLiteral("red")).toDouble(), 1e308);
    QVERIFY(!document.setScore(QStringLiteral("red"), std::nan(""), &error));
    QCOMPARE(error, QStringLiteral("err.args"));
    QVERIFY(StageJson::parse(document.state.toCompactJson()).isObject());
}

void TestStageDocument::markPlayed()
{
    StageDocument document;
    QVERIFY(document.markPlayed(QStringLiteral("a"), true));
    QVERIFY(document.markPlayed(QStringLiteral("b"), true));
    // A repeated mark adds no second entry, yet it succeeds and raises the revision. Taking off an
    // id that is not listed, further down, behaves the same way.
    QVERIFY(document.markPlayed(QStringLiteral("a"), true));
    QCOMPARE(document.rev, 3);
    // The change carries the whole list, not just the id that was added.
    QCOMPARE(document.lastChange.toCompactJson(), QByteArray(R"({"played":["a","b"]})"));
    QVERIFY(document.markPlayed(QStringLiteral("zzz"), false));
    QCOMPARE(document.rev, 4);
    // Writes a list that markPlayed would not build itself, with a number and a duplicate.
    // Unmarking a must then remove both copies and leave the 3 untouched.
    QVERIFY(document.patchState(J(R"({"played": ["a", 3, "a", "c"]})"), true));
    QVERIFY(document.markPlayed(QStringLiteral("a"), false));
    QCOMPARE(document.state.value(QStringLiteral("played")).toCompactJson(), QByteArray(R"([3,"c"])"));
}

void TestStageDocument::sessionsAndAdopt()
{
    StageDocument document;
    QCOMPARE(document.state.toCompactJson(), QByteArray(R"({"rev":0})"));
    QCOMPARE(document.lastChange.kind, StageJson::Undefined);
    document.reset(QStringLiteral("s-1"), QStringLiteral("quiz"), QStringLiteral("2.0"));
    QCOMPARE(document.state.toCompactJson(),
             QByteArray(R"({"rev":0,"session_id":"s-1","app":{"id":"quiz","version":"2.0"},"page":null,)"
                        R"("rounds":{},"open_round":null,"vote":null,"played":[]})"));
    // Sets only the counter, not the rev inside the state. startSession must count on from it to
    // 42 and write that number into the new state.
    document.rev = 41;
    document.startSession(QStringLiteral("s-2"), QStringLiteral("quiz"), QStringLiteral("2.0"));
    QCOMPARE(document.rev, 42);
    QCOMPARE(document.state.value(QStringLiteral("rev")).toInt(), 42);
    QCOMPARE(document.sessionId(), QStringLiteral("s-2"));
    QVERIFY(document.lastChangeReplaces);
    QCOMPARE(document.lastChange, document.state);

    // The counter stood at 42, so 0 here shows that a negative revision is replaced rather than
    // ignored. The adoptions below do the same for a rev that is text and for a state that is no
    // object.
    document.adopt(J(R"({"rev": -3, "x": 1})"));
    QCOMPARE(document.rev, 0);
    document.adopt(J(R"({"rev": "7"})"));
    QCOMPARE(document.rev, 0);
    QCOMPARE(document.state.toCompactJson(), QByteArray(R"({"rev":0})"));
    document.adopt(J("[1]"));
    QCOMPARE(document.state.toCompactJson(), QByteArray(R"({"rev":0})"));
    // A fractional revision becomes a whole one, 7.4 to 7, in the counter and in the state, and
    // rev keeps its place after a.
    document.adopt(J(R"({"a": 1, "rev": 7.4})"));
    QCOMPARE(document.state.toCompactJson(), QByteArray(R"({"a":1,"rev":7})"));
    QCOMPARE(document.rev, 7);
}

void TestStageDocument::revisionNeverWraps()
{
    StageDocument document;
    // One below INT_MAX, so a single change still fits. The one after it would overflow a signed
    // int, which C++ leaves undefined, so it has to be refused.
    document.adopt(J(R"({"rev": 2147483646})"));
    QVERIFY(document.setVote(StageJson(true)));
    QCOMPARE(document.rev, INT_MAX);
    QString error;
    QVERIFY(!document.setVote(StageJson(false), &error));
    QCOMPARE(error, QStringLiteral("err.too_big"));
    QCOMPARE(document.rev, INT_MAX);
    QCOMPARE(document.state.value(QStringLiteral("rev")).toCompactJson(), QByteArray("2147483647"));
}

void TestStageDocument::readers()
{
    StageDocument document = openDocument();
    QCOMPARE(document.sessionId(), QStringLiteral("s-20260101-200000"));
    QCOMPARE(document.pageName(), QStringLiteral("intro"));
    QCOMPARE(document.pageArgs().toCompactJson(), QByteArray(R"({"a":1})"));
    // With no page open the readers still give usable values: an empty name, and an empty object
    // for the arguments.
    QVERIFY(document.patchState(J(R"({"page": null})"), true));
    QCOMPARE(document.pageName(), QString());
    QCOMPARE(document.pageArgs().toCompactJson(), QByteArray("{}"));
    QCOMPARE(StageDocument::reservedKeys(),
             (QStringList {"rev", "session_id", "app", "page", "rounds", "open_round", "played", "vote"}));
    QVERIFY(StageDocument::isReservedKey(QStringLiteral("open_round")));
    QVERIFY(!StageDocument::isReservedKey(QStringLiteral("scores")));
    // Reserved names are matched by case, so an app may use Rev as a member of its own.
    QVERIFY(!StageDocument::isReservedKey(QStringLiteral("Rev")));
}

KM_TEST(TestStageDocument, "tst_stagedocument")

#include "tst_stagedocument.moc"
