#include "capture.h"
#include "kmtest.h"
#include "artnetnode.h"
#include "loopbacknet.h"
#include "messagelog.h"

#include "dmx/artnetoutput.h"
#include "dmx/plugins/artnet/artnetpacketcodec.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QTest>

using namespace km::test;

namespace {

// These two texts are compared whole with what the output writes to stderr, so a change of wording
// there has to be made here as well.
const QString Watching = QStringLiteral(
    "Art-Net: nothing is leaving this machine. The system is refusing every send: on a Mac allow Kelmarra under "
    "System Settings > Privacy & Security > Local Network; otherwise check the network connection and any "
    "firewall.");
const QString Again = QStringLiteral("Art-Net: light is leaving this machine again.");

// An Art-Net output on a clock the test sets.
class SteppedArtNetOutput : public km::ArtNetOutput {
public:
    using ArtNetOutput::ArtNetOutput;
    // Starts at 0, so an open before the first step happens at time 0. Set it before a write,
    // since the write records the time it finds.
    std::int64_t now = 0;

protected:
    std::int64_t elapsedMs() const override { return now; }
};

// Byte i is universe * 31 + round * 7 + i, cut to eight bits. Universe 1 starts at 31 in round 0
// and at 38 in round 1, universe 2 at 62 in round 0, so a frame sent under the wrong universe or
// left from an earlier round does not compare equal.
QByteArray frameOf(int universe, int round)
{
    QByteArray frame(512, '\0');
    for (int i = 0; i < frame.size(); ++i)
        frame[i] = char(universe * 31 + round * 7 + i);
    return frame;
}

} // namespace

class TestArtNetOutput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void chooseLine_data();
    void chooseLine();
    void targets_data();
    void targets();
    void refusesBadTargets_data();
    void refusesBadTargets();
    void sendsEveryUniverseOnEveryWrite();
    void universesArtNetCannotCarry();
    void shortTargets_data();
    void shortTargets();
    void choosesTheTargetsLine();
    void noSuchLine();
    void emptyRig();
    void closeAndReopen();
    void sendWatch();
    void refusedSends();
    void linesAreTheMachines();

private:
    int loopbackLine() const;

    // False does not fail the suite; the checks that need a network holding loopback alone are
    // then left out.
    bool ownNetwork = false;
    // Made anew for each test, so datagrams one test leaves unread cannot be received by the next.
    QUdpSocket *node = nullptr;
    MessageLog *log = nullptr;
};

void TestArtNetOutput::initTestCase()
{
    QString why;
    ownNetwork = enterOwnNetwork(&why);
    if (!ownNetwork)
        qInfo("no network namespace (%s): using the machine's loopback", qPrintable(why));
}

void TestArtNetOutput::init()
{
    log = new MessageLog;
    node = new QUdpSocket;
    QVERIFY2(node->bind(QHostAddress(QStringLiteral("127.0.0.2")), ArtNetPacketCodec::Port,
                        QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint),
             qPrintable(node->errorString()));
}

// Qt runs this after a test function even when a check in it failed and returned early, so the
// port is released either way.
void TestArtNetOutput::cleanup()
{
    delete node;
    node = nullptr;
    delete log;
    log = nullptr;
}

int TestArtNetOutput::loopbackLine() const
{
    return int(km::ArtNetOutput::lines().indexOf(QStringLiteral("127.0.0.1")));
}

void TestArtNetOutput::chooseLine_data()
{
    QTest::addColumn<QStringList>("names");
    // The result is an index into names, not a score.
    QTest::addColumn<int>("chosen");

    QTest::newRow("Art-Net range first") << QStringList {"10.0.0.5", "127.0.0.1", "2.0.0.9"} << 2;
    QTest::newRow("tie keeps the earlier") << QStringList {"10.1.1.1", "192.168.1.20"} << 0;
    QTest::newRow("private before public") << QStringList {"8.8.8.8", "172.16.0.3"} << 1;
    QTest::newRow("172.32 is public") << QStringList {"172.32.0.1", "100.64.0.1"} << 0;
    QTest::newRow("100 outside carrier-grade is public") << QStringList {"100.64.0.1", "100.128.0.1"} << 1;
    QTest::newRow("carrier-grade before link-local") << QStringList {"169.254.3.3", "100.127.255.255"} << 1;
    QTest::newRow("link-local before not-IPv4") << QStringList {"fe80::1", "169.254.3.3"} << 1;
    QTest::newRow("not-IPv4 before loopback") << QStringList {"127.0.0.1", "bogus"} << 1;
    QTest::newRow("loopback only") << QStringList {"127.0.0.1"} << 0;
    // An empty list also gives 0, so the result can be used as an index only when there are names.
    QTest::newRow("nothing") << QStringList {} << 0;
}

