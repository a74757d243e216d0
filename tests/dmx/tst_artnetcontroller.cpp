/*
 * Drives one ArtNetController at a time through its public calls and compares the datagrams it
 * sends, the signals it emits and the messages it logs with exact expectations. Packets go in by
 * calling handlePacket directly; what comes out is read from real UDP sockets on loopback, or from
 * a RecordingSender where exact times matter. init makes fresh sockets, a ManualClock at 0 and a
 * controller for each case, and cleanup takes them down again. Since the clock moves only through
 * advanceTo, rate limits and periodic sends can be stepped to the millisecond. Adding an output
 * sends a poll at once, so cases that count datagrams first take that poll off the socket with
 * collect.
 */
#include "artnetbytes.h"
#include "artnetfakes.h"
#include "kmtest.h"
#include "loopbacknet.h"
#include "messagelog.h"

#include "dmx/plugins/artnet/artnetcontroller.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QUdpSocket>
#include <QTest>

using namespace km::test;

namespace {

// Keeps the payload and drops the sender's address and port, since the cases tell senders apart by
// the socket they read from.
struct Received {
    QByteArray data;
};

// Gives 0 when the header check fails, so a malformed datagram simply fails a comparison with a
// real opcode instead of being compared by stray bytes.
quint16 opCode(const QByteArray &datagram)
{
    quint16 op = 0;
    return ArtNetPacketCodec::checkHeader(datagram, op) ? op : 0;
}

// The low byte comes first: bytes 07 01 at offsets 14 and 15 give 7 + 1 * 256 = 0x0107. The casts
// keep bytes from 0x80 up from turning negative where char is signed. The datagram must hold at
// least 16 bytes, because at() does not accept an index past the end.
int portAddressOf(const QByteArray &artDmx)
{
    return quint8(artDmx.at(14)) + quint8(artDmx.at(15)) * 256;
}

// The Length field, high byte first unlike the Port-Address, decides how much is taken: 02 00
// gives 2 << 8 | 0 = 512 bytes from offset 18. If the datagram ends sooner, mid returns what is
// there, so a wrong Length shows as a size difference in the comparison.
QByteArray bodyOf(const QByteArray &artDmx)
{
    return artDmx.mid(18, quint8(artDmx.at(16)) << 8 | quint8(artDmx.at(17)));
}

QNetworkAddressEntry entryFor(const QString &ip, const QString &broadcast)
{
    QNetworkAddressEntry entry;
    entry.setIp(QHostAddress(ip));
    entry.setNetmask(QHostAddress(QStringLiteral("255.0.0.0")));
    entry.setBroadcast(QHostAddress(broadcast));
    return entry;
}

} // namespace

// A controller on the loopback line 127.0.0.1 (whose broadcast address is 127.0.0.1) with a
// node listening there on the Art-Net port, and a second node on 127.0.0.2 for unicast. Its
// clock stands still unless a test moves it, so no poll or resend comes unasked.
class TestArtNetController : public QObject {
    Q_OBJECT

private slots:
    // QTest runs the slots in the order declared here: initTestCase once, then init and cleanup
    // around every case and every row of a _data table.
    void initTestCase();
    void init();
    void cleanup();

    void pollsAndResendsOnThePeriod();
    void systemClockTimers();
    void transmissionModes_data();
    void transmissionModes();
    void resendsOnlyStandardOutputs();
    void answersPolls();
    void answersEachSenderAFewTimesASecond();
    void repliesWithoutHardwareAddress();
    void refusedSendsAreNotCounted();
    void refusedSendsWrittenOnce();
    void refusedPollsWrittenOnce();
    void registration();
    void universeSettings();
    void outputAddress_data();
    void outputAddress();
    void receivesDmx();
    void keepsNodes();
    void capsTheNodeList();
    void sendsRdm();
    void receivesRdm();
    void tablesBeyondTheRateAreNotRead();
    void malformedAndUnknownPackets();
    void badPacketsWrittenOncePerKindAndSender();
    void capsTheBadPacketReports();

private:
    // Needs socket and clock to be set, so it can be called from init's last line onwards. A case
    // may make further controllers with it; they share the same socket and the same clock.
    std::unique_ptr<ArtNetController> makeController(const QNetworkAddressEntry &entry);
    // Reads what reaches a node, spinning the event loop, until count datagrams or the timeout.
    QList<Received> collect(QUdpSocket &node, int count, int timeoutMs = 3000);
    // Everything that reaches a node within a short while.
    QList<Received> settle(QUdpSocket &node, int ms = 100);

    QUdpSocket *node = nullptr;
    QUdpSocket *unicastNode = nullptr;
    // The socket the controllers send from. It is shared with the UdpArtNetSender that
    // makeController creates, and nothing in the cases reads from it.
    QSharedPointer<QUdpSocket> socket;
    std::unique_ptr<ArtNetController> controller;
    // Shared with the controllers, and with a RecordingSender where a case makes one, so that
    // timers and recorded times follow the same clock.
    std::shared_ptr<ManualClock> clock;
    // Read by refusedPollsWrittenOnce, which must not touch a firewall outside a namespace of its
    // own.
    bool ownNetwork = false;
};

// Has to run before the first socket is made, because a socket stays in the network namespace it
// was created in. A refusal is no failure: the cases then use the machine's loopback, and only the
// firewall case is skipped.
void TestArtNetController::initTestCase()
{
    QString why;
    ownNetwork = enterOwnNetwork(&why);
    if (!ownNetwork)
        qInfo("no network namespace (%s): using the machine's loopback", qPrintable(why));
}

