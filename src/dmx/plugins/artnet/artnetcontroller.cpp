/*
 * Runs Art-Net for one network line: frames handed to sendDmx are turned into datagrams and sent,
 * while datagrams handed to handlePacket are decoded by opcode and come out as signals, replies or
 * node entries. Both directions share the universe map, whose records hold type bits,
 * destinations, last frames and failure state. A universe has to be added before its settings or
 * frames are accepted. Two timers repeat polls and Standard frames between calls, and outgoing
 * datagrams pass through one send step that goes quiet once the crash-time dark frames are out.
 */
#include "artnetcontroller.h"

#include "dmx/dmxlogging.h"
#include "dmx/plugins/artnet/artnetlayout.h"
#include "dmx/plugins/artnet/artnetsender.h"
#include "platform/ending/lastresortdark.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

namespace {

constexpr int FrameSize = 512;

void ensureFrame(QByteArray &frame)
{
    if (frame.isEmpty())
        frame.fill('\0', FrameSize);
}

// A decimal 0..255 without sign or leading zeros (those would read as octal on some paths).
bool readByte(QStringView text, quint32 *value)
{
    // Three digits at most keep the sum at 999 or less, so it cannot overflow. "256" is stored in
    // value and still answered false, so value counts only on true.
    if (text.isEmpty() || text.size() > 3 || (text.size() > 1 && text.front() == QLatin1Char('0')))
        return false;
    quint32 read = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        read = read * 10 + quint32(c.unicode() - '0');
    }
    *value = read;
    return read <= 255;
}

} // namespace

ArtNetController::ArtNetController(const QNetworkInterface &interface,
                                   const QNetworkAddressEntry &addressEntry,
                                   const QSharedPointer<QUdpSocket> &socket, quint32 line, QObject *parent)
    : ArtNetController(interface, addressEntry, std::make_shared<km::UdpArtNetSender>(socket),
                       std::make_shared<km::SystemArtNetClock>(), line, parent)
{
}

ArtNetController::ArtNetController(const QNetworkInterface &interface,
                                   const QNetworkAddressEntry &addressEntry,
                                   std::shared_ptr<km::ArtNetSender> sender,
                                   std::shared_ptr<km::ArtNetClock> clock, quint32 line, QObject *parent)
    : QObject(parent),
      interface(interface),
      addressEntry(addressEntry),
      ipAddress(addressEntry.ip()),
      line(int(line)),
      sender(std::move(sender)),
      clock(std::move(clock)),
      codec(std::make_unique<ArtNetPacketCodec>())
{
    // Loopback has no broadcast address, so datagrams meant for everyone go to the local host
    // itself, and the MAC is a fixed text.
    if (ipAddress == QHostAddress(QHostAddress::LocalHost)) {
        broadcastAddress = QHostAddress(QHostAddress::LocalHost);
        macAddress = QStringLiteral("11:22:33:44:55:66");
    } else {
        broadcastAddress = addressEntry.broadcast();
        macAddress = interface.hardwareAddress();
    }
    // this->clock is needed here: the parameter of the same name was moved from and is empty. Both
    // timers are made stopped, and addUniverse starts them.
    pollTimer = this->clock->makeTimer([this] { slotSendPoll(); });
    resendTimer = this->clock->makeTimer([this] { slotSendAllUniverses(); });
    // The limiters get a bare pointer, which holds because the clock member is declared before
    // them and so outlives them.
    pollAnswers.setClock([clock = this->clock.get()] { return clock->nowMs(); });
    todDataRead.setClock([clock = this->clock.get()] { return clock->nowMs(); });
    kmDebug(km::lcArtNet).noquote() << "[ArtNetController] IP Address:" << ipAddress.toString() << " Broadcast address:"
                       << broadcastAddress.toString() << "(MAC:" << macAddress << ")";
}

ArtNetController::~ArtNetController()
{
    kmDebug(km::lcArtNet) << Q_FUNC_INFO;
    for (const ArtNetUniverseInfo &info : std::as_const(universeMap))
        km::dropLastResortDatagram(info.lastResortSlot);
}

