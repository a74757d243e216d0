/*
 * Receives DMX on a thread of its own and reports changed channels through valueChanged. open
 * starts the thread and waits on a semaphore for run to answer; run then repeats receivePass until
 * stopThread clears m_running and joins it. Each pass reads one chunk, decides whether it
 * completes a frame of the expected length, and hands the old and new frames to compareAndEmit.
 * The idle, erroneous and bogus counters belong to the thread, while the state, frame interval and
 * accepted length also feed extraInfo on its caller's thread.
 */
#include "dmxusbopenrx.h"

#include "dmx/dmxlogging.h"
#include "dmxinterface.h"

#include <QSemaphore>

#include <limits>

using km::lcDmxUsb;

namespace {

constexpr int kDefaultFrequency = 30;
constexpr quint32 kNoUniverse = 4294967295U;
constexpr int kReadBytes = 1024;
constexpr int kErroneousReadsBeforeTuning = 10;

} // namespace

DMXUSBOpenRx::DMXUSBOpenRx(DMXInterface *interface, quint32 inputLine, QObject *parent)
    : QThread(parent), DMXUSBWidget(interface, 0, kDefaultFrequency), m_openDone(new QSemaphore)
{
    kmDebug(lcDmxUsb) << "Open RX constructor, line" << inputLine;
    setInputBase(inputLine);
    setPortFlags({DMX | InputPort});
    port(0).frame.clear();
    port(0).previous.clear();
    m_frameTimer.start();
    kmDebug(lcDmxUsb) << "Open RX constructor end";
}

DMXUSBOpenRx::~DMXUSBOpenRx()
{
    kmDebug(lcDmxUsb) << "Open RX destructor";
    // The thread must have ended before m_openDone goes, because run releases it.
    stopThread();
    kmDebug(lcDmxUsb) << "Open RX stopped in destructor";
    delete m_openDone;
}

void DMXUSBOpenRx::stopThread()
{
    // Both are asked: a run that failed to open has cleared m_running but may not have returned
    // yet, and it still has to be waited for.
    if (!isRunning() && !m_running) {
        kmDebug(lcDmxUsb) << "Already stopped";
        return;
    }
    kmDebug(lcDmxUsb) << "Waiting for receiving thread to stop";
    m_running = false;
    // A thread never waits for itself.
    if (QThread::currentThread() != this)
        wait();
    kmDebug(lcDmxUsb) << "Receiving thread stopped";
}

void DMXUSBOpenRx::reportOpen(OpenResult result)
{
    // The result is stored before the release, so the opener woken by it reads the answer and not
    // Pending.
    m_openResult = int(result);
    m_openDone->release();
}

bool DMXUSBOpenRx::open(quint32 line, bool input)
{
    if (!input) {
        kmWarning(lcDmxUsb) << "DMX USB Open RX opened for output, giving up.";
        return false;
    }
    kmDebug(lcDmxUsb) << "DMX USB Open RX, opening line" << line;
    // A Qt serial port is opened by run, on the thread that will read it; other kinds are opened
    // here, on the caller's thread.
    if (dmxInterface()->type() != DMXInterface::QtSerialKind) {
        if (!DMXUSBWidget::open(line, true) || !dmxInterface()->clearRts()) {
            close(line, true);
            return false;
        }
    }
    if (isRunning())
        return true;
    // Drops a permit left by an earlier attempt that answered after its timeout; it would end the
    // wait below at once.
    m_openDone->acquire(m_openDone->available());
    m_openResult = int(OpenResult::Pending);
    kmDebug(lcDmxUsb) << "Starting Open RX";
    // Set before the thread starts, so a stop in its first moments still ends it.
    m_running = true;
    start(QThread::TimeCriticalPriority);
    kmDebug(lcDmxUsb) << "Open RX started";
    const bool answered = m_openDone->tryAcquire(1, OpenWaitMs);
    if (answered && m_openResult == int(OpenResult::Opened))
        return true;
    stopThread();
    // After a timeout the port may still have been opened late, before the thread ended, so it is
    // closed here. A run that reported Failed has closed it itself.
    if (!answered)
        DMXUSBWidget::close(inputBase(), true);
    return false;
}

