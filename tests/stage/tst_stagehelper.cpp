// The web engine keeper against a scripted engine: restarts with their delays, the left-off
// engine, the engine that never says ready, stalls, breaks the protocol or speaks another
// version, a second connection, an engine deaf to "quit", the order of state revisions, and
// what a restart clears.

#include "kmtest.h"
#include "enginepacks.h"
#include "testfiles.h"

#include "platform/enginenetwork.h"
#include "platform/framememory.h"
#include "platform/webframeheader.h"
#include "stage/stagehelper.h"
#include "stage/stageoutbox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <unistd.h>

using km::StageHelper;
using km::StageJson;

namespace {

// One keeper over a pack whose engine is the scripted one, in a mode.
struct Rig {
    QTemporaryDir dir;
    km::StageOutbox outbox {256};
    StageHelper helper;
    QStringList phases; // "phase: detail"
    QStringList warnings;
    QStringList infos;
    int readies = 0;

    Rig()
    {
        QObject::connect(&helper, &StageHelper::phaseChanged, &helper,
                         [this](const QString &phase, const QString &detail) { phases.append(phase + QStringLiteral(": ") + detail); });
        QObject::connect(&helper, &StageHelper::logLine, &helper, [this](const QString &level, const QString &text) {
            (level == QLatin1String("warn") ? warnings : infos).append(text);
        });
        QObject::connect(&helper, &StageHelper::pageReady, &helper, [this] { ++readies; });
    }
    QString engineLog() const { return dir.filePath(QStringLiteral("engine-log.txt")); }
    QString sessions() const { return dir.filePath(QStringLiteral("sessions")); }
    bool begin(const QByteArray &mode, int width = 64, int height = 48)
    {
        qputenv("KM_FAKE_ENGINE", mode);
        qputenv("KM_FAKE_ENGINE_LOG", QFile::encodeName(engineLog()));
        const QString pack = dir.filePath(QStringLiteral("pack"));
        if (!km::test::makeProgramPack(pack, km::test::binaryDir() + QStringLiteral("/tests/km_fake_engine")))
            return false;
        QDir().mkpath(sessions());
        km::StageHelperSetup setup;
        setup.appId = QStringLiteral("quiz");
        setup.appName = QStringLiteral("Quiz");
        setup.playerVersion = QStringLiteral("1.4.0");
        setup.appFolder = dir.path();
        setup.engineDir = pack;
        setup.sessionBase = sessions();
        setup.width = width;
        setup.height = height;
        helper.setOutbox(&outbox);
        helper.begin(setup);
        return true;
    }
    QList<QByteArray> engineLines() const
    {
        QFile file(engineLog());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll().split('\n');
    }
    int starts() const
    {
        int n = 0;
        for (const QByteArray &line : engineLines())
            n += line.startsWith("start ");
        return n;
    }
    QString lastPhase() const { return phases.isEmpty() ? QString() : phases.last(); }
};

} // namespace

class StageHelperTest : public QObject {
    Q_OBJECT
private slots:
    void restartTable_data()
    {
        QTest::addColumn<QList<qint64>>("failures");
        QTest::addColumn<QList<int>>("delays"); // -1: left off
        const qint64 w = km::RestartWindow::windowMs;
        QTest::newRow("six restarts, then off") << QList<qint64> {0, 1, 2, 3, 4, 5, 6}
                                                << QList<int> {250, 500, 1000, 2000, 5000, 5000, -1};
        QTest::newRow("exactly ten minutes old still counts")
            << QList<qint64> {0, w - 5, w - 4, w - 3, w - 2, w - 1, w} << QList<int> {250, 500, 1000, 2000, 5000, 5000, -1};
        QTest::newRow("a millisecond older does not")
            << QList<qint64> {0, w - 4, w - 3, w - 2, w - 1, w, w + 1} << QList<int> {250, 500, 1000, 2000, 5000, 5000, 5000};
        QTest::newRow("far apart never off, delay stays at 5000")
            << QList<qint64> {0, 2 * w, 4 * w, 6 * w, 8 * w, 10 * w, 12 * w, 14 * w}
            << QList<int> {250, 500, 1000, 2000, 5000, 5000, 5000, 5000};
    }
    void restartTable()
    {
        QFETCH(QList<qint64>, failures);
        QFETCH(QList<int>, delays);
        km::RestartWindow window;
        QList<int> seen;
        for (const qint64 t : failures) {
            const int n = window.noteFailure(t);
            seen.append(n > km::RestartWindow::allowed ? -1 : window.takeDelay());
        }
        QCOMPARE(seen, delays);
    }