QString ArtNetController::transmissionModeName(int mode)
{
    if (mode == Full)
        return QStringLiteral("Full");
    if (mode == Partial)
        return QStringLiteral("Partial");
    return QStringLiteral("Standard");
}

int ArtNetController::transmissionModeFromName(const QString &name)
{
    if (name == QLatin1String("Full"))
        return Full;
    if (name == QLatin1String("Partial"))
        return Partial;
    return Standard;
}

void ArtNetController::addUniverse(quint32 universe, Type type)
{
    kmDebug(km::lcArtNet) << "[ArtNet] addUniverse - universe" << universe << ", type" << int(type);
    auto record = universeMap.find(universe);
    if (record != universeMap.end()) {
        // A second registration adds its bit and keeps the settings: Input 1 and Output 2 give 3.
        record->type |= type;
    } else {
        ArtNetUniverseInfo info;
        info.type = type;
        info.inputUniverse = quint16(universe);
        info.outputAddress = broadcastAddress;
        info.outputUniverse = quint16(universe);
        record = universeMap.insert(universe, info);
    }

    if (type == Output) {
        // The output that starts the timer also polls at once instead of waiting 3000 ms; further
        // outputs find it active and add no poll.
        if (!pollTimer->isActive()) {
            pollTimer->start(PollIntervalMs);
            slotSendPoll();
        }
        if (!resendTimer->isActive() && record->transmissionMode == Standard)
            resendTimer->start(ResendIntervalMs);
    }
}

void ArtNetController::removeUniverse(quint32 universe, Type type)
{
    const auto record = universeMap.find(universe);
    if (record == universeMap.end())
        return;
    // The record goes when this was its sole type. With type 3, removing Output leaves 1, and the
    // universe stays registered as an input.
    if (record->type == type) {
        km::dropLastResortDatagram(record->lastResortSlot);
        universeMap.erase(record);
    } else
        record->type &= ~type;

    if (type == Output) {
        bool anyOutput = false;
        for (const ArtNetUniverseInfo &info : std::as_const(universeMap))
            anyOutput = anyOutput || (info.type & Output);
        if (!anyOutput)
            pollTimer->stop();
    }
}

QList<quint32> ArtNetController::universes() const
{
    return universeMap.keys();
}

int ArtNetController::combinedType() const
{
    int type = 0;
    for (const ArtNetUniverseInfo &info : universeMap)
        type |= info.type;
    return type;
}

std::optional<ArtNetUniverseInfo> ArtNetController::universeInfo(quint32 universe) const
{
    const auto record = universeMap.constFind(universe);
    if (record == universeMap.cend())
        return std::nullopt;
    return *record;
}

bool ArtNetController::setInputUniverse(quint32 universe, quint32 portAddress)
{
    const auto record = universeMap.find(universe);
    if (record == universeMap.end())
        return false;
    record->inputUniverse = quint16(portAddress);
    return portAddress == universe;
}

bool ArtNetController::setOutputUniverse(quint32 universe, quint32 portAddress)
{
    const auto record = universeMap.find(universe);
    if (record == universeMap.end())
        return false;
    record->outputUniverse = quint16(portAddress);
    return portAddress == universe;
}

bool ArtNetController::setTransmissionMode(quint32 universe, int mode)
{
    const auto record = universeMap.find(universe);
    if (record == universeMap.end())
        return false;
    record->transmissionMode = mode;
    return mode == Standard;
}

