/*
 * Sends seven Art-Net packets through an ArtNetController over loopback and checks how tshark
 * decodes them. The setup step looks for the tshark binary, and without it the test is skipped.
 * The test binds the sending socket, starts the capture, waits until it runs, and only then lets
 * the controller send. A second tshark run turns the capture into JSON, which two recursive
 * helpers walk for field values and for complaints. Packets are matched to their expectations by
 * position, so sending order and table order must agree.
 */
#include "artnetfakes.h"
#include "kmtest.h"
#include "loopbacknet.h"
#include "tsharkcapture.h"

#include "dmx/plugins/artnet/artnetcontroller.h"
#include "dmx/plugins/rdmcodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QTest>

using namespace km::test;

// Wireshark's Art-Net dissector as the judge of what the controller puts on the wire: each
// kind of packet is sent over loopback while tshark captures it, then the capture is decoded.
class TestArtNetPeer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void wiresharkDecodesEveryKind();

private:
    QString tshark;
};

namespace {

// Depth-first: the first value under key anywhere in the tree, as text.
QString findField(const QJsonValue &value, const QString &key)
{
    // A null QString means not found, and the recursion relies on that to go on to the next
    // sibling. QJsonObject keeps its keys sorted, so of several matches the first in key order
    // wins, not the first in the packet.
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // A match ends the search even when an object, array or number sits under the key. The
            // caller then gets a text that equals no expected value and shows up in the failure
            // message.
            if (it.key() == key)
                return it.value().isString() ? it.value().toString() : QStringLiteral("(not a text)");
            const QString found = findField(it.value(), key);
            if (!found.isNull())
                return found;
        }
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray()) {
            const QString found = findField(item, key);
            if (!found.isNull())
                return found;
        }
    }
    return QString();
}

// Every key in the tree that marks a malformed packet or an expert warning or error.
void collectComplaints(const QJsonValue &value, QStringList &complaints)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key().startsWith(QLatin1String("_ws.malformed")))
                complaints.append(it.key());
            // toInt reads base 10, so the text 6291456, which is 0x00600000, is the lowest
            // severity that counts. If no message is found, an empty entry is still appended, and
            // a list that is not empty is what fails the test.
            if (it.key() == QLatin1String("_ws.expert.severity") && it.value().toString().toInt() >= 0x00600000)
                complaints.append(findField(object, QStringLiteral("_ws.expert.message")));
            collectComplaints(it.value(), complaints);
        }
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            collectComplaints(item, complaints);
    }
}

struct Expected {
    const char *what;
    QList<QPair<QString, QString>> fields;
};

} // namespace

void TestArtNetPeer::initTestCase()
{
    tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty())
        QSKIP("tshark is not installed");
    QString why;
    if (!enterOwnNetwork(&why))
        qInfo("no network namespace (%s): using the machine's loopback", qPrintable(why));
}

