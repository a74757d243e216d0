/*
 * Checks how an app's state outlives the player: a whole document in "state.json", one line per
 * change in "state.journal", and a small record in "session.json" that tells a clean stop from a
 * crash. The writing side runs open, enqueue, close, with a StageDocument supplying the revision,
 * its last change and the full state. The reading side is resume, which loads the document and
 * replays the journal lines with a higher rev. Tests either hand-write damaged files for resume,
 * or write through a StagePersistence, close it and resume from the same folder.
 */
#include "kmtest.h"

#include "capture.h"
#include "stagefolder.h"

#include "stage/stagedocument.h"
#include "stage/stagepersistence.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using km::StageJson;
using km::StagePersistence;
using km::StageResume;
using namespace km::test;

namespace {

// Compared with resume's whole message list, so a change of wording there must be made here too.
const char kUnreadable[] = "tonight's saved app state was unreadable and has been put aside; starting fresh";
const char kTorn[] = "the last change in tonight's journal was cut short when the player stopped and has been left out";

StageJson J(const char *text)
{
    return StageJson::parse(QByteArray(text));
}

QString file(const QTemporaryDir &dir, const char *name)
{
    return dir.filePath(QLatin1String(name));
}

// Splits at line feeds and drops the one empty piece after the final feed, so "a\nb\n" gives two
// lines. A torn tail without a feed still counts as a line, and so does a blank line in the
// middle.
QList<QByteArray> journalLines(const QString &folder)
{
    QList<QByteArray> lines = readFileBytes(folder + QStringLiteral("/state.journal")).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The smallest record open is given here: just the id, which decides whether the files already in
// the folder belong to this session.
StageJson session(const char *id)
{
    StageJson record = StageJson::makeObject();
    record.insert(QStringLiteral("session_id"), StageJson(QLatin1String(id)));
    return record;
}

} // namespace

// Qt Test runs the private slots in this order and calls a slot's "_data" partner first to fill
// its rows. Because the Q_OBJECT class sits in a .cpp file, the .moc include at the end is needed
// to link it.
class TestStagePersistence : public QObject {
    Q_OBJECT

private slots:
    void folderNames_data();
    void folderNames();
    void journalLine();
    void replay_data();
    void replay();
    void unreadableState_data();
    void unreadableState();
    void fifosNeverBlock_data();
    void fifosNeverBlock();
    void cleanEdge_data();
    void cleanEdge();
    void archiveKeepsFive();
    void openRefusals();
    void openArchivesAnotherSession();
    void tornTailDoesNotSwallowNextLine();
    void writerPacing();
    void closeWritesEverything();
    void fullDisk();
    // Has to be a slot of its own, since fullDisk starts a second process that asks for it by
    // name.
    void fullDiskInside();
};

void TestStagePersistence::folderNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("digest"); // empty: not checked
    // The digest is sha256sum's of the lower-cased absolute path.
    QTest::newRow("my band") << "/Shows/My Band.obshow" << "my-band-obshow" << "562fd8e8";
    // Same digest as the row above: two spellings that differ only in case must land in one
    // folder.
    QTest::newRow("case only") << "/SHOWS/my band.OBSHOW" << "my-band-obshow" << "562fd8e8";
    // Each character outside a-z and 0-9 turns into one dash, so the accented letters, the space
    // and the dot give four dashes in all, one of them leading.
    QTest::newRow("unicode") << QStringLiteral("/Shows/\u00dcn\u00efcode Gig.obshow") << "-n-code-gig-obshow" << "";
    // The stem is cut at 40 characters: 60 letters go in, 40 come out.
    QTest::newRow("60 letters") << QStringLiteral("/s/") + QString(60, QLatin1Char('a')) << QString(40, QLatin1Char('a'))
                                << "";
    // Four marks give four dashes, so runs are not merged into one.
    QTest::newRow("punctuation") << "/s/!.,;" << "----" << "";
    // A path without a file name falls back to the stem "show", so the folder name does not start
    // with its digest.
    QTest::newRow("no file name") << "/" << "show" << "";
}

