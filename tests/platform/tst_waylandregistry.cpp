/*
 * Checks how the player asks a compositor for its globals over a real socket, and the exact reason
 * it gives when that fails. Most cases hand askWaylandRegistryOn one end of a socket pair while
 * the test plays the compositor on the other; noCompositor goes through askWaylandRegistry with
 * paths that cannot be connected to. The last two start a Weston of their own and look for
 * wl_seat, and are skipped where it cannot be started. An empty reason and a true ok go together
 * throughout.
 */
#include "kmtest.h"

#include "owndisplay.h"
#include "ownweston.h"
#include "platform/display/waylandregistry.h"
#include "waylandwire.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using km::WaylandRegistryAnswer;
using namespace km::test::wayland;

namespace {

// The timeout rows below spell out "300 ms" in their expected text, so they change along with
// this.
constexpr int kTimeoutMs = 300;
// A real compositor on a machine loaded to twice its cores: the answer, not the time, is tested.
constexpr int kRealTimeoutMs = 10000;

// Both ends of a connection, as the player's end and a fake compositor's; closed with the pair.
struct Connection {
    // -1 marks an end that was never opened: the tests check player before use, and the destructor
    // passes over it.
    int player = -1;
    int compositor = -1;
    Connection()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            player = fds[0];
            compositor = fds[1];
        }
    }
    ~Connection()
    {
        for (int fd : {player, compositor})
            if (fd >= 0)
                ::close(fd);
    }
    // The compositor sends no more; what the player sends still arrives.
    void hangUp() const { ::shutdown(compositor, SHUT_WR); }
    // True only if every byte was taken. MSG_NOSIGNAL turns a write to a closed peer into an error
    // return; SIGPIPE would end the whole test program.
    bool send(const QByteArray &bytes) const
    {
        return ::send(compositor, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // What the player sent, as much as is there.
    QByteArray received() const
    {
        // Ample for the request, which is six words or 24 bytes, so anything sent beyond it would
        // show up in the comparison too. MSG_DONTWAIT gives an empty result instead of blocking
        // when the player sent nothing.
        char buffer[256];
        const ssize_t n = ::recv(compositor, buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? QByteArray(buffer, n) : QByteArray();
    }
};

QStringList interfaces(const WaylandRegistryAnswer &answer)
{
    QStringList out;
    for (const km::WaylandGlobal &global : answer.globals.globals)
        out << QString::fromLatin1(global.interface);
    return out;
}

} // namespace

class TestWaylandRegistry : public QObject {
    Q_OBJECT
private slots:
    void fakeCompositor_data();
    void fakeCompositor();
    void floodIsBounded();
    void noCompositor_data();
    void noCompositor();
    void westonHeadlessHasNoSeat();
    void westonOnX11HasASeat();
};

void TestWaylandRegistry::fakeCompositor_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("hangUp"); // sends nothing after the reply
    QTest::addColumn<QStringList>("interfaces");
    QTest::addColumn<QString>("why");

    const QStringList none;
    const QStringList westonLikeInterfaces {"wl_compositor", "wl_shm", "wl_output", "zwp_text_input_manager_v1",
                                            "xdg_wm_base"};
    QTest::newRow("the whole list") << westonLike() << false << westonLikeInterfaces << QString();
    QTest::newRow("an empty list") << done() << false << none << QString();
    QTest::newRow("gone at once") << QByteArray() << true << none
                                  << "the compositor closed the connection before it listed what it offers";
    // A wl_compositor global takes 36 bytes: 8 of header, 4 each for name, length and version, and
    // 14 of string padded to 16. Thirty bytes therefore end inside it.
    QTest::newRow("gone halfway through an event")
        << westonLike().left(30) << true << none << "the compositor closed the connection before it listed what it offers";
    QTest::newRow("silent") << QByteArray() << false << none
                            << "the compositor did not list what it offers within 300 ms";
    // A valid global but no callback event, with the connection left open: a partial list is
    // reported as a timeout, not as an answer.
    QTest::newRow("the list never ends") << global(1, "wl_compositor", 4) << false << none
                                         << "the compositor did not list what it offers within 300 ms";
    QTest::newRow("refused") << global(1, "wl_compositor", 4) + error(1, 0, "invalid object 9") << false << none
                             << "the compositor refused to list what it offers: invalid object 9 (object 1, code 0)";
    // "HTTP" lands where the object id belongs and is none of 1 to 3. This has to be refused at
    // once: waiting for the size that the next four characters happen to spell would end in the
    // timeout's message instead.
    QTest::newRow("something else") << QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n") << false << none
                                    << "the compositor's answer is not the list asked for";
}

void TestWaylandRegistry::fakeCompositor()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, hangUp);
    QFETCH(QStringList, interfaces);
    QFETCH(QString, why);

    Connection connection;
    QVERIFY(connection.player >= 0);
    // The reply waits in the socket for the player to ask and read it.
    QVERIFY(reply.isEmpty() || connection.send(reply));
    if (hangUp)
        connection.hangUp();

    QElapsedTimer clock;
    clock.start();
    const WaylandRegistryAnswer answer = km::askWaylandRegistryOn(connection.player, kTimeoutMs);
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(answer.why, why);
    QCOMPARE(answer.ok, why.isEmpty());
    // The list is compared on success only; a failed row may well have sent globals first. The
    // leading :: reaches the helper function, which the fetched variable of the same name hides.
    if (answer.ok)
        QCOMPARE(::interfaces(answer), interfaces);
    // Holds for the failing rows too: hangUp() shuts only the compositor's sending side, so the
    // request still gets through, once and with nothing after it.
    QCOMPARE(connection.received(), km::waylandGlobalsRequest());
    // A compositor that never answers costs the timeout, and nothing waits past it.
    QVERIFY2(elapsed < km::test::kTryPatienceMs, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
}