void TestArtNetOutput::chooseLine()
{
    QFETCH(QStringList, names);
    QFETCH(int, chosen);
    QCOMPARE(km::ArtNetOutput::chooseLine(names), chosen);
}

void TestArtNetOutput::targets_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("valid");

    QTest::newRow("address") << "192.168.1.20" << true;
    QTest::newRow("broadcast") << "10.255.255.255" << true;
    QTest::newRow("zeros") << "0.0.0.0" << true;
    // One to three parts stand for the last numbers of an address. Each part must be 0 to 255,
    // just as in a whole address.
    QTest::newRow("short form") << "20" << true;
    QTest::newRow("short form zero") << "0" << true;
    QTest::newRow("short form 255") << "255" << true;
    QTest::newRow("word") << "stage" << false;
    QTest::newRow("host name") << "node.local" << false;
    QTest::newRow("part too big") << "10.0.0.300" << false;
    QTest::newRow("short form too big") << "256" << false;
    QTest::newRow("negative") << "-1" << false;
    QTest::newRow("three parts") << "1.2.3" << true;
    QTest::newRow("two parts") << "1.20" << true;
    QTest::newRow("short form, part too big") << "1.256" << false;
    QTest::newRow("short form, empty part") << "1..2" << false;
    QTest::newRow("short form, leading dot") << ".20" << false;
    QTest::newRow("plus") << "+20" << false;
    QTest::newRow("hex") << "0x14" << false;
    QTest::newRow("inner space") << "1. 20" << false;
    QTest::newRow("five parts") << "1.2.3.4.5" << false;
    QTest::newRow("empty part") << "10..0.1" << false;
    QTest::newRow("trailing dot") << "10.0.0.1." << false;
    // Some address parsers read 010 as octal 8, so this text could mean two different nodes.
    QTest::newRow("leading zero") << "10.0.0.010" << false;
    QTest::newRow("space") << "10.0.0.1 " << false;
    QTest::newRow("IPv6") << "::1" << false;
    // These are the digits 2 and 0 in another script. Unicode-aware tests such as QChar::isDigit
    // accept them, so the check has to keep to ASCII digits.
    QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("\u0662\u0660") << false;
}

void TestArtNetOutput::targets()
{
    QFETCH(QString, target);
    QFETCH(bool, valid);
    QCOMPARE(km::ArtNetOutput::isValidTarget(target), valid);
}

void TestArtNetOutput::refusesBadTargets_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("target");
    QTest::newRow("word, chosen line") << -1 << "stage";
    QTest::newRow("too big, line 0") << 0 << "10.0.0.300";
    // Line and target are both bad here, yet the expected error is about the target: it is judged
    // before the line number.
    QTest::newRow("no such line either") << 99 << "1..20";
}

void TestArtNetOutput::refusesBadTargets()
{
    QFETCH(int, line);
    QFETCH(QString, target);
    StreamCapture out(stdout);
    km::ArtNetOutput output(line, target);
    QString error;
    QVERIFY(!output.open({1, 2}, &error));
    QCOMPARE(error, QStringLiteral("Art-Net cannot send to \"%1\": give an IPv4 address such as 192.168.1.20, or "
                                   "only its last numbers such as 20 or 1.20.")
                        .arg(target));
    QVERIFY(!output.sendingFlag()->isOpen);
    QCOMPARE(out.takeLines(), QStringList());
    // A write to an output that did not open is dropped, so the node collects nothing.
    output.write(1, QByteArray(512, char(1)), true);
    QVERIFY(collectDmx(*node, 1, 100).isEmpty());
}