void TestStagePersistence::folderNames()
{
    QFETCH(QString, path);
    QFETCH(QString, stem);
    QFETCH(QString, digest);
    const QString got = StagePersistence::folderNameFor(path);
    // The suffix is a dash and eight hex digits, nine characters; what stands before it is the
    // stem.
    QCOMPARE(got.left(got.size() - 9), stem);
    QVERIFY2(QRegularExpression(QStringLiteral("-[0-9a-f]{8}$")).match(got).hasMatch(), qPrintable(got));
    if (!digest.isEmpty())
        QCOMPARE(got.right(8), digest);
    QCOMPARE(StagePersistence::folderNameFor(path.toUpper()), got);
    // In the 60-letter row the extra "x" falls beyond the 40-character cut, so the stems are equal
    // and the digest alone keeps the two shows apart.
    QVERIFY(StagePersistence::folderNameFor(path + QLatin1Char('x')) != got);
    // An empty result is accepted, because a machine may offer no place for state; openRefusals
    // covers what open does with an empty path.
    const QString fallback = StagePersistence::defaultFolder(path);
    QVERIFY(fallback.isEmpty() || fallback.endsWith(QLatin1String("/stage/") + got));
}

void TestStagePersistence::journalLine()
{
    // The line is compact JSON with a fixed member order and its own line feed, so it can be
    // appended as it is. The timestamp is larger than 32 bits can hold, which catches a narrowing
    // on the way.
    QCOMPARE(StagePersistence::journalLine(3, 1700000000123, QStringLiteral("lan"), J(R"({"a": 1.5})"), false),
             QByteArray(R"({"rev":3,"ts":1700000000123,"source":"lan","patch":{"a":1.5}})"
                        "\n"));
    // The last argument picks the key: false writes "patch", to be merged, and true writes
    // "replace", which swaps the whole document.
    QCOMPARE(StagePersistence::journalLine(4, 5, QStringLiteral("player"), J(R"({"rev": 4})"), true),
             QByteArray(R"({"rev":4,"ts":5,"source":"player","replace":{"rev":4}})"
                        "\n"));
}

