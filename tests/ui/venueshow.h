/*
 * Builds one sample Show in memory, out of small helpers that each fill a single fixture, profile,
 * look, aim or cue. The helpers set only the fields they are given, plus the flags or group that
 * make those count, and leave the rest at their defaults. venueShow() puts the parts together and
 * ties them by id: fixtures to profiles, aims to fixtures, cues to looks. It returns a new value
 * on each call, so a test may alter its copy freely.
 */
#pragma once
// A small show for the venue stage's tests: pars and two moving heads on a main rig without a
// stage size, a par on a variant rig, looks that wash, point and only zoom, and two songs.
//
// Main rig "main" ("Main stage"), universe 1: "par1" "Par one" at 1, "par2" (no label) at 4,
// "head1" "Head left" at 20 (hung at 6 m), "head2" "Head right" at 40 (no height).
// Variant rig "side": "par9" "Side par" on universe 3 at 1.

#include "show/show.h"

#include <QStringList>

namespace km::test {

// Each light joins the group "all", the one that venueLook() colours; a light left out of it would
// not be addressed by these looks.
inline Fixture venueLight(const QString &id, const QString &profileId, const QString &label, int universe, int address)
{
    Fixture light;
    light.fixtureId = id;
    light.profileId = profileId;
    light.label = label;
    light.universe = universe;
    light.address = address;
    light.groups = QStringList {QStringLiteral("all")};
    return light;
}

inline FixtureProfile venueProfile(const QString &id, const QString &name, const QStringList &channels)
{
    FixtureProfile profile;
    profile.profileId = id;
    profile.name = name;
    profile.channels = channels;
    return profile;
}

// The flag says that the point counts; without it, x and y of 0 could not be told from a point
// never set.
inline LookAim pointAt(double x, double y)
{
    LookAim aim;
    aim.x = x;
    aim.y = y;
    aim.hasPoint = true;
    return aim;
}

// Pan and tilt have a flag each, and both are set here, while hasPoint stays at its default. The
// aim is therefore given by angle values and not by a place.
inline LookAim panTilt(double pan, double tilt)
{
    LookAim aim;
    aim.pan = pan;
    aim.tilt = tilt;
    aim.hasPan = true;
    aim.hasTilt = true;
    return aim;
}

// The single state addresses the group "all", so a look colours pars and heads alike. Aims are
// added by the caller afterwards.
inline Look venueLook(const QString &id, const QString &name, const QString &colour)
{
    Look look;
    look.lookId = id;
    look.name = name;
    LookStateEntry state;
    state.groupId = QStringLiteral("all");
    state.state.color = colour;
    look.states = {state};
    return look;
}

// Times are in milliseconds: 60000 is one minute.
inline Cue venueCue(double timeMs, const QString &lookId)
{
    Cue cue;
    cue.timeMs = timeMs;
    cue.lookId = lookId;
    return cue;
}

inline Show venueShow()
{
    Show show;
    show.mainRig.rigId = QStringLiteral("main");
    show.mainRig.name = QStringLiteral("Main stage");
    Fixture left = venueLight(QStringLiteral("head1"), QStringLiteral("spot"), QStringLiteral("Head left"), 1, 20);
    left.x = 0.2;
    left.y = 0.9;
    left.height = 6;
    left.hasHeight = true;
    left.hung = true;
    left.panHome = 0.5;
    left.tiltHome = 0.4;
    left.levelTrim = 0.8;
    Fixture right = venueLight(QStringLiteral("head2"), QStringLiteral("spot"), QStringLiteral("Head right"), 1, 40);
    // Only x is set, so this head shows what happens with default height, hanging, home position
    // and trim, next to the fully described left one.
    right.x = 0.8;
    show.mainRig.fixtures = {venueLight(QStringLiteral("par1"), QStringLiteral("par-rgb"), QStringLiteral("Par one"), 1, 1),
                             venueLight(QStringLiteral("par2"), QStringLiteral("par-rgb"), QString(), 1, 4), left, right};
    Rig side;
    side.rigId = QStringLiteral("side");
    side.fixtures = {venueLight(QStringLiteral("par9"), QStringLiteral("par-rgb"), QStringLiteral("Side par"), 3, 1)};
    show.rigs = {side};
    // The channel counts fit the addresses on universe 1. A par takes three, so par1 fills 1 to 3
    // and par2 starts at 4; a spot takes nine, so head1 fills 20 to 28 and head2 40 to 48.
    show.profiles = {venueProfile(QStringLiteral("par-rgb"), QStringLiteral("Par RGB"),
                                  {QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("blue")}),
                     venueProfile(QStringLiteral("spot"), QStringLiteral("Spot 9"),
                                  {QStringLiteral("pan"), QStringLiteral("pan_fine"), QStringLiteral("tilt"),
                                   QStringLiteral("tilt_fine"), QStringLiteral("dim"), QStringLiteral("red"),
                                   QStringLiteral("green"), QStringLiteral("blue"), QStringLiteral("white")})};

    Look wash = venueLook(QStringLiteral("wash"), QStringLiteral("Red wash"), QStringLiteral("#FF0000"));
    // The name is empty, so code that lists looks has to cope with one that has only its id.
    Look aimed = venueLook(QStringLiteral("aimed"), QString(), QStringLiteral("#0000FF"));
    aimed.aims.insert(QStringLiteral("head1"), pointAt(0.3, 0.5));
    aimed.aims.insert(QStringLiteral("head2"), panTilt(0.6, 0.2));
    // No fixture is called "ghost": an aim may name a light that the show does not hold.
    aimed.aims.insert(QStringLiteral("ghost"), panTilt(0.1, 0.1));
    Look zoomOnly = venueLook(QStringLiteral("zoom"), QStringLiteral("Zoom only"), QStringLiteral("#00FF00"));
    // This aim has neither a point nor pan and tilt, so a look can have an entry for a head
    // without pointing it anywhere.
    LookAim zoom;
    zoom.zoom = 0.5;
    zoom.hasZoom = true;
    zoomOnly.aims.insert(QStringLiteral("head1"), zoom);
    show.looks = {wash, aimed, zoomOnly};

    // "aimed" is cued twice in this song, one second apart, and once more at the start of the
    // second song, so a search for its uses meets repeats both within a song and across songs. The
    // zoom look is cued in neither.
    Song first;
    first.songId = QStringLiteral("one");
    first.title = QStringLiteral("One");
    first.cues = {venueCue(0, QStringLiteral("wash")), venueCue(60000, QStringLiteral("aimed")),
                  venueCue(61000, QStringLiteral("aimed"))};
    Song second;
    second.songId = QStringLiteral("two");
    second.title = QStringLiteral("Two");
    second.cues = {venueCue(0, QStringLiteral("aimed"))};
    show.songs = {first, second};
    return show;
}

} // namespace km::test
