/*
 * Runs a StageRelayHost and its client between a real stage bus and a scripted test relay, and
 * checks what each side gets to see. A test that uses the relay builds a RelayRig, scripts the
 * relay's next answers, starts the host and then compares three records: the requests and frames
 * the relay logged, the activity lines the host emitted, and the snapshots or events of the bus.
 * Client state is read through onClient. Answers must be scripted before the call that consumes
 * them, and since the parts run concurrently, results are awaited with timeouts rather than read
 * at once.
 */
#include "kmtest.h"

#include "busrig.h"
#include "relaypeer.h"

#include "platform/epochclock.h"
#include "stage/relayprotocol.h"
#include "stage/stagerelayclient.h"
#include "stage/stagerelayhost.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using km::StageJson;
using km::StageRelayHost;
using km::StageRelaySetup;
using km::test::BusRig;
using km::test::RelayPeer;

namespace {

// One activity signal as it arrived. The level is kept apart from the text because count()
// compares texts only.
struct Line {
    QString text;
    QString level;
};

// One control command from the cloud remote, for the control "fog".
QJsonObject fogCommand(const QString &id)
{
    // The id comes back in the ack frame, which is how the tests match an answer to the command
    // that caused it.
    return QJsonObject{{QStringLiteral("t"), QStringLiteral("cmd")}, {QStringLiteral("v"), 1},
                       {QStringLiteral("cmd"), QStringLiteral("control")},
                       {QStringLiteral("control_id"), QStringLiteral("fog")}, {QStringLiteral("id"), id}};
}

// A bus, the test relay and a relay host between them, with every activity line written down.
struct RelayRig {
    // The client's clock once holdClock has been called; it outlives the host.
    std::atomic<qint64> clockMs{0};
    // The bus and the relay are declared before the host, so they are destroyed after it and still
    // exist while the host goes away.
    BusRig bus;
    RelayPeer relay;
    StageRelayHost host;
    // The directory is removed with the rig, so a picture written by one test cannot be found by
    // another.
    QTemporaryDir folder;
    QList<Line> lines;

    RelayRig()
    {
        // With &host as context the lambda runs on the thread the host lives in, here the test's,
        // so lines needs no lock. Lines emitted on another thread arrive only while the event loop
        // runs, which qWait and the QTRY macros see to.
        QObject::connect(&host, &StageRelayHost::activity, &host,
                         [this](const QString &text, const QString &level) { lines << Line{text, level}; });
    }

    ~RelayRig()
    {
        // The lines are printed for a failed test only. They are cut at 200 characters because
        // cloudRemoteLimits puts a line of about 64 KiB in here.
        if (QTest::currentTestFailed())
            for (const Line &line : std::as_const(lines))
                qInfo("activity (%s): %s", qPrintable(line.level), qPrintable(line.text.left(200)));
    }

    // Starts the bus first. If that fails the relay is not started at all, and RELAY_READY takes
    // an empty relay reason to mean that it was the bus.
    bool ready()
    {
        return bus.start() && relay.start();
    }

    // Small timers: every value at the client's own floor.
    StageRelaySetup setup(const QString &mode = QStringLiteral("votes"))
    {
        StageRelaySetup s;
        s.mode = mode;
        s.server = relay.server();
        s.token = QStringLiteral("T");
        s.title = QStringLiteral("Stage App");
        s.appId = QStringLiteral("quiz");
        // The last part of this path matters: sessionOpens expects the bus to name the picture as
        // "session/" plus the file name.
        s.sessionFolder = folder.filePath(QStringLiteral("session"));
        // The two poll times lie a factor of ten apart so that pushedTallies can tell them apart:
        // 800 ms holds about eight polls at the first and at most one at the second.
        s.pollMs = 100;
        s.pushedPollMs = 1000;
        s.heartbeatMs = 1000;
        // Far longer than the tests wait for a /qr request, so a request seen there was caused by
        // the round and not by the timed rotation.
        s.qrRotateMs = 60000;
        // Tests whose scripted delays exceed this raise it, since otherwise the delayed answer
        // would count as no answer.
        s.transferTimeoutMs = 500;
        s.retryDelayMs = 50;
        // A failed session is asked for again after this time. Tests that need a single round of
        // attempts, or need the client to stay without a session, set it to a minute.
        s.sessionRetryMs = 1000;
        s.pingMs = 500;
        s.reconnectFactor = 0.01;
        return s;
    }

    // From now on the client's clock stands still until the test moves clockMs. It starts
    // where the real one is, so what the client timed before goes on fitting.
    void holdClock()
    {
        // The start value is stored before the client gets the new clock; otherwise its first
        // reading could be 0, far behind the times it has already noted. The variable is atomic
        // because the test moves it while the client reads it.
        clockMs = km::monotonicEpochMs();
        host.onClient([this](km::StageRelayClient *client) {
            client->setClockForTesting([this] { return clockMs.load(); });
        });
    }

    // The acks the relay has received so far, by command id.
    QHash<QString, QJsonObject> acks()
    {
        // Keyed by id, so a second ack for the same command replaces the first, and the size is
        // the number of distinct commands answered. Other frames, such as pongs, are left out.
        QHash<QString, QJsonObject> byId;
        for (const QJsonObject &frame : relay.frames())
            if (frame.value(QStringLiteral("evt")).toString() == QLatin1String("ack"))
                byId.insert(frame.value(QStringLiteral("id")).toString(), frame);
        return byId;
    }

    // Compares the whole text, so a warning that gives another reason is not counted. Tests use
    // the number to show that a line came exactly once as well as that it came.
    int count(const QString &text)
    {
        int n = 0;
        for (const Line &line : std::as_const(lines))
            n += line.text == text ? 1 : 0;
        return n;
    }

    // Asks the bus for a snapshot and spins the event loop until the answer arrives. After five
    // seconds without one it returns a default StageJson, so the comparison in the caller fails
    // rather than the test hanging.
    StageJson snapshot()
    {
        // The token pairs the answer with this request: the first call uses 900001, the next
        // 900002, and so on across all rigs. A snapshot made for somebody else carries another
        // token and is passed over.
        static qulonglong token = 900000;
        const qulonglong mine = ++token;
        StageJson taken;
        bool arrived = false;
        auto connection = QObject::connect(bus.host.bus(), &km::StageBus::snapshotReady, &host,
                                           [&](qulonglong t, const StageJson &s) {
                                               if (t == mine) {
                                                   taken = s;
                                                   arrived = true;
                                               }
                                           });
        // Queued, so the request is carried out by the thread the bus lives on and not by the
        // test's.
        QMetaObject::invokeMethod(bus.host.bus(), "requestSnapshot", Qt::QueuedConnection, Q_ARG(qulonglong, mine));
        QElapsedTimer waited;
        waited.start();
        while (!arrived && waited.elapsed() < 5000)
            QTest::qWait(10);
        // The lambda holds references to locals of this call, so it has to be disconnected before
        // they go out of scope; a late answer after a timeout would otherwise write into them.
        QObject::disconnect(connection);
        return taken;
    }

    // Sends a command to the bus as if it came from stdin, that is, from the wall's side and not
    // through the relay. A malformed envelope fails the QVERIFY, which leaves only this helper:
    // the calling test runs on, already marked as failed.
    void submit(const QByteArray &envelope)
    {
        km::StageCommand command;
        QVERIFY(km::StageCommand::fromEnvelope(StageJson::parse(envelope), km::SourceStdin, &command));
        bus.submitAt(command, 0);
    }
};

// This has to be a macro: QSKIP returns from the function it is expanded in, so inside a helper it
// would leave the helper and let the test go on with a rig that is not running.
#define RELAY_READY(rig)                                                                                              \
    if (!(rig).ready())                                                                                               \
        QSKIP(qPrintable((rig).relay.reason.isEmpty() ? QStringLiteral("the stage bus did not start")                \
                                                      : (rig).relay.reason));

} // namespace

// Qt Test calls the private slots one by one and feeds a test the rows of the slot with the same
// name and _data. The tests build their own bus and host, so they can be run singly and in any
// order; the only thing that lives on between them is the token counter in snapshot().
class TestStageRelay : public QObject {
    Q_OBJECT

private slots:
    void refusals_data();
    void refusals();
    void sessionOpens();
    void startTwiceBeginsAgain();
    void sessionFailures_data();
    void sessionFailures();
    void sessionWarningOncePerMinute();
    void warningsAgeOnTheClientClock();
    void redirectElsewhereCarriesNoToken();
    void heartbeat_data();
    void heartbeat();
    void roundsAndTallies();
    void lateCloseKeepsNextRound();
    void aClosedRoundKeepsItsFinalTally_data();
    void aClosedRoundKeepsItsFinalTally();
    void roundOpenedWhileOpenInFlight();
    void roundIdThatWouldSteerPaths();
    void cloudRemote();
    void cloudRemoteLimits();
    void commandBucketRefillsOnTheClientClock();
    void cloudCommandsCountWhenTheSocketReadThem();
    void pushedTallies();
    void cloudRemoteReconnects();
    void shutdownAgainstSilentRelay();
};

