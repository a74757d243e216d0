#pragma once
// Moves the test process into a network namespace of its own where only loopback exists, as
// `unshare -rn` would, and brings loopback up. Nothing sent there can leave the machine, and
// tests running in parallel do not share Art-Net's port. Where the system forbids namespaces
// the test stays on the machine's loopback; its targets are 127.0.0.x addresses either way.

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace km::test {

namespace detail {

inline bool writeProcFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok;
}

inline bool bringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok && !(request.ifr_flags & IFF_UP)) {
        request.ifr_flags = short(request.ifr_flags | IFF_UP);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace detail

// True when the process now has its own network; otherwise why says what stopped it.
inline bool enterOwnNetwork(QString *why = nullptr)
{
    static int entered = -1;
    static QString reason;
    if (entered < 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
            // Map ourselves to root inside, so that programs we start (tshark) keep the rights.
            detail::writeProcFile("/proc/self/setgroups", "deny");
            detail::writeProcFile("/proc/self/uid_map", QByteArray::number(0) + ' ' + QByteArray::number(uid) + " 1");
            detail::writeProcFile("/proc/self/gid_map", QByteArray::number(0) + ' ' + QByteArray::number(gid) + " 1");
            entered = 1;
        } else if (::unshare(CLONE_NEWNET) == 0) {
            entered = 1;
        } else {
            reason = QString::fromLocal8Bit(std::strerror(errno));
            entered = 0;
        }
        if (entered == 1 && !detail::bringLoopbackUp()) {
            reason = QStringLiteral("loopback would not come up: ") + QString::fromLocal8Bit(std::strerror(errno));
            entered = 0;
        }
    }
    if (why)
        *why = reason;
    return entered == 1;
}

// In a namespace with only loopback the limited broadcast has nowhere to go; send it to
// loopback so that a node bound there hears the polls.
inline bool routeBroadcastToLoopback(QString *why)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    rtentry route{};
    auto *dst = reinterpret_cast<sockaddr_in *>(&route.rt_dst);
    dst->sin_family = AF_INET;
    dst->sin_addr.s_addr = htonl(INADDR_BROADCAST);
    auto *mask = reinterpret_cast<sockaddr_in *>(&route.rt_genmask);
    mask->sin_family = AF_INET;
    mask->sin_addr.s_addr = htonl(INADDR_BROADCAST);
    reinterpret_cast<sockaddr_in *>(&route.rt_gateway)->sin_family = AF_INET;
    route.rt_flags = RTF_UP | RTF_HOST;
    char device[] = "lo";
    route.rt_dev = device;
    const bool ok = ::ioctl(fd, SIOCADDRT, &route) == 0 || errno == EEXIST;
    if (!ok)
        *why = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return ok;
}

} // namespace km::test