// The two nodes bind the same port on different loopback addresses, which is how broadcast and
// unicast traffic are told apart. A QVERIFY that fails here returns at once and leaves the later
// members unset.
void TestArtNetController::init()
{
    node = new QUdpSocket;
    QVERIFY2(node->bind(QHostAddress(QStringLiteral("127.0.0.1")), ArtNetPacketCodec::Port,
                        QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint),
             qPrintable(node->errorString()));
    unicastNode = new QUdpSocket;
    QVERIFY(unicastNode->bind(QHostAddress(QStringLiteral("127.0.0.2")), ArtNetPacketCodec::Port,
                              QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    socket.reset(new QUdpSocket);
    QVERIFY(socket->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    clock = std::make_shared<ManualClock>();
    controller = makeController(entryFor(QStringLiteral("127.0.0.1"), QStringLiteral("127.255.255.255")));
}

// Runs in the reverse order of init: the controller goes first, while the socket behind its sender
// still exists. The clock stays until the next init replaces it.
void TestArtNetController::cleanup()
{
    controller.reset();
    socket.reset();
    delete node;
    delete unicastNode;
    // If the next init stops at its first bind, the following cleanup then deletes a null pointer
    // and not one already freed.
    node = unicastNode = nullptr;
}

std::unique_ptr<ArtNetController> TestArtNetController::makeController(const QNetworkAddressEntry &entry)
{
    return std::make_unique<ArtNetController>(QNetworkInterface(), entry, std::make_shared<km::UdpArtNetSender>(socket),
                                              clock, 3);
}

// The inner loop drains the socket, so the result can hold more than count datagrams; after the
// timeout it can hold fewer, which is why callers check the size. The timeout runs in real time,
// not on the ManualClock. Called with its result ignored, it removes expected datagrams, such as
// the first poll, before the part under test.
QList<Received> TestArtNetController::collect(QUdpSocket &from, int count, int timeoutMs)
{
    QList<Received> received;
    QElapsedTimer waited;
    waited.start();
    while (received.size() < count && waited.elapsed() < timeoutMs) {
        while (from.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = from.receiveDatagram();
            received.append({datagram.data()});
        }
        // Spins the event loop only while something is still missing, so a complete result returns
        // without a further wait.
        if (received.size() < count)
            QTest::qWait(2);
    }
    return received;
}

// Unlike collect it always waits the whole time, so it can also show that nothing, or nothing
// more, was sent. Use it where the exact number matters and collect where a known number is
// awaited.
QList<Received> TestArtNetController::settle(QUdpSocket &from, int ms)
{
    QTest::qWait(ms);
    QList<Received> received;
    while (from.hasPendingDatagrams())
        received.append({from.receiveDatagram().data()});
    return received;
}

void TestArtNetController::pollsAndResendsOnThePeriod()
{
    // A plain pointer to the recorder that recorded owns; it stays valid because recorded lives to
    // the end of the case.
    RecordingSender *sent = nullptr;
    auto recorded = [&] {
        auto made = std::make_shared<RecordingSender>(*clock);
        sent = made.get();
        return made;
    }();
    ArtNetController c(QNetworkInterface(), entryFor(QStringLiteral("10.0.0.5"), QStringLiteral("10.255.255.255")),
                       recorded, clock, 0);
    const QHostAddress broadcast(QStringLiteral("10.255.255.255"));

    // Written out byte by byte and not built with ArtNetPacketCodec, so that a mistake in the
    // codec cannot agree with itself.
    const QByteArray poll = QByteArray::fromHex("41 72 74 2d 4e 65 74 00" // "Art-Net" and its zero
                                                "00 20"                   // OpCode ArtPoll, low byte first
                                                "00 0e"                   // protocol version 14
                                                "02"                      // TalkToMe: reply when conditions change
                                                "00");                    // Priority
    // The header makes 18 bytes before the frame: 8 for the name, 2 each for opcode and version, 1
    // each for sequence and Physical, 2 each for Port-Address and Length. The sequence is a
    // parameter because it rises by one with each ArtDmx, resends included.
    const auto artDmx = [](quint8 sequence, const QByteArray &frame) {
        return QByteArray::fromHex("41 72 74 2d 4e 65 74 00" // "Art-Net" and its zero
                                   "00 50"                   // OpCode ArtDmx
                                   "00 0e")                  // protocol version 14
               + char(sequence)
               + QByteArray::fromHex("00"    // Physical
                                     "00 00" // SubUni, Net: Port-Address 0
                                     "02 00") // Length 512, high byte first
               + frame;
    };
    const QByteArray dark(512, '\0');
    const QByteArray lit(512, '\x2a');
    const auto at = [&](qint64 ms, const QByteArray &datagram) { return Sent {ms, broadcast, 6454, datagram}; };

    // A poll at once; until the first change, 512 zeros every 2000 ms; a poll every 3000 ms.
    c.addUniverse(0, ArtNetController::Output);
    QCOMPARE(sent->sent, QList<Sent> {at(0, poll)});
    // One millisecond before the first resend is due, to pin the period exactly and not just the
    // order.
    clock->advanceTo(1999);
    QCOMPARE(sent->sent.size(), 1);
    // At 6000 both timers fall due, the poll's second time (2 * 3000) and the resend's third (3 *
    // 2000). ManualClock breaks the tie by the order in which the timers were made, so the
    // expected list also fixes that the poll timer is made first.
    clock->advanceTo(6000);
    QCOMPARE(sent->sent, (QList<Sent> {at(0, poll), at(2000, artDmx(1, dark)), at(3000, poll),
                                       at(4000, artDmx(2, dark)), at(6000, poll), at(6000, artDmx(3, dark))}));

    // A change goes out at once; the resend keeps its own beat and sends the changed frame.
    sent->sent.clear();
    // Half way between resends: a change that restarted the resend timer would push the next frame
    // to 8500, whereas the list below expects it at 8000.
    clock->advanceTo(6500);
    c.sendDmx(0, lit, true);
    c.sendDmx(0, lit, false); // unchanged: nothing
    clock->advanceTo(9000);
    QCOMPARE(sent->sent, (QList<Sent> {at(6500, artDmx(4, lit)), at(8000, artDmx(5, lit)), at(9000, poll)}));
    // Six datagrams before the list was cleared and three after it; clearing the recorder does not
    // touch the controller's own counter.
    QCOMPARE(c.packetsSent(), 9u);
}

// The one case that uses the real clock, so it checks with lower bounds and retries and not with
// exact times.
void TestArtNetController::systemClockTimers()
{
    km::SystemArtNetClock system;
    int timeouts = 0;
    const auto timer = system.makeTimer([&timeouts] { ++timeouts; });
    QVERIFY(!timer->isActive());
    timer->start(5);
    QVERIFY(timer->isActive());
    QTRY_VERIFY(timeouts >= 2); // it repeats
    timer->stop();
    QVERIFY(!timer->isActive());
    const int stoppedAt = timeouts;
    // Six periods of 5 ms, long enough for a timer that ignored stop() to show up.
    QTest::qWait(30);
    QCOMPARE(timeouts, stoppedAt);
    // Two periods and the 30 ms wait have passed since the clock was made, which leaves a wide
    // margin above 10.
    QVERIFY(system.nowMs() >= 10);
}

// writes and changed run in parallel, one flag for each sendDmx call, and must have the same
// length. sent lists the frame expected in each datagram, so an empty list means that nothing may
// go out.
void TestArtNetController::transmissionModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QList<bool>>("changed");
    QTest::addColumn<QList<QByteArray>>("sent");

    const QByteArray full(512, 'A');
    const QByteArray ten(10, 'b');
    QTest::newRow("Standard, unchanged") << 0 << QList<QByteArray>{full} << QList<bool>{false} << QList<QByteArray>{};
    QTest::newRow("Standard, changed") << 0 << QList<QByteArray>{full} << QList<bool>{true} << QList<QByteArray>{full};
    // The kept frame starts as zeros and is sent whole: 10 bytes given, 502 zeros after them.
    QTest::newRow("Standard, short frame")
        << 0 << QList<QByteArray>{ten} << QList<bool>{true} << QList<QByteArray>{ten + QByteArray(502, '\0')};
    QTest::newRow("Full, unchanged") << 1 << QList<QByteArray>{full} << QList<bool>{false} << QList<QByteArray>{full};
    // The second write is flagged unchanged but still goes out. Its 10 bytes overlay the kept
    // frame, so the datagram holds 10 times 'b' and then the 502 'A' left from the first write.
    QTest::newRow("Full, 10 bytes after 512") << 1 << QList<QByteArray>{full, ten} << QList<bool>{true, false}
                                              << QList<QByteArray>{full, ten + full.mid(10)};
    // A DMX frame has 512 slots: what a caller passes beyond them is neither kept nor sent.
    QTest::newRow("Full, longer frame") << 1 << QList<QByteArray>{QByteArray(520, 'c')} << QList<bool>{true}
                                        << QList<QByteArray>{QByteArray(512, 'c')};
    // The second write is 514 bytes, 513 times 'd' and an 'e'; cut at 512, neither the last 'd'
    // nor the 'e' may appear.
    QTest::newRow("Standard, longer frames")
        << 0 << QList<QByteArray>{QByteArray(600, 'c'), QByteArray(513, 'd') + "e"} << QList<bool>{true, true}
        << QList<QByteArray>{QByteArray(512, 'c'), QByteArray(512, 'd')};
    // Partial sends the 24 bytes as they are, without padding, and also when they are flagged
    // unchanged.
    QTest::newRow("Partial") << 2 << QList<QByteArray>{QByteArray(24, 'p'), QByteArray(24, 'p')}
                             << QList<bool>{true, false}
                             << QList<QByteArray>{QByteArray(24, 'p'), QByteArray(24, 'p')};
}

void TestArtNetController::transmissionModes()
{
    QFETCH(int, mode);
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QList<bool>, changed);
    QFETCH(QList<QByteArray>, sent);

    controller->addUniverse(0, ArtNetController::Output);
    // The setter's result tells whether the mode is the default, Standard; false for the other
    // modes is not a failure.
    QCOMPARE(controller->setTransmissionMode(0, mode), mode == 0);
    collect(*node, 1); // the first poll
    const quint64 before = controller->packetsSent();
    for (qsizetype i = 0; i < writes.size(); ++i)
        controller->sendDmx(0, writes.at(i), changed.at(i));
    // settle and not collect, because some rows expect no datagram and the others must not produce
    // an extra one.
    const QList<Received> got = settle(*node);
    // Comes before the loop because a QCOMPARE that fails returns, which keeps sent.at(i) within
    // its range.
    QCOMPARE(got.size(), sent.size());
    for (qsizetype i = 0; i < got.size(); ++i)
        QCOMPARE(bodyOf(got.at(i).data), sent.at(i));
    QCOMPARE(controller->packetsSent(), before + quint64(sent.size()));
    // Partial sends keep nothing; the others keep one frame once they send, whatever they were given.
    QCOMPARE(controller->universeInfo(0)->outputData.size(), mode == 2 || sent.isEmpty() ? 0 : 512);
}

// Four universes cover the choice: 1 is a Standard output, 2 is Full, 3 is Partial and 4 is an
// input. A resend must pick universe 1 alone.
void TestArtNetController::resendsOnlyStandardOutputs()
{
    controller->addUniverse(1, ArtNetController::Output);
    controller->addUniverse(2, ArtNetController::Output);
    controller->addUniverse(3, ArtNetController::Output);
    controller->addUniverse(4, ArtNetController::Input);
    controller->setTransmissionMode(2, ArtNetController::Full);
    controller->setTransmissionMode(3, ArtNetController::Partial);
    controller->sendDmx(2, QByteArray(512, 'f'), true);
    // Takes off the first poll and the Full frame just written, so that what follows comes from
    // the resend. Adding three outputs gives one poll, not three.
    collect(*node, 2);

    // Called directly because the clock stands still and the resend timer never fires here.
    controller->slotSendAllUniverses();
    const QList<Received> got = settle(*node);
    QCOMPARE(got.size(), 1);
    QCOMPARE(portAddressOf(got.first().data), 1);
    QCOMPARE(bodyOf(got.first().data), QByteArray(512, '\0'));

    // An unregistered universe is refused with a warning.
    QTest::ignoreMessage(QtWarningMsg, "sendDmx: universe 9 not registered as output!");
    controller->sendDmx(9, QByteArray(512, 'x'), true);
    QVERIFY(settle(*node, 50).isEmpty());
}

// The two universes differ in every address part: 0x0125 is Net 1, Sub-Net 2, universe 5, and 0x13
// is Net 0, Sub-Net 1, universe 3. A reply that mixed up the parts could not match.
void TestArtNetController::answersPolls()
{
    controller->addUniverse(0x0125, ArtNetController::Output);
    controller->addUniverse(0x13, ArtNetController::Input);
    collect(*node, 1);
    const quint64 sent = controller->packetsSent();

    QByteArray poll;
    ArtNetPacketCodec().buildPoll(poll);
    QVERIFY(controller->handlePacket(poll, QHostAddress(QStringLiteral("127.0.0.2"))));
    const QList<Received> got = collect(*unicastNode, 2);
    QCOMPARE(got.size(), 2);
    // In key order: 0x13 as an input, then 0x125 as an output.
    const QByteArray input = got.at(0).data;
    // Byte 174 tells the direction, 0x40 for an input and 0x80 for an output. Bytes 18 and 19 hold
    // Net and Sub-Net, so 0x0125 gives 01 02; byte 186 for inputs and 190 for outputs carries the
    // whole low byte, 0x25, and not just its lower half.
    const QByteArray output = got.at(1).data;
    QCOMPARE(input.size(), 239);
    QCOMPARE(output.size(), 239);
    QCOMPARE(input.mid(10, 4), QByteArray::fromHex("7f000001"));
    QCOMPARE(input.mid(201, 6), QByteArray::fromHex("112233445566"));
    QCOMPARE(input.mid(18, 2), QByteArray::fromHex("0001"));
    QCOMPARE(quint8(input.at(174)), quint8(0x40));
    QCOMPARE(quint8(input.at(186)), quint8(0x13));
    QCOMPARE(output.mid(18, 2), QByteArray::fromHex("0102"));
    QCOMPARE(quint8(output.at(174)), quint8(0x80));
    QCOMPARE(quint8(output.at(190)), quint8(0x25));
    QCOMPARE(controller->packetsSent(), sent + 2);
    QCOMPARE(controller->packetsReceived(), 1u);

    // A controller without universes does not answer.
    auto idle = makeController(entryFor(QStringLiteral("127.0.0.1"), QString()));
    // The poll is still taken and counted; what must be missing is the reply.
    QVERIFY(idle->handlePacket(poll, QHostAddress(QStringLiteral("127.0.0.2"))));
    QVERIFY(settle(*unicastNode, 50).isEmpty());
    QCOMPARE(idle->packetsReceived(), 1u);
}

// The limit counts answered polls for each sender, not datagrams: with two universes each answered
// poll gives two replies.
void TestArtNetController::answersEachSenderAFewTimesASecond()
{
    controller->addUniverse(1, ArtNetController::Output);
    controller->addUniverse(2, ArtNetController::Input);
    collect(*node, 1); // the first poll
    QByteArray poll;
    ArtNetPacketCodec().buildPoll(poll);
    const QHostAddress flooder(QStringLiteral("127.0.0.2"));
    const QHostAddress other(QStringLiteral("127.0.0.1"));
    // Counts by opcode, so that a datagram of another kind arriving at the node does not distort
    // the figure.
    const auto replies = [](const QList<Received> &got) {
        return std::count_if(got.cbegin(), got.cend(),
                             [](const Received &r) { return opCode(r.data) == ArtNetPacketCodec::OpPollReply; });
    };

    // Fifty polls within one second: two replies (one per universe) for each answered one.
    for (int i = 0; i < 50; ++i) {
        // The last of the fifty falls at 49 * 19 = 931 ms, still inside the second that began with
        // the first poll at 0.
        clock->advanceTo(i * 19);
        QVERIFY(controller->handlePacket(poll, flooder));
    }
    QCOMPARE(replies(settle(*unicastNode)), 2 * ArtNetController::PollAnswersPerSecond);
    // Every poll was taken, answered or not.
    QCOMPARE(controller->packetsReceived(), 50u);

    // Another sender is answered meanwhile.
    QVERIFY(controller->handlePacket(poll, other));
    QCOMPARE(replies(settle(*node)), 2);

    // A second after its first answer the flooder is answered again.
    clock->advanceTo(999);
    controller->handlePacket(poll, flooder);
    // At 999 ms the first answer, given at 0, still counts against the flooder; one millisecond
    // later it no longer does. The clock stays below 2000, so no resend or poll of the controller
    // mixes in.
    QCOMPARE(replies(settle(*unicastNode, 50)), 0);
    clock->advanceTo(1000);
    controller->handlePacket(poll, flooder);
    QCOMPARE(replies(settle(*unicastNode)), 2);
}

void TestArtNetController::repliesWithoutHardwareAddress()
{
    // A line other than 127.0.0.1 takes its hardware address from the interface; this one has none.
    controller = makeController(entryFor(QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.2")));
    controller->addUniverse(0, ArtNetController::Output);
    collect(*unicastNode, 1);
    QByteArray poll;
    ArtNetPacketCodec().buildPoll(poll);
    controller->handlePacket(poll, QHostAddress(QStringLiteral("127.0.0.1")));
    const QList<Received> got = collect(*node, 1);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().data.size(), 239);
    // A default-made QNetworkInterface has no hardware address; the field is then six zeros and
    // the datagram keeps its length of 239.
    QCOMPARE(got.first().data.mid(201, 6), QByteArray(6, '\0'));
    // The reply carries the line's address from the entry, although the sending socket is bound to
    // 127.0.0.1.
    QCOMPARE(got.first().data.mid(10, 4), QByteArray::fromHex("7f000002"));
}

// Covers the three ways out, poll replies, DMX frames and polls: each is refused by the system,
// and none may raise packetsSent.
void TestArtNetController::refusedSendsAreNotCounted()
{
    // The socket is bound to loopback, so the system refuses anything for another network.
    const QHostAddress elsewhere(QStringLiteral("192.0.2.1"));
    controller->addUniverse(0, ArtNetController::Output);
    controller->addUniverse(1, ArtNetController::Input);
    collect(*node, 1);
    const quint64 sent = controller->packetsSent();

    QByteArray poll;
    ArtNetPacketCodec().buildPoll(poll);
    // Still true and still counted as received: the poll itself was fine, and only its replies
    // could not go out.
    QVERIFY(controller->handlePacket(poll, elsewhere));
    QCOMPARE(controller->packetsSent(), sent);
    QCOMPARE(controller->packetsReceived(), 1u);

    // False means that the address is not the default one; the address is set all the same, which
    // the refused send below relies on.
    QVERIFY(!controller->setOutputIPAddress(0, elsewhere.toString()));
    // ignoreMessage also demands the message: the case fails if one of these warnings does not
    // come.
    QTest::ignoreMessage(QtWarningMsg, "sendDmx failed");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Errno: ")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Errmgs: ")));
    controller->sendDmx(0, QByteArray(512, 'x'), true);
    QCOMPARE(controller->packetsSent(), sent);

    // Its broadcast address lies outside loopback, so the poll that addUniverse sends at once is
    // the one refused, and the counter stays at 0.
    auto blocked = makeController(entryFor(QStringLiteral("127.0.0.7"), QStringLiteral("192.0.2.255")));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Unable to send Poll packet: errno= .+\\(.+\\)$")));
    blocked->addUniverse(0, ArtNetController::Output);
    QCOMPARE(blocked->packetsSent(), 0u);
}