bool DMXUSBOpenRx::close(quint32 line, bool input)
{
    kmDebug(lcDmxUsb) << "Open RX close" << line << "input:" << input;
    stopThread();
    return DMXUSBWidget::close(line, input);
}

void DMXUSBOpenRx::run()
{
    const QString serialNumber = serial();
    QElapsedTimer probe;
    probe.start();
    // Measures how long a 1 ms sleep really takes: up to 3 ms counts as Good. extraInfo shows the
    // result.
    QThread::usleep(1000);
    m_granularity = probe.elapsed() <= 3 ? Good : Bad;
    m_frameTimer.start();

    if (dmxInterface()->type() == DMXInterface::QtSerialKind) {
        if (!DMXUSBWidget::open(inputBase(), true) || !dmxInterface()->clearRts()) {
            m_running = false;
            DMXUSBWidget::close(inputBase(), true);
            reportOpen(OpenResult::Failed);
            return;
        }
    }
    reportOpen(OpenResult::Opened);
    m_frameIntervalMs = 0;
    m_idle = 0;
    m_erroneous = 0;
    m_bogus = 0;
    while (m_running)
        receivePass();
    kmDebug(lcDmxUsb) << serialNumber << "Requested to stop";
    dmxInterface()->setLineTuning(false);
    m_state = Calibrating;
}

void DMXUSBOpenRx::goIdle()
{
    m_state = Idling;
    kmDebug(lcDmxUsb) << serial() << "Idling";
    m_idle = IdlePasses;
}

void DMXUSBOpenRx::receivePass()
{
    const QByteArray data = dmxInterface()->read(kReadBytes);
    Port &p = port(0);
    if (data.isEmpty()) {
        QThread::usleep(1000);
        // Instead of wrapping to 0, which would look like a line that has just received, the count
        // falls back to IdlePasses.
        if (m_idle == std::numeric_limits<uint>::max())
            m_idle = IdlePasses;
        else
            ++m_idle;
        if (m_idle == IdlePasses)
            goIdle();
        return;
    }
    if (data.size() == 1) {
        // Only a break is read alone; but a line that sends nothing else must not grow
        // the frame without end.
        p.frame.append(data);
        if (p.frame.size() > MaxReadBytes) {
            kmDebug(lcDmxUsb) << serial() << "Erroneous read" << p.frame.size() << "bytes";
            p.frame.clear();
        }
        QThread::usleep(500);
        if (m_idle == IdlePasses)
            goIdle();
        return;
    }
    if (data.size() > MaxReadBytes) {
        p.frame.clear();
        kmDebug(lcDmxUsb) << serial() << "Erroneous read" << data.size() << "bytes";
        // The first ten only count; the eleventh turns tuning on and starts the count again. An
        // accepted frame in between resets it too.
        if (++m_erroneous > kErroneousReadsBeforeTuning) {
            dmxInterface()->setLineTuning(true);
            m_erroneous = 0;
        }
        return;
    }
    p.frame.append(data);
    if (p.frame.size() > MaxReadBytes) {
        // Collected past any frame's length: drop it as an erroneous read would be.
        kmDebug(lcDmxUsb) << serial() << "Erroneous read" << p.frame.size() << "bytes";
        p.frame.clear();
        return;
    }
    const bool wholeFrame = p.frame.size() <= MaxFrameBytes;
    // previous changes only with an accepted frame. From the empty start, or when the sender
    // changes its length, five frames are dropped, m_bogus reaches 5, and the sixth is accepted
    // and sets the new length.
    if (wholeFrame && (p.frame.size() == p.previous.size() || m_bogus > 4)) {
        if (m_idle > uint(IdlePasses))
            kmDebug(lcDmxUsb) << serial() << "Receiving";
        m_state = Receiving;
        m_frameIntervalMs = int(m_frameTimer.elapsed());
        m_frameTimer.restart();
        const QByteArray previous = p.previous;
        const QByteArray current = p.frame;
        p.previous = current;
        p.frame.clear();
        m_acceptedLength = int(current.size());
        m_idle = 0;
        m_erroneous = 0;
        m_bogus = 0;
        compareAndEmit(previous, current);
        return;
    }
    kmDebug(lcDmxUsb) << serial() << "Bogus frame" << p.frame.size() << "bytes instead of" << p.previous.size();
    p.frame.clear();
    ++m_bogus;
}

