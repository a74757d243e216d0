// Calibrating a moving head from the screens: the technician steers its beam onto fixed
// floor spots and marks each; a fit turns the marks into where the head really hangs, which
// goes into tonight's venue. While a head is steered the output holds that head alone, white.

#include "venuestage.h"

#include "venue.h"

#include "engine/encoder.h"
#include "show/fixtureprofile.h"
#include "show/show.h"
#include "show/showindex.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace km::ui {

namespace {

// Where the marks go: the first three spots in order, every later mark at centre stage.
struct SpotRow {
    // Both are fractions of the stage, x across its width and y along its depth, the scale beamHit
    // reports in. On a stage 10 m wide, 0.12 is 1.2 m from the side where x starts.
    double x;
    double y;
    const char *words;
};
// The row order matters: spotFor indexes this table by the number of marks already taken and
// repeats the last row after that, so centre stage must stay last.
constexpr std::array<SpotRow, 4> kSpots {{
    {0.12, 0.12, "the FRONT LEFT corner"},
    {0.88, 0.12, "the FRONT RIGHT corner"},
    {0.5, 0.85, "the BACK, centre"},
    {0.5, 0.45, "CENTRE stage"},
}};

// This count steers the prompts and nothing else: finishCalibration tries a fit with a single
// mark, and more than three are accepted.
constexpr int kMarksWanted = 3;
constexpr int kFitIterations = 60;
// Where a head with no height is taken to hang.
constexpr double kHungHeightM = 4.0;
// The counterpart for a light that neither has a height nor is hung.
constexpr double kStandingHeightM = 0.5;

// NaN has to be caught first, because std::clamp hands it back unchanged: both of its comparisons
// are false. Here it becomes 0.
double clamp01(double value) { return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0); }

// Picks the spot for the next mark from how many are already taken. With none it is row 0, the
// front left corner; with five, min(5, 3) gives row 3, centre stage. The z of 0 puts the spot on
// the floor.
CalibrationSpot spotFor(qsizetype marksTaken)
{
    const SpotRow &row = kSpots[std::size_t(std::min<qsizetype>(marksTaken, qsizetype(kSpots.size()) - 1))];
    return {row.x, row.y, 0.0, QString::fromLatin1(row.words)};
}

// The aim that both the fit and the beam's floor point start from, so the two agree on where a
// head without a height hangs.
FixtureAim aimOf(const Fixture &light)
{
    FixtureAim aim = FixtureAim::of(light);
    // A height the light does have is kept, even 0. The assumed one depends on the mounting: 4 m
    // when hung, 0.5 m when standing.
    if (!light.hasHeight)
        aim.height_m = light.hung ? kHungHeightM : kStandingHeightM;
    return aim;
}

} // namespace

// Builds the DMX values that light one head in white at the given pan and tilt. The result is
// empty when the head is not found, when the show lacks its model or when its universe is not a
// DMX universe. An empty rigId searches the rigs in order and takes the first match.
ChannelValues headFrames(const Show &show, const QString &rigId, const QString &fixtureId, double pan, double tilt)
{
    ChannelValues values;
    const Fixture *head = nullptr;
    for (const Rig *rig : showRigs(show)) {
        if (!rigId.isEmpty() && rig->rigId != rigId)
            continue;
        const auto found = std::find_if(rig->fixtures.cbegin(), rig->fixtures.cend(),
                                        [&](const Fixture &light) { return light.fixtureId == fixtureId; });
        if (found != rig->fixtures.cend()) {
            // This points into the show's own fixtures, so it stays good for as long as the show
            // is left alone.
            head = &*found;
            break;
        }
    }
    if (!head)
        return values;
    const ProfileIndex models = profileIndex(show);
    const auto model = models.constFind(head->profileId);
    if (model == models.cend())
        return values;

    // Full white at full intensity, but still scaled by the head's own level trim and moved at its
    // own pan and tilt speed, both held to 0..1.
    FixtureState state;
    state.look.color = QStringLiteral("#FFFFFF");
    state.look.white = 1;
    state.look.amber = 0;
    state.look.intensity = 1;
    state.look.temperature = 0.5;
    state.pan = clamp01(pan);
    state.tilt = clamp01(tilt);
    state.speed = clamp01(head->panTiltSpeed);
    state.level = clamp01(head->levelTrim);
    state.zoom = 0.0;
    const FixtureValues encoded = encodeFixture(*model, state);
    if (!isDmxUniverse(head->universe))
        return values;
    // Channels that fall outside the universe are left out and the rest still go. A six-channel
    // head at address 510 sends its first three, at 510, 511 and 512.
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // Added in 64 bits: the address is kept as the show wrote it.
        const std::int64_t slot = std::int64_t(head->address) + std::int64_t(i);
        if (slot >= 1 && slot <= kDmxChannels)
            values.insert(head->universe, int(slot), encoded[i]);
    }
    return values;
}

