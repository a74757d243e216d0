/*
 * Drives a USB DMX adapter that exchanges labelled frames with the host. The caller's side queues
 * open, close and RDM commands and stores output frames under m_lock. One I/O thread takes at most
 * one command per cycle, writes the stored frames, reads what the adapter sent while reading is
 * on, and reports input and RDM results as signals. open waits for the thread's answer, matched by
 * ticket, and closing the last open line joins the thread before the port itself is closed. The
 * serial number query in the constructor and the DMXKing identification use the interface
 * directly, without that thread.
 */
#include "enttecdmxusbpro.h"

#include "dmx/dmxlogging.h"
#include "dmx/plugins/rdmcodec.h"
#include "dmxinterface.h"
#include "enttecprotocol.h"
#include "midimapping.h"

#include <QElapsedTimer>
#include <QSemaphore>

using km::lcDmxUsb;
namespace enttec = km::enttec;

namespace {

constexpr int kDefaultFrequency = 44;
constexpr int kUniverseBytes = 512;
constexpr int kReadAttempts = 5;
constexpr int kRdmTries = 5;
// The pause serves two places: between the tries of an RDM request in sendRdm, and after an empty
// read while readData waits for the reply. It is atomic because the I/O threads read it while
// another thread may set it.
std::atomic<int> rdmPauseMs {100};
constexpr uchar kEveryMidiChannel = 16;
constexpr quint16 kEnttecEstaId = 0x454E;
constexpr int kDmxKingEstaId = 0x6A6B;
// How long the adapter has to answer a question (its serial number, a DMXKing query). A
// widget that is receiving DMX sends its frames unasked in between: the answer is looked for
// among them until this limit, however many come first.
constexpr int kReplyLimitMs = 300;
// The most bytes kept while looking for an answer: one frame of the largest length.
constexpr qsizetype kReplyBufferBytes = 65535 + enttec::FrameOverhead;

// Not the MK2's key, which its maker has not published: a stand-in of the right size that
// a real MK2 will refuse. See configurationKey().
constexpr char kPlaceholderConfigurationKey[4] = {0, 0, 0, 0};

// The key lives in one static array shared by all widgets. It is returned by reference so that
// setConfigurationKeyForTesting can replace it in place.
QByteArray &keyBytes()
{
    static QByteArray key(kPlaceholderConfigurationKey, sizeof kPlaceholderConfigurationKey);
    return key;
}

// Text for log lines only. kRunSignature is also used by sendRdm and outputStep, so a message that
// carries it may come from either of those and not from run itself.
const char kReadDataSignature[] = "int EnttecDMXUSBPro::readData(QByteArray&, bool&, int)";
const char kRunSignature[] = "virtual void EnttecDMXUSBPro::run()";
const char kSerialSignature[] = "bool EnttecDMXUSBPro::extractSerial()";
const char kConfigureSignature[] = "bool EnttecDMXUSBPro::configureLine(ushort, bool)";
const char kResponseSignature[] = "static bool EnttecDMXUSBPro::readResponse(DMXInterface*, char, QByteArray&)";
const char kDetectSignature[] = "static bool EnttecDMXUSBPro::detectDMXKingDevice(DMXInterface*, QString&, QString&, "
                                "int&, int&, QByteArray&)";

QByteArray bytesOf(std::initializer_list<char> list)
{
    return QByteArray(list.begin(), qsizetype(list.size()));
}

} // namespace

QByteArray EnttecDMXUSBPro::configurationKey()
{
    return keyBytes();
}

void EnttecDMXUSBPro::setRdmPauseForTesting(int ms)
{
    // Zero or a negative value puts the default of 100 ms back.
    rdmPauseMs = ms > 0 ? ms : 100;
}

void EnttecDMXUSBPro::setConfigurationKeyForTesting(const QByteArray &key)
{
    // The key stays four bytes long whatever is passed in: a two-byte key gains two zero bytes,
    // and a six-byte key loses its last two.
    keyBytes() = key.left(4).leftJustified(4, '\0');
}

EnttecDMXUSBPro::EnttecDMXUSBPro(DMXInterface *interface, quint32 outputLine, quint32 inputLine)
    : DMXUSBWidget(interface, outputLine, kDefaultFrequency), m_openAnswered(new QSemaphore)
{
    setInputBase(inputLine);
    setPortFlags({DMX | InputPort | OutputPort});
    // The interface's own serial number is the fallback. extractSerial overwrites it only after a
    // four-byte reply, so a widget that does not answer keeps this one. The query runs here
    // because no I/O thread exists yet to compete for the interface.
    m_serial = interface ? interface->serial() : QString();
    if (interface)
        extractSerial();
}

EnttecDMXUSBPro::~EnttecDMXUSBPro()
{
    kmDebug(lcDmxUsb) << "virtual EnttecDMXUSBPro::~EnttecDMXUSBPro()";
    // Lines this widget does not have would only be warned about.
    if (portIndex(inputBase(), InputPort) >= 0)
        close(inputBase(), true);
    if (portIndex(outputBase(), OutputPort) >= 0)
        close(outputBase(), false);
    // Other lines may still be open and the thread running: it must end before we do.
    stopThread();
    // Both objects are used by the I/O thread, m_rdm in sendRdm and m_openAnswered in reportOpen,
    // so they go only after stopThread has joined it.
    m_rdm.reset();
    delete m_openAnswered;
}