void TestArtNetController::refusedSendsWrittenOnce()
{
    // The socket is bound to loopback: sends to another network are refused, to 127.0.0.2 not.
    const QString elsewhere = QStringLiteral("192.0.2.1");
    MessageLog log;
    controller->addUniverse(0, ArtNetController::Output);
    controller->addUniverse(1, ArtNetController::Output);
    collect(*node, 1);
    controller->setOutputIPAddress(0, elsewhere);
    controller->setOutputIPAddress(1, elsewhere);
    const auto failures = [&log] { return log.warnings.filter(QStringLiteral("sendDmx failed")).size(); };

    // Each universe's failure is written once, with its error, however often it repeats.
    for (int round = 0; round < 5; ++round) {
        // Each round writes both universes and then resends both, so five rounds make twenty
        // refused sends for the two warnings expected.
        controller->sendDmx(0, QByteArray(512, char(round)), true);
        controller->sendDmx(1, QByteArray(512, char(round)), true);
        controller->slotSendAllUniverses();
    }
    QCOMPARE(failures(), 2);
    QCOMPARE(log.warnings.filter(QRegularExpression(QStringLiteral("^Errno: "))).size(), 2);
    QCOMPARE(log.warnings.filter(QRegularExpression(QStringLiteral("^Errmgs: "))).size(), 2);

    // A send that goes out ends the quiet for that universe only.
    controller->setOutputIPAddress(0, QStringLiteral("127.0.0.2"));
    // This success re-arms universe 0 alone. Of the three refused sends that follow, 'b' is
    // written, 'c' repeats it, and universe 1 never had a success, which makes 2 + 1 = 3.
    controller->sendDmx(0, QByteArray(512, 'a'), true);
    QCOMPARE(collect(*unicastNode, 1).size(), 1);
    controller->setOutputIPAddress(0, elsewhere);
    controller->sendDmx(0, QByteArray(512, 'b'), true);
    controller->sendDmx(0, QByteArray(512, 'c'), true);
    controller->sendDmx(1, QByteArray(512, 'c'), true);
    QCOMPARE(failures(), 3);

    // RDM requests are asked for one by one: each refusal is written, and says it was RDM.
    const QStringList before = log.warnings;
    QVERIFY(!controller->sendRDMCommand(1, 0x20, {QStringLiteral("0001:00000002"), 0x60}));
    QVERIFY(!controller->sendRDMCommand(1, 0x10, {QStringLiteral("0001:00000002"), 1}));
    // Looks at the part added since before was taken, so the DMX warnings above do not count.
    const QStringList rdm = log.warnings.mid(before.size());
    QCOMPARE(rdm.size(), 2);
    for (const QString &warning : rdm)
        QVERIFY2(warning.startsWith(QStringLiteral("[ArtNet] RDM request not sent: ")), qPrintable(warning));
}

