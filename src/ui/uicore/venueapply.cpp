/*
 * Lays a venue over a copy of a show, and lists a show's lights as flat rows. applyVenue copies
 * the show, then applyVenueToRig rebuilds each rig's lights from the notes and appends the extra
 * lights; swaps made on the way collect in the context, as added models and as keys in
 * swappedLights. The model list and the looks are updated only after the rigs are finished,
 * because they depend on those swaps and on the new poses. The source show and the venue are only
 * read.
 */
#include "venueapply.h"

#include "venue.h"

#include "engine/aim.h"
#include "show/fixturelibrary.h"
#include "show/show.h"

#include <QHash>

#include <algorithm>
#include <utility>

namespace km {

namespace {

using LightKey = std::pair<QString, QString>; // rig id, fixture id

// swappedLights is filled and searched with this key, so both sides must build it the same way.
// The rig id is included so that equal fixture ids on two rigs stay apart.
QString swapKey(const QString &rigId, const QString &fixtureId) { return rigId + QLatin1Char('/') + fixtureId; }

void say(VenueApplyContext &context, const QString &line)
{
    if (context.report)
        context.report->append(line);
}

QString plural(int count) { return count == 1 ? QString() : QStringLiteral("s"); }

// The first note of the venue for each light, so a walk over many looks stays linear.
QHash<LightKey, const VenueFixtureNote *> firstNotes(const Venue &venue)
{
    // The values point into venue.notes, so the map is usable only while that vector is unchanged.
    // The first note wins, as it does in Venue::findNote.
    QHash<LightKey, const VenueFixtureNote *> notes;
    notes.reserve(venue.notes.size());
    for (const VenueFixtureNote &note : venue.notes) {
        const LightKey key(note.rigId, note.fixtureId);
        if (!notes.contains(key))
            notes.insert(key, &note);
    }
    return notes;
}

// Puts the model into the show's index unless one of that id is there already; the light
// then names it.
void takeModel(VenueApplyContext &context, const FixtureProfile &model)
{
    // A model the show already has wins over a library model of the same id, which matches the
    // search order of findProfile.
    if (!context.profiles->contains(model.profileId))
        context.profiles->insert(model.profileId, model);
}

void applyPose(const VenueFixtureNote &note, Fixture &light)
{
    light.x = note.x;
    light.y = note.y;
    // Height and flag travel together, so a pose without a height also takes away the one the show
    // gave.
    light.height = note.heightM;
    light.hasHeight = note.hasHeight;
    light.hung = note.hung;
    light.facing = note.facingDeg;
    light.panReverse = note.panReverse;
    light.tiltReverse = note.tiltReverse;
    light.panTrim = note.panTrimDeg;
    light.tiltTrim = note.tiltTrimDeg;
    // An empty list leaves the show's focus values in place. The other pose values replace the
    // show's even when they are defaults.
    if (!note.focusCalibration.isEmpty())
        light.focusCalibration = note.focusCalibration;
}

// Carries out one note that changes something; false when the light is left out tonight.
bool applyNote(VenueApplyContext &context, const Rig &rig, const VenueFixtureNote &note, Fixture &light)
{
    // Tested first, so a light that is left out is neither swapped nor moved and adds just this
    // one line to the report.
    if (note.absent) {
        say(context, QStringLiteral("%1: not here tonight").arg(displayLabel(light)));
        return false;
    }
    // Naming the model the light already has is not a swap: the light stays out of swappedLights
    // and causes no program to be dropped.
    if (!note.profileId.isEmpty() && note.profileId != light.profileId) {
        if (const FixtureProfile *model = findProfile(note.profileId, *context.profiles, context.library)) {
            const QString name = model->name; // the index may move it
            takeModel(context, *model);
            light.profileId = note.profileId;
            context.swappedLights.insert(swapKey(rig.rigId, light.fixtureId));
            say(context, QStringLiteral("%1: a %2 tonight").arg(displayLabel(light), name));
        } else {
            say(context, QStringLiteral("%1: the model it is swapped to ('%2') is not in the fixture library, so it "
                                        "plays as the show's own model")
                             .arg(displayLabel(light), note.profileId));
        }
    }
    // Reached even when the wanted model was not found, so the note's address and pose still take
    // effect.
    if (note.universe >= 1)
        light.universe = note.universe;
    if (note.address >= 1)
        light.address = note.address;
    if (note.hasPose)
        applyPose(note, light);
    return true;
}

void addExtraLight(VenueApplyContext &context, const Rig &rig, const ExtraLight &extra, QList<Fixture> &lights)
{
    // Searches tonight's list, which already holds the extra lights added before this one, so an
    // extra light can follow an earlier extra light of the same rig.
    const auto followed = std::find_if(lights.cbegin(), lights.cend(),
                                       [&extra](const Fixture &light) { return light.fixtureId == extra.of; });
    if (followed == lights.cend()) {
        say(context, QStringLiteral("an extra light was to follow '%1', which this show does not have").arg(extra.of));
        return;
    }
    // Copied by value, because the append at the end may reallocate the list and invalidate the
    // iterator. Whatever is not overwritten below, such as the groups, stays that of the followed
    // light.
    Fixture copy = *followed;
    const QString followedLabel = displayLabel(copy);
    const QString followedModel = copy.profileId;
    copy.fixtureId = extra.fixtureId;
    copy.label = extra.label.isEmpty() ? QStringLiteral("%1 (extra)").arg(followedLabel) : extra.label;
    copy.universe = extra.universe;
    copy.address = extra.address;
    if (extra.hasPosition) {
        copy.x = extra.x;
        copy.y = extra.y;
    }
    if (!extra.profileId.isEmpty()) {
        if (const FixtureProfile *model = findProfile(extra.profileId, *context.profiles, context.library)) {
            takeModel(context, *model);
            copy.profileId = extra.profileId;
        }
    }
    // The comparison is with the followed light's model of tonight. If that light was itself
    // swapped and the copy keeps its model, the copy is not marked; it shares the groups, so their
    // programs are dropped through the followed light.
    if (copy.profileId != followedModel)
        context.swappedLights.insert(swapKey(rig.rigId, copy.fixtureId));
    say(context, QStringLiteral("%1 follows %2 tonight").arg(copy.label, followedLabel));
    lights.append(std::move(copy));
}

// The lights of one rig that the look walk has to visit: the placed ones with their note, and
// the swapped ones.
struct WalkedLight {
    const Fixture *light = nullptr;
    const VenueFixtureNote *pose = nullptr; // null unless the note carries a pose
    bool swapped = false;
};

QList<WalkedLight> lightsToWalk(const Rig &rig, const QHash<LightKey, const VenueFixtureNote *> &notes,
                                const QSet<QString> &swapped)
{
    // The entries point at the rig's own fixtures, so that list must not change while they are in
    // use.
    QList<WalkedLight> walked;
    for (const Fixture &light : rig.fixtures) {
        WalkedLight entry;
        entry.light = &light;
        if (const VenueFixtureNote *note = notes.value(LightKey(rig.rigId, light.fixtureId)); note && note->hasPose)
            entry.pose = note;
        // The emptiness test spares building a key for each light when nothing was swapped.
        entry.swapped = !swapped.isEmpty() && swapped.contains(swapKey(rig.rigId, light.fixtureId));
        if (entry.pose || entry.swapped)
            walked.append(entry);
    }
    return walked;
}

// A program belongs to the state of a whole group, so clearing it affects the group's other lights
// as well; the rest of the state stays. A cleared program is skipped the next time, so two swapped
// lights in one group count as one dropped program.
int dropPrograms(Look &look, const Fixture &light)
{
    int dropped = 0;
    for (LookStateEntry &entry : look.states) {
        if (entry.state.program.isEmpty() || !light.groups.contains(entry.groupId))
            continue;
        entry.state.program.clear();
        ++dropped;
    }
    return dropped;
}

} // namespace

QString displayLabel(const Fixture &light) { return light.label.isEmpty() ? light.fixtureId : light.label; }

const FixtureProfile *findProfile(const QString &profileId, const ProfileIndex &profiles,
                                  const FixtureLibrary *library)
{
    // The pointer leads into the index or the library, whichever has the model. Inserting into the
    // index can invalidate it, so callers copy what they still need first.
    const auto found = profiles.constFind(profileId);
    if (found != profiles.cend())
        return &*found;
    if (library && library->isLoaded())
        return library->profile(profileId);
    return nullptr;
}

void applyVenueToRig(VenueApplyContext &context, Rig &rig)
{
    const Venue &venue = *context.venue;
    if (venue.stageWidthM > 0 && venue.stageDepthM > 0) {
        rig.stageWidth = venue.stageWidthM;
        rig.stageDepth = venue.stageDepthM;
    }
    QHash<QString, const VenueFixtureNote *> notes;
    for (const VenueFixtureNote &note : venue.notes) {
        if (note.rigId == rig.rigId && !notes.contains(note.fixtureId))
            notes.insert(note.fixtureId, &note);
    }
    // Built beside the old list, so a light that is left out is simply not appended and the rest
    // keep their order.
    QList<Fixture> lights;
    lights.reserve(rig.fixtures.size());
    for (const Fixture &light : std::as_const(rig.fixtures)) {
        Fixture copy = light;
        const VenueFixtureNote *note = notes.value(light.fixtureId);
        if (note && note->changesSomething() && !applyNote(context, rig, *note, copy))
            continue;
        lights.append(std::move(copy));
    }
    // Runs after all notes, so a copy starts from the followed light's model, address and pose of
    // tonight, not from those in the show. A light that was left out is no longer there to be
    // followed.
    for (const ExtraLight &extra : venue.extraLights) {
        if (extra.rigId == rig.rigId)
            addExtraLight(context, rig, extra, lights);
    }
    rig.fixtures = std::move(lights);
}

void applyVenue(Show &newShow, const Show &show, const Venue &venue, const FixtureLibrary *library,
                QStringList *report)
{
    newShow = show;
    ProfileIndex profiles = profileIndex(show);
    VenueApplyContext context;
    context.venue = &venue;
    context.report = report;
    context.profiles = &profiles;
    context.library = library;

    // Notes about lights that the show does not have.
    QSet<LightKey> lightsOfShow;
    // Collected from the show as written. In the adapted show a light left out tonight is gone,
    // and its note would be reported as naming an unknown light.
    for (const Rig *rig : showRigs(show)) {
        for (const Fixture &light : rig->fixtures)
            lightsOfShow.insert(LightKey(rig->rigId, light.fixtureId));
    }
    for (const VenueFixtureNote &note : venue.notes) {
        if (note.changesSomething() && !lightsOfShow.contains(LightKey(note.rigId, note.fixtureId)))
            say(context, QStringLiteral("%1: this show has no such light; the venue's note about it was ignored")
                             .arg(note.fixtureId));
    }

    applyVenueToRig(context, newShow.mainRig);
    for (Rig &rig : newShow.rigs)
        applyVenueToRig(context, rig);

    // Every model once, by id, also when nothing was swapped.
    QStringList ids = profiles.keys();
    // QHash returns its keys in no fixed order; sorting gives the same model list for the same set
    // of models.
    std::sort(ids.begin(), ids.end());
    newShow.profiles.clear();
    newShow.profiles.reserve(ids.size());
    for (const QString &id : std::as_const(ids))
        newShow.profiles.append(profiles.value(id));

    // The looks: aims of placed heads re-pointed, programs of swapped lights dropped.
    const QHash<LightKey, const VenueFixtureNote *> notes = firstNotes(venue);
    // Holds pointers into the rigs of newShow, so it is built after the last change to them. The
    // loop below alters only the looks.
    QList<std::pair<const Rig *, QList<WalkedLight>>> walk;
    for (const Rig *rig : showRigs(newShow)) {
        QList<WalkedLight> lights = lightsToWalk(*rig, notes, context.swappedLights);
        if (!lights.isEmpty())
            walk.append({rig, std::move(lights)});
    }
    int repointed = 0;
    int dropped = 0;
    if (!walk.isEmpty()) {
        for (Look &look : newShow.looks) {
            for (const auto &[rig, lights] : std::as_const(walk)) {
                for (const WalkedLight &entry : lights) {
                    if (entry.pose && !look.aims.isEmpty()) {
                        const auto aim = look.aims.find(entry.light->fixtureId);
                        // The light passed in already carries the venue's pose; the note served
                        // only to select it. An aim is counted only when repointAim returns true.
                        if (aim != look.aims.end() && repointAim(&*aim, *entry.light, *rig))
                            ++repointed;
                    }
                    if (entry.swapped)
                        dropped += dropPrograms(look, *entry.light);
                }
            }
        }
    }
    if (dropped > 0)
        say(context, QStringLiteral("%1 built-in show%2 dropped: they were written for the model that is not here tonight")
                         .arg(dropped)
                         .arg(plural(dropped)));
    if (repointed > 0)
        say(context, QStringLiteral("%1 aim%2 re-pointed for the calibrated heads").arg(repointed).arg(plural(repointed)));
}

QList<ShowLight> listShowLights(const Show &show)
{
    const ProfileIndex profiles = profileIndex(show);
    const QList<const Rig *> rigs = showRigs(show);
    qsizetype lightCount = 0;
    for (const Rig *rig : rigs)
        lightCount += rig->fixtures.size();
    // A large rig is read on the screens' thread at each change of the room: one allocation,
    // and no copies of rows already made as the list grows.
    QList<ShowLight> rows;
    rows.reserve(lightCount);
    for (const Rig *rig : rigs) {
        for (const Fixture &light : rig->fixtures) {
            ShowLight row;
            row.rigId = rig->rigId;
            row.rigLabel = rig->name.isEmpty() ? rig->rigId : rig->name;
            row.fixtureId = light.fixtureId;
            row.label = displayLabel(light);
            row.profileId = light.profileId;
            const auto model = profiles.constFind(light.profileId);
            // A light whose model is not in the show is still listed, with the name, footprint and
            // mover fields left at their initial values.
            if (model != profiles.cend()) {
                row.modelName = model->name;
                row.footprint = int(model->channels.size());
                // Both channels are required: a model with pan but no tilt is not listed as a
                // mover.
                row.mover = model->channels.contains(QStringLiteral("pan")) && model->channels.contains(QStringLiteral("tilt"));
            }
            row.universe = light.universe;
            row.address = light.address;
            row.x = light.x;
            row.y = light.y;
            row.hasHeight = light.hasHeight;
            row.heightM = light.height;
            rows.append(std::move(row));
        }
    }
    return rows;
}

} // namespace km
