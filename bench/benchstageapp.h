#pragma once
// The stage app the stage benchmarks run their bus with: an app "bench" with no pages, its
// state kept in the given folder.

#include "stage/stagebussetup.h"

#include <QString>

namespace km::bench {

inline StageBusSetup benchStageApp(const QString &stateFolder)
{
    StageBusSetup setup;
    setup.app.present = true;
    setup.app.usable = true;
    setup.app.id = QStringLiteral("bench");
    setup.stateFolder = stateFolder;
    return setup;
}

} // namespace km::bench