void TestStagePersistence::replay_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<int>("rev");
    QTest::addColumn<int>("replayed");
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("torn");
    QTest::addColumn<int>("skipped");
    // Starts at rev 5, so a journal line counts from rev 6 on. The null vote, the list and the
    // nested object are there for the removal, append and merge rows.
    const QByteArray base = R"({"rev": 5, "session_id": "s-1", "vote": null, "list": [1], "a": {"b": 1}})";
    // Rev 5 is not above the document's 5, and 4 is not above the 6 reached by then, so both are
    // passed over. 6 and 7 are applied, giving replayed 2. Old lines are not damage, so skipped
    // stays 0.
    QTest::newRow("revs 5 6 4 7") << base
                                  << QByteArray(R"({"rev":5,"patch":{"x":5}}
{"rev":6,"patch":{"x":6}}
{"rev":4,"patch":{"y":4}}
{"rev":7,"patch":{"z":7}}
)") << 7 << 2 << QByteArray(R"({"rev":7,"session_id":"s-1","vote":null,"list":[1],"a":{"b":1},"x":6,"z":7})")
                                  << false << 0;
    // Three lines count as skipped: the plain text, the array and the rev given as a string. The
    // blank line is not counted, and spaces around a good line do no harm. The jump from rev 6 to
    // 8 is accepted, as revs need to rise but not to be consecutive.
    QTest::newRow("bad lines between") << base
                                       << QByteArray(R"({"rev":6,"patch":{"x":6}}
not json

[7]
{"rev":"7","patch":{"x":7}}
   {"rev":8,"patch":{"x":8}}   
)") << 8 << 2 << QByteArray(R"({"rev":8,"session_id":"s-1","vote":null,"list":[1],"a":{"b":1},"x":8})") << false << 3;
    // A null in a patch removes the member instead of storing null; the base's own null vote shows
    // that a document may still hold one.
    QTest::newRow("null removes vote") << base << QByteArray(R"({"rev":8,"patch":{"vote":null}}
)") << 8 << 1 << QByteArray(R"({"rev":8,"session_id":"s-1","list":[1],"a":{"b":1}})") << false << 0;
    // "$append" extends the existing list, [1] to [1,2,3], while a plain object merges, so "b"
    // survives beside the new "c".
    QTest::newRow("append and merge") << base << QByteArray(R"({"rev":6,"patch":{"list":{"$append":[2,3]},"a":{"c":2}}}
)") << 6 << 1 << QByteArray(R"({"rev":6,"session_id":"s-1","vote":null,"list":[1,2,3],"a":{"b":1,"c":2}})") << false << 0;
    // "$append" at the top of a patch has no list to extend, the second line carries no change,
    // and a replacement must be an object. None of the three moves the rev, so 9 is the one line
    // replayed.
    QTest::newRow("lone append and no change skipped") << base << QByteArray(R"({"rev":6,"patch":{"$append":1}}
{"rev":7,"ts":1}
{"rev":8,"replace":[1]}
{"rev":9,"patch":{"x":9}}
)") << 9 << 1 << QByteArray(R"({"rev":9,"session_id":"s-1","vote":null,"list":[1],"a":{"b":1},"x":9})") << false << 3;
    // The replacement drops the base's members, and the next patch builds on the new document, so
    // "vote", "list" and "a" are gone from the result.
    QTest::newRow("replace") << base << QByteArray(R"({"rev":6,"replace":{"rev":6,"session_id":"s-2"}}
{"rev":7,"patch":{"k":true}}
)") << 7 << 2 << QByteArray(R"({"rev":7,"session_id":"s-2","k":true})") << false << 0;
    // 2147483647 is the largest 32-bit int, so no later change could be numbered after it, and
    // 1e12 does not fit at all. Both count as skipped and the document stays at rev 5.
    QTest::newRow("largest rev skipped") << base << QByteArray(R"({"rev":2147483647,"patch":{"x":1}}
{"rev":1e12,"patch":{"x":2}}
)") << 5 << 0 << QByteArray(R"({"rev":5,"session_id":"s-1","vote":null,"list":[1],"a":{"b":1}})") << false << 2;
    // A last line that has no line feed and does not parse is a write cut short: it sets torn and
    // is left out of the skipped count.
    QTest::newRow("torn last line") << base << QByteArray(R"({"rev":6,"patch":{"x":6}}
{"rev":7,"patch":{"x":)") << 6 << 1 << QByteArray(R"({"rev":6,"session_id":"s-1","vote":null,"list":[1],"a":{"b":1},"x":6})") << true << 0;
    // The same kind of damage followed by a line feed is not a torn tail but one skipped line, and
    // the replay goes on to rev 8.
    QTest::newRow("one line lost in the middle") << base << QByteArray(R"({"rev":6,"patch":{"x":6}}
{"rev":7,"patch":
{"rev":8,"patch":{"x":8}}
)") << 8 << 2 << QByteArray(R"({"rev":8,"session_id":"s-1","vote":null,"list":[1],"a":{"b":1},"x":8})") << false << 1;
    // A missing final feed alone does not make a line torn: if the text parses, the change is
    // applied.
    QTest::newRow("whole last line without feed") << base << QByteArray(R"({"rev":6,"patch":{"x":6}})") << 6 << 1
                                                  << QByteArray(R"({"rev":6,"session_id":"s-1","vote":null,"list":[1],"a":{"b":1},"x":6})")
                                                  << false << 0;
}

void TestStagePersistence::replay()
{
    QFETCH(QByteArray, state);
    QFETCH(QByteArray, journal);
    QFETCH(int, rev);
    QFETCH(int, replayed);
    QFETCH(QByteArray, document);
    QFETCH(bool, torn);
    QFETCH(int, skipped);
    QTemporaryDir dir;
    QVERIFY(writeFileBytes(file(dir, "state.json"), state));
    QVERIFY(writeFileBytes(file(dir, "state.journal"), journal));

    const StageResume resumed = StagePersistence::resume(dir.path());
    QVERIFY(resumed.resumed); // no "session.json": a crash
    QCOMPARE(resumed.rev, rev);
    QCOMPARE(resumed.replayed, replayed);
    QCOMPARE(resumed.document.toCompactJson(), document);
    // Holds for the "replace" row too, where the document ends with "s-2": the id reported is the
    // one from "state.json", not the one the replay leads to.
    QCOMPARE(resumed.sessionId, QStringLiteral("s-1"));
    QCOMPARE(resumed.messages.contains(QLatin1String(kTorn)), torn);
    // Lost changes are said once, with their number.
    QStringList saidSkipped;
    // Picks out the skip message by a part that its singular and plural wording share, so a second
    // or unexpected one would show up in the list.
    for (const QString &message : resumed.messages) {
        if (message.contains(QLatin1String("journal line")))
            saidSkipped.append(message);
    }
    if (skipped == 0)
        QCOMPARE(saidSkipped, QStringList());
    else if (skipped == 1)
        QCOMPARE(saidSkipped, QStringList {QStringLiteral("1 journal line could not be read and was skipped")});
    else
        QCOMPARE(saidSkipped,
                 QStringList {QStringLiteral("%1 journal lines could not be read and were skipped").arg(skipped)});

    // A Python reader goes over the same folder and has to agree on the document and on each
    // count, which ties the file format to both readers. A change to the replay rules must be made
    // in both.
    QString why;
    const StageJson python = replayInPython(dir.path(), &why);
    QVERIFY2(python.isObject(), qPrintable(why));
    QCOMPARE(python.value(QStringLiteral("rev")).toInt(), rev);
    QCOMPARE(python.value(QStringLiteral("replayed")).toInt(), replayed);
    QCOMPARE(python.value(QStringLiteral("torn")).toBool(), torn);
    QCOMPARE(python.value(QStringLiteral("skipped")).toInt(), skipped);
    QCOMPARE(python.value(QStringLiteral("document")), resumed.document);
}

void TestStagePersistence::unreadableState_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::newRow("array") << QByteArray("[]");
    // The rev has to be a number; "3" is not converted.
    QTest::newRow("rev a string") << QByteArray(R"({"rev": "3"})");
    QTest::newRow("not json") << QByteArray(R"({"rev": 3)");
    // Well-formed JSON, yet refused for its rev: adding one for the next change would overflow an
    // int.
    QTest::newRow("largest rev") << QByteArray(R"({"rev": 2147483647})");
}

void TestStagePersistence::unreadableState()
{
    QFETCH(QByteArray, state);
    QTemporaryDir dir;
    QVERIFY(writeFileBytes(file(dir, "state.json"), state));
    // A good line by itself, but without a readable document there is nothing to apply it to, so
    // it must not bring the session back.
    QVERIFY(writeFileBytes(file(dir, "state.journal"), R"({"rev":9,"patch":{}})"
                                                       "\n"));
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const StageResume resumed = StagePersistence::resume(dir.path());
    const QDateTime after = QDateTime::currentDateTimeUtc();
    QVERIFY(!resumed.resumed);
    QCOMPARE(resumed.messages, QStringList {QLatin1String(kUnreadable)});
    QVERIFY(!QFileInfo::exists(file(dir, "state.json")));
    QVERIFY(!QFileInfo::exists(file(dir, "state.journal")));
    const QStringList archives = QDir(dir.path()).entryList({QStringLiteral("state-*.json")});
    QCOMPARE(archives.size(), 1);
    // Named by the UTC time; nothing lost.
    const QString stamp = archives.first().mid(6, 15);
    QVERIFY2(stamp == before.toString(QStringLiteral("yyyyMMdd-HHmmss"))
                 || stamp == after.toString(QStringLiteral("yyyyMMdd-HHmmss")),
             qPrintable(archives.first()));
    QCOMPARE(readFileBytes(dir.filePath(archives.first())), state);
}

void TestStagePersistence::fifosNeverBlock_data()
{
    // Which file is a FIFO, and the one message resume gives.
    QTest::addColumn<QString>("fifo");
    QTest::addColumn<QStringList>("messages");
    // Nothing could be read here, so the message differs from the one for unreadable content,
    // which says the file has been put aside.
    QTest::newRow("state.json") << QStringLiteral("state.json")
                                << QStringList {QStringLiteral("tonight's saved app state could not be read; starting fresh")};
    // The two side files fail quietly: the document still loads at rev 3 and no message is given.
    QTest::newRow("session.json") << QStringLiteral("session.json") << QStringList();
    QTest::newRow("state.journal") << QStringLiteral("state.journal") << QStringList();
}

// Nobody writes to these FIFOs: reading one would block start-up for ever.
void TestStagePersistence::fifosNeverBlock()
{
    QFETCH(QString, fifo);
    QFETCH(QStringList, messages);
    QTemporaryDir dir;
    // "state.json" is written first unless it is to be the FIFO itself, because mkfifo fails when
    // the path already exists.
    if (fifo != QLatin1String("state.json"))
        QVERIFY(writeFileBytes(file(dir, "state.json"), R"({"rev": 3, "session_id": "s-1"})"));
    QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(fifo)).constData(), 0600) == 0);
    const StageResume resumed = StagePersistence::resume(dir.path());
    QCOMPARE(resumed.messages, messages);
    if (fifo != QLatin1String("state.json"))
        QCOMPARE(resumed.rev, 3);
}

