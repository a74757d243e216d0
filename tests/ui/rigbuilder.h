/*
 * Fills in fixture profiles and fixtures from a few values, leaving every field not named here at
 * its default.
 */
#pragma once
// Small lights and models for the screen back end's tests.

#include "show/fixtureprofile.h"
#include "show/rig.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace km::test {

// The id serves as the name too; without heads the profile has an empty list of them.
inline FixtureProfile makeProfile(const QString &id, const QStringList &roles, const QList<QList<int>> &heads = {})
{
    FixtureProfile profile;
    profile.profileId = id;
    profile.name = id;
    profile.channels = roles;
    profile.heads = heads;
    return profile;
}

inline Fixture makeFixture(const QString &id, const QString &profileId, int universe, int address)
{
    Fixture fixture;
    fixture.fixtureId = id;
    fixture.profileId = profileId;
    fixture.universe = universe;
    fixture.address = address;
    return fixture;
}

} // namespace km::test
