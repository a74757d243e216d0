#pragma once
// The port of one USB-DMX adapter as its driver sees it: a byte pipe with the few line
// controls DMX needs (open, line settings, break, RTS, purge, read, write), plus what the
// widget layer needs before any port opens: which USB ids may carry a DMX adapter, and the
// two per-adapter settings maps keyed by serial number (a forced widget type, a frame rate).
//
// Threads: an interface has no lock. Its one owner, a widget, calls it from the thread that
// opens and closes the widget's lines and from the widget's own thread, never from both at
// once (the widget orders them). The blocking reads and the write's drain wait at most 10 ms.

#include <QByteArray>
#include <QString>
#include <QVariantMap>

class DMXInterface {
public:
    // The serial-port kind; the only kind there is here.
    static constexpr int QtSerialKind = 2;

    DMXInterface(const QString &serial, const QString &name, const QString &vendor, quint16 vendorId,
                 quint16 productId, quint32 id);
    virtual ~DMXInterface();
    DMXInterface(const DMXInterface &) = delete;
    DMXInterface &operator=(const DMXInterface &) = delete;

    QString serial() const { return m_serial; }
    QString name() const { return m_name; }
    QString vendor() const { return m_vendor; }
    quint16 vendorId() const { return m_vendorId; }
    quint16 productId() const { return m_productId; }
    quint32 id() const { return m_id; }

    virtual int type() const = 0;
    virtual QString typeName() const = 0;
    virtual bool open() = 0;
    // The id is for drivers that pick a device by it; the serial port does not.
    virtual bool openByProductId(int productId) = 0;
    virtual bool close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool reset() = 0;
    // 8 data bits, 2 stop bits, no parity.
    virtual bool setLineProperties() = 0;
    // 250000 baud both ways.
    virtual bool setBaudRate() = 0;
    virtual bool setFlowControl() = 0;
    // Nothing to tune on a serial port: answers true.
    virtual bool setLineTuning(bool on) = 0;
    virtual bool clearRts() = 0;
    virtual bool purgeBuffers() = 0;
    virtual bool setBreak(bool on) = 0;
    // Writes every byte, then waits up to 10 ms for them to leave.
    virtual bool write(const QByteArray &data) = 0;
    // Waits up to 10 ms for data, then returns what one read of up to maxBytes gives; empty
    // when closed or nothing came.
    virtual QByteArray read(int maxBytes) = 0;
    // *ok (may be null) is true only when a byte came within 10 ms.
    virtual quint8 readByte(bool *ok) = 0;

    // True for a vendor id and a product id that adapters are known to use; the two sets are
    // tested apart, so any pairing passes.
    static bool isKnownDevice(quint16 vendorId, quint16 productId);
    bool matches(const QString &serial, const QString &name, const QString &vendor) const;

    // "ldxftdi/typemap" and "ldxftdi/freqmap" of the application's settings: serial number to
    // widget type, serial number to frames a second. Empty when missing or not a map.
    static QVariantMap typeMap();
    static void storeTypeMap(const QVariantMap &map);
    static QVariantMap frequencyMap();
    static void storeFrequencyMap(const QVariantMap &map);

private:
    QString m_serial;
    QString m_name;
    QString m_vendor;
    quint16 m_vendorId;
    quint16 m_productId;
    quint32 m_id;
};
