/*
 * Plays the demo show into the USB-DMX output and reads the bytes back at a test adapter. The
 * first run goes through a tee that collects the universe 1 renders, so that each 513-byte frame
 * on the wire can be matched with one of them or with darkness. The second repeats play, final
 * stop and close, and waits for the wire to go dark each time. The third starts the player program
 * without an adapter and checks its exit code and message.
 */
#include "kmtest.h"
#include "../dmx/adapterpeer.h"
#include "../dmx/strictmessages.h"
#include "capture.h"
#include "testfiles.h"

#include "app/player.h"
#include "dmx/dmxusboutput.h"
#include "show/loadshow.h"

#include <QCoreApplication>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace km::test;

namespace {

// Hands every frame to the USB-DMX output and keeps the engine's frames of universe 1.
class TeeOutput : public km::DmxOutput {
public:
    // The inner output is borrowed: it is not deleted here and must outlive this object.
    explicit TeeOutput(km::DmxOutput *inner) : inner(inner) {}
    QString name() const override { return inner->name(); }
    bool open(const std::vector<int> &universes, QString *error) override { return inner->open(universes, error); }
    void write(int universe, const QByteArray &frame, bool changed) override
    {
        // The wire carries a zero start code before the 512 slots, so the frame is stored with
        // that byte in front, 1 + 512 = 513, and can be compared with the stream directly. The set
        // keeps repeated frames once.
        if (universe == 1)
            rendered.insert(QByteArray(1, '\0') + frame);
        inner->write(universe, frame, changed);
    }
    void close() override { inner->close(); }
    const km::SendWatch *sendingFlag() const override { return inner->sendingFlag(); }

    km::DmxOutput *inner;
    QSet<QByteArray> rendered;
};

} // namespace

// The demo show through a real player into the USB-DMX output and a bare-chip adapter.
class TestDmxUsbRun : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void demoShowReachesTheAdapter();
    void shutdownLeavesTheAdapterDark();
    void noAdapterEndsTheHeadlessRun();

private:
    QTemporaryDir config;
};

void TestDmxUsbRun::initTestCase()
{
    QVERIFY(config.isValid());
    // Set before the tests make a player, so that settings are looked up in the temporary folder
    // and not in the user's own.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("KelmarraTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_dmxusbrun"));
}

