// The discovery's texts for a setup screen: node labels, universe ranges, the status sentence
// and the check offered for a typed address.

#include "artnetdiscovery.h"

#include <QStringList>

namespace km {

// Surrounding spaces are accepted, so text that passes may still need trimming. Leading zeros pass
// too: "010" counts as 10.
bool ArtNetDiscovery::isIPv4Address(const QString &text)
{
    // Keeping empty parts is what refuses "1..2.3", which splits into four parts with one empty,
    // and "1.2.3.4.", which splits into five.
    const QStringList parts = text.trimmed().split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        // Three digits at most keep value at 999 or less, so the sum below cannot overflow.
        if (part.isEmpty() || part.size() > 3)
            return false;
        int value = 0;
        for (const QChar c : part) {
            // Only ASCII digits: QChar::isDigit would let other scripts' digits through.
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            value = value * 10 + (c.unicode() - '0');
        }
        if (value > 255)
            return false;
    }
    return true;
}

QString ArtNetDiscovery::universesText(const ArtNetNode &node)
{
    const std::vector<int> &u = node.universes;
    if (u.empty())
        return QStringLiteral("no universes");
    if (u.size() == 1)
        return QStringLiteral("universe %1").arg(u.front());
    QStringList items;
    // Each pass takes one run of consecutive numbers. With 0, 1, 2, 3, 7, 8 the first run spans
    // indexes 0 to 3 and gives "0-3"; the second has only two members, so they are written singly:
    // "universes 0-3, 7, 8".
    for (size_t first = 0; first < u.size();) {
        size_t last = first;
        while (last + 1 < u.size() && u[last + 1] == u[last] + 1)
            ++last;
        if (last - first >= 2) {
            items.append(QStringLiteral("%1-%2").arg(u[first]).arg(u[last]));
        } else {
            for (size_t i = first; i <= last; ++i)
                items.append(QString::number(u[i]));
        }
        first = last + 1;
    }
    return QStringLiteral("universes %1").arg(items.join(QStringLiteral(", ")));
}

QString ArtNetDiscovery::nodeLabel(const ArtNetNode &node)
{
    QString name = node.shortName;
    if (name.isEmpty())
        name = node.longName;
    if (name.isEmpty())
        name = QStringLiteral("Unnamed node");
    // The multi-argument arg() fills all places in one pass, so a "%2" inside a node's name is
    // left as it is.
    if (node.typedIn)
        return QStringLiteral("%1  %2  (typed in)").arg(name, node.address);
    return QStringLiteral("%1  %2  %3").arg(name, node.address, universesText(node));
}

QString ArtNetDiscovery::statusText() const
{
    // Tested first, so having heard a node outranks a closed socket. The list itself is not
    // consulted: the sentence suits a moment when no node is answering.
    if (m_heard)
        return QStringLiteral("The lighting node has stopped answering. Check its power and its network cable, "
                              "then look again. You can always type the address.");
    if (!isListening())
        return QStringLiteral("Kelmarra is not listening for lighting nodes on this machine. "
                              "Type the node's address instead.");
    if (m_sweepsSent == 0)
        return QStringLiteral("Looking for lighting nodes...");
    return QStringLiteral("No lighting node has answered yet. Check it is powered and on the same network as "
                          "this machine (a laptop on wifi will not see a node on a cable), then look again. "
                          "You can always type the address.");
}

} // namespace km