void TestStagePersistence::cleanEdge_data()
{
    QTest::addColumn<QByteArray>("session");
    QTest::addColumn<qint64>("age");
    QTest::addColumn<bool>("resumed");
    // Eight hours are 8 x 3600 x 1000 = 28800000 ms. One millisecond less still resumes, while the
    // full eight hours start afresh.
    QTest::newRow("clean, 8 h less 1 ms") << QByteArray(R"({"clean": true, "last_ms": %1})") << qint64(28799999) << true;
    QTest::newRow("clean, 8 h") << QByteArray(R"({"clean": true, "last_ms": %1})") << qint64(28800000) << false;
    // A clean stop of unknown age is not resumed, as nothing shows that it was recent.
    QTest::newRow("clean, no last_ms") << QByteArray(R"({"clean": true})") << qint64(0) << false;
    // The age limit applies to clean stops alone; after a crash even a year-old state is resumed.
    QTest::newRow("not clean, a year") << QByteArray(R"({"clean": false, "last_ms": %1})") << qint64(31536000000) << true;
    // Only the boolean true means clean. A string counts as a crash, so the very old last_ms
    // beside it has no effect.
    QTest::newRow("clean a string") << QByteArray(R"({"clean": "true", "last_ms": 1})") << qint64(0) << true;
    QTest::newRow("unreadable session") << QByteArray("{") << qint64(0) << true;
}

