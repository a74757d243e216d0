#include "kmtest.h"
#include "testfiles.h"

#include "platform/ending/displaylosscrash.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

#include <cstddef>
#include <optional>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace km::test;

// exit() called under an armed guard, from each place a library may call it: the probe program
// (exitprobe.cpp) arms a guard whose last words say where they ran and end with 42.
class TestUnplannedExit : public QObject {
    Q_OBJECT

private slots:
    void endsWithoutExitHandlers_data();
    void endsWithoutExitHandlers();
    void anUnansweredEndSendsTheLastResortDark();
    void displaySocketPaths_data();
    void displaySocketPaths();
    void aCrashOnceTheDisplayIsGone_data();
    void aCrashOnceTheDisplayIsGone();
};

void TestUnplannedExit::endsWithoutExitHandlers_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");      // the probe's first line of output, or empty
    QTest::addColumn<QString>("errorLine"); // on standard error, or empty
    QTest::addColumn<bool>("handlersRun");
    QTest::addColumn<int>("atLeastMs");     // an end that had to wait first
    // No guard: the C library's own exit, handlers and all, with the status given.
    QTest::newRow("unarmed") << "unarmed" << 7 << "exit handlers ran" << "" << true << 0;
    // From the main thread's event loop, as Qt's X11 plugin calls it: the last words there.
    QTest::newRow("main thread") << "main" << 42 << "last words: main thread, status 7" << "" << false << 0;
    // From another thread: handed to the main thread, whose last words end the process.
    QTest::newRow("other thread") << "thread" << 42 << "last words: main thread, status 7" << "" << false << 0;
    // A main thread that never comes back to its loop is not waited for beyond the hand-over.
    QTest::newRow("main thread stuck") << "stuck" << 43 << "" << "ended at once" << false << 3000;
    // _exit(), as Qt's Wayland plugin calls it when its compositor goes, is met the same way.
    QTest::newRow("_exit on the main thread") << "quick" << 42 << "last words: main thread, status 7" << "" << false << 0;
    QTest::newRow("_exit on another thread") << "quick thread" << 42 << "last words: main thread, status 7" << ""
                                             << false << 0;
    // A child's end is its own, guard or not.
    QTest::newRow("_exit in a child") << "child" << 8 << "child ended with 3" << "" << true << 0;
    // Once the main thread stops in order it reads no hand-over: another thread's end waits for
    // the stop to settle, and the main thread's last words end the process there.
    QTest::newRow("another thread, during the stop") << "stopping" << 42 << "last words: main thread, status 7" << ""
                                                     << false << 0;
    // Once it has settled, the main thread may be waiting for the very thread that ends: that
    // thread ends the process itself, with the settled words.
    QTest::newRow("another thread, once settled") << "settled" << 45 << "settled words: another thread, status 7" << ""
                                                  << false << 0;
    // Last words that never finish are cut short; so are settled words, and last words in a
    // process that can start no thread to watch their time.
    QTest::newRow("last words hang") << "hanging" << 43 << "last words: main thread, status 7" << "ended at once"
                                     << false << 10000;
    QTest::newRow("last words hang, no thread can start")
        << "hanging, no threads" << 43 << "last words: main thread, status 7" << "ended at once" << false << 10000;
    QTest::newRow("settled words hang") << "settled, hanging" << 43 << "settled words: another thread, status 7"
                                        << "ended at once" << false << 10000;
}

void TestUnplannedExit::endsWithoutExitHandlers()
{
    QFETCH(QString, mode);
    QFETCH(int, code);
    QFETCH(QString, said);
    QFETCH(QString, errorLine);
    QFETCH(bool, handlersRun);
    QFETCH(int, atLeastMs);
    QElapsedTimer clock;
    clock.start();
    const ProcessResult run =
        runCommand({binaryDir() + QStringLiteral("/tests/km_exit_probe"), mode}, {}, 120000);
    const qint64 tookMs = clock.elapsed();
    QVERIFY2(run.notRun.isEmpty(), qPrintable(run.notRun));
    QVERIFY2(!run.crashed, "the probe died by a signal");
    const QStringList out = QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList err = QString::fromUtf8(run.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(run.exitCode, code);
    if (said.isEmpty())
        QVERIFY2(!out.contains(QStringLiteral("last words: main thread, status 7")), run.out.constData());
    else
        QCOMPARE(out.value(0), said);
    QCOMPARE(out.contains(QStringLiteral("exit handlers ran")), handlersRun);
    QVERIFY2(!out.contains(QStringLiteral("last words: another thread, status 7")), run.out.constData());
    if (errorLine.isEmpty())
        QVERIFY2(err.isEmpty(), run.err.constData());
    else
        QCOMPARE(err, QStringList {errorLine});
    QVERIFY2(tookMs >= atLeastMs, qPrintable(QStringLiteral("ended after %1 ms").arg(tookMs)));
    // The ends that need not wait did not wait for the hand-over's time to run out.
    if (errorLine.isEmpty())
        QVERIFY2(!out.contains(QStringLiteral("the main thread went on")), run.out.constData());
}

// A main thread that does not answer cannot send the dark frames in order: the datagrams kept
// for a crash go out instead, before the process ends.
void TestUnplannedExit::anUnansweredEndSendsTheLastResortDark()
{
    QUdpSocket node;
    QVERIFY(node.bind(QHostAddress::LocalHost, 0));
    const ProcessResult run = runCommand(
        {binaryDir() + QStringLiteral("/tests/km_exit_probe"), QStringLiteral("stuck"), QString::number(node.localPort())},
        {}, 120000);
    QVERIFY2(run.notRun.isEmpty(), qPrintable(run.notRun));
    QCOMPARE(run.exitCode, 43);
    QTRY_VERIFY2(node.hasPendingDatagrams(), "no dark datagram came");
    QCOMPARE(node.receiveDatagram().data(), QByteArrayLiteral("dark"));
}

void TestUnplannedExit::displaySocketPaths_data()
{
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("local") << QByteArray(":0") << QByteArray("/tmp/.X11-unix/X0");
    QTest::newRow("screen") << QByteArray(":12.1") << QByteArray("/tmp/.X11-unix/X12");
    QTest::newRow("unix host") << QByteArray("unix:3") << QByteArray("/tmp/.X11-unix/X3");
    QTest::newRow("over the network") << QByteArray("localhost:10.0") << QByteArray();
    QTest::newRow("none") << QByteArray() << QByteArray();
    QTest::newRow("not a number") << QByteArray(":x") << QByteArray();
    QTest::newRow("no number") << QByteArray(":.0") << QByteArray();
    QTest::newRow("too long a number") << QByteArray(":12345678901") << QByteArray();
}

void TestUnplannedExit::displaySocketPaths()
{
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, path);
    QCOMPARE(km::xDisplaySocketPath(display), path);
}