void TestArtNetPeer::wiresharkDecodesEveryKind()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString capture = dir.filePath(QStringLiteral("artnet.pcapng"));

    // Port 0 lets the system pick a free port. The bind has to come before the filter is built,
    // because the filter names that port.
    QSharedPointer<QUdpSocket> socket(new QUdpSocket);
    QVERIFY(socket->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QUdpSocket node;
    QVERIFY(node.bind(QHostAddress(QStringLiteral("127.0.0.1")), ArtNetPacketCodec::Port,
                      QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));

    // One ArtPoll from the controller itself, one reply, three DMX frames and two RDM commands: 1
    // + 1 + 3 + 2. The number also stops the capture and bounds the comparison loop, so another
    // packet needs a change here and a row in expected.
    constexpr int packets = 7;
    // Only what our socket sends, should other Art-Net traffic share this loopback.
    const QString filter = QStringLiteral("udp dst port 6454 and udp src port %1").arg(socket->localPort());
    QProcess capturing;
    capturing.start(tshark, {QStringLiteral("-i"), QStringLiteral("lo"), QStringLiteral("-f"), filter,
                             QStringLiteral("-c"), QString::number(packets), QStringLiteral("-a"),
                             QStringLiteral("duration:60"), QStringLiteral("-w"), capture});
    QVERIFY2(capturing.waitForStarted(), qPrintable(capturing.errorString()));
    QByteArray log;
    // A started process is not enough: packets sent before tshark listens would be missing, and
    // the capture would never reach its count.
    const km::test::CaptureStart started = km::test::waitForCaptureStart(capturing, &log);
    if (started == km::test::CaptureStart::NotPermitted)
        QSKIP(qPrintable(QStringLiteral("tshark may not capture here: ") + QString::fromLocal8Bit(log).trimmed()));
    QVERIFY2(started == km::test::CaptureStart::Running, log.constData());

    // On a clock that stands still: no poll or resend comes between the packets sent here.
    ArtNetController controller(QNetworkInterface(), [] {
        // The address goes in before the netmask, because QNetworkAddressEntry drops a netmask
        // whose protocol differs from that of the address it holds.
        QNetworkAddressEntry entry;
        entry.setIp(QHostAddress(QStringLiteral("127.0.0.1")));
        entry.setNetmask(QHostAddress(QStringLiteral("255.0.0.0")));
        return entry;
    }(), std::make_shared<km::UdpArtNetSender>(socket), std::make_shared<ManualClock>(), 0);

    // Port-Address 0x125: Net 1, Sub-Net 2, Universe 5.
    controller.addUniverse(0x125, ArtNetController::Output);
    // The poll is handed straight to handlePacket, so it never crosses the wire and is not
    // counted; the reply is. The universe must be added by then, because the reply is expected to
    // report one port with 0x25.
    QByteArray poll;
    ArtNetPacketCodec().buildPoll(poll);
    controller.handlePacket(poll, QHostAddress(QStringLiteral("127.0.0.1")));
    // Partial mode keeps short frames short, though not to the byte: 511 channels are expected as
    // 512 and none as 2. The sequence numbers run 0, 1, 2 over the three frames.
    controller.setTransmissionMode(0x125, ArtNetController::Partial);
    QByteArray frame(512, '\0');
    for (int i = 0; i < frame.size(); ++i)
        frame[i] = char(i & 0xFF);
    controller.sendDmx(0x125, frame, true);
    controller.sendDmx(0x125, frame.left(511), true);
    controller.sendDmx(0x125, QByteArray(), true);
    // Command 0x10 over the whole UID range is expected to leave as an ArtTodRequest, while the
    // 0x20 command after it travels as an ArtRdm packet.
    QVERIFY(controller.sendRDMCommand(0x125, 0x10, {RDMCodec::broadcastUidText(), 1, 0, Q_UINT64_C(0xFFFFFFFFFFFF)}));
    QVERIFY(controller.sendRDMCommand(0x125, 0x20, {QStringLiteral("0001:00000002"), 0x60}));
    QCOMPARE(controller.packetsSent(), quint64(packets));

    // Normally tshark has stopped by itself after the seventh packet. If not, terminate asks it to
    // end and the second wait gives it time to close the file; a short capture then shows in the
    // frame count.
    if (!capturing.waitForFinished(30000))
        capturing.terminate();
    capturing.waitForFinished(5000);

    QProcess reading;
    reading.start(tshark, {QStringLiteral("-r"), capture, QStringLiteral("-T"), QStringLiteral("json")});
    QVERIFY(reading.waitForFinished(60000));
    const QByteArray json = reading.readAllStandardOutput();
    QJsonParseError error;
    // A document that failed to parse gives an empty array, so the parse error is tested ahead of
    // the size to report the real reason.
    const QJsonArray frames = QJsonDocument::fromJson(json, &error).array();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(frames.size(), packets);

    // Values are compared as the text tshark prints, so the base matters: 0x125 shows as 293 in
    // ArtDmx, but as net 0x01 and address 0x25 in ArtRdm. The RDM checksum is a byte sum: start
    // code 204, sub-start code 1, length 24, destination 3, source 401, transaction 1, port 1,
    // command 32 and parameter 96 give 763, which is 0x02fb.
    const QList<Expected> expected = {
        {"ArtPoll",
         {{QStringLiteral("artnet.header.opcode"), QStringLiteral("0x2000")},
          {QStringLiteral("artnet.header.protver"), QStringLiteral("14")}}},
        {"ArtPollReply",
         {{QStringLiteral("artnet.header.opcode"), QStringLiteral("0x2100")},
          {QStringLiteral("artnet.poll_reply.ip_address"), QStringLiteral("127.0.0.1")},
          {QStringLiteral("artnet.poll_reply.port_nr"), QStringLiteral("6454")},
          {QStringLiteral("artnet.poll_reply.short_name"), QStringLiteral("LDX+")},
          {QStringLiteral("artnet.poll_reply.long_name"), QStringLiteral("Lumadex - ArtNet interface")},
          {QStringLiteral("artnet.poll_reply.num_ports"), QStringLiteral("1")},
          {QStringLiteral("artnet.poll_reply.netswitch"), QStringLiteral("0x01")},
          {QStringLiteral("artnet.poll_reply.subswitch"), QStringLiteral("0x02")},
          {QStringLiteral("artnet.poll_reply.swout_1"), QStringLiteral("0x25")},
          {QStringLiteral("artnet.poll_reply.mac"), QStringLiteral("11:22:33:44:55:66")}}},
        {"ArtDmx of 512",
         {{QStringLiteral("artnet.header.opcode"), QStringLiteral("0x5000")},
          {QStringLiteral("artnet.output.sequence"), QStringLiteral("0")},
          {QStringLiteral("artnet.output.universe"), QStringLiteral("293")},
          {QStringLiteral("artnet.output.length"), QStringLiteral("512")}}},
        {"ArtDmx of 511",
         {{QStringLiteral("artnet.header.opcode"), QStringLiteral("0x5000")},
          {QStringLiteral("artnet.output.sequence"), QStringLiteral("1")},
          {QStringLiteral("artnet.output.length"), QStringLiteral("512")}}},
        {"ArtDmx of 0",
         {{QStringLiteral("artnet.header.opcode"), QStringLiteral("0x5000")},
          {QStringLiteral("artnet.output.sequence"), QStringLiteral("2")},
          {QStringLiteral("artnet.output.length"), QStringLiteral("2")}}},
        {"ArtTodRequest",
         {{QStringLiteral("artnet.header.opcode"), QStringLiteral("0x8000")},
          {QStringLiteral("artnet.tod_request.net"), QStringLiteral("0x01")},
          {QStringLiteral("artnet.tod_request.command"), QStringLiteral("0x00")},
          {QStringLiteral("artnet.tod_request.ad_count"), QStringLiteral("1")},
          {QStringLiteral("artnet.tod_request.address"), QStringLiteral("25")}}},
        {"ArtRdm with an RDM GET",
         {{QStringLiteral("artnet.header.opcode"), QStringLiteral("0x8300")},
          {QStringLiteral("artnet.rdm.net"), QStringLiteral("0x01")},
          {QStringLiteral("artnet.rdm.address"), QStringLiteral("0x25")},
          {QStringLiteral("rdm.ssc"), QStringLiteral("0x01")},
          {QStringLiteral("rdm.len"), QStringLiteral("24")},
          {QStringLiteral("rdm.dst"), QStringLiteral("00:01:00:00:00:02")},
          {QStringLiteral("rdm.src"), QStringLiteral("7f:f8:01:09:07:09")},
          {QStringLiteral("rdm.tn"), QStringLiteral("1")},
          {QStringLiteral("rdm.cc"), QStringLiteral("0x20")},
          {QStringLiteral("rdm.pid"), QStringLiteral("0x0060")},
          {QStringLiteral("rdm.pdl"), QStringLiteral("0")},
          {QStringLiteral("rdm.checksum"), QStringLiteral("0x02fb")},
          {QStringLiteral("rdm.checksum.status"), QStringLiteral("1")}}},
    };

    for (int i = 0; i < packets; ++i) {
        const QJsonValue layers =
            frames.at(i).toObject().value(QStringLiteral("_source")).toObject().value(QStringLiteral("layers"));
        const QByteArray dump = QJsonDocument(layers.toObject()).toJson();
        QVERIFY2(layers.toObject().contains(QStringLiteral("artnet")), dump.constData());
        for (const auto &[key, value] : expected.at(i).fields) {
            const QString found = findField(layers, key);
            // All five values go into a single arg call, so a percent sign before a digit inside
            // the dump is not taken for a placeholder.
            QVERIFY2(found == value, qPrintable(QStringLiteral("%1: %2 is \"%3\", expected \"%4\"\n%5")
                                                    .arg(QLatin1String(expected.at(i).what), key, found, value,
                                                         QString::fromUtf8(dump))));
        }
        QStringList complaints;
        collectComplaints(layers, complaints);
        QVERIFY2(complaints.isEmpty(),
                 qPrintable(QStringLiteral("%1: %2\n%3")
                                .arg(QLatin1String(expected.at(i).what), complaints.join(QStringLiteral(", ")),
                                     QString::fromUtf8(dump))));
    }
}

KM_TEST(TestArtNetPeer, "tst_artnetpeer")
#include "tst_artnetpeer.moc"
