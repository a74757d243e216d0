/*
 * Sends the latest universe to an adapter from an output thread, once per frame period.
 * writeUniverse only stores the frame under m_frameLock; run() picks it up through sendFrame(),
 * which wraps it with message(), writes it and takes the answer off the port with readData()
 * before the next one. open() prepares the port and writes START before the thread exists, and
 * close() joins the thread before STOP, so the two threads do not use the port at the same time.
 */
#include "vinceusbdmx512.h"

#include "dmx/dmxlogging.h"
#include "dmxinterface.h"

#include <QElapsedTimer>

using km::lcDmxUsb;

namespace {

constexpr int kDefaultFrequency = 44;

constexpr quint8 kStart = 0x01;
constexpr quint8 kStop = 0x02;
constexpr quint8 kDmx = 0x11;
constexpr char kEnd = 0x04;

} // namespace

QByteArray VinceUSBDMX512::message(quint8 code, const QByteArray &payload)
{
    QByteArray bytes;
    // Six bytes surround the payload: two lead bytes, the code, two length bytes and the end byte.
    // A payload of 514 bytes gets the length bytes 0x02 0x02 and makes a message of 520.
    bytes.reserve(payload.size() + 6);
    bytes.append(char(0x0F)).append(char(0x0F)).append(char(code));
    bytes.append(char((payload.size() >> 8) & 0xFF)).append(char(payload.size() & 0xFF));
    bytes.append(payload);
    bytes.append(kEnd);
    return bytes;
}

int readData(DMXInterface *interface, QByteArray &payload)
{
    bool ok = false;
    // The first three bytes are taken off the port without a look at their values; only a failed
    // read ends the reply here.
    for (int i = 0; i < 3; ++i) {
        interface->readByte(&ok);
        if (!ok)
            return 0;
    }
    const quint8 marker = interface->readByte(&ok);
    if (!ok)
        return 0;
    if (marker != 0x00) {
        kmWarning(lcDmxUsb) << Q_FUNC_INFO << "Unable to find start of next message";
        return 0;
    }
    const quint8 high = interface->readByte(&ok);
    if (!ok)
        return 0;
    const quint8 low = interface->readByte(&ok);
    if (!ok)
        return 0;
    // High byte first: 0x01 and 0x02 give 258.
    const int length = (int(high) << 8) | low;
    if (length != 0) {
        kmDebug(lcDmxUsb) << Q_FUNC_INFO << "Attempt to read" << length << "bytes";
        payload.clear();
        payload = interface->read(length);
    }
    // The end byte is read after an empty payload too, so it does not stay in front of the next
    // reply. A wrong one is logged but leaves the returned length as it is.
    const quint8 end = interface->readByte(nullptr);
    if (end != quint8(kEnd))
        kmWarning(lcDmxUsb) << Q_FUNC_INFO << "Incorrect end of message received:" << char(end);
    return length;
}

VinceUSBDMX512::VinceUSBDMX512(DMXInterface *interface, quint32 outputLine)
    : DMXUSBWidget(interface, outputLine, kDefaultFrequency)
{
}

VinceUSBDMX512::~VinceUSBDMX512()
{
    stopThread();
}

void VinceUSBDMX512::stopThread()
{
    m_running = false;
    // Blocks until run() has slept out its current period and sent its last frame; without the
    // join, STOP could be written in the middle of a frame.
    wait();
}

bool VinceUSBDMX512::open(quint32 line, bool)
{
    if (!DMXUSBWidget::open(line, false))
        return false;
    DMXInterface *iface = dmxInterface();
    if (!iface->clearRts())
        return false;
    if (!iface->write(QByteArray(2, '\0')))
        return false;
    // A refused START only leaves a warning and the line still opens, whereas a failure in the
    // steps before it ends open() with false.
    if (!iface->write(message(kStart, {})))
        kmWarning(lcDmxUsb) << Q_FUNC_INFO << name() << "START command failed";
    if (!isRunning()) {
        // Set before the thread starts, so a close that comes at once still stops it.
        m_running = true;
        start(QThread::InheritPriority);
    }
    return true;
}

bool VinceUSBDMX512::close(quint32 line, bool)
{
    stopThread();
    if (!dmxInterface()->write(message(kStop, {})))
        kmWarning(lcDmxUsb) << Q_FUNC_INFO << name() << "STOP command failed";
    return DMXUSBWidget::close(line, false);
}

QString VinceUSBDMX512::extraInfo() const
{
    QString info = QStringLiteral("<P>");
    info += QStringLiteral("<B>%1:</B> %2 (%3)").arg(tr("Protocol"), QStringLiteral("Vince USB-DMX512"), tr("Output"));
    info += QStringLiteral("<BR>") + QStringLiteral("<B>%1:</B> %2").arg(tr("Serial number"), serial());
    info += QStringLiteral("</P>");
    return info;
}

bool VinceUSBDMX512::writeUniverse(quint32, quint32, const QByteArray &data, bool dataChanged)
{
    if (!isOpen())
        return false;
    QMutexLocker locker(&m_frameLock);
    keepFrame(port(0).frame, data, dataChanged);
    return true;
}

void VinceUSBDMX512::run()
{
    kmDebug(lcDmxUsb) << "OUTPUT thread started";
    QElapsedTimer timer;
    // The test comes last, so a thread whose flag is cleared before it gets going still makes one
    // pass.
    do {
        timer.restart();
        sendFrame();
        // In microseconds: with a period of 22727 and 5000 spent on sending, 17727 are left to
        // sleep. A negative rest must not reach usleep(), where the unsigned cast would turn it
        // into an enormous wait.
        const qint64 left = framePeriodUs() - timer.nsecsElapsed() / 1000;
        if (left < 0)
            kmWarning(lcDmxUsb) << "DMX output is running late !";
        else
            QThread::usleep(quint64(left));
    } while (m_running);
    // A frame written during the last wait (the dark frame of a closing show) still goes out
    // before STOP: the adapter holds what it was sent last.
    sendFrame();
    kmDebug(lcDmxUsb) << "OUTPUT thread terminated";
}

void VinceUSBDMX512::sendFrame()
{
    DMXInterface *iface = dmxInterface();
    QByteArray payload;
    {
        // The lock covers the copy alone, so writeUniverse() does not have to wait while the port
        // is written and the reply read.
        QMutexLocker locker(&m_frameLock);
        payload = port(0).frame;
    }
    // Until a first frame has been stored there is nothing to send.
    if (payload.isEmpty())
        return;
    payload.prepend(QByteArray(2, '\0'));
    if (!iface->write(message(kDmx, payload))) {
        if (sendFailed())
            kmWarning(lcDmxUsb) << "virtual void VinceUSBDMX512::run()" << name() << "Will not accept DMX data";
        return;
    }
    sendWorked();
    QByteArray reply;
    // A reply that carries payload is the one reported as invalid; a length of 0 passes without a
    // warning.
    if (readData(iface, reply) != 0)
        kmWarning(lcDmxUsb) << "virtual void VinceUSBDMX512::run()" << name() << "Invalid response";
}
