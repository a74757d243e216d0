/*
 * Checks the lookups built on a parsed show: the look and profile indexes keyed by id, the list of
 * rigs, the choice of a rig for a song, and the decoding of trigger codes. Except for the trigger
 * codes, each test writes a few JSON members, has showOf() parse them into a km::Show and puts its
 * question to that show. Rigs come back as pointers or references into the show, so it has to
 * outlive them. The tests share no state.
 */
#include "kmtest.h"
#include "modeljson.h"

#include "show/show.h"
#include "show/showindex.h"

#include <QTest>

using km::test::modelJson;

namespace {

// Takes the members without their outer braces, so a row may be empty and still parse, as the
// object {}.
km::Show showOf(const QByteArray &members)
{
    return km::parseShow(modelJson("{" + members + "}"));
}

// Writes each rig as "id:name", so two rigs with one id can be told apart and a rig with neither
// reads ":".
QStringList rigIds(const QList<const km::Rig *> &rigs)
{
    QStringList out;
    for (const km::Rig *rig : rigs)
        out << rig->rigId + QLatin1Char(':') + rig->name;
    return out;
}

} // namespace

// The bodies follow the class: moc 6.4 misreads raw strings holding "#" inside a class body.
class TestShowIndex : public QObject {
    Q_OBJECT

private slots:
    void lookIndexLastWins();
    void profileIndexLastWins();
    void indexesAreCopies();
    void rigList_data();
    void rigList();
    void rigForSong_data();
    void rigForSong();
    void triggerCode_data();
    void triggerCode();
};

void TestShowIndex::lookIndexLastWins()
{
    // Four looks make three keys, "a", "b" and the empty id, because the later "a" replaces the
    // earlier one.
    const km::Show show = showOf(R"("looks": [{"look_id": "a", "name": "first"}, {"look_id": "b"},
        {"look_id": "a", "name": "second"}, {"name": "no id"}])");
    const km::LookIndex index = km::lookIndex(show);
    QCOMPARE(index.size(), 3);
    QCOMPARE(index.value(QStringLiteral("a")).name, QStringLiteral("second"));
    QCOMPARE(index.value(QString()).name, QStringLiteral("no id")); // an empty id is a key too
    QVERIFY(!index.contains(QStringLiteral("A")));
}

void TestShowIndex::profileIndexLastWins()
{
    // Ids are not trimmed: "p " with its space is a key of its own, hence two entries from three
    // profiles.
    const km::Show show = showOf(R"("profiles": [{"profile_id": "p", "name": "first"},
        {"profile_id": "p", "name": "second"}, {"profile_id": "p "}])");
    const km::ProfileIndex index = km::profileIndex(show);
    QCOMPARE(index.size(), 2);
    QCOMPARE(index.value(QStringLiteral("p")).name, QStringLiteral("second"));
}

void TestShowIndex::indexesAreCopies()
{
    km::Show show = showOf(R"("looks": [{"look_id": "a", "name": "old"}], "profiles": [{"profile_id": "p", "name": "old"}])");
    const km::LookIndex looks = km::lookIndex(show);
    const km::ProfileIndex profiles = km::profileIndex(show);
    // An index that pointed into show.looks or show.profiles would read "new" after these writes.
    show.looks[0].name = QStringLiteral("new");
    show.profiles[0].name = QStringLiteral("new");
    QCOMPARE(looks.value(QStringLiteral("a")).name, QStringLiteral("old"));
    QCOMPARE(profiles.value(QStringLiteral("p")).name, QStringLiteral("old"));
}

