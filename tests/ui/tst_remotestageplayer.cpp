// This process drives a real second player's stage app through the App controller, as a paired
// phone would, inside a network namespace of its own that the second player shares.

#include "kmtest.h"

#include "../dmx/loopbacknet.h"
#include "playerprocess.h"
#include "testfiles.h"
#include "ui/remotestageproxy.h"
#include "ui/stageappcontroller.h"
#include "ui/stageremotedirectory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace km::ui;
using km::test::PlayerB;

namespace {

constexpr int kPortB = 18791;

QStringList playerArguments(const QTemporaryDir &dir, bool pair)
{
    QStringList arguments{km::test::dataPath("shows/stage-app"), "--output", "null", "--stage-state",
                          dir.filePath("state-b"), "--stage-remote-port", QString::number(kPortB)};
    if (pair)
        arguments << "--stage-pair" << "operator" << "--stage-pair-qr" << dir.filePath("b.png");
    return arguments;
}

} // namespace

class TestRemoteStagePlayer : public QObject {
    Q_OBJECT

    bool m_ownNetwork = false;
    QString m_why;

private slots:
    void initTestCase()
    {
        m_ownNetwork = km::test::enterOwnNetwork(&m_why);
        // The App controller keeps its paired players in the per-user folder: a test one.
        QStandardPaths::setTestModeEnabled(true);
    }

    void drivesARealPlayer()
    {
        if (!m_ownNetwork)
            QSKIP(qPrintable("no network of our own for two players: " + m_why));
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).removeRecursively();
        QTemporaryDir dir;
        auto b = std::make_unique<PlayerB>(dir.filePath("home-b"), playerArguments(dir, true));
        const QString link = b->waitLine("stage pair: http://");
        QVERIFY2(!link.isEmpty(), qPrintable(b->lines.join('\n')));

        QStringList states; // before the controller: its proxy still reports while it goes
        StageAppController app;
        RemoteStageProxy &proxy = *app.remote();
        QSignalSpy said(&app, &StageAppController::said);
        app.directory()->pairWithUrl(link.mid(12), QStringLiteral("Desk A"));
        QVERIFY(QTest::qWaitFor([&] { return !said.isEmpty(); }, 10000));
        QVERIFY2(said.last().at(0).toString().startsWith("Paired with"), qPrintable(said.last().at(0).toString()));
        const QString playerId = app.directory()->pairedPlayers().value(0).playerId;
        const qint64 stored = app.directory()->device(playerId).counter;

        connect(&proxy, &StageLink::linkChanged, this, [&] {
            if (states.isEmpty() || states.constLast() != proxy.linkState())
                states.append(proxy.linkState());
        });
        QSignalSpy counters(&proxy, &RemoteStageProxy::counterAdvanced);
        app.connectRemote(playerId);
        QVERIFY2(QTest::qWaitFor([&] { return proxy.online(); }, 10000), qPrintable(proxy.linkNote()));
        // Whatever ran before ends first ("off"); then it connects and goes live.
        QCOMPARE(states, (QStringList{"off", "reconnecting", "good"}));
        // A ping answered: a round trip measured, and the link word the one for that round
        // trip. How long the round trip takes on loopback is bench_remotedrive's figure.
        QVERIFY(QTest::qWaitFor([&] { return counters.size() >= 3; }, 20000));
        QVERIFY2(QTest::qWaitFor([&] { return proxy.roundTripMs() >= 0; }, 20000), qPrintable(proxy.linkState()));
        QCOMPARE(proxy.linkState(), RemoteStageProxy::linkWordFor(proxy.roundTripMs()));
        for (int i = 0; i < counters.size(); ++i) // the hello first, then one more for each frame
            QCOMPARE(counters.at(i).at(1).toLongLong(), stored + 1 + i);
        QVERIFY(QTest::qWaitFor([&] { return app.directory()->device(playerId).counter >= stored + 3; }, 3000));

