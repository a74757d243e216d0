#pragma once
// Tonight's venue laid over a show: a new show in which the venue's notes (swaps, moves,
// absences, hang poses) and extra lights are carried out on every rig, the aims of placed
// heads re-pointed and the raw programs of swapped lights dropped. The show as written is
// only read, so applying again starts from scratch and never stacks changes. Also the table
// of a show's lights that the Lights screen lists.
//
// Plain functions, main thread; nothing fails: what cannot be carried out becomes a line of
// the report, and that light plays as written.

#include "show/showindex.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace km {

class FixtureLibrary;
struct Fixture;
struct FixtureProfile;
struct Rig;
struct Show;
struct Venue;

// What the per-rig step works with during one application.
struct VenueApplyContext {
    const Venue *venue = nullptr;
    QStringList *report = nullptr;        // may be null: the lines are dropped
    ProfileIndex *profiles = nullptr;     // of the show being built; gains the models swapped to
    const FixtureLibrary *library = nullptr; // may be null or not loaded
    // "rig id/fixture id" of every light whose model differs from the show's.
    QSet<QString> swappedLights;
};

// One light of a show, as the Lights screen lists it.
struct ShowLight {
    QString rigId;
    QString rigLabel; // the rig's name, else its id
    QString fixtureId;
    QString label;    // the light's label, else its fixture id
    QString profileId;
    QString modelName; // empty when the show has no such profile
    int universe = 1;
    int address = 1;
    int footprint = 1; // channels of the model; 1 without one
    bool mover = false; // the model has both "pan" and "tilt" channels
    double x = 0.5;
    double y = 0;
    bool hasHeight = false;
    double heightM = 0;
};

// Fills newShow from show with the venue laid over it; report (may be null) gets the lines.
// library may be null or not loaded: swaps then use only the show's own models.
void applyVenue(Show &newShow, const Show &show, const Venue &venue, const FixtureLibrary *library,
                QStringList *report);

// Every light of every rig (main rig, then the variants of showRigs), in rig order.
QList<ShowLight> listShowLights(const Show &show);

// The name a light is reported by: its label, else its fixture id.
QString displayLabel(const Fixture &light);

// The per-rig step of applyVenue, on a rig of the new show.
void applyVenueToRig(VenueApplyContext &context, Rig &rig);

// The profile in the index, else the loaded library's, else null. The pointer lives as long
// as the index (or library) is not changed.
const FixtureProfile *findProfile(const QString &profileId, const ProfileIndex &profiles,
                                  const FixtureLibrary *library);

} // namespace km