// A dropped packet makes the send call itself fail, which is how a broadcast on loopback can be
// refused here.
void TestArtNetController::refusedPollsWrittenOnce()
{
    if (!ownNetwork)
        QSKIP("a firewall rule needs a network of our own");
    const QString iptables = QStandardPaths::findExecutable(QStringLiteral("iptables"), {QStringLiteral("/usr/sbin"),
                                                                                         QStringLiteral("/sbin")});
    if (iptables.isEmpty())
        QSKIP("iptables is not installed");
    // Runs in this process's own network namespace, so the machine's firewall is never touched.
    const auto firewall = [&iptables](const char *change) {
        QProcess rule;
        rule.start(iptables, {QLatin1String(change), QStringLiteral("OUTPUT"), QStringLiteral("-p"), QStringLiteral("udp"),
                              QStringLiteral("--dport"), QStringLiteral("6454"), QStringLiteral("-j"), QStringLiteral("DROP")});
        return rule.waitForFinished(10000) && rule.exitStatus() == QProcess::NormalExit && rule.exitCode() == 0;
    };
    // The rule is appended here as a probe and stays in force: the polls below are sent against
    // it.
    if (!firewall("-A"))
        QSKIP("no firewall inside this network namespace");
    // Whatever fails below, the later cases get their network back (-D fails once none is left).
    const auto lift = qScopeGuard([&firewall] { while (firewall("-D")) {} });

    MessageLog log;
    const auto pollFailures = [&log] { return log.warnings.filter(QStringLiteral("Unable to send Poll packet")).size(); };
    // Calls the slot directly, so no universe has to be registered and the clock need not move.
    for (int i = 0; i < 4; ++i)
        controller->slotSendPoll();
    QCOMPARE(pollFailures(), 1);
    QCOMPARE(controller->packetsSent(), 0u);

    // One poll that goes out ends the quiet, so the first refusal after the rule is back is
    // written again: two warnings for six refused polls.
    QVERIFY(firewall("-D"));
    controller->slotSendPoll();
    QCOMPARE(controller->packetsSent(), 1u);
    QCOMPARE(collect(*node, 1).size(), 1);

    QVERIFY(firewall("-A"));
    controller->slotSendPoll();
    controller->slotSendPoll();
    QCOMPARE(pollFailures(), 2);
}