void TestWaylandRegistry::floodIsBounded()
{
    // A peer that keeps sending events that are no end of the list: the bytes run out before the time.
    Connection connection;
    QVERIFY(connection.player >= 0);
    std::atomic<qint64> sent {0};
    // Needs its own thread: send blocks once the socket's buffer is full, until the player reads
    // on. The connection is captured by reference, as a copy's destructor would close the same
    // descriptors.
    std::thread flood([&connection, &sent] {
        // 256 events of 12 bytes make 3072 a burst, so the 86th passes 262144. Freed ids add no
        // globals, which keeps the limit on globals out of play.
        QByteArray burst;
        for (int i = 0; i < 256; ++i)
            burst += deleteId(quint32(i));
        for (;;) {
            const ssize_t n = ::send(connection.compositor, burst.constData(), size_t(burst.size()), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += n;
        }
    });
    // The patience is long on purpose, so that the byte limit is what ends the call.
    const WaylandRegistryAnswer answer = km::askWaylandRegistryOn(connection.player, km::test::kTryPatienceMs);
    ::shutdown(connection.player, SHUT_RDWR); // the flood's next send fails
    // Joined before any check: a failing QCOMPARE returns from the test, and destroying a thread
    // still joinable would terminate the program. It also makes sent final.
    flood.join();
    QCOMPARE(answer.why, QStringLiteral("the compositor sent more than 262144 bytes without ending its list"));
    QVERIFY(!answer.ok);
    QVERIFY(sent > km::kWaylandRegistryByteLimit);
}

void TestWaylandRegistry::noCompositor_data()
{
    QTest::addColumn<QString>("path"); // {dir}: a folder of the test's own
    QTest::addColumn<QString>("why");
    // 121 bytes, more than the 108 that Linux has room for in a socket address.
    const QString tooLong = QStringLiteral("/") + QString(120, QLatin1Char('x'));
    QTest::newRow("no socket") << "{dir}/wayland-9"
                               << "cannot reach the compositor at \"{dir}/wayland-9\" (No such file or directory)";
    QTest::newRow("a file, not a socket") << "{dir}/plain"
                                          << "cannot reach the compositor at \"{dir}/plain\" (Connection refused)";
    QTest::newRow("no path") << "" << "no compositor socket at \"\"";
    QTest::newRow("a path too long for a socket") << tooLong << "no compositor socket at \"" + tooLong + "\"";
}

void TestWaylandRegistry::noCompositor()
{
    QFETCH(QString, path);
    QFETCH(QString, why);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile plain(dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    // The folder's name is known only once the test runs, so both the path and the expected text
    // are filled in here.
    path.replace(QStringLiteral("{dir}"), dir.path());
    why.replace(QStringLiteral("{dir}"), dir.path());
    const WaylandRegistryAnswer answer = km::askWaylandRegistry(QFile::encodeName(path), kTimeoutMs);
    QVERIFY(!answer.ok);
    QCOMPARE(answer.why, why);
}

void TestWaylandRegistry::westonHeadlessHasNoSeat()
{
    km::test::OwnWeston weston;
    const QString notStarted = weston.start(km::test::OwnWeston::Backend::Headless);
    if (!notStarted.isEmpty())
        QSKIP(qPrintable(notStarted));
    const WaylandRegistryAnswer answer = km::askWaylandRegistry(QFile::encodeName(weston.socketPath()), kRealTimeoutMs);
    QVERIFY2(answer.ok, qPrintable(answer.why));
    // Checked first so that a missing wl_seat below cannot come from an empty list.
    QVERIFY2(answer.globals.offers("wl_compositor") && answer.globals.offers("wl_output"),
             qPrintable(::interfaces(answer).join(' ')));
    QVERIFY2(!answer.globals.offers("wl_seat"), qPrintable(::interfaces(answer).join(' ')));
}

void TestWaylandRegistry::westonOnX11HasASeat()
{
    // Declared ahead of the Weston that draws on it: destruction runs in reverse, so the
    // compositor goes while its X server is still there.
    km::test::OwnDisplay display;
    const QString noDisplay = display.start(QStringLiteral("1024x768x24"));
    if (!noDisplay.isEmpty())
        QSKIP(qPrintable(noDisplay));
    km::test::OwnWeston weston;
    const QString notStarted = weston.start(km::test::OwnWeston::Backend::X11, display.name());
    if (!notStarted.isEmpty())
        QSKIP(qPrintable(notStarted));
    const WaylandRegistryAnswer answer = km::askWaylandRegistry(QFile::encodeName(weston.socketPath()), kRealTimeoutMs);
    QVERIFY2(answer.ok, qPrintable(answer.why));
    QVERIFY2(answer.globals.offers("wl_seat"), qPrintable(::interfaces(answer).join(' ')));
}

KM_TEST(TestWaylandRegistry, "tst_waylandregistry")
#include "tst_waylandregistry.moc"