void TestDmxUsbRun::demoShowReachesTheAdapter()
{
    StrictMessages messages;
    AdapterPeer peer;
    const QString why = peer.start(QStringLiteral("bare"), QStringLiteral("good"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    PortListScope ports({peer.port(QStringLiteral("FT232R USB UART"))});

    const km::LoadedShow loaded = km::loadShow(sourceDir() + QStringLiteral("/demo/Demo Night at The Anchor"));
    QVERIFY(loaded.ok);
    km::DmxUsbOutput usb(-1);
    TeeOutput output(&usb);
    StreamCapture out(stdout);
    StreamCapture err(stderr);
    {
        // The inner block destroys the player before output.close(), so it cannot write to a
        // closed output.
        km::Player player(&loaded.show, &output, 40);
        QString error;
        QVERIFY2(output.open(player.universes(), &error), qPrintable(error));
        QCOMPARE(player.universes(), (std::vector<int> {1, 2}));
        QVERIFY(player.armSong(0));
        player.play();
        QTest::qWait(2500);
        player.finalStop();
        QTest::qWait(100);
    }
    output.close();
    QVERIFY(out.takeLines().contains(QStringLiteral("USB DMX: sending universe 1 through FT232R USB UART (S/N: PEER1)")));
    QVERIFY(err.takeLines().contains(QStringLiteral(
        "USB DMX drives one universe: universe 1 goes to the adapter, the others in this show do not.")));

    const QByteArray dark(513, '\0');
    const QByteArray stream = peer.settledStream(513, dark);
    QCOMPARE(stream.size() % 513, 0);
    // At least 40 frames, 40 * 513 = 20520 bytes, from a run of about 2.6 seconds.
    QVERIFY2(stream.size() >= 513 * 40, qPrintable(QString::number(stream.size() / 513)));
    QSet<QByteArray> seen;
    for (qsizetype at = 0; at < stream.size(); at += 513) {
        const QByteArray frame = stream.mid(at, 513);
        QCOMPARE(frame.at(0), '\0');
        // Dark passes even if the player never rendered it. Another frame must match a render
        // whole, so a shifted or mixed one fails.
        QVERIFY2(frame == dark || output.rendered.contains(frame),
                 qPrintable(QStringLiteral("frame %1 is no render of universe 1").arg(at / 513)));
        seen.insert(frame);
    }
    // The opening fade moves universe 1, so the wire must carry several distinct renders.
    QVERIFY2(seen.size() >= 5, qPrintable(QString::number(seen.size())));
    // The final stop's dark frame is the last thing sent.
    QCOMPARE(stream.right(513), dark);
    QVERIFY2(messages.unexpected().isEmpty(), qPrintable(messages.unexpected()));
}

void TestDmxUsbRun::shutdownLeavesTheAdapterDark()
{
    StrictMessages messages;
    AdapterPeer peer;
    const QString why = peer.start(QStringLiteral("bare"), QStringLiteral("good"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    PortListScope ports({peer.port(QStringLiteral("FT232R USB UART"))});
    const km::LoadedShow loaded = km::loadShow(sourceDir() + QStringLiteral("/demo/Demo Night at The Anchor"));
    QVERIFY(loaded.ok);
    StreamCapture out(stdout);
    StreamCapture err(stderr);
    const QByteArray dark(513, '\0');
    // The end of the player's shutdown: the final stop's dark frames, then the output closed
    // with no pause between, as start-up does once the event loop has ended.
    for (int round = 0; round < 5; ++round) {
        // Declared before the player, so at the end of each round the player is destroyed first,
        // while the output it points to still exists.
        km::DmxUsbOutput usb(-1);
        km::Player player(&loaded.show, &usb, 40);
        QString error;
        QVERIFY2(usb.open(player.universes(), &error), qPrintable(error));
        QVERIFY(player.armSong(0));
        player.play();
        QTest::qWait(1500); // the opening fade has lit the stage
        // The last 513 bytes may straddle two frames, which does not matter here: the check needs
        // only one byte that is not zero. Without it, a round that never lit anything would pass
        // the dark check below.
        const QByteArray lit = peer.stream().right(513);
        QVERIFY2(lit != dark, qPrintable(QStringLiteral("round %1").arg(round)));
        player.finalStop();
        usb.close();
        // Bytes may still be on their way when close returns, so the tail is polled for up to two
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(peer.stream().right(513), dark, 2000);
    }
    QVERIFY2(messages.unexpected().isEmpty(), qPrintable(messages.unexpected()));
}

void TestDmxUsbRun::noAdapterEndsTheHeadlessRun()
{
    if (!km::DmxUsbOutput::lines().isEmpty())
        QSKIP("a USB-DMX adapter is plugged into this machine");
    const ProcessResult run = runPlayer({sourceDir() + QStringLiteral("/demo/Demo Night at The Anchor"),
                                         QStringLiteral("--output"), QStringLiteral("dmxusb")});
    KM_SKIP_UNLESS_RUN(run);
    QCOMPARE(run.exitCode, 3);
    // Split into lines so that the sentence must stand as a whole line, while other lines on
    // stderr are allowed.
    QVERIFY2(QString::fromLocal8Bit(run.err)
                 .split(QLatin1Char('\n'))
                 .contains(QStringLiteral(
                     "No USB DMX interface found. Plug the adapter into a USB port and start the player again.")),
             run.err.constData());
}

KM_TEST(TestDmxUsbRun, "tst_dmxusbrun")
#include "tst_dmxusbrun.moc"