void DMXUSBOpenRx::compareAndEmit(const QByteArray &previous, const QByteArray &current)
{
    const qsizetype n = qMax(previous.size(), current.size());
    // Byte 0 is the break and byte 1 the start code, so channels begin at index 2. Going from 514
    // bytes to 26 reports 0 for channels 24 to 511; the first frame, compared with an empty one,
    // reports all its channels, zeros included.
    for (qsizetype i = 2; i < n; ++i) {
        const quint32 channel = quint32(i - 2);
        const bool inPrevious = i < previous.size();
        const bool inCurrent = i < current.size();
        if (inPrevious && inCurrent) {
            if (current.at(i) == previous.at(i))
                continue;
            emit valueChanged(kNoUniverse, inputBase(), channel, uchar(current.at(i)));
            kmDebug(lcDmxUsb) << serial() << "Channel" << channel << "changed to" << uchar(current.at(i));
        } else if (inPrevious) {
            emit valueChanged(kNoUniverse, inputBase(), channel, 0);
            kmDebug(lcDmxUsb) << serial() << "Channel" << channel << "changed to" << QStringLiteral("0");
        } else {
            emit valueChanged(kNoUniverse, inputBase(), channel, uchar(current.at(i)));
            kmDebug(lcDmxUsb) << serial() << "Channel" << channel << "changed to" << uchar(current.at(i));
        }
    }
}

QString DMXUSBOpenRx::extraInfo() const
{
    QString info = QStringLiteral("<P>");
    info += QStringLiteral("<B>%1:</B> %2").arg(tr("Protocol"), QStringLiteral("Open DMX USB (Receiving mode (RX))"));
    info += QStringLiteral("<BR>") + QStringLiteral("<B>%1:</B> %2").arg(tr("Manufacturer"), vendor());
    QString state;
    // Read once, so that the state shown and the rows below it agree while the thread goes on.
    const int current = m_state.load();
    if (!m_running)
        state = QStringLiteral("<FONT COLOR=\"#000000\">%1</FONT>").arg(tr("Stopped"));
    else if (current == Idling)
        state = QStringLiteral("<FONT COLOR=\"#aa0000\">%1</FONT>").arg(tr("Idling"));
    else if (current == Calibrating)
        state = QStringLiteral("<FONT COLOR=\"#aa5500\">%1</FONT>").arg(tr("Calibrating"));
    else
        state = QStringLiteral("<FONT COLOR=\"#00aa00\">%1</FONT>").arg(tr("Receiving"));
    info += QStringLiteral("<BR>") + QStringLiteral("<B>%1:</B> %2").arg(tr("Receiver state"), state);
    info += QStringLiteral("<BR>");
    if (current == Receiving) {
        info += QStringLiteral("<B>%1:</B> %2").arg(tr("Received DMX Channels")).arg(m_acceptedLength.load() - 2);
        info += QStringLiteral("<BR>");
        const int interval = m_frameIntervalMs.load();
        // Integer division: 23 ms gives 43 Hz. An interval of 0 leaves the row out, as it cannot
        // be divided by.
        if (interval > 0)
            info += QStringLiteral("<B>%1:</B> %2 Hz").arg(tr("DMX Frame Frequency")).arg(1000 / interval);
    }
    info += timerAccuracyRow(m_granularity.load());
    info += QStringLiteral("</P>");
    return info;
}