void TestStagePersistence::cleanEdge()
{
    QFETCH(QByteArray, session);
    QFETCH(qint64, age);
    QFETCH(bool, resumed);
    QTemporaryDir dir;
    // A fixed time is handed to resume, so the edge can be hit to the millisecond whatever the
    // wall clock says.
    const qint64 now = 1760000000000;
    QVERIFY(writeFileBytes(file(dir, "state.json"), R"({"rev": 2, "session_id": "s-9"})"));
    // Turns the age into a timestamp: for 28800000 the record gets 1759971200000. Rows without the
    // marker stay as they are.
    session.replace("%1", QByteArray::number(now - age));
    QVERIFY(writeFileBytes(file(dir, "session.json"), session));
    const StageResume result = StagePersistence::resume(dir.path(), now);
    QCOMPARE(result.resumed, resumed);
    // The document is loaded even when it is not to be resumed, so the caller can still see its
    // rev.
    QCOMPARE(result.rev, 2);
    QVERIFY(QFileInfo::exists(file(dir, "state.json"))); // not resumed is not archived
}

void TestStagePersistence::archiveKeepsFive()
{
    QTemporaryDir dir;
    // The six archives are dated 59 to 54 minutes ago, one minute apart, so "s-1" is clearly the
    // oldest and all are older than the one made below. Files written in one quick loop could
    // otherwise share a time.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
    for (int i = 1; i <= 6; ++i) {
        const QString path = dir.filePath(QStringLiteral("state-s-%1.json").arg(i));
        QVERIFY(writeFileBytes(path, "{}"));
        QFile archived(path);
        QVERIFY(archived.open(QIODevice::ReadWrite));
        QVERIFY(archived.setFileTime(start.addSecs(i * 60), QFileDevice::FileModificationTime));
    }
    // The slash and the space cannot stay in the file name; each becomes a dash, giving
    // "state-s-7-x-y.json".
    QVERIFY(writeFileBytes(file(dir, "state.json"), R"({"rev": 1, "session_id": "s-7/x y"})"));
    QVERIFY(writeFileBytes(file(dir, "state.journal"), "{}\n"));
    QVERIFY(writeFileBytes(file(dir, "session.json"), "{}"));
    StagePersistence::archive(dir.path());
    QStringList left = QDir(dir.path()).entryList({QStringLiteral("state-*.json")}, QDir::Files, QDir::Name);
    // Seven archives are cut to the five newest, the one just made included, so "s-1" and "s-2"
    // go.
    QCOMPARE(left, (QStringList {"state-s-3.json", "state-s-4.json", "state-s-5.json", "state-s-6.json",
                                 "state-s-7-x-y.json"}));
    QVERIFY(!QFileInfo::exists(file(dir, "state.journal")));
    QVERIFY(QFileInfo::exists(file(dir, "session.json")));

    // The same session again replaces its archive.
    QVERIFY(writeFileBytes(file(dir, "state.json"), R"({"rev": 2, "session_id": "s-7/x y"})"));
    StagePersistence::archive(dir.path());
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("state-*.json")}).size(), 5);
    QCOMPARE(readFileBytes(file(dir, "state-s-7-x-y.json")), QByteArray(R"({"rev": 2, "session_id": "s-7/x y"})"));
}

void TestStagePersistence::openRefusals()
{
    QTemporaryDir dir;
    QVERIFY(writeFileBytes(file(dir, "plain"), "x"));
    StagePersistence persistence;
    QString error;
    // A folder cannot be made beneath a plain file, which fails for root as well, unlike a folder
    // with its permissions taken away.
    const QString under = file(dir, "plain") + QStringLiteral("/state");
    QVERIFY(!persistence.open(under, session("s-1"), &error));
    QCOMPARE(error, QStringLiteral("the app's state folder could not be made: %1").arg(under));
    QVERIFY(!persistence.open(QString(), session("s-1"), &error));
    QCOMPARE(error, QStringLiteral(
                        "this machine names nowhere to keep the app's state, so tonight's show will not be resumable"));
    QVERIFY(!persistence.isOpen());
    // After a refused open, enqueue and close must do nothing, so a caller may carry on without a
    // place to save.
    persistence.enqueue(1, 1, QStringLiteral("lan"), J("{}"), false, J(R"({"rev": 1})"));
    persistence.close(true);
    QCOMPARE(readFileBytes(file(dir, "plain")), QByteArray("x"));
}

