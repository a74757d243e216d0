/*
 * Turns changes in a device folder into signals for adapters that went or came, by comparing two
 * snapshots of the serial ports. A folder change restarts a short timer; when that runs out,
 * look() lists the ports, compares them with m_seen, emits, and starts a longer timer that calls
 * look() once more. The constructor takes the first snapshot, so adapters already present raise no
 * signal. The test folder is shared by all instances under a mutex and read only during
 * construction, so it has to be set before the watch is made.
 */
#include "serialportwatch.h"

#include "dmx/dmxlogging.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QMutex>

#include <sys/stat.h>

using km::lcDmxUsb;

namespace {

constexpr int kQuietMs = 20;
constexpr int kSettleMs = 500;

QMutex folderLock;
QString &testFolder()
{
    static QString folder;
    return folder;
}

} // namespace

void SerialPortWatch::setFolderForTesting(const QString &folder)
{
    QMutexLocker locker(&folderLock);
    testFolder() = folder;
}

SerialPortWatch::SerialPortWatch(QObject *parent) : QObject(parent), m_watcher(new QFileSystemWatcher(this))
{
    {
        QMutexLocker locker(&folderLock);
        m_folder = testFolder().isEmpty() ? QStringLiteral("/dev") : testFolder();
    }
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kQuietMs);
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_quiet, &QTimer::timeout, this, [this] {
        look();
        m_settle.start();
    });
    connect(&m_settle, &QTimer::timeout, this, &SerialPortWatch::look);
    // Calling start() on a running timer begins its 20 ms anew, so changes at 0, 10 and 25 ms give
    // one look at about 45 ms.
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { m_quiet.start(); });
    if (!m_watcher->addPath(m_folder))
        kmWarning(lcDmxUsb).noquote() << QStringLiteral("USB-DMX: cannot watch %1 for adapters plugged in or "
                                                        "pulled out; a pulled adapter comes back only when the "
                                                        "player starts again")
                                             .arg(m_folder);
    // The folder is watched before this first listing, so a change that comes while the ports are
    // being listed still leads to a look.
    m_seen = listPorts();
}

SerialPortWatch::~SerialPortWatch() = default;

bool SerialPortWatch::isWatching() const
{
    return !m_watcher->directories().isEmpty();
}

QHash<QString, SerialPortWatch::Seen> SerialPortWatch::listPorts() const
{
    QHash<QString, Seen> ports;
    for (const SerialPortEntry &port : QtSerialInterface::availablePorts()) {
        if (!DMXInterface::isKnownDevice(port.vendorId, port.productId))
            continue;
        // A listed port without its node (a list a moment behind the folder) is not there.
        struct stat node;
        if (::stat(QFile::encodeName(port.path).constData(), &node) != 0)
            continue;
        // The mask 07777 drops the file type and keeps the permission bits in the low 12; the
        // group is shifted to start at bit 16 and the owner at bit 40. A change from mode 0600 to
        // 0660 therefore changes the value.
        const quint64 access = (quint64(node.st_uid) << 40) ^ (quint64(node.st_gid) << 16) ^ quint64(node.st_mode & 07777);
        ports.insert(port.path,
                     Seen {port, quint64(node.st_rdev) ^ (quint64(node.st_dev) << 32), quint64(node.st_ino), access});
    }
    return ports;
}

void SerialPortWatch::look()
{
    const QHash<QString, Seen> now = listPorts();
    const auto same = [](const Seen &a, const Seen &b) {
        return a.device == b.device && a.inode == b.inode && a.port.serial == b.port.serial;
    };
    QList<SerialPortEntry> gone;
    QList<SerialPortEntry> came;
    for (auto it = m_seen.cbegin(); it != m_seen.cend(); ++it) {
        const auto there = now.constFind(it.key());
        if (there == now.cend() || !same(*there, *it))
            gone.append(it->port);
    }
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const auto before = m_seen.constFind(it.key());
        if (before == m_seen.cend() || !same(*before, *it) || before->access != it->access)
            came.append(it->port);
    }
    // The snapshot is replaced before the signals go out, and removals are emitted ahead of
    // arrivals, so a node made anew is reported gone first and then come.
    m_seen = now;
    for (const SerialPortEntry &port : std::as_const(gone))
        emit deviceRemoved(port.vendorId, port.productId);
    for (const SerialPortEntry &port : std::as_const(came))
        emit deviceAdded(port.vendorId, port.productId);
}