// Each row spoils exactly one condition for starting and leaves the others in order, so the
// message shows which check refused. In the "off" row, for instance, the bus runs and both token
// and server are filled in.
void TestStageRelay::refusals_data()
{
    QTest::addColumn<bool>("withBus");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("message");
    // Nothing needs to listen at this address, because start() is expected to refuse before
    // anything is called.
    QTest::newRow("no bus") << false << "votes" << "T" << "http://127.0.0.1:1"
                            << "there is no Stage App in this show, so there is nothing for the relay to carry";
    QTest::newRow("off") << true << "off" << "T" << "http://127.0.0.1:1"
                         << "this show does not ask for a server, so nothing was opened";
    QTest::newRow("no token") << true << "votes" << "" << "http://127.0.0.1:1"
                              << "audience voting needs somebody signed in on this machine; the show runs exactly as "
                                 "it would without it";
    QTest::newRow("no scheme") << true << "votes+remote" << "T" << "relay.example"
                               << "\"relay.example\" is not an address this player can call";
}

// Checks that a refused start says why and leaves nothing behind: not running, and no thread among
// the host's children.
void TestStageRelay::refusals()
{
    QFETCH(bool, withBus);
    BusRig bus;
    if (withBus)
        QVERIFY(bus.start());
    StageRelayHost host;
    StageRelaySetup setup;
    QFETCH(QString, mode);
    setup.mode = mode;
    QFETCH(QString, token);
    setup.token = token;
    QFETCH(QString, server);
    setup.server = server;
    // The bus host is passed even in the "no bus" row, so the refusal there has to come from a bus
    // that was not started and not from a null pointer.
    QVERIFY(!host.start(setup, &bus.host));
    QFETCH(QString, message);
    QCOMPARE(host.message(), message);
    QVERIFY(!host.isRunning());
    QVERIFY(host.findChildren<QThread *>().isEmpty());
    // The first call meets a host that never ran, the second one that was already told to stop.
    // There is nothing to compare; both calls only have to return.
    host.stop();
    host.stop();
}

// Follows one session from the request through the picture on disk to the vote data in the
// snapshot. The order matters for the waits: the activity line may come before the picture is
// written and before the bus knows of it.
void TestStageRelay::sessionOpens()
{
    RelayRig rig;
    RELAY_READY(rig);
    QVERIFY(rig.host.start(rig.setup(), &rig.bus.host));
    // K7Q2 is the code the test relay hands out when its answer is not scripted.
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("audience voting is open: code K7Q2")), 1, 5000);

    const QList<QJsonObject> sessions = rig.relay.requests(QStringLiteral("/stage/v1/sessions"));
    QCOMPARE(sessions.size(), 1);
    QCOMPARE(sessions[0].value(QStringLiteral("headers")).toObject().value(QStringLiteral("Authorization")).toString(),
             QStringLiteral("Bearer T"));
    const QJsonObject body = sessions[0].value(QStringLiteral("body")).toObject();
    QCOMPARE(body.value(QStringLiteral("title")).toString(), QStringLiteral("Stage App"));
    QCOMPARE(body.value(QStringLiteral("app_id")).toString(), QStringLiteral("quiz"));

    // The relay listens on a port known only at run time, so the voting address, and with it the
    // picture's name, is worked out here the same way the client has to.
    const QString voteUrl = QStringLiteral("http://127.0.0.1:%1/v/K7Q2").arg(rig.relay.port);
    const QString name = km::relayQrFileName(voteUrl);
    const QString picture = rig.folder.filePath(QStringLiteral("session/") + name);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(picture), 5000);
    // The macro evaluates its expression again on each try, so each try takes a fresh snapshot.
    QTRY_COMPARE_WITH_TIMEOUT(rig.snapshot().value(QStringLiteral("vote")).value(QStringLiteral("qr")).toString(),
                              QStringLiteral("session/") + name, 5000);
    QCOMPARE(rig.snapshot().value(QStringLiteral("vote")).value(QStringLiteral("code")).toString(),
             QStringLiteral("K7Q2"));
    // Three characters for "qr-", eight in the middle and four for ".png": 15 in all.
    QVERIFY(name.startsWith(QStringLiteral("qr-")) && name.size() == QStringLiteral("qr-12345678.png").size());

    // The picture is decoded only where zbarimg is installed. Elsewhere the test ends here and has
    // shown that the file exists, not what it contains.
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (!zbarimg.isEmpty()) {
        QProcess decode;
        decode.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), picture});
        QVERIFY(decode.waitForFinished(10000));
        // zbarimg ends its output with a newline, which trimmed() takes off before the comparison.
        QCOMPARE(QString::fromUtf8(decode.readAllStandardOutput()).trimmed(), voteUrl);
    }
}

// Starting a host that already runs must end the old session and open a new one. The same activity
// line coming a second time is the sign that the new one is open.
void TestStageRelay::startTwiceBeginsAgain()
{
    RelayRig rig;
    RELAY_READY(rig);
    QVERIFY(rig.host.start(rig.setup(), &rig.bus.host));
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("audience voting is open: code K7Q2")), 1, 5000);
    QVERIFY(rig.host.start(rig.setup(), &rig.bus.host));
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("audience voting is open: code K7Q2")), 2, 5000);
    // The first session was closed before the second was opened, on one thread at a time.
    QCOMPARE(rig.relay.requests(QStringLiteral("/sessions/s-1/close")).size(), 1);
    // One thread among the children means the first was removed and not left beside the second.
    QCOMPARE(rig.host.findChildren<QThread *>().size(), 1);
    rig.host.stop();
    QVERIFY(rig.host.findChildren<QThread *>().isEmpty());
    // The relay gave both sessions the id s-1, so the second close lands on the same path and
    // raises the count from 1 to 2. It is checked without waiting, as stop() is expected to return
    // only after the close has been sent.
    QCOMPARE(rig.relay.requests(QStringLiteral("/sessions/s-1/close")).size(), 2);
}

// The attempts column tells failures worth retrying from final ones: a 503 or silence is tried
// once more, while an answer that arrived but cannot be used is not asked for again.
void TestStageRelay::sessionFailures_data()
{
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("attempts");
    QTest::newRow("503 twice") << QByteArray("[{\"status\":503},{\"status\":503}]") << "the server answered 503" << 2;
    QTest::newRow("not json") << QByteArray("[{\"raw\":\"<html>hello</html>\"}]")
                              << "the server did not answer with a session" << 1;
    // A status of 200 does not make it a success. The error member decides, and its text becomes
    // the reason shown to the operator.
    QTest::newRow("error member") << QByteArray("[{\"status\":200,\"json\":{\"error\":\"account closed\"}}]")
                                  << "account closed" << 1;
    // Each attempt runs into the 500 ms transfer timeout, so with the 50 ms pause between them
    // this row takes a little over a second before the warning.
    QTest::newRow("no answer") << QByteArray("[{\"hang\":true},{\"hang\":true}]") << "the server did not answer" << 2;
    // An answer that keeps arriving in small pieces but is not complete in time counts the same as
    // silence.
    QTest::newRow("trickling") << QByteArray("[{\"trickle_ms\":100},{\"trickle_ms\":100}]")
                               << "the server did not answer" << 2;
    // The session id becomes part of later request paths, as in /sessions/s-1/close, so one with
    // slashes in it would address something else. The client has to turn the whole session down.
    QTest::newRow("id with a slash")
        << QByteArray("[{\"json\":{\"session_id\":\"../rounds/x\",\"code\":\"K7Q2\",\"vote_url\":\"http://v/\"}}]")
        << "the server answered with a session id this player will not use" << 1;
}

