#pragma once
// The show document model: everything "bundle.json" declares, parsed in one pass.

#include "fixtureprofile.h"
#include "look.h"
#include "media.h"
#include "rig.h"
#include "showtexts.h"
#include "song.h"
#include "stageappinfo.h"

#include <QHash>
#include <QList>
#include <QString>

namespace km {

class JsonValue;

struct Show {
    Rig mainRig;
    QList<Rig> rigs; // variant rigs, picked by a song's "rig_id"
    QList<FixtureProfile> profiles;
    QList<Look> looks;
    QList<Song> songs;
    Splash splash;
    // Band id -> (bundle path -> replacement path); no empty keys, texts or bands.
    QHash<QString, QHash<QString, QString>> variants;
    ScreenShape screen;
    StageAppInfo stageApp;
    int triggerChannel = 0; // 1..16, or 0: every channel
    bool triggerChannelGiven = false;
};

// Total: a root that is not an Object gives the empty show.
Show parseShow(const JsonValue &root);

// Whether the path names something inside the bundle's assets folder ("assets/...", plain
// relative segments only).
bool isAssetsPath(const QString &path);

} // namespace km
