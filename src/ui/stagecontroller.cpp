/*
 * Keeps what the screens show of a running show: the armed song, the cue that is on, and how far
 * the song has played. Most hand controls only ask the trigger tap; when the tap fires,
 * onTriggerFired moves the armed song, the fired cue, the running flag and the clock together.
 * Seeking, and a console line that names a position, set the clock themselves as well. The
 * position is worked out from an offset, a start reading and the present reading, and the cue
 * follows from it through the song's timeline, unless the song is per cue. A timer sends tick so
 * the screens read the position again.
 */
#include "ui/stagecontroller.h"

#include "engine/cuetimeline.h"
#include "platform/consolewords.h"
#include "platform/ending/endloop.h"
#include "show/show.h"
#include "ui/lightrowsmodel.h"
#include "ui/stageappcontroller.h"
#include "ui/stagepreview.h"
#include "ui/uicore/lampcheckoutput.h"
#include "ui/uicore/stagestatus.h"
#include "ui/uicore/triggertap.h"
#include "ui/uicore/venuestage.h"

#include <QCoreApplication>
#include <QThread>

#include <cmath>
#include <limits>

namespace km::ui {

namespace {

constexpr int kActivityLines = 8;
constexpr int kTickMs = 250;

using Kind = TriggerTap::Kind;
using Source = TriggerTap::Source;

// New lines are put in front, so the oldest are at the back and go first.
void keepNewest(QStringList &lines)
{
    while (lines.size() > kActivityLines)
        lines.removeLast();
}

} // namespace

StageController::StageController(const StageWiring &wiring, const VenueSetup &setup, QObject *parent)
    : QObject(parent)
    , m_wiring(wiring)
    , m_runningSetup(setup)
    , m_editedSetup(setup)
    , m_savedSetup(wiring.setup)
    , m_armedIndex(wiring.armedIndex)
{
    // Started once and left running. Song positions are differences between two of its readings,
    // so it needs no restart when a song starts.
    m_songClock.start();

    rebuildSongs();
    rebuildCues();
    rebuildBands();
    rescanShows(false);

    m_app = new StageAppController(this);
    m_app->attach(m_wiring.app);
    connect(m_app, &StageAppController::said, this, &StageController::noteActivity);
    // The app controller announces every change of the app; the tabs change only when the
    // show gains or loses its app, and a new tab list would rebuild the tab row.
    m_appTab = m_app->present();
    connect(m_app, &StageAppController::changed, this, [this] {
        if (m_app->present() == m_appTab)
            return;
        m_appTab = m_app->present();
        emit runningTabsChanged();
    });

    if (m_wiring.triggerTap)
        connect(m_wiring.triggerTap, &TriggerTap::fired, this, &StageController::onTriggerFired);

    m_lightRows = new LightRowsModel(this, this);
    if (m_wiring.venueStage) {
        renewVenueRows();
        connect(m_wiring.venueStage, &VenueStage::changed, this, &StageController::onVenueChanged);
        connect(m_wiring.venueStage, &VenueStage::catalogChecked, this, &StageController::onCatalogChecked);
        // Each note is put in front of the one before, so the last note ends up on top. With ten
        // notes the trim below drops the first two.
        for (const QString &line : m_wiring.venueStage->notes())
            m_activity.prepend(QStringLiteral("tonight: %1").arg(line));
        keepNewest(m_activity);
    }

    m_tickTimer.setInterval(kTickMs);
    m_tickTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_tickTimer, &QTimer::timeout, this, &StageController::tick);
    m_tickTimer.start();
}

StageController::~StageController()
{
    // A running import posts its result here; it must be over before we go.
    if (m_importThread && m_importThread->isRunning())
        m_importThread->wait();
    // The app controller is a child of this object and would be deleted by QObject's own
    // destructor, after this class's members are gone. Deleting it here ends it while they still
    // exist, and takes it off the parent's list so it is not deleted twice.
    delete m_app;
    m_app = nullptr;
}

void StageController::setPreview(StagePreview *preview)
{
    m_preview = preview;
    pushMarks();
}

void StageController::setClockSource(std::function<std::int64_t()> nowMs)
{
    m_clockSource = std::move(nowMs);
    // Two clocks need not count from the same zero. The start reading is taken again from the new
    // one, or the next difference would mix the two and make the position jump.
    m_clockStartedMs = clockNowMs();
}