namespace {

// An X display number with no socket of its own, by path or in the abstract namespace.
int freeDisplayNumber()
{
    for (int n = 900000 + int(::getpid() % 50000);; ++n) {
        const QByteArray path = km::xDisplaySocketPath(":" + QByteArray::number(n));
        if (!QFile::exists(QString::fromLatin1(path)) && !km::displayServerListening(path.constData()))
            return n;
    }
}

// Listens on an X display's socket name in the abstract namespace (this test's network
// namespace alone, no file), as X servers on Linux also do. A full one has a queue of one
// connection that nobody accepts, and that one waiting in it, as a server that has stopped
// accepting has.
struct AbstractListener {
    int fd = -1;
    std::vector<int> waiting;
    AbstractListener(const QByteArray &path, bool full)
    {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, path.constData(), size_t(path.size()));
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(path.size()));
        if (fd >= 0
            && (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(fd, full ? 0 : 4) != 0)) {
            ::close(fd);
            fd = -1;
        }
        while (fd >= 0 && full) {
            const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (client < 0)
                break;
            waiting.push_back(client);
            if (::connect(client, reinterpret_cast<sockaddr *>(&address), length) != 0)
                break; // EAGAIN: the queue is full
        }
    }
    ~AbstractListener()
    {
        for (const int client : waiting)
            ::close(client);
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

// A crash while the X server no longer takes connections is the display's going: said, and
// ended with a code. Any other crash is still a crash, core and signal as before.
void TestUnplannedExit::aCrashOnceTheDisplayIsGone_data()
{
    QTest::addColumn<QString>("display"); // "gone", "there", "full" or a display name
    QTest::addColumn<bool>("endedByCode");
    QTest::newRow("server gone") << "gone" << true;
    QTest::newRow("server there") << "there" << false;
    // A server that has stopped accepting is still there, and the handler must not wait for it.
    QTest::newRow("server there, its queue full") << "full" << false;
    QTest::newRow("display over the network") << "localhost:10" << false;
}

void TestUnplannedExit::aCrashOnceTheDisplayIsGone()
{
    QFETCH(QString, display);
    QFETCH(bool, endedByCode);
    const int number = freeDisplayNumber();
    std::optional<AbstractListener> server;
    if (display == QLatin1String("there") || display == QLatin1String("full")) {
        server.emplace(km::xDisplaySocketPath(":" + QByteArray::number(number)), display == QLatin1String("full"));
        QVERIFY(server->fd >= 0);
    }
    if (display == QLatin1String("gone") || server)
        display = QStringLiteral(":%1").arg(number);
    constexpr int kDeadlineMs = 120000;
    QElapsedTimer clock;
    clock.start();
    const ProcessResult run = runCommand({binaryDir() + QStringLiteral("/tests/km_exit_probe"), QStringLiteral("crash")},
                                         {QStringLiteral("DISPLAY=") + display}, kDeadlineMs);
    QVERIFY2(run.notRun.isEmpty(), qPrintable(run.notRun));
    // A probe stopped at the deadline reads as crashed too.
    QVERIFY2(clock.elapsed() < kDeadlineMs, "the probe hung in its crash handler");
    QCOMPARE(run.crashed, !endedByCode);
    if (endedByCode) {
        QCOMPARE(run.exitCode, 44);
        QCOMPARE(run.err, QByteArray("display gone\n"));
    } else {
        QVERIFY2(!run.err.contains("display gone"), run.err.constData());
    }
}

KM_TEST(TestUnplannedExit, "tst_unplannedexit")
#include "tst_unplannedexit.moc"
