/*
 * Turns OSC datagrams from one UDP socket into stage commands. Each wake-up reads a batch; a
 * datagram passes the sender check, then the decoder, and each decoded message is matched by
 * address to a JSON envelope that the command reader accepts or refuses. What does not become a
 * command ends as a rate-limited warning or in silence. Datagrams arrive from the socket only
 * after a successful listen; close drops the socket and the memory of reported addresses, while
 * the drop count and warning times carry on.
 */
#include "stage/stageoscserver.h"

#include "stage/oscdecode.h"
#include "platform/datagramreader.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <cmath>
#include <limits>

namespace km {

namespace {

const OscArgument *firstArgument(const OscMessage &message)
{
    return message.arguments.isEmpty() ? nullptr : &message.arguments.first();
}

// A finite number from the first argument.
bool firstNumber(const OscMessage &message, double *number)
{
    const OscArgument *argument = firstArgument(message);
    return argument && argument->toNumber(number);
}

bool firstText(const OscMessage &message, QString *text)
{
    const OscArgument *argument = firstArgument(message);
    if (!argument || !argument->isText())
        return false;
    *text = argument->text;
    return true;
}

// The first argument truncated toward zero, when that fits in 32 bits: song and cue numbers
// are 32-bit on the bus, and a bigger one (1e300, say) would only be clamped to some other
// number there, so it is refused like NaN.
bool firstWholeNumber(const OscMessage &message, qint64 *value)
{
    double number = 0.0;
    if (!firstNumber(message, &number))
        return false;
    qint64 whole = 0;
    // The range test runs on the truncated value: 12.9 passes as 12, while 3000000000 is above
    // 2147483647 and is refused.
    if (!StageJson(number).toWholeNumber(&whole) || whole < std::numeric_limits<qint32>::min()
        || whole > std::numeric_limits<qint32>::max())
        return false;
    *value = whole;
    return true;
}

// An address as the log shows it: a peer may send one of thousands of characters.
QString shownAddress(const QString &address)
{
    // Only the shown text is cut; the set of reported addresses keeps the full one, so two long
    // addresses with the same first 80 characters still count as different.
    constexpr int kShown = 80;
    return address.size() <= kShown ? address : address.left(kShown) + QStringLiteral("...");
}

// Returns false so that a dispatch branch can end with it. The branches call it before they fill
// the envelope.
bool complain(const OscMessage &message, const char *wants, QString *complaint)
{
    *complaint = QStringLiteral("%1 wants %2").arg(shownAddress(message.address), QLatin1String(wants));
    return false;
}

// Sets the flag as well as the text. handleDatagram tests the flag first, so these lines are
// limited to once per address and do not use up the once-a-second allowance.
bool unknown(const OscMessage &message, bool *unknownAddress, QString *complaint)
{
    *unknownAddress = true;
    *complaint = QStringLiteral("nothing here answers to %1").arg(shownAddress(message.address));
    return false;
}

} // namespace

StageOscServer::StageOscServer(QObject *parent) : QObject(parent)
{
    // The clock has to run before the first warning check. Both last-warning times start at
    // -100000, so the very first warning passes at once.
    m_clock.start();
}

StageOscServer::~StageOscServer()
{
    close();
}

bool StageOscServer::listen(const StageOscSetup &setup)
{
    // Closing first frees the port for a new bind to the same address, and means that a refused
    // setup leaves the server closed instead of running on the old one.
    close();
    m_setup = setup;
    m_lastError.clear();
    if (!setup.enabled) {
        m_lastError = QStringLiteral("OSC is off");
        return false;
    }
    if (setup.interfaceAddress.isEmpty() && setup.allowedSenders.isEmpty()) {
        m_lastError = QStringLiteral("OSC needs either an interface to listen on or a list of senders to accept; it "
                                     "will not listen to every address from everybody");
        return false;
    }
    // Stays at any IPv4 address when the setup names no interface; the test above then guarantees
    // a sender list.
    QHostAddress address(QHostAddress::AnyIPv4);
    if (!setup.interfaceAddress.isEmpty() && !address.setAddress(setup.interfaceAddress)) {
        m_lastError = QStringLiteral("\"%1\" is not an address this machine can listen on").arg(setup.interfaceAddress);
        return false;
    }
    // A port of 0 or below selects the default.
    const int port = setup.port < 1 ? kStageOscPort : setup.port;
    m_socket = new QUdpSocket(this);
    // DontShareAddress asks for the port exclusively, so a second program on the same address and
    // port gets an error instead of a share of the datagrams.
    if (!m_socket->bind(address, quint16(port), QAbstractSocket::DontShareAddress)) {
        m_lastError = QStringLiteral("OSC could not listen on %1 port %2 (%3)")
                          .arg(address.toString())
                          .arg(port)
                          .arg(m_socket->errorString());
        // The error text has been read from the socket by now, so it can go. Clearing the pointer
        // keeps isListening and the next close valid.
        delete m_socket;
        m_socket = nullptr;
        return false;
    }
    m_listeningPort = port;
    connect(m_socket, &QUdpSocket::readyRead, this, &StageOscServer::onDatagrams);
    return true;
}

void StageOscServer::close()
{
    // Deleting at once, not later, releases the port before a listen that follows. Deleting null
    // is harmless, so close may be called repeatedly.
    delete m_socket;
    m_socket = nullptr;
    m_listeningPort = 0;
    // After the next listen, an unknown address is reported afresh.
    m_reportedAddresses.reset();
}

bool StageOscServer::isListening() const
{
    return m_socket && m_socket->state() == QAbstractSocket::BoundState;
}

void StageOscServer::onDatagrams()
{
    // Remembered for comparison: a slot connected to command or activity may call close or listen
    // while a datagram is handled, which deletes this socket. The callback's result says whether
    // it is still the current one.
    QUdpSocket *socket = m_socket;
    readDatagramBatch(socket, MaxDatagramsPerWake, MaxDatagramBytes,
                      [this, socket](const QByteArray &bytes, const QHostAddress &sender, quint16) {
                          handleDatagram(bytes, sender);
                          return m_socket == socket;
                      });
}

// One allowance shared by decode errors, refused commands and complaints. After a line at 5000 ms,
// one at 5999 is held back and one at 6000 goes out. Held-back lines do not move the time, so
// steady trouble still shows about once a second.
bool StageOscServer::troubleLineAllowed()
{
    const qint64 now = elapsedMs();
    if (now - m_lastTroubleWarningMs <= 999)
        return false;
    m_lastTroubleWarningMs = now;
    return true;
}

void StageOscServer::handleDatagram(const QByteArray &bytes, const QHostAddress &sender)
{
    // The empty-list test is needed because senderAllowed matches nobody for an empty list,
    // whereas here an empty list means that the chosen interface is the only restriction. The
    // check comes before decoding, so a stranger's bytes are not parsed.
    if (!m_setup.allowedSenders.isEmpty() && !senderAllowed(sender, m_setup.allowedSenders)) {
        // Counted for every drop, logged or not, so the next line's total includes the silent
        // ones.
        ++m_droppedCount;
        const qint64 now = elapsedMs();
        if (now - m_lastDropWarningMs > 999) {
            m_lastDropWarningMs = now;
            emit activity(QStringLiteral("OSC from %1 is not on the allowed list and was dropped (%2 so far)")
                              .arg(sender.toString())
                              .arg(m_droppedCount),
                          QStringLiteral("warn"));
        }
        return;
    }

    QList<OscMessage> messages;
    QString error;
    // A packet that fails to decode is dropped whole: no message from it is dispatched, even if
    // some were already read.
    if (!decodeOscPacket(bytes, &messages, &error)) {
        if (troubleLineAllowed())
            emit activity(QStringLiteral("OSC from %1: %2").arg(sender.toString(), error), QStringLiteral("warn"));
        return;
    }

    // The port is left out, so programs on one machine share a device name.
    const QString device = sender.toString();
    for (const OscMessage &message : std::as_const(messages)) {
        StageJson envelope;
        bool unknownAddress = false;
        QString complaint;
        // Four ways on from here: a command, a refusal by the command reader, an unknown address,
        // or a complaint. An empty complaint means the message was ignored on purpose.
        if (dispatch(message, &envelope, &unknownAddress, &complaint)) {
            StageCommand made;
            QString refusal;
            // dispatch checks mainly argument types and address shape; the command reader can
            // still refuse the finished envelope.
            if (StageCommand::fromEnvelope(envelope, SourceOsc, &made, &refusal)) {
                made.source = SourceOsc;
                made.name = device;
                emit command(made);
            } else if (troubleLineAllowed()) {
                emit activity(QStringLiteral("OSC %1: %2").arg(shownAddress(message.address), refusal),
                              QStringLiteral("warn"));
            }
        } else if (unknownAddress) {
            // Tested for each message because close, possibly called from a slot during this loop,
            // resets the set.
            if (!m_reportedAddresses)
                m_reportedAddresses = std::make_unique<QSet<QString>>();
            // The cap bounds the memory a peer can use up by inventing addresses. Once 64 are
            // stored, new ones pass silently until close.
            if (m_reportedAddresses->contains(message.address)
                || m_reportedAddresses->size() >= MaxReportedAddresses)
                continue;
            m_reportedAddresses->insert(message.address);
            emit activity(complaint, QStringLiteral("warn"));
        } else if (!complaint.isEmpty()) {
            if (troubleLineAllowed())
                emit activity(complaint, QStringLiteral("warn"));
        }
    }
}

bool StageOscServer::senderAllowed(const QHostAddress &sender, const QStringList &allowList)
{
    if (allowList.isEmpty())
        return false;
    QHostAddress from = sender;
    bool isIpv4 = false;
    const quint32 ipv4 = sender.toIPv4Address(&isIpv4);
    if (isIpv4)
        from = QHostAddress(ipv4);
    for (const QString &raw : allowList) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        if (entry.contains(QLatin1Char('/'))) {
            const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(entry);
            if (subnet.second < 0)
                continue;
            if (from.isInSubnet(subnet))
                return true;
            continue;
        }
        QHostAddress address;
        // Only numeric addresses parse. A host name is not looked up and so matches nobody.
        if (!address.setAddress(entry))
            continue;
        bool entryIsIpv4 = false;
        const quint32 entryIpv4 = address.toIPv4Address(&entryIsIpv4);
        if (entryIsIpv4)
            address = QHostAddress(entryIpv4);
        if (address == from)
            return true;
    }
    return false;
}