// --- The song clock

const km::Song *StageController::armedSong() const
{
    const km::Show *show = m_wiring.show;
    if (!show || m_armedIndex < 0 || m_armedIndex >= show->songs.size())
        return nullptr;
    return &show->songs.at(m_armedIndex);
}

std::int64_t StageController::clockNowMs() const
{
    return m_clockSource ? m_clockSource() : m_songClock.elapsed();
}

// A running clock adds the time since its start to its offset: offset 5000, started at reading
// 1200, now 3200 gives 7000. A stopped clock stands at its offset.
double StageController::clockTimeMs() const
{
    if (!m_clockRunning)
        return m_clockOffsetMs;
    return m_clockOffsetMs + double(clockNowMs() - m_clockStartedMs);
}

void StageController::startClockAt(double ms)
{
    m_clockOffsetMs = ms;
    m_clockStartedMs = clockNowMs();
    m_clockRunning = true;
}

// Goes back to 0 and forgets the position. To hold the clock at a position, set the offset and
// clear the running flag instead, as noteConsoleLine does for "at" and "seek".
void StageController::stopClock()
{
    m_clockRunning = false;
    m_clockOffsetMs = 0;
}

bool StageController::armedPerCue() const
{
    const km::Song *song = armedSong();
    return song && song->isPerCue();
}

namespace {

// 0 stands for "no known end", for an empty timeline as well as an open-ended one. Callers test
// for more than 0 before they limit anything by it.
double lengthOf(const km::CueTimeline &timeline)
{
    return timeline.entries.isEmpty() || timeline.openEnded ? 0 : timeline.endMs;
}

} // namespace

double StageController::armedSongMs() const
{
    const km::Song *song = armedSong();
    if (!song || song->cues.isEmpty())
        return 0;
    return lengthOf(km::CueTimeline::build(*song));
}

// The clock itself runs on past the end of the song, and the limit is applied as it is read: with
// a length of 60000, a clock at 61000 gives 60000. A song without a known end has no limit.
double StageController::elapsedOn(const km::CueTimeline &timeline) const
{
    const double now = clockTimeMs();
    const double length = lengthOf(timeline);
    return length > 0 && now > length ? length : now;
}

double StageController::elapsedMs() const
{
    const km::Song *song = armedSong();
    if (!song || song->cues.isEmpty())
        return clockTimeMs();
    return elapsedOn(km::CueTimeline::build(*song));
}

QString StageController::clock() const { return clockText(elapsedMs()); }

int StageController::cueCount() const
{
    const km::Song *song = armedSong();
    return song ? int(song->cues.size()) : 0;
}

// Finds the cue playing at the clock's position. Before the first cue, or in a gap between two, it
// falls back to the last cue fired.
int StageController::cueIndexByClock() const
{
    const km::Song *song = armedSong();
    if (!song || song->cues.isEmpty())
        return m_firedCue;
    // The timeline gives each cue the length it really plays for: a cue without a duration of
    // its own lasts until the next one.
    const km::CueTimeline timeline = km::CueTimeline::build(*song);
    const double now = elapsedOn(timeline);
    int found = -1;
    // The loop does not stop at the first match, so where cues overlap the later one wins. With
    // cue 0 at 0 for 4000 and cue 1 at 3000 for 2000, position 3500 gives cue 1. A cue's end is
    // not part of it: at 5000 cue 1 no longer matches.
    for (int i = 0; i < timeline.entries.size(); ++i) {
        const km::Cue &cue = timeline.entries.at(i);
        if (cue.timeMs <= now && cue.timeMs + cue.durationMs > now)
            found = i;
    }
    if (found >= 0)
        return found;
    // At the end of the song the position is held at the length, where the last cue no longer
    // matches above. This keeps that cue on show instead of dropping back to the last one fired.
    if (now >= timeline.entries.constLast().timeMs)
        return int(timeline.entries.size()) - 1;
    return m_firedCue;
}

// A per-cue song does not follow the clock, and a stopped show has no moving one, so both use the
// cue last fired. stepBase must follow the same rule, or the next and previous steps would start
// from another cue than the one on show.
int StageController::cueIndex() const
{
    if (armedPerCue() || !m_running)
        return m_firedCue;
    return cueIndexByClock();
}