// However the session fails, the operator gets one warning with the reason, the expected number of
// requests was made, and the client holds no session id.
void TestStageRelay::sessionFailures()
{
    QFETCH(QString, reason);
    RelayRig rig;
    RELAY_READY(rig);
    QFETCH(QByteArray, steps);
    // Scripted before the start, because the first session request goes out as soon as the host
    // runs.
    rig.relay.script(QStringLiteral("session"), QJsonDocument::fromJson(steps).array());
    StageRelaySetup setup = rig.setup();
    setup.sessionRetryMs = 60000; // one round only
    QVERIFY(rig.host.start(setup, &rig.bus.host));
    const QString line =
        QStringLiteral("audience voting is not available (%1); everything else about tonight is unchanged").arg(reason);
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(line), 1, 8000);
    QCOMPARE(rig.lines.last().level, QStringLiteral("warn"));
    QFETCH(int, attempts);
    QCOMPARE(rig.relay.requests(QStringLiteral("/stage/v1/sessions")).size(), attempts);
    // Starts with a text that is not empty, so the check below cannot pass merely because the
    // lambda did not run.
    QString sessionId = QStringLiteral("unread");
    rig.host.onClient([&sessionId](km::StageRelayClient *client) { sessionId = client->sessionId(); });
    QVERIFY(sessionId.isEmpty());
}

// Three failed attempts in a row give a single warning, but a success in between makes the next
// failure count as news.
void TestStageRelay::sessionWarningOncePerMinute()
{
    RelayRig rig;
    RELAY_READY(rig);
    QJsonArray failures;
    // Each attempt makes two calls on a 503, so six answers are three attempts, about a second
    // apart.
    for (int i = 0; i < 6; ++i)
        failures.append(QJsonObject{{QStringLiteral("status"), 503}});
    rig.relay.script(QStringLiteral("session"), failures);
    QVERIFY(rig.host.start(rig.setup(), &rig.bus.host)); // a new session asked for every second
    const QString failed = QStringLiteral(
        "audience voting is not available (the server answered 503); everything else about tonight is unchanged");
    QTRY_VERIFY_WITH_TIMEOUT(rig.relay.requests(QStringLiteral("/stage/v1/sessions")).size() >= 6, 10000);
    QCOMPARE(rig.count(failed), 1);
    // The seventh call succeeds; a failure after a success is told at once.
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("audience voting is open: code K7Q2")), 1, 5000);
    // The 404 on the heartbeat ends the session at once and makes the client ask for a new one;
    // the two 503 answers then use up both calls of that attempt. Both scripts are set while the
    // session is open, so nothing consumes them early.
    rig.relay.script(QStringLiteral("heartbeat"), {QJsonObject{{QStringLiteral("status"), 404}}});
    rig.relay.script(QStringLiteral("session"), {QJsonObject{{QStringLiteral("status"), 503}},
                                                 QJsonObject{{QStringLiteral("status"), 503}}});
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(failed), 2, 8000);
}

// The minute between two warnings of a kind is measured on the client's own clock, so a
// system clock set back cannot stretch it: with that clock held, the minute passes exactly
// when the clock is moved past it, whatever the wall clock does meanwhile.
void TestStageRelay::warningsAgeOnTheClientClock()
{
    RelayRig rig;
    RELAY_READY(rig);
    QJsonArray failures; // a 503 is retried once, so each attempt takes two
    for (int i = 0; i < 20; ++i)
        failures.append(QJsonObject{{QStringLiteral("status"), 503}});
    // Twenty answers last for ten attempts, enough to keep the session failing until the test is
    // over. A success in between would make the next warning come early.
    rig.relay.script(QStringLiteral("session"), failures);
    QVERIFY(rig.host.start(rig.setup(), &rig.bus.host)); // a new session asked for every second
    rig.holdClock();
    const QString failed = QStringLiteral(
        "audience voting is not available (the server answered 503); everything else about tonight is unchanged");
    // Counts the calls and not the attempts; two calls make one attempt here.
    auto sessionCalls = [&rig] { return rig.relay.requests(QStringLiteral("/stage/v1/sessions")).size(); };
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(failed), 1, 5000);
    const qint64 warnedAt = rig.clockMs;
    // Four calls mean a second attempt has been made. It failed with the clock standing still, so
    // it must not have added a warning.
    QTRY_VERIFY_WITH_TIMEOUT(sessionCalls() >= 4, 5000);
    // One millisecond short of the minute.
    rig.clockMs = warnedAt + 59999;
    // Wherever the count stands when it is read, two more calls include the second call of some
    // attempt, so at least one attempt has failed after the clock was moved.
    const auto calls = sessionCalls();
    QTRY_VERIFY_WITH_TIMEOUT(sessionCalls() >= calls + 2, 5000);
    QTest::qWait(100); // the failed attempt's answer is handled
    QCOMPARE(rig.count(failed), 1);
    // At exactly 60000 ms the minute is over, so the next failed attempt warns again.
    rig.clockMs = warnedAt + 60000;
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(failed), 2, 5000);
}

// The relay answers the session request with a redirect to its second port. The client has to
// treat that as a failure and must not call the other port at all.
void TestStageRelay::redirectElsewhereCarriesNoToken()
{
    RelayRig rig;
    RELAY_READY(rig);
    rig.relay.script(QStringLiteral("session"), {QJsonObject{{QStringLiteral("redirect_port"), rig.relay.otherPort}}});
    StageRelaySetup setup = rig.setup();
    // With no second round of attempts the request log stays put while the loop below goes through
    // it.
    setup.sessionRetryMs = 60000;
    QVERIFY(rig.host.start(setup, &rig.bus.host));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.lines.isEmpty(), 5000);
    QVERIFY(rig.lines.first().text.startsWith(QStringLiteral("audience voting is not available")));
    // Each logged request carries the port it came in on. Comparing that is stricter than looking
    // for the token: even a request without one would fail here.
    for (const QJsonObject &request : rig.relay.requests())
        QCOMPARE(request.value(QStringLiteral("port")).toInt(), rig.relay.port);
}

void TestStageRelay::heartbeat_data()
{
    QTest::addColumn<QByteArray>("steps");
    // Whether the client lets go of the session. A single failed heartbeat is forgiven, two in a
    // row are not.
    QTest::addColumn<bool>("givenUp");
    // A 500 is retried once by the call itself, so one failed heartbeat is two answers.
    QTest::newRow("one failure") << QByteArray("[{\"status\":500},{\"status\":500}]") << false;
    QTest::newRow("two failures") << QByteArray("[{\"status\":500},{\"status\":500},{\"status\":500},{\"status\":500}]")
                                  << true;
    // One step is enough, because 404 and 410 say the session is gone and are not retried. Once
    // the steps are used up, the relay answers normally again.
    QTest::newRow("404") << QByteArray("[{\"status\":404}]") << true;
    QTest::newRow("410") << QByteArray("[{\"status\":410}]") << true;
}

// Both outcomes are checked on the client itself as well as by the activity line: when the client
// gives up, the session id is empty but the code stays; otherwise the id is still s-1.
void TestStageRelay::heartbeat()
{
    RelayRig rig;
    RELAY_READY(rig);
    QFETCH(QByteArray, steps);
    rig.relay.script(QStringLiteral("heartbeat"), QJsonDocument::fromJson(steps).array());
    StageRelaySetup setup = rig.setup();
    // Keeps a new session from being opened before the empty session id has been read.
    setup.sessionRetryMs = 60000;
    QVERIFY(rig.host.start(setup, &rig.bus.host));
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("audience voting is open: code K7Q2")), 1, 5000);
    QFETCH(bool, givenUp);
    const QString stopped = QStringLiteral("the relay stopped answering; tonight carries on without it");
    if (givenUp) {
        QTRY_COMPARE_WITH_TIMEOUT(rig.count(stopped), 1, 6000);
        QString sessionId = QStringLiteral("unread");
        QString code;
        rig.host.onClient([&](km::StageRelayClient *client) {
            sessionId = client->sessionId();
            code = client->sessionCode();
        });
        QVERIFY(sessionId.isEmpty());
        QCOMPARE(code, QStringLiteral("K7Q2")); // the code stays on the wall
    } else {
        // The failed heartbeat accounts for two requests, so the third shows that the client went
        // on with the next one.
        QTRY_VERIFY_WITH_TIMEOUT(rig.relay.requests(QStringLiteral("/heartbeat")).size() >= 3, 6000);
        QCOMPARE(rig.count(stopped), 0);
        QString sessionId;
        rig.host.onClient([&sessionId](km::StageRelayClient *client) { sessionId = client->sessionId(); });
        QCOMPARE(sessionId, QStringLiteral("s-1"));
    }
}

