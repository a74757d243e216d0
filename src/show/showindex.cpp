/*
 * Finds looks, profiles and rigs by id and tells the kinds of trigger code apart. The two indexes
 * hold copies, while the rig functions point into the show itself. Both rig functions settle
 * repeated ids alike: the main rig first, then show order.
 */
#include "showindex.h"

#include "show.h"

#include <QSet>

namespace km {

LookIndex lookIndex(const Show &show)
{
    LookIndex index;
    index.reserve(show.looks.size());
    for (const Look &look : show.looks)
        index.insert(look.lookId, look);
    return index;
}

ProfileIndex profileIndex(const Show &show)
{
    ProfileIndex index;
    index.reserve(show.profiles.size());
    for (const FixtureProfile &profile : show.profiles)
        index.insert(profile.profileId, profile);
    return index;
}

QList<const Rig *> showRigs(const Show &show)
{
    QList<const Rig *> list;
    list.reserve(show.rigs.size() + 1);
    list.append(&show.mainRig);
    QSet<QString> taken;
    taken.reserve(show.rigs.size() + 1);
    // Seeded with the main rig's id, so a variant that repeats it is left out of the list.
    taken.insert(show.mainRig.rigId);
    for (const Rig &rig : show.rigs) {
        if (taken.contains(rig.rigId))
            continue;
        taken.insert(rig.rigId);
        list.append(&rig);
    }
    return list;
}

const Rig &rigForSong(const Show &show, const Song &song)
{
    // The first rig in show order with the id is the one that the rig list keeps, so no
    // list needs building here.
    if (song.rigId.isEmpty() || song.rigId == show.mainRig.rigId)
        return show.mainRig;
    for (const Rig &rig : show.rigs) {
        if (rig.rigId == song.rigId)
            return rig;
    }
    return show.mainRig;
}

TriggerCodeKind decodeTriggerCode(int code, int *appCueIndex)
{
    constexpr int after = kFirstStageTriggerCode;
    // 16256 + 127 = 16383, the last of the bank's 128 codes.
    constexpr int showStart = after + 127;
    if (code == after)
        return TriggerCodeKind::After;
    if (code == showStart)
        return TriggerCodeKind::ShowStart;
    if (code > after && code < showStart) {
        // Counted from zero: code 16257 gives 0, and 16382, the last app cue, gives 125.
        if (appCueIndex)
            *appCueIndex = code - after - 1;
        return TriggerCodeKind::AppCue;
    }
    return TriggerCodeKind::None;
}

} // namespace km
