// Feeds arbitrary byte chunks, as an adapter would deliver them read by read, to every
// USB-DMX reply reader: the Pro's frame reader (DMX, RDM and MIDI waits), the DMXKing reply
// reader, the framed adapter's reply reader and the receiver's pass.
//
// Input layout: a selector byte, then chunks, each a length byte and that many bytes.

#include "dmx/plugins/dmxusb/dmxinterface.h"
#include "dmx/plugins/dmxusb/dmxusbopenrx.h"
#include "dmx/plugins/dmxusb/enttecdmxusbpro.h"
#include "dmx/plugins/dmxusb/vinceusbdmx512.h"

#include <QByteArray>
#include <QQueue>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// Answers each read with the next chunk; writes succeed; nothing blocks.
class ChunkInterface : public DMXInterface {
public:
    ChunkInterface() : DMXInterface(QStringLiteral("F1"), QStringLiteral("Fuzz"), QStringLiteral("Fuzz"), 0x0403, 0x6001, 0) {}
    int type() const override { return QtSerialKind; }
    QString typeName() const override { return QStringLiteral("Fuzz"); }
    bool open() override { return opened = true; }
    bool openByProductId(int) override { return open(); }
    bool close() override
    {
        opened = false;
        return true;
    }
    bool isOpen() const override { return opened; }
    bool reset() override { return true; }
    bool setLineProperties() override { return true; }
    bool setBaudRate() override { return true; }
    bool setFlowControl() override { return true; }
    bool setLineTuning(bool) override { return true; }
    bool clearRts() override { return true; }
    bool purgeBuffers() override { return true; }
    bool setBreak(bool) override { return true; }
    bool write(const QByteArray &) override { return true; }
    QByteArray read(int maxBytes) override
    {
        if (chunks.isEmpty())
            return {};
        QByteArray chunk = chunks.dequeue();
        if (chunk.size() > maxBytes) {
            chunks.prepend(chunk.mid(maxBytes));
            chunk.truncate(maxBytes);
        }
        return chunk;
    }
    quint8 readByte(bool *ok) override
    {
        const QByteArray b = read(1);
        if (ok)
            *ok = !b.isEmpty();
        return b.isEmpty() ? 0 : quint8(b.at(0));
    }
    QQueue<QByteArray> chunks;
    bool opened = false;
};

struct Rig {
    ChunkInterface *proLine = new ChunkInterface;
    ChunkInterface *rxLine = new ChunkInterface;
    EnttecDMXUSBPro *pro = nullptr;
    DMXUSBOpenRx *rx = nullptr;
    Rig()
    {
        pro = new EnttecDMXUSBPro(proLine, 0, 0);
        rx = new DMXUSBOpenRx(rxLine, 0);
    }
};

Rig &rig()
{
    static Rig *made = new Rig;
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    EnttecDMXUSBPro::setRdmPauseForTesting(1);
    rig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    QQueue<QByteArray> chunks;
    std::size_t at = 1;
    while (at < size) {
        const std::size_t length = qMin<std::size_t>(data[at], size - at - 1);
        chunks.enqueue(QByteArray(reinterpret_cast<const char *>(data + at + 1), qsizetype(length)));
        at += 1 + length;
    }
    Rig &r = rig();
    const int selector = data[0] % 6;
    if (selector <= 2) {
        // The Pro keeps its buffer between calls, as it does between I/O cycles.
        r.proLine->chunks = chunks;
        QByteArray payload;
        bool isMidi = false;
        while (!r.proLine->chunks.isEmpty()) {
            const int n = r.pro->readData(payload, isMidi, selector);
            if (n != payload.size())
                __builtin_trap();
        }
    } else if (selector == 3) {
        ChunkInterface line;
        line.chunks = chunks;
        QByteArray payload;
        EnttecDMXUSBPro::readResponse(&line, char(0x4D), payload);
        QByteArray directions(4, '\0');
        EnttecDMXUSBPro::parsePortDirection(payload, directions);
    } else if (selector == 4) {
        ChunkInterface line;
        line.chunks = chunks;
        QByteArray payload;
        while (!line.chunks.isEmpty())
            readData(&line, payload);
    } else {
        r.rxLine->chunks = chunks;
        while (!r.rxLine->chunks.isEmpty())
            r.rx->receivePass();
    }
    return 0;
}