void TestStagePersistence::openArchivesAnotherSession()
{
    QTemporaryDir dir;
    const QByteArray old = R"({"rev": 40, "session_id": "s-old"})";
    QVERIFY(writeFileBytes(file(dir, "state.json"), old));
    // Rev 41 is far above the new session's first rev, 1. Left in place, this line would look
    // newer than the new document and be replayed over it.
    QVERIFY(writeFileBytes(file(dir, "state.journal"), R"({"rev":41,"patch":{"old":1}})"
                                                       "\n"));
    {
        // A fresh session counts from 0 again: the old lines must not be replayed over it.
        km::StageDocument document;
        document.reset(QStringLiteral("s-new"), QStringLiteral("quiz"), QStringLiteral("1"));
        StagePersistence persistence;
        QVERIFY(persistence.open(dir.path(), session("s-new")));
        QVERIFY(document.setVote(StageJson(true)));
        persistence.enqueue(document.rev, 1, QStringLiteral("cloud"), document.lastChange, false, document.state);
        persistence.close(true);
    }
    // Put aside under its own session id, byte for byte; the journal's rev 41 is not worked into
    // it.
    QCOMPARE(readFileBytes(file(dir, "state-s-old.json")), old);
    StageResume resumed = StagePersistence::resume(dir.path());
    QCOMPARE(resumed.sessionId, QStringLiteral("s-new"));
    QCOMPARE(resumed.rev, 1);
    QVERIFY(!resumed.document.contains(QStringLiteral("old")));
    QCOMPARE(journalLines(dir.path()).size(), 1);

    {
        // The same session carries on in the same files.
        km::StageDocument document;
        // Carries on from rev 1, so the next change becomes rev 2 and fits after the journal line
        // already there.
        document.adopt(resumed.document);
        StagePersistence persistence;
        QVERIFY(persistence.open(dir.path(), session("s-new")));
        QVERIFY(document.setVote(StageJson(false)));
        persistence.enqueue(document.rev, 2, QStringLiteral("cloud"), document.lastChange, false, document.state);
        persistence.close(true);
    }
    // Opening the same session appends to its journal and makes no further archive.
    QCOMPARE(journalLines(dir.path()).size(), 2);
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("state-*.json")}).size(), 1);

    // A journal without a "state.json" is another session's too.
    QVERIFY(QFile::remove(file(dir, "state.json")));
    {
        StagePersistence persistence;
        QVERIFY(persistence.open(dir.path(), session("s-new")));
        persistence.close(true);
    }
    QVERIFY(!QFileInfo::exists(file(dir, "state.journal")));
}

