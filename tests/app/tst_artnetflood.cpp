#include "arrivaltimes.h"
#include "kmtest.h"
#include "testfiles.h"
#include "artnetnode.h"

#include "../dmx/loopbacknet.h"
#include "../dmx/pollflood.h"

#include "dmx/plugins/artnet/artnetcontroller.h"
#include "dmx/plugins/artnet/artnetpacketcodec.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QUdpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace km::test;

// The real player showing the demo over Art-Net while a sender on the same network pushes
// ArtPoll at it as fast as it can: the frames on the wire and the once-a-second status lines
// must be what they are without the flood, and the sender is answered only a few times a
// second. Everything runs in a network namespace of the test's own.
class TestArtNetFlood : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void showRunsThroughAPollFlood();
    void framesKeepTimeThroughATodDataFloodWithASlowStandardError();
};

namespace {

constexpr int kRunMs = 4000;
constexpr int kFloodPerSecond = 100000;
const char kFlooder[] = "127.0.0.3";
const char kNode[] = "127.0.0.2";

struct Outcome {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QList<double> statusSongSeconds; // the song time each status line gives
    QHash<int, int> changedFrames;   // per Port-Address
    double floodPerSecond = 0;
    double floodSeconds = 0;
    int replies = 0;
};

Outcome playDemo(bool flood, QString *why)
{
    Outcome outcome;
    ChangedFrameCounter node;
    if (!node.listen(kNode, why))
        return outcome;

    PollFlood flooder(kFlooder, kFloodPerSecond);
    if (flood && !flooder.start(why))
        return outcome;

    QProcess player;
    QEventLoop loop;
    QObject::connect(&player, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&player, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    player.start(playerPath(), {sourceDir() + QStringLiteral("/demo/Demo Night at The Anchor"),
                                QStringLiteral("--output"), QStringLiteral("artnet"), QStringLiteral("--line"),
                                QStringLiteral("0"), QStringLiteral("--output-ip"), QLatin1String(kNode),
                                QStringLiteral("--autoplay"), QStringLiteral("--exit-after"),
                                QString::number(kRunMs)});
    player.closeWriteChannel();
    loop.exec();
    if (player.state() != QProcess::NotRunning) {
        player.kill();
        player.waitForFinished(5000);
    } else {
        outcome.finished = player.exitStatus() == QProcess::NormalExit;
        outcome.exitCode = player.exitCode();
    }
    flooder.stop();
    // The last frames (the dark ones at the stop) are on their way.
    QTest::qWait(100);
    outcome.changedFrames = node.changedFrames;
    if (flood) {
        outcome.floodSeconds = flooder.seconds();
        outcome.floodPerSecond = flooder.sentPerSecond();
        outcome.replies = flooder.replies();
    }
    outcome.out = player.readAllStandardOutput();
    outcome.err = player.readAllStandardError();

    static const QRegularExpression status(QStringLiteral("^status: \".*\": playing, t (\\d+\\.\\d)s"));
    for (const QString &line : QString::fromLocal8Bit(outcome.err).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = status.match(line);
        if (match.hasMatch())
            outcome.statusSongSeconds.append(match.captured(1).toDouble());
    }
    return outcome;
}

QString describe(const Outcome &o)
{
    return framesAndSongTimes(o.changedFrames, o.statusSongSeconds);
}

} // namespace

void TestArtNetFlood::initTestCase()
{
    QString why;
    if (!enterOwnNetwork(&why))
        QSKIP(qPrintable(QStringLiteral("no network namespace of our own here: ") + why));
}

void TestArtNetFlood::showRunsThroughAPollFlood()
{
    QString why;
    const Outcome quiet = playDemo(false, &why);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    const Outcome flooded = playDemo(true, &why);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    qInfo("without the flood: %s", qPrintable(describe(quiet)));
    qInfo("with %.0f ArtPoll a second for %.1f s: %s; %d replies to the sender", flooded.floodPerSecond,
          flooded.floodSeconds, qPrintable(describe(flooded)), flooded.replies);

    for (const Outcome *run : {&quiet, &flooded}) {
        QVERIFY2(run->finished && run->exitCode == 0,
                 qPrintable(QStringLiteral("the player did not finish on time (exit %1)\n%2")
                                .arg(run->exitCode)
                                .arg(QString::fromLocal8Bit(run->err.right(2000)))));
        QVERIFY2(run->out.contains("Art-Net: sending on line 0 (127.0.0.1) to 127.0.0.2"), run->out.constData());
    }
    if (flooded.floodPerSecond < kFloodPerSecond / 10)
        QSKIP(qPrintable(QStringLiteral("this machine pushed only %1 ArtPoll a second, too few to call a flood")
                             .arg(flooded.floodPerSecond, 0, 'f', 0)));

    // The show's frames: the opening fade changes both universes on most ticks, and goes on
    // changing them under the flood. How many against the quiet run is bench_artnetflood's
    // figure (frames a second with and without a flood), which a busy machine moves.
    QCOMPARE(quiet.changedFrames.keys().size(), 2);
    for (auto it = quiet.changedFrames.cbegin(); it != quiet.changedFrames.cend(); ++it) {
        QVERIFY2(it.value() >= 20, qPrintable(describe(quiet)));
        const int underFlood = flooded.changedFrames.value(it.key());
        QVERIFY2(underFlood >= 20,
                 qPrintable(QStringLiteral("universe at Port-Address %1: %2 changed frames under the flood, %3 "
                                           "without")
                                .arg(it.key())
                                .arg(underFlood)
                                .arg(it.value())));
    }

    // The status lines go on under the flood, the song moving on between them (a second apart
    // on a quiet machine; a busy one prints some late).
    QVERIFY2(quiet.statusSongSeconds.size() >= 3, qPrintable(describe(quiet)));
    QVERIFY2(flooded.statusSongSeconds.size() >= 3, qPrintable(describe(flooded)));
    for (qsizetype i = 1; i < flooded.statusSongSeconds.size(); ++i) {
        const double step = flooded.statusSongSeconds.at(i) - flooded.statusSongSeconds.at(i - 1);
        QVERIFY2(step > 0 && step <= 5, qPrintable(describe(flooded)));
    }

    // The sender is answered, one reply per universe, a few times a second and no more.
    const int mostReplies = int(flooded.floodSeconds + 1) * ArtNetController::PollAnswersPerSecond * 2;
    QVERIFY2(flooded.replies >= 2 && flooded.replies <= mostReplies,
             qPrintable(QStringLiteral("%1 replies, at most %2 expected").arg(flooded.replies).arg(mostReplies)));
}

// A node on the network answers with ArtTodData as fast as it can while whoever reads the
// player's standard error takes it at 200 KB/s: the player sends its frames as it would without.
void TestArtNetFlood::framesKeepTimeThroughATodDataFloodWithASlowStandardError()
{
    constexpr int kTodPerSecond = 100000;
    constexpr int kFloodMs = 10000;
    QString why;
    QElapsedTimer clock;
    QList<qint64> frameTimes; // every ArtDmx of Port-Address 0, as the kernel took it in
    ArrivalListener node;
    why = node.listen(QLatin1String(kNode), ArtNetPacketCodec::Port, [&](const QByteArray &datagram, qint64 arrivedMs) {
        int portAddress = -1;
        QByteArray data;
        if (ArtNetPacketCodec::parseDmx(datagram, portAddress, data) && portAddress == 0)
            frameTimes.append(arrivedMs - clock.msecsSinceReference());
    });
    QVERIFY2(why.isEmpty(), qPrintable(why));

    QTemporaryDir dir;
    const QString errors = dir.filePath(QStringLiteral("stderr.txt"));
    QProcess player;
    // Standard output to nowhere, standard error through a reader that takes 200 KB a second.
    player.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"),
                  // The reader's script and file come first and are shifted off, so no path is
                  // split at a blank in the shell's text.
                  QStringLiteral("reader=$1 errors=$2; shift 2; "
                                 "\"$0\" \"$@\" 2>&1 >/dev/null | /usr/bin/python3 \"$reader\" 204800 \"$errors\""),
                  playerPath(), sourceDir() + QStringLiteral("/tests/peers/slow_reader.py"), errors,
                  sourceDir() + QStringLiteral("/demo/Demo Night at The Anchor"), QStringLiteral("--output"),
                  QStringLiteral("artnet"), QStringLiteral("--line"), QStringLiteral("0"), QStringLiteral("--output-ip"),
                  QLatin1String(kNode), QStringLiteral("--autoplay"), QStringLiteral("--exit-after"),
                  QString::number(kFloodMs + 4000)});
    QVERIFY2(player.waitForStarted(10000), qPrintable(player.errorString()));
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(frameTimes.size() > 10, 30000);
    // Frames go out only when they change (and every 2 s unchanged). From 80.5 s on the
    // opening song pulses for well over the flood's ten seconds, so every tick changes the
    // first universe; before it the song holds still looks for seconds at a time.
    player.write("play 80500\n");
    QTest::qWait(500);

    PollFlood flooder(kFlooder, kTodPerSecond, fullTodData());
    QVERIFY2(flooder.start(&why), qPrintable(why));
    const qint64 floodFrom = clock.elapsed();
    QTest::qWait(kFloodMs);
    flooder.stop();
    const qint64 floodTo = clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(player.state() == QProcess::NotRunning, 30000);
    QCOMPARE(player.exitCode(), 0);

    // Frames in each whole second of the flood.
    QList<int> perSecond;
    for (qint64 from = floodFrom; from + 1000 <= floodTo; from += 1000)
        perSecond.append(int(std::count_if(frameTimes.cbegin(), frameTimes.cend(),
                                           [&](qint64 t) { return t >= from && t < from + 1000; })));
    QFile err(errors);
    QVERIFY(err.open(QIODevice::ReadOnly));
    const QByteArray said = err.readAll();
    QStringList seconds;
    for (int n : perSecond)
        seconds << QString::number(n);
    qInfo("%.0f ArtTodData a second for %.1f s; frames of Port-Address 0 in each second: %s; standard error took "
          "%lld bytes",
          flooder.sentPerSecond(), flooder.seconds(), qPrintable(seconds.join(QLatin1Char(' '))), qlonglong(said.size()));
    if (flooder.sentPerSecond() < kTodPerSecond / 10)
        QSKIP(qPrintable(QStringLiteral("this machine pushed only %1 ArtTodData a second, too few to call a flood")
                             .arg(flooder.sentPerSecond(), 0, 'f', 0)));
    QVERIFY(perSecond.size() >= 9);
    // Frames in every second of the flood (about 40 on a quiet machine: the figure is printed
    // above; a busy machine decides how near it comes).
    QVERIFY2(*std::min_element(perSecond.cbegin(), perSecond.cend()) >= 10, qPrintable(seconds.join(QLatin1Char(' '))));
    // The node's lines: its first ArtTodData in full, then a count now and then.
    QCOMPARE(said.count("UID count: 200 from 127.0.0.3"), 1);
    QVERIFY2(said.count("ArtTodData from 127.0.0.3 (") <= 8, said.right(2000).constData());
}

KM_TEST(TestArtNetFlood, "tst_artnetflood")
#include "tst_artnetflood.moc"