// Holds the members common to all commands; dispatch adds the command's own afterwards.
StageJson StageOscServer::makeEnvelope(const QString &verb)
{
    StageJson envelope = StageJson::makeObject();
    envelope.insert(QStringLiteral("v"), StageJson(qint64(1)));
    envelope.insert(QStringLiteral("t"), StageJson(QStringLiteral("cmd")));
    envelope.insert(QStringLiteral("cmd"), StageJson(verb));
    return envelope;
}

bool StageOscServer::parseObjectText(const QString &text, StageJson *object)
{
    // Arrays, plain numbers and other non-objects are refused, and *object is written only on
    // success.
    StageJson parsed = StageJson::parse(text.toUtf8());
    if (!parsed.isObject())
        return false;
    *object = std::move(parsed);
    return true;
}

// Depends on the message alone, which is why it can be static. Prefixes are tested with their
// trailing slash, so "/km/pages" matches no page branch and falls through to the end. Arguments
// are checked before the envelope is filled.
bool StageOscServer::dispatch(const OscMessage &message, StageJson *envelope, bool *unknownAddress,
                              QString *complaint)
{
    const QString &address = message.address;
    if (!address.startsWith(QLatin1String("/km/")))
        return unknown(message, unknownAddress, complaint);

    double number = 0.0;
    QString text;

    if (address == QLatin1String("/km/page")) {
        if (!firstText(message, &text))
            return complain(message, "a page name as a string", complaint);
        *envelope = makeEnvelope(QStringLiteral("page"));
        envelope->insert(QStringLiteral("page"), StageJson(text));
        return true;
    }
    if (address.startsWith(QLatin1String("/km/page/"))) {
        // A button's release (0) on a page address shows nothing.
        const OscArgument *argument = firstArgument(message);
        // "/km/page/intro" with 1, or with no argument, shows "intro"; with 0 it returns false
        // with no complaint, so releasing a button logs nothing.
        if (argument && !argument->isText() && argument->number == 0.0)
            return false;
        *envelope = makeEnvelope(QStringLiteral("page"));
        // 9 is the length of "/km/page/". The rest is taken whole, further slashes included,
        // unlike team and control ids.
        envelope->insert(QStringLiteral("page"), StageJson(address.mid(9)));
        return true;
    }

    if (address == QLatin1String("/km/app/visible")) {
        // Any number, NaN included, only decides between true and false.
        const OscArgument *argument = firstArgument(message);
        // The type tags accepted as a number or boolean. NaN differs from 0.0 and so counts as
        // true.
        static const QByteArray numeric("ihfdTF");
        if (!argument || !numeric.contains(argument->tag))
            return complain(message, "0 or 1", complaint);
        *envelope = makeEnvelope(QStringLiteral("app.visible"));
        envelope->insert(QStringLiteral("value"), StageJson(argument->number != 0.0));
        return true;
    }
    if (address == QLatin1String("/km/app/opacity")) {
        if (!firstNumber(message, &number))
            return complain(message, "an opacity from 0 to 1", complaint);
        *envelope = makeEnvelope(QStringLiteral("app.opacity"));
        envelope->insert(QStringLiteral("value"), StageJson(number));
        return true;
    }
    if (address == QLatin1String("/km/round/close")) {
        *envelope = makeEnvelope(QStringLiteral("round.close"));
        // The round is optional: without a non-empty string the envelope names none.
        if (firstText(message, &text) && !text.isEmpty())
            envelope->insert(QStringLiteral("round_id"), StageJson(text));
        return true;
    }
    if (address == QLatin1String("/km/app/reload")) {
        *envelope = makeEnvelope(QStringLiteral("app.reload"));
        return true;
    }
    if (address == QLatin1String("/km/round/open")) {
        if (!firstText(message, &text))
            return complain(message, "a kind and a spec, both as strings", complaint);
        // The spec stays an empty object when the second argument is absent, not text, or empty.
        // Non-empty text must parse to an object, or the round is not opened.
        StageJson spec = StageJson::makeObject();
        if (message.arguments.size() > 1 && message.arguments.at(1).isText()
            && !message.arguments.at(1).text.isEmpty()
            && !parseObjectText(message.arguments.at(1).text, &spec))
            return complain(message, "a spec that is a JSON object", complaint);
        *envelope = makeEnvelope(QStringLiteral("round.open"));
        envelope->insert(QStringLiteral("kind"), StageJson(text));
        envelope->insert(QStringLiteral("spec"), spec);
        return true;
    }

    if (address.startsWith(QLatin1String("/km/score/"))) {
        // 10 is the length of "/km/score/". "/km/score/red/add" leaves "red/add", which becomes
        // team "red" with score.add; "/km/score/add" has no inner slash and sets the score of a
        // team called "add".
        QString team = address.mid(10);
        QString verb = QStringLiteral("score.set");
        if (team.endsWith(QLatin1String("/add"))) {
            team.chop(4);
            verb = QStringLiteral("score.add");
        }
        // Tested after the suffix is cut, so "/km/score//add" ends up with an empty team and is
        // unknown.
        if (team.isEmpty() || team.contains(QLatin1Char('/')))
            return unknown(message, unknownAddress, complaint);
        if (!firstNumber(message, &number))
            return complain(message, "a number", complaint);
        *envelope = makeEnvelope(verb);
        envelope->insert(QStringLiteral("team"), StageJson(team));
        // The number's member name follows the verb: a change for score.add, a total for
        // score.set.
        envelope->insert(verb == QLatin1String("score.add") ? QStringLiteral("delta") : QStringLiteral("value"),
                         StageJson(number));
        return true;
    }
    if (address.startsWith(QLatin1String("/km/control/"))) {
        const QString id = address.mid(12);
        if (id.isEmpty() || id.contains(QLatin1Char('/')))
            return unknown(message, unknownAddress, complaint);
        // A message without arguments counts as a press with value 1. An argument that is present
        // must be a number, and 0 is passed on, unlike on page addresses.
        number = 1.0;
        if (!message.arguments.isEmpty() && !firstNumber(message, &number))
            return complain(message, "a number, or nothing at all", complaint);
        *envelope = makeEnvelope(QStringLiteral("control"));
        envelope->insert(QStringLiteral("control_id"), StageJson(id));
        envelope->insert(QStringLiteral("value"), StageJson(number));
        return true;
    }

    if (address == QLatin1String("/km/state")) {
        StageJson patch;
        // A missing string and unreadable JSON get the same complaint; the text is parsed only if
        // there is one.
        if (!firstText(message, &text) || !parseObjectText(text, &patch))
            return complain(message, "a patch that is a JSON object, as a string", complaint);
        *envelope = makeEnvelope(QStringLiteral("state.set"));
        envelope->insert(QStringLiteral("patch"), patch);
        return true;
    }
    if (address == QLatin1String("/km/show/start") || address == QLatin1String("/km/show/stop")) {
        *envelope = makeEnvelope(address == QLatin1String("/km/show/start") ? QStringLiteral("show.start")
                                                                            : QStringLiteral("show.stop"));
        return true;
    }
    qint64 whole = 0;
    if (address == QLatin1String("/km/show/arm")) {
        // Arm and cue take whole numbers only, within the 32-bit range checked by
        // firstWholeNumber.
        if (!firstWholeNumber(message, &whole))
            return complain(message, "a song select number", complaint);
        *envelope = makeEnvelope(QStringLiteral("show.arm"));
        envelope->insert(QStringLiteral("song_select"), StageJson(whole));
        return true;
    }
    if (address == QLatin1String("/km/show/cue")) {
        if (!firstWholeNumber(message, &whole))
            return complain(message, "a cue index", complaint);
        *envelope = makeEnvelope(QStringLiteral("show.cue"));
        envelope->insert(QStringLiteral("index"), StageJson(whole));
        return true;
    }
    // Reached by addresses under "/km/" that matched no branch, misspelt ones included.
    return unknown(message, unknownAddress, complaint);
}

} // namespace km