int EnttecDMXUSBPro::type() const
{
    if (name().toUpper().contains(QLatin1String("PRO MK2")))
        return EnttecProMk2;
    return m_dmxKing ? UltraDmxPro : EnttecPro;
}

QString EnttecDMXUSBPro::uniqueName(ushort port, bool input) const
{
    // The port argument is an index into the port list. A DMX output shows it counted from one, so
    // index 0 reads as output 1, while inputs and MIDI outputs carry no number.
    const QString device = deviceName().isEmpty() ? name() : deviceName();
    const bool midi = port < portList().size() && (portList().at(port).flags & MIDI);
    if (input)
        return QStringLiteral("%1 - %2 - (S/N: %3)").arg(device, midi ? tr("MIDI Input") : tr("DMX Input"), m_serial);
    if (midi)
        return QStringLiteral("%1 - %2 - (S/N: %3)").arg(device, tr("MIDI Output"), m_serial);
    return QStringLiteral("%1 - %2 %3 - (S/N: %4)").arg(device, tr("DMX Output")).arg(port + 1).arg(m_serial);
}

QString EnttecDMXUSBPro::extraInfo() const
{
    QString info = QStringLiteral("<P>");
    info += QStringLiteral("<B>%1:</B> %2")
                .arg(tr("Protocol"), m_dmxKing ? QStringLiteral("ultraDMX USB Pro") : QStringLiteral("ENTTEC"));
    info += QStringLiteral("<BR>") + QStringLiteral("<B>%1:</B> %2").arg(tr("Manufacturer"), vendor());
    info += QStringLiteral("<BR>") + QStringLiteral("<B>%1:</B> %2").arg(tr("Serial number"), m_serial);
    info += QStringLiteral("</P>");
    return info;
}

void EnttecDMXUSBPro::warn(const char *signature, const char *message) const
{
    kmWarning(lcDmxUsb) << signature << name() << message;
}

// ---- the caller's side ----

bool EnttecDMXUSBPro::open(quint32 line, bool input)
{
    // The ticket ties this call to its answer: the thread files the result under the same number
    // in m_openResults, so the answer to another open cannot be taken for this one.
    quint64 ticket = 0;
    {
        QMutexLocker locker(&m_lock);
        ticket = m_nextTicket++;
        Command command;
        command.kind = OpenLine;
        command.first = line;
        command.second = input;
        command.ticket = ticket;
        m_commands.enqueue(command);
    }
    // Remembers whether this call launched the thread, since only then may a timeout further down
    // stop it again.
    bool started = false;
    if (!m_running) {
        wait(); // a run that is just ending (a failed open) goes first
        // Set before the thread starts, so a stop that comes at once still ends it.
        m_running = true;
        start(QThread::InheritPriority);
        started = true;
    }
    QElapsedTimer waited;
    waited.start();
    QMutexLocker locker(&m_lock);
    // The map holds the answer and the semaphore only wakes the caller: a permit left over from an
    // earlier open just makes the loop look once more. The lock is released while waiting because
    // reportOpen needs it to file the result. The lower bound of 1 ms matters, as tryAcquire
    // treats a negative timeout as waiting forever.
    while (!m_openResults.contains(ticket) && waited.elapsed() < OpenWaitMs) {
        locker.unlock();
        m_openAnswered->tryAcquire(1, int(qMax<qint64>(1, OpenWaitMs - waited.elapsed())));
        locker.relock();
    }
    if (m_openResults.contains(ticket))
        return m_openResults.take(ticket);
    // No answer: the port is stuck opening or the thread is busy. Take the command back so
    // that the line does not open behind the caller's back.
    for (qsizetype i = 0; i < m_commands.size(); ++i) {
        if (m_commands.at(i).ticket == ticket) {
            m_commands.removeAt(i);
            break;
        }
    }
    // The port count is read while the lock is still held, but the lock must be gone before
    // stopThread, which joins a thread that takes m_lock in its cycle. The thread is left running
    // if it was already there before this call or if a port is open.
    const bool nothingOpen = openPortCount() == 0;
    locker.unlock();
    if (started && nothingOpen)
        stopThread();
    kmWarning(lcDmxUsb) << "bool EnttecDMXUSBPro::open(quint32, bool)" << name()
                        << "did not answer the open in time; the line stays closed.";
    return false;
}

bool EnttecDMXUSBPro::close(quint32 line, bool input)
{
    // Whether this is the last open line is decided before the port is marked closed. The order
    // that follows matters: the thread is joined first and the base class closes the port
    // afterwards, because the thread's final outputStep runs only while a port still counts as
    // open. Closing first would lose the last frame.
    bool last = false;
    {
        QMutexLocker locker(&m_lock);
        Command command;
        command.kind = CloseLine;
        command.first = line;
        command.second = input;
        m_commands.enqueue(command);
        const int index = portIndex(line, input ? InputPort : OutputPort);
        last = index >= 0 && portList().at(index).openMode != 0 && openPortCount() == 1;
    }
    if (last)
        stopThread();
    QMutexLocker locker(&m_lock);
    return DMXUSBWidget::close(line, input);
}