        // A page set here is B's page; B's next snapshot shows it.
        proxy.setPage(QStringLiteral("vote"));
        QVERIFY(QTest::qWaitFor([&] { return proxy.currentPage() == QLatin1String("vote"); }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return proxy.pendingKeys().isEmpty(); }, 3000));
        // B knows this machine by the name it was paired under, not by its host name.
        b->process.write("app log\n");
        QString logged;
        QVERIFY2(QTest::qWaitFor([&] {
                     for (const QString &line : std::as_const(b->lines)) {
                         if (line.contains(QLatin1String("page vote")) && line.contains(QLatin1String("lan/")))
                             logged = line;
                     }
                     return !logged.isEmpty();
                 }, 10000),
                 qPrintable(b->lines.join('\n')));
        QVERIFY2(logged.contains(QLatin1String("lan/Desk A")), qPrintable(logged));
        app.disconnectRemote();
        QCOMPARE(proxy.linkState(), QStringLiteral("off"));
        QCOMPARE(proxy.currentPage(), QString());
        app.connectRemote(playerId);
        QVERIFY(QTest::qWaitFor([&] { return proxy.online(); }, 10000));
        QCOMPARE(proxy.currentPage(), QStringLiteral("vote"));

        // B goes: each loss waits one step longer.
        const int retriesBefore = proxy.retriesScheduled();
        b.reset();
        QList<int> delays;
        for (int n = 1; n <= 5; ++n) {
            QVERIFY(QTest::qWaitFor([&] { return proxy.retriesScheduled() >= retriesBefore + n; }, 10000));
            delays.append(proxy.reconnectDelayMs());
        }
        QCOMPARE(delays, (QList<int>{250, 500, 1000, 2000, 5000}));
        QCOMPARE(proxy.retriesScheduled(), retriesBefore + 5);
        QVERIFY(!proxy.online());
        QCOMPARE(proxy.linkState(), QStringLiteral("reconnecting"));

        // B back, with the devices it paired: A reconnects, and once the link has stayed up for
        // two seconds the next loss waits 250 ms again.
        b = std::make_unique<PlayerB>(dir.filePath("home-b"), playerArguments(dir, false));
        QVERIFY2(QTest::qWaitFor([&] { return proxy.online(); }, 15000), qPrintable(b->lines.join('\n')));
        QCOMPARE(proxy.linkState(), QStringLiteral("good"));
        QTest::qWait(int(RemoteStageProxy::kSteadyLinkMs) + 300);
        QVERIFY(proxy.online());
        const int retriesLive = proxy.retriesScheduled();
        b.reset();
        QVERIFY(QTest::qWaitFor([&] { return proxy.retriesScheduled() > retriesLive; }, 10000));
        QCOMPARE(proxy.reconnectDelayMs(), 250);
    }

    // B remembers each sender's last command ids and answers a repeat without doing it: after
    // this machine restarts, its presses must still count.
    void scoresCountAfterThisMachineRestarts()
    {
        if (!m_ownNetwork)
            QSKIP(qPrintable("no network of our own for two players: " + m_why));
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).removeRecursively();
        QTemporaryDir dir;
        PlayerB b(dir.filePath("home-b"), playerArguments(dir, true));
        const QString link = b.waitLine("stage pair: http://");
        QVERIFY2(!link.isEmpty(), qPrintable(b.lines.join('\n')));

        for (int run = 1; run <= 2; ++run) {
            StageAppController app; // one run of this machine
            RemoteStageProxy &proxy = *app.remote();
            if (run == 1) {
                QSignalSpy said(&app, &StageAppController::said);
                app.directory()->pairWithUrl(link.mid(12), QStringLiteral("Desk A"));
                QVERIFY(QTest::qWaitFor([&] { return !said.isEmpty(); }, 10000));
            }
            QCOMPARE(app.directory()->pairedPlayers().size(), 1);
            app.connectRemote(app.directory()->pairedPlayers().value(0).playerId);
            QVERIFY2(QTest::qWaitFor([&] { return proxy.online(); }, 10000), qPrintable(proxy.linkNote()));
            for (int tap = 1; tap <= 3; ++tap) {
                proxy.addScore(QStringLiteral("red"), 1);
                const qlonglong expected = (run - 1) * 3 + tap;
                QVERIFY2(QTest::qWaitFor([&] { return proxy.scores().value("red").toLongLong() == expected
                                                      && proxy.pendingKeys().isEmpty(); }, 5000),
                         qPrintable(QStringLiteral("run %1 tap %2: %3").arg(run).arg(tap)
                                        .arg(proxy.scores().value("red").toLongLong())));
            }
            app.disconnectRemote();
        }
    }

    // What the App panel reads of another player is what that player confirmed: its app, the
    // scores typed at its console, a page it has shown, and nothing only asked for.
    void readsTheOtherPlayersApp()
    {
        if (!m_ownNetwork)
            QSKIP(qPrintable("no network of our own for two players: " + m_why));
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).removeRecursively();
        QTemporaryDir dir;
        PlayerB b(dir.filePath("home-b"), playerArguments(dir, true));
        const QString link = b.waitLine("stage pair: http://");
        QVERIFY2(!link.isEmpty(), qPrintable(b.lines.join('\n')));

        StageAppController app;
        RemoteStageProxy &proxy = *app.remote();
        QSignalSpy said(&app, &StageAppController::said);
        app.directory()->pairWithUrl(link.mid(12), QStringLiteral("Desk A"));
        QVERIFY(QTest::qWaitFor([&] { return !said.isEmpty(); }, 10000));
        app.connectRemote(app.directory()->pairedPlayers().value(0).playerId);
        QVERIFY2(QTest::qWaitFor([&] { return proxy.online(); }, 10000), qPrintable(proxy.linkNote()));
        QCOMPARE(proxy.appName(), QStringLiteral("Quiz"));
        QCOMPARE(proxy.pageNames(), (QStringList{"intro", "vote"}));
        QCOMPARE(proxy.currentPage(), QStringLiteral("intro"));

        b.process.write("app score red +3\n");
        QVERIFY2(QTest::qWaitFor([&] { return proxy.scores() == QVariantMap{{"red", qlonglong(3)}}; }, 5000),
                 qPrintable(b.lines.join('\n')));

        proxy.setPage(QStringLiteral("vote"));
        QCOMPARE(proxy.pendingKeys(), QStringList{"page"});
        QCOMPARE(proxy.pendingPage(), QStringLiteral("vote"));
        QCOMPARE(proxy.currentPage(), QStringLiteral("intro")); // asked for, not yet shown
        QVERIFY(QTest::qWaitFor([&] { return proxy.currentPage() == QLatin1String("vote"); }, 5000));
        QVERIFY(proxy.pendingKeys().isEmpty());
        const qsizetype before = b.lines.size();
        b.process.write("app log\n");
        const QRegularExpression logged(QStringLiteral(R"(\blan/\S.*page vote\s+ok$)"));
        QVERIFY2(QTest::qWaitFor([&] {
                     for (qsizetype i = before; i < b.lines.size(); ++i)
                         if (logged.match(b.lines.at(i)).hasMatch())
                             return true;
                     return false;
                 }, 5000),
                 qPrintable(b.lines.mid(before).join('\n')));

        // No round is open: B says "ok" and sends no round event. The press goes at its
        // deadline without a word, since B did answer.
        const QString refusal = proxy.lastRefusal();
        QSignalSpy linkSaid(&proxy, &StageLink::said);
        // Held until its deadline, not settled by the "ok"; how soon after the deadline it goes
        // is bench_remotedrive's figure.
        QElapsedTimer took;
        took.start();
        proxy.closeRound();
        QCOMPARE(proxy.pendingKeys(), QStringList{"round"});
        QVERIFY(QTest::qWaitFor([&] { return proxy.pendingKeys().isEmpty(); }, 30000));
        QVERIFY2(took.elapsed() >= StageLink::kPendingMs, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(proxy.lastRefusal(), refusal);
        QCOMPARE(linkSaid.size(), 0);
    }
};

KM_TEST(TestRemoteStagePlayer, "tst_remotestageplayer")

#include "tst_remotestageplayer.moc"