bool ArtNetController::setOutputIPAddress(quint32 universe, const QString &address)
{
    const auto record = universeMap.find(universe);
    if (record == universeMap.end())
        return false;
    if (address.isEmpty()) {
        record->outputAddress = broadcastAddress;
        return true;
    }

    if (address.count(QLatin1Char('.')) < 3)
        kmDebug(km::lcArtNet).noquote() << "[setOutputIPAddress] Legacy IP style detected:" << address;
    QHostAddress target;
    if (!resolveOutputAddress(ipAddress, address, &target)) {
        // Keep the old destination rather than send to an address that does not exist.
        kmWarning(km::lcArtNet).noquote() << "[setOutputIPAddress] invalid IP address:" << address;
        // The answer describes the destination that was kept, not the refused text: true if that
        // is still the broadcast address.
        return record->outputAddress == broadcastAddress;
    }
    kmDebug(km::lcArtNet).noquote() << "[setOutputIPAddress] transmit to IP: " << target.toString();
    record->outputAddress = target;
    return target == broadcastAddress;
}

bool ArtNetController::resolveOutputAddress(const QHostAddress &lineAddress, const QString &text,
                                            QHostAddress *address)
{
    const QList<QStringView> parts = QStringView(text).split(QLatin1Char('.'));
    // Splitting gives at least one part, even for empty text, so givenBits below is 8 to 32; an
    // empty part is refused by readByte.
    if (parts.size() > 4)
        return false;
    // The line's leading numbers, then the given ones in place of its last.
    const int givenBits = 8 * int(parts.size());
    // Clears the bits the text replaces: "7" clears the low 8, so 0x0A000309 becomes 0x0A000300
    // and then 0x0A000307. Four parts take the zero branch, because shifting a 32-bit value by 32
    // is undefined.
    quint32 ip = givenBits == 32 ? 0 : lineAddress.toIPv4Address() >> givenBits << givenBits;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        quint32 value = 0;
        if (!readByte(parts.at(i), &value))
            return false;
        ip |= value << (8 * (parts.size() - 1 - i));
    }
    if (address)
        *address = QHostAddress(ip);
    return true;
}

void ArtNetController::sendDmx(quint32 universe, const QByteArray &data, bool dataChanged)
{
    const auto record = universeMap.find(universe);
    if (record == universeMap.end()) {
        kmWarning(km::lcArtNet) << "sendDmx: universe" << universe << "not registered as output!";
        return;
    }
    const int mode = record->transmissionMode;
    // A Standard universe skips unchanged frames here, and slotSendAllUniverses repeats the stored
    // one every 2000 ms. Full and Partial go on even when nothing changed.
    if (mode == Standard && !dataChanged)
        return;

    // Standard and Full send the stored frame of 512 slots. Shorter data overwrites only its
    // start: after 3 bytes, slots 3 to 511 keep their earlier values. Partial sends the data as
    // given and stores nothing.
    if (mode == Standard || mode == Full) {
        ensureFrame(record->outputData);
        // A DMX frame has 512 slots: bytes past them are not kept, so the frame never grows.
        const qsizetype n = std::min(data.size(), record->outputData.size());
        if (n > 0)
            std::memcpy(record->outputData.data(), data.constData(), size_t(n));
        codec->buildDmx(packet, record->outputUniverse, record->outputData);
    } else {
        codec->buildDmx(packet, record->outputUniverse, data);
    }
    countSend(send(packet, record->outputAddress), record->sendFailing, "sendDmx failed");
    // Runs whether or not the send succeeded, so the dark datagram follows the destination even
    // while the network refuses frames.
    keepLastResort(*record, packet);
}

void ArtNetController::keepLastResort(ArtNetUniverseInfo &record, const QByteArray &built)
{
    const quint32 to = record.outputAddress.toIPv4Address();
    // Packs address, Port-Address and length into 64 bits: 0x0A000005, 1 and 530 give
    // 0x0A00000500010212. Channel values are left out, so frames to an unchanged destination
    // return at the next test without building anything.
    const qint64 key = qint64(to) << 32 | qint64(record.outputUniverse) << 16 | qint64(built.size() & 0xffff);
    if (key == record.lastResortKey)
        return;
    QByteArray dark = built;
    // Zeroes the channel data and keeps the bytes before it, Port-Address and length included.
    // data() detaches the copy, so the packet in built stays lit.
    std::memset(dark.data() + km::artnet::Dmx::Data, 0, size_t(dark.size() - km::artnet::Dmx::Data));
    // Sequence 0 is taken as unordered: a node that orders frames never drops it as stale.
    dark[km::artnet::Dmx::Sequence] = 0;
    record.lastResortSlot = km::keepLastResortDatagram(record.lastResortSlot, to, ArtNetPacketCodec::Port, dark);
    record.lastResortKey = key;
}