QString StageController::cueLine() const { return cueLineText(cueIndex(), cueCount()); }

QString StageController::armedLine() const
{
    const km::Song *song = armedSong();
    if (!song)
        return QStringLiteral("Nothing armed");
    const QString title = song->title.isEmpty() ? song->songId : song->title;
    // The index counts from 0 and the line from 1. The show can be used without a test here, since
    // armedSong has just found a song in it.
    return armedLineText(title, m_armedIndex + 1, int(m_wiring.show->songs.size()));
}

// --- Triggers

void StageController::onTriggerFired()
{
    const TriggerTap::Trigger &trigger = m_wiring.triggerTap->last();
    switch (trigger.kind) {
    case Kind::ArmedSong: {
        if (const km::Show *show = m_wiring.show) {
            // The trigger carries the song's songSelect number, not its place in the list. The
            // first song with that number is armed; if none has it, the armed song stays, but the
            // cue and clock below are reset all the same.
            for (int i = 0; i < show->songs.size(); ++i) {
                if (show->songs.at(i).songSelect == trigger.value) {
                    m_armedIndex = i;
                    break;
                }
            }
        }
        // -1 means no cue has been fired yet, so that nextCue, which adds one, begins with cue 0.
        m_firedCue = -1;
        m_running = false;
        stopClock();
        rebuildCues();
        break;
    }
    case Kind::Cue: {
        m_running = true;
        m_firedCue = trigger.value;
        double at = 0;
        // In a song that follows the clock, firing a cue by hand jumps to that cue's time: a cue
        // at 12000 starts the clock at 12000. A per-cue song, or a number outside the cue list,
        // starts it at 0.
        const km::Song *song = armedSong();
        if (song && !armedPerCue() && trigger.value >= 0 && trigger.value < song->cues.size())
            at = std::max(0.0, song->cues.at(trigger.value).timeMs);
        startClockAt(at);
        break;
    }
    case Kind::Started:
        m_running = true;
        m_firedCue = 0;
        startClockAt(0);
        break;
    case Kind::BlackedOut:
        m_running = false;
        stopClock();
        m_firedCue = 0;
        break;
    case Kind::None:
        break;
    }
    const QString text = TriggerTap::activityText(trigger);
    if (!text.isEmpty())
        noteActivity(QStringLiteral("%1 %2").arg(text, TriggerTap::sourceWords(trigger.source)));
    // Sent even when the trigger has no words, since the state above may have changed without an
    // activity line.
    emit changed();
}

// --- Hand controls

void StageController::armSongAt(int index)
{
    const km::Show *show = m_wiring.show;
    if (!m_wiring.triggerTap || !show || index < 0 || index >= show->songs.size())
        return;
    m_wiring.triggerTap->selectSongByHand(Source::Hand, show->songs.at(index).songSelect);
}

void StageController::fireCue(int index)
{
    if (!m_wiring.triggerTap || !armedSong() || index < 0 || index >= cueCount())
        return;
    m_wiring.triggerTap->cueByHand(Source::Hand, index);
}

int StageController::stepBase() const
{
    return armedPerCue() || !m_running ? m_firedCue : cueIndexByClock();
}

void StageController::nextCue()
{
    if (!m_wiring.triggerTap)
        return;
    // With no cue fired the base is -1, so the first step fires cue 0. Past the last cue nothing
    // is sent and the show does not wrap round.
    const int next = stepBase() + 1;
    if (next >= 0 && next < cueCount())
        m_wiring.triggerTap->cueByHand(Source::Hand, next);
}

void StageController::previousCue()
{
    if (!m_wiring.triggerTap)
        return;
    const int current = stepBase();
    // Nothing lies before cue 0, and -1 means none was fired. The upper test is needed because
    // onTriggerFired keeps the cue number as it came, which may be beyond this song's list.
    if (current > 0 && current - 1 < cueCount())
        m_wiring.triggerTap->cueByHand(Source::Hand, current - 1);
}

void StageController::play()
{
    if (m_wiring.triggerTap)
        m_wiring.triggerTap->playByHand(Source::Hand);
}