void TestArtNetController::registration()
{
    auto recorded = std::make_shared<RecordingSender>(*clock);
    ArtNetController c(QNetworkInterface(), entryFor(QStringLiteral("10.0.0.5"), QStringLiteral("10.255.255.255")),
                       recorded, clock, 0);
    // Cuts each record down to its time and opcode; the exact bytes are
    // pollsAndResendsOnThePeriod's concern.
    const auto kinds = [&recorded] {
        QList<QPair<qint64, quint16>> made;
        for (const Sent &s : std::as_const(recorded->sent))
            made.append({s.atMs, opCode(s.datagram)});
        return made;
    };
    using Kinds = QList<QPair<qint64, quint16>>;
    constexpr quint16 poll = ArtNetPacketCodec::OpPoll;
    constexpr quint16 dmx = ArtNetPacketCodec::OpDmx;

    c.addUniverse(3, ArtNetController::Input);
    clock->advanceTo(10000);
    QVERIFY(recorded->sent.isEmpty()); // an input neither polls nor resends
    // The same universe gains a second direction and is not listed twice; type holds both as bits,
    // 1 for input and 2 for output.
    c.addUniverse(3, ArtNetController::Output);
    QCOMPARE(c.universes(), QList<quint32>{3});
    QCOMPARE(c.universeInfo(3)->type, 3);
    QCOMPARE(c.combinedType(), 3);
    // The timers count from the first output at 10000, not from the controller's construction:
    // resend at 12000, next poll at 13000.
    clock->advanceTo(13000);
    QCOMPARE(kinds(), (Kinds {{10000, poll}, {12000, dmx}, {13000, poll}}));

    // Without an output, polling stops; the resend finds nothing to send.
    c.removeUniverse(3, ArtNetController::Output);
    QCOMPARE(c.universeInfo(3)->type, 1);
    QCOMPARE(c.combinedType(), 1);
    clock->advanceTo(30000);
    QCOMPARE(recorded->sent.size(), 3);

    // Universe 7 was never added; removing it must change nothing.
    c.removeUniverse(7, ArtNetController::Input);
    c.removeUniverse(3, ArtNetController::Input);
    QVERIFY(c.universes().isEmpty());
    QVERIFY(!c.universeInfo(3));
    QCOMPARE(c.combinedType(), 0);

    // A new output polls at once again, on a new beat.
    c.addUniverse(4, ArtNetController::Output);
    // On the old beat, counted from 10000, polls would fall at 31000 and 34000. The poll expected
    // at 33000 shows that the timer was started afresh at 30000.
    clock->advanceTo(33000);
    QCOMPARE(kinds().mid(3), (Kinds {{30000, poll}, {32000, dmx}, {33000, poll}}));
}

// The setters return true when the new value is the universe's default, its own number or
// Standard, and false for any other value as well as for an unknown universe. False therefore does
// not mean that the value was refused.
void TestArtNetController::universeSettings()
{
    QVERIFY(!controller->setOutputUniverse(4, 4));
    QVERIFY(!controller->setInputUniverse(4, 4));
    QVERIFY(!controller->setTransmissionMode(4, 0));
    QVERIFY(!controller->setOutputIPAddress(4, QString()));

    controller->addUniverse(4, ArtNetController::Output);
    collect(*node, 1);
    QVERIFY(controller->setOutputUniverse(4, 4));
    // Returns false but takes effect, as the Port-Address 7 of the frame sent below shows.
    QVERIFY(!controller->setOutputUniverse(4, 7));
    QVERIFY(controller->setInputUniverse(4, 4));
    // 0x10004 cut to 16 bits is 4, the default, yet the answer is false: the comparison uses the
    // number as given and not as kept.
    QVERIFY(!controller->setInputUniverse(4, 0x10004)); // kept as 16 bits
    QCOMPARE(controller->universeInfo(4)->inputUniverse, quint16(4));
    QVERIFY(controller->setTransmissionMode(4, 0));
    QVERIFY(!controller->setTransmissionMode(4, 2));
    // Back from Partial to Standard before the frame is sent.
    controller->setTransmissionMode(4, 0);

    controller->sendDmx(4, QByteArray(512, '\1'), true);
    const QList<Received> got = collect(*node, 1);
    QCOMPARE(got.size(), 1);
    QCOMPARE(portAddressOf(got.first().data), 7);

    QCOMPARE(ArtNetController::transmissionModeName(1), QStringLiteral("Full"));
    QCOMPARE(ArtNetController::transmissionModeName(2), QStringLiteral("Partial"));
    // A number without a name of its own reads as Standard, and so does an unknown name; names are
    // matched with their case, so "partial" gives 0.
    QCOMPARE(ArtNetController::transmissionModeName(7), QStringLiteral("Standard"));
    QCOMPARE(ArtNetController::transmissionModeFromName(QStringLiteral("Full")), 1);
    QCOMPARE(ArtNetController::transmissionModeFromName(QStringLiteral("Partial")), 2);
    QCOMPARE(ArtNetController::transmissionModeFromName(QStringLiteral("partial")), 0);
}

