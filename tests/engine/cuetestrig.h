/*
 * Builds show data in memory for tests, so that a rig or cue takes one line and names just what
 * the test is about. The make functions fill plain structs, and the index functions then key looks
 * and profiles by the ids that cues and fixtures refer to. Nothing checks that those ids match.
 * valuesText() turns a compiled result into text for comparison.
 */
#pragma once
// Small rigs, profiles, looks and cues for the cue compiler and fixture render tests.

#include "engine/channelvalues.h"
#include "show/fixtureprofile.h"
#include "show/look.h"
#include "show/rig.h"
#include "show/showindex.h"
#include "show/song.h"

#include <QMap>
#include <QStringList>

#include <utility>

namespace km::test {

inline FixtureProfile makeProfile(const QString &id, const QStringList &channels, const QList<QList<int>> &heads = {},
                                  const QMap<int, int> &openValues = {})
{
    FixtureProfile profile;
    profile.profileId = id;
    profile.channels = channels;
    profile.heads = heads;
    profile.openValues = openValues;
    return profile;
}

inline Fixture makeFixture(const QString &id, const QString &profileId, int universe, int address,
                           const QStringList &groups, double x = 0.5, double y = 0)
{
    Fixture fixture;
    fixture.fixtureId = id;
    fixture.profileId = profileId;
    fixture.universe = universe;
    fixture.address = address;
    fixture.groups = groups;
    fixture.x = x;
    fixture.y = y;
    return fixture;
}

inline LookState makeState(const QString &colour, double intensity = 1)
{
    LookState state;
    state.color = colour;
    state.intensity = intensity;
    return state;
}

// The states keep the order given, which matters when a fixture is in several of the groups.
inline Look makeLook(const QString &id, const QList<std::pair<QString, LookState>> &states)
{
    Look look;
    look.lookId = id;
    for (const auto &[group, state] : states)
        look.states.append(LookStateEntry{group, state});
    return look;
}

// Sets tilt as well as pan and marks both as present, so a caller that names just a pan also aims
// the fixture at tilt 0.35.
inline void aimPan(Look &look, const QString &fixtureId, double pan, double tilt = 0.35)
{
    LookAim &aim = look.aims[fixtureId];
    aim.pan = pan;
    aim.tilt = tilt;
    aim.hasPan = true;
    aim.hasTilt = true;
}

// The zero defaults give a cue without fades whose moves arrive at once.
inline Cue makeCue(const QString &lookId, double startMs, double durationMs, double fadeInMs = 0,
                   double fadeOutMs = 0, double moveTimeMs = 0)
{
    Cue cue;
    cue.lookId = lookId;
    cue.timeMs = startMs;
    cue.durationMs = durationMs;
    cue.fadeInMs = fadeInMs;
    cue.fadeOutMs = fadeOutMs;
    cue.moveTimeMs = moveTimeMs;
    return cue;
}

inline EffectSpec makeEffect(const QString &preset, double periodMs = 0, double amplitude = 1)
{
    EffectSpec spec;
    spec.present = true;
    spec.preset = preset;
    spec.periodMs = periodMs;
    spec.amplitude = amplitude;
    return spec;
}

// If two looks share an id, the later one in the list is kept.
inline LookIndex indexLooks(const QList<Look> &looks)
{
    LookIndex index;
    for (const Look &look : looks)
        index.insert(look.lookId, look);
    return index;
}

inline ProfileIndex indexProfiles(const QList<FixtureProfile> &profiles)
{
    ProfileIndex index;
    for (const FixtureProfile &profile : profiles)
        index.insert(profile.profileId, profile);
    return index;
}

// "universe.slot=value" in key order, space separated: one line to compare and to pin.
inline QString valuesText(const ChannelValues &values)
{
    // Entries (0, 1) = 255 and (0, 2) = 10 give "0.1=255 0.2=10"; no entries give an empty text.
    QStringList parts;
    for (const ChannelValues::Entry entry : values)
        parts.append(QStringLiteral("%1.%2=%3").arg(entry.universe).arg(entry.channel).arg(entry.value));
    return parts.join(u' ');
}

} // namespace km::test