// The caller must not hold m_lock, since the thread may need it to finish. The join lasts until
// the current cycle ends, including its sleep and an RDM command in progress. openLine reaches
// this function from the I/O thread itself through close, and there it only clears the flag.
void EnttecDMXUSBPro::stopThread()
{
    kmDebug(lcDmxUsb) << "void EnttecDMXUSBPro::stopThread()";
    m_running = false;
    // A thread never waits for itself.
    if (QThread::currentThread() != this)
        wait();
}

// Only stores the frame; the I/O thread sends it in a later cycle. True therefore means accepted
// and not yet transmitted. A closed widget or a line that is not one of its outputs gives false.
bool EnttecDMXUSBPro::writeUniverse(quint32, quint32 line, const QByteArray &data, bool dataChanged)
{
    QMutexLocker locker(&m_lock);
    if (!isOpen()) {
        kmDebug(lcDmxUsb) << "[DMXUSB] writeUniverse: device is not open!";
        return false;
    }
    const int index = portIndex(line, OutputPort);
    if (index < 0)
        return false;
    keepFrame(port(index).frame, data, dataChanged);
    return true;
}

QByteArray EnttecDMXUSBPro::frameForTesting(int index) const
{
    QMutexLocker locker(&m_lock);
    return index >= 0 && index < portList().size() ? portList().at(index).frame : QByteArray();
}

// True means queued. The outcome comes later from the I/O thread through rdmValueChanged. A
// discovery without a reply is signalled as well, while another request that stays unanswered, or
// a command that is refused, is only logged.
bool EnttecDMXUSBPro::sendRdmCommand(quint32 universe, quint32 line, uchar commandClass, const QVariantList &params)
{
    QMutexLocker locker(&m_lock);
    m_rdmUniverse = universe;
    Command command;
    command.kind = SendRDM;
    command.first = line;
    command.second = uint(commandClass);
    command.parameters = params;
    m_commands.enqueue(command);
    return true;
}

// ---- the I/O thread ----

void EnttecDMXUSBPro::run()
{
    kmDebug(lcDmxUsb) << "ENTTEC PRO: INPUT/OUTPUT thread started";
    m_reading = false;
    QElapsedTimer timer;
    while (m_running) {
        timer.restart();
        Command command;
        bool have = false;
        bool anyOpen = false;
        {
            QMutexLocker locker(&m_lock);
            // One command is taken per cycle, so ten queued commands are spread over ten cycles
            // with DMX output in between. It is copied out under the lock and carried out after
            // the release, because carryOut takes m_lock itself and may spend a long time on the
            // device.
            if (!m_commands.isEmpty()) {
                command = m_commands.dequeue();
                have = true;
            }
        }
        if (have)
            carryOut(command);
        {
            QMutexLocker locker(&m_lock);
            // Counted after the command was carried out, so a line opened in this cycle already
            // gets its output in the same cycle.
            anyOpen = openPortCount() > 0;
        }
        if (anyOpen) {
            outputStep();
            if (m_reading)
                inputStep();
        }
        // The sleep fills up what the work left of the frame period: with a period of 25000 us and
        // 9000 us of work it lasts 16000 us. A cycle that overran is followed by the next one at
        // once, and the lost time is not made up.
        const qint64 remaining = framePeriodUs() - timer.nsecsElapsed() / 1000;
        if (remaining < 0)
            kmWarning(lcDmxUsb) << kRunSignature << "DMX output is running late!";
        else
            QThread::usleep(ulong(remaining));
    }
    // The frames written since the last cycle (the dark frame of a closing show among them)
    // go out before the thread ends: the widget repeats the last frame it got for as long as
    // it has power.
    bool anyOpen = false;
    {
        QMutexLocker locker(&m_lock);
        anyOpen = openPortCount() > 0;
    }
    if (anyOpen)
        outputStep();
    kmDebug(lcDmxUsb) << "INPUT/OUTPUT thread terminated";
}

void EnttecDMXUSBPro::carryOut(const Command &command)
{
    switch (command.kind) {
    case OpenLine:
        openLine(command);
        break;
    case CloseLine:
        // Only inputs need work here, to turn reading off once no input is open. A closed output
        // needs none, since outputStep passes over ports whose openMode is not OutputPort.
        if (command.second.toBool()) {
            QMutexLocker locker(&m_lock);
            if (portCount(InputPort) > 0) {
                bool anyInput = false;
                for (const Port &p : portList())
                    anyInput = anyInput || p.openMode == InputPort;
                if (!anyInput)
                    m_reading = false;
            }
        }
        break;
    case SendRDM:
        sendRdm(command);
        break;
    default:
        break;
    }
}

