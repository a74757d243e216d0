#pragma once
// Band profiles. For now only the records the listings and start-up read are here, and no
// file is read: every run plays with no band profile until "bands.json" is read.

#include <QList>
#include <QString>
#include <QStringList>

namespace km {

struct BandProfile {
    QString id;
    QString name;
};

struct BandProfiles {
    bool found = false;
    QString path;
    QString activeId; // empty: no band tonight
    QList<BandProfile> bands;
    double fadeMs = 400;
    QStringList warnings;

    // Tonight's band, or null.
    const BandProfile *activeBand() const;
};

} // namespace km