QString VenueStage::calibratingLabel() const
{
    const Fixture *light = fixtureById(m_calibratingRigId, m_calibratingFixtureId);
    return light ? lightName(*light) : m_calibratingFixtureId;
}

FixtureAim VenueStage::calibratingAim() const
{
    if (const Fixture *light = fixtureById(m_calibratingRigId, m_calibratingFixtureId))
        return aimOf(*light);
    // With the light no longer found, callers still get a complete aim: the middle of the front
    // edge, at floor height.
    FixtureAim aim;
    aim.x = 0.5;
    aim.y = 0;
    aim.height_m = 0;
    aim.pan = 0.5;
    aim.tilt = 0.35;
    return aim;
}

// Built from tonight's show, so the head is driven with the model and address the venue gives it.
ChannelValues VenueStage::calibrationFrames() const
{
    if (!m_tonightShow)
        return {};
    return headFrames(*m_tonightShow, m_calibratingRigId, m_calibratingFixtureId, m_nudgePan, m_nudgeTilt);
}

CalibrationSpot VenueStage::nextSpot() const { return spotFor(m_marks.size()); }

// Each check comes before any state changes, so a refusal leaves the output, an earlier
// calibration and its marks as they were.
bool VenueStage::startCalibration(const QString &rigId, const QString &fixtureId, QString *words)
{
    if (!venueForEdit(words))
        return false;
    const Rig *rig = rigById(rigId);
    const Fixture *light = rig ? fixtureById(rigId, fixtureId) : nullptr;
    if (!light) {
        if (words)
            *words = QStringLiteral("This show has no such light.");
        return false;
    }
    if (!stageSizeValid(stageSizeOf(*rig))) {
        if (words)
            *words = QStringLiteral("Say how big the stage is first: width and depth in metres, above.");
        return false;
    }
    // A look being previewed gives up the output before the head takes it.
    if (!m_previewLookId.isEmpty()) {
        release();
        emit changed();
    }
    // The head's frames replace a flash's below.
    m_flashingId.clear();
    m_calibratingFixtureId = fixtureId;
    m_calibratingRigId = rigId;
    m_marks.clear();
    // Steering starts from the light's home position. The two values must be set before hold,
    // because calibrationFrames reads them.
    m_nudgePan = clamp01(light->panHome);
    m_nudgeTilt = clamp01(light->tiltHome);
    hold(calibrationFrames());
    if (words)
        *words = QStringLiteral("%1 is lit. Point it at %2, then Mark.").arg(lightName(*light), nextSpot().words);
    emit changed();
    return true;
}

// Takes an absolute position in 0..1; values beyond either end stop there. Without a calibration
// running it does nothing.
void VenueStage::pointHead(double pan, double tilt)
{
    if (!isCalibrating())
        return;
    m_nudgePan = clamp01(pan);
    m_nudgeTilt = clamp01(tilt);
    // The head's frames take the output back from a flash, which is then over.
    m_flashingId.clear();
    hold(calibrationFrames());
    emit changed();
}

void VenueStage::nudgeHead(double dPan, double dTilt)
{
    // The clamp drops the excess: from 0.95 a step of 0.1 stops at 1, and the same step back lands
    // on 0.9.
    pointHead(m_nudgePan + dPan, m_nudgeTilt + dTilt);
}

bool VenueStage::markCalibration(QString *words)
{
    if (!isCalibrating())
        return false;
    // Read before the append, since nextSpot depends on how many marks there are. Afterwards it
    // would name the spot that follows.
    const CalibrationSpot spot = nextSpot();
    m_marks.append({spot.x, spot.y, spot.z, m_nudgePan, m_nudgeTilt});
    const qsizetype n = m_marks.size();
    // The mark is already counted here, so the prompt names the next spot. After the first it
    // reads "Mark 1 of 3. Now the FRONT RIGHT corner."
    if (words) {
        *words = n < kMarksWanted ? QStringLiteral("Mark %1 of %2. Now %3.").arg(n).arg(kMarksWanted).arg(nextSpot().words)
                                  : QStringLiteral("%1 marks. Done, or one more.").arg(n);
    }
    emit changed();
    return true;
}

