#pragma once
// Tells the USB-DMX plugin when a serial adapter comes or goes. The kernel makes the device
// node of a USB serial adapter in the device folder (/dev) when it is plugged in and removes
// it when it is pulled out; the watch sees the folder change (inotify, by way of
// QFileSystemWatcher), lists the serial ports again and emits one signal per port that went
// or came, with its USB ids, for DMXUSB::slotDeviceRemoved and DMXUSB::slotDeviceAdded. A
// node made anew under the same name (a quick re-plug) counts as gone and come again. A node
// whose owner or permissions changed counts as come again (the system sets them a moment
// after it makes the node), so a line that could not open it yet tries once more.
//
// A folder change is looked at once the folder has been quiet for a moment, and once more a
// little later, because the system may describe a new port (its serial number) only after its
// node appeared. Nothing is looked at without a change in the folder.
//
// Threads: the thread that owns it (the plugin's). Each look costs one listing of the ports.

#include "qtserialinterface.h"

#include <QHash>
#include <QObject>
#include <QTimer>

class QFileSystemWatcher;

class SerialPortWatch : public QObject {
    Q_OBJECT

public:
    // Watches the system's device folder, or the one a test set.
    explicit SerialPortWatch(QObject *parent = nullptr);
    ~SerialPortWatch() override;

    QString folder() const { return m_folder; }
    // False when the folder cannot be watched; then no signal ever comes.
    bool isWatching() const;

    // Tests watch the folder of their pseudo-terminals (an empty text restores /dev).
    static void setFolderForTesting(const QString &folder);

signals:
    void deviceAdded(uint vendorId, uint productId);
    void deviceRemoved(uint vendorId, uint productId);

private:
    struct Seen {
        SerialPortEntry port;
        quint64 device = 0; // the node's device number and inode, folded: a new node differs
        quint64 inode = 0;
        quint64 access = 0; // owner, group and permission bits, folded
    };
    QHash<QString, Seen> listPorts() const;
    void look();

    QString m_folder;
    QFileSystemWatcher *m_watcher;
    QTimer m_quiet;  // a burst of folder changes is looked at once
    QTimer m_settle; // and once more when the system has described the new ports
    QHash<QString, Seen> m_seen; // by device path
};
