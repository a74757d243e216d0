/*
 * Sends a DMX frame over and over from its own thread, timing the break and the mark itself.
 * writeUniverse puts new channel values into the frame under m_frameLock, and run sends a copy
 * each period, changed or not. With the Qt serial interface the thread opens the port itself and
 * open waits on a semaphore for its answer; with other kinds open sets the port up first and then
 * starts the thread. close joins the thread before the port is closed.
 */
#include "enttecdmxusbopen.h"

#include "dmx/dmxlogging.h"
#include "dmxinterface.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QSettings>

using km::lcDmxUsb;

namespace {

constexpr int kDefaultFrequency = 30;
constexpr int kBreakUs = 110;
constexpr int kMarkUs = 16;

int readChannelCount()
{
    bool ok = false;
    const int value = QSettings().value(QStringLiteral("enttecdmxusbopen/channels")).toInt(&ok);
    // A missing, unreadable or out-of-range setting gives the full 512 channels.
    return ok && value >= 1 && value <= 512 ? value : 512;
}

} // namespace

EnttecDMXUSBOpen::EnttecDMXUSBOpen(DMXInterface *interface, quint32 outputLine, QObject *parent)
    : QThread(parent), DMXUSBWidget(interface, outputLine, kDefaultFrequency), m_channels(readChannelCount()),
      m_openDone(new QSemaphore)
{
    // Byte 0 is the start code and stays 0, so channel 1 sits at index 1 and 512 channels need 513
    // bytes.
    port(0).frame = QByteArray(m_channels + 1, '\0');
}

EnttecDMXUSBOpen::~EnttecDMXUSBOpen()
{
    stopThread();
    delete m_openDone;
}

void EnttecDMXUSBOpen::stopThread()
{
    m_running = false;
    // run checks the flag once per frame, so this can last about a frame period (33 ms at 30 Hz)
    // plus the closing frame.
    wait();
}

void EnttecDMXUSBOpen::reportOpen(OpenResult result)
{
    QMutexLocker locker(&m_openLock);
    m_openResult = result;
    m_openDone->release();
}

bool EnttecDMXUSBOpen::open(quint32 line, bool)
{
    if (dmxInterface()->type() != DMXInterface::QtSerialKind) {
        if (DMXUSBWidget::open(line, false) && dmxInterface()->clearRts()) {
            m_running = true;
            start(QThread::TimeCriticalPriority);
            return true;
        }
        stopThread();
        return DMXUSBWidget::close(line, false);
    }
    if (isRunning())
        return true;
    {
        QMutexLocker locker(&m_openLock);
        m_openResult = OpenResult::Pending;
        // Takes back a permit left by an attempt that answered too late; otherwise the wait below
        // would end at once with the result still Pending.
        m_openDone->acquire(m_openDone->available());
    }
    // Set before the thread starts, so a close that comes at once still stops it.
    m_running = true;
    start(QThread::TimeCriticalPriority);
    const bool answered = m_openDone->tryAcquire(1, OpenWaitMs);
    OpenResult result;
    {
        QMutexLocker locker(&m_openLock);
        result = m_openResult;
    }
    if (answered && result == OpenResult::Opened)
        return true;
    // Failed, or the port is stuck opening: stop the thread and leave the line closed.
    stopThread();
    // After a reported failure run has already closed the line. Without an answer in time, the
    // thread may have opened the port since, so it is closed here.
    if (!answered)
        DMXUSBWidget::close(outputBase(), false);
    return false;
}

bool EnttecDMXUSBOpen::close(quint32 line, bool)
{
    stopThread();
    return DMXUSBWidget::close(line, false);
}

bool EnttecDMXUSBOpen::writeUniverse(quint32, quint32, const QByteArray &data, bool dataChanged)
{
    if (!dataChanged)
        return true;
    QMutexLocker locker(&m_frameLock);
    QByteArray &frame = port(0).frame;
    // Surplus channels are dropped, and a short write leaves the channels after it unchanged.
    const qsizetype count = qMin(data.size(), frame.size() - 1);
    memcpy(frame.data() + 1, data.constData(), size_t(count));
    return true;
}

QByteArray EnttecDMXUSBOpen::frameForTesting() const
{
    QMutexLocker locker(&m_frameLock);
    return portList().at(0).frame;
}

void EnttecDMXUSBOpen::run()
{
    QElapsedTimer timer;
    timer.start();
    QThread::usleep(1000);
    const bool good = timer.elapsed() <= 3;
    m_granularity = good ? Good : Bad;

    if (dmxInterface()->type() == DMXInterface::QtSerialKind) {
        if (!DMXUSBWidget::open(outputBase(), false) || !dmxInterface()->clearRts()) {
            m_running = false;
            // Needed when the port opened but clearRts failed. It comes before the report, so open
            // does not return while the port is still being closed.
            DMXUSBWidget::close(outputBase(), false);
            reportOpen(OpenResult::Failed);
            return;
        }
        reportOpen(OpenResult::Opened);
    }

    // Read once, so a new output frequency takes effect when the thread is next started.
    const qint64 limitMs = framePeriodUs() / 1000;
    while (m_running) {
        // Restarted before sending, so the time spent on the break and the write counts toward the
        // period.
        timer.restart();
        sendFrame(good);
        if (good) {
            while (timer.elapsed() < limitMs)
                QThread::usleep(1000);
        } else {
            while (timer.elapsed() < limitMs) {
            }
        }
    }
    // A frame written during the last wait (the dark frame of a closing show) still goes out:
    // the line holds whatever it was sent last.
    sendFrame(good);
}

void EnttecDMXUSBOpen::sendFrame(bool fineSleeps)
{
    DMXInterface *line = dmxInterface();
    if (!line->setBreak(true))
        return;
    // Where a 1 ms sleep took over 3 ms, sleeping here would stretch the break far beyond 110 µs,
    // so the calls' own duration has to do.
    if (fineSleeps)
        QThread::usleep(kBreakUs);
    if (!line->setBreak(false))
        return;
    if (fineSleeps)
        QThread::usleep(kMarkUs);
    {
        QMutexLocker locker(&m_frameLock);
        // Copied so that the write runs without the lock and writeUniverse need not wait for the
        // serial line.
        m_sending = port(0).frame;
    }
    line->write(m_sending);
}

QString EnttecDMXUSBOpen::extraInfo() const
{
    QString info = QStringLiteral("<P>");
    info += QStringLiteral("<B>%1:</B> %2").arg(tr("Protocol"), QStringLiteral("Open DMX USB"));
    info += QStringLiteral("<BR>") + QStringLiteral("<B>%1:</B> %2").arg(tr("Manufacturer"), vendor());
    info += QStringLiteral("<BR>") + QStringLiteral("<B>%1:</B> %2").arg(tr("DMX Channels")).arg(m_channels);
    info += QStringLiteral("<BR>")
        + QStringLiteral("<B>%1:</B> %2Hz").arg(tr("DMX Frame Frequency")).arg(outputFrequency());
    info += timerAccuracyRow(timerGranularity());
    info += QStringLiteral("</P>");
    return info;
}