void TestArtNetOutput::sendsEveryUniverseOnEveryWrite()
{
    const int line = loopbackLine();
    QVERIFY(line >= 0);
    StreamCapture out(stdout);
    km::ArtNetOutput output(line, QStringLiteral("127.0.0.2"));
    QCOMPARE(output.name(), QStringLiteral("artnet"));
    QString error;
    // 17 becomes Port-Address 16, the first of the second Sub-Net, and 32768 becomes 32767, the
    // largest value that fits in 15 bits.
    const std::vector<int> universes {1, 2, 3, 17, 32768};
    QVERIFY2(output.open(universes, &error), qPrintable(error));
    QCOMPARE(out.takeLines(),
             QStringList({QStringLiteral("Art-Net: sending on line %1 (127.0.0.1) to 127.0.0.2").arg(line)}));
    QVERIFY(output.sendingFlag()->isOpen);

    // A whole round is read before the next is written, and frames are expected in the order of
    // the writes, so index i is the same universe on both sides.
    for (int round = 0; round < 3; ++round) {
        for (const int universe : universes)
            output.write(universe, frameOf(universe, round), true);
        const QList<Dmx> got = collectDmx(*node, int(universes.size()));
        QCOMPARE(got.size(), qsizetype(universes.size()));
        for (size_t i = 0; i < universes.size(); ++i) {
            QCOMPARE(got.at(qsizetype(i)).portAddress, universes[i] - 1);
            QCOMPARE(got.at(qsizetype(i)).data, frameOf(universes[i], round));
        }
    }
    QVERIFY(output.sendingFlag()->sent > 0);
}

void TestArtNetOutput::universesArtNetCannotCarry()
{
    const int line = loopbackLine();
    QVERIFY(line >= 0);
    StreamCapture out(stdout);
    StreamCapture err(stderr);
    km::ArtNetOutput output(line, QStringLiteral("127.0.0.2"));
    QString error;
    // Universes out of range do not fail the open; they are named once, in the order given, and
    // the rest are sent. Less one, 65537 is 0x10000 and 98305 is 0x18000, and both have zeros in
    // their low 15 bits.
    QVERIFY2(output.open({-4, 0, 1, 65537, 98305}, &error), qPrintable(error));
    QCOMPARE(err.takeLines(),
             QStringList({"Art-Net: universes -4, 0, 65537, 98305 are outside 1-32768 and are not sent."}));

    // 65537 and 98305 would wrap onto Port-Address 0, universe 1's.
    for (const int universe : {-4, 0, 65537, 98305, 1})
        output.write(universe, frameOf(universe, 0), true);
    // Asks for two frames although one is due, so that a second one slipping through would be
    // collected and fail the size check.
    const QList<Dmx> got = collectDmx(*node, 2, 300);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().portAddress, 0);
    QCOMPARE(got.first().data, frameOf(1, 0));
    // Taking the lines empties the capture, so an empty list here shows that the five writes
    // printed nothing more.
    QCOMPARE(err.takeLines(), QStringList());
    output.close();

    km::ArtNetOutput single(line, QStringLiteral("127.0.0.2"));
    QVERIFY(single.open({1, 32769}, &error));
    QCOMPARE(err.takeLines(), QStringList({"Art-Net: universe 32769 is outside 1-32768 and is not sent."}));
}

void TestArtNetOutput::shortTargets_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("whole") << "127.0.0.2";
    QTest::newRow("three parts") << "0.0.2";
    QTest::newRow("two parts") << "0.2";
    QTest::newRow("one part") << "2";
}

void TestArtNetOutput::shortTargets()
{
    // On the line 127.0.0.1 each names the node at 127.0.0.2, the rest taken from the line.
    QFETCH(QString, target);
    const int line = loopbackLine();
    QVERIFY(line >= 0);
    StreamCapture out(stdout);
    km::ArtNetOutput output(line, target);
    QString error;
    QVERIFY2(output.open({3}, &error), qPrintable(error));
    output.write(3, frameOf(3, 0), true);
    const QList<Dmx> got = collectDmx(*node, 1);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().portAddress, 2);
    QCOMPARE(got.first().data, frameOf(3, 0));
}