// Takes one poll through its whole life: opened on the bus, announced to the relay, polled,
// counted, cleared, and then left alone.
void TestStageRelay::roundsAndTallies()
{
    RelayRig rig;
    RELAY_READY(rig);
    QVERIFY(rig.host.start(rig.setup(), &rig.bus.host));
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("audience voting is open: code K7Q2")), 1, 5000);
    rig.submit(R"({"v":1,"cmd":"round.open","kind":"poll","spec":{"options":[{"key":"a"},{"key":"b"}]}})");

    // Two ids belong to one round: r-000001 is the bus's and travels as round_ref, rr-1 is the
    // relay's and appears in the paths. Tests must not mix them up.
    QTRY_COMPARE_WITH_TIMEOUT(rig.relay.requests(QStringLiteral("/sessions/s-1/rounds")).size(), 1, 5000);
    const QJsonObject body = rig.relay.requests(QStringLiteral("/sessions/s-1/rounds"))[0]
                                 .value(QStringLiteral("body"))
                                 .toObject();
    QCOMPARE(body.value(QStringLiteral("round_ref")).toString(), QStringLiteral("r-000001"));
    QCOMPARE(body.value(QStringLiteral("kind")).toString(), QStringLiteral("poll"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.relay.requests(QStringLiteral("/stage/v1/rounds/rr-1")).size() >= 2, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.relay.requests(QStringLiteral("/qr")).isEmpty(), 5000); // a new code per round

    auto tally = [&rig] {
        return rig.snapshot().value(QStringLiteral("round")).value(QStringLiteral("tally")).toCompactJson();
    };
    rig.relay.control(QStringLiteral("tally"),
                      {{QStringLiteral("round"), QStringLiteral("rr-1")},
                       {QStringLiteral("tally"), QJsonObject{{QStringLiteral("total"), 2}, {QStringLiteral("a"), 1},
                                                             {QStringLiteral("b"), 1}}}});
    // With two votes the snapshot gives only the total, although the relay sent the counts for a
    // and b too. With three votes, below, the counts per option appear.
    QTRY_COMPARE_WITH_TIMEOUT(tally(), QByteArray("{\"total\":2}"), 5000);
    rig.relay.control(QStringLiteral("tally"),
                      {{QStringLiteral("round"), QStringLiteral("rr-1")},
                       {QStringLiteral("tally"), QJsonObject{{QStringLiteral("total"), 3}, {QStringLiteral("a"), 2},
                                                             {QStringLiteral("b"), 1}}}});
    QTRY_VERIFY_WITH_TIMEOUT(tally().contains("\"a\":2"), 5000);
    QVERIFY(tally().contains("\"total\":3"));

    rig.submit(R"({"v":1,"cmd":"round.clear"})");
    QTRY_COMPARE_WITH_TIMEOUT(rig.relay.requests(QStringLiteral("/stage/v1/rounds/rr-1/close")).size(), 1, 5000);
    // The paths in the order the relay received them, since requests() filtered by path cannot
    // show how two different calls lie to each other.
    QList<QString> order;
    for (const QJsonObject &request : rig.relay.requests())
        order << request.value(QStringLiteral("path")).toString();
    QVERIFY(order.indexOf(QStringLiteral("/stage/v1/rounds/rr-1/clear"))
            < order.indexOf(QStringLiteral("/stage/v1/rounds/rr-1/close")));
    // indexOf gives -1 for a missing entry, which would also be smaller than the position of the
    // close, so the comparison above needs this check beside it.
    QVERIFY(order.indexOf(QStringLiteral("/stage/v1/rounds/rr-1/clear")) >= 0);
    // Polling stops with the round.
    const int polls = rig.relay.requests(QStringLiteral("/stage/v1/rounds/rr-1")).size();
    // Four poll periods of 100 ms, so polling that had not stopped would show up in the count.
    QTest::qWait(400);
    QCOMPARE(rig.relay.requests(QStringLiteral("/stage/v1/rounds/rr-1")).size(), polls);
}

// The reply to closing rr-1 arrives when rr-2 is already open. It must not wipe out the current
// round or stop its polling.
void TestStageRelay::lateCloseKeepsNextRound()
{
    RelayRig rig;
    RELAY_READY(rig);
    StageRelaySetup setup = rig.setup();
    setup.transferTimeoutMs = 5000; // the scripted delays stay below it
    QVERIFY(rig.host.start(setup, &rig.bus.host));
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("audience voting is open: code K7Q2")), 1, 5000);
    rig.relay.script(QStringLiteral("round-close"), {QJsonObject{{QStringLiteral("delay_ms"), 800}}});
    rig.submit(R"({"v":1,"cmd":"round.open","kind":"poll","spec":{}})");
    // A poll for rr-1 proves that the client knows the relay's id, so the close that follows has a
    // round to address.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.relay.requests(QStringLiteral("/stage/v1/rounds/rr-1")).isEmpty(), 5000);
    rig.submit(R"({"v":1,"cmd":"round.close"})");
    QTRY_VERIFY_WITH_TIMEOUT(!rig.relay.requests(QStringLiteral("/rounds/rr-1/close")).isEmpty(), 5000);
    // Opened while the relay is still holding back its answer to the close, which is the overlap
    // this test is about.
    rig.submit(R"({"v":1,"cmd":"round.open","kind":"poll","spec":{}})");
    QTRY_VERIFY_WITH_TIMEOUT(!rig.relay.requests(QStringLiteral("/stage/v1/rounds/rr-2")).isEmpty(), 5000);
    QTest::qWait(1200); // the late close reply of rr-1 has come and gone
    QString roundId;
    rig.host.onClient([&roundId](km::StageRelayClient *client) { roundId = client->serverRoundId(); });
    QCOMPARE(roundId, QStringLiteral("rr-2"));
    // The id alone would not show a round that is known but no longer asked about, so at least
    // three further polls have to follow.
    const int polls = rig.relay.requests(QStringLiteral("/stage/v1/rounds/rr-2")).size();
    QTRY_VERIFY_WITH_TIMEOUT(rig.relay.requests(QStringLiteral("/stage/v1/rounds/rr-2")).size() > polls + 2, 3000);
}

namespace {

// The total is worked out from the counts, so it always fits them: tallyOf(3, 1) has a total of 4.
QJsonObject tallyOf(int a, int b)
{
    return QJsonObject{{QStringLiteral("a"), a}, {QStringLiteral("b"), b}, {QStringLiteral("total"), a + b}};
}

// A round as the relay describes it in its answers, always under rr-1, the relay's id for the
// first round of a session.
QJsonObject relayRound(const QString &phase, const QJsonObject &tally)
{
    return QJsonObject{{QStringLiteral("id"), QStringLiteral("rr-1")}, {QStringLiteral("phase"), phase},
                       {QStringLiteral("tally"), tally}};
}

// QJsonObject compares members without regard to their order, so the results do not depend on how
// the bus arranged them. A value that is not an object, such as a missing tally, comes out as an
// empty object and matches no expected result.
QJsonObject asJson(const StageJson &value)
{
    return QJsonDocument::fromJson(value.toCompactJson()).object();
}

} // namespace

// A poll is open and the relay has counted a=3 b=1. Then the round is closed on the wall while
// its close and its last counts reach the player in every order; however they come, the round
// ends closed, is closed on the relay once, and keeps the last tally the relay gave (the one
// the close answered with, when it answered).
void TestStageRelay::aClosedRoundKeepsItsFinalTally_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QJsonArray>("closeSteps"); // how the relay answers the close
    QTest::addColumn<bool>("stalePoll");        // a poll asked before the close answers after it
    QTest::addColumn<bool>("countedFirst");     // the late vote is polled before the close
    QTest::addColumn<bool>("pushAfter");        // the cloud socket sends an older count after the close
    // How often the wall sends round.close. The relay must see one close whatever the number.
    QTest::addColumn<int>("closes");
    QTest::addColumn<bool>("nextRound");        // the next round opens while the close is on its way
    // The tally the bus has to keep for the round: 4 to 1 where the late vote was learned of in
    // time, 3 to 1 where the relay never told it.
    QTest::addColumn<QJsonObject>("result");

    // The answer to the close carries one vote more for a than the last poll did, 4 where it was
    // 3, so the test can tell which of the two was kept.
    const QJsonArray answers41{QJsonObject{{QStringLiteral("json"), relayRound("closed", tallyOf(4, 1))}}};
    // 800 ms stays under the 1500 ms transfer timeout this test uses, so the answer is late but
    // still counts.
    const QJsonArray late41{QJsonObject{{QStringLiteral("delay_ms"), 800},
                                        {QStringLiteral("json"), relayRound("closed", tallyOf(4, 1))}}};
    QTest::newRow("the close brings a late vote") << "votes" << answers41 << false << false << false << 1 << false
                                                  << tallyOf(4, 1);
    // Nothing is scripted for the close. The late vote is already known from polling, and the
    // close must not lose it.
    QTest::newRow("the late vote polled before the close")
        << "votes" << QJsonArray() << false << true << false << 1 << false << tallyOf(4, 1);
    QTest::newRow("a poll asked before the close lands after it")
        << "votes" << answers41 << true << false << false << 1 << false << tallyOf(4, 1);
    // Only "votes+remote" opens the socket that pushed counts come through.
    QTest::newRow("an older count pushed after the close")
        << "votes+remote" << answers41 << false << false << true << 1 << false << tallyOf(4, 1);
    QTest::newRow("a second close") << "votes" << answers41 << false << false << false << 2 << false << tallyOf(4, 1);
    // The refusal brings no tally, so the last one polled remains.
    QTest::newRow("the relay no longer knows the round")
        << "votes"
        << QJsonArray{QJsonObject{{QStringLiteral("status"), 404},
                                  {QStringLiteral("json"), QJsonObject{{QStringLiteral("error"), QStringLiteral("no such round")}}}}}
        << false << false << false << 1 << false << tallyOf(3, 1);
    QTest::newRow("the close answered late") << "votes" << late41 << false << false << false << 1 << false
                                             << tallyOf(4, 1);
    QTest::newRow("the close answered after the next round opened")
        << "votes" << late41 << false << false << false << 1 << true << tallyOf(4, 1);
    // The client gives the transfer up after 1500 ms and has to settle for the last tally polled.
    QTest::newRow("the close never answered") << "votes" << QJsonArray{QJsonObject{{QStringLiteral("hang"), true}}}
                                              << false << false << false << 1 << false << tallyOf(3, 1);
}

