#pragma once
// A USB-DMX interface that only counts what is asked of it, and a widget over it, for the
// widget base's line bookkeeping without a port.

#include "dmx/plugins/dmxusb/dmxinterface.h"
#include "dmx/plugins/dmxusb/dmxusbwidget.h"

#include <QMutex>
#include <QQueue>
#include <QStringList>

#include <memory>

namespace km::test {

class CountingInterface : public DMXInterface {
public:
    explicit CountingInterface(const QString &serial = QStringLiteral("S1"),
                               const QString &name = QStringLiteral("Counting"))
        : DMXInterface(serial, name, QStringLiteral("Fakes"), 0x0403, 0x6001, 0)
    {
    }
    int type() const override { return QtSerialKind; }
    QString typeName() const override { return QStringLiteral("Counting"); }
    bool open() override { return step(QStringLiteral("open")) && (opened = true); }
    bool openByProductId(int) override { return open(); }
    bool close() override
    {
        calls.append(QStringLiteral("close"));
        opened = false;
        return true;
    }
    bool isOpen() const override { return opened; }
    bool reset() override { return step(QStringLiteral("reset")); }
    bool setLineProperties() override { return step(QStringLiteral("lineProperties")); }
    bool setBaudRate() override { return step(QStringLiteral("baudRate")); }
    bool setFlowControl() override { return step(QStringLiteral("flowControl")); }
    bool setLineTuning(bool) override { return true; }
    bool clearRts() override { return step(QStringLiteral("clearRts")); }
    bool purgeBuffers() override { return step(QStringLiteral("purge")); }
    bool setBreak(bool) override { return true; }
    bool write(const QByteArray &) override { return step(QStringLiteral("write")); }
    QByteArray read(int) override { return {}; }
    quint8 readByte(bool *ok) override
    {
        if (ok)
            *ok = false;
        return 0;
    }

    QStringList calls;
    QString failAt; // the step that fails
    bool opened = false;

private:
    bool step(const QString &name)
    {
        calls.append(name);
        return name != failAt;
    }
};

class PlainWidget : public DMXUSBWidget {
public:
    PlainWidget(DMXInterface *interface, quint32 outputLine, int defaultFrequency = 44)
        : DMXUSBWidget(interface, outputLine, defaultFrequency)
    {
    }
    int type() const override { return EnttecOpenTx; }
    using DMXUSBWidget::setInputBase;
};

// What a scripted interface saw; shared, so it outlives the widget that owns the interface.
struct ScriptLog {
    mutable QMutex lock;
    QList<QByteArray> writes;
    QQueue<QByteArray> reads; // each read() takes the next chunk; empty when none is left
    bool tuning = false;
    // A list of its own: a shared copy would let the writer's append reallocate under it.
    QList<QByteArray> written() const
    {
        QMutexLocker locker(&lock);
        QList<QByteArray> copy;
        copy.reserve(writes.size());
        for (const QByteArray &bytes : writes)
            copy.append(bytes);
        return copy;
    }
    void feed(const QByteArray &chunk)
    {
        QMutexLocker locker(&lock);
        reads.enqueue(chunk);
    }
};

// An interface that answers reads from a script and records writes, from any thread.
class ScriptedInterface : public CountingInterface {
public:
    explicit ScriptedInterface(std::shared_ptr<ScriptLog> log, const QString &name = QStringLiteral("Scripted"))
        : CountingInterface(QStringLiteral("S1"), name), log(std::move(log))
    {
    }
    bool write(const QByteArray &data) override
    {
        QMutexLocker locker(&log->lock);
        log->writes.append(data);
        return failAt != QLatin1String("write");
    }
    QByteArray read(int maxBytes) override
    {
        QMutexLocker locker(&log->lock);
        if (log->reads.isEmpty())
            return {};
        QByteArray chunk = log->reads.dequeue();
        if (chunk.size() > maxBytes) {
            log->reads.prepend(chunk.mid(maxBytes));
            chunk.truncate(maxBytes);
        }
        return chunk;
    }
    bool setLineTuning(bool on) override
    {
        QMutexLocker locker(&log->lock);
        log->tuning = on;
        return true;
    }
    std::shared_ptr<ScriptLog> log;
};

} // namespace km::test