// A lost venue or light ends the calibration. With no marks, or marks that do not fit, it goes on
// with the marks kept, so the technician can add to them.
bool VenueStage::finishCalibration(QString *words)
{
    if (!isCalibrating())
        return false;
    Venue *venue = venueForEdit(words);
    const Rig *rig = rigById(m_calibratingRigId);
    const Fixture *light = rig ? fixtureById(m_calibratingRigId, m_calibratingFixtureId) : nullptr;
    if (!venue || !light) {
        endCalibration();
        return false;
    }
    if (m_marks.isEmpty()) {
        if (words)
            *words = QStringLiteral("Mark at least one spot first.");
        return false;
    }
    const CalibrationResult fit = calibrateFromMarks(aimOf(*light), stageSizeOf(*rig), m_marks, {}, kFitIterations);
    // Nothing has been written to the venue yet. The error is rounded to whole degrees, halves up:
    // 12.5 reads as 13.
    if (!fit.ok) {
        if (words) {
            *words = QStringLiteral("That did not fit (%1 degrees out). A mark probably landed on the wrong spot - try "
                                    "again, or tick Hangs upside down if the head is the other way up.")
                         .arg(QString::number(std::floor(fit.rms_deg + 0.5), 'f', 0));
        }
        return false;
    }

    // The whole pose is taken from the fit, including the height, which from here on counts as
    // known even if it began as an assumed one.
    VenueFixtureNote &note = venue->noteFor(m_calibratingRigId, m_calibratingFixtureId);
    note.hasPose = true;
    note.x = fit.aim.x;
    note.y = fit.aim.y;
    note.heightM = fit.aim.height_m;
    note.hasHeight = true;
    note.hung = fit.aim.hung;
    note.facingDeg = fit.aim.facing_deg;
    note.panReverse = fit.aim.pan_reverse;
    note.tiltReverse = fit.aim.tilt_reverse;
    note.panTrimDeg = fit.aim.pan_trim_deg;
    note.tiltTrimDeg = fit.aim.tilt_trim_deg;
    // Counts the marks before they are cleared below: four give "4-point".
    note.calibrated = QStringLiteral("%1-point").arg(m_marks.size());

    const QString label = lightName(*light); // the re-apply replaces the light
    m_calibratingFixtureId.clear();
    m_calibratingRigId.clear();
    m_marks.clear();
    release();
    commitEdit(words, QStringLiteral("%1 calibrated (%2 degree%3 out). Every cue that points it now lands where the show "
                                     "meant.")
                          .arg(label, QString::number(fit.rms_deg, 'f', 1),
                               fit.rms_deg == 1.0 ? QString() : QStringLiteral("s")));
    return true;
}

// Drops the marks and the head without touching the venue.
void VenueStage::endCalibration()
{
    m_calibratingFixtureId.clear();
    m_calibratingRigId.clear();
    m_marks.clear();
    // A flash that took the output keeps it.
    if (m_flashingId.isEmpty())
        release();
    emit changed();
}

void VenueStage::cancelCalibration()
{
    if (isCalibrating())
        endCalibration();
}

// Where the steered beam meets the floor, as fractions of the stage. When it returns false, x and
// y are left untouched; either pointer may be null.
bool VenueStage::beamHit(double *x, double *y) const
{
    if (!isCalibrating())
        return false;
    const Rig *rig = rigById(m_calibratingRigId);
    if (!rig)
        return false;
    const StageSize size = stageSizeOf(*rig);
    if (!stageSizeValid(size))
        return false;
    const Fixture *light = fixtureById(m_calibratingRigId, m_calibratingFixtureId);
    if (!light)
        return false;
    const std::optional<StageHit> hit = aimOf(*light).hitPoint(size, m_nudgePan, m_nudgeTilt, 0.0);
    if (!hit)
        return false;
    // A hit 3 m along a 12 m width gives 0.25. The value is not clamped here.
    if (x)
        *x = hit->x_m / size.width_m;
    if (y)
        *y = hit->y_m / size.depth_m;
    return true;
}

} // namespace km::ui
