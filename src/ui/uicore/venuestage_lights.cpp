// The verbs of one light's row on the Lights screen, the fixture library's words and the rows
// themselves. Every edit writes into tonight's venue, never into the show.

#include "venuestage.h"

#include "venue.h"
#include "venueapply.h"

#include "engine/aim.h"
#include "show/fixturelibrary.h"
#include "show/show.h"
#include "show/showindex.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>

namespace km::ui {

namespace {

const QString kNoLibrary = QStringLiteral("This build carries no fixture library.");

// The most the screens list as stand-ins for one light.
constexpr std::int32_t kAlternatives = 40;
// How long a catalogue check may keep the screens waiting.
constexpr std::uint32_t kCatalogueTimeoutMs = 8000;
// The universes a light may be moved to, and where an extra light may answer.
constexpr std::int32_t kLastVenueUniverse = 64;
// How far an extra light stands beside the one it follows, as a fraction of the stage width.
constexpr double kExtraLightOffset = 0.06;

// Finds the extra light with these ids, or null. The pointer reaches into the venue's list, so it
// must not be used after that list is added to or erased from.
ExtraLight *extraLightOf(Venue &venue, const QString &rigId, const QString &fixtureId)
{
    for (ExtraLight &extra : venue.extraLights) {
        if (extra.rigId == rigId && extra.fixtureId == fixtureId)
            return &extra;
    }
    return nullptr;
}

using LightKey = std::pair<QString, QString>; // rig id, fixture id

// The first listed light for each key.
QHash<LightKey, const ShowLight *> byKey(const QList<ShowLight> &lights)
{
    // The values point into the list passed in, so the caller has to keep that list alive and
    // unchanged for as long as it uses the hash.
    QHash<LightKey, const ShowLight *> found;
    found.reserve(lights.size());
    for (const ShowLight &light : lights) {
        const LightKey key(light.rigId, light.fixtureId);
        // QHash::insert would replace an earlier entry, so without this test the last light with a
        // repeated key would win.
        if (!found.contains(key))
            found.insert(key, &light);
    }
    return found;
}

// The keys of the lights in a show's rigs, each rig id standing for the first rig that has
// it (as VenueStage::rigById finds it). Asked once per light of a room, a walk of the rig each
// time made the rows cost the square of the lights: at 2,000 lights the rows took twice as long,
// and a first look at the Lights screen makes them twice (the rows, the aimed looks).
QSet<LightKey> fixtureKeys(const Show &show)
{
    QSet<LightKey> keys;
    QSet<QString> rigsSeen;
    for (const Rig *rig : showRigs(show)) {
        // A later rig with a repeated id is skipped whole, even for fixture ids that the first one
        // lacks.
        if (rigsSeen.contains(rig->rigId))
            continue;
        rigsSeen.insert(rig->rigId);
        for (const Fixture &light : rig->fixtures)
            keys.insert(LightKey(rig->rigId, light.fixtureId));
    }
    return keys;
}

// Copies what the show says about a light and leaves the venue's side of the row, such as absent,
// swapped and changed, to the caller. Any rig name or label set earlier is overwritten.
void takeFacts(LightRow &row, const ShowLight &light)
{
    row.rigId = light.rigId;
    row.rigName = light.rigLabel;
    row.fixtureId = light.fixtureId;
    row.label = light.label;
    row.profileId = light.profileId;
    row.modelName = light.modelName;
    row.universe = light.universe;
    row.address = light.address;
    row.footprint = light.footprint;
    row.mover = light.mover;
    row.x = light.x;
    row.y = light.y;
    row.hasHeight = light.hasHeight;
    row.heightM = light.heightM;
}

// Reads mover and absent, so it has to run after both are filled in. A mover that is here tonight
// gets exactly one of the two flags: canCalibrate with a valid stage size, needsStage without one.
// Other rows keep both as they were.
void placeForCalibration(LightRow &row, const StageSize &size)
{
    if (row.mover && !row.absent) {
        row.canCalibrate = stageSizeValid(size);
        row.needsStage = !row.canCalibrate;
    }
}

} // namespace

QString lightName(const Fixture &light) { return displayLabel(light); }

// Puts a row into one phrase: a 16-channel light at 33 reads "Name (16ch), address 33" on universe
// 1 and "Name (16ch), universe 2, address 33" on universe 2. The profile id stands in for a
// missing model name, and a footprint of 0 is left out.
QString lightWords(const LightRow &row)
{
    QString name = row.modelName.isEmpty() ? row.profileId : row.modelName;
    if (row.footprint > 0)
        name += QStringLiteral(" (%1ch)").arg(row.footprint);
    const QString place = row.universe == 1 ? QStringLiteral("address %1").arg(row.address)
                                            : QStringLiteral("universe %1, address %2").arg(row.universe).arg(row.address);
    return name + QStringLiteral(", ") + place;
}

// Finds a light as the show was written, before the venue changed it; the edits below compare
// against this to tell a change from a return to the original. The search runs to the end, so with
// a repeated id the last match is returned.
const Fixture *VenueStage::writtenLight(const QString &rigId, const QString &fixtureId) const
{
    if (!m_writtenShow)
        return nullptr;
    const Fixture *found = nullptr;
    for (const Rig *rig : showRigs(*m_writtenShow)) {
        if (rig->rigId != rigId)
            continue;
        for (const Fixture &light : rig->fixtures) {
            if (light.fixtureId == fixtureId)
                found = &light;
        }
    }
    return found;
}

// Gives a light another model for tonight. The model is looked up in the written show first and in
// the library after that. An extra light stores it directly, while a show light gets it through a
// note.
bool VenueStage::swapLight(const QString &rigId, const QString &fixtureId, const QString &profileId, QString *words)
{
    Venue *venue = venueForEdit(words);
    if (!venue)
        return false;
    const Fixture *written = writtenLight(rigId, fixtureId);
    ExtraLight *extra = extraLightOf(*venue, rigId, fixtureId);
    // From here on, a light that is not an extra has a written light. The lines below rely on that
    // when they use written without a check.
    if (!extra && !written) {
        if (words)
            *words = QStringLiteral("This show has no such light.");
        return false;
    }
    // An extra light plays what it is given as much as a show light does: a model that neither
    // the show nor the library knows would leave it with no channels to send.
    QString modelName;
    const ProfileIndex models = profileIndex(*m_writtenShow);
    const auto own = models.constFind(profileId);
    if (own != models.cend()) {
        modelName = own->name;
    } else {
        // The library is loaded just when the show does not know the model, so swaps among the
        // show's own models work without one.
        QString loadError;
        const bool loaded = loadLibrary(&loadError);
        const FixtureProfile *model = loaded && m_library ? m_library->profile(profileId) : nullptr;
        // A show light may go back to its own profile id even if neither the show nor the library
        // knows it, since that merely undoes a swap. For an extra light the test stops at its
        // first half, because written may be null.
        if (model) {
            modelName = model->name;
        } else if (extra || profileId != written->profileId) {
            if (words)
                *words = loaded || loadError.isEmpty() ? QStringLiteral("That model is not in the fixture library.")
                                                       : loadError;
            return false;
        }
    }
    if (extra) {
        extra->profileId = profileId;
        const QString name = extra->label.isEmpty() ? fixtureId : extra->label;
        commitEdit(words, QStringLiteral("%1 is a different model tonight.").arg(name));
        return true;
    }
    // Reached without a name when the model has none, or when the light returns to a model nothing
    // knows.
    if (modelName.isEmpty())
        modelName = profileId;
    const bool ownModel = profileId == written->profileId;
    const QString name = lightName(*written);
    VenueFixtureNote &note = venue->noteFor(rigId, fixtureId);
    // The show's own model is stored as no model at all, so going back to it leaves no swap in the
    // note.
    note.profileId = ownModel ? QString() : profileId;
    // This may remove the very note just written, so the reference must not be used after it.
    venue->dropEmptyNotes();
    commitEdit(words, ownModel ? QStringLiteral("%1 is the show's own model again.").arg(name)
                                : QStringLiteral("%1 is a %2 tonight.").arg(name, modelName));
    return true;
}

// Moves a light to another start address for tonight. An extra light carries its address itself; a
// show light gets a note that holds just the parts that differ from the show.
bool VenueStage::moveLight(const QString &rigId, const QString &fixtureId, std::int32_t universe, std::int32_t address,
                           QString *words)
{
    Venue *venue = venueForEdit(words);
    if (!venue)
        return false;
    // Out-of-range values are refused before anything is written, for show lights and extra lights
    // alike.
    if (universe < 1 || universe > kLastVenueUniverse || address < 1 || address > kDmxChannels) {
        if (words)
            *words = QStringLiteral("An address is 1 to 512, on universe 1 or higher.");
        return false;
    }
    if (ExtraLight *extra = extraLightOf(*venue, rigId, fixtureId)) {
        extra->universe = universe;
        extra->address = address;
        commitEdit(words, QStringLiteral("Moved to address %1.").arg(address));
        return true;
    }
    const Fixture *written = writtenLight(rigId, fixtureId);
    if (!written)
        return false;
    const QString name = lightName(*written);
    VenueFixtureNote &note = venue->noteFor(rigId, fixtureId);
    // In a note, 0 means "as the show has it". A light written at universe 1, address 33 and moved
    // to universe 1, address 101 stores 0 and 101; moving it back stores 0 and 0.
    note.universe = universe == written->universe ? 0 : universe;
    note.address = address == written->address ? 0 : address;
    venue->dropEmptyNotes();
    commitEdit(words, QStringLiteral("%1 answers at address %2 tonight.").arg(name).arg(address));
    return true;
}

// Marks a light as missing tonight, or brings it back. The light's other changes stay in its note,
// so a swap or a move is still there when it returns.
bool VenueStage::dropLight(const QString &rigId, const QString &fixtureId, bool absent, QString *words)
{
    Venue *venue = venueForEdit(words);
    if (!venue)
        return false;
    venue->noteFor(rigId, fixtureId).absent = absent;
    venue->dropEmptyNotes();
    // Done before the edit is committed, so the output is no longer held for this head when the
    // show is applied again.
    if (isCalibrating() && m_calibratingFixtureId == fixtureId)
        endCalibration();
    commitEdit(words, absent ? QStringLiteral("Not here tonight; its cues light nothing.") : QStringLiteral("Back in the show."));
    return true;
}

// Adds a light that plays along with one of the show's and returns its new id, or an empty string
// if that failed. Universe and address are pulled into range here, where moveLight would refuse
// them.
QString VenueStage::addExtraLight(const QString &rigId, const QString &ofFixtureId, std::int32_t universe,
                                  std::int32_t address, QString *words)
{
    Venue *venue = venueForEdit(words);
    if (!venue)
        return {};
    const Fixture *followed = fixtureById(rigId, ofFixtureId);
    if (!followed) {
        if (words)
            *words = QStringLiteral("This show has no such light to follow.");
        return {};
    }
    ExtraLight extra;
    extra.rigId = rigId;
    extra.of = ofFixtureId;
    extra.fixtureId = venue->uniqueExtraLightId(rigId, ofFixtureId);
    extra.universe = std::clamp(universe, 1, kLastVenueUniverse);
    // The copy plays the model the light it follows plays tonight: all its channels stay in
    // the universe, so the last address it may start at is 512 less its footprint, plus one.
    const ProfileIndex models = profileIndex(*m_tonightShow);
    const auto model = models.constFind(followed->profileId);
    // A model that tonight's show does not list counts as one channel, which allows any start
    // address up to 512.
    const std::int32_t footprint = model != models.cend() ? std::int32_t(model->channels.size()) : 1;
    // For 16 channels the last start is 512 - 16 + 1 = 497, so a request for 505 is stored as 497.
    // The inner max keeps the upper bound at 1 or more, as std::clamp needs.
    extra.address = std::clamp(address, 1, std::max(1, kDmxChannels - footprint + 1));
    // Held at the edge of the stage: a light at 0.97 puts its copy at 1.0 rather than 1.03.
    extra.x = std::min(followed->x + kExtraLightOffset, 1.0);
    extra.y = followed->y;
    extra.hasPosition = true;
    // The re-apply replaces the light followed: its name is taken first.
    const QString name = lightName(*followed);
    // Both are read before extra is moved into the list, after which its strings can no longer be
    // relied on. The message gives the address as stored, which may not be the one asked for.
    const QString id = extra.fixtureId;
    const std::int32_t stored = extra.address;
    venue->extraLights.push_back(std::move(extra));
    commitEdit(words, QStringLiteral("An extra light follows %1 at address %2.").arg(name).arg(stored));
    return id;
}

// Takes an extra light out of the venue. If there is none with these ids it returns false, with
// nothing committed.
bool VenueStage::removeExtraLight(const QString &rigId, const QString &fixtureId, QString *words)
{
    Venue *venue = venueForEdit(words);
    if (!venue)
        return false;
    // Compares both ids, because a fixture id alone could also belong to a light in another rig.
    const auto removed = std::erase_if(venue->extraLights, [&](const ExtraLight &extra) {
        return extra.rigId == rigId && extra.fixtureId == fixtureId;
    });
    if (removed == 0)
        return false;
    if (isCalibrating() && m_calibratingFixtureId == fixtureId)
        endCalibration();
    commitEdit(words, QStringLiteral("Extra light removed."));
    return true;
}

// Removes the light's whole note, so its model, address, absence and pose all go back to the
// show's at once. Extra lights that follow it are kept. It reports success even if there was no
// note.
bool VenueStage::resetLight(const QString &rigId, const QString &fixtureId, QString *words)
{
    Venue *venue = venueForEdit(words);
    if (!venue)
        return false;
    std::erase_if(venue->notes, [&](const VenueFixtureNote &note) {
        return note.rigId == rigId && note.fixtureId == fixtureId;
    });
    commitEdit(words, QStringLiteral("As the show was written."));
    return true;
}

// Sets by hand which way up a light hangs and whether its pan or tilt runs backwards. Position,
// height, facing and trims are not changed.
bool VenueStage::setHang(const QString &rigId, const QString &fixtureId, bool hung, bool panReverse, bool tiltReverse,
                         QString *words)
{
    Venue *venue = venueForEdit(words);
    if (!venue)
        return false;
    const Fixture *light = fixtureById(rigId, fixtureId);
    if (!light)
        return false;
    VenueFixtureNote &note = venue->noteFor(rigId, fixtureId);
    // A pose replaces the light's placing as a whole, so a first one is filled from the light as
    // it stands; otherwise setting a flag would also move it. An existing pose keeps its values
    // and its origin, such as "3-point", and gets new flags alone.
    if (!note.hasPose) {
        note.hasPose = true;
        note.x = light->x;
        note.y = light->y;
        note.heightM = light->height;
        note.hasHeight = light->hasHeight;
        note.facingDeg = light->facing;
        note.panTrimDeg = light->panTrim;
        note.tiltTrimDeg = light->tiltTrim;
        note.calibrated = QStringLiteral("hand");
    }
    note.hung = hung;
    note.panReverse = panReverse;
    note.tiltReverse = tiltReverse;
    commitEdit(words, QString());
    return true;
}

// The one place where the functions below load the library. Without a library it fails with words
// of its own; otherwise the library's load decides and fills in the error.
bool VenueStage::loadLibrary(QString *error)
{
    if (!m_library) {
        if (error)
            *error = kNoLibrary;
        return false;
    }
    return m_library->load(m_libraryPath, error);
}

// One line for the screens: the number of lights, or the reason there is none to give.
QString VenueStage::catalogWords()
{
    if (!m_library)
        return kNoLibrary;
    QString error;
    if (!loadLibrary(&error))
        return error;
    return QStringLiteral("%1 lights in the fixture library").arg(m_library->profileCount());
}

// No library, a failed load and a search without matches all give an empty list; catalogWords is
// where the reason can be read.
QList<CatalogEntry> VenueStage::searchCatalog(const QString &query, std::int32_t count)
{
    if (!m_library || !loadLibrary())
        return {};
    return m_library->search(query, count);
}

QList<CatalogEntry> VenueStage::alternativesFor(const QString &rigId, const QString &fixtureId)
{
    const Fixture *light = fixtureById(rigId, fixtureId);
    if (!light || !m_library || !loadLibrary())
        return {};
    const ProfileIndex models = profileIndex(*m_tonightShow);
    const auto model = models.constFind(light->profileId);
    if (model != models.cend())
        return m_library->alternativesFor(*model, kAlternatives);
    return m_library->search(QString(), kAlternatives);
}

// Starts a check for a newer catalogue and returns without its outcome, which arrives through
// catalogChecked. The return value says just whether the check began.
bool VenueStage::refreshCatalog(QString *words, const QString &address)
{
    if (!m_library) {
        *words = kNoLibrary;
        return false;
    }
    // Comes first so that the content hash passed on below is read after the load. A failed load
    // does not stop the check.
    loadLibrary();
    // The callback holds a plain pointer to this stage, so the stage has to exist until the check
    // reports. The flag is cleared before the signal, so a listener already sees the check as
    // over.
    const auto done = [this](const QString &outcome) {
        m_checkingCatalog = false;
        emit catalogChecked(outcome);
    };
    // A second refresh while the first runs is refused by the library itself, at once.
    const bool started = address.isEmpty()
        ? m_library->startUpdate(m_library->contentSha(), kCatalogueTimeoutMs, done, words)
        : m_library->startUpdate(m_library->contentSha(), kCatalogueTimeoutMs, done, words, address);
    // A refusal leaves the flag alone, so a second press does not hide that the first check is
    // still running.
    if (started)
        m_checkingCatalog = true;
    return started;
}

// Rows for the shows as they are now, built anew on each call.
QList<LightRow> VenueStage::lights() const
{
    if (!m_tonightShow || !m_writtenShow)
        return {};
    return lightsOf(*m_tonightShow, *m_writtenShow, tonightVenue());
}

// Copies both shows and the venue into objects the snapshot owns, so rows built from it later do
// not change with edits made meanwhile. Without the shows it stays empty; without a venue for
// tonight just its venue is null.
VenueStage::LightsSnapshot VenueStage::lightsSnapshot() const
{
    LightsSnapshot snapshot;
    if (!m_tonightShow || !m_writtenShow)
        return snapshot;
    snapshot.tonight = std::make_shared<const Show>(*m_tonightShow);
    snapshot.written = std::make_shared<const Show>(*m_writtenShow);
    if (const Venue *venue = tonightVenue())
        snapshot.venue = std::make_shared<const Venue>(*venue);
    return snapshot;
}

QList<LightRow> VenueStage::lightsOf(const LightsSnapshot &snapshot)
{
    if (!snapshot.tonight || !snapshot.written)
        return {};
    return lightsOf(*snapshot.tonight, *snapshot.written, snapshot.venue.get());
}

// Builds the rows from its arguments alone. It walks the written show rather than tonight's, so a
// light that is absent tonight still has a row, and puts the extra lights that follow a light
// right after it.
QList<LightRow> VenueStage::lightsOf(const Show &tonightShow, const Show &writtenShow, const Venue *venue)
{
    QList<LightRow> rows;
    const ProfileIndex writtenModels = profileIndex(writtenShow);
    // These two lists must outlive the hashes below, which point into them.
    const QList<ShowLight> writtenLights = listShowLights(writtenShow);
    const QList<ShowLight> tonightLights = listShowLights(tonightShow);
    const QHash<LightKey, const ShowLight *> written = byKey(writtenLights);
    const QHash<LightKey, const ShowLight *> tonight = byKey(tonightLights);
    const QSet<LightKey> tonightKeys = fixtureKeys(tonightShow);
    const QList<const Rig *> tonightRigs = showRigs(tonightShow);

    const QList<const Rig *> rigs = showRigs(writtenShow);
    // Counts the show's lights alone; extra lights may still make the list grow.
    qsizetype lightCount = 0;
    for (const Rig *rig : rigs)
        lightCount += rig->fixtures.size();
    rows.reserve(lightCount);
    for (const Rig *rig : rigs) {
        const auto sameRig = std::find_if(tonightRigs.cbegin(), tonightRigs.cend(),
                                          [&](const Rig *tonightRig) { return tonightRig->rigId == rig->rigId; });
        const Rig *tonightRig = sameRig != tonightRigs.cend() ? *sameRig : nullptr;
        // Tonight's rig decides the stage size, with the written one used if tonight's show has no
        // such rig.
        const StageSize size = stageSizeOf(tonightRig ? *tonightRig : *rig);
        for (const Fixture &light : rig->fixtures) {
            LightRow row;
            const auto model = writtenModels.constFind(light.profileId);
            // The model as the show was written, whatever plays tonight. The profile id stands in
            // when the model is unknown or has no name.
            row.authoredModel = model != writtenModels.cend() && !model->name.isEmpty() ? model->name : light.profileId;
            if (const VenueFixtureNote *note = venue ? venue->findNote(rig->rigId, light.fixtureId) : nullptr) {
                row.changed = note->changesSomething();
                row.absent = note->absent;
                // A note that names the light's own model is not a swap.
                row.swapped = !note->profileId.isEmpty() && note->profileId != light.profileId;
                row.calibrated = note->hasPose ? note->calibrated : QString();
            }
            const LightKey key(rig->rigId, light.fixtureId);
            // Tonight's facts come first, so a moved or swapped light shows its new address and
            // model. A light tonight's show does not have falls back to the written facts.
            const ShowLight *facts = tonightKeys.contains(key) ? tonight.value(key) : nullptr;
            if (!facts)
                facts = written.value(key);
            if (facts)
                takeFacts(row, *facts);
            placeForCalibration(row, size);
            row.words = lightWords(row);
            // Copied before the row is moved into the list, because the extra lights below still
            // need it.
            const QString authored = row.authoredModel;
            rows.append(std::move(row));

            if (!venue)
                continue;
            // An extra light gets its row here, next to the light it follows. With A and B in the
            // rig and X following A, the order is A, X, B.
            for (const ExtraLight &extra : venue->extraLights) {
                if (extra.rigId != rig->rigId || extra.of != light.fixtureId)
                    continue;
                LightRow copy;
                copy.rigId = extra.rigId;
                copy.rigName = rig->name.isEmpty() ? rig->rigId : rig->name;
                copy.fixtureId = extra.fixtureId;
                copy.label = extra.label.isEmpty() ? extra.fixtureId : extra.label;
                // If tonight's show has the copy, its facts replace the names set above; otherwise
                // those names remain.
                if (const ShowLight *own = tonight.value(LightKey(extra.rigId, extra.fixtureId)))
                    takeFacts(copy, *own);
                // The copy shows the written model of the light it follows, since the show has
                // none for the copy itself.
                copy.authoredModel = authored;
                copy.changed = true;
                copy.extra = true;
                placeForCalibration(copy, size);
                copy.words = lightWords(copy);
                rows.append(std::move(copy));
            }
        }
    }
    return rows;
}

} // namespace km::ui
