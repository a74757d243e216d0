#pragma once
// The stage log sinks: the stage hosts that run on threads of their own (stage input, LAN
// remote, cloud relay) report through an activity(text, level) signal, and start-up prints each
// line here with the host's prefix. Texts often carry what a peer sent (an OSC address, a
// device name, a relay's message), so control characters are shown as a mark: a stranger on
// the network can neither drive the terminal nor break a line.

#include <QObject>
#include <QString>

namespace km {

// One activity line: "<prefix>: <text>", on standard error when level is exactly "warn", on
// standard output (flushed) for any other level. The level itself is not printed.
void printStageActivity(const char *prefix, const QString &text, const QString &level);

// Connects host's activity signal to the sink. The host lives on the main thread, so a line
// emitted on the host's own thread arrives queued and is printed on the main thread. prefix
// must outlive the connection (a string literal).
template <typename Host>
QMetaObject::Connection connectStageLogSink(Host *host, const char *prefix)
{
    return QObject::connect(host, &Host::activity, host, [prefix](const QString &text, const QString &level) {
        printStageActivity(prefix, text, level);
    });
}

} // namespace km
