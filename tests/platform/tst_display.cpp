/*
 * Tests checkDisplay(), which picks the platform for Qt or says why there is none, against real
 * sockets. initTestCase() opens them once for all rows: Unix sockets in place of X servers and a
 * Wayland compositor, and three TCP ports that listen, refuse or stall. The port numbers are known
 * only at run time, so check_data() writes names such as {live} and check() fills them in from
 * m_values. Each row also gets its own folder of empty plugin files. The last test looks at the
 * setting read from the real process instead.
 */
#include "kmtest.h"

#include "platform/display/display.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using km::checkDisplay;
using km::DisplayCheck;
using km::DisplaySetting;

namespace {

constexpr int kTimeoutMs = 300;

// A stream socket for the fixture, closed with the fixture.
struct Socket {
    // -1 means no socket; the destructor then closes nothing, and callers test for it to detect
    // failure.
    int fd = -1;
    Socket() = default;
    explicit Socket(int family) : fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    // Clears the source so that only one object closes the descriptor. m_sockets relies on this
    // when it grows and moves its elements.
    Socket(Socket &&other) noexcept : fd(other.fd) { other.fd = -1; }
    // Swapping hands the old descriptor to the other object, whose destructor closes it.
    Socket &operator=(Socket &&other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Returns a listening Unix socket, or an empty Socket if bind or listen fails; the half-made one
// is closed on the way out.
Socket listenUnix(const QByteArray &path, bool abstract)
{
    Socket socket(AF_UNIX);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // An abstract name starts with a zero byte. The address is zeroed first, so skipping one byte
    // leaves that zero in place.
    const size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.constData(), static_cast<size_t>(path.size()));
    // Every byte counted here belongs to an abstract name, so the length must be exact: passing
    // sizeof address would pad the name with zeros and clients would not find it.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + static_cast<size_t>(path.size()));
    if (::bind(socket.fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(socket.fd, 8) != 0)
        return {};
    return socket;
}

sockaddr_in loopback(int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A TCP socket on 127.0.0.1:6000+n for the first free n from `from`; listening or only bound
// (bound, nothing accepts: a connect is refused).
Socket tcpDisplay(int from, bool listening, int backlog, int *number)
{
    // Tries at most 50 display numbers. A socket that cannot bind or listen is closed as its loop
    // turn ends. If none works, *number keeps the caller's -1.
    for (int n = from; n < from + 50; ++n) {
        Socket socket(AF_INET);
        const sockaddr_in address = loopback(6000 + n);
        if (::bind(socket.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            continue;
        if (listening && ::listen(socket.fd, backlog) != 0)
            continue;
        *number = n;
        return socket;
    }
    return {};
}

// Replaces each {name} by its run-time value; text without such names comes back unchanged.
QString fill(QString text, const QHash<QString, QString> &values)
{
    for (auto it = values.begin(); it != values.end(); ++it)
        text.replace(it.key(), it.value());
    return text;
}

const QStringList kX11Only {QStringLiteral("libqxcb.so"), QStringLiteral("libqoffscreen.so")};
// Built from kX11Only, which must stay above it: globals in one file are initialised in the order
// they are written.
const QStringList kWithWayland = kX11Only + QStringList {QStringLiteral("libqwayland-generic.so"), QStringLiteral("libqwayland-egl.so")};

} // namespace

// The sockets made in initTestCase() are shared by all rows of check(), so a row must not close or
// change them.
class TestDisplay : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void check_data();
    void check();
    void processSettingFindsThisQtsPlugins();

private:
    QTemporaryDir m_dir;
    QByteArray m_x11Dir;
    QByteArray m_runtimeDir;
    // Keeps the servers alive: dropping an entry closes its descriptor, and its display stops
    // answering.
    std::vector<Socket> m_sockets;
    QHash<QString, QString> m_values; // what the rows' {names} stand for
};

void TestDisplay::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_x11Dir = QFile::encodeName(m_dir.path()) + "/x11";
    m_runtimeDir = QFile::encodeName(m_dir.path()) + "/run";
    QVERIFY(QDir().mkpath(QString::fromLocal8Bit(m_x11Dir)));
    QVERIFY(QDir().mkpath(QString::fromLocal8Bit(m_runtimeDir)));

    // Local X servers: 1 in the abstract namespace only, 2 on disk only, 3 nowhere.
    m_sockets.push_back(listenUnix(m_x11Dir + "/X1", true));
    m_sockets.push_back(listenUnix(m_x11Dir + "/X2", false));
    // A Wayland compositor, and a socket file nothing listens on any more.
    m_sockets.push_back(listenUnix(m_runtimeDir + "/wayland-km", false));
    {
        // Closing a Unix socket does not remove its file. After this block wayland-dead still
        // exists on disk, but a connect to it is refused.
        Socket gone = listenUnix(m_runtimeDir + "/wayland-dead", false);
        QVERIFY(gone.fd >= 0);
    }
    for (const Socket &socket : m_sockets)
        QVERIFY(socket.fd >= 0);

    // TCP displays on loopback: one listens, one refuses, one never finishes the handshake.
    int live = -1, dead = -1, stalled = -1;
    // Each search starts one past the number found before, so the three displays differ. If live
    // is 40, dead is looked for from 41 on.
    m_sockets.push_back(tcpDisplay(40, true, 8, &live));
    // Holding the port by bind alone keeps other programs off it, so it goes on refusing for the
    // whole run.
    m_sockets.push_back(tcpDisplay(live + 1, false, 0, &dead));
    m_sockets.push_back(tcpDisplay(dead + 1, true, 0, &stalled));
    QVERIFY2(live >= 0 && dead >= 0 && stalled >= 0, "no free X11 ports on loopback");
    // Fill the stalled one's queue: once it is full, the kernel drops further handshakes.
    bool full = false;
    // Nothing ever accepts, so finished connections pile up in the queue. The first client that is
    // not connected within 200 ms shows that the queue is full; eight tries without that fail the
    // fixture.
    for (int i = 0; i < 8 && !full; ++i) {
        Socket client(AF_INET);
        const sockaddr_in address = loopback(6000 + stalled);
        ::fcntl(client.fd, F_SETFL, O_NONBLOCK);
        // EINPROGRESS is the normal answer of a non-blocking connect; any other error ends the
        // attempt with full still false.
        if (::connect(client.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 && errno != EINPROGRESS)
            break;
        pollfd wait {client.fd, POLLOUT, 0};
        // poll() gives 0 only on a timeout, which here means the handshake did not finish.
        full = ::poll(&wait, 1, 200) == 0;
        // The clients are kept too, so their connections last as long as the fixture.
        m_sockets.push_back(std::move(client));
    }
    QVERIFY2(full, "could not fill a listener's queue on loopback");

    m_values = {{QStringLiteral("{live}"), QString::number(live)},
                {QStringLiteral("{dead}"), QString::number(dead)},
                {QStringLiteral("{stalled}"), QString::number(stalled)},
                {QStringLiteral("{run}"), QString::fromLocal8Bit(m_runtimeDir)}};
}

void TestDisplay::check_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<QStringList>("plugins");
    QTest::addColumn<QString>("chosen"); // the platform given to Qt; empty: no display
    QTest::addColumn<QString>("why");

    // One empty string for every kind of nothing: a variable not set, no platform chosen, no
    // reason to give.
    const QString none;
    // Nothing asked for: X11.
    QTest::newRow("nothing set") << none << none << none << kWithWayland << none << QStringLiteral("no display (DISPLAY is not set)");
    // Server 1 has no file on disk, so this passes only if the abstract name is tried. The next
    // row needs the file, and its ".0" must not become part of the socket's name.
    QTest::newRow("local, abstract socket") << none << ":1" << none << kX11Only << "xcb" << none;
    QTest::newRow("local, socket file, with screen") << none << ":2.0" << none << kX11Only << "xcb" << none;
    QTest::newRow("unix host") << none << "unix:1" << none << kX11Only << "xcb" << none;
    QTest::newRow("local, dead") << none << ":3" << none << kX11Only << none << "no display (nothing answers on DISPLAY \":3\")";
    // Server 1 does answer, yet without the plugin file Qt could not use it, so the missing plugin
    // is the reason given.
    QTest::newRow("local, no X11 plugin") << none << ":1" << none << QStringList {} << none
                                          << "no display (this Qt has no \"xcb\" platform plugin)";
    // The TCP port is 6000 plus the display number. That is why ":59536" is among the malformed
    // names further down: it would need port 65536, one past the highest.
    QTest::newRow("TCP, listening") << none << "127.0.0.1:{live}" << none << kX11Only << "xcb" << none;
    QTest::newRow("TCP, listening, with screen") << none << "127.0.0.1:{live}.0" << none << kX11Only << "xcb" << none;
    QTest::newRow("TCP by name") << none << "localhost:{live}.0" << none << kX11Only << "xcb" << none;
    QTest::newRow("TCP, refused") << none << "127.0.0.1:{dead}" << none << kX11Only << none
                                  << "no display (nothing answers on DISPLAY \"127.0.0.1:{dead}\")";
    QTest::newRow("TCP, no handshake") << none << "127.0.0.1:{stalled}" << none << kX11Only << none
                                       << "no display (nothing answers on DISPLAY \"127.0.0.1:{stalled}\")";
    // The brackets keep the colons of the address apart from the one before the display number.
    QTest::newRow("TCP, IPv6 in brackets, refused") << none << "[::1]:{dead}" << none << kX11Only << none
                                                    << "no display (nothing answers on DISPLAY \"[::1]:{dead}\")";
    // Malformed names.
    for (const char *name : {"localhost", ":", "host:", ":x", ":1.", ":1.x", ":1x", "host::1", ":59536", ":123456"})
        QTest::addRow("malformed %s", name) << none << name << none << kX11Only << none
                                            << QStringLiteral("no display (DISPLAY \"%1\" is not a display name)").arg(QLatin1String(name));

    // Wayland first, when this Qt can speak it; X11 otherwise.
    QTest::newRow("wayland") << none << ":1" << "wayland-km" << kWithWayland << "wayland" << none;
    // A full path is used as it stands, while a bare name such as wayland-km is looked up in the
    // runtime folder.
    QTest::newRow("wayland by path") << none << none << "{run}/wayland-km" << kWithWayland << "wayland" << none;
    QTest::newRow("wayland without its plugin, X11 answers") << none << ":1" << "wayland-km" << kX11Only << "xcb" << none;
    // With several candidates the reasons are joined by "; " in the order they were tried.
    QTest::newRow("wayland without its plugin, no X11") << none << none << "wayland-km" << kX11Only << none
        << "no display (this Qt has no \"wayland\" platform plugin; DISPLAY is not set)";
    // The socket file exists here, so looking for the file is not enough; only a connect shows
    // that nobody listens.
    QTest::newRow("wayland dead, X11 answers") << none << ":2" << "wayland-dead" << kWithWayland << "xcb" << none;
    QTest::newRow("wayland dead, X11 dead") << none << ":3" << "wayland-dead" << kWithWayland << none
        << "no display (nothing answers on WAYLAND_DISPLAY \"wayland-dead\"; nothing answers on DISPLAY \":3\")";

    // QT_QPA_PLATFORM decides.
    QTest::newRow("xcb") << "xcb" << ":1" << none << kX11Only << "xcb" << none;
    // The part after the colon is for Qt: it is left out when looking for libqxcb.so but kept in
    // the chosen platform.
    QTest::newRow("xcb with options") << "xcb:nograb" << ":1" << none << kX11Only << "xcb:nograb" << none;
    // A platform asked for by name has no fallback, even though the compositor would answer.
    QTest::newRow("xcb, only wayland answers") << "xcb" << none << "wayland-km" << kWithWayland << none
                                               << "no display (DISPLAY is not set)";
    QTest::newRow("xcb over a dead TCP display") << "xcb" << "127.0.0.1:{dead}" << none << kX11Only << none
        << "no display (nothing answers on DISPLAY \"127.0.0.1:{dead}\")";
    QTest::newRow("wayland asked for") << "wayland" << none << "wayland-km" << kWithWayland << "wayland" << none;
    QTest::newRow("wayland-egl asked for") << "wayland-egl" << none << "wayland-km" << kWithWayland << "wayland-egl" << none;
    // The same rule the other way round: X server 1 answers and its plugin is there, but only
    // wayland was asked for.
    QTest::newRow("wayland asked for, no plugin") << "wayland" << ":1" << "wayland-km" << kX11Only << none
        << "no display (this Qt has no \"wayland\" platform plugin)";
    QTest::newRow("wayland asked for, not set") << "wayland" << ":1" << none << kWithWayland << none
        << "no display (WAYLAND_DISPLAY is not set)";
    // Entries are tried from left to right, and the result is the one that works, not the whole
    // list.
    QTest::newRow("list falls through to X11") << "wayland;xcb" << ":1" << "wayland-km" << kX11Only << "xcb" << none;
    // The blank after the semicolon is not part of the name, and each entry adds its own reason.
    QTest::newRow("list, nothing usable") << "wayland; xcb" << ":3" << none << kWithWayland << none
        << "no display (WAYLAND_DISPLAY is not set; nothing answers on DISPLAY \":3\")";
    // Its plugin file must exist, but no server is contacted, so both display variables may be
    // empty.
    QTest::newRow("offscreen needs no server") << "offscreen" << none << none << kX11Only << "offscreen" << none;
    QTest::newRow("plugin not installed") << "vnc" << ":1" << none << kX11Only << none
        << "no display (this Qt has no \"vnc\" platform plugin)";
    QTest::newRow("not a plugin name") << "../x11/X1" << none << none << kX11Only << none
        << "no display (this Qt has no \"../x11/X1\" platform plugin)";
    // With nothing left between the separators, the value counts as not set and the usual search
    // finds X11.
    QTest::newRow("only separators") << " ; " << ":1" << none << kX11Only << "xcb" << none;
}

void TestDisplay::check()
{
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, wayland);
    QFETCH(QStringList, plugins);
    QFETCH(QString, chosen);
    QFETCH(QString, why);
#if defined(__SANITIZE_THREAD__)
    // The host lookup runs on a thread that glibc starts for itself (getaddrinfo_a), and
    // ThreadSanitizer dies in a thread it has not seen start.
    if (display.startsWith(QLatin1String("localhost:")))
        QSKIP("a ThreadSanitizer build cannot look a host name up");
#endif

    QTemporaryDir pluginDir;
    QVERIFY(pluginDir.isValid());
    // The files are empty and could not be loaded, so the check can only go by their names.
    for (const QString &plugin : plugins) {
        QFile file(pluginDir.filePath(plugin));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // All inputs go in through this struct, so the rows do not depend on the environment the test
    // runs in.
    DisplaySetting setting;
    setting.platform = platform.toLocal8Bit();
    setting.x11Display = fill(display, m_values).toLocal8Bit();
    setting.waylandDisplay = fill(wayland, m_values).toLocal8Bit();
    setting.runtimeDir = m_runtimeDir;
    setting.x11SocketDir = m_x11Dir;
    // The first folder does not exist; the search must pass over it and go on to the second.
    setting.pluginFolders = {m_dir.filePath(QStringLiteral("no-such-folder")), pluginDir.path()};
    setting.timeoutMs = kTimeoutMs;

    QElapsedTimer clock;
    clock.start();
    const DisplayCheck result = checkDisplay(setting);
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(result.ok, !chosen.isEmpty());
    QCOMPARE(QString::fromLatin1(result.platform), chosen);
    // The reason quotes the display name, so its placeholders need the same values as the input.
    QCOMPARE(result.why, fill(why, m_values));
    // Every wait is bounded: a lookup and a connect at most, each within the timeout; how near
    // that comes is a busy machine's to say, a figure. A wait without a bound (a handshake
    // that never finishes takes the kernel about two minutes to give up) runs past the bound.
    km::test::figure(QByteArray("the display check, " + QByteArray(QTest::currentDataTag())).constData(),
                     double(elapsed), "ms", "under 4 x the 300 ms timeout", elapsed < 4 * kTimeoutMs);
    QVERIFY2(elapsed < km::test::kTryPatienceMs, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
}

void TestDisplay::processSettingFindsThisQtsPlugins()
{
    // Read from the environment and the library's own paths, the folders lead to this Qt's plugins.
    const DisplaySetting setting = km::processDisplaySetting();
    // One folder with the offscreen plugin is enough; the others may be missing or empty, since
    // entryList() then returns an empty list.
    bool found = false;
    for (const QString &folder : setting.pluginFolders)
        found = found || !QDir(folder).entryList({QStringLiteral("libqoffscreen.so")}, QDir::Files).isEmpty();
    QVERIFY2(found, qPrintable(setting.pluginFolders.join(QLatin1Char(' '))));
}

KM_TEST(TestDisplay, "tst_display")
#include "tst_display.moc"