// The column isDefault is the result expected from setOutputIPAddress: true when the address in
// force afterwards is the broadcast address, whether chosen, left empty or kept after a refusal.
void TestArtNetController::outputAddress_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("isDefault");
    // Every controller here has the broadcast address 10.255.255.255; a refused text keeps it.
    QTest::newRow("empty is the broadcast address") << "10.0.0.5" << "" << "10.255.255.255" << true;
    QTest::newRow("full address") << "10.0.0.5" << "10.0.0.9" << "10.0.0.9" << false;
    QTest::newRow("the broadcast address itself") << "10.0.0.5" << "10.255.255.255" << "10.255.255.255" << true;
    QTest::newRow("legacy host part") << "10.0.0.5" << "20" << "10.0.0.20" << false;
    QTest::newRow("loopback line") << "127.0.0.1" << "2" << "127.0.0.2" << false;

    // Short forms: the given numbers replace the line's last ones.
    QTest::newRow("one part") << "192.168.1.10" << "20" << "192.168.1.20" << false;
    QTest::newRow("two parts") << "192.168.1.10" << "2.20" << "192.168.2.20" << false;
    QTest::newRow("three parts") << "192.168.1.10" << "10.2.20" << "192.10.2.20" << false;
    QTest::newRow("zero and 255") << "192.168.1.10" << "0.255" << "192.168.0.255" << false;
    QTest::newRow("short form of the broadcast") << "10.0.0.5" << "255.255.255" << "10.255.255.255" << true;

    // Anything else that is not decimal numbers 0-255.
    const char *refused[][2] = {
        {"out of range", "256"},
        {"out of range, two parts", "1.256"},
        {"out of range, whole", "300.1.1.1"},
        {"empty part", "1..2"},
        {"empty first part", ".20"},
        {"empty last part", "20."},
        {"five parts", "1.2.3.4.5"},
        {"trailing dot after four", "1.2.3.4."},
        {"minus", "-1"},
        {"plus", "+20"},
        {"leading space", " 20"},
        {"trailing space", "20 "},
        {"space inside", "1. 2"},
        {"hex", "0x14"},
        {"hex digits", "1.a"},
        {"leading zero", "020"},
        {"exponent", "1e2"},
        {"word", "lights"},
        {"legacy parts that make no address", "2.x"},
        {"IPv6", "::1"},
        {"IPv4 in IPv6", "::ffff:10.0.0.9"},
    };
    for (const auto &[name, text] : refused)
        QTest::newRow(name) << "192.168.1.10" << text << "10.255.255.255" << true;
    // The digits two and zero in another script: characters that count as digits in Unicode must
    // not be read as "20".
    QTest::newRow("Arabic-Indic digits") << "192.168.1.10" << QString::fromUtf8("\u0662\u0660") << "10.255.255.255"
                                         << true;
}

void TestArtNetController::outputAddress()
{
    QFETCH(QString, line);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(bool, isDefault);
    // Takes over the message handler and does not pass messages on, so what the setter writes
    // about a refused text stays out of the test output.
    MessageLog log;
    auto c = makeController(entryFor(line, QStringLiteral("10.255.255.255")));
    c->addUniverse(0, ArtNetController::Input);
    QCOMPARE(c->setOutputIPAddress(0, text), isDefault);
    QCOMPARE(c->universeInfo(0)->outputAddress.toString(), expected);
}

void TestArtNetController::receivesDmx()
{
    controller->addUniverse(3, ArtNetController::Input);
    controller->addUniverse(5, ArtNetController::Output);
    collect(*node, 1);
    QSignalSpy values(controller.get(), &ArtNetController::valueChanged);

    // Only the first and last channel differ from the zeros the input starts with, so exactly two
    // signals are due and both ends of the range are covered.
    QByteArray frame(512, '\0');
    frame[0] = char(10);
    frame[511] = char(255);
    QVERIFY(controller->handlePacket(dmxBytes(512, frame, 3), QHostAddress(QStringLiteral("127.0.0.2"))));
    QCOMPARE(values.size(), 2);
    QCOMPARE(values.at(0), (QList<QVariant>{3u, 3u, 0u, QVariant::fromValue(uchar(10))}));
    QCOMPARE(values.at(1), (QList<QVariant>{3u, 3u, 511u, QVariant::fromValue(uchar(255))}));
    QCOMPARE(controller->packetsReceived(), 1u);

    // The same frame again changes nothing but still counts.
    QVERIFY(controller->handlePacket(dmxBytes(512, frame, 3), QHostAddress()));
    QCOMPARE(values.size(), 2);
    QCOMPARE(controller->packetsReceived(), 2u);

    // No input for that Port-Address (5 is an output only): left for another controller.
    QVERIFY(!controller->handlePacket(dmxBytes(2, QByteArray(2, '\1'), 5), QHostAddress()));
    QCOMPARE(controller->packetsReceived(), 2u);

    // A datagram longer than a universe touches no more than 512 channels.
    QVERIFY(controller->handlePacket(dmxBytes(600, QByteArray(600, '\7'), 3), QHostAddress()));
    // All 512 channels change, the first from 10, the last from 255 and the rest from 0, which
    // adds 512 signals to the 2 before; the 88 bytes beyond add none.
    QCOMPARE(values.size(), 2 + 512);

    // The universe now listens on Port-Address 9 but still reports as 3. The two bytes change
    // channels 0 and 1 from 7 to 8 and 9, so the last signal is channel 1 with 9.
    controller->setInputUniverse(3, 9);
    QVERIFY(controller->handlePacket(dmxBytes(2, QByteArray::fromHex("0809"), 9), QHostAddress()));
    QCOMPARE(values.last(), (QList<QVariant>{3u, 3u, 1u, QVariant::fromValue(uchar(9))}));

    QTest::ignoreMessage(QtWarningMsg, "[ArtNet] Bad DMX packet received from 127.0.0.2 (17 bytes)");
    // 17 bytes end in the middle of the Length field. The header itself is valid, so this is
    // reported as a bad DMX packet and returns false, unlike data without an Art-Net header.
    QVERIFY(!controller->handlePacket(dmxBytes(2, {}, 9).left(17), QHostAddress(QStringLiteral("127.0.0.2"))));
}

void TestArtNetController::keepsNodes()
{
    const QHostAddress sender(QStringLiteral("127.0.0.9"));
    QByteArray reply = replyBytes(0, 1, true, 2, 0, QByteArray(6, '\0'));
    QVERIFY(controller->handlePacket(reply, sender));
    QCOMPARE(controller->nodes().size(), 1);
    QCOMPARE(controller->nodes().value(sender).shortName, QStringLiteral("LDX+"));
    QCOMPARE(controller->nodes().value(sender).portAddress, quint16(0x12));
    QCOMPARE(controller->packetsReceived(), 1u);

    // A known node is not updated.
    reply.replace(26, 4, "Desk");
    QVERIFY(controller->handlePacket(reply, sender));
    QCOMPARE(controller->nodes().size(), 1);
    QCOMPARE(controller->nodes().value(sender).shortName, QStringLiteral("LDX+"));
    QCOMPARE(controller->packetsReceived(), 2u);

    QTest::ignoreMessage(QtWarningMsg, "[ArtNet] Bad ArtPollReply received from 127.0.0.10 (186 bytes)");
    // Cut right before offset 186, where the input switch stands, so the Port-Address could not be
    // read in full.
    QVERIFY(!controller->handlePacket(reply.left(186), QHostAddress(QStringLiteral("127.0.0.10"))));
    QCOMPARE(controller->nodes().size(), 1);
}

