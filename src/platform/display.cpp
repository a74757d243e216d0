/*
 * Decides whether a display server can be reached by connecting to its Unix socket and closing the
 * connection again. The platform named in QT_QPA_PLATFORM chooses the server to try; with none
 * named, X11 goes first and Wayland second. A probe that fails leaves its sentence in a shared
 * string, which the caller gets only when the final answer is no.
 */
#include "display.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace km {

namespace {

bool unixSocketAnswers(const QByteArray &path, bool abstract)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path + offset, path.constData(), static_cast<size_t>(path.size()));
    // In the abstract namespace trailing zero bytes would belong to the name, so the length covers
    // just the bytes used: "/tmp/.X11-unix/X0" counts 17, plus one for the leading zero.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), length) == 0;
    ::close(fd);
    return ok;
}

bool x11Answers(QString *why)
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        *why = QStringLiteral("no display (DISPLAY is not set)");
        return false;
    }
    const qsizetype colon = display.lastIndexOf(':');
    const QByteArray host = colon < 0 ? QByteArray() : display.left(colon);
    if (colon < 0 || (!host.isEmpty() && host != "unix"))
        return true; // a remote or TCP display: let Qt try it
    // The screen part is cut off because the screens of a display share one socket: ":0.1" leads
    // to X0.
    QByteArray number = display.mid(colon + 1);
    if (const qsizetype dot = number.indexOf('.'); dot >= 0)
        number.truncate(dot);
    const QByteArray path = "/tmp/.X11-unix/X" + number;
    if (unixSocketAnswers(path, true) || unixSocketAnswers(path, false))
        return true;
    *why = QStringLiteral("no display (nothing answers on DISPLAY \"%1\")").arg(QString::fromLocal8Bit(display));
    return false;
}

bool waylandAnswers(QString *why)
{
    QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty()) {
        *why = QStringLiteral("no display (WAYLAND_DISPLAY is not set)");
        return false;
    }
    if (!name.startsWith('/'))
        name = qgetenv("XDG_RUNTIME_DIR") + '/' + name;
    if (unixSocketAnswers(name, false))
        return true;
    *why = QStringLiteral("no display (nothing answers on WAYLAND_DISPLAY)");
    return false;
}

} // namespace

bool displayAvailable(QString *why)
{
    QString reason;
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // Only the first entry of a list is judged, without its options: "wayland;xcb" is checked as
    // "wayland".
    if (const qsizetype end = platform.indexOf(';'); end >= 0)
        platform.truncate(end);
    if (const qsizetype end = platform.indexOf(':'); end >= 0)
        platform.truncate(end);
    platform = platform.trimmed();
    bool ok;
    if (platform.isEmpty())
        ok = x11Answers(&reason) || waylandAnswers(&reason);
    else if (platform == "xcb")
        ok = x11Answers(&reason);
    else if (platform.startsWith("wayland"))
        ok = waylandAnswers(&reason);
    else
        ok = true; // offscreen, eglfs, linuxfb, vnc: they need no display server
    // Wayland's failure has overwritten X11's reason by now. With DISPLAY ":0" dead and
    // WAYLAND_DISPLAY unset, asking again restores the sentence about DISPLAY; ok stays false
    // whatever this call returns.
    if (!ok && platform.isEmpty() && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        x11Answers(&reason); // say what X11 lacks, the usual case on a stage laptop
    if (why)
        *why = ok ? QString() : reason;
    return ok;
}

} // namespace km