// Opens the poll and waits for 3 to 1, sets up the row's order of events, closes, and waits until
// the client has let go of rr-1. Only then are stragglers allowed to land and the record compared,
// because a wrong count arriving late is what the rows look for.
void TestStageRelay::aClosedRoundKeepsItsFinalTally()
{
    QFETCH(QString, mode);
    QFETCH(QJsonArray, closeSteps);
    QFETCH(bool, stalePoll);
    QFETCH(bool, countedFirst);
    QFETCH(bool, pushAfter);
    QFETCH(int, closes);
    QFETCH(bool, nextRound);
    QFETCH(QJsonObject, result);
    RelayRig rig;
    RELAY_READY(rig);
    StageRelaySetup setup = rig.setup(mode);
    setup.transferTimeoutMs = 1500; // above every scripted delay; the hanging close runs into it
    QVERIFY(rig.host.start(setup, &rig.bus.host));
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("audience voting is open: code K7Q2")), 1, 5000);
    rig.submit(R"({"v":1,"cmd":"round.open","kind":"poll","spec":{"options":[{"key":"a"},{"key":"b"}]}})");
    // Reads the round from the state document and not from the snapshot's "round", which is null
    // once the round is closed.
    const auto record = [&rig] {
        return rig.snapshot().value(QStringLiteral("state")).value(QStringLiteral("doc")).value(QStringLiteral("rounds"))
            .value(QStringLiteral("r-000001"));
    };
    rig.relay.control(QStringLiteral("tally"), {{QStringLiteral("round"), QStringLiteral("rr-1")},
                                                {QStringLiteral("tally"), tallyOf(3, 1)}});
    // The bus must hold 3 to 1 before anything else happens, since rows without a closing tally
    // fall back on it.
    QTRY_COMPARE_WITH_TIMEOUT(asJson(record().value(QStringLiteral("tally"))), tallyOf(3, 1), 5000);
    if (countedFirst) {
        rig.relay.control(QStringLiteral("tally"), {{QStringLiteral("round"), QStringLiteral("rr-1")},
                                                    {QStringLiteral("tally"), tallyOf(4, 1)}});
        QTRY_COMPARE_WITH_TIMEOUT(asJson(record().value(QStringLiteral("tally"))), tallyOf(4, 1), 5000);
    }
    if (!closeSteps.isEmpty())
        rig.relay.script(QStringLiteral("round-close"), closeSteps);
    if (stalePoll) {
        // The next poll answers the count from before the late vote, after the close has.
        const int polls = rig.relay.requests(QStringLiteral("/stage/v1/rounds/rr-1")).size();
        rig.relay.script(QStringLiteral("round-poll"), {QJsonObject{{QStringLiteral("delay_ms"), 600},
                                                                    {QStringLiteral("json"), relayRound("open", tallyOf(3, 1))}}});
        // Two more polls and not one: the first may have left before the script was set, so only
        // the second is sure to have taken the delayed answer.
        QTRY_VERIFY_WITH_TIMEOUT(rig.relay.requests(QStringLiteral("/stage/v1/rounds/rr-1")).size() > polls + 1, 5000);
    }
    // The round is named in the command, so a second close is about the same round even though
    // that one is no longer open.
    for (int n = 0; n < closes; ++n)
        rig.submit(R"({"v":1,"cmd":"round.close","round_id":"r-000001"})");
    if (nextRound)
        rig.submit(R"({"v":1,"cmd":"round.open","kind":"poll","spec":{"options":[{"key":"c"}]}})");
    QTRY_COMPARE_WITH_TIMEOUT(rig.relay.requests(QStringLiteral("/stage/v1/rounds/rr-1/close")).size(), 1, 5000);
    // Whatever the close brings has come: answered, refused, or the transfer given up.
    QTRY_VERIFY_WITH_TIMEOUT([&rig] {
        // The lambda runs again on each try. Any id other than rr-1 will do, because with
        // nextRound the client may already have moved on to the next round.
        QString id;
        rig.host.onClient([&id](km::StageRelayClient *client) { id = client->serverRoundId(); });
        return id != QLatin1String("rr-1");
    }(), 5000);
    if (stalePoll)
        QTest::qWait(800); // the stale poll's answer has landed
    if (pushAfter) {
        // Pushed counts name the round by the bus's id, r-000001, not by rr-1. The count is the
        // one from before the late vote.
        const QJsonObject older{{QStringLiteral("t"), QStringLiteral("evt")}, {QStringLiteral("evt"), QStringLiteral("tally")},
                                {QStringLiteral("round_ref"), QStringLiteral("r-000001")},
                                {QStringLiteral("tally"), tallyOf(3, 1)}};
        rig.relay.push({older});
        QTRY_VERIFY_WITH_TIMEOUT(!rig.relay.frames().isEmpty(), 5000);
        // Without this pause the comparison below could pass before the client had even read the
        // push.
        QTest::qWait(500);
    }

    QTRY_COMPARE_WITH_TIMEOUT(asJson(record().value(QStringLiteral("tally"))), result, 5000);
    const StageJson closed = record();
    QCOMPARE(closed.value(QStringLiteral("phase")).toString(), QStringLiteral("closed"));
    const StageJson snapshot = rig.snapshot();
    if (nextRound) {
        // The close that came back late must not have closed the next round or taken its place.
        QCOMPARE(snapshot.value(QStringLiteral("state")).value(QStringLiteral("doc")).value(QStringLiteral("open_round"))
                     .toString(),
                 QStringLiteral("r-000002"));
    } else {
        QCOMPARE(snapshot.value(QStringLiteral("round")).kind, StageJson::Null);
    }
    QCOMPARE(rig.relay.requests(QStringLiteral("/stage/v1/rounds/rr-1/close")).size(), 1);
    // The bus said the round closed once per close, and every tally it announced for the round
    // after that is the result.
    int closedEvents = 0;
    // The events are gone through in the order the bus sent them, so once a "closed" has been
    // counted, whatever follows for this round came after it. Events of the next round are
    // skipped.
    for (const StageJson &event : rig.bus.ofKind(QStringLiteral("round"))) {
        if (event.value(QStringLiteral("round_id")).toString() != QLatin1String("r-000001"))
            continue;
        const QString phase = event.value(QStringLiteral("phase")).toString();
        closedEvents += phase == QLatin1String("closed") ? 1 : 0;
        if (closedEvents > 0 && phase == QLatin1String("tally"))
            QCOMPARE(asJson(event.value(QStringLiteral("tally"))), result);
    }
    QCOMPARE(closedEvents, closes);
}

