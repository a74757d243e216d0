#pragma once
// The logging categories of the lighting outputs: one for Art-Net, one for USB-DMX, one for
// the RDM codec that both use. Every category of the player is named "kelmarra.<area>". Their
// debug lines are on by default; a technician silences them with Qt's logging rules, for
// example QT_LOGGING_RULES="kelmarra.artnet.debug=false", or "kelmarra.rdm=false" for every level.
//
// kmDebug and kmWarning ask the category whether to write, then write an uncategorised
// message: Qt's default output puts a category's name in front of each of its lines, and
// these lines read as they always have.

#include <QLoggingCategory>

namespace km {

Q_DECLARE_LOGGING_CATEGORY(lcArtNet)
Q_DECLARE_LOGGING_CATEGORY(lcDmxUsb)
Q_DECLARE_LOGGING_CATEGORY(lcRdm)

} // namespace km

#define kmDebug(category)                                                                          \
    for (bool kmLogOn = (category)().isDebugEnabled(); kmLogOn; kmLogOn = false)                   \
        QMessageLogger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC).debug()

#define kmWarning(category)                                                                        \
    for (bool kmLogOn = (category)().isWarningEnabled(); kmLogOn; kmLogOn = false)                 \
        QMessageLogger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC).warning()