void TestArtNetOutput::choosesTheTargetsLine()
{
    // Loopback scores last, but a target naming the line picks it; the target still applies.
    const QStringList lines = km::ArtNetOutput::lines();
    const int line = loopbackLine();
    QVERIFY(line >= 0);
    StreamCapture out(stdout);
    km::ArtNetOutput output(-1, QStringLiteral("127.0.0.1"));
    QString error;
    QVERIFY2(output.open({4}, &error), qPrintable(error));
    QCOMPARE(out.takeLines(),
             QStringList({QStringLiteral("Art-Net: sending on line %1 (127.0.0.1) to 127.0.0.1").arg(line)}));
    output.close();

    // A target that names no line leaves the choice to the scores; on the machine's own network
    // that line would broadcast its polls.
    if (!ownNetwork)
        return;
    // The printed line shows the target as it was typed, not the full address made from it.
    km::ArtNetOutput chosen(-1, QStringLiteral("2"));
    QVERIFY2(chosen.open({4}, &error), qPrintable(error));
    const int expected = km::ArtNetOutput::chooseLine(lines);
    QCOMPARE(out.takeLines(), QStringList({QStringLiteral("Art-Net: sending on line %1 (%2) to 2")
                                               .arg(expected)
                                               .arg(lines.at(expected))}));
}

void TestArtNetOutput::noSuchLine()
{
    const int count = int(km::ArtNetOutput::lines().size());
    km::ArtNetOutput output(count, QString());
    QString error;
    QVERIFY(!output.open({1}, &error));
    QCOMPARE(error, QStringLiteral("There is no Art-Net line %1. This machine has lines 0-%2 (see --list).")
                        .arg(count)
                        .arg(count - 1));
    QVERIFY(!output.sendingFlag()->isOpen);
    // The error string is optional, so a failing open must not write through a null pointer.
    QVERIFY(!output.open({1}, nullptr));
}

void TestArtNetOutput::emptyRig()
{
    const int line = loopbackLine();
    StreamCapture out(stdout);
    km::ArtNetOutput output(line, QString());
    QString error;
    QVERIFY2(output.open({}, &error), qPrintable(error));
    // With an empty target the printed line has no "to" part.
    QCOMPARE(out.takeLines(), QStringList({QStringLiteral("Art-Net: sending on line %1 (127.0.0.1)").arg(line)}));
    QVERIFY(output.sendingFlag()->isOpen);
}

void TestArtNetOutput::closeAndReopen()
{
    const int line = loopbackLine();
    StreamCapture out(stdout);
    km::ArtNetOutput output(line, QStringLiteral("127.0.0.2"));
    QString error;
    QVERIFY(output.open({1}, &error));
    // Fetched once and kept: the same object serves through close and reopen, so a holder sees the
    // state change without asking again.
    const km::SendWatch *watch = output.sendingFlag();
    output.close();
    QVERIFY(!watch->isOpen);
    output.write(1, frameOf(1, 0), true);
    QVERIFY(collectDmx(*node, 1, 100).isEmpty());
    output.close();

    // The port is free again, and a fresh open sends as before.
    QVERIFY(output.open({2}, &error));
    QCOMPARE(output.sendingFlag(), watch);
    QVERIFY(watch->isOpen);
    output.write(2, frameOf(2, 1), true);
    const QList<Dmx> got = collectDmx(*node, 1);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().portAddress, 1);
}

