/*
 * Passes the rig's frames to the Art-Net plugin on one network line and reports when packets stop
 * leaving. open settles the line, opens one plugin output per sendable universe and starts the
 * clock; write then forwards frames and compares the plugin's packet counters with the last total
 * kept in m_watch. Both close and a failed open end in release, which relies on m_line and
 * m_universes to know what to close. Universes are numbered from 1 here and from 0 in the plugin,
 * hence the "universe - 1" at each call.
 */
#include "artnetoutput.h"

#include "dmx/plugins/artnet/artnetcontroller.h"
#include "dmx/plugins/artnet/artnetplugin.h"
#include "platform/console.h"
#include "show/rig.h"

#include <QHostAddress>

namespace km {

namespace {

bool inSubnet(const QHostAddress &address, const char *network, int prefix)
{
    return address.isInSubnet(QHostAddress(QLatin1String(network)), prefix);
}

// Rates a line by its address; the lowest score wins in chooseLine.
int lineScore(const QString &name)
{
    QHostAddress address;
    // A name that is no IPv4 address ranks behind link-local (80) but still ahead of loopback
    // (90).
    if (!address.setAddress(name) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return 85;
    if (inSubnet(address, "127.0.0.0", 8))
        return 90;
    if (inSubnet(address, "169.254.0.0", 16))
        return 80;
    // The prefix of 10 bits covers 100.64.x.x to 100.127.x.x; the rest of 100.x.x.x falls through
    // to 40.
    if (inSubnet(address, "100.64.0.0", 10))
        return 70;
    if (inSubnet(address, "2.0.0.0", 8))
        return 5;
    if (inSubnet(address, "10.0.0.0", 8) || inSubnet(address, "192.168.0.0", 16))
        return 10;
    if (inSubnet(address, "172.16.0.0", 12))
        return 10;
    // Any other address is taken as public: behind the private ranges, ahead of carrier-grade
    // ones.
    return 40;
}

} // namespace

ArtNetOutput::ArtNetOutput(int line, const QString &target) : m_requestedLine(line), m_target(target) {}

ArtNetOutput::~ArtNetOutput() { close(); }

bool ArtNetOutput::isValidTarget(const QString &target)
{
    // The line is not known yet; the short forms take only their leading numbers from it.
    return ArtNetController::resolveOutputAddress(QHostAddress(QHostAddress::AnyIPv4), target, nullptr);
}

int ArtNetOutput::chooseLine(const QStringList &names)
{
    int best = 1000;
    int chosen = 0;
    for (int i = 0; i < names.size(); ++i) {
        const int score = lineScore(names.at(i));
        if (score < best) {
            best = score;
            chosen = i;
        }
    }
    return chosen;
}

bool ArtNetOutput::open(const std::vector<int> &universes, QString *error)
{
    // Every failure goes through here, so a half-finished open is undone before false is returned.
    const auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        release();
        return false;
    };
    // Must come before m_line and m_universes change, because closing the earlier outputs needs
    // their old values.
    close();

    // Anything else would reach the controller as no address at all and go nowhere.
    if (!m_target.isEmpty() && !isValidTarget(m_target)) {
        return fail(QStringLiteral("Art-Net cannot send to \"%1\": give an IPv4 address such as 192.168.1.20, "
                                   "or only its last numbers such as 20 or 1.20.")
                        .arg(m_target));
    }

    m_plugin = std::make_unique<ArtNetPlugin>();
    m_plugin->init();
    const QStringList names = m_plugin->outputs();
    if (names.isEmpty())
        return fail(QStringLiteral("Art-Net found no network interface to send on."));

    int line = m_requestedLine;
    if (line < 0) {
        line = m_target.isEmpty() ? -1 : int(names.indexOf(m_target));
        if (line < 0)
            line = chooseLine(names);
    }
    if (line >= names.size()) {
        return fail(QStringLiteral("There is no Art-Net line %1. This machine has lines 0-%2 (see --list).")
                        .arg(line)
                        .arg(names.size() - 1));
    }