// The wall opens a second round while the relay has not yet answered for the first. The client
// cannot close a round whose id it does not know, so it has to wait for rr-1, close it, and then
// open the round the wall shows now.
void TestStageRelay::roundOpenedWhileOpenInFlight()
{
    RelayRig rig;
    RELAY_READY(rig);
    StageRelaySetup setup = rig.setup();
    setup.transferTimeoutMs = 5000; // the scripted delays stay below it
    QVERIFY(rig.host.start(setup, &rig.bus.host));
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("audience voting is open: code K7Q2")), 1, 5000);
    rig.relay.script(QStringLiteral("round-open"), {QJsonObject{{QStringLiteral("delay_ms"), 600}}});
    rig.submit(R"({"v":1,"cmd":"round.open","kind":"poll","spec":{}})");
    // The second round may be opened only after the first request has reached the relay, otherwise
    // there would be nothing in flight.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.relay.requests(QStringLiteral("/sessions/s-1/rounds")).isEmpty(), 5000);
    // The kind differs from the first round's, so the second request can be shown to describe the
    // new round and not the old one again.
    rig.submit(R"({"v":1,"cmd":"round.open","kind":"score","spec":{}})");

    // The stale relay round is closed and the wall's current round is opened after all.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.relay.requests(QStringLiteral("/stage/v1/rounds/rr-1/close")).isEmpty(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.relay.requests(QStringLiteral("/sessions/s-1/rounds")).size(), 2, 5000);
    const QJsonObject second =
        rig.relay.requests(QStringLiteral("/sessions/s-1/rounds"))[1].value(QStringLiteral("body")).toObject();
    QCOMPARE(second.value(QStringLiteral("round_ref")).toString(), QStringLiteral("r-000002"));
    QCOMPARE(second.value(QStringLiteral("kind")).toString(), QStringLiteral("score"));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.relay.requests(QStringLiteral("/stage/v1/rounds/rr-2")).isEmpty(), 5000);
    QVERIFY(rig.relay.requests(QStringLiteral("/stage/v1/rounds/rr-1")).isEmpty()); // never polled
}

// A round id goes into paths such as /stage/v1/rounds/rr-1/close, so one with slashes must be
// turned down. The round goes on at the wall without the relay.
void TestStageRelay::roundIdThatWouldSteerPaths()
{
    RelayRig rig;
    RELAY_READY(rig);
    QVERIFY(rig.host.start(rig.setup(), &rig.bus.host));
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("audience voting is open: code K7Q2")), 1, 5000);
    // The round_ref is the right one, so the id is the only thing in this answer that can be
    // objected to.
    rig.relay.script(QStringLiteral("round-open"),
                     {QJsonObject{{QStringLiteral("json"), QJsonObject{{QStringLiteral("id"), QStringLiteral("../sessions/s-1")},
                                                                       {QStringLiteral("round_ref"), QStringLiteral("r-000001")}}}}});
    rig.submit(R"({"v":1,"cmd":"round.open","kind":"poll","spec":{}})");
    QTRY_COMPARE_WITH_TIMEOUT(
        rig.count(QStringLiteral("the audience could not be asked (the server answered with a round id this player will "
                                 "not use); the round is open on the wall and the operator sets the result")),
        1, 5000);
    // The close gives the client an occasion to address the relay's round, and half a second to do
    // it. Opening goes to /sessions/s-1/rounds and so does not match the prefix checked below.
    rig.submit(R"({"v":1,"cmd":"round.close"})");
    QTest::qWait(500);
    for (const QJsonObject &request : rig.relay.requests())
        QVERIFY2(!request.value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/stage/v1/rounds")),
                 qPrintable(request.value(QStringLiteral("path")).toString()));
}

// Sends a handful of messages over the socket at once and follows them both ways: acks and the
// pong back to the relay, the log line to the activity signal, the page command to the bus.
void TestStageRelay::cloudRemote()
{
    RelayRig rig;
    RELAY_READY(rig);
    QVERIFY(rig.host.start(rig.setup(QStringLiteral("votes+remote")), &rig.bus.host));
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("the cloud remote is connected")), 1, 5000);
    // The relay logs each attempt to open a socket; the first shows the role, the session and the
    // token the client presented.
    const QJsonObject upgrade =
        rig.relay.control(QStringLiteral("log")).value(QStringLiteral("sockets")).toArray().first().toObject();
    QCOMPARE(upgrade.value(QStringLiteral("query")).toString(), QStringLiteral("role=wall&session=s-1"));
    QCOMPARE(upgrade.value(QStringLiteral("headers")).toObject().value(QStringLiteral("Authorization")).toString(),
             QStringLiteral("Bearer T"));

    // In order: a valid command, a ping, a page command without its page, a log line, and a log
    // line with no text.
    rig.relay.push({QJsonObject{{QStringLiteral("t"), QStringLiteral("cmd")}, {QStringLiteral("v"), 1},
                                {QStringLiteral("cmd"), QStringLiteral("page")},
                                {QStringLiteral("page"), QStringLiteral("intro")}, {QStringLiteral("id"), QStringLiteral("c1")}},
                    QJsonObject{{QStringLiteral("t"), QStringLiteral("cmd")}, {QStringLiteral("v"), 1},
                                {QStringLiteral("cmd"), QStringLiteral("ping")},
                                {QStringLiteral("nonce"), QStringLiteral("abc")}, {QStringLiteral("id"), QStringLiteral("p1")}},
                    QJsonObject{{QStringLiteral("t"), QStringLiteral("cmd")}, {QStringLiteral("v"), 1},
                                {QStringLiteral("cmd"), QStringLiteral("page")}, {QStringLiteral("id"), QStringLiteral("bad")}},
                    QJsonObject{{QStringLiteral("t"), QStringLiteral("evt")}, {QStringLiteral("evt"), QStringLiteral("log")},
                                {QStringLiteral("text"), QStringLiteral("hello from afar")}},
                    QJsonObject{{QStringLiteral("t"), QStringLiteral("evt")}, {QStringLiteral("evt"), QStringLiteral("log")},
                                {QStringLiteral("text"), QString()}}});
    // Gives the first ack for an id, or an empty object while there is none, which the wait below
    // uses as its condition.
    auto ackOf = [&rig](const QString &id) {
        for (const QJsonObject &frame : rig.relay.frames())
            if (frame.value(QStringLiteral("evt")).toString() == QLatin1String("ack")
                && frame.value(QStringLiteral("id")).toString() == id)
                return frame;
        return QJsonObject();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!ackOf(QStringLiteral("c1")).isEmpty(), 5000);
    QVERIFY(ackOf(QStringLiteral("c1")).value(QStringLiteral("ok")).toBool());
    // The default of true makes a missing ack or a missing "ok" fail the check, where toBool()
    // alone would pass it as a refusal.
    QVERIFY(!ackOf(QStringLiteral("bad")).value(QStringLiteral("ok")).toBool(true));
    QCOMPARE(ackOf(QStringLiteral("bad")).value(QStringLiteral("err")).toString(), QStringLiteral("err.args"));
    // The pong goes out before its ack.
    const QList<QJsonObject> frames = rig.relay.frames();
    // Starting at -1 lets the check after the loop tell a frame that never came from one in the
    // wrong place.
    int pongAt = -1;
    int ackAt = -1;
    for (int i = 0; i < frames.size(); ++i) {
        if (frames[i].value(QStringLiteral("evt")).toString() == QLatin1String("pong")) {
            QCOMPARE(frames[i].value(QStringLiteral("nonce")).toString(), QStringLiteral("abc"));
            pongAt = i;
        }
        if (frames[i].value(QStringLiteral("id")).toString() == QLatin1String("p1"))
            ackAt = i;
    }
    QVERIFY(pongAt >= 0 && ackAt > pongAt);
    QCOMPARE(rig.count(QStringLiteral("relay: hello from afar")), 1);
    // A log event with empty text must not produce a bare prefix in the activity lines.
    QCOMPARE(rig.count(QStringLiteral("relay: ")), 0);

    // The page command reached the bus from the cloud remote.
    bool logged = false;
    const StageJson snapshot = rig.snapshot(); // value() answers a reference into it
    // The bus's own log has to name the sender together with the command, so both are looked for
    // in one entry.
    for (const StageJson &entry : snapshot.value(QStringLiteral("log")).items)
        logged = logged || (entry.toCompactJson().contains("cloud remote") && entry.toCompactJson().contains("page intro"));
    QVERIFY(logged);
}

