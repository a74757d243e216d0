/*
 * Starts the player as a child process in a private network and talks to it from two loopback
 * addresses, one that floods and one that polls. The data rows supply the datagram to flood with.
 * The order matters: the port is first shown to answer, then come the burst, a pause and an
 * emptying of the poller's queue, so that earlier replies do not pass for an answer to the last
 * poll.
 */
#include "kmtest.h"
#include "testfiles.h"

#include "../dmx/loopbacknet.h"

#include "dmx/plugins/artnet/artnetpacketcodec.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace km::test;

// The real player showing the demo over Art-Net, hit by a burst of a thousand datagrams on its
// Art-Net port: a poll sent afterwards still gets its ArtPollReply. In a network namespace of
// the test's own.
class TestSocketBurst : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void artPollAnsweredAfterABurst_data();
    void artPollAnsweredAfterABurst();
};

namespace {

// Given to the player as its output address. Neither peer binds it, so the light frames stay out
// of the sockets whose replies are counted.
const char kNode[] = "127.0.0.2";

// A plain socket bound to address on the Art-Net port, so that replies come back to it.
class ArtNetPeer {
public:
    ~ArtNetPeer()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool bind(const char *address, QString *why)
    {
        // Non-blocking because replies() reads until recv fails; a blocking socket would hang
        // there once the queue is empty.
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_port = htons(ArtNetPacketCodec::Port);
        ::inet_pton(AF_INET, address, &self.sin_addr);
        const int on = 1;
        // The chain stops at the first call that fails, so errno belongs to that one. A socket
        // opened before a failure stays in fd for the destructor to close.
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
            || ::bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof self) != 0) {
            *why = QStringLiteral("cannot bind %1: %2").arg(QLatin1String(address), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        return true;
    }

    // Send results are not checked: a full send buffer drops the datagram, so times counts
    // attempts, not deliveries.
    void sendToPlayer(const QByteArray &datagram, int times)
    {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(ArtNetPacketCodec::Port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < times; ++i)
            ::sendto(fd, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<sockaddr *>(&target),
                     sizeof target);
    }

    // The ArtPollReply waiting here.
    int replies()
    {
        // Every datagram read is gone from the queue, counted or not, so a second call sees only
        // what came in since.
        int count = 0;
        char buffer[1024];
        for (;;) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got < 0)
                return count;
            quint16 op = 0;
            if (ArtNetPacketCodec::checkHeader(QByteArray::fromRawData(buffer, int(got)), op)
                && op == ArtNetPacketCodec::OpPollReply)
                ++count;
        }
    }

private:
    int fd = -1;
};

QByteArray unknownOpCode()
{
    // The explicit length keeps the NUL that ends the ID. Without it QByteArray would stop after 7
    // bytes and every later field would sit one byte early.
    QByteArray datagram("Art-Net\0", 8);
    datagram.append(char(0x00)).append(char(0x99)); // OpCode 0x9900, little-endian, which nobody uses
    datagram.append(char(0)).append(char(14));
    datagram.append(QByteArray(8, '\0'));
    return datagram;
}

} // namespace

// Comes before any socket or player exists, since both belong to the namespace they are created
// in. A skip here skips the whole class.
void TestSocketBurst::initTestCase()
{
    QString why;
    if (!enterOwnNetwork(&why))
        QSKIP(qPrintable(QStringLiteral("no network namespace of our own here: ") + why));
}

void TestSocketBurst::artPollAnsweredAfterABurst_data()
{
    QTest::addColumn<QByteArray>("burst");
    QByteArray poll;
    ArtNetPacketCodec().buildPoll(poll);
    QTest::newRow("ArtPoll") << poll;
    QTest::newRow("an OpCode nobody uses") << unknownOpCode();
    QTest::newRow("not Art-Net") << QByteArray("hello");
}

void TestSocketBurst::artPollAnsweredAfterABurst()
{
    QFETCH(QByteArray, burst);
    QString why;
    ArtNetPeer flooder;
    QVERIFY2(flooder.bind("127.0.0.3", &why), qPrintable(why));
    ArtNetPeer node;
    QVERIFY2(node.bind("127.0.0.4", &why), qPrintable(why));

    // Should a check below return early, the QProcess destructor kills the player.
    QProcess player;
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player.start(playerPath(), {sourceDir() + QStringLiteral("/demo/Demo Night at The Anchor"),
                                QStringLiteral("--output"), QStringLiteral("artnet"), QStringLiteral("--line"),
                                QStringLiteral("0"), QStringLiteral("--output-ip"), QLatin1String(kNode),
                                QStringLiteral("--autoplay"), QStringLiteral("--exit-after"), QStringLiteral("20000")});
    QVERIFY2(player.waitForStarted(10000), qPrintable(player.errorString()));
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    while (!out.contains("Art-Net: sending on line 0") && waited.elapsed() < 15000) {
        player.waitForReadyRead(200);
        out += player.readAllStandardOutput();
    }
    QVERIFY2(out.contains("Art-Net: sending on line 0"), out.constData());

    // Before the burst the port answers (once the player has opened it).
    QByteArray poll;
    ArtNetPacketCodec().buildPoll(poll);
    bool answered = false;
    for (int tries = 0; tries < 20 && !answered; ++tries) {
        node.sendToPlayer(poll, 1);
        answered = QTest::qWaitFor([&] { return node.replies() > 0; }, 500);
    }
    QVERIFY2(answered, "the player never answered an ArtPoll");

    flooder.sendToPlayer(burst, 1000);
    // Past the second in which a sender is answered a few times at most.
    QTest::qWait(1500);
    // The count is dropped on purpose: this clears late answers to the polls tried before the
    // burst.
    node.replies();
    node.sendToPlayer(poll, 1);
    int replies = 0;
    // The macro evaluates its expression once more after it turns true, when the queue is already
    // empty. The running sum then goes 0, 1, 1, where a bare count would go 0, 1, 0 and fail.
    QTRY_VERIFY_WITH_TIMEOUT((replies += node.replies()) > 0, 3000);

    player.write("quit\n");
    player.closeWriteChannel();
    QVERIFY(player.waitForFinished(15000));
    QCOMPARE(player.exitCode(), 0);
}

KM_TEST(TestSocketBurst, "tst_socketburst")
#include "tst_socketburst.moc"
