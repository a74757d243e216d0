#include "stageprofi.h"

#include "dmx/dmxlogging.h"
#include "dmxinterface.h"

#include <QElapsedTimer>

using km::lcDmxUsb;

namespace {

constexpr int kDefaultFrequency = 44;
constexpr int kUniverseSize = 512;

} // namespace

Stageprofi::Stageprofi(DMXInterface *interface, quint32 outputLine)
    : DMXUSBWidget(interface, outputLine, kDefaultFrequency)
{
}

Stageprofi::~Stageprofi()
{
    stopThread();
}

void Stageprofi::stopThread()
{
    m_running = false;
    wait();
}

bool Stageprofi::readAck()
{
    bool ok = false;
    const quint8 byte = dmxInterface()->readByte(&ok);
    return ok && byte == 'G';
}

bool Stageprofi::open(quint32 line, bool)
{
    if (!DMXUSBWidget::open(line, false))
        return false;
    DMXInterface *iface = dmxInterface();
    if (!iface->write(QByteArrayLiteral("C?")) || !readAck())
        kmWarning(lcDmxUsb) << Q_FUNC_INFO << name() << "Initialization failed";
    if (iface->write(QByteArrayLiteral("N511")) && !readAck())
        kmWarning(lcDmxUsb) << Q_FUNC_INFO << name() << "Channels initialization failed";
    if (!isRunning()) {
        // Set before the thread starts, so a close that comes at once still stops it.
        m_running = true;
        start(QThread::InheritPriority);
    }
    return true;
}

bool Stageprofi::close(quint32 line, bool)
{
    stopThread();
    return DMXUSBWidget::close(line, false);
}

QString Stageprofi::uniqueName(ushort, bool) const
{
    return QStringLiteral("%1").arg(name());
}

QString Stageprofi::extraInfo() const
{
    QString info = QStringLiteral("<P>");
    info += QStringLiteral("<B>%1:</B> %2 (%3)").arg(tr("Protocol"), QStringLiteral("DMX4ALL DMX-USB"), tr("Output"));
    info += QStringLiteral("<BR>") + QStringLiteral("<B>%1:</B> %2").arg(tr("Manufacturer"), vendor());
    info += QStringLiteral("<BR>") + QStringLiteral("<B>%1:</B> %2").arg(tr("Serial number"), serial());
    info += QStringLiteral("</P>");
    return info;
}

bool Stageprofi::writeUniverse(quint32, quint32, const QByteArray &data, bool dataChanged)
{
    if (!isOpen())
        return false;
    QMutexLocker locker(&m_frameLock);
    keepFrame(port(0).frame, data, dataChanged);
    return true;
}

QByteArray Stageprofi::frameForTesting() const
{
    QMutexLocker locker(&m_frameLock);
    return portList().at(0).frame;
}

bool Stageprofi::sendChannelText(int channel, uchar value)
{
    const QByteArray text = QStringLiteral("C%1L%2")
                                .arg(channel, 3, 10, QLatin1Char('0'))
                                .arg(int(value), 3, 10, QLatin1Char('0'))
                                .toLatin1();
    return dmxInterface()->write(text);
}

void Stageprofi::run()
{
    kmDebug(lcDmxUsb) << "OUTPUT thread started";
    QByteArray &previous = port(0).previous;
    if (previous.isEmpty())
        previous = QByteArray(kUniverseSize, '\0');
    QThread::usleep(1000);

    QElapsedTimer timer;
    while (m_running) {
        timer.restart();
        sendChanges(Pass::Running);
        const qint64 left = framePeriodUs() - timer.nsecsElapsed() / 1000;
        if (left < 0)
            kmWarning(lcDmxUsb) << "DMX output is running late !";
        else
            QThread::usleep(quint64(left));
    }
    // The channels changed since the last pass (the dark frame of a closing show) go out
    // before the thread ends; the adapter holds what it was sent last.
    sendChanges(Pass::Closing);
    kmDebug(lcDmxUsb) << "OUTPUT thread terminated";
}

void Stageprofi::sendChanges(Pass pass)
{
    DMXInterface *iface = dmxInterface();
    QByteArray &previous = port(0).previous;
    QByteArray frame;
    {
        QMutexLocker locker(&m_frameLock);
        frame = port(0).frame;
    }
    // An adapter that does not acknowledge costs a wait per command, 5 s for a whole universe:
    // a running pass gives way at the next command once the line is closing, and the closing
    // pass stops waiting for acknowledgements after the first that does not come.
    bool acknowledging = true;
    for (int i = 0; i < frame.size() && i < previous.size(); ++i) {
        if (pass == Pass::Running && !m_running)
            return;
        const char value = frame.at(i);
        if (previous.at(i) == value)
            continue;
        const char command[3] = {char(i <= 255 ? 0xE2 : 0xE3), char(i & 0xFF), value};
        if (iface->write(QByteArray(command, 3))) {
            sendWorked();
            previous[i] = value;
            if (!acknowledging)
                continue;
            if (!readAck()) {
                iface->purgeBuffers();
                acknowledging = pass == Pass::Running;
            }
        } else {
            if (sendFailed())
                kmWarning(lcDmxUsb) << "virtual void Stageprofi::run()" << name() << "will not accept DMX data";
            iface->purgeBuffers();
        }
    }
}
