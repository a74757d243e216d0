#pragma once
// A scripted USB-DMX adapter (tests/peers/dmxusb_adapter.py) on one end of a socat
// pseudo-terminal pair; the driver under test opens the other end, announced to the
// enumeration as a USB port through the port-list seam. A pseudo-terminal has no modem
// lines, so the port is marked as one where clearing RTS counts as done.

#include "dmx/plugins/dmxusb/qtserialinterface.h"
#include "../support/systempython.h"
#ifndef KM_SOURCE_DIR
#include "testfiles.h" // tests ask the support library; benchmarks are told the tree
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

namespace km::test {

inline QString adapterPeerScript()
{
#ifdef KM_SOURCE_DIR
    const QString tree = QStringLiteral(KM_SOURCE_DIR);
#else
    const QString tree = sourceDir();
#endif
    return QDir(tree).filePath(QStringLiteral("tests/peers/dmxusb_adapter.py"));
}

struct PeerEvent {
    double seconds = 0;
    QString word;
    QByteArray bytes;
};

class AdapterPeer {
public:
    ~AdapterPeer() { stop(); }

    // Empty when the peer runs; otherwise why it cannot (the test skips with it).
    QString start(const QString &kind, const QString &behaviour)
    {
        const QString socatProgram = QStandardPaths::findExecutable(QStringLiteral("socat"));
        const QString python = km::test::systemPython();
        if (socatProgram.isEmpty())
            return QStringLiteral("socat is not installed");
        if (python.isEmpty())
            return QStringLiteral("python3 is not installed");
        if (!dir.isValid())
            return QStringLiteral("no temporary folder");
        const QString adapterEnd = dir.filePath(QStringLiteral("adapter"));
        socat.start(socatProgram, {QStringLiteral("-d"), QStringLiteral("-d"),
                                   QStringLiteral("pty,raw,echo=0,link=%1").arg(adapterEnd),
                                   QStringLiteral("pty,raw,echo=0,link=%1").arg(hostPath())});
        if (!socat.waitForStarted(5000))
            return QStringLiteral("socat did not start");
        QElapsedTimer timer;
        timer.start();
        while (!(QFileInfo::exists(adapterEnd) && QFileInfo::exists(hostPath())) && timer.elapsed() < 5000)
            QThread::msleep(10);
        if (!QFileInfo::exists(hostPath()))
            return QStringLiteral("socat made no terminal pair: ") + QString::fromLocal8Bit(socat.readAllStandardError());
        // Python takes seconds to start on a loaded machine.
        peer.start(python, {adapterPeerScript(),
                            kind, behaviour, adapterEnd, logPath()});
        if (!peer.waitForStarted(5000) || !peer.waitForReadyRead(15000))
            return QStringLiteral("the adapter script did not start: ") + QString::fromLocal8Bit(peer.readAllStandardError());
        return {};
    }

    void stop()
    {
        for (QProcess *process : {&peer, &socat}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // Pulls the adapter out: it stops, and its terminal pair goes with the device nodes, as
    // the kernel removes a USB adapter's node. start() plugs it in again on new terminals.
    void unplug()
    {
        stop();
        QFile::remove(hostPath());
        QFile::remove(dir.filePath(QStringLiteral("adapter")));
    }

    // The folder the device nodes are made in.
    QString folder() const { return dir.path(); }
    QString hostPath() const { return dir.filePath(QStringLiteral("host")); }
    QString logPath() const { return dir.filePath(QStringLiteral("peer.log")); }

    SerialPortEntry port(const QString &description, quint16 vendorId = 0x0403, quint16 productId = 0x6001,
                         const QString &serial = QStringLiteral("PEER1")) const
    {
        SerialPortEntry entry;
        entry.path = hostPath();
        entry.vendorId = vendorId;
        entry.productId = productId;
        entry.serial = serial;
        entry.description = description;
        entry.manufacturer = QStringLiteral("Peer Works");
        entry.hasModemLines = false;
        return entry;
    }

    QList<PeerEvent> events() const
    {
        QList<PeerEvent> result;
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return result;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() < 3 || !line.endsWith(parts.last()))
                continue;
            result.append({parts.at(0).toDouble(), QString::fromLatin1(parts.at(1)), QByteArray::fromHex(parts.at(2))});
        }
        return result;
    }

    // The bytes of every event with this word, in order.
    QList<QByteArray> received(const QString &word) const
    {
        QList<QByteArray> result;
        for (const PeerEvent &event : events()) {
            if (event.word == word)
                result.append(event.bytes);
        }
        return result;
    }

    // Everything the bare chip received, as one stream.
    QByteArray stream() const
    {
        QByteArray all;
        for (const QByteArray &chunk : received(QStringLiteral("chunk")))
            all += chunk;
        return all;
    }

    // The stream once it holds whole frames of frameSize bytes (and, given one, ends with
    // lastFrame), or as it stands after timeoutMs. The adapter logs what it reads when it gets
    // round to it, which on a busy machine can be after the driver has closed.
    QByteArray settledStream(qsizetype frameSize, const QByteArray &lastFrame = {}, int timeoutMs = 10000) const
    {
        QElapsedTimer timer;
        timer.start();
        QByteArray all = stream();
        while ((all.isEmpty() || all.size() % frameSize != 0 || (!lastFrame.isEmpty() && !all.endsWith(lastFrame)))
               && timer.elapsed() < timeoutMs) {
            QThread::msleep(20);
            all = stream();
        }
        return all;
    }

    // Has the adapter write these bytes to the driver.
    void inject(const QByteArray &bytes) const
    {
        QFile file(logPath() + QStringLiteral(".inject"));
        if (file.open(QIODevice::Append))
            file.write(bytes.toHex() + '\n');
    }

    // Waits until the log holds at least count events with word. The wait ends as soon as they
    // are there, so a generous limit costs nothing unless the adapter really falls silent.
    bool waitFor(const QString &word, int count, int timeoutMs = 10000) const
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (received(word).size() >= count)
                return true;
            QThread::msleep(20);
        }
        return false;
    }

private:
    QTemporaryDir dir;
    QProcess socat;
    QProcess peer;
};

// Makes the enumeration see exactly these ports while it lives.
class PortListScope {
public:
    explicit PortListScope(const QList<SerialPortEntry> &ports)
    {
        QtSerialInterface::setPortSourceForTesting([ports] { return ports; });
    }
    ~PortListScope() { QtSerialInterface::setPortSourceForTesting({}); }
};

} // namespace km::test
