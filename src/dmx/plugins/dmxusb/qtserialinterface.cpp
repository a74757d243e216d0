/*
 * Drives a USB-DMX adapter through its device node with termios and poll, and turns the machine's
 * serial ports into interface objects. The enumeration gives each new interface its port entry,
 * from which open takes the path. Reads, writes and line settings go through the descriptor that
 * open stores, and give up at once while it is -1. Two counters tie these paths together: a
 * complete write ends the run of failed line operations, received bytes end the run of purges, and
 * close ends both. A write that timed out leaves a flag that makes the next one check for room
 * first.
 */
#include "qtserialinterface.h"

#include "dmx/dmxlogging.h"
#include "linespeed.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QSerialPortInfo>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <atomic>

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using km::lcDmxUsb;

namespace {

constexpr int kWaitMs = 10;
// How long a read waits for the adapter's answer: an adapter answers within a few
// milliseconds; a scripted one on a loaded test machine may need longer.
std::atomic<int> replyWaitMs {kWaitMs};
constexpr int kDmxBaud = 250000;

// Guards the replaceable port source below; whoever calls portSource holds it.
QMutex sourceLock;
std::function<QList<SerialPortEntry>()> &portSource()
{
    static std::function<QList<SerialPortEntry>()> source;
    return source;
}

// One termios change; false when the line refuses it.
template<typename Change>
bool changeTermios(int fd, Change change)
{
    // The current settings are read first, so that change alters only the flags it touches.
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return false;
    change(tio);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

} // namespace

QtSerialInterface::QtSerialInterface(const QString &serial, const QString &name, const QString &vendor,
                                     quint16 vendorId, quint16 productId, quint32 id)
    : DMXInterface(serial, name, vendor, vendorId, productId, id)
{
}

QtSerialInterface::~QtSerialInterface()
{
    close();
}

void QtSerialInterface::warn(const char *signature, const char *message) const
{
    kmWarning(lcDmxUsb) << signature << name() << message;
}

bool QtSerialInterface::open()
{
    if (m_fd >= 0)
        return true;
    kmDebug(lcDmxUsb) << Q_FUNC_INFO << "Open device ID: " << id() << "(" << m_port.description << ")";
    const QByteArray path = QFile::encodeName(m_port.path);
    // O_NONBLOCK keeps open from waiting for a carrier and makes a full line answer EAGAIN, which
    // write relies on. O_NOCTTY keeps the port from becoming the program's controlling terminal.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // The lock keeps a second program (or a second player) off an adapter in use.
    if (fd < 0 || !isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // When the terminal check or the lock fails, the descriptor is already open and would
        // leak.
        if (fd >= 0)
            ::close(fd);
        warn(Q_FUNC_INFO, "cannot open serial driver");
        return false;
    }
    m_fd = fd;
    return true;
}

bool QtSerialInterface::openByProductId(int)
{
    return open();
}

bool QtSerialInterface::close()
{
    kmDebug(lcDmxUsb) << Q_FUNC_INFO;
    // Closing the descriptor also gives up the lock taken in open.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    lineWorked(); // a run of failures ends with the line: its count is said now
    adapterAnswered();
    // A reopened line starts without the stalled mark, so its first write gets the full wait.
    m_stalled = false;
    return true;
}

bool QtSerialInterface::holdsNode(const QString &path) const
{
    if (m_fd < 0)
        return false;
    struct stat held;
    struct stat named;
    if (::fstat(m_fd, &held) != 0 || ::stat(QFile::encodeName(path).constData(), &named) != 0)
        return false;
    // A replugged adapter can come back under the same path; the device and inode numbers then
    // tell the new node from the one held open, and st_rdev compares the device behind the node.
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino && held.st_rdev == named.st_rdev;
}

bool QtSerialInterface::lineFailed(const char *signature, const char *message)
{
    if (m_failures.fail())
        warn(signature, message);
    return false;
}

void QtSerialInterface::adapterAnswered()
{
    const quint64 purges = m_unansweredPurges.end();
    // The first purge was said when it happened, so a run of one needs no summary; three purges
    // before an answer are said as 3.
    if (purges > 1)
        kmDebug(lcDmxUsb).noquote() << QStringLiteral("the USB-DMX adapter %1 had its buffers purged %2 times with no "
                                                      "answer between")
                                           .arg(name())
                                           .arg(purges);
}

void QtSerialInterface::lineWorked()
{
    const quint64 failures = m_failures.end();
    // Unlike purges, a single failure is summed up too.
    if (failures > 0)
        kmWarning(lcDmxUsb).noquote() << QStringLiteral("the USB-DMX adapter %1 had %2 failed writes in a row")
                                             .arg(name())
                                             .arg(failures);
}

bool QtSerialInterface::reset()
{
    kmDebug(lcDmxUsb) << Q_FUNC_INFO;
    if (m_fd < 0)
        return false;
    if (tcflush(m_fd, TCIOFLUSH) != 0) {
        warn(Q_FUNC_INFO, "Error in serial reset");
        return false;
    }
    return true;
}

bool QtSerialInterface::setLineProperties()
{
    kmDebug(lcDmxUsb) << Q_FUNC_INFO;
    if (m_fd < 0)
        return false;
    // Raw mode passes byte values through unchanged; CLOCAL ignores the modem status lines and
    // CREAD switches the receiver on. CSIZE is a mask over the size bits, so it is cleared before
    // CS8 goes in.
    if (!changeTermios(m_fd, [](termios &tio) {
            cfmakeraw(&tio);
            tio.c_cflag |= CLOCAL | CREAD;
            tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS8;
        })) {
        warn(Q_FUNC_INFO, "Error in setting data bits property");
        return false;
    }
    // CSTOPB asks for two stop bits, which DMX needs after the 8 data bits of a slot.
    if (!changeTermios(m_fd, [](termios &tio) { tio.c_cflag |= CSTOPB; })) {
        warn(Q_FUNC_INFO, "Error in setting stop bits property");
        return false;
    }
    if (!changeTermios(m_fd, [](termios &tio) {
            tio.c_cflag &= ~(PARENB | PARODD);
            // ISTRIP would cut the top bit off received bytes, turning 0xE7 into 0x67.
            tio.c_iflag &= ~(INPCK | ISTRIP);
        })) {
        warn(Q_FUNC_INFO, "Error in setting parity property");
        return false;
    }
    return true;
}

bool QtSerialInterface::setBaudRate()
{
    kmDebug(lcDmxUsb) << Q_FUNC_INFO;
    if (m_fd < 0)
        return false;
    if (!km::setLineSpeed(m_fd, kDmxBaud)) {
        warn(Q_FUNC_INFO, "Error in setting line baudrate");
        return false;
    }
    return true;
}

bool QtSerialInterface::setFlowControl()
{
    kmDebug(lcDmxUsb) << Q_FUNC_INFO;
    if (m_fd < 0)
        return false;
    if (!changeTermios(m_fd, [](termios &tio) {
            tio.c_cflag &= ~CRTSCTS;
            // With software flow control on, the bytes 0x11 and 0x13 would be taken as start and
            // stop signals instead of data.
            tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        })) {
        warn(Q_FUNC_INFO, "Error in setting flow control");
        return false;
    }
    return true;
}

// Adjusts nothing and answers true, whether the line is open or closed.
bool QtSerialInterface::setLineTuning(bool)
{
    return true;
}

bool QtSerialInterface::clearRts()
{
    kmDebug(lcDmxUsb) << Q_FUNC_INFO;
    if (m_fd < 0)
        return false;
    if (!m_port.hasModemLines)
        return true;
    int bits = TIOCM_RTS;
    // TIOCMBIC clears just the bits it is given, so DTR stays as it was.
    if (ioctl(m_fd, TIOCMBIC, &bits) != 0) {
        warn(Q_FUNC_INFO, "Error in setting RTS");
        return false;
    }
    return true;
}

bool QtSerialInterface::purgeBuffers()
{
    // Drivers purge after a failed write or a missing answer, which with the adapter gone or
    // mute is every command: after one purge is said the next are counted until the adapter
    // answers again or the line closes.
    if (m_unansweredPurges.fail())
        kmDebug(lcDmxUsb) << Q_FUNC_INFO;
    if (m_fd < 0)
        return false;
    if (tcflush(m_fd, TCIOFLUSH) != 0)
        return lineFailed(Q_FUNC_INFO, "Error in flushing buffers");
    return true;
}

bool QtSerialInterface::setBreak(bool on)
{
    if (m_fd < 0)
        return false;
    // A failure here counts in the same run as failed writes and purges, but a success does not
    // end that run: only a complete write or close does.
    if (ioctl(m_fd, on ? TIOCSBRK : TIOCCBRK) != 0)
        return lineFailed(Q_FUNC_INFO, "Error in setting break control");
    return true;
}

bool QtSerialInterface::write(const QByteArray &data)
{
    if (m_fd < 0)
        return false;
    // A stalled line gets no new wait: an adapter that stopped reading would cost its thread
    // the whole limit every frame. Nothing is written until there is room again.
    if (m_stalled) {
        // The timeout of 0 only asks whether there is room now. A hang-up can wake poll as well,
        // hence the separate look at POLLOUT.
        pollfd pfd {m_fd, POLLOUT, 0};
        if (::poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLOUT))
            return lineFailed(Q_FUNC_INFO, "Error in writing data !!");
    }
    QElapsedTimer timer;
    timer.start();
    qsizetype done = 0;
    bool timedOut = false;
    // The line takes a frame in a few milliseconds; a line that takes nothing for the limit
    // is stuck, and the frame is given up rather than the thread.
    while (done < data.size()) {
        const ssize_t n = ::write(m_fd, data.constData() + done, size_t(data.size() - done));
        if (n > 0) {
            // A partial write is kept and the loop goes on behind it: after 200 of 518 bytes the
            // next call offers the remaining 318.
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // An error other than a full queue ends the attempt without marking the line stalled, so
        // the next write tries the line directly.
        if (n < 0 && errno != EAGAIN)
            break;
        // The limit runs from the start of the write and progress does not renew it: 30 ms in,
        // poll may wait at most 70 ms more.
        const int left = WriteLimitMs - int(timer.elapsed());
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd pfd {m_fd, POLLOUT, 0};
        ::poll(&pfd, 1, left);
    }
    m_stalled = timedOut;
    // done is 0 for an empty array as well, so writing nothing counts as a failure.
    if (done == 0 || done < data.size())
        return lineFailed(Q_FUNC_INFO, "Error in writing data !!");
    lineWorked();
    // Let the bytes leave, for at most 10 ms; whether they did is not the caller's concern.
    timer.restart();
    int queued = 0;
    while (ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued > 0 && timer.elapsed() < kWaitMs)
        QThread::usleep(200);
    return true;
}

bool QtSerialInterface::waitReadable(int timeoutMs)
{
    pollfd pfd {m_fd, POLLIN, 0};
    int rc;
    // A signal restarts the wait with the full timeout, so the total can exceed timeoutMs.
    do {
        rc = ::poll(&pfd, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (pfd.revents & POLLIN);
}

QByteArray QtSerialInterface::read(int maxBytes)
{
    if (m_fd < 0 || maxBytes <= 0 || !waitReadable(replyWaitMs.load()))
        return {};
    QByteArray data(maxBytes, Qt::Uninitialized);
    const ssize_t n = ::read(m_fd, data.data(), size_t(maxBytes));
    if (n <= 0)
        return {};
    // The driver hands over what has arrived, so the result may be shorter than maxBytes; truncate
    // drops the uninitialised rest.
    data.truncate(n);
    adapterAnswered();
    return data;
}

// 0 is a legal data byte, so only ok tells a received 0 from a timeout, a closed line or a failed
// read.
quint8 QtSerialInterface::readByte(bool *ok)
{
    if (ok)
        *ok = false;
    if (m_fd < 0 || !waitReadable(replyWaitMs.load()))
        return 0;
    quint8 byte = 0;
    if (::read(m_fd, &byte, 1) != 1)
        return 0;
    adapterAnswered();
    if (ok)
        *ok = true;
    return byte;
}

QList<SerialPortEntry> QtSerialInterface::availablePorts()
{
    {
        // The source runs with the lock held, so it must not call availablePorts or
        // setPortSourceForTesting itself.
        QMutexLocker locker(&sourceLock);
        if (portSource())
            return portSource()();
    }
    QList<SerialPortEntry> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        SerialPortEntry entry;
        entry.path = info.systemLocation();
        // 0 stands for a port that reports no USB id.
        entry.vendorId = info.hasVendorIdentifier() ? info.vendorIdentifier() : 0;
        entry.productId = info.hasProductIdentifier() ? info.productIdentifier() : 0;
        entry.serial = info.serialNumber();
        entry.description = info.description();
        entry.manufacturer = info.manufacturer();
        ports.append(entry);
    }
    return ports;
}

// Negative values bring back the default too; the atomic lets this change while another thread is
// reading.
void QtSerialInterface::setReplyWaitForTesting(int ms) { replyWaitMs = ms > 0 ? ms : kWaitMs; }

void QtSerialInterface::setPortSourceForTesting(std::function<QList<SerialPortEntry>()> source)
{
    QMutexLocker locker(&sourceLock);
    portSource() = std::move(source);
}

QList<DMXInterface *> QtSerialInterface::interfaces(const QList<DMXInterface *> &discovered)
{
    QList<DMXInterface *> result;
    const QList<SerialPortEntry> ports = availablePorts();
    for (const SerialPortEntry &port : ports) {
        if (!isKnownDevice(port.vendorId, port.productId))
            continue;
        kmDebug(lcDmxUsb) << "[QtSerialInterface] Serial: " << port.serial << "name:" << port.description
                          << "vendor:" << port.manufacturer << "VID:" << port.vendorId << "PID:" << port.productId;
        bool known = false;
        for (const DMXInterface *other : discovered)
            known = known || other->matches(port.serial, port.description, port.manufacturer);
        if (known)
            continue;
        // The id is the place in this result and skipped ports use up no number: with the second
        // of three skipped, the others get 0 and 1.
        auto *iface = new QtSerialInterface(port.serial, port.description, port.manufacturer, port.vendorId,
                                            port.productId, quint32(result.size()));
        // Must come before open, which takes the device path from this entry.
        iface->setPortInfo(port);
        result.append(iface);
    }
    return result;
}