    // m_line and m_universes are set before the first openOutput, so that release can close the
    // outputs already opened if a later universe fails.
    m_line = line;
    m_universes.clear();
    QStringList unsendable;
    for (const int universe : universes) {
        // Only these are Art-Net Port-Addresses (universe - 1); others would wrap onto a low one.
        if (isDmxUniverse(universe))
            m_universes.push_back(universe);
        else
            unsendable.append(QString::number(universe));
    }
    const QString lineName = names.at(line);
    for (const int universe : m_universes) {
        const quint32 pluginUniverse = quint32(universe - 1);
        if (!m_plugin->openOutput(quint32(line), pluginUniverse))
            return fail(QStringLiteral("Art-Net could not open line %1 (%2).").arg(line).arg(lineName));
        if (!m_target.isEmpty())
            m_plugin->setParameter(pluginUniverse, quint32(line), LDXIOPlugin::Output, QStringLiteral("outputIP"),
                                   m_target);
    }

    const QByteArray suffix = m_target.isEmpty() ? QByteArray() : " to " + local8(m_target);
    outLine("Art-Net: sending on line %d (%s)%s", line, local8(lineName).constData(), suffix.constData());
    if (unsendable.size() == 1) {
        errLine("Art-Net: universe %s is outside %d-%d and is not sent.", local8(unsendable.first()).constData(),
                kFirstUniverse, kLastUniverse);
    } else if (unsendable.size() > 1) {
        errLine("Art-Net: universes %s are outside %d-%d and are not sent.",
                local8(unsendable.join(QStringLiteral(", "))).constData(), kFirstUniverse, kLastUniverse);
    }

    // The watch's times count from this start, so a changedAtMs of 0 gives a fresh open its full
    // five seconds before the warning.
    m_clock.start();
    m_watch.isOpen = true;
    m_watch.sent = 0;
    m_watch.changedAtMs = 0;
    m_watch.lastWriteMs = 0;
    m_warned = false;
    return true;
}

void ArtNetOutput::write(int universe, const QByteArray &frame, bool changed)
{
    if (!m_plugin || m_line < 0)
        return;
    if (isDmxUniverse(universe))
        m_plugin->writeUniverse(quint32(universe - 1), quint32(m_line), frame, changed);

    // The total spans the controllers of all lines, so it shows whether anything was sent, not
    // which universe it was.
    std::int64_t total = 0;
    const QList<ArtNetPlugin::Line> all = m_plugin->lineList();
    for (const ArtNetPlugin::Line &line : all) {
        if (line.controller)
            total += std::int64_t(line.controller->packetsSent());
    }
    const std::int64_t now = elapsedMs();

    if (total != m_watch.sent) {
        m_watch.sent = total;
        m_watch.changedAtMs = now;
        m_watch.lastWriteMs = now;
    } else {
        // changedAtMs stays put while lastWriteMs moves on; the gap between them is how long
        // writes have gone by without a packet being counted.
        m_watch.lastWriteMs = now;
        // If the count last moved at 3000 ms, the warning can come from 8000 ms on. m_warned keeps
        // it to one message per silent spell.
        if (now - m_watch.changedAtMs > 4999) {
            if (!m_warned) {
                m_warned = true;
                errLine("Art-Net: nothing is leaving this machine. The system is refusing every send: on a Mac "
                        "allow Kelmarra under System Settings > Privacy & Security > Local Network; otherwise "
                        "check the network connection and any firewall.");
            }
            return;
        }
    }
    // Reached with m_warned set only once the count has moved again, since the silent branch
    // returns before this.
    if (m_warned) {
        m_warned = false;
        errLine("Art-Net: light is leaving this machine again.");
    }
}

void ArtNetOutput::close()
{
    if (!m_plugin)
        return;
    release();
}

void ArtNetOutput::release()
{
    // m_line is still -1 when open failed before choosing a line; then no output was opened and
    // only the plugin has to go.
    if (m_plugin && m_line >= 0) {
        for (const int universe : m_universes)
            m_plugin->closeOutput(quint32(m_line), quint32(universe - 1));
    }
    m_plugin.reset();
    m_line = -1;
    // sendingFlag hands out this object even while closed, so isOpen has to tell its readers that
    // the remaining fields are old.
    m_watch.isOpen = false;
}

// Scans with a temporary plugin of its own, so it needs no open output.
QStringList ArtNetOutput::lines()
{
    ArtNetPlugin plugin;
    plugin.init();
    return plugin.outputs();
}

// Meaningful only after open has started the clock; write returns early while m_line is -1.
std::int64_t ArtNetOutput::elapsedMs() const { return m_clock.elapsed(); }

} // namespace km
