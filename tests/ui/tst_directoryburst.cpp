/*
 * Runs one real player process on loopback and floods a directory object in the test process with
 * made-up discovery answers. Setup starts the player, probes it over a plain UDP socket and keeps
 * the id from its answer, which each data row then looks for. In a row the directory probes both
 * the player and a socket of the test's own, and the sender address of that probe tells the socket
 * where to send its burst. The row passes when the player's heard time moves past the one read
 * after the burst and the list stays within its limit.
 */
#include "kmtest.h"
#include "testfiles.h"

#include "../dmx/loopbacknet.h"
#include "ui/stageremotedirectory.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>

using km::ui::HeardPlayer;
using km::ui::StageRemoteDirectory;

// The directory of remote players beside a real player that answers its probes, while a
// hostile peer bursts discovery answers at it: however many arrive, the directory keeps
// reading, and the real player stays listed. In a network namespace of the test's own.
class TestDirectoryBurst : public QObject {
    Q_OBJECT

    bool m_ownNetwork = false;
    QString m_why;
    QTemporaryDir m_dir;
    // Declared after m_dir and so destroyed before it: QProcess's destructor ends a player that
    // still runs before the directory holding its home and state is removed.
    QProcess m_player;
    QString m_playerId;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void realPlayerStaysListed_data();
    void realPlayerStaysListed();
};

namespace {

constexpr int kDiscoveryPort = 7781;

// Both places of %1 take n, so 7 gives the name Fake 7 and the id fake-7: each answer stands for a
// player of its own, and the id's prefix is what the test counts by.
QByteArray fakeAnswer(int n)
{
    return QStringLiteral(R"({"proto":"kmstage1","name":"Fake %1","show":"S","port":7790,"id":"fake-%1"})")
        .arg(n)
        .toUtf8();
}

} // namespace

void TestDirectoryBurst::initTestCase()
{
    // Before any thread starts: the namespace call refuses a process with threads.
    m_ownNetwork = km::test::enterOwnNetwork(&m_why);
    if (!m_ownNetwork)
        QSKIP(qPrintable(QStringLiteral("no network namespace of our own here: ") + m_why));

    // The real player with the stage app fixture: its LAN remote answers discovery probes.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_player.setProcessEnvironment(env);
    // Nothing here reads the player's output, so it goes to the null device instead of piling up
    // in QProcess.
    m_player.setStandardOutputFile(QProcess::nullDevice());
    m_player.setStandardErrorFile(QProcess::nullDevice());
    m_player.start(km::test::playerPath(), {km::test::dataPath(QStringLiteral("shows/stage-app")), QStringLiteral("--output"),
                                            QStringLiteral("null"), QStringLiteral("--stage-state"),
                                            m_dir.filePath(QStringLiteral("state"))});
    QVERIFY2(m_player.waitForStarted(10000), qPrintable(m_player.errorString()));
    QUdpSocket ask;
    QVERIFY(ask.bind(QHostAddress(QStringLiteral("127.0.0.9")), 0));
    QElapsedTimer waited;
    waited.start();
    QByteArray answer;
    // A probe sent before the player listens is lost, so one goes out again after each 1100 ms
    // without an answer; the 20 s are checked between waits, which allows about 19 probes.
    while (answer.isEmpty() && waited.elapsed() < 20000) {
        ask.writeDatagram("KMSTAGE?1", QHostAddress::LocalHost, kDiscoveryPort);
        if (QTest::qWaitFor([&] { return ask.hasPendingDatagrams(); }, 1100))
            answer = ask.receiveDatagram().data();
    }
    QVERIFY2(!answer.isEmpty(), "the player never answered a discovery probe");
    const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("\"id\":\"([^\"]+)\"")).match(QString::fromUtf8(answer));
    QVERIFY2(id.hasMatch(), answer.constData());
    m_playerId = id.captured(1);
}

void TestDirectoryBurst::cleanupTestCase()
{
    if (m_player.state() == QProcess::NotRunning)
        return;
    m_player.write("quit\n");
    m_player.closeWriteChannel();
    if (!m_player.waitForFinished(15000))
        m_player.kill();
}

void TestDirectoryBurst::realPlayerStaysListed_data()
{
    QTest::addColumn<int>("answers");
    QTest::addColumn<int>("perBurst");
    QTest::newRow("200 in one burst") << 200 << 200;
    // 40 bursts of 500, with a turn of the event loop after each.
    QTest::newRow("20,000 from distinct players") << 20000 << 500;
}

void TestDirectoryBurst::realPlayerStaysListed()
{
    QFETCH(int, answers);
    QFETCH(int, perBurst);
    // The hostile peer is a probe target too, so it learns where the directory listens.
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
    StageRemoteDirectory directory;
    // A store for each row (store-200, store-20000), so that one row's directory does not open
    // what the other's kept.
    directory.openStore(m_dir.filePath(QStringLiteral("store-%1").arg(answers)));
    directory.setProbeTargetsForTesting({{QStringLiteral("127.0.0.1"), kDiscoveryPort}, {QStringLiteral("127.0.0.3"), peer.localPort()}});
    directory.setDiscovering(true);
    QVERIFY2(QTest::qWaitFor([&] { return directory.heardPlayers().contains(m_playerId); }, 5000),
             "the directory did not hear the player before the burst");
    QVERIFY(QTest::qWaitFor([&] { return peer.hasPendingDatagrams(); }, 5000));
    const QNetworkDatagram probe = peer.receiveDatagram();
    QCOMPARE(probe.data(), QByteArray("KMSTAGE?1"));

    // The outer loop has no step of its own: sent is raised by the inner one and numbers the fakes
    // across bursts, so no id comes twice within a data row. The short wait lets Qt deliver events
    // between bursts.
    for (int sent = 0; sent < answers;) {
        for (int i = 0; i < perBurst && sent < answers; ++i, ++sent)
            peer.writeDatagram(fakeAnswer(sent), probe.senderAddress(), quint16(probe.senderPort()));
        QTest::qWait(5);
    }
    const qint64 burstEnd = directory.heardPlayers().value(m_playerId).heardMs;
    int fakes = 0;
    for (const HeardPlayer &heard : directory.heardPlayers())
        fakes += heard.id.startsWith(QLatin1String("fake-")) ? 1 : 0;
    // Without this a directory that dropped the whole burst would pass the checks below.
    QVERIFY2(fakes > 0, "none of the burst was read");

    // The player answers every probe, one every two seconds: heard again after the burst.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const auto heard = directory.heardPlayers();
                     return heard.contains(m_playerId) && heard.value(m_playerId).heardMs > burstEnd;
                 },
                 3 * StageRemoteDirectory::kProbeIntervalMs),
             qPrintable(QStringLiteral("the player was not heard after the burst (%1 fakes listed)").arg(fakes)));
    QVERIFY(directory.heardPlayers().size() <= StageRemoteDirectory::kMaxHeard);
    qInfo("%d answers, %d listed from them, the player heard again after the burst", answers, fakes);
}

KM_TEST(TestDirectoryBurst, "tst_directoryburst")
#include "tst_directoryburst.moc"
