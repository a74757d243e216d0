/*
 * Turns the wiring and the armed song into the lists, maps and sentences the screens read. The
 * song, cue and band rows are kept in members and change only when their rebuild method runs,
 * while tiles, cue marks and fault lines are worked out afresh at each call from the state of that
 * moment. The setters compare first and signal only a real change. The two tests are only asked
 * for here by signal, and the wall test's state comes back through setWallTestRunning.
 */
#include "ui/stagecontroller.h"

#include "platform/playerversion.h"
#include "platform/dmxoutput.h"
#include "engine/cuetimeline.h"
#include "show/bandprofiles.h"
#include "show/look.h"
#include "show/show.h"
#include "show/showindex.h"
#include "ui/pickchoices.h"
#include "ui/stageappcontroller.h"
#include "ui/uicore/miditap.h"
#include "ui/uicore/stagestatus.h"
#include "ui/uicore/triggertap.h"
#include "video/videolayer.h"

#include <QFileInfo>

// The Running screen's lists and tiles: the set list, the armed song's cues with their marks
// on the position bar, the bands, the four status tiles and the two fault lines; also the
// screens list, the wall, and the requests for the wire test and the wall test.

namespace km::ui {

namespace {

// The Art-Net output has seen no packet leave for this long while it was written to.
constexpr std::int64_t kNotLeavingMs = 4999;

// The song list and the Show tile both take their title here, so an untitled song goes by the same
// id in both places.
QString songTitle(const km::Song &song) { return song.title.isEmpty() ? song.songId : song.title; }

// Builds the whole timeline to find its end. An open-ended song has no end to measure, so it
// counts as 0.
double timelineLength(const km::Song &song)
{
    const km::CueTimeline timeline = km::CueTimeline::build(song);
    return timeline.openEnded ? 0 : timeline.endMs;
}

// The health words are what the screens receive in place of the enum. Any value other than Good or
// Trouble reads as "waiting", so a new Health value needs its own branch here.
QVariantMap tileMap(const QString &label, const TileWords &words)
{
    QString health = QStringLiteral("waiting");
    if (words.health == Health::Good)
        health = QStringLiteral("good");
    else if (words.health == Health::Trouble)
        health = QStringLiteral("trouble");
    return {
        {QStringLiteral("label"), label},
        {QStringLiteral("health"), health},
        {QStringLiteral("headline"), words.headline},
        {QStringLiteral("detail"), words.detail},
    };
}

} // namespace

bool StageController::showLoaded() const { return m_wiring.show != nullptr; }

QString StageController::showName() const
{
    if (m_wiring.showFolder.trimmed().isEmpty())
        return QStringLiteral("No show loaded");
    // A show file plays from its unpack cache, whose folder name carries a hash: name the show
    // as it was given instead.
    const QString given = currentShowPath();
    // QFileInfo gives an empty file name for a path that ends in a slash: "/shows/gig" gives
    // "gig", but "/shows/gig/" gives nothing, and then the whole path is shown.
    const QString name = QFileInfo(given).fileName();
    return name.isEmpty() ? given : name;
}

QString StageController::showFolder() const { return m_wiring.showFolder; }

QVariantList StageController::songs() const { return m_songs; }

QVariantList StageController::cues() const { return m_cues; }

QVariantList StageController::bands() const { return m_bands; }

QVariantList StageController::bandChoices() const { return namedChoices(m_bands); }

// Works out all rows first and swaps them in only if they differ. onVenueChanged calls this after
// each change of the venue, and most of what the rows hold comes from the songs, so equal rows
// must not make the screens reload the list.
void StageController::rebuildSongs()
{
    QVariantList rows;
    const QList<km::Song> noSongs;
    // With a named empty list both branches are lvalues, so the reference binds to the show's own
    // songs without copying them.
    const QList<km::Song> &songs = m_wiring.show ? m_wiring.show->songs : noSongs;
    rows.reserve(songs.size());
    for (int i = 0; i < songs.size(); ++i) {
        const km::Song &song = songs.at(i);
        const double lengthMs = timelineLength(song);
        rows.append(QVariantMap {
            {QStringLiteral("index"), i},
            {QStringLiteral("title"), songTitle(song)},
            {QStringLiteral("select"), song.songSelect},
            {QStringLiteral("cues"), int(song.cues.size())},
            {QStringLiteral("video"), int(song.videoCues.size())},
            {QStringLiteral("perCue"), song.isPerCue()},
            {QStringLiteral("lengthMs"), lengthMs},
            {QStringLiteral("length"), songLengthText(song.isPerCue(), lengthMs)},
        });
    }
    if (rows == m_songs)
        return;
    m_songs = rows;
    emit songsChanged();
}

// Emits nothing itself: a caller has to signal afterwards, as onVenueChanged does with changed().
// With no song armed the list is left empty.
void StageController::rebuildCues()
{
    m_cues.clear();
    const km::Song *song = armedSong();
    if (!song)
        return;
    // The show is dereferenced without a check of its own, so armedSong() has to be null whenever
    // no show is loaded.
    const km::LookIndex looks = km::lookIndex(*m_wiring.show);
    for (int i = 0; i < song->cues.size(); ++i) {
        const km::Cue &cue = song->cues.at(i);
        const auto look = looks.constFind(cue.lookId);
        // A cue whose look is missing from the show, or has no name, is listed under its look id
        // rather than dropped, so row i stays cue i.
        const QString name = look != looks.constEnd() && !look->name.isEmpty() ? look->name : cue.lookId;
        m_cues.append(QVariantMap {
            {QStringLiteral("index"), i},
            {QStringLiteral("number"), i + 1},
            {QStringLiteral("look"), name},
            {QStringLiteral("at"), clockText(cue.timeMs)},
        });
    }
}

void StageController::rebuildBands()
{
    m_bands.clear();
    if (!m_wiring.bands)
        return;
    for (const km::BandProfile &band : m_wiring.bands->bands) {
        m_bands.append(QVariantMap {
            {QStringLiteral("id"), band.id},
            {QStringLiteral("name"), band.name.isEmpty() ? band.id : band.name},
        });
    }
}

// Places of the cues along the position bar as fractions of the song: a cue at 30000 ms in a song
// of 120000 ms gives 0.25. Cues outside 0 to 1 are left out, so a mark's place in this list is not
// a cue index.
QVariantList StageController::cueMarks() const
{
    const km::Song *song = armedSong();
    const double length = armedSongMs();
    // Written as a negated comparison so that a NaN length is refused along with 0 and negative
    // ones; the division below needs a positive length.
    if (!song || armedPerCue() || !(length > 0))
        return {};
    QVariantList marks;
    for (const km::Cue &cue : song->cues) {
        const double x = cue.timeMs / length;
        if (x >= 0 && x <= 1)
            marks.append(x);
    }
    return marks;
}

QVariantMap StageController::showTile() const
{
    const km::Song *song = armedSong();
    const QString title = song ? songTitle(*song) : QString();
    return tileMap(QStringLiteral("Show"), showTileWords(showLoaded(), m_running, title));
}

QVariantMap StageController::midiTile() const
{
    // -1 stands for having no tap to ask, which keeps it apart from 0 ms of silence.
    const std::int64_t silence = m_wiring.midiTap ? m_wiring.midiTap->msSinceHeard() : -1;
    const QString stage = m_wiring.triggerTap ? TriggerTap::activityText(m_wiring.triggerTap->lastFromStage()) : QString();
    return tileMap(QStringLiteral("Stage Nerro"),
                   midiTileWords(m_wiring.midiOpen, m_wiring.midiLineName, silence, stage));
}

QVariantMap StageController::lightsTile() const
{
    const km::SendWatch *watch = m_wiring.sendHealth;
    // Compares two stamps of the watch, not a stamp with the clock, so an output nobody writes to
    // does not age into trouble. With a last write at 20000 and a change at 15000 the gap is 5000
    // and counts as not leaving; a change at 15001 gives 4999 and does not.
    const bool notLeaving = watch && watch->isOpen && watch->lastWriteMs - watch->changedAtMs > kNotLeavingMs;
    return tileMap(QStringLiteral("Lights"), lightsTileWords(m_wiring.outputKind, m_wiring.outputOpen,
                                                             m_wiring.universeCount, notLeaving));
}

QVariantMap StageController::wallTile() const
{
    QString showing;
    if (m_wiring.wall) {
        const QString label = m_wiring.wall->wallText;
        // "idle" and "splash" are the wall's own states, not something picked to show, so the tile
        // gets an empty text for them.
        if (label != QLatin1String("idle") && label != QLatin1String("splash"))
            showing = label;
    }
    return tileMap(QStringLiteral("Wall"), wallTileWords(m_wiring.wall != nullptr, showing, m_wiring.wallNote));
}

QString StageController::lightsFault() const
{
    // The "null" output counts as no fault even while it is not open. For the other kinds a closed
    // output gives a line even when no error text came with it.
    if (m_wiring.outputOpen || m_wiring.outputKind == QLatin1String("null"))
        return {};
    const QString error = m_wiring.outputError.trimmed();
    return error.isEmpty() ? QStringLiteral("The lights would not open.") : error;
}

QString StageController::midiFault() const { return m_wiring.midiOpen ? QString() : m_wiring.midiError.trimmed(); }

QStringList StageController::screens() const { return m_wiring.screens; }

QVariantList StageController::screenChoices() const
{
    // The qualified name is needed: inside the class the member of the same name hides the free
    // function.
    return km::ui::screenChoices(screens());
}

QVariantList StageController::runningTabs() const { return km::ui::runningTabs(m_app && m_app->present()); }

void StageController::setScreens(const QStringList &screens)
{
    if (screens == m_wiring.screens)
        return;
    m_wiring.screens = screens;
    emit changed();
}

// The wall is kept as a plain pointer and wallTile reads through it at each call, so it must stay
// alive until another call here replaces it, with null if there is no wall.
void StageController::setWall(km::VideoLayer *wall, const QString &note)
{
    if (wall == m_wiring.wall && note == m_wiring.wallNote)
        return;
    m_wiring.wall = wall;
    m_wiring.wallNote = note;
    emit changed();
}

QString StageController::version() const { return QString::fromLatin1(km::kPlayerVersion); }

bool StageController::wallTestRunning() const { return m_wallTestRunning; }

void StageController::wireTestArtNet() { emit artNetWireTestRequested(); }

void StageController::wireTestWall() { emit wallTestRequested(); }

// Only asks for the stop. m_wallTestRunning stays true until setWallTestRunning(false) reports
// that the test has ended, so a second press before that asks again.
void StageController::stopWallTest()
{
    if (m_wallTestRunning)
        emit wallTestStopRequested();
}

void StageController::setWallTestRunning(bool running)
{
    if (running == m_wallTestRunning)
        return;
    m_wallTestRunning = running;
    emit wallTestRunningChanged();
}

} // namespace km::ui