    void exitingEngineIsLeftOff()
    {
        Rig rig;
        // The back-off is waited a tenth as long; its table is restartTable's.
        rig.helper.setRestartDelayDivisorForTesting(10);
        QElapsedTimer took;
        took.start();
        QVERIFY(rig.begin("exit"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.lastPhase().startsWith(QLatin1String("dead")), 25000);
        // Each restart waited its delay: a tenth of 13.75 s at least, which load only lengthens.
        QVERIFY2(took.elapsed() >= 1375, qPrintable(QString::number(took.elapsed())));
        const QStringList expected {
            "the engine exited (3); restarting it in 250 ms", "the engine exited (3); restarting it in 500 ms",
            "the engine exited (3); restarting it in 1000 ms", "the engine exited (3); restarting it in 2000 ms",
            "the engine exited (3); restarting it in 5000 ms", "the engine exited (3); restarting it in 5000 ms",
            "the app engine has restarted 7 times in ten minutes and has been left off. The show carries on; type "
            "\"app restart\" to try again"};
        QCOMPARE(rig.warnings, expected);
        QCOMPARE(rig.lastPhase(), QStringLiteral("dead: restarted too often; left off"));
        QTest::qWait(1500);
        QCOMPARE(rig.helper.phase(), StageHelper::Phase::Dead);
        QCOMPARE(rig.warnings.size(), expected.size());
        // Every start had a session folder of its own; none is left.
        QCOMPARE(QDir(rig.sessions()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList {});
    }

    void failurePaths_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QString>("phase"); // the phase once the warnings are in
        QTest::addColumn<int>("timeoutMs");
        QTest::newRow("never ready") << QByteArray("never-ready")
                                     << QStringList {"the app did not say it was ready within 10 seconds; restarting it in 250 ms"}
                                     << "restarting: the app did not say it was ready within 10 seconds" << 16000;
        // QProcess gives the signal's number as the code: said bare, it would read as an exit.
        QTest::newRow("ended by a signal")
            << QByteArray("killed") << QStringList {"the engine exited (killed by signal 9, SIGKILL); restarting it in 250 ms"}
            << "restarting: the engine exited (killed by signal 9, SIGKILL)" << 6000;
        QTest::newRow("ready then silent") << QByteArray("silent")
                                           << QStringList {"the engine stopped painting; restarting it in 250 ms"}
                                           << "restarting: the engine stopped painting" << 6000;
        QTest::newRow("too long a message")
            << QByteArray("oversize")
            << QStringList {"the app engine sent a 262145 byte message and was restarted",
                            "the engine broke the protocol; restarting it in 250 ms"}
            << "restarting: the engine broke the protocol" << 6000;
        QTest::newRow("another protocol")
            << QByteArray("proto2")
            << QStringList {"the app engine speaks version 2 and this player speaks 1; it was not used"}
            << "dead: the installed engine is for a different Kelmarra" << 6000;
        QTest::newRow("page stuck, engine still beating")
            << QByteArray("freeze") << QStringList {"the page is stuck; restarting it in 250 ms"}
            << "restarting: the page is stuck" << 12000;
    }
    void failurePaths()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QStringList, warnings);
        QFETCH(QString, phase);
        QFETCH(int, timeoutMs);
        // The engine that never says ready is judged on the helper's clock, which runs twenty
        // times faster here: its ten seconds from the engine's hello pass in half a second. No
        // other time of the helper counts for an engine that is not ready. The clock outlives
        // the rig.
        QElapsedTimer fast;
        fast.start();
        Rig rig;
        if (mode == "never-ready")
            rig.helper.setClockForTesting([&fast] { return fast.elapsed() * 20; });
        QVERIFY(rig.begin(mode));
        QTRY_VERIFY_WITH_TIMEOUT(rig.warnings.size() >= warnings.size(), timeoutMs);
        QCOMPARE(rig.warnings.mid(0, warnings.size()), warnings);
        QVERIFY2(rig.phases.contains(phase), qPrintable(rig.phases.join(QLatin1String(" | "))));
        if (mode == "silent")
            QVERIFY(std::any_of(rig.phases.cbegin(), rig.phases.cend(),
                                [](const QString &p) { return p.startsWith(QLatin1String("stalled: no picture for ")); }));
        if (mode == "freeze")
            QVERIFY(std::any_of(rig.phases.cbegin(), rig.phases.cend(), [](const QString &p) {
                return p.startsWith(QLatin1String("stalled: the page has not moved for "));
            }));
        if (mode == "proto2") {
            // Given up: no further start, and nothing of it stays behind at shutdown.
            QTest::qWait(1500);
            QCOMPARE(rig.starts(), 1);
            const QString shm = QStringLiteral("/dev/shm/") + rig.helper.frameMemoryName();
            QVERIFY(QFile::exists(shm));
            rig.helper.shutdownNow();
            QVERIFY(!QFile::exists(shm));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(rig.starts() >= 2, 5000);
        }
    }

    // A ready engine that beats but paints nothing never stalls; a second connection is
    // turned away while the first goes on.
    void beatsKeepItAlive_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::newRow("beats only") << QByteArray("beats");
        QTest::newRow("second connection") << QByteArray("second");
    }
    void beatsKeepItAlive()
    {
        QFETCH(QByteArray, mode);
        Rig rig;
        QVERIFY(rig.begin(mode));
        QTRY_COMPARE_WITH_TIMEOUT(rig.readies, 1, 5000);
        QTest::qWait(4500);
        QCOMPARE(rig.warnings, QStringList {});
        QCOMPARE(rig.helper.phase(), StageHelper::Phase::Warm);
        QCOMPARE(rig.starts(), 1);
        if (mode == "second")
            QVERIFY(rig.engineLines().contains("second aborted"));
    }

    // "app restart" starts an engine that was left off at once, with an empty failure window,
    // and the reports name the new engine; while none runs they name none.
    void appRestartBringsBackALeftOffEngine()
    {
        Rig rig;
        QSignalSpy stats(&rig.helper, &StageHelper::stats);
        rig.helper.setRestartDelayDivisorForTesting(10);
        QVERIFY(rig.begin("exit"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.lastPhase().startsWith(QLatin1String("dead")), 25000);
        QVERIFY(!stats.isEmpty());
        QCOMPARE(stats.last().at(0).toLongLong(), 0LL);

        qputenv("KM_FAKE_ENGINE", "beats");
        const int warningsBefore = int(rig.warnings.size());
        rig.helper.appRestarted();
        QCOMPARE(rig.lastPhase(), QStringLiteral("restarting: asked for by hand"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.readies, 1, 5000);
        const qint64 pid = rig.helper.enginePid();
        QVERIFY(pid > 0);
        QTRY_COMPARE_WITH_TIMEOUT(stats.last().at(0).toLongLong(), pid, 3000);
        QCOMPARE(rig.warnings.size(), warningsBefore);

        // A running engine is left running; its next failure is the first of a new window.
        rig.helper.appRestarted();
        QTest::qWait(600);
        QCOMPARE(rig.starts(), 1);
        QCOMPARE(rig.helper.enginePid(), pid);
        ::kill(pid_t(pid), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(rig.warnings.size() > warningsBefore, 5000);
        QVERIFY2(rig.warnings.last().endsWith(QLatin1String("; restarting it in 250 ms")), qPrintable(rig.warnings.last()));
    }

    // The engine runs in a network namespace of its own, and its channel and frame memory
    // still reach it there.
    void engineRunsWithoutTheNetwork()
    {
        QString why;
        if (km::engineNetworkWall(&why) != km::EngineNetworkWall::OwnNamespace)
            QSKIP(qPrintable(QStringLiteral("this system gives no network namespace: ") + why));
        Rig rig;
        const QString netFile = rig.dir.filePath(QStringLiteral("engine-net.txt"));
        qputenv("KM_FAKE_ENGINE_NET", QFile::encodeName(netFile));
        QVERIFY(rig.begin("freeze"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.readies, 1, 5000);
        qunsetenv("KM_FAKE_ENGINE_NET");
        QFile file(netFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray engineNet = file.readAll();
        char link[64] = {};
        const ssize_t n = ::readlink("/proc/self/ns/net", link, sizeof link - 1);
        const QByteArray ownNet(link, int(qMax<ssize_t>(n, 0)));
        QVERIFY(ownNet.startsWith("net:[") && engineNet.startsWith("net:["));
        QVERIFY2(engineNet != ownNet, engineNet.constData());
        // The frame count that the engine raises in its own namespace is seen here.
        km::FrameMemory reader;
        QVERIFY(reader.open(rig.helper.frameMemoryName(), false, nullptr));
        QTRY_VERIFY_WITH_TIMEOUT(km::webframe::loadFrameCount(*reader.header()) > 0, 3000);
    }

    void deafEngineIsKilledAtShutdown()
    {
        Rig rig;
        QVERIFY(rig.begin("deaf"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.readies, 1, 5000);
        const qint64 pid = rig.helper.enginePid();
        QVERIFY(pid > 0);
        QElapsedTimer clock;
        clock.start();
        rig.helper.shutdownNow();
        const qint64 took = clock.elapsed();
        QVERIFY2(took >= 1900 && took <= 2600, qPrintable(QString::number(took)));
        QVERIFY(rig.engineLines().contains(QByteArray("got {\"t\":\"quit\"}")));
        QVERIFY(::kill(pid_t(pid), 0) != 0);
    }

    // A whole state that took an older one's place in the queue comes before a patch it
    // already holds: the patch is not sent, so revisions only rise.
    void stateRevisionsOnlyRise()
    {
        Rig rig;
        auto state = [](int rev, bool whole) {
            StageJson body = StageJson::makeObject();
            body.insert(QStringLiteral("rev"), StageJson(rev));
            StageJson inner = StageJson::makeObject();
            inner.insert(QStringLiteral("n"), StageJson(rev));
            body.insert(whole ? QStringLiteral("state") : QStringLiteral("patch"), inner);
            return km::StageOutboxMessage {QStringLiteral("state"), body};
        };
        rig.outbox.push(state(5, true));
        rig.outbox.push(state(6, false));
        rig.outbox.push(state(7, true)); // takes the place of revision 5
        rig.outbox.push(state(8, false));
        QVERIFY(rig.begin("record"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.readies, 1, 5000);
        QList<int> revs;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     revs.clear();
                                     for (const QByteArray &line : rig.engineLines()) {
                                         if (!line.startsWith("got "))
                                             continue;
                                         const StageJson m = StageJson::parse(line.mid(4));
                                         if (m.value(QStringLiteral("t")).toString() == QLatin1String("state"))
                                             revs.append(m.value(QStringLiteral("rev")).toInt());
                                     }
                                     return revs.size() >= 2;
                                 }()),
                                 5000);
        QCOMPARE(revs, (QList<int> {7, 8}));
    }

    // Hello first, with the setup's values in their order, then what was queued.
    void helloComesFirst()
    {
        Rig rig;
        QVERIFY(rig.begin("record"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.readies, 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.engineLines().size() >= 3, 5000);
        const QList<QByteArray> lines = rig.engineLines();
        QVERIFY(lines.at(0).startsWith("start ") && lines.at(0).contains(" --pipe kelmarra-web-"));
        QVERIFY(lines.at(0).contains(" --width 64 --height 48 --scale 1.000 "));
        QVERIFY(lines.at(0).contains(" --mute --proto 1"));
        QCOMPARE(lines.at(1), QByteArray("got {\"proto\":1,\"player_version\":\"1.4.0\",\"app_id\":\"quiz\","
                                         "\"api_version\":1,\"root\":\"")
                                  + QFile::encodeName(rig.dir.path())
                                  + "\",\"app_name\":\"Quiz\",\"app_version\":\"\",\"settings\":{},\"t\":\"hello\"}");
    }

    // A restart clears the pictures, keeps the block's name and leaves no session folder.
    void restartClearsTheFrameMemory()
    {
        Rig rig;
        QVERIFY(rig.begin("paint"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.helper.phase() == StageHelper::Phase::Live, 5000);
        km::FrameMemory reader;
        QVERIFY(reader.open(rig.helper.frameMemoryName(), false, nullptr));
        QVERIFY(km::webframe::loadSequence(*reader.header()) > 0);
        const QString name = rig.helper.frameMemoryName();
        const QString session = rig.helper.sessionFolder();
        QVERIFY(QFile::exists(session + QStringLiteral("/engine.log")));
        QMetaObject::invokeMethod(&rig.helper, "restartRequested");
        QCOMPARE(rig.lastPhase(), QStringLiteral("restarting: asked for by hand"));
        QCOMPARE(km::webframe::loadSequence(*reader.header()), quint64(0));
        QCOMPARE(reader.header()->frameCount, quint64(0));
        QVERIFY(!QFile::exists(session));
        QTRY_VERIFY_WITH_TIMEOUT(rig.helper.phase() == StageHelper::Phase::Live, 5000);
        QCOMPARE(rig.helper.frameMemoryName(), name);
        QCOMPARE(rig.starts(), 2);
    }

    // The size the wall asks for: one too large is warned about once per size and the old size
    // stays; an acceptable one remakes the frame memory and tells the engine; at most one a second.
    void followsTheWallSize()
    {
        Rig rig;
        std::atomic<int> wantWidth {3841}, wantHeight {2160};
        rig.helper.setWallSize([&](int *w, int *h) {
            *w = wantWidth.load();
            *h = wantHeight.load();
        });
        QVERIFY(rig.begin("record"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.readies, 1, 5000);
        const QString tooLarge = QStringLiteral("the wall asked the app to render at %1, which is larger than 3840x2160; it keeps 64x48");
        QTRY_COMPARE_WITH_TIMEOUT(rig.warnings, QStringList {tooLarge.arg("3841x2160")}, 3000);
        QTest::qWait(2200);
        QCOMPARE(rig.warnings.size(), 1); // the same size again: no second warning
        wantWidth = 4000;
        QTRY_COMPARE_WITH_TIMEOUT(rig.warnings.size(), 2, 3000);
        QCOMPARE(rig.warnings.last(), tooLarge.arg("4000x2160"));
        wantWidth = 80;
        wantHeight = 60;
        QTRY_VERIFY_WITH_TIMEOUT(rig.engineLines().contains("got {\"width\":80,\"height\":60,\"scale\":1,\"t\":\"resize\"}"), 3000);
        km::FrameMemory reader;
        QVERIFY(reader.open(rig.helper.frameMemoryName(), false, nullptr));
        QCOMPARE(reader.header()->width, 80u);
        QCOMPARE(reader.header()->height, 60u);
        QCOMPARE(rig.warnings.size(), 2);
    }

    // An engine that stops reading: what it has not taken waits in the bounded outbox instead
    // of piling up in the player's socket.
    void slowEngineLeavesTheOutboxBounded()
    {
        Rig rig;
        QVERIFY(rig.begin("stuck"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.readies, 1, 5000);
        QTest::qWait(300);
        StageJson body = StageJson::makeObject();
        body.insert(QStringLiteral("spec"), StageJson(QString(100000, QLatin1Char('x'))));
        for (int i = 0; i < 64; ++i)
            rig.outbox.push({QStringLiteral("round"), body});
        rig.helper.pump();
        QTest::qWait(500);
        QVERIFY2(rig.outbox.size() >= 40, qPrintable(QString::number(rig.outbox.size())));
    }

    // The engine's log lines reach the player's log without a control character.
    void engineLogIsMadeSafe()
    {
        Rig rig;
        QVERIFY(rig.begin("log"));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.warnings.isEmpty(), 5000);
        const QString line = rig.warnings.first();
        QVERIFY(line.startsWith(QLatin1String("page says ")));
        for (const QChar c : line)
            QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x7f, qPrintable(line));
    }
};

KM_TEST(StageHelperTest, "tst_stagehelper")
#include "tst_stagehelper.moc"
