/*
 * Looks for a Qt platform whose plugin is installed and whose display server, if it needs one,
 * accepts a connection, and stops at the first that passes. The input travels in a DisplaySetting,
 * which processDisplaySetting fills from the environment and checkDisplay works through. Connects
 * and host lookups run against a deadline, so a silent server or resolver cannot hold up the
 * caller without end. A platform that fails leaves one clause of explanation, and the clauses are
 * joined into the sentence returned when nothing passes.
 */
#include "platform/display/display.h"

#include <QDir>
#include <QList>
#include <QLibraryInfo>
#include <QtGlobal>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace km {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFirstX11Port = 6000;
constexpr int kMaxAddressesTried = 4; // a name may resolve to many; a display has one or two

// Never goes below zero, because poll takes a negative timeout as a wait without end. A deadline
// already past gives 0, which still lets poll report what is ready now.
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Connects without blocking and lets go; true when something accepted within the time.
bool connectAnswers(const sockaddr *address, socklen_t length, Clock::time_point deadline)
{
    // Non-blocking, so that a connect which cannot finish at once returns EINPROGRESS and the wait
    // moves to poll, where the deadline applies.
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answers = false;
    if (::connect(fd, address, length) == 0) {
        answers = true;
    } else if (errno == EAGAIN && address->sa_family == AF_UNIX) {
        answers = true; // a local server whose queue is full is still there
    } else if (errno == EINPROGRESS || errno == EINTR) {
        pollfd wait {fd, POLLOUT, 0};
        int ready;
        // The time left is worked out anew on each turn, so signals that interrupt the wait cannot
        // stretch it past the deadline.
        do
            ready = ::poll(&wait, 1, msLeft(deadline));
        while (ready < 0 && errno == EINTR);
        // A refused connect makes the socket ready as well, so poll alone proves nothing. SO_ERROR
        // holds the outcome, and only 0 means that the server accepted.
        int error = 0;
        socklen_t size = sizeof error;
        answers = ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::close(fd);
    return answers;
}

bool unixSocketAnswers(const QByteArray &path, bool abstract, Clock::time_point deadline)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0; // an abstract name starts with a zero byte
    // One byte of sun_path stays free for the closing zero. With Linux's 108 bytes, a file path
    // may have 107 and an abstract name 106. The empty path that waylandSocketPath gives when
    // there is no runtime folder is turned away here too.
    if (path.isEmpty() || static_cast<size_t>(path.size()) + offset >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path + offset, path.constData(), static_cast<size_t>(path.size()));
    // The length ends with the name itself, since the kernel counts every byte of an abstract
    // name, trailing zeros included.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + static_cast<size_t>(path.size()));
    return connectAnswers(reinterpret_cast<const sockaddr *>(&address), length, deadline);
}

// Room for an IPv4 or an IPv6 address, with the length that connect needs to go with it.
struct Address {
    sockaddr_storage storage {};
    socklen_t length = 0;
};

