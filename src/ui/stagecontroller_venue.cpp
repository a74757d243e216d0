/*
 * Passes the Lights screen's questions and edits to the venue stage and turns its answers into
 * rows and activity lines; with no venue stage the questions get empty or zero answers and the
 * edits do nothing. Changes come back through onVenueChanged, which numbers them with m_venueTurn.
 * Most are then worked out at once, but a picked venue is worked out on a pool thread and put in
 * place by landRoom. m_venueRows feeds both the light rows model and the aimed looks, so the
 * cached looks are dropped whenever those rows are replaced.
 */
#include "ui/stagecontroller.h"

#include "platform/queuedcall.h"
#include "show/fixturelibrary.h"
#include "show/show.h"
#include "show/showindex.h"
#include "ui/lightrowsmodel.h"
#include "ui/pickchoices.h"
#include "ui/stagepreview.h"
#include "ui/typednumbers.h"
#include "ui/uicore/venue.h"
#include "ui/uicore/venuestage.h"

#include <QCoreApplication>

// Venue and lights on the screens: the Lights screen's properties and rows, and the slots that
// hand its edits to the venue stage. The venue stage does the work and words its answers; the
// controller adds the checks for a lamp check output (flashing, previewing and pointing a head
// drive the rig through it) and refreshes what depends on the rig after each change.