void ArtNetController::slotSendAllUniverses()
{
    for (ArtNetUniverseInfo &info : universeMap) {
        if (!(info.type & Output) || info.transmissionMode != Standard)
            continue;
        // Before the first Standard or Full sendDmx there is no stored frame, so 512 zeros go out.
        ensureFrame(info.outputData);
        codec->buildDmx(packet, info.outputUniverse, info.outputData);
        countSend(send(packet, info.outputAddress), info.sendFailing, "sendDmx failed");
    }
}

void ArtNetController::slotSendPoll()
{
    QByteArray poll;
    codec->buildPoll(poll);
    if (send(poll, broadcastAddress)) {
        ++packetsSentCount;
        pollFailing = false;
        return;
    }
    // Polls have their own flag, so a run of refused ones gives one warning, and a poll that goes
    // out arms it again.
    if (!pollFailing) {
        kmWarning(km::lcArtNet).noquote() << "Unable to send Poll packet: errno=" << sender->error() << "("
                                          << sender->errorString() << ")";
    }
    pollFailing = true;
}

bool ArtNetController::sendRDMCommand(quint32 universe, quint8 commandClass, const QVariantList &params)
{
    // Starting values for an unregistered universe: the command is still sent, by broadcast, with
    // the universe number as Port-Address.
    QHostAddress target = broadcastAddress;
    int portAddress = int(universe);
    const auto record = universeMap.constFind(universe);
    if (record != universeMap.cend()) {
        target = record->outputAddress;
        portAddress = record->outputUniverse;
    }

    QByteArray request;
    // Class 0x10 is discovery, which becomes a request for the node's device table. The second
    // parameter is the PID; with fewer than two there is none to check and the request goes out.
    if (commandClass == 0x10) {
        // Art-Net nodes run discovery themselves: mute and un-mute have no Art-Net form.
        if (params.size() >= 2) {
            const uint pid = params.at(1).toUInt();
            if (pid == 2 || pid == 3)
                return false;
        }
        codec->buildTodRequest(request, portAddress);
    } else {
        QString error;
        if (!codec->buildRdm(request, portAddress, commandClass, params, &error)) {
            kmWarning(km::lcArtNet).noquote() << "[ArtNet] RDM request not sent:" << error;
            return false;
        }
    }

    if (!send(request, target)) {
        // Asked for one at a time, so each refusal is written.
        kmWarning(km::lcArtNet).noquote() << "[ArtNet] RDM request not sent:" << sender->errorString();
        return false;
    }
    ++packetsSentCount;
    return true;
}

bool ArtNetController::handlePacket(const QByteArray &datagram, const QHostAddress &sender)
{
    quint16 opCode = 0;
    if (!ArtNetPacketCodec::checkHeader(datagram, opCode)) {
        // A datagram with a bad header is consumed, so no other controller reports it too.
        reportBadPacket(BadPacket::Malformed, sender, datagram.size());
        return true;
    }
    switch (opCode) {
    case ArtNetPacketCodec::OpPoll:
        onPoll(sender);
        return true;
    case ArtNetPacketCodec::OpPollReply:
        return onPollReply(datagram, sender);
    case ArtNetPacketCodec::OpDmx:
        return onDmx(datagram, sender);
    case ArtNetPacketCodec::OpTodData:
        return onTodData(datagram, sender);
    case ArtNetPacketCodec::OpRdm:
        return onRdm(datagram);
    default:
        if (const quint64 count = peerLineDue(PeerLine::UnknownOpCode, sender)) {
            kmDebug(km::lcArtNet).noquote().nospace()
                << "[ArtNet] opCode not supported yet (0x" << Qt::hex << opCode << Qt::dec << ") from "
                << sender.toString() << (count > 1 ? QStringLiteral(" (%1 so far)").arg(count) : QString());
        }
        return true;
    }
}

