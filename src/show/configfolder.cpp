/*
 * Asks Qt for the folder anew on each call.
 */
#include "configfolder.h"

#include <QStandardPaths>

namespace km {

QString appConfigFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation); }

} // namespace km