// The loop includes MaxNodes itself, which makes one sender more than fits. The newcomer must be
// kept and sender 0, the first to come, must give way.
void TestArtNetController::capsTheNodeList()
{
    const QByteArray reply = replyBytes(0, 0, false, 0, 1, QByteArray(6, '\0'));
    const auto sender = [](int i) { return QHostAddress(quint32(0x0A000000 + i)); };
    for (int i = 0; i <= ArtNetController::MaxNodes; ++i)
        QVERIFY(controller->handlePacket(reply, sender(i)));
    const auto nodes = controller->nodes();
    QCOMPARE(nodes.size(), ArtNetController::MaxNodes);
    QVERIFY(!nodes.contains(sender(0)));
    QVERIFY(nodes.contains(sender(1)));
    QVERIFY(nodes.contains(sender(ArtNetController::MaxNodes)));
    QCOMPARE(controller->packetsReceived(), quint64(ArtNetController::MaxNodes + 1));
}

void TestArtNetController::sendsRdm()
{
    controller->addUniverse(2, ArtNetController::Output);
    // An output address with a Net other than 0 shows that the requests follow the mapping and
    // split it: 0x0107 becomes Net 01 and address 07.
    controller->setOutputUniverse(2, 0x0107);
    collect(*node, 1);
    const QString device = QStringLiteral("0001:00000002");
    const quint64 sent = controller->packetsSent();

    // Mute and un-mute have no Art-Net form.
    QVERIFY(!controller->sendRDMCommand(2, 0x10, {device, 2}));
    QVERIFY(!controller->sendRDMCommand(2, 0x10, {device, 3}));
    QVERIFY(settle(*node, 50).isEmpty());

    QVERIFY(controller->sendRDMCommand(2, 0x10, {device, 1, 0, Q_UINT64_C(0xFFFFFFFFFFFF)}));
    QList<Received> got = collect(*node, 1);
    QCOMPARE(got.size(), 1);
    QCOMPARE(opCode(got.first().data), quint16(ArtNetPacketCodec::OpTodRequest));
    // Net 01, command 00, one address in the list, and that address 07.
    QCOMPARE(got.first().data.mid(21, 4), QByteArray::fromHex("01000107"));

    QVERIFY(controller->sendRDMCommand(2, 0x20, {device, 0x60}));
    got = collect(*node, 1);
    QCOMPARE(got.size(), 1);
    QCOMPARE(opCode(got.first().data), quint16(ArtNetPacketCodec::OpRdm));
    // 24 bytes of ArtRdm up to the message, then an RDM message without parameter data: 23 bytes
    // and a checksum of 2, its start code not being sent.
    QCOMPARE(got.first().data.size(), 24 + 25);
    QCOMPARE(got.first().data.mid(21, 3), QByteArray::fromHex("010007"));

    // An unregistered universe goes to the broadcast address as its own Port-Address.
    QVERIFY(controller->sendRDMCommand(0x21, 0x20, {device, 0x60}));
    got = collect(*node, 1);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().data.mid(21, 3), QByteArray::fromHex("000021"));
    // The table request and two RDM requests; the refused mute commands above did not count.
    QCOMPARE(controller->packetsSent(), sent + 3);

    // Parameter data past what one RDM message can hold is refused, not sent malformed.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[ArtNet\\] RDM request not sent: .*231")));
    // 240 bytes of data exceed the 231 that the warning must name.
    QVERIFY(!controller->sendRDMCommand(2, 0x30, {device, 0x82, 99, QByteArray(240, 'n')}));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[ArtNet\\] RDM request not sent: ")));
    // The parameter list holds the device alone, with no parameter number to ask for.
    QVERIFY(!controller->sendRDMCommand(2, 0x20, {device}));
    QVERIFY(settle(*node, 50).isEmpty());
    QCOMPARE(controller->packetsSent(), sent + 3);
}

void TestArtNetController::receivesRdm()
{
    QSignalSpy rdm(controller.get(), &ArtNetController::rdmValueChanged);
    MessageLog log;
    const QHostAddress node(QStringLiteral("127.0.0.2"));
    const QByteArray table = todData(0x01, 0x07, 2, QByteArray::fromHex("123456789abc" "000100000002"));
    // The first table of a sender is written out with each UID; the repeats below are merely
    // counted.
    QVERIFY(controller->handlePacket(table, node));
    QCOMPARE(log.debug, (QStringList{"UID count: 2 from 127.0.0.2", "UID: 123456789ABC", "UID: 000100000002"}));
    // A node that keeps sending its table is written about at the 10th, 100th... only; each
    // packet still reaches the plugin.
    log.debug.clear();
    // Together with the first table this makes 100, all at clock 0, so the case needs
    // TodDataPerSecond to be at least 100.
    for (int i = 2; i <= 100; ++i)
        QVERIFY(controller->handlePacket(table, node));
    QCOMPARE(log.debug, (QStringList{"[ArtNet] ArtTodData from 127.0.0.2 (10 so far)",
                                     "[ArtNet] ArtTodData from 127.0.0.2 (100 so far)"}));
    QCOMPARE(rdm.size(), 100);
    rdm.clear();
    log.debug.clear();
    QVERIFY(controller->handlePacket(table, QHostAddress()));
    QCOMPARE(rdm.size(), 1);
    // Net 01 and address 07 are joined again to 0x0107. No universe is registered here: the signal
    // carries the Port-Address from the packet.
    QCOMPARE(rdm.at(0).at(0).toUInt(), 0x0107u);
    QCOMPARE(rdm.at(0).at(1).toUInt(), 3u);
    const QVariantMap tod = rdm.at(0).at(2).toMap();
    QCOMPARE(tod.value(QStringLiteral("UID-0")).toString(), QStringLiteral("123456789ABC"));
    QCOMPARE(tod.value(QStringLiteral("UID-1")).toString(), QStringLiteral("000100000002"));
    QCOMPARE(tod.value(QStringLiteral("DISCOVERY_COUNT")).toInt(), 2);

    QVERIFY(controller->handlePacket(artRdm(0, 2, rdmResponse(0x00F0, QByteArray::fromHex("0021"))), QHostAddress()));
    QCOMPARE(rdm.size(), 2);
    QCOMPARE(rdm.at(1).at(0).toUInt(), 2u);
    QCOMPARE(rdm.at(1).at(2).toMap().value(QStringLiteral("DMX_START_ADDRESS")).toInt(), 0x21);

    // Our own request seen again, and a broken count, are not taken.
    QByteArray own;
    // A request as the controller builds it, command class 0x20; the response accepted above
    // carries 0x21.
    ArtNetPacketCodec().buildRdm(own, 2, 0x20, {QStringLiteral("123456789abc"), 0x81});
    QVERIFY(!controller->handlePacket(own, QHostAddress()));
    // The count claims 3 UIDs, 18 bytes, but a single one of 6 bytes follows.
    QVERIFY(!controller->handlePacket(todData(0, 0, 3, QByteArray(6, '\1')), QHostAddress()));
    QCOMPARE(rdm.size(), 2);
}