// The result is stored before the semaphore is released, so a caller that wakes finds it in the
// map. Ticket 0 marks a command nobody waits for.
void EnttecDMXUSBPro::reportOpen(quint64 ticket, bool opened)
{
    if (ticket == 0)
        return;
    {
        QMutexLocker locker(&m_lock);
        m_openResults.insert(ticket, opened);
    }
    m_openAnswered->release();
}

void EnttecDMXUSBPro::openLine(const Command &command)
{
    const quint32 line = command.first.toUInt();
    const bool input = command.second.toBool();
    bool opened = false;
    int index = -1;
    bool midi = false;
    {
        QMutexLocker locker(&m_lock);
        // RTS is cleared only if the base class opened the port, and a failure of either step
        // counts as a failed open.
        opened = DMXUSBWidget::open(line, input) && dmxInterface()->clearRts();
        index = portIndex(line, input ? InputPort : OutputPort);
        midi = index >= 0 && (portList().at(index).flags & MIDI);
    }
    if (!opened) {
        // close takes m_lock, so it is called after the block above has released it. m_running is
        // cleared before the answer goes out: a caller that tries again at once then sees it
        // false, waits for this run to end and starts a new one.
        close(line, input);
        m_running = false;
        reportOpen(command.ticket, false);
        return;
    }
    // A DMXKing device gets no configuration message; an input there only switches reading on. On
    // the others a MIDI input and the outputs go through configureLine, while a DMX input needs
    // reading alone.
    if (m_dmxKing) {
        if (input)
            m_reading = true;
    } else if (input) {
        if (midi)
            configureLine(ushort(index), true);
        m_reading = true;
    } else if (index >= 0) {
        configureLine(ushort(index), midi);
    }
    reportOpen(command.ticket, true);
}

void EnttecDMXUSBPro::sendRdm(const Command &command)
{
    const quint32 line = command.first.toUInt();
    const quint8 commandClass = quint8(command.second.toUInt());
    const bool discovery = commandClass == 0x10;
    int index = -1;
    quint32 universe = NoUniverse;
    {
        QMutexLocker locker(&m_lock);
        index = portIndex(line, OutputPort);
        universe = m_rdmUniverse;
    }
    // Without a destination and a parameter id there is no request to label.
    if (!discovery && command.parameters.size() < 2) {
        kmDebug(lcDmxUsb) << kRunSignature << name() << "RDM command with" << command.parameters.size()
                          << "parameters refused: it needs a destination and a parameter id";
        return;
    }
    if (!m_rdm)
        m_rdm = std::make_unique<RDMCodec>();
    // The serial number is read as hexadecimal and becomes the device id of the sender. The second
    // port adds one, so the two outputs have different ids: serial 1a2b3c gives 0x1A2B3C on the
    // first port and 0x1A2B3D on the second. A serial that is not hexadecimal counts as 0.
    bool ok = false;
    quint32 deviceId = m_serial.toUInt(&ok, 16);
    if (!ok)
        deviceId = 0;
    if (index == 1)
        deviceId += 1;
    m_rdm->setEstaId(kEnttecEstaId);
    m_rdm->setDeviceId(deviceId);
    QByteArray message;
    QString error;
    if (!m_rdm->packRequest(commandClass, command.parameters, true, message, &error)) {
        kmDebug(lcDmxUsb) << kRunSignature << name() << "RDM command refused:" << error;
        return;
    }
    const quint8 label = discovery ? (index == 1 ? enttec::RdmDiscoverySecond : enttec::RdmDiscovery)
                                   : (index == 1 ? enttec::SendRdmSecond : enttec::SendRdm);
    const QByteArray frame = enttec::frame(label, message);
    // Runs on the I/O thread, so no DMX goes out until it ends. With the default pause, a request
    // nobody answers costs 10 ms, five waits of 100 ms in readData and another 100 ms per try,
    // about 3 seconds over five tries. Discovery is tried once, and its readData returns at once
    // if nothing has arrived.
    for (int attempt = 0; attempt < kRdmTries; ++attempt) {
        if (!dmxInterface()->write(frame)) {
            warn(kRunSignature, "will not accept RDM data");
            break;
        }
        QThread::msleep(10);
        QByteArray reply;
        bool isMidi = false;
        if (readData(reply, isMidi, discovery ? RdmDiscovery : RdmReply) > 0) {
            QVariantMap values;
            const bool decoded =
                discovery ? m_rdm->decodeDiscoveryReply(reply, values) : m_rdm->parseResponse(reply, values);
            // A discovery reply that cannot be decoded is still reported, with this entry added,
            // so the receiver can tell a garbled answer from silence, which is reported as
            // DISCOVERY_NO_REPLY.
            if (!decoded)
                values.insert(QStringLiteral("DISCOVERY_ERRORS"), 1);
            emit rdmValueChanged(universe, line, values);
            return;
        }
        if (discovery)
            break;
        QThread::msleep(ulong(rdmPauseMs.load()));
    }
    if (discovery)
        emit rdmValueChanged(universe, line, QVariantMap {{QStringLiteral("DISCOVERY_NO_REPLY"), 1}});
    else
        kmDebug(lcDmxUsb) << "No RDM reply received";
}

