#pragma once
// Opening a show: a show folder in place, or a show file unpacked into the show cache.

#include "show.h"

#include <QString>
#include <QStringList>

namespace km {

struct LoadedShow {
    bool ok = false;
    Show show;
    QStringList messages; // one failure message, or the show check's warnings
    QString folder;       // the folder in use; empty when a show file could not be unpacked
};

// Never prints and never stops the program; the caller says what went wrong.
LoadedShow loadShow(const QString &path);

} // namespace km
