#pragma once
// How the X server that tests/peers/own_display.py started for this test stands, as that
// launcher keeps it while the test runs: whether the server still runs or how it ended, and
// whether its socket file is still its own. For the failure message of a test whose player found
// no display: a server that ended and a socket that another server took look alike from the
// player's side.

#include <QFile>
#include <QString>
#include <QtGlobal>

namespace km::test {

// The launcher's sentence, or one saying why there is none.
inline QString ownDisplayState()
{
    const QString path = qEnvironmentVariable("KM_OWN_DISPLAY_STATE");
    if (path.isEmpty())
        return QStringLiteral("not started by tests/peers/own_display.py, so nothing watched the display");
    QFile state(path);
    if (!state.open(QIODevice::ReadOnly))
        return QStringLiteral("the launcher's note on the display cannot be read (%1)").arg(state.errorString());
    return QString::fromUtf8(state.read(2048)).trimmed();
}

} // namespace km::test