bool ArtNetController::isSocketBound() const
{
    return sender->isBound();
}

void ArtNetController::onPoll(const QHostAddress &sender)
{
    // With no universes there is nothing to answer, so the limiter is not asked. A refused poll
    // still counts as received.
    if (!universeMap.isEmpty() && !pollAnswers.allow(sender)) {
        ++packetsReceivedCount;
        return;
    }
    QByteArray reply;
    // One reply per registered universe, so an allowed poll with three universes gives three
    // datagrams; the limit counts polls, not replies.
    for (auto it = universeMap.cbegin(); it != universeMap.cend(); ++it) {
        codec->buildPollReply(reply, ipAddress, macAddress, int(it.key()), (it->type & Input) != 0);
        // Only replies the system accepted count, so that a blocked network still shows.
        if (send(reply, sender))
            ++packetsSentCount;
    }
    ++packetsReceivedCount;
}

bool ArtNetController::onPollReply(const QByteArray &datagram, const QHostAddress &sender)
{
    ArtNetNodeInfo info;
    if (!ArtNetPacketCodec::parsePollReply(datagram, info)) {
        reportBadPacket(BadPacket::PollReply, sender, datagram.size());
        return false;
    }
    if (!nodeList.contains(sender)) {
        // Both containers drop the same sender, so nodeList and nodeOrder keep holding the same
        // addresses: at 1024, the oldest leaves before the new one enters.
        if (nodeOrder.size() >= MaxNodes)
            nodeList.remove(nodeOrder.takeFirst());
        nodeList.insert(sender, info);
        nodeOrder.append(sender);
    }
    ++packetsReceivedCount;
    return true;
}

bool ArtNetController::onDmx(const QByteArray &datagram, const QHostAddress &sender)
{
    int portAddress = 0;
    if (!ArtNetPacketCodec::parseDmx(datagram, portAddress, receivedData)) {
        reportBadPacket(BadPacket::Dmx, sender, datagram.size());
        return false;
    }
    // Map order decides: the lowest-numbered input universe with this Port-Address takes the
    // datagram and the search ends.
    for (auto it = universeMap.begin(); it != universeMap.end(); ++it) {
        if (!(it->type & Input) || it->inputUniverse != portAddress)
            continue;
        ensureFrame(it->inputData);
        const qsizetype n = std::min(receivedData.size(), it->inputData.size());
        for (qsizetype i = 0; i < n; ++i) {
            // Signals go out for changed channels alone. The first frame is compared with zeros,
            // so 0, 128, 0 emits just channel 1 with 128. The value is stored first, so a slot
            // that reads the universe sees it.
            if (receivedData.at(i) != it->inputData.at(i)) {
                it->inputData[i] = receivedData.at(i);
                emit valueChanged(it.key(), quint32(line), quint32(i), uchar(receivedData.at(i)));
            }
        }
        ++packetsReceivedCount;
        return true;
    }
    // No input here wanted it, so it is left uncounted and unconsumed for another line's
    // controller.
    return false;
}