// A numeric address needs no lookup.
bool numericAddress(const QByteArray &host, int port, Address *out)
{
    // Both attempts write into the same storage, so out holds a usable address only when the
    // answer is true.
    auto *v4 = reinterpret_cast<sockaddr_in *>(&out->storage);
    if (::inet_pton(AF_INET, host.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        out->length = sizeof(sockaddr_in);
        return true;
    }
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&out->storage);
    if (::inet_pton(AF_INET6, host.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        out->length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// A host name lookup that gives up at the deadline. The resolver works on its own thread; a
// lookup that can be neither finished nor cancelled in time is left to it (its record leaks,
// once per start-up at most) so that nothing it still writes to is freed.
std::vector<Address> lookUp(const QByteArray &host, int port, Clock::time_point deadline)
{
    struct Lookup {
        QByteArray host;
        QByteArray service;
        addrinfo hints {};
        gaicb request {};
    };
    // On the heap, because the resolver's thread may go on using the record after this function
    // has returned. The request points at strings and hints within the same record, so they live
    // exactly as long as it does.
    auto *lookup = new Lookup;
    lookup->host = host;
    lookup->service = QByteArray::number(port);
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->request.ar_name = lookup->host.constData();
    lookup->request.ar_service = lookup->service.constData();
    lookup->request.ar_request = &lookup->hints;
    gaicb *requests[] = {&lookup->request};
    // A request that was not accepted is not in the resolver's hands, so the record can be freed
    // at once.
    if (::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0) {
        delete lookup;
        return {};
    }
    // gai_suspend may return early, for example on a signal, so its result is not used: the loop
    // asks for the state again and waits only for the time still left. 2500 ms becomes 2 s and
    // 500000000 ns.
    while (::gai_error(&lookup->request) == EAI_INPROGRESS) {
        const int ms = msLeft(deadline);
        if (ms == 0)
            break;
        const timespec wait {ms / 1000, (ms % 1000) * 1000000L};
        ::gai_suspend(requests, 1, &wait);
    }
    // If the lookup finishes between the two calls, the cancel does not answer EAI_NOTCANCELED,
    // and the result is read below as usual. A cancelled lookup also goes on, and comes out as an
    // empty list.
    if (::gai_error(&lookup->request) == EAI_INPROGRESS && ::gai_cancel(&lookup->request) == EAI_NOTCANCELED)
        return {}; // still the resolver's
    std::vector<Address> addresses;
    if (::gai_error(&lookup->request) == 0) {
        for (const addrinfo *info = lookup->request.ar_result;
             info && addresses.size() < kMaxAddressesTried; info = info->ai_next) {
            if (info->ai_addrlen > sizeof(sockaddr_storage))
                continue;
            Address address;
            // Copied out, because freeaddrinfo below releases the list that info walks through.
            std::memcpy(&address.storage, info->ai_addr, info->ai_addrlen);
            address.length = info->ai_addrlen;
            addresses.push_back(address);
        }
    }
    if (lookup->request.ar_result)
        ::freeaddrinfo(lookup->request.ar_result);
    delete lookup;
    return addresses;
}

// The length limit also keeps a later toInt within range: five digits give 99999 at most.
bool allDigits(const QByteArray &text, int maxLength)
{
    if (text.isEmpty() || text.size() > maxLength)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The reason, in the sentence that the parts that wanted windows print.
QString noDisplay(const QStringList &reasons)
{
    return QStringLiteral("no display (%1)").arg(reasons.join(QStringLiteral("; ")));
}

QString quoted(const QByteArray &text) { return QLatin1Char('"') + QString::fromLocal8Bit(text) + QLatin1Char('"'); }

// [host]:number[.screen]; an empty host or "unix" is the local socket, any other the TCP port
// 6000 + number. "host::n" is DECnet, which Linux does not speak.
bool x11Answers(const DisplaySetting &setting, QString *why)
{
    const QByteArray &display = setting.x11Display;
    if (display.isEmpty()) {
        *why = QStringLiteral("DISPLAY is not set");
        return false;
    }
    // The last colon divides host from number, so the colons of an IPv6 address stay with the
    // host: "[::1]:0" gives "[::1]" and "0", and the brackets come off below.
    const qsizetype colon = display.lastIndexOf(':');
    QByteArray host = colon < 0 ? QByteArray() : display.left(colon);
    QByteArray number = colon < 0 ? QByteArray() : display.mid(colon + 1);
    QByteArray screen;
    if (const qsizetype dot = number.indexOf('.'); dot >= 0) {
        screen = number.mid(dot + 1);
        number.truncate(dot);
    }
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    // The highest number is 59535, which is port 65535; ":59536" is refused. A host that still
    // ends in a colon is the DECnet form. A null screen means there was no dot, which is allowed.
    const bool wellFormed = colon >= 0 && !host.endsWith(':') && allDigits(number, 5)
        && (screen.isNull() || allDigits(screen, 5)) && number.toInt() <= 65535 - kFirstX11Port;
    if (!wellFormed) {
        *why = QStringLiteral("DISPLAY %1 is not a display name").arg(quoted(display));
        return false;
    }

    const Clock::time_point start = Clock::now();
    // A TCP display given by name may use this time twice, once for the lookup and once for the
    // connects: with 2000 ms, about 4 s at worst.
    const auto timeout = std::chrono::milliseconds(setting.timeoutMs);
    if (host.isEmpty() || host == "unix") {
        const QByteArray path = setting.x11SocketDir + "/X" + number;
        // The abstract name is tried before the socket file, since a server may listen on just one
        // of them. Both tries share one deadline.
        if (unixSocketAnswers(path, true, start + timeout) || unixSocketAnswers(path, false, start + timeout))
            return true;
    } else {
        // "localhost:10.0" leads to port 6010; the screen number plays no part in the connection.
        const int port = kFirstX11Port + number.toInt();
        Address numeric;
        const std::vector<Address> addresses = numericAddress(host, port, &numeric)
            ? std::vector<Address> {numeric}
            : lookUp(host, port, start + timeout);
        if (addresses.empty()) {
            *why = QStringLiteral("cannot find the host of DISPLAY %1").arg(quoted(display));
            return false;
        }
        // The connect gets its own time, whatever the lookup took.
        const Clock::time_point deadline = Clock::now() + timeout;
        for (const Address &address : addresses)
            if (connectAnswers(reinterpret_cast<const sockaddr *>(&address.storage), address.length, deadline))
                return true;
    }
    *why = QStringLiteral("nothing answers on DISPLAY %1").arg(quoted(display));
    return false;
}

bool waylandAnswers(const DisplaySetting &setting, QString *why)
{
    const QByteArray &name = setting.waylandDisplay;
    if (name.isEmpty()) {
        *why = QStringLiteral("WAYLAND_DISPLAY is not set");
        return false;
    }
    if (unixSocketAnswers(waylandSocketPath(setting), false, Clock::now() + std::chrono::milliseconds(setting.timeoutMs)))
        return true;
    *why = QStringLiteral("nothing answers on WAYLAND_DISPLAY %1").arg(quoted(name));
    return false;
}

// Qt loads platform "name" from libq<name>.so; the Wayland ones ("wayland", "wayland-egl",
// ...) come as a family of libqwayland-*.so.
bool pluginInstalled(const DisplaySetting &setting, const QByteArray &name, QString *why)
{
    // The name becomes part of a file pattern, so anything but letters, digits, "-" and "_" is
    // refused: a "*" would match other plugins.
    bool plainName = !name.isEmpty();
    for (const char c : name)
        plainName = plainName && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
    if (plainName) {
        const QString pattern = name.startsWith("wayland") ? QStringLiteral("libqwayland*.so")
                                                           : QStringLiteral("libq%1.so").arg(QLatin1String(name));
        for (const QString &folder : setting.pluginFolders)
            if (!QDir(folder).entryList({pattern}, QDir::Files).isEmpty())
                return true;
    }
    *why = QStringLiteral("this Qt has no %1 platform plugin").arg(quoted(name));
    return false;
}

bool platformUsable(const DisplaySetting &setting, const QByteArray &name, QString *why)
{
    // The plugin comes first: without it a server that answers is of no use, and no time is spent
    // waiting for one.
    if (!pluginInstalled(setting, name, why))
        return false;
    if (name.startsWith("wayland"))
        return waylandAnswers(setting, why);
    if (name == "xcb")
        return x11Answers(setting, why);
    return true; // offscreen, eglfs, linuxfb, vnc, ...: no display server to reach
}

} // namespace

QByteArray waylandSocketPath(const DisplaySetting &setting)
{
    // A relative name lives in the runtime folder; without one the compositor cannot be found.
    const QByteArray &name = setting.waylandDisplay;
    if (name.isEmpty() || name.startsWith('/'))
        return name;
    // "wayland-0" with the runtime folder "/run/user/1000" gives "/run/user/1000/wayland-0".
    return setting.runtimeDir.isEmpty() ? QByteArray() : setting.runtimeDir + '/' + name;
}

DisplaySetting processDisplaySetting()
{
    DisplaySetting setting;
    setting.platform = qgetenv("QT_QPA_PLATFORM");
    setting.x11Display = qgetenv("DISPLAY");
    setting.waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    setting.runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    // Where Qt itself looks for platform plugins, before any application object exists.
    const QChar separator = QDir::listSeparator();
    for (const QString &folder : qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH").split(separator, Qt::SkipEmptyParts))
        setting.pluginFolders << folder;
    // These folders are plugin roots with one subfolder per kind of plugin, hence the
    // "/platforms"; the variable read above names the platform folder itself.
    for (const QString &folder : qEnvironmentVariable("QT_PLUGIN_PATH").split(separator, Qt::SkipEmptyParts))
        setting.pluginFolders << folder + QStringLiteral("/platforms");
    setting.pluginFolders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    return setting;
}

DisplayCheck checkDisplay(const DisplaySetting &setting)
{
    DisplayCheck check;
    QStringList reasons;
    QString why;
    const QList<QByteArray> entries = setting.platform.split(';');
    // Stays false when the setting is unset or holds only blanks and semicolons, and the automatic
    // choice below then applies. Once an entry is named, its failure is final and nothing else is
    // tried.
    bool named = false;
    for (const QByteArray &raw : entries) {
        const QByteArray entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        named = true;
        // Only the part before the colon names the plugin. "vnc:size=800x600" is checked as "vnc",
        // while check.platform keeps the whole entry, so the options are not lost.
        const QByteArray name = entry.left(entry.indexOf(':') < 0 ? entry.size() : entry.indexOf(':'));
        if (platformUsable(setting, name, &why)) {
            check.ok = true;
            check.platform = entry;
            return check;
        }
        reasons << why;
    }
    if (!named) {
        // Nothing asked for: a Wayland compositor that this Qt can speak to, else X11.
        if (!setting.waylandDisplay.isEmpty()) {
            if (platformUsable(setting, "wayland", &why)) {
                check.ok = true;
                check.platform = "wayland";
                return check;
            }
            reasons << why;
        }
        // Reached with no Wayland display set or after Wayland has failed; in the second case the
        // Wayland clause is already in the list and comes first in the sentence.
        if (platformUsable(setting, "xcb", &why)) {
            check.ok = true;
            check.platform = "xcb";
            return check;
        }
        reasons << why;
    }
    // With a dead "wayland-0", both plugins present and DISPLAY unset, this reads: no display
    // (nothing answers on WAYLAND_DISPLAY "wayland-0"; DISPLAY is not set).
    check.why = noDisplay(reasons);
    return check;
}

} // namespace km