namespace km::ui {

namespace {

constexpr int kCatalogResults = 200;
// calibrationWords also tests for more than 2 marks with a number of its own, so the two have to
// change together.
constexpr int kMarksWanted = 3;

QVariantMap catalogRow(const CatalogEntry &entry)
{
    return {
        {QStringLiteral("profileId"), entry.profileId},
        {QStringLiteral("name"), entry.name},
        {QStringLiteral("manufacturer"), entry.manufacturer},
        {QStringLiteral("words"), km::channelCountText(entry)},
        {QStringLiteral("footprint"), entry.channels},
        {QStringLiteral("mover"), entry.panTilt},
        {QStringLiteral("colour"), entry.colour},
    };
}

// One row each, as the screens read them.
template <typename Item> QVariantList rowsOf(const QList<Item> &items, QVariantMap (*row)(const Item &))
{
    QVariantList rows;
    rows.reserve(items.size());
    for (const Item &item : items)
        rows.append(row(item));
    return rows;
}

QVariantList catalogRows(const QList<CatalogEntry> &entries) { return rowsOf(entries, catalogRow); }

} // namespace

// --- Properties

bool StageController::lightsReady() const { return m_wiring.venueStage != nullptr; }

// The "changes" here count the differences of the lights alone. venueChanges() adds the stage size
// for tonight's venue, so the two numbers can differ by one.
QVariantList StageController::venues() const
{
    QVariantList rows;
    if (!m_wiring.venueStage)
        return rows;
    for (const Venue &venue : m_wiring.venueStage->venues()) {
        rows.append(QVariantMap {
            {QStringLiteral("id"), venue.venueId},
            {QStringLiteral("name"), venue.name},
            {QStringLiteral("changes"), venue.differenceCount()},
        });
    }
    return rows;
}

QString StageController::stageWidthText() const { return metresText(stageWidthM()); }

QString StageController::stageDepthText() const { return metresText(stageDepthM()); }

QVariantList StageController::venueChoices() const { return namedChoices(venues()); }

QVariantList StageController::countedVenueChoices() const { return km::ui::countedVenueChoices(venues()); }

QString StageController::venueId() const { return m_wiring.venueStage ? m_wiring.venueStage->venueId() : QString(); }

// Goes through pickVenue so that setting the property takes the same pool-thread path and makes
// the same activity line as the slot.
void StageController::setVenueId(const QString &venueId) { pickVenue(venueId); }

QString StageController::venueName() const
{
    return m_wiring.venueStage ? m_wiring.venueStage->venueName() : QString();
}

bool StageController::venueIsDefault() const { return venueId() == QLatin1String("default"); }

int StageController::venueChanges() const
{
    const Venue *venue = m_wiring.venueStage ? m_wiring.venueStage->tonightVenue() : nullptr;
    if (!venue)
        return 0;
    // A stage size of the venue's own counts as one change, whether width, depth or both are set:
    // 2 differences and a width of 12 m make 3. The brackets matter, since + binds tighter than
    // the conditional.
    return venue->differenceCount() + (venue->stageWidthM > 0 || venue->stageDepthM > 0 ? 1 : 0);
}

double StageController::stageWidthM() const { return m_wiring.venueStage ? m_wiring.venueStage->stageWidthM() : 0; }

double StageController::stageDepthM() const { return m_wiring.venueStage ? m_wiring.venueStage->stageDepthM() : 0; }

QStringList StageController::venueNotes() const
{
    return m_wiring.venueStage ? m_wiring.venueStage->notes() : QStringList();
}

QString StageController::catalogWords() const
{
    return m_wiring.venueStage ? m_wiring.venueStage->catalogWords() : QString();
}

bool StageController::catalogUpdatable() const { return true; }

QString StageController::flashing() const { return m_wiring.venueStage ? m_wiring.venueStage->flashingId() : QString(); }

bool StageController::calibrating() const { return m_wiring.venueStage && m_wiring.venueStage->isCalibrating(); }

QString StageController::calibratingLabel() const
{
    return m_wiring.venueStage ? m_wiring.venueStage->calibratingLabel() : QString();
}

int StageController::calibrationMarks() const
{
    return m_wiring.venueStage ? int(m_wiring.venueStage->marks().size()) : 0;
}

int StageController::calibrationMarksWanted() const { return kMarksWanted; }

// The number named is the mark to be made next: with 0 marks it reads "Mark 1 of 3", with 2 "Mark
// 3 of 3". From 3 marks on the words offer to finish, and further marks stay possible.
QString StageController::calibrationWords() const
{
    if (!calibrating())
        return {};
    const int marks = calibrationMarks();
    // calibrating() is true only with a venue stage, so the pointer needs no check here.
    const QString spot = m_wiring.venueStage->nextSpot().words;
    if (marks > 2)
        return QStringLiteral("%1 marks. Done, or one more at %2.").arg(marks).arg(spot);
    return QStringLiteral("Mark %1 of %2: point the beam at %3 on the floor, then Mark.")
        .arg(marks + 1)
        .arg(kMarksWanted)
        .arg(spot);
}

// Builds the rows at the first read after a change and keeps them, since the screens may read the
// property many times. The work reads m_venueRows, so whoever replaces those must also clear
// m_aimedLookRowsKept, as renewVenueRows and landRoom do.
QVariantList StageController::aimedLooks() const
{
    // A flag tells whether the rows are kept, not whether the list is empty: a show without aimed
    // looks has an empty list that is just as finished.
    if (!m_wiring.venueStage || m_aimedLookRowsKept)
        return m_aimedLookRows;
    QVariantList &rows = m_aimedLookRows;
    rows.clear();
    const QList<AimedLook> looks = m_wiring.venueStage->aimedLooks(m_venueRows);
    rows.reserve(looks.size());
    for (const AimedLook &look : looks) {
        QVariantList movers;
        movers.reserve(look.movers.size());
        for (const AimedHead &head : look.movers) {
            movers.append(QVariantMap {
                {QStringLiteral("rigId"), head.rigId},
                {QStringLiteral("fixtureId"), head.fixtureId},
                {QStringLiteral("label"), head.label},
                {QStringLiteral("canCalibrate"), head.canCalibrate},
                {QStringLiteral("needsStage"), head.needsStage},
                {QStringLiteral("calibrated"), head.calibrated},
            });
        }
        rows.append(QVariantMap {
            {QStringLiteral("lookId"), look.lookId},
            {QStringLiteral("name"), look.name},
            {QStringLiteral("heads"), look.heads},
            {QStringLiteral("songs"), look.songs},
            {QStringLiteral("movers"), movers},
            {QStringLiteral("noneCalibratable"), km::ui::noneCalibratable(look)},
        });
    }
    m_aimedLookRowsKept = true;
    return rows;
}

QString StageController::previewingLook() const
{
    return m_wiring.venueStage ? m_wiring.venueStage->previewLookId() : QString();
}

// --- Forwarding slots

QString StageController::noteVenueWords(const QString &words)
{
    // Empty words mean there is nothing to tell and make no activity line. They are still
    // returned, so a slot can note its answer and hand it to the screen in one step.
    if (!words.isEmpty())
        noteActivity(words);
    return words;
}

void StageController::pickVenue(const QString &venueId)
{
    if (!m_wiring.venueStage)
        return;
    QString words;
    // The flag is up only during the call, so it reaches onVenueChanged only when that runs inside
    // pickVenue, before the call returns. A change signalled later would be worked out on this
    // thread instead.
    m_roomChosen = true;
    const bool picked = m_wiring.venueStage->pickVenue(venueId, &words);
    m_roomChosen = false;
    // Words from a pick that did not happen are dropped.
    if (picked)
        noteVenueWords(words);
}

// Leaves m_roomChosen down, so a change this sets off is worked out at once and not on the pool.
void StageController::newVenue(const QString &name)
{
    if (!m_wiring.venueStage)
        return;
    QString words;
    m_wiring.venueStage->newVenue(name, &words);
    noteVenueWords(words);
}

void StageController::renameVenue(const QString &venueId, const QString &name)
{
    if (m_wiring.venueStage)
        m_wiring.venueStage->renameVenue(venueId, name);
}

void StageController::deleteVenue(const QString &venueId)
{
    QString words;
    // The order of the two conditions guards the pointer, and the words are noted only when the
    // venue was really deleted.
    if (m_wiring.venueStage && m_wiring.venueStage->deleteVenue(venueId, &words))
        noteVenueWords(words);
}

void StageController::setStageSize(double widthM, double depthM)
{
    if (!m_wiring.venueStage)
        return;
    QString words;
    m_wiring.venueStage->setStageSize(widthM, depthM, &words);
    noteVenueWords(words);
}

// Joins the path of setStageSize once readMetres has turned both texts into numbers, so typed and
// numeric sizes are handled alike.
void StageController::setTypedStageSize(const QString &width, const QString &depth)
{
    setStageSize(readMetres(width), readMetres(depth));
}

// An empty fixture id ends the flashing, which is why the answer has two wordings.
QString StageController::flashLight(const QString &fixtureId)
{
    if (!m_wiring.venueStage)
        return {};
    if (!m_wiring.lampCheckOutput)
        return noteVenueWords(QStringLiteral("No lights to flash: nothing is plugged in."));
    m_wiring.venueStage->flashLight(fixtureId);
    return noteVenueWords(fixtureId.isEmpty() ? QStringLiteral("Lights back to the show.")
                                              : QStringLiteral("Flashing one light. Walk over and find it."));
}

// The edits from here to resetLight share one pattern: the venue stage does the edit and fills in
// the words, which go to the activity lines and back to the caller. An empty answer means either
// no venue stage or nothing to say, so it is no proof that the edit was made.
QString StageController::swapLight(const QString &rigId, const QString &fixtureId, const QString &profileId)
{
    if (!m_wiring.venueStage)
        return {};
    QString words;
    m_wiring.venueStage->swapLight(rigId, fixtureId, profileId, &words);
    return noteVenueWords(words);
}

QString StageController::moveLight(const QString &rigId, const QString &fixtureId, int universe, int address)
{
    if (!m_wiring.venueStage)
        return {};
    QString words;
    m_wiring.venueStage->moveLight(rigId, fixtureId, universe, address, &words);
    return noteVenueWords(words);
}

QString StageController::dropLight(const QString &rigId, const QString &fixtureId, bool absent)
{
    if (!m_wiring.venueStage)
        return {};
    QString words;
    m_wiring.venueStage->dropLight(rigId, fixtureId, absent, &words);
    return noteVenueWords(words);
}

QString StageController::addExtraLight(const QString &rigId, const QString &ofFixtureId, int universe, int address)
{
    if (!m_wiring.venueStage)
        return {};
    QString words;
    m_wiring.venueStage->addExtraLight(rigId, ofFixtureId, universe, address, &words);
    return noteVenueWords(words);
}

QString StageController::removeExtraLight(const QString &rigId, const QString &fixtureId)
{
    if (!m_wiring.venueStage)
        return {};
    QString words;
    m_wiring.venueStage->removeExtraLight(rigId, fixtureId, &words);
    return noteVenueWords(words);
}

QString StageController::resetLight(const QString &rigId, const QString &fixtureId)
{
    if (!m_wiring.venueStage)
        return {};
    QString words;
    m_wiring.venueStage->resetLight(rigId, fixtureId, &words);
    return noteVenueWords(words);
}

// Returns nothing, unlike the edits above: its words reach the person only as an activity line.
void StageController::setHang(const QString &rigId, const QString &fixtureId, bool hung, bool panReverse,
                              bool tiltReverse)
{
    if (!m_wiring.venueStage)
        return;
    QString words;
    m_wiring.venueStage->setHang(rigId, fixtureId, hung, panReverse, tiltReverse, &words);
    noteVenueWords(words);
}

QVariantList StageController::searchCatalog(const QString &query)
{
    if (!m_wiring.venueStage)
        return {};
    return catalogRows(m_wiring.venueStage->searchCatalog(query, kCatalogResults));
}

QVariantList StageController::alternativesFor(const QString &rigId, const QString &fixtureId)
{
    if (!m_wiring.venueStage)
        return {};
    return catalogRows(m_wiring.venueStage->alternativesFor(rigId, fixtureId));
}

void StageController::refreshCatalog()
{
    if (!m_wiring.venueStage)
        return;
    // The check runs while the show and the screens go on; its outcome comes by catalogChecked.
    QString words;
    // On true the outcome comes later. On false it is already in the words, and the same slot is
    // called directly, so both ways end with a line, fresh rows and a signal.
    if (!m_wiring.venueStage->refreshCatalog(&words))
        onCatalogChecked(words);
}

void StageController::onCatalogChecked(const QString &words)
{
    // Even empty words make a line: the person pressed a button and sees that it ended.
    noteActivity(words);
    // Rows come before the signal: whoever reads them in answer to venueChanged must find the new
    // ones.
    renewVenueRows();
    emit venueChanged();
}

QString StageController::startCalibration(const QString &rigId, const QString &fixtureId)
{
    if (!m_wiring.venueStage)
        return {};
    // Checked before the venue stage is asked, so that without an output no calibration begins
    // that could not move a head.
    if (!m_wiring.lampCheckOutput) {
        return noteVenueWords(QStringLiteral(
            "Nothing is plugged in, so there is no head to point. Pick where the lights are on Tonight."));
    }
    QString words;
    m_wiring.venueStage->startCalibration(rigId, fixtureId, &words);
    return noteVenueWords(words);
}

// Makes no activity line, since a head is brought to its spot by many small steps and a line for
// each would bury the rest.
void StageController::nudgeHead(double dPan, double dTilt)
{
    if (m_wiring.venueStage)
        m_wiring.venueStage->nudgeHead(dPan, dTilt);
}

void StageController::markCalibration()
{
    if (!m_wiring.venueStage)
        return;
    QString words;
    m_wiring.venueStage->markCalibration(&words);
    noteVenueWords(words);
}

void StageController::finishCalibration()
{
    if (!m_wiring.venueStage)
        return;
    QString words;
    m_wiring.venueStage->finishCalibration(&words);
    noteVenueWords(words);
}

void StageController::cancelCalibration()
{
    if (!m_wiring.venueStage)
        return;
    m_wiring.venueStage->cancelCalibration();
    noteActivity(QStringLiteral("Calibration stopped; nothing was kept."));
}

void StageController::previewLook(const QString &lookId)
{
    if (!m_wiring.venueStage)
        return;
    if (!m_wiring.lampCheckOutput) {
        noteActivity(QStringLiteral("Nothing is plugged in, so there is nothing to look at on stage."));
        return;
    }
    QString words;
    m_wiring.venueStage->previewLook(lookId, &words);
    noteVenueWords(words);
}

void StageController::endPreview()
{
    // No lamp check output is asked for here, unlike in previewLook, so a preview can still be
    // ended after the output has gone.
    if (!m_wiring.venueStage)
        return;
    m_wiring.venueStage->endPreview();
    noteActivity(QStringLiteral("Back to the show."));
}

// --- Changes of the venue stage

void StageController::renewVenueRows()
{
    // The cache is dropped before the check for a venue stage; otherwise aimedLooks would go on
    // giving the old rows once there is no stage.
    m_aimedLookRowsKept = false;
    m_aimedLookRows.clear();
    if (!m_wiring.venueStage)
        return;
    m_venueRows = m_wiring.venueStage->lights();
    m_lightRows->setRows(m_venueRows);
    // The flashing light is handed over again after the rows, so that the model's mark is set
    // against the new rows.
    m_lightRows->setFlashing(m_wiring.venueStage->flashingId());
}

// Brings everything that depends on the rig up to date. Calibration marks, songs and cues are
// renewed at once in both cases; the light rows and the preview are renewed here too, unless a
// venue was just picked, when landRoom does it.
void StageController::onVenueChanged()
{
    // Changes made at once take a number too, so they outdate a room still in work. If a pick gets
    // turn 7 and a moved light turn 8 before the room is ready, the room of turn 7 is dropped on
    // arrival and cannot overwrite the newer rows.
    const std::uint64_t turn = ++m_venueTurn;
    const bool later = m_roomChosen;
    if (later) {
        workOutRoom(turn);
    } else {
        renewVenueRows();
        if (m_preview)
            m_preview->refresh();
    }
    pushMarks();
    rebuildSongs();
    rebuildCues();
    // For a picked venue this signal waits for landRoom, because the rows are still those of the
    // venue before. changed() goes out now for the songs and cues, and once more when the room
    // lands.
    if (!later)
        emit venueChanged();
    emit changed();
}

// What the pool thread works out for a picked venue, gathered so that landRoom can put it in place
// in one go. Without a show for tonight in the snapshot only the light rows are filled and the
// rest stays empty.
struct StageController::RoomWorked {
    QList<LightRow> rows;
    km::ProfileIndex profiles;
    km::Rig mainRig;
    QVariantList rigRows;
};

// Needs a venue stage and does not check for one. It is reached only while pickVenue is inside a
// call to that stage.
void StageController::workOutRoom(std::uint64_t turn)
{
    // Taken on the calling thread, before the work is handed over: the pool body reads this
    // snapshot and touches neither the venue stage nor the controller's members, which may change
    // meanwhile.
    const VenueStage::LightsSnapshot snapshot = m_wiring.venueStage->lightsSnapshot();
    // The pool body only carries this pointer along. It is tested in the posted call, on the
    // controller's own thread, where the controller cannot vanish between the test and the use.
    // The call is posted to the application object because the controller may be gone by then.
    const QPointer<StageController> self(this);
    km::startOnPool([self, turn, snapshot] {
        auto room = std::make_shared<RoomWorked>();
        room->rows = VenueStage::lightsOf(snapshot);
        if (snapshot.tonight) {
            room->profiles = km::profileIndex(*snapshot.tonight);
            room->mainRig = snapshot.tonight->mainRig;
            room->rigRows = StagePreview::rigRows(room->mainRig, room->profiles);
        }
        // Back on the thread that owns the controller, which may have gone by then.
        km::postCall(QCoreApplication::instance(),
                     [self, turn, room = std::shared_ptr<const RoomWorked>(std::move(room))] {
                         if (self)
                             self->landRoom(turn, room);
                     });
    });
}

// Does for a picked venue what renewVenueRows and the preview refresh do for other changes, with
// the slow part already done.
void StageController::landRoom(std::uint64_t turn, const std::shared_ptr<const RoomWorked> &room)
{
    // A newer change has either renewed the rows itself or has a room of its own on the way, so an
    // outdated one is dropped without a signal. The stage is checked again because time has passed
    // since the pick.
    if (turn != m_venueTurn || !m_wiring.venueStage)
        return;
    m_aimedLookRowsKept = false;
    m_aimedLookRows.clear();
    m_venueRows = room->rows;
    m_lightRows->setRows(m_venueRows);
    // Read from the stage now, not from the snapshot, since a light may have begun or stopped
    // flashing while the room was being worked out.
    m_lightRows->setFlashing(m_wiring.venueStage->flashingId());
    // The index, rig and rows made on the pool are handed in, so the preview need not work them
    // out on this thread as the plain refresh() would.
    if (m_preview)
        m_preview->refresh(room->profiles, room->mainRig, room->rigRows);
    emit venueChanged();
    emit changed();
}

// Shows on the preview where the next mark is wanted and where the beam meets the floor. It runs
// at each venue change, so the marks also vanish by themselves once calibration ends.
void StageController::pushMarks()
{
    if (!m_preview)
        return;
    if (!calibrating()) {
        m_preview->setMarks(false, 0, 0, false, 0, 0);
        return;
    }
    const CalibrationSpot spot = m_wiring.venueStage->nextSpot();
    double hitX = 0;
    double hitY = 0;
    // The beam may miss, and then hit is false. The coordinates are passed on all the same,
    // starting from 0, so the preview has to go by the flag and not take 0, 0 for a point on the
    // stage.
    const bool hit = m_wiring.venueStage->beamHit(&hitX, &hitY);
    m_preview->setMarks(true, spot.x, spot.y, hit, hitX, hitY);
}

} // namespace km::ui