bool ArtNetController::onTodData(const QByteArray &datagram, const QHostAddress &sender)
{
    // Refused before decoding: the decode, not the datagram, is what costs.
    if (!todDataRead.allow(sender)) {
        // Unread datagrams are counted apart from the decoded ones. They are still consumed, so
        // that another controller does not decode them instead.
        if (const quint64 unread = peerLineDue(PeerLine::TodDataUnread, sender)) {
            kmDebug(km::lcArtNet).noquote().nospace()
                << "[ArtNet] ArtTodData from " << sender.toString() << " beyond " << TodDataPerSecond
                << " a second were not read (" << unread << " so far)";
        }
        return true;
    }
    int portAddress = 0;
    QVariantMap values;
    if (!ArtNetPacketCodec::parseTodData(datagram, portAddress, values))
        return false;
    if (const quint64 seen = peerLineDue(PeerLine::TodData, sender)) {
        const int count = values.value(QStringLiteral("DISCOVERY_COUNT")).toInt();
        // The UIDs are listed for the first table from a sender; at 10, 100 and so on one line
        // gives the count. The signal below goes out for each decoded table, whether or not a line
        // was due.
        if (seen == 1) {
            kmDebug(km::lcArtNet).noquote() << "UID count:" << count << "from" << sender.toString();
            for (int k = 0; k < count; ++k)
                kmDebug(km::lcArtNet).noquote() << "UID:" << values.value(QStringLiteral("UID-%1").arg(k)).toString();
        } else {
            kmDebug(km::lcArtNet).noquote() << "[ArtNet] ArtTodData from" << sender.toString()
                                            << QStringLiteral("(%1 so far)").arg(seen);
        }
    }
    emit rdmValueChanged(quint32(portAddress), quint32(line), values);
    return true;
}

bool ArtNetController::onRdm(const QByteArray &datagram)
{
    int portAddress = 0;
    QVariantMap values;
    if (!ArtNetPacketCodec::parseRdm(datagram, portAddress, values))
        return false;
    emit rdmValueChanged(quint32(portAddress), quint32(line), values);
    return true;
}

// Answering true after the dark frames makes callers treat the datagram as sent, so they log no
// failure and ask the sender for no error.
bool ArtNetController::send(const QByteArray &datagram, const QHostAddress &to)
{
    // Once a crash has sent the dark frames, nothing lit may follow them.
    if (km::lastResortDarkSent())
        return true;
    return sender->send(datagram, to, ArtNetPacketCodec::Port);
}

void ArtNetController::reportBadPacket(BadPacket kind, const QHostAddress &sender, qsizetype size)
{
    const QPair<int, QHostAddress> key(int(kind), sender);
    if (badPacketsReported.contains(key) || badPacketsReported.size() >= MaxBadPacketReports)
        return;
    badPacketsReported.insert(key);
    const char *what = kind == BadPacket::Dmx         ? "[ArtNet] Bad DMX packet received"
                       : kind == BadPacket::PollReply ? "[ArtNet] Bad ArtPollReply received"
                                                      : "[ArtNet] Malformed packet received";
    kmWarning(km::lcArtNet).noquote() << what << "from" << sender.toString()
                                      << QStringLiteral("(%1 bytes)").arg(size);
}

quint64 ArtNetController::peerLineDue(PeerLine kind, const QHostAddress &sender)
{
    const QPair<int, QHostAddress> key(int(kind), sender);
    auto it = peerLineCounts.find(key);
    if (it == peerLineCounts.end()) {
        // A new pair beyond the cap is not counted, while known ones go on.
        if (peerLineCounts.size() >= MaxBadPacketReports)
            return 0;
        it = peerLineCounts.insert(key, 0);
    }
    const quint64 count = ++it.value();
    quint64 due = 1;
    // due climbs to the first power of ten not below count: 10 stops at 10 and is answered, 11
    // climbs to 100 and gives 0.
    while (due < count)
        due *= 10;
    return due == count ? count : 0;
}

void ArtNetController::countSend(bool sent, bool &failing, const char *what)
{
    if (sent) {
        ++packetsSentCount;
        failing = false;
        return;
    }
    // failing still holds the previous result here: refused, refused, sent, refused gives two
    // warnings.
    if (!failing)
        warnSendFailed(what);
    failing = true;
}

// Reads the sender's last error, so it has to run right after the refused send, before another one
// can replace it.
void ArtNetController::warnSendFailed(const char *what) const
{
    kmWarning(km::lcArtNet) << what;
    kmWarning(km::lcArtNet) << "Errno: " << sender->error();
    kmWarning(km::lcArtNet).noquote() << "Errmgs: " << sender->errorString();
}