void EnttecDMXUSBPro::outputStep()
{
    struct Midi {
        int channel;
        uchar value;
    };
    // What has to be sent is gathered under the lock and written after its release, so a slow USB
    // write does not hold up writeUniverse.
    QList<QPair<int, QByteArray>> dmx;
    QList<Midi> midi;
    {
        QMutexLocker locker(&m_lock);
        for (int j = 0; j < portList().size(); ++j) {
            Port &p = port(j);
            // A port that is open but has not been given a frame yet sends nothing.
            if (p.openMode != OutputPort || p.frame.isEmpty())
                continue;
            if (!(p.flags & MIDI)) {
                dmx.append({j, p.frame});
                continue;
            }
            // MIDI ports send changes only, measured against zeros at first. A first frame of 0,
            // 5, 0 yields one message, for channel 1 with value 5, and the same frame again yields
            // none. DMX ports send the whole frame in each cycle instead.
            if (p.previous.isEmpty())
                p.previous = QByteArray(kUniverseBytes, '\0');
            for (qsizetype k = 0; k < p.frame.size() && k < p.previous.size(); ++k) {
                if (p.frame.at(k) != p.previous.at(k)) {
                    p.previous[k] = p.frame.at(k);
                    midi.append({int(k), uchar(p.frame.at(k))});
                }
            }
        }
    }
    for (const Midi &change : midi) {
        uchar status = 0, data1 = 0, data2 = 0;
        if (!channelToMidiMessage(uint(change.channel), change.value, kEveryMidiChannel, true, status, data1, data2))
            continue;
        kmDebug(lcDmxUsb) << kRunSignature << "cmd:" << status << "data1:" << data1 << "data2:" << data2;
        const QByteArray message = bytesOf({char(status), char(data1), char(data2)});
        if (!dmxInterface()->write(enttec::frame(enttec::SendMidi, message))) {
            if (sendFailed())
                warn(kRunSignature, "will not accept MIDI data");
        } else {
            sendWorked();
        }
    }
    for (const auto &[j, universe] : std::as_const(dmx)) {
        // A DMXKing device has a label for each port, counted up from the first: port index 2 uses
        // DmxKingFirstOutput + 2. The others have one label for port 0 and one for the second
        // port. The zero byte put before the channels is the start code, so 512 channels make 513
        // bytes of data.
        const quint8 label = m_dmxKing ? quint8(enttec::DmxKingFirstOutput + j)
                                       : (j == 0 ? enttec::SendDmx : enttec::SendDmxSecond);
        if (!dmxInterface()->write(enttec::frame(label, QByteArray(1, '\0') + universe))) {
            if (sendFailed())
                warn(kRunSignature, "will not accept DMX data");
        } else {
            sendWorked();
        }
    }
}

void EnttecDMXUSBPro::inputStep()
{
    QByteArray payload;
    bool isMidi = false;
    if (readData(payload, isMidi, NoRdm) <= 0)
        return;
    if (isMidi) {
        const quint32 line = inputBase() + quint32(inputCount()) - 1;
        qsizetype i = 0;
        while (i < payload.size()) {
            const uchar status = uchar(payload.at(i));
            // A data byte where a status byte is expected is skipped alone, so the walk falls back
            // into step at the next status byte.
            if (status < 0x80) {
                ++i;
                continue;
            }
            // Real-time and other system messages carry no data bytes; a channel message
            // cut off by the payload's end is dropped.
            if (status < 0xF0 && i + 2 >= payload.size())
                break;
            const uchar data1 = i + 1 < payload.size() ? uchar(payload.at(i + 1)) : 0;
            const uchar data2 = i + 2 < payload.size() ? uchar(payload.at(i + 2)) : 0;
            uint channel = 0;
            uchar value = 0;
            if (midiMessageToChannel(status, data1, data2, kEveryMidiChannel, channel, value)) {
                emit valueChanged(NoUniverse, line, channel, value);
                // These messages have no counterpart that would end them, so a zero follows at
                // once and the channel behaves like a button pressed and released.
                if (status >= 0xF8 && status <= 0xFC)
                    emit valueChanged(NoUniverse, line, channel, 0);
            }
            i += 3;
        }
        return;
    }
    const QByteArray dmx = payload.left(kUniverseBytes);
    QList<QPair<quint32, uchar>> changes;
    {
        QMutexLocker locker(&m_lock);
        // For input, the frame of port 0 holds the values last received, starting from zeros, and
        // only differences are signalled. If channel 3 goes from 0 to 200 and the rest stays put,
        // one signal results. A frame shorter than 512 channels leaves the values above its end as
        // they were.
        QByteArray &last = port(0).frame;
        if (last.isEmpty())
            last = QByteArray(kUniverseBytes, '\0');
        for (qsizetype k = 0; k < dmx.size(); ++k) {
            if (dmx.at(k) != last.at(k)) {
                last[k] = dmx.at(k);
                changes.append({quint32(k), uchar(dmx.at(k))});
            }
        }
    }
    // The signals are emitted after the lock is released, so directly connected receivers do not
    // run with m_lock held.
    for (const auto &[channel, value] : std::as_const(changes))
        emit valueChanged(NoUniverse, inputBase(), channel, value);
}

