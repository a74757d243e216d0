#include "kmtest.h"

#include "platform/datagramreader.h"

#include <QHostAddress>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

// A bounded reader on a real loopback socket: each wake-up takes at most its batch, the timers
// run between batches, and after a burst far bigger than a batch the socket still hears the
// next datagram.
class TestDatagramReader : public QObject {
    Q_OBJECT

private slots:
    void burstThenOneMore();
    void longDatagramsAreCut();
    void handlerMayStopOrCloseTheSocket_data();
    void handlerMayStopOrCloseTheSocket();
};

namespace {

constexpr int kBatch = 64;

bool sendTo(QUdpSocket &from, const QUdpSocket &to, const QByteArray &bytes)
{
    return from.writeDatagram(bytes, QHostAddress(QHostAddress::LocalHost), to.localPort()) == bytes.size();
}

} // namespace

void TestDatagramReader::burstThenOneMore()
{
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QList<QByteArray> heard;
    int wakeUps = 0;
    int mostInOneWake = 0;
    int ticksWhileDraining = 0;
    connect(&receiver, &QUdpSocket::readyRead, this, [&] {
        ++wakeUps;
        const int taken = km::readDatagramBatch(&receiver, kBatch, 512, [&](const QByteArray &d, const QHostAddress &, quint16) {
            heard.append(d);
            return true;
        });
        mostInOneWake = qMax(mostInOneWake, taken);
    });
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] {
        if (!heard.isEmpty() && receiver.hasPendingDatagrams())
            ++ticksWhileDraining;
    });
    tick.start(0);

    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress(QHostAddress::LocalHost), 0));
    // What the receive buffer has no room for the kernel drops; the rest waits in one go.
    for (int i = 0; i < 1000; ++i)
        sender.writeDatagram(QByteArray::number(i), QHostAddress(QHostAddress::LocalHost), receiver.localPort());
    QTRY_VERIFY(!heard.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!receiver.hasPendingDatagrams(), 5000);
    QTest::qWait(50);
    const qsizetype burst = heard.size();
    qInfo("%lld of 1000 datagrams fitted the receive buffer, read in %d wake-ups", qlonglong(burst), wakeUps);
    QVERIFY2(burst > 3 * kBatch, "the burst should be several batches long");
    QVERIFY(mostInOneWake <= kBatch);
    QVERIFY2(ticksWhileDraining > 0, "the timers should run between batches");
    // In order, none twice.
    for (qsizetype i = 1; i < heard.size(); ++i)
        QVERIFY(heard.at(i).toInt() > heard.at(i - 1).toInt());

    // The socket has not fallen deaf.
    QVERIFY(sendTo(sender, receiver, "one more"));
    QTRY_COMPARE_WITH_TIMEOUT(heard.size(), burst + 1, 2000);
    QCOMPARE(heard.last(), QByteArray("one more"));
}

void TestDatagramReader::longDatagramsAreCut()
{
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QVERIFY(sendTo(sender, receiver, QByteArray(2000, 'a')));
    QVERIFY(sendTo(sender, receiver, QByteArray(3, 'b')));
    // Loopback queues a datagram at the receiver before the send returns.
    QVERIFY(receiver.hasPendingDatagrams());

    QList<QByteArray> heard;
    QList<quint16> ports;
    const int taken = km::readDatagramBatch(&receiver, kBatch, 512, [&](const QByteArray &d, const QHostAddress &from, quint16 port) {
        heard.append(d);
        ports.append(from == QHostAddress(QHostAddress::LocalHost) ? port : 0);
        return true;
    });
    QCOMPARE(taken, 2);
    QCOMPARE(heard, QList<QByteArray>({QByteArray(512, 'a'), QByteArray(3, 'b')}));
    QCOMPARE(ports, QList<quint16>({sender.localPort(), sender.localPort()}));
}

void TestDatagramReader::handlerMayStopOrCloseTheSocket_data()
{
    QTest::addColumn<bool>("closeSocket");
    QTest::newRow("handler answers false") << false;
    QTest::newRow("handler deletes the socket") << true;
}

// Five datagrams wait; the handler wants no more after the third.
void TestDatagramReader::handlerMayStopOrCloseTheSocket()
{
    QFETCH(bool, closeSocket);
    auto receiver = std::make_unique<QUdpSocket>();
    QVERIFY(receiver->bind(QHostAddress(QHostAddress::LocalHost), 0));
    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress(QHostAddress::LocalHost), 0));
    for (int i = 0; i < 5; ++i)
        QVERIFY(sendTo(sender, *receiver, QByteArray::number(i)));
    QVERIFY(receiver->hasPendingDatagrams());
    int handled = 0;
    const int taken = km::readDatagramBatch(receiver.get(), kBatch, 512, [&](const QByteArray &, const QHostAddress &, quint16) {
        if (++handled < 3)
            return true;
        if (closeSocket) {
            receiver.reset();
            return true;
        }
        return false;
    });
    QCOMPARE(handled, 3);
    QCOMPARE(taken, 3);
    if (!closeSocket) {
        // The other two are still there for the next wake-up.
        QCOMPARE(km::readDatagramBatch(receiver.get(), kBatch, 512, [](const QByteArray &, const QHostAddress &, quint16) {
            return true;
        }),
                 2);
    }
}

KM_TEST(TestDatagramReader, "tst_datagramreader")
#include "tst_datagramreader.moc"