void TestArtNetOutput::sendWatch()
{
    // Unchanged frames send nothing in the standard mode: the count stands still as if the
    // system refused every send.
    const int line = loopbackLine();
    StreamCapture out(stdout);
    StreamCapture err(stderr);
    SteppedArtNetOutput output(line, QStringLiteral("127.0.0.2"));
    QString error;
    QVERIFY(output.open({1}, &error));
    const km::SendWatch &watch = *output.sendingFlag();
    QCOMPARE(watch.sent, 0);

    const QByteArray frame = frameOf(1, 0);
    output.now = 10;
    output.write(1, frame, true);
    const std::int64_t sent = watch.sent;
    QVERIFY(sent > 0);
    QCOMPARE(watch.changedAtMs, 10);
    QCOMPARE(watch.lastWriteMs, 10);

    // The stall is measured from changedAtMs. At 5009 it has lasted 4999 ms and nothing is
    // printed; at 5010 it reaches 5000 ms and the warning comes. Unchanged frames move lastWriteMs
    // but not changedAtMs.
    for (const std::int64_t now : {2000, 5009}) {
        output.now = now;
        output.write(1, frame, false);
    }
    QCOMPARE(watch.sent, sent);
    QCOMPARE(watch.changedAtMs, 10);
    QCOMPARE(watch.lastWriteMs, 5009);
    QCOMPARE(err.takeLines(), QStringList());

    output.now = 5010;
    output.write(1, frame, false);
    QCOMPARE(err.takeLines(), QStringList({Watching}));
    // One warning covers the whole stall, however long it lasts.
    for (const std::int64_t now : {6000, 12000, 60000}) {
        output.now = now;
        output.write(1, frame, false);
    }
    QCOMPARE(err.takeLines(), QStringList());
    QCOMPARE(watch.lastWriteMs, 60000);

    output.now = 60020;
    // A changed frame is sent, the count moves and the recovery is reported once. The send 20 ms
    // later is silent, as no warning is outstanding.
    output.write(1, frameOf(1, 1), true);
    QCOMPARE(err.takeLines(), QStringList({Again}));
    QCOMPARE(watch.changedAtMs, 60020);
    output.now = 60040;
    output.write(1, frameOf(1, 2), true);
    QCOMPARE(err.takeLines(), QStringList());

    // A new open starts the watch afresh.
    output.close();
    QVERIFY(output.open({1}, &error));
    // The times go back to 0 although the test clock still stands at 60040.
    QCOMPARE(watch.sent, 0);
    QCOMPARE(watch.changedAtMs, 0);
    QCOMPARE(watch.lastWriteMs, 0);
}

void TestArtNetOutput::refusedSends()
{
    if (!ownNetwork)
        QSKIP("an unreachable target needs a network of our own");
    // Only loopback exists here, so the system refuses every frame to another network.
    const int line = loopbackLine();
    StreamCapture out(stdout);
    StreamCapture err(stderr);
    SteppedArtNetOutput output(line, QStringLiteral("10.9.9.9"));
    QString error;
    // UDP sets up no connection, so the open succeeds and the trouble shows only when frames are
    // sent.
    QVERIFY(output.open({1}, &error));
    output.write(1, frameOf(1, 0), true); // the poll at open counts, at time 0
    const std::int64_t sent = output.sendingFlag()->sent;
    // Each write carries a new frame, so the count stands still because of the refusals and not
    // because the data is unchanged. Measured from time 0, the write at 5000 is the first to reach
    // the limit, and the five after it must add no line.
    for (int i = 1; i <= 10; ++i) {
        output.now = i * 1000;
        output.write(1, frameOf(1, i), true);
    }
    QCOMPARE(output.sendingFlag()->sent, sent);
    QCOMPARE(err.takeLines(), QStringList({Watching}));
    // Eleven refused frames, one written failure.
    QCOMPARE(log->warnings.filter(QStringLiteral("sendDmx failed")).size(), 1);
}

void TestArtNetOutput::linesAreTheMachines()
{
    const QStringList lines = km::ArtNetOutput::lines();
    QVERIFY(lines.contains(QStringLiteral("127.0.0.1")));
    QStringList sorted = lines;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(lines, sorted);
    // chooseLine puts up with names that are not IPv4, but the machine's own list must not hold
    // one.
    for (const QString &name : lines)
        QCOMPARE(QHostAddress(name).protocol(), QAbstractSocket::IPv4Protocol);
}

// The .moc include after this is needed because a Q_OBJECT class defined in a .cpp file has its
// meta-object code compiled as part of that file.
KM_TEST(TestArtNetOutput, "tst_artnetoutput")
#include "tst_artnetoutput.moc"