void TestShowIndex::rigList_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("main first, in order")
        << QByteArray(R"("rig": {"rig_id": "main"}, "rigs": [{"rig_id": "b"}, {"rig_id": "a"}])")
        << QStringList{"main:", "b:", "a:"};
    QTest::newRow("main id taken")
        << QByteArray(R"("rig": {"rig_id": "main"}, "rigs": [{"rig_id": "main", "name": "x"}, {"rig_id": "b"}])")
        << QStringList{"main:", "b:"};
    // Here the first holder of an id wins, the reverse of the look and profile indexes. The absent
    // main rig still leads, as ":".
    QTest::newRow("first of a repeated id")
        << QByteArray(R"("rigs": [{"rig_id": "b", "name": "1"}, {"rig_id": "b", "name": "2"}])")
        << QStringList{":", "b:1"};
    QTest::newRow("empty id counts") << QByteArray(R"("rig": {"rig_id": "m"}, "rigs": [{"name": "1"}, {"name": "2"}])")
                                     << QStringList{"m:", ":1"};
    // Even an empty show lists its main rig, so first() in rigList() has an element to return.
    QTest::newRow("no rig at all") << QByteArray("") << QStringList{":"};
}

void TestShowIndex::rigList()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, expected);
    const km::Show show = showOf(json);
    const QList<const km::Rig *> rigs = km::showRigs(show);
    QCOMPARE(rigIds(rigs), expected);
    // Compares addresses: the list must point at the show's own rig, not at a copy.
    QCOMPARE(rigs.first(), &show.mainRig);
}

void TestShowIndex::rigForSong_data()
{
    QTest::addColumn<QString>("songRig");
    QTest::addColumn<QString>("expected"); // "id:name"
    QTest::newRow("empty id") << QString() << QStringLiteral("main:Main");
    QTest::newRow("main's id") << QStringLiteral("main") << QStringLiteral("main:Main");
    QTest::newRow("variant") << QStringLiteral("club") << QStringLiteral("club:first");
    // An id that no rig has falls back to the main rig, just as an empty one does.
    QTest::newRow("unknown id") << QStringLiteral("arena") << QStringLiteral("main:Main");
    QTest::newRow("case differs") << QStringLiteral("Club") << QStringLiteral("main:Main");
}

void TestShowIndex::rigForSong()
{
    QFETCH(QString, songRig);
    QFETCH(QString, expected);
    // Both ids occur twice under different names, so the expected name tells which holder was
    // chosen.
    const km::Show show = showOf(R"("rig": {"rig_id": "main", "name": "Main"},
        "rigs": [{"rig_id": "main", "name": "shadowed"}, {"rig_id": "club", "name": "first"},
                 {"rig_id": "club", "name": "second"}])");
    km::Song song;
    song.rigId = songRig;
    const km::Rig &rig = km::rigForSong(show, song);
    QCOMPARE(rig.rigId + QLatin1Char(':') + rig.name, expected);
    // The song's rig is always one the rig list holds.
    QVERIFY(km::showRigs(show).contains(&rig));
}

void TestShowIndex::triggerCode_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("index"); // -1: not written
    const int none = int(km::TriggerCodeKind::None);
    const int appCue = int(km::TriggerCodeKind::AppCue);
    QTest::newRow("below") << 16255 << none << -1;
    QTest::newRow("after") << 16256 << int(km::TriggerCodeKind::After) << -1;
    // The index is the code minus 16257, so the last app cue, 16382, gives 125.
    QTest::newRow("first app cue") << 16257 << appCue << 0;
    QTest::newRow("last app cue") << 16382 << appCue << 125;
    QTest::newRow("show start") << 16383 << int(km::TriggerCodeKind::ShowStart) << -1;
    QTest::newRow("above") << 16384 << none << -1;
    QTest::newRow("negative") << -1 << none << -1;
    QTest::newRow("zero") << 0 << none << -1;
    QTest::newRow("largest int") << INT_MAX << none << -1;
}

void TestShowIndex::triggerCode()
{
    QFETCH(int, code);
    QFETCH(int, kind);
    QFETCH(int, index);
    // Starts at a value no app cue yields, so a kind without an index shows that it left the
    // variable alone.
    int written = -1;
    QCOMPARE(int(km::decodeTriggerCode(code, &written)), kind);
    QCOMPARE(written, index);
    QCOMPARE(int(km::decodeTriggerCode(code, nullptr)), kind);
}

KM_TEST(TestShowIndex, "tst_showindex")
#include "tst_showindex.moc"