void TestStagePersistence::tornTailDoesNotSwallowNextLine()
{
    QTemporaryDir dir;
    QVERIFY(writeFileBytes(file(dir, "state.json"), R"({"rev": 5, "session_id": "s-1"})"));
    // The rev 7 line stops halfway and has no line feed, so whatever is appended next could end up
    // glued to it.
    QVERIFY(writeFileBytes(file(dir, "state.journal"), R"({"rev":6,"patch":{"a":6}}
{"rev":7,"patch":{"a")"));
    const StageResume resumed = StagePersistence::resume(dir.path());
    QCOMPARE(resumed.rev, 6);
    QVERIFY(resumed.messages.contains(QLatin1String(kTorn)));
    km::StageDocument document;
    document.adopt(resumed.document);
    {
        StagePersistence persistence;
        QVERIFY(persistence.open(dir.path(), session("s-1")));
        // Becomes rev 7 again, the number of the torn line, because resume came back with rev 6.
        QVERIFY(document.patchState(J(R"({"b": 7})"), false));
        persistence.enqueue(document.rev, 1, QStringLiteral("lan"), document.lastChange, false, document.state);
        persistence.close(false);
    }
    // As if killed before "state.json" was written: the journal alone must carry the change.
    QVERIFY(writeFileBytes(file(dir, "state.json"), R"({"rev": 5, "session_id": "s-1"})"));
    const StageResume again = StagePersistence::resume(dir.path());
    QCOMPARE(again.rev, 7);
    QCOMPARE(again.document.value(QStringLiteral("b")).toInt(), 7);
    // Counts rev 6 and the new rev 7. Had the new line been joined to the torn one, neither half
    // would parse and the change to "b" would be lost.
    QCOMPARE(again.replayed, 2);
}

void TestStagePersistence::writerPacing()
{
    QTemporaryDir dir;
    StagePersistence persistence;
    QVERIFY(persistence.open(dir.path(), session("s-1")));
    // Marked not clean from the moment of opening, so a kill at any later point is read as a
    // crash.
    QCOMPARE(StageJson::parse(readFileBytes(file(dir, "session.json"))).value(QStringLiteral("clean")),
             StageJson(false));
    km::StageDocument document;
    // Reads the file anew at each poll, as the QTRY macros below evaluate it again until it
    // matches or time runs out.
    const auto savedRev = [&] {
        return StageJson::parse(readFileBytes(file(dir, "state.json"))).value(QStringLiteral("rev")).toInt();
    };
    // The very first change is written without waiting for the 250 ms turn.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(document.setScore(QStringLiteral("red"), 0));
    persistence.enqueue(document.rev, 0, QStringLiteral("panel"), document.lastChange, false, document.state);
    QTRY_COMPARE_WITH_TIMEOUT(savedRev(), 1, 5000);
    // Nine more changes in quick succession, revs 2 to 10, handed over faster than one turn.
    for (int i = 1; i < 10; ++i) {
        QVERIFY(document.setScore(QStringLiteral("red"), i));
        persistence.enqueue(document.rev, i, QStringLiteral("panel"), document.lastChange, false, document.state);
    }
    // Every line reaches the journal; the document follows a turn later, the newest one.
    QTRY_COMPARE_WITH_TIMEOUT(journalLines(dir.path()).size(), 10, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(savedRev(), 10, 5000);
    // The first save was immediate, so reaching rev 10 in the document must have taken at least
    // one full turn since the clock started.
    QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));
    // The document is saved indented, unlike the compact journal lines.
    QCOMPARE(readFileBytes(file(dir, "state.json")), document.state.toIndentedJson());
    const QList<QByteArray> lines = journalLines(dir.path());
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(StageJson::parse(lines.at(i)).value(QStringLiteral("rev")).toInt(), i + 1);
    QCOMPARE(persistence.pendingLines(), 0);
    persistence.close(true);
}

void TestStagePersistence::closeWritesEverything()
{
    QTemporaryDir dir;
    km::StageDocument document;
    {
        StagePersistence persistence;
        // The caller's own "clean" is not trusted: the 7 is overwritten, but the member stays
        // third and "last_ms" is added after it, making four.
        QVERIFY(persistence.open(dir.path(), J(R"({"session_id": "s-1", "app_id": "quiz", "clean": 7})")));
        QVERIFY(document.setScore(QStringLiteral("red"), 1));
        persistence.enqueue(document.rev, 1, QStringLiteral("panel"), document.lastChange, false, document.state);
        QVERIFY(document.setScore(QStringLiteral("red"), 2));
        persistence.enqueue(document.rev, 2, QStringLiteral("panel"), document.lastChange, false, document.state);
        // Called straight after enqueue, without waiting for a turn, so close itself has to write
        // out both lines and the newest document.
        persistence.close(true);
        QCOMPARE(StageJson::parse(readFileBytes(file(dir, "state.json"))), document.state);
        QCOMPARE(journalLines(dir.path()).size(), 2);
        const StageJson record = StageJson::parse(readFileBytes(file(dir, "session.json")));
        QCOMPARE(record.members.size(), 4);
        QCOMPARE(record.members.at(0).key, QStringLiteral("session_id"));
        QCOMPARE(record.members.at(2).key, QStringLiteral("clean")); // kept its place
        QCOMPARE(record.value(QStringLiteral("clean")), StageJson(true));
        QCOMPARE(record.members.at(3).key, QStringLiteral("last_ms"));
    }
    // The destructor closes as a crash would be seen: not clean.
    {
        // The record on disk says clean from the close above; opening turns that to false, and
        // leaving the scope without close(true) must keep it so.
        StagePersistence persistence;
        QVERIFY(persistence.open(dir.path(), session("s-1")));
    }
    QCOMPARE(StageJson::parse(readFileBytes(file(dir, "session.json"))).value(QStringLiteral("clean")),
             StageJson(false));
}

void TestStagePersistence::fullDisk()
{
    QTemporaryDir dir;
    QProcess probe;
    // "-r" maps the user to root inside a new user namespace and "-m" gives a private mount table,
    // so a tmpfs can be mounted without real root rights. Where that is refused the test is
    // skipped.
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("no mount namespace here (unshare -rm is refused), so no small disk can be made to fill up");
    // The test runs again inside a namespace of its own, on a 64 KiB tmpfs.
    const QString script = QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$1\" && shift && exec \"$@\"");
    QProcess inner;
    // A copy of the environment, so the variable reaches the inner run alone; fullDiskInside skips
    // itself when it is not set.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KM_STAGE_TMPFS"), dir.path());
    inner.setProcessEnvironment(environment);
    inner.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                            QStringLiteral("sh"), dir.path(), QCoreApplication::applicationFilePath(),
                                            QStringLiteral("tst_stagepersistence"), QStringLiteral("fullDiskInside")});
    QVERIFY(inner.waitForFinished(60000));
    const QByteArray out = inner.readAllStandardOutput() + inner.readAllStandardError();
    QVERIFY2(inner.exitCode() == 0, out.constData());
    // A skipped test also exits with 0, so the exit code is not enough and the PASS line is looked
    // for as well.
    QVERIFY2(out.contains("PASS   : TestStagePersistence::fullDiskInside()"), out.constData());
}