// Checks the limits on what the relay may send: the rate of commands, the number of snapshots, and
// the size of a message. After each excess the socket has to go on working.
void TestStageRelay::cloudRemoteLimits()
{
    RelayRig rig;
    RELAY_READY(rig);
    QVERIFY(rig.host.start(rig.setup(QStringLiteral("votes+remote")), &rig.bus.host));
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("the cloud remote is connected")), 1, 5000);

    QJsonArray burst;
    // 25 commands in one push: the first 20 take the burst; what follows within the next
    // 100 ms (one token's refill) is refused. Thirty hellos in the middle are not counted.
    for (int i = 1; i <= 25; ++i) {
        burst.append(fogCommand(QStringLiteral("k%1").arg(i)));
        if (i == 10) // hellos and pings in between are not counted
            for (int h = 0; h < 30; ++h)
                burst.append(QJsonObject{{QStringLiteral("t"), QStringLiteral("cmd")}, {QStringLiteral("v"), 1},
                                         {QStringLiteral("cmd"), QStringLiteral("hello")},
                                         {QStringLiteral("role"), QStringLiteral("operator")},
                                         {QStringLiteral("name"), QStringLiteral("afar")},
                                         {QStringLiteral("id"), QStringLiteral("h%1").arg(h)}});
    }
    rig.relay.push(burst);
    // Adds the number of snapshot frames to the acks under "#snapshots", which cannot clash with
    // the ids k1 to k25 and h0 to h29. A snapshot is recognised by having both a "player" and a
    // "log" member.
    auto acks = [&rig] {
        QHash<QString, QJsonObject> byId = rig.acks();
        int snapshots = 0;
        for (const QJsonObject &frame : rig.relay.frames())
            if (frame.contains(QStringLiteral("player")) && frame.contains(QStringLiteral("log")))
                ++snapshots;
        byId.insert(QStringLiteral("#snapshots"), QJsonObject{{QStringLiteral("n"), snapshots}});
        return byId;
    };
    QTRY_VERIFY_WITH_TIMEOUT(acks().contains(QStringLiteral("k25")) && acks().contains(QStringLiteral("k20")), 5000);
    QTest::qWait(200);
    const auto seen = acks();
    for (int i = 1; i <= 20; ++i)
        QVERIFY2(seen.value(QStringLiteral("k%1").arg(i)).value(QStringLiteral("ok")).toBool(), qPrintable(QString::number(i)));
    int refused = 0;
    for (int i = 21; i <= 25; ++i)
        refused += seen.value(QStringLiteral("k%1").arg(i)).value(QStringLiteral("err")).toString()
                           == QLatin1String("err.rate")
                       ? 1
                       : 0;
    // Five commands lie beyond the burst. If reading them takes a while, a token or two may come
    // back and let some through, so three refusals are enough.
    QVERIFY2(refused >= 3, qPrintable(QString::number(refused)));
    for (int h = 0; h < 30; ++h)
        QVERIFY(seen.value(QStringLiteral("h%1").arg(h)).value(QStringLiteral("ok")).toBool());
    // Hellos while a snapshot is on its way share it: one, or a few when the frames arrive in
    // several reads. How many reads the push takes is the machine's load (22 were seen beside
    // a whole parallel run), so the check is the sharing itself: never one each of the thirty.
    const int snapshots = seen.value(QStringLiteral("#snapshots")).value(QStringLiteral("n")).toInt();
    QVERIFY2(snapshots >= 1 && snapshots < 30, qPrintable(QString::number(snapshots)));
    // Several commands were refused, but the operator is told once and not once per command.
    QCOMPARE(rig.count(QStringLiteral("the cloud remote is sending faster than the relay allows; some commands were "
                                      "refused")),
             1);

    // Too big: 65537 bytes is ignored with a warning, 65536 is read; 2 MiB never gets assembled.
    const QString prefix = QStringLiteral("{\"t\":\"evt\",\"evt\":\"log\",\"text\":\"");
    const QString suffix = QStringLiteral("\"}");
    // The frame is 31 characters before the text and 2 after it, so 65503 fill characters make
    // exactly 65536. All are ASCII, so characters and UTF-8 bytes agree.
    const QString exact = prefix + QString(65536 - prefix.size() - suffix.size(), QLatin1Char('x')) + suffix;
    QCOMPARE(exact.toUtf8().size(), 65536);
    const QString over = prefix + QString(65537 - prefix.size() - suffix.size(), QLatin1Char('z')) + suffix;
    // The one that is too big goes first. Messages arrive in order, so by the time the line of the
    // second shows up, the first has been dealt with.
    rig.relay.push({over, exact});
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("relay: ") + QString(65536 - prefix.size() - suffix.size(),
                                                                             QLatin1Char('x'))),
                              1, 5000);
    QCOMPARE(rig.count(QStringLiteral("a message from the relay was too big and was ignored")), 1);
    // Past the warning's second, a 2 MiB message: the socket's own limit throws it away unread
    // (handed over whole, it would warn a second time), and the socket goes on serving.
    QTest::qWait(1100);
    rig.relay.push({QJsonObject{{QStringLiteral("filler_bytes"), 2 * 1024 * 1024}}});
    // Qt either drops the message or closes with "too much data" (then the socket comes back
    // after the backoff); either way a ping is answered again soon.
    auto pongs = [&rig] {
        int n = 0;
        for (const QJsonObject &frame : rig.relay.frames())
            n += frame.value(QStringLiteral("nonce")).toString() == QLatin1String("after") ? 1 : 0;
        return n;
    };
    QElapsedTimer waited;
    waited.start();
    // The ping is repeated because one sent while the socket is away may never be answered.
    while (pongs() == 0 && waited.elapsed() < 8000) {
        rig.relay.push({QJsonObject{{QStringLiteral("t"), QStringLiteral("cmd")}, {QStringLiteral("v"), 1},
                                    {QStringLiteral("cmd"), QStringLiteral("ping")},
                                    {QStringLiteral("nonce"), QStringLiteral("after")},
                                    {QStringLiteral("id"), QStringLiteral("p9")}}});
        QTest::qWait(300);
    }
    QVERIFY(pongs() >= 1);
    QCOMPARE(rig.count(QStringLiteral("a message from the relay was too big and was ignored")), 1);
    // Begins at -1, outside the accepted range, so the check also fails if the lambda did not run.
    // At most one snapshot request may still be open, however many hellos asked.
    int pending = -1;
    rig.host.onClient([&pending](km::StageRelayClient *client) { pending = client->pendingSnapshotCount(); });
    QVERIFY(pending >= 0 && pending <= 1);
}

// The cloud remote's command bucket refills on the client's own clock: held still, it lets
// exactly its burst of 20 through; moved on two seconds, it is full again, however little
// real time has passed.
void TestStageRelay::commandBucketRefillsOnTheClientClock()
{
    RelayRig rig;
    RELAY_READY(rig);
    QVERIFY(rig.host.start(rig.setup(QStringLiteral("votes+remote")), &rig.bus.host));
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("the cloud remote is connected")), 1, 5000);
    rig.holdClock();
    // Sends the commands as one push and waits for the last one's ack. A timeout leaves only this
    // lambda, so the comparisons after it still run.
    auto burst = [&rig](int first, int last) {
        QJsonArray frames;
        for (int i = first; i <= last; ++i)
            frames.append(fogCommand(QStringLiteral("k%1").arg(i)));
        rig.relay.push(frames);
        QTRY_VERIFY_WITH_TIMEOUT(rig.acks().contains(QStringLiteral("k%1").arg(last)), 5000);
    };
    // Counts the commands answered with ok; refused ones and ones without an answer count as not
    // passed.
    auto passed = [&rig](int first, int last) {
        const QHash<QString, QJsonObject> seen = rig.acks();
        int n = 0;
        for (int i = first; i <= last; ++i)
            n += seen.value(QStringLiteral("k%1").arg(i)).value(QStringLiteral("ok")).toBool() ? 1 : 0;
        return n;
    };
    burst(1, 25);
    QTest::qWait(200); // every answer of the burst is in
    // Taken together the two checks say that exactly 20 passed and that they were the first 20, so
    // commands are refused in the order they come.
    QCOMPARE(passed(1, 25), 20);
    QCOMPARE(passed(1, 20), 20);
    // At one token per 100 ms, 2000 ms brings back 20, which fills the bucket again.
    rig.clockMs = rig.clockMs + 2000;
    burst(26, 50);
    QTest::qWait(200);
    QCOMPARE(passed(26, 45), 20);
    QCOMPARE(passed(46, 50), 0);
}