// ---- adapter protocol ----

int EnttecDMXUSBPro::readData(QByteArray &payload, bool &isMIDI, int rdm)
{
    // Returns the payload length, or 0 if there is nothing to deliver. Bytes not used yet stay in
    // m_received between calls, so a frame split over several reads is completed later and further
    // frames wait for the next call.
    payload.clear();
    isMIDI = false;
    DMXInterface *iface = dmxInterface();
    // Several reads can be needed for one frame: a full universe carries a status byte, a start
    // code and 512 channels, 514 bytes before any framing, while one read asks for 512.
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const QByteArray chunk = iface ? iface->read(kUniverseBytes) : QByteArray();
        if (chunk.isEmpty()) {
            // The reply to a request may take a while, so an empty read uses up one attempt and a
            // pause. In the other modes an empty first read ends the call, which keeps the output
            // cycle on time.
            if (rdm == RdmReply) {
                QThread::msleep(ulong(rdmPauseMs.load()));
                continue;
            }
            // A frame that came with an earlier read must not wait for the next bytes.
            if (attempt == 0 && m_received.isEmpty())
                return 0;
        }
        m_received.append(chunk);
        for (;;) {
            int n = 0;
            const enttec::FrameScan scan = enttec::scanFrame(m_received, n);
            if (scan == enttec::FrameScan::NeedMore)
                break;
            if (scan == enttec::FrameScan::BadEnd) {
                kmWarning(lcDmxUsb) << kReadDataSignature << "Malformed packet (missing END byte)";
                // Only one byte is dropped and not the length the frame claimed, because the real
                // start of a frame may lie inside that stretch.
                m_received.remove(0, 1);
                continue;
            }
            const quint8 label = quint8(m_received.at(enttec::LabelOffset));
            const QByteArray data = m_received.mid(enttec::DataOffset, n);
            // The frame leaves the buffer before its label is examined. The continue statements in
            // the switch go on with the inner loop, which then finds the next frame at the front;
            // with the frame still there they would read it forever.
            m_received.remove(0, n + enttec::FrameOverhead);
            switch (label) {
            case enttec::ReceivedDmx: {
                // A status byte, a start code, then the channels; RDM replies after the status.
                const int needed = rdm == NoRdm ? 2 : 1;
                if (n < needed) {
                    kmWarning(lcDmxUsb) << kReadDataSignature << "Received DMX frame of" << n
                                        << "bytes is too short to read; dropped.";
                    continue;
                }
                const quint8 status = quint8(data.at(0));
                if (status & 0x01)
                    kmWarning(lcDmxUsb) << kReadDataSignature << "Widget receive queue overflowed";
                if (status & 0x02)
                    kmWarning(lcDmxUsb) << kReadDataSignature << "Widget receive overrun occurred";
                if (rdm == NoRdm) {
                    if (data.at(1) != 0)
                        kmWarning(lcDmxUsb) << kReadDataSignature << "Non-standard DMX startcode received:"
                                            << quint8(data.at(1));
                    payload = data.mid(2);
                } else {
                    payload = data.mid(1);
                }
                return int(payload.size());
            }
            case enttec::SerialNumber:
                payload = data;
                return n;
            case enttec::ReceivedMidi: {
                isMIDI = true;
                payload = data;
                // MIDI frames that are already complete in the buffer are joined to this one, so a
                // burst is handled in one cycle: two frames of three bytes give a payload of six.
                // Joining stops at another label or an incomplete frame, which stays buffered.
                // Bytes before the next start byte are removed together with its frame.
                for (;;) {
                    const qsizetype q = m_received.indexOf(enttec::StartByte);
                    if (q < 0 || m_received.size() < q + enttec::FrameOverhead)
                        break;
                    const int m = enttec::dataLength(m_received, q);
                    if (m_received.size() < q + m + enttec::FrameOverhead)
                        break;
                    if (m_received.at(q + m + enttec::DataOffset) != enttec::EndByte) {
                        kmWarning(lcDmxUsb) << kReadDataSignature << "Malformed MIDI packet (missing END)";
                        m_received.remove(0, q + 1);
                        continue;
                    }
                    if (quint8(m_received.at(q + enttec::LabelOffset)) != enttec::ReceivedMidi)
                        break;
                    payload.append(m_received.mid(q + enttec::DataOffset, m));
                    m_received.remove(0, q + m + enttec::FrameOverhead);
                }
                return int(payload.size());
            }
            case enttec::Ignored0C:
            case enttec::Ignored8E:
                continue;
            default:
                kmWarning(lcDmxUsb) << kReadDataSignature << "Unknown label:" << label;
                continue;
            }
        }
        if (chunk.isEmpty() && attempt == 0)
            return 0; // only what was buffered, and no whole frame in it
    }
    return 0;
}