void TestStagePersistence::fullDiskInside()
{
    const QString root = qEnvironmentVariable("KM_STAGE_TMPFS");
    if (root.isEmpty())
        QSKIP("runs only inside the mount namespace that fullDisk makes");
    const QString folder = root + QStringLiteral("/state");
    // Set up before open so that it catches each message the writer prints from the start.
    StreamCapture errors(stderr);
    StagePersistence persistence;
    // Opened while there is still room, so the folder and "session.json" exist before the disk
    // fills.
    QVERIFY(persistence.open(folder, session("s-1")));
    // Fill the disk to the last byte.
    QFile filler(root + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(1024, 'x');
    // The flush pushes each block out of QFile's buffer; without it a full disk would show up
    // late. The loop ends at the first write or flush that fails.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();

    km::StageDocument document;
    const int changes = 4200;
    for (int i = 0; i < changes; ++i) {
        QVERIFY(document.setScore(QStringLiteral("red"), i));
        persistence.enqueue(document.rev, i, QStringLiteral("panel"), document.lastChange, false, document.state);
    }
    QTRY_VERIFY_WITH_TIMEOUT(persistence.busy(), 5000);
    // Nothing is dropped while saving fails: of 4200 changes more than 4095 must still be waiting,
    // which leaves room for at most 104 lines that got through. busy tells the caller about the
    // backlog and goes back to false once it is written.
    QVERIFY(persistence.pendingLines() > 4095);
    QTest::qWait(600); // a few more tries, still failing: said once
    QStringList said = errors.takeLines().filter(QStringLiteral("could not be saved"));
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().startsWith(QLatin1String("stage app: tonight's app state could not be saved (")),
             qPrintable(said.first()));
    QVERIFY2(said.first().endsWith(QLatin1String("); keeping the changes and trying again")), qPrintable(said.first()));

    // Free the space: the filler goes and the disk grows for the journal.
    QVERIFY(QFile::remove(root + QStringLiteral("/filler")));
    // Removing the filler is not enough: each journal line is over 40 bytes, so 4200 of them need
    // more than 168000 bytes, well beyond 64 KiB.
    QCOMPARE(QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,size=8m"), root}), 0);
    QTRY_COMPARE_WITH_TIMEOUT(persistence.pendingLines(), 0, 5000);
    QVERIFY(!persistence.busy());
    persistence.close(true);
    const QList<QByteArray> lines = journalLines(folder);
    // Exactly one line per change, in order: the failed tries left no half lines and repeated
    // none.
    QCOMPARE(lines.size(), changes);
    for (int i = 0; i < changes; ++i)
        QCOMPARE(StageJson::parse(lines.at(i)).value(QStringLiteral("rev")).toInt(), i + 1);
    QCOMPARE(StageJson::parse(readFileBytes(folder + QStringLiteral("/state.json"))), document.state);
    // Counts what was printed since the earlier takeLines; recovery must not bring a second
    // complaint.
    QCOMPARE(errors.takeLines().filter(QStringLiteral("could not be saved")).size(), 0);
}

// The name given here is the one fullDisk passes on the command line to pick this test class, so
// the two must stay equal.
KM_TEST(TestStagePersistence, "tst_stagepersistence")

#include "tst_stagepersistence.moc"