// A cloud remote keeping to its rate is not refused for a stage thread that was held up
// meanwhile: each command counts when the relay socket read it.
void TestStageRelay::cloudCommandsCountWhenTheSocketReadThem()
{
    RelayRig rig;
    RELAY_READY(rig);
    rig.bus.followMonotonicClock();
    QVERIFY(rig.host.start(rig.setup(QStringLiteral("votes+remote")), &rig.bus.host));
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("the cloud remote is connected")), 1, 5000);
    // The client's own bucket (ten a second) is moved on by hand, so only the bus can refuse.
    rig.holdClock();
    // The stage stands still from here on, while the socket goes on reading. The commands pile up
    // and reach the bus together once it is released.
    rig.bus.holdStage();
    // 44 commands at least 50 ms apart: within the bus's twenty a second for one sender, and
    // four more than its bucket holds when they all reach it at once.
    const int sent = 44;
    for (int i = 0; i < sent; ++i) {
        rig.relay.push({fogCommand(QStringLiteral("d%1").arg(i))});
        // 100 ms are worth one token at ten a second, so each command's token is replaced before
        // the next one comes and the client itself never refuses.
        rig.clockMs = rig.clockMs + 100;
        QTest::qWait(50);
    }
    rig.bus.releaseStage();
    // The held-up commands are worked off only now, so the number of acks is awaited before the
    // refusals are looked at.
    QTRY_COMPARE_WITH_TIMEOUT(rig.bus.acks().size(), sent, 10000);
    QCOMPARE(rig.bus.refusals(), QStringList());
    // Every answer went back to the relay.
    QTRY_COMPARE_WITH_TIMEOUT(rig.acks().size(), sent, 10000);
    const QHash<QString, QJsonObject> answered = rig.acks();
    for (int i = 0; i < sent; ++i)
        QVERIFY2(answered.value(QStringLiteral("d%1").arg(i)).value(QStringLiteral("ok")).toBool(),
                 qPrintable(QString::number(i)));
}

// A count pushed over the socket has to reach the bus without a poll, and once it has, the client
// polls at the slower rate.
void TestStageRelay::pushedTallies()
{
    RelayRig rig;
    RELAY_READY(rig);
    QVERIFY(rig.host.start(rig.setup(QStringLiteral("votes+remote")), &rig.bus.host));
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("the cloud remote is connected")), 1, 5000);
    rig.submit(R"({"v":1,"cmd":"round.open","kind":"poll","spec":{}})");
    QTRY_VERIFY_WITH_TIMEOUT(!rig.relay.requests(QStringLiteral("/stage/v1/rounds/rr-1")).isEmpty(), 5000);
    auto tally = [&rig] {
        return rig.snapshot().value(QStringLiteral("round")).value(QStringLiteral("tally")).toCompactJson();
    };
    // Another round's tally changes nothing; the current round's reaches the bus, and polling
    // slows down (pushed poll time 1000 ms against 100 ms). A poll answer asked for before the
    // push can land after it and put this rig's unchanging poll tally back, so on a busy machine
    // the same push is sent again until the bus reads it.
    const auto pushTallies = [&rig] {
        // The count for a round that does not exist comes first and differs from the second, 5
        // against 4, so taking it by mistake would be visible.
        rig.relay.push({QJsonObject{{QStringLiteral("t"), QStringLiteral("evt")}, {QStringLiteral("evt"), QStringLiteral("tally")},
                                    {QStringLiteral("round_ref"), QStringLiteral("r-000009")},
                                    {QStringLiteral("tally"), QJsonObject{{QStringLiteral("total"), 5}, {QStringLiteral("a"), 5}}}},
                        QJsonObject{{QStringLiteral("t"), QStringLiteral("evt")}, {QStringLiteral("evt"), QStringLiteral("tally")},
                                    {QStringLiteral("round_ref"), QStringLiteral("r-000001")},
                                    {QStringLiteral("tally"), QJsonObject{{QStringLiteral("total"), 4}, {QStringLiteral("a"), 4}}}}});
    };
    QElapsedTimer pushing;
    pushing.start();
    // Compares the exact text, including the order of the members. The total of 4 is high enough
    // for the count of a to be shown.
    while (tally() != QByteArray("{\"total\":4,\"a\":4}") && pushing.elapsed() < 5000) {
        pushTallies();
        QTest::qWait(250);
    }
    QTRY_COMPARE_WITH_TIMEOUT(tally(), QByteArray("{\"total\":4,\"a\":4}"), 5000);
    const int before = rig.relay.requests(QStringLiteral("/stage/v1/rounds/rr-1")).size();
    // 800 ms are shorter than the slow period of 1000 ms, so one poll at most can fall into them;
    // at the fast rate there would be about eight.
    QTest::qWait(800);
    QVERIFY(rig.relay.requests(QStringLiteral("/stage/v1/rounds/rr-1")).size() <= before + 1);
}

// Covers both ways of being without a socket: refused while connecting, and dropped when already
// connected. In both cases the client has to come back by itself.
void TestStageRelay::cloudRemoteReconnects()
{
    RelayRig rig;
    RELAY_READY(rig);
    // Has to be set before the start, because the socket is opened as soon as there is a session.
    rig.relay.control(QStringLiteral("refuse"), {{QStringLiteral("count"), 2}});
    QVERIFY(rig.host.start(rig.setup(QStringLiteral("votes+remote")), &rig.bus.host));
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("the cloud remote is connected")), 1, 5000);
    // Two refused attempts and the one that succeeded.
    QCOMPARE(rig.relay.control(QStringLiteral("log")).value(QStringLiteral("sockets")).toArray().size(), 3);
    rig.relay.control(QStringLiteral("drop"));
    QTRY_COMPARE_WITH_TIMEOUT(
        rig.count(QStringLiteral("the cloud remote dropped; the show and every other control surface are unaffected")), 1,
        5000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("the cloud remote is connected")), 2, 5000);
    // The next drop is told again at once: a connect forgets the warning time.
    rig.relay.control(QStringLiteral("drop"));
    QTRY_COMPARE_WITH_TIMEOUT(
        rig.count(QStringLiteral("the cloud remote dropped; the show and every other control surface are unaffected")), 2,
        5000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("the cloud remote is connected")), 3, 5000);
}

// Stops the host while the relay keeps silent on the closing request. The shutdown has to end
// within its own time, send nothing further, and still clear away the picture and the vote data.
void TestStageRelay::shutdownAgainstSilentRelay()
{
    RelayRig rig;
    RELAY_READY(rig);
    StageRelaySetup setup = rig.setup();
    setup.transferTimeoutMs = 5000; // the scripted delays stay below it
    QVERIFY(rig.host.start(setup, &rig.bus.host));
    QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("audience voting is open: code K7Q2")), 1, 5000);
    QStringList pictures;
    // The file names are taken while the client still exists; after stop() only the copy is left
    // to check the disk with.
    rig.host.onClient([&pictures](km::StageRelayClient *client) { pictures = client->qrFiles(); });
    QCOMPARE(pictures.size(), 1);
    QVERIFY(QFileInfo::exists(pictures.first()));
    rig.relay.script(QStringLiteral("close"), {QJsonObject{{QStringLiteral("hang"), true}}});

    // A round opened on the wall during the close wait must not reach the relay.
    km::StageCommand open;
    // Parsed on the test's thread, before the other thread starts, so a failing QVERIFY can still
    // leave the test at this point.
    QVERIFY(km::StageCommand::fromEnvelope(StageJson::parse(R"({"v":1,"cmd":"round.open","kind":"poll","spec":{}})"),
                                           km::SourceStdin, &open));
    km::StageBus *bus = rig.bus.host.bus();
    // stop() blocks the test's thread, so the round has to be opened from another one. The pointer
    // and the command are captured by value and do not depend on this function's locals.
    std::thread late([bus, open] {
        // 400 ms lie well inside the 1400 ms or more that stop() is expected to wait for the
        // relay.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        QMetaObject::invokeMethod(bus, "submit", Qt::QueuedConnection, Q_ARG(km::StageCommand, open));
    });
    QElapsedTimer timer;
    timer.start();
    rig.host.stop();
    const qint64 took = timer.elapsed();
    // Joined before the first check that can return early, because destroying a std::thread that
    // is still joinable ends the program.
    late.join();
    // The upper bound is half the 5000 ms transfer timeout, so stop() has to have a limit of its
    // own. The lower bound shows that it did give the relay time to answer.
    QVERIFY2(took >= 1400 && took < 2500, qPrintable(QString::number(took)));
    QVERIFY(rig.relay.requests(QStringLiteral("/sessions/s-1/rounds")).isEmpty());
    QVERIFY(rig.relay.requests(QStringLiteral("/qr")).isEmpty());
    QVERIFY(!QFileInfo::exists(pictures.first()));
    // One request only: a close that is not answered is not tried again during shutdown.
    QCOMPARE(rig.relay.requests(QStringLiteral("/sessions/s-1/close")).size(), 1);
    // The bus outlives the host and must not go on showing a code nobody can vote with. The
    // removal reaches it through its own thread, hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(rig.snapshot().value(QStringLiteral("vote")).kind == StageJson::Null, 5000);
}

KM_TEST(TestStageRelay, "tst_stagerelay")
#include "tst_stagerelay.moc"