// A node (or anyone posing as one) that sends its table faster than any request could ask
// for: each sender's tables past the rate are counted, said now and then, and not decoded, so
// the flood costs little; other senders, and the next second, are read again.
void TestArtNetController::tablesBeyondTheRateAreNotRead()
{
    QSignalSpy rdm(controller.get(), &ArtNetController::rdmValueChanged);
    MessageLog log;
    const QByteArray table = todData(0, 1, 1, QByteArray::fromHex("123456789abc"));
    const QHostAddress flooder(QStringLiteral("127.0.0.2"));
    constexpr int over = 50;
    // The clock does not move, so all of them fall within one second. Tables past the limit still
    // return true: they were recognised and taken, but not decoded.
    for (int i = 0; i < ArtNetController::TodDataPerSecond + over; ++i)
        QVERIFY(controller->handlePacket(table, flooder));
    QCOMPARE(rdm.size(), ArtNetController::TodDataPerSecond);
    const QString unread = QStringLiteral("[ArtNet] ArtTodData from 127.0.0.2 beyond %1 a second were not read (%2 so far)");
    // Of the 50 unread tables the 1st and the 10th are written; the next message would come at the
    // 100th.
    QCOMPARE(log.debug.filter(QStringLiteral("not read")),
             (QStringList{unread.arg(ArtNetController::TodDataPerSecond).arg(1),
                          unread.arg(ArtNetController::TodDataPerSecond).arg(10)}));

    // Another node is read in full meanwhile, as far as the table of senders has room.
    rdm.clear();
    // The loop brings MaxTodDataSenders + 2 new senders. The flooder already holds one place, so
    // one less than the maximum are read and the last three find no room.
    for (int n = 1; n < ArtNetController::MaxTodDataSenders + 3; ++n)
        controller->handlePacket(table, QHostAddress(QStringLiteral("127.0.1.%1").arg(n)));
    QCOMPARE(rdm.size(), ArtNetController::MaxTodDataSenders - 1);

    // A second later the flooder's next table is read again.
    rdm.clear();
    clock->advanceTo(1000);
    QVERIFY(controller->handlePacket(table, flooder));
    QCOMPARE(rdm.size(), 1);
    QCOMPARE(rdm.at(0).at(2).toMap().value(QStringLiteral("UID-0")).toString(), QStringLiteral("123456789ABC"));
}

void TestArtNetController::malformedAndUnknownPackets()
{
    // Must come before the MessageLog below: ignoreMessage works through QTest's own message
    // handler, which MessageLog replaces while it lives.
    QTest::ignoreMessage(QtWarningMsg, "[ArtNet] Malformed packet received from 127.0.0.2 (18 bytes)");
    QVERIFY(controller->handlePacket("not Art-Net at all", QHostAddress(QStringLiteral("127.0.0.2"))));
    // Said once per sender, then at the 10th, 100th... with the count.
    MessageLog log;
    const QHostAddress a(QStringLiteral("127.0.0.2"));
    const QHostAddress b(QStringLiteral("127.0.0.3"));
    // The opcode changes with every packet while the count goes on, so the tally is per sender and
    // not per opcode. Each line names the packet that reached the mark: 10 % 8 = 2 gives 0x9200,
    // 100 % 8 = 4 gives 0x9400, and 1000 % 8 = 0 gives 0x9000.
    for (int i = 1; i <= 1000; ++i)
        QVERIFY(controller->handlePacket(artHeader(quint8(0x90 + i % 8)), a));
    QVERIFY(controller->handlePacket(artHeader(0x97), b));
    QCOMPARE(log.debug, (QStringList{"[ArtNet] opCode not supported yet (0x9100) from 127.0.0.2",
                                     "[ArtNet] opCode not supported yet (0x9200) from 127.0.0.2 (10 so far)",
                                     "[ArtNet] opCode not supported yet (0x9400) from 127.0.0.2 (100 so far)",
                                     "[ArtNet] opCode not supported yet (0x9000) from 127.0.0.2 (1000 so far)",
                                     "[ArtNet] opCode not supported yet (0x9700) from 127.0.0.3"}));
    // A request from another controller is not ours to answer.
    QByteArray request;
    ArtNetPacketCodec().buildTodRequest(request, 0);
    QVERIFY(controller->handlePacket(request, QHostAddress()));
    // Malformed packets, unknown opcodes and requests of others all return true but are not
    // counted as received.
    QCOMPARE(controller->packetsReceived(), 0u);
}

// Three kinds from sender a and one from b make four lines, however often they repeat. The size is
// not part of what makes a report new, so the 12-byte reply stays quiet after the one of 100
// bytes.
void TestArtNetController::badPacketsWrittenOncePerKindAndSender()
{
    const QHostAddress a(QStringLiteral("127.0.0.2"));
    const QHostAddress b(QStringLiteral("127.0.0.3"));
    const QByteArray notArtNet("not Art-Net at all");
    const QByteArray shortDmx = dmxBytes(2, {}, 0).left(17);
    const QByteArray shortReply = replyBytes(0, 0, false, 0, 1, QByteArray(6, '\0')).left(100);
    MessageLog log;
    for (int round = 0; round < 3; ++round) {
        controller->handlePacket(notArtNet, a);
        controller->handlePacket(notArtNet, b);
        controller->handlePacket(shortDmx, a);
        controller->handlePacket(shortReply, a);
        controller->handlePacket(shortReply.left(12), a); // same kind and sender, other size
    }
    QCOMPARE(log.warnings, (QStringList{
                               "[ArtNet] Malformed packet received from 127.0.0.2 (18 bytes)",
                               "[ArtNet] Malformed packet received from 127.0.0.3 (18 bytes)",
                               "[ArtNet] Bad DMX packet received from 127.0.0.2 (17 bytes)",
                               "[ArtNet] Bad ArtPollReply received from 127.0.0.2 (100 bytes)",
                           }));
}

void TestArtNetController::capsTheBadPacketReports()
{
    MessageLog log;
    const auto sender = [](int i) { return QHostAddress(quint32(0x0A000000 + i)); };
    // Ten senders more than may be reported, each with its first bad packet, so only the cap can
    // keep the last ten quiet.
    for (int i = 0; i < ArtNetController::MaxBadPacketReports + 10; ++i)
        QVERIFY(controller->handlePacket("junk", sender(i)));
    QCOMPARE(log.warnings.size(), ArtNetController::MaxBadPacketReports);
    QCOMPARE(log.warnings.last(),
             QStringLiteral("[ArtNet] Malformed packet received from %1 (4 bytes)")
                 .arg(sender(ArtNetController::MaxBadPacketReports - 1).toString()));
    // Those written before stay quiet too.
    controller->handlePacket("junk", sender(0));
    QCOMPARE(log.warnings.size(), ArtNetController::MaxBadPacketReports);
}

// The moc output included below is needed because the Q_OBJECT class is defined in this source
// file and not in a header.
KM_TEST(TestArtNetController, "tst_artnetcontroller")
#include "tst_artnetcontroller.moc"