bool EnttecDMXUSBPro::extractSerial()
{
    DMXInterface *iface = dmxInterface();
    iface->open();
    iface->clearRts();
    if (!iface->write(enttec::frame(enttec::SerialNumber))) {
        warn(kSerialSignature, "will not accept serial request");
        iface->close();
        return false;
    }
    QByteArray reply;
    // No answer counts as length 0, so silence and a reply of the wrong size take the same path
    // and leave m_serial unchanged. The interface is closed on all the ways out, ready for the
    // later open of a line.
    const int n = readResponse(iface, char(enttec::SerialNumber), reply) ? int(reply.size()) : 0;
    if (n == 4) {
        // The reply holds the lowest byte first, so the bytes are printed in reverse: 78 56 34 12
        // becomes 12345678. The leading byte is not padded, and 04 03 02 01 gives 1020304, which
        // sendRdm still reads back as the same number.
        m_serial = QString::asprintf("%x%.2x%.2x%.2x", quint8(reply.at(3)), quint8(reply.at(2)), quint8(reply.at(1)),
                                     quint8(reply.at(0)));
        kmDebug(lcDmxUsb) << kSerialSignature << "Serial number OK: " << m_serial;
        iface->close();
        return true;
    }
    kmWarning(lcDmxUsb) << kSerialSignature << name() << "gave malformed serial reply - length:" << n;
    iface->close();
    return false;
}

// Port 0 needs no message. For another port the key frame goes first and the configuration frame
// second, and a failed key write ends the attempt before any configuration is sent. The last
// configuration byte is 2 for MIDI and 1 for DMX.
bool EnttecDMXUSBPro::configureLine(ushort port, bool isMidi)
{
    kmDebug(lcDmxUsb) << "EnttecDMXUSBPro: Configuring line: " << port << "MIDI line:" << isMidi;
    if (port == 0)
        return true;
    if (!dmxInterface()->write(enttec::frame(enttec::ConfigurationKey, configurationKey()))) {
        warn(kConfigureSignature, "FTDI write filed (DMX2 port config)");
        return false;
    }
    const QByteArray configuration = bytesOf({char(0x01), char(isMidi ? 0x02 : 0x01)});
    if (!dmxInterface()->write(enttec::frame(enttec::PortConfiguration, configuration))) {
        warn(kConfigureSignature, "FTDI write filed (DMX1 port config)");
        return false;
    }
    return true;
}

// ---- DMXKing identification ----

bool EnttecDMXUSBPro::sendLabel(DMXInterface *interface, int label)
{
    return interface->write(enttec::frame(quint8(label)));
}

namespace {

// A whole frame with this label further on in bytes (after position 0), its data in payload.
bool findFrame(const QByteArray &bytes, quint8 label, QByteArray &payload)
{
    // The search begins at 1 because the caller has already tried position 0. A start byte with
    // the wrong label, an incomplete frame or no end byte is passed over for the next one. Once
    // fewer bytes remain than the smallest frame needs, later start bytes cannot fit either, so
    // the search ends.
    for (qsizetype p = bytes.indexOf(enttec::StartByte, 1); p >= 0; p = bytes.indexOf(enttec::StartByte, p + 1)) {
        if (bytes.size() < p + enttec::FrameOverhead)
            return false;
        const int n = enttec::dataLength(bytes, p);
        if (quint8(bytes.at(p + enttec::LabelOffset)) != label || bytes.size() < p + n + enttec::FrameOverhead
            || bytes.at(p + enttec::DataOffset + n) != enttec::EndByte)
            continue;
        payload = bytes.mid(p + enttec::DataOffset, n);
        return true;
    }
    return false;
}

} // namespace

// Blocks its caller until the wanted label arrives or the limit runs out. On failure the payload
// is left as it was, which is why detectDMXKingDevice clears its reply between queries. The buffer
// is local, so bytes read behind the answer are discarded on return.
bool EnttecDMXUSBPro::readResponse(DMXInterface *interface, char label, QByteArray &payload)
{
    if (!interface)
        return false;
    QByteArray buffer;
    bool anything = false;
    bool strayReported = false;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kReplyLimitMs) {
        const QByteArray chunk = interface->read(1024);
        if (chunk.isEmpty()) {
            QThread::msleep(2); // an interface that does not wait must not spin the limit away
            continue;
        }
        anything = true;
        buffer.append(chunk);
        for (;;) {
            // Bytes that cannot begin a frame are read past: a live line may carry them.
            if (!buffer.isEmpty() && buffer.at(0) != enttec::StartByte && !strayReported) {
                kmDebug(lcDmxUsb) << kResponseSignature << "Reply message wrong start code: " << Qt::hex
                                  << quint8(buffer.at(0));
                strayReported = true;
            }
            int n = 0;
            const enttec::FrameScan scan = enttec::scanFrame(buffer, n);
            if (scan == enttec::FrameScan::NeedMore) {
                // A stray start byte may claim a long frame: the answer behind it is taken.
                if (findFrame(buffer, quint8(label), payload))
                    return true;
                if (!buffer.isEmpty())
                    kmDebug(lcDmxUsb) << kResponseSignature << "Not enough data. Read more";
                break;
            }
            if (scan == enttec::FrameScan::BadEnd) {
                buffer.remove(0, 1); // a stray start byte, not a frame
                continue;
            }
            const quint8 got = quint8(buffer.at(enttec::LabelOffset));
            if (got == quint8(label)) {
                payload = buffer.mid(enttec::DataOffset, n);
                return true;
            }
            kmDebug(lcDmxUsb) << kResponseSignature << "Mismatching label. Expected" << quint8(label) << "got" << got;
            // A complete frame with another label, such as incoming DMX, is dropped whole, and the
            // scan goes on with the bytes behind it.
            buffer.remove(0, n + enttec::FrameOverhead);
        }
        // The oldest bytes go first, so an answer that is just arriving at the end is kept.
        if (buffer.size() > kReplyBufferBytes)
            buffer.remove(0, buffer.size() - kReplyBufferBytes);
    }
    if (!anything)
        kmDebug(lcDmxUsb) << kResponseSignature << "No data read";
    return false;
}