void StageController::blackout()
{
    // A flash, a held look or a head under calibration goes out in place of the show, so
    // stopping the show alone would leave them lit. They end through the venue stage's own
    // ends, so what it reports agrees with the wire; then the lamp check, without its words,
    // since the stop is what this press did.
    if (VenueStage *venue = m_wiring.venueStage) {
        venue->cancelCalibration();
        venue->flashLight(QString());
        venue->endPreview();
    }
    if (LampCheckOutput *lamps = m_wiring.lampCheckOutput)
        lamps->handBack();
    // Tested after the ends above, so a calibration, a preview or a lamp check is ended even when
    // no show is loaded.
    if (!m_wiring.triggerTap) {
        noteActivity(QStringLiteral("Nothing to black out: no show is loaded."));
        return;
    }
    m_wiring.triggerTap->stopByHand(Source::Hand);
}

void StageController::seekTo(double ms)
{
    if (!m_wiring.triggerTap || !armedSong() || armedPerCue())
        return;
    // A position worked out from a width of nothing; a song without an end would take it as is.
    if (std::isinf(ms))
        return;
    const double length = armedSongMs();
    // With a length of 60000, 75000 becomes 60000 and -200 becomes 0. NaN fails both comparisons
    // and so takes the last branch.
    const double target = length > 0 && ms > length ? length : (ms > 0 ? ms : 0); // NaN: 0
    m_wiring.triggerTap->playFrom(Source::Hand, target);
    // Set after playFrom: should the tap report a start during that call, onTriggerFired puts the
    // clock at 0, and this line then moves it to the target.
    startClockAt(target);
    m_running = true;
    // Sent now so the position bar does not wait up to 250 ms for the timer.
    emit tick();
    emit changed();
}

// --- The console

void StageController::noteConsoleLine(const QString &line)
{
    TriggerTap *tap = m_wiring.triggerTap;
    if (!tap)
        return;
    const ConsoleWords command = splitConsoleLine(line);
    if (command.word == QLatin1String("play")) {
        // Noted before the clock is set below, because the Started case of onTriggerFired puts the
        // clock at 0.
        tap->noteConsole(Kind::Started, -1);
        // "play MS" starts the player at MS: the screens' clock starts there too, so clock, cue
        // and position bar agree with what the lights do.
        if (command.hasNumber && command.number > 0 && armedSong() && !armedPerCue()) {
            startClockAt(command.number);
            emit tick();
        }
    } else if (command.word == QLatin1String("stop")) {
        tap->noteConsole(Kind::BlackedOut, -1);
    } else if (command.word == QLatin1String("song") && command.hasNumber) {
        tap->noteConsole(Kind::ArmedSong, command.number);
    } else if (command.word == QLatin1String("cue") && command.hasNumber) {
        tap->noteConsole(Kind::Cue, command.number);
    } else if ((command.word == QLatin1String("at") || command.word == QLatin1String("seek")) && command.hasNumber
               && armedSong() && !armedPerCue()) {
        // The player holds the song's look at MS: the clock waits there with it.
        m_clockOffsetMs = std::max(0, command.number);
        // stopClock would put the offset back to 0, so the flag is cleared directly. The show
        // still counts as running, which lets cueIndex find the cue from the held position.
        m_clockRunning = false;
        m_running = true;
        emit tick();
        emit changed();
    }
}

// --- Words for the screens

void StageController::noteActivity(const QString &words)
{
    m_activity.prepend(words);
    keepNewest(m_activity);
    emit said(words);
    emit changed();
}

void StageController::report(const QString &words) { emit said(words); }

void StageController::quitPlayer() { km::endEventLoop(); }

// --- The lamp check

bool StageController::lampCheck() const
{
    return m_wiring.lampCheckOutput && m_wiring.lampCheckOutput->lampCheck();
}

void StageController::setLampCheck(bool on)
{
    LampCheckOutput *lamps = m_wiring.lampCheckOutput;
    if (!lamps) {
        noteActivity(QStringLiteral("No lights to check: nothing is plugged in."));
        return;
    }
    lamps->setLampCheck(on);
    noteActivity(on ? QStringLiteral("Every light on. Walk the stage.") : QStringLiteral("Lights back to the show."));
    emit changed();
}

} // namespace km::ui
