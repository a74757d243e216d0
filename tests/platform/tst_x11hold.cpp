#include "kmtest.h"
#include "owndisplay.h"

#include "platform/display/x11hold.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using km::isLocalX11Display;
using km::X11ConnectionHold;
using km::test::OwnDisplay;

namespace {

// A client's side of one connection to the X server, spoken by hand so that the test decides
// when its handshake goes.
class RawClient {
public:
    explicit RawClient(int display)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(display);
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawClient() { close(); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return m_fd >= 0; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Whether the server closes this connection within ms: it sends nothing before the setup,
    // so anything to read is the end of the stream.
    bool waitDropped(int ms)
    {
        pollfd wait {m_fd, POLLIN | POLLRDHUP, 0};
        return m_fd >= 0 && ::poll(&wait, 1, ms) == 1;
    }

    // Sends the connection setup (little-endian, protocol 11.0, no authorisation) and waits
    // for the answer's first byte: 1 when the server took the client on.
    bool handshake()
    {
        const unsigned char setup[12] = {0x6c, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        if (m_fd < 0 || ::send(m_fd, setup, sizeof setup, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof setup))
            return false;
        pollfd wait {m_fd, POLLIN, 0};
        if (::poll(&wait, 1, 5000) != 1)
            return false;
        unsigned char status = 0;
        return ::recv(m_fd, &status, 1, 0) == 1 && status == 1;
    }

private:
    int m_fd = -1;
};

} // namespace

class TestX11Hold : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void localDisplays_data();
    void localDisplays();
    void holdKeepsTheServerFromResetting_data();
    void holdKeepsTheServerFromResetting();
    void aServerThatIsNotThereIsNotWaitedFor();

private:
    OwnDisplay m_server;
    int m_display = -1;
};

void TestX11Hold::initTestCase()
{
    // Xvfb resetting when its last client leaves, as it does by default: the reset is what the
    // hold keeps off.
    const QString why = m_server.start(QStringLiteral("320x240x24"), OwnDisplay::Reset::OnLastClient);
    if (why == QLatin1String("Xvfb is not installed (package xvfb)"))
        QSKIP(qPrintable(why));
    QVERIFY2(why.isEmpty(), qPrintable(why));
    m_display = m_server.number();
}

void TestX11Hold::cleanupTestCase()
{
    m_server.stop();
}

void TestX11Hold::localDisplays_data()
{
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<bool>("local");
    QTest::newRow("number") << QByteArray(":0") << true;
    QTest::newRow("number and screen") << QByteArray(":12.1") << true;
    QTest::newRow("unix") << QByteArray("unix:3") << true;
    QTest::newRow("named host") << QByteArray("localhost:10.0") << false;
    QTest::newRow("address") << QByteArray("192.0.2.7:0") << false;
    QTest::newRow("IPv6") << QByteArray("[::1]:0") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("no number") << QByteArray(":") << false;
}

void TestX11Hold::localDisplays()
{
    QFETCH(QByteArray, display);
    QFETCH(bool, local);
    QCOMPARE(isLocalX11Display(display), local);
}

void TestX11Hold::holdKeepsTheServerFromResetting_data()
{
    QTest::addColumn<bool>("hold");
    // Without a hold the server resets and drops the newcomer: the case shows the fault is
    // there to be kept away.
    QTest::newRow("nothing held") << false;
    QTest::newRow("held") << true;
}

void TestX11Hold::holdKeepsTheServerFromResetting()
{
    QFETCH(bool, hold);
    // The old process, connected; the new one's connection opened but not yet set up when the
    // old one leaves. The server must have taken the newcomer on before it sees the old one go,
    // which a busy machine can delay: a try where it had not is made again, given longer.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The last row's clients leaving reset the server too: the old process may need a
        // second try while that reset runs.
        std::unique_ptr<RawClient> old;
        QDeadlineTimer connecting(10000);
        while (!old && !connecting.hasExpired()) {
            old = std::make_unique<RawClient>(m_display);
            if (!old->connected() || !old->handshake()) {
                old.reset();
                QTest::qWait(20);
            }
        }
        QVERIFY2(old, "could not connect to the test's X server");
        X11ConnectionHold held(hold ? ":" + QByteArray::number(m_display) : QByteArray());
        QCOMPARE(held.held(), hold);
        RawClient newcomer(m_display);
        QVERIFY(newcomer.connected());
        QTest::qWait(20 << attempt); // taken on by the server, its setup not yet sent
        old->close();
        if (hold) {
            // Nothing drops it while the hold stays; on a slow machine the server may not
            // have seen the old one go yet, which only makes the check weaker, never wrong.
            QVERIFY(!newcomer.waitDropped(1000));
            QVERIFY(newcomer.handshake());
            return;
        }
        if (newcomer.waitDropped(2000 << attempt)) {
            QVERIFY(!newcomer.handshake());
            return;
        }
        // Not dropped: the server reset before it took the newcomer on, and took it on after.
    }
    QFAIL("the server never dropped a newcomer in its handshake when the last client left");
}

// Whether an X server may be on display number: its lock file or its socket file is there, or
// something answers on its abstract name, which a server keeps even where its file is gone (or
// in a mount namespace of its own, out of sight).
namespace {
bool displayNumberTaken(int number)
{
    if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))
        || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
        return true;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = "/tmp/.X11-unix/X" + QByteArray::number(number);
    std::memcpy(address.sun_path + 1, name.constData(), static_cast<size_t>(name.size())); // abstract: a zero byte first
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(name.size()));
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0;
    ::close(fd);
    return answers;
}
} // namespace

void TestX11Hold::aServerThatIsNotThereIsNotWaitedFor()
{
    // Far above the numbers X servers pick for themselves (from 0 with -displayfd, from 99 with
    // xvfb-run -a), so that no server of a test beside this one starts there meanwhile.
    int free = 4000 + int(::getpid() % 2000);
    while (displayNumberTaken(free))
        ++free;
    // A hold that ignored its patience would try for ever and the test's own time limit would
    // end it. The hold tries for the whole of its patience, since a server in its reset comes
    // back. How long it takes past its patience is bench_x11hold's figure.
    QElapsedTimer clock;
    clock.start();
    X11ConnectionHold held(":" + QByteArray::number(free), 200);
    QVERIFY(!held.held());
    QVERIFY2(clock.elapsed() >= 200, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
}

KM_TEST(TestX11Hold, "tst_x11hold")
#include "tst_x11hold.moc"