// The reply is read as four bit masks in which bit i belongs to port i. The first mask chooses 1
// or 2, and the others add 4, 8 and 16. A reply of 02 01 00 00 gives port 0 the value 1 + 4 = 5
// and port 1 the value 2. Ports from index 8 on have no bit and get 1. A reply under four bytes
// changes nothing.
void EnttecDMXUSBPro::parsePortDirection(const QByteArray &reply, QByteArray &portDirection)
{
    if (reply.size() < 4) {
        kmWarning(lcDmxUsb) << "Malformed port configuration detected" << reply.toHex(' ');
        return;
    }
    for (qsizetype i = 0; i < portDirection.size(); ++i) {
        auto bit = [&](int byte) { return i < 8 && ((quint8(reply.at(byte)) >> i) & 1); };
        int value = bit(0) ? 2 : 1;
        value += bit(1) ? 4 : 0;
        value += bit(2) ? 8 : 0;
        value += bit(3) ? 16 : 0;
        portDirection[i] = char(value);
    }
}

// Asks for manufacturer, device, port count and port direction in turn. Once the manufacturer id
// matches, a missing answer to the last two still gives true, with portDirection untouched or all
// zeros, but a failed write gives false. Names and ids may have been filled in even when the
// result is false. An unanswered question leaves the caller's value in place, so estaId needs a
// defined value beforehand.
bool EnttecDMXUSBPro::detectDMXKingDevice(DMXInterface *interface, QString &manufacturer, QString &deviceName,
                                          int &estaId, int &deviceId, QByteArray &portDirection)
{
    if (!interface || !interface->open())
        return false;
    interface->setLineProperties();
    interface->setFlowControl();
    interface->setBaudRate();
    // Discards bytes that were waiting from before, so the queries start with empty buffers.
    interface->purgeBuffers();
    // A failed write closes the interface here, so the callers of this lambda can simply return.
    auto query = [&](int label) {
        if (sendLabel(interface, label))
            return true;
        kmDebug(lcDmxUsb) << kDetectSignature << "Cannot write data to device";
        interface->close();
        return false;
    };
    QByteArray reply;
    if (!query(enttec::DmxKingManufacturer))
        return false;
    // Two id bytes, low byte first, come before the name, and a reply without at least one byte of
    // name is ignored. The bytes 6B 6A 41 give the id 0x6A6B and the name A.
    if (readResponse(interface, char(enttec::DmxKingManufacturer), reply) && reply.size() > 2) {
        estaId = quint8(reply.at(0)) + 256 * quint8(reply.at(1));
        manufacturer = QString::fromUtf8(reply.mid(2));
        kmDebug(lcDmxUsb) << "--------> Device Manufacturer: " << manufacturer;
    }
    reply.clear();
    if (!query(enttec::DmxKingDevice))
        return false;
    if (readResponse(interface, char(enttec::DmxKingDevice), reply) && reply.size() > 2) {
        deviceId = quint8(reply.at(0)) + 256 * quint8(reply.at(1));
        deviceName = QString::fromUtf8(reply.mid(2));
        kmDebug(lcDmxUsb) << "--------> Device Name: " << deviceName;
    }
    kmDebug(lcDmxUsb) << "--------> ESTA Code: " << Qt::hex << estaId << ", Device ID: " << deviceId;
    if (estaId != kDmxKingEstaId) {
        interface->close();
        return false;
    }
    reply.clear();
    if (!query(enttec::DmxKingPortCount))
        return false;
    if (!readResponse(interface, char(enttec::DmxKingPortCount), reply) || reply.isEmpty()) {
        interface->close();
        return true;
    }
    const int ports = quint8(reply.at(0));
    kmDebug(lcDmxUsb) << "Number of ports detected:" << ports;
    // The size set here tells parsePortDirection how many ports to fill in. The zeros remain if
    // the direction query brings no usable reply, and differ from any parsed value, which is at
    // least 1.
    portDirection = QByteArray(ports, '\0');
    reply.clear();
    if (!query(enttec::DmxKingPortDirection))
        return false;
    if (!readResponse(interface, char(enttec::DmxKingPortDirection), reply)) {
        interface->close();
        return true;
    }
    parsePortDirection(reply, portDirection);
    kmDebug(lcDmxUsb) << "Port direction" << portDirection.toHex(' ');
    interface->close();
    return true;
}
