/*
 * Kills a child process again and again while it writes stage state to one folder, and checks that
 * what is left on disk can still be resumed. Each round starts the child, lets it run for a
 * moment, kills it, and compares StagePersistence::resume with the result of replayInPython on the
 * same folder. The folder and resumedRev carry over between rounds, so a round depends on the ones
 * before it. The last round is allowed to finish and must lose nothing.
 */
#include "kmtest.h"

#include "stagefolder.h"

#include "stage/stagepersistence.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

using km::StageJson;
using km::StagePersistence;
using km::StageResume;
using namespace km::test;

namespace {

struct ChildRun {
    // Stays -1 when no "start" line came, which differs from 0, the revision a child reports on an
    // empty folder.
    int startRev = -1;
    QList<int> printed;
    bool done = false;
};

ChildRun parseOutput(const QByteArray &out)
{
    ChildRun run;
    // A line "start 41" gives startRev 41, since mid(6) skips the word and its space. Other lines
    // that are neither empty nor "done" count as printed revisions.
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("start "))
            run.startRev = line.mid(6).toInt();
        else if (line == "done")
            run.done = true;
        else if (!line.isEmpty())
            run.printed.append(line.toInt());
    }
    return run;
}

// Starts the child on the folder and waits for its "start" line.
bool startChild(QProcess &child, const QString &folder, quint32 seed, QByteArray *out)
{
    child.start(binaryDir() + QStringLiteral("/tests/km_stage_crash_child"), {folder, QString::number(seed)});
    if (!child.waitForStarted(10000))
        return false;
    QElapsedTimer clock;
    clock.start();
    // Polls in 100 ms slices for up to 10 s. One read may bring more than the first line, so
    // revisions already printed stay in out and must be passed on to killChild.
    while (!out->contains('\n') && clock.elapsed() < 10000) {
        child.waitForReadyRead(100);
        out->append(child.readAllStandardOutput());
    }
    return out->startsWith("start ");
}

QByteArray killChild(QProcess &child, QByteArray out)
{
    ::kill(pid_t(child.processId()), SIGKILL);
    // SIGKILL cannot be caught, so the child gets no chance to flush or clean up. Waiting for its
    // end before the last read collects what was still in the pipe.
    child.waitForFinished(10000);
    return out + child.readAllStandardOutput();
}

} // namespace

class TestStageCrash : public QObject {
    Q_OBJECT

private slots:
    void killedAtRandomMoments();
};

void TestStageCrash::killedAtRandomMoments()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("state"));
    QRandomGenerator random(20261212);
    int resumedRev = 0;
    QStringList lostPerKill;
    for (int kill = 0; kill <= 20; ++kill) {
        const bool last = kill == 20; // one more run, given time to finish: nothing may be lost
        QProcess child;
        QByteArray out;
        QVERIFY2(startChild(child, folder, random.generate(), &out), out.constData());
        // The upper bound is exclusive, so the delay is 0 to 29 ms. Delays and child seeds come
        // from the same fixed-seed generator and repeat from one test run to the next.
        const int delayMs = last ? 0 : int(random.bounded(0, 30));
        if (last) {
            QElapsedTimer clock;
            clock.start();
            while (!out.contains("done") && clock.elapsed() < 20000) {
                child.waitForReadyRead(100);
                out.append(child.readAllStandardOutput());
            }
            QThread::msleep(700); // more than two of the writer's 250 ms turns
        } else {
            QThread::msleep(delayMs);
        }
        const ChildRun run = parseOutput(killChild(child, out));
        // Each run carries on from what the last one left on disk.
        QCOMPARE(run.startRev, resumedRev);

        QString why;
        const StageJson python = replayInPython(folder, &why);
        QVERIFY2(python.isObject(), qPrintable(why));
        const StageResume resumed = StagePersistence::resume(folder);
        // Killed before a first "state.json" stood: then no journal line may stand either.
        const QByteArray journal = readFileBytes(folder + QStringLiteral("/state.journal"));
        if (python.value(QStringLiteral("state")).toString() == QLatin1String("none"))
            QVERIFY2(journal.trimmed().isEmpty(), journal.left(200).constData());
        else
            QVERIFY(StageJson::parse(readFileBytes(folder + QStringLiteral("/state.json"))).isObject());
        QCOMPARE(python.value(QStringLiteral("rev")).toInt(), resumed.rev);
        QCOMPARE(python.value(QStringLiteral("replayed")).toInt(), resumed.replayed);
        if (python.value(QStringLiteral("state")).toString() == QLatin1String("none"))
            QCOMPARE(resumed.document.kind, StageJson::Undefined);
        else
            QCOMPARE(python.value(QStringLiteral("document")), resumed.document);
        // A torn last line, and any line that could not be read, is said on resume.
        QCOMPARE(python.value(QStringLiteral("torn")).toBool() || python.value(QStringLiteral("skipped")).toInt() > 0,
                 !resumed.messages.isEmpty());

        // Every whole line once, in order: the journal's revisions only ever rise.
        int previous = 0;
        // Pieces that do not parse to an object, such as a torn tail or the empty piece after the
        // final newline, are passed over. The comparison is strict, so a repeated revision fails
        // too.
        for (const QByteArray &line : journal.split('\n')) {
            const StageJson entry = StageJson::parse(line);
            if (!entry.isObject())
                continue;
            const int rev = entry.value(QStringLiteral("rev")).toInt();
            QVERIFY2(rev > previous, qPrintable(QStringLiteral("rev %1 after %2").arg(rev).arg(previous)));
            previous = rev;
        }

        // Printed 41, 42, 43 and resumed at 42 means one lost. After a kill the number is only
        // logged; the round that finishes requires 0.
        int lost = 0;
        for (int rev : run.printed)
            lost += rev > resumed.rev ? 1 : 0;
        // A kill may cost new revisions, but not ones the child had already resumed from.
        QVERIFY(resumed.rev >= run.startRev);
        if (last) {
            QVERIFY(run.done);
            QCOMPARE(lost, 0);
        } else {
            lostPerKill.append(QString::number(lost));
            qInfo("kill %2d after %3d ms: %4d revisions printed, resumed at rev %d, %d printed revisions lost", kill + 1,
                  delayMs, int(run.printed.size()), resumed.rev, lost);
        }
        resumedRev = resumed.rev;
    }
    qInfo("lost revisions per kill: %s", qPrintable(lostPerKill.join(QLatin1Char(' '))));
}

KM_TEST(TestStageCrash, "tst_stagecrash")

#include "tst_stagecrash.moc"
