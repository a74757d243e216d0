/*
 * Runs the armed song against a clock and sends its light levels out as DMX frames. Triggers and
 * console commands mostly just change state: the armed index, the transport, the start times and
 * the list of fired cues. The timer's tick then reads that state, works out the moment to show,
 * compiles the cues for it and writes each universe. A song has to be armed before it can play,
 * park or fire cues. The wall and the stage app are optional and are told about the same changes
 * along the way.
 */
#include "player.h"

#include "platform/consolewords.h"

#include "platform/dmxoutput.h"
#include "engine/compileworkers.h"
#include "engine/cuecompiler.h"
#include "platform/console.h"
#include "platform/ending/endloop.h"
#include "show/show.h"
#include "video/videolayer.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace km {

namespace {

const QString kLinearCurve = QStringLiteral("linear");

QString seconds(double ms) { return QString::number(ms / 1000.0, 'f', 1); }

QString songLabel(const Song &song) { return song.title.isEmpty() ? song.songId : song.title; }

} // namespace

Player::Player(const Show *show, DmxOutput *output, int fps, QObject *parent)
    : QObject(parent), m_show(show), m_output(output), m_compile(std::make_unique<CompileWorkers>())
{
    // These indexes and the universe list are derived from the show once, so a rig changed later
    // is not seen until reloadRig builds them again.
    m_lookIndex = lookIndex(*m_show);
    m_profileIndex = profileIndex(*m_show);
    m_universes = showUniverses(*m_show);
    m_frames = blankFrames(m_universes);
    m_clock.start();
    m_timer.setTimerType(Qt::PreciseTimer);
    // The clamp keeps the division away from zero. Whole milliseconds round the rate: 40 fps gives
    // 25 ms, while 60 fps gives 16 ms, a little faster than asked.
    m_timer.setInterval(1000 / std::clamp(fps, 1, 250));
    connect(&m_timer, &QTimer::timeout, this, &Player::tick);
    m_timer.start();
}

Player::~Player() = default;

double Player::clockMs() const
{
    if (m_testClock)
        return m_testClock();
    return double(m_clock.nsecsElapsed()) / 1e6;
}

const Song *Player::armedSong() const
{
    if (m_armedIndex < 0 || m_armedIndex >= m_show->songs.size())
        return nullptr;
    return &m_show->songs.at(m_armedIndex);
}

const Rig &Player::armedRig() const
{
    const Song *song = armedSong();
    return song ? rigForSong(*m_show, *song) : m_show->mainRig;
}

bool Player::isCueByCue() const
{
    const Song *song = armedSong();
    return song && song->isPerCue();
}

// The lines carry show texts (titles, ids): safeText keeps them from driving the terminal.
void Player::say(const QString &line) const { outLine("%s", safeText(line).constData()); }

// A bad index leaves the current song armed and running. A good one replaces the timeline, returns
// to Ready and forgets the fired cues, so the stage renders dark until something is played or
// fired.
bool Player::armSong(int index)
{
    if (index < 0 || index >= m_show->songs.size()) {
        say(QStringLiteral("no song %1 in this show").arg(index));
        return false;
    }
    m_armedIndex = index;
    const Song &song = m_show->songs.at(index);
    m_timeline = CueTimeline::build(song);
    m_transport = Transport::Ready;
    m_firedCues.clear();
    // The timeline must be built by now, because the wall is given the song's end; an open-ended
    // song has none, hence infinity.
    if (m_video)
        m_video->armSong(song, m_timeline.openEnded ? std::numeric_limits<double>::infinity() : m_timeline.endMs);
    if (m_stageApp) {
        m_appCues.reset(song);
        emitSongPhase(StageSongPhase::Armed, 0);
    }
    say(QStringLiteral("armed \"%1\" (select %2, %3 mode, %4 cues)")
            .arg(songLabel(song))
            .arg(song.songSelect)
            .arg(song.triggerMode)
            .arg(song.cues.size()));
    return true;
}

bool Player::armSelect(int selectNumber)
{
    for (int i = 0; i < m_show->songs.size(); ++i)
        if (m_show->songs.at(i).songSelect == selectNumber)
            return armSong(i);
    say(QStringLiteral("no song with select number %1 in this show").arg(selectNumber));
    return false;
}

void Player::selectSong(int selectNumber) { armSelect(selectNumber); }

void Player::setVideo(VideoLayer *video, bool withStats)
{
    m_video = video;
    m_videoStats = withStats;
}

// The wall's level back to full and its next update taken as a seek.
void Player::videoJumped()
{
    if (!m_video)
        return;
    m_video->resetSongLevel();
    m_video->seekPending = true;
}

// Records a song time and the clock reading that belongs to it, from which tick derives the
// running time. Started at 30000 with the clock at 5000, the song stands at 32500 when the clock
// reads 7500. The stage app hears the phase before its catch-up cue.
void Player::startPlaying(double songMs)
{
    m_startSongMs = songMs;
    m_startClockMs = clockMs();
    m_transport = Transport::Playing;
    videoJumped();
    if (m_stageApp) {
        emitSongPhase(StageSongPhase::Playing, m_startSongMs);
        catchUpAppCues(m_startSongMs, true);
    }
}

// In a cue-by-cue song the time is ignored and the first cue is fired instead. Elsewhere a
// negative time starts from the top.
void Player::playFrom(double ms)
{
    if (!armedSong()) {
        say(QStringLiteral("no song armed; use: song N"));
        return;
    }
    if (isCueByCue()) {
        if (m_timeline.entries.isEmpty())
            say(QStringLiteral("this song has no cues"));
        else
            cue(0);
        return;
    }
    startPlaying(ms > 0 ? ms : 0); // also turns NaN into 0
    say(m_startSongMs > 0 ? QStringLiteral("playing from %1s").arg(seconds(m_startSongMs))
                          : QStringLiteral("playing from the top"));
}

void Player::play() { playFrom(0); }

void Player::parkAt(double ms)
{
    if (!armedSong()) {
        say(QStringLiteral("no song armed; use: song N"));
        return;
    }
    if (isCueByCue()) {
        say(QStringLiteral("this song is played cue by cue; use: cue N"));
        return;
    }
    // No clock reading is stored: while parked, tick shows m_startSongMs itself, so the moment
    // does not move. The stage app gets its catch-up cue but no phase change.
    m_transport = Transport::Parked;
    m_startSongMs = ms > 0 ? ms : 0;
    videoJumped();
    if (m_stageApp)
        catchUpAppCues(m_startSongMs, true);
    say(QStringLiteral("parked at %1s").arg(seconds(m_startSongMs)));
}

// One number range serves two purposes. Codes from kFirstStageTriggerCode up go to the stage app
// and are split off first, so they need no armed song; lower ones index the armed song's timeline
// entries.
void Player::cue(int index)
{
    if (index >= kFirstStageTriggerCode) {
        stageTrigger(index);
        return;
    }
    if (!armedSong()) {
        say(QStringLiteral("no song armed; use: song N"));
        return;
    }
    if (index < 0 || index >= m_timeline.entries.size()) {
        say(QStringLiteral("no cue %1 in this song (it has %2 cues)").arg(index).arg(m_timeline.entries.size()));
        return;
    }
    if (isCueByCue()) {
        // The transport is left alone here; tick renders whatever is in this list. Firing the same
        // cue again adds a second entry with its own time.
        m_firedCues.append(FiredCue {index, clockMs()});
        say(QStringLiteral("cue %1 fired").arg(index));
        return;
    }
    // In a timeline song a cue is a place to jump to: the whole song rolls on from that cue's
    // time.
    const double start = m_timeline.entries.at(index).timeMs;
    startPlaying(start);
    say(QStringLiteral("cue %1: rolling from %2s").arg(index).arg(seconds(start)));
}

// The song stays armed. No frame is written here; with the transport at Ready and no fired cues,
// the next tick compiles nothing and sends zeros.
void Player::stop()
{
    m_transport = Transport::Ready;
    m_firedCues.clear();
    if (m_video)
        m_video->fadeOutSongVideo();
    if (m_stageApp)
        emitSongPhase(StageSongPhase::Stopped, 0);
    say(QStringLiteral("stopped, stage to black"));
}

// Switching on with a song already armed loads that song's app cues, since armSong skipped them
// while the app was off. No phase is sent for it.
void Player::setStageApp(bool on)
{
    m_stageApp = on;
    if (!on)
        m_appCues.clear();
    else if (const Song *song = armedSong())
        m_appCues.reset(*song);
}

// After a jump at most one cue is sent, the one seek picks for the new time. In normal running the
// loop sends each cue that has come due, so several falling between two ticks all go out.
void Player::catchUpAppCues(double t, bool seeking)
{
    if (!m_stageApp)
        return;
    if (seeking) {
        const int index = m_appCues.seek(t);
        if (index >= 0)
            emit stageAppCue(index);
        return;
    }
    for (int index = m_appCues.nextDue(t); index >= 0; index = m_appCues.nextDue(t))
        emit stageAppCue(index);
}

void Player::stageTrigger(int code)
{
    int index = -1;
    const TriggerCodeKind kind = decodeTriggerCode(code, &index);
    if (kind == TriggerCodeKind::None)
        return;
    if (!m_stageApp) {
        say(QStringLiteral("this show has no stage app"));
        return;
    }
    switch (kind) {
    case TriggerCodeKind::ShowStart:
        if (isCueByCue())
            say(QStringLiteral("this song has no clock to start"));
        else
            play();
        break;
    case TriggerCodeKind::After:
        m_appCues.disarmAfter();
        // The 0 says a trigger code asked for this; tick sends 1 when the song's clock brought it
        // about.
        emit stageAfter(0);
        break;
    case TriggerCodeKind::AppCue:
        emit stageAppCue(index);
        break;
    case TriggerCodeKind::None:
        break;
    }
}

void Player::emitSongPhase(StageSongPhase phase, double clockMs)
{
    emit stageSongPhase(int(phase), m_armedIndex, clockMs);
}

void Player::reloadRig()
{
    m_lookIndex = lookIndex(*m_show);
    m_profileIndex = profileIndex(*m_show);
    // The old list is needed below to find the universes that the changed rig no longer uses.
    const std::vector<int> before = m_universes;
    m_universes = showUniverses(*m_show);
    // Nodes hold the last frame they got: darken a universe before it stops being written.
    const QByteArray dark(512, '\0');
    for (int universe : before) {
        // Binary search relies on showUniverses returning the numbers in ascending order.
        if (std::binary_search(m_universes.begin(), m_universes.end(), universe))
            continue;
        const auto last = m_lastSent.constFind(universe);
        if (last == m_lastSent.constEnd())
            continue;
        m_output->write(universe, dark, *last != dark);
        // Forgetting the universe makes it count as new if a later rig brings it back.
        m_lastSent.erase(last);
    }
    m_frames = blankFrames(m_universes);
    // Transport and start times are kept, so a playing song carries on from the same moment with
    // the rebuilt timeline.
    if (const Song *song = armedSong())
        m_timeline = CueTimeline::build(*song);
}

bool Player::compile(const CueTimeline &timeline, double t, ChannelValues &values)
{
    // The pool may take until just before the next beat; past that the last whole frame goes
    // out again rather than a late or partial one.
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::milliseconds(std::max(1, m_timer.interval() - kLateMarginMs));
    return m_compile->compile(timeline.entries, m_lookIndex, armedRig(), m_profileIndex, t, kLinearCurve, deadline,
                              values)
        == CompileWorkers::Outcome::Done;
}

void Player::setCompileThreads(int threads)
{
    m_compile = std::make_unique<CompileWorkers>(threads);
}

// With no song armed, or one that is Ready and not cue by cue, values stays empty and a blank
// frame goes out, so the universes are still written on every tick.
void Player::tick()
{
    ChannelValues values;
    double statusMs = 0;
    bool late = false;
    if (armedSong()) {
        if (isCueByCue()) {
            // Cue mode runs on clockMs directly, the same scale on which cue stamped the fired
            // cues, and one reading serves both the pruning and the compile.
            const double now = clockMs();
            m_firedCues = m_timeline.liveFiredCues(m_firedCues, now);
            m_firedTimeline.entries = m_timeline.ofFiredCues(m_firedCues);
            m_firedTimeline.maxMoveTimeMs = m_timeline.maxMoveTimeMs;
            late = !compile(m_firedTimeline, now, values);
        } else if (m_transport == Transport::Playing || m_transport == Transport::Holding) {
            double t = clockMs() - m_startClockMs + m_startSongMs;
            // The wall gets the running time: it plays on past the end while the lights hold.
            if (m_video)
                m_video->tick(t);
            // With endMs at 180000 and t at 180025, the wall has already been given 180025 while
            // the lights compile at 180000. The transport check lets the message appear once, not
            // on every tick.
            if (!m_timeline.openEnded && t >= m_timeline.endMs) {
                if (m_transport != Transport::Holding) {
                    m_transport = Transport::Holding;
                    say(QStringLiteral("end of song, holding"));
                }
                t = m_timeline.endMs;
            }
            // Placed after the clamp, so the app clock sees no time past the end of a closed song,
            // and before the compile, so a late pool does not hold these signals back.
            if (m_stageApp) {
                catchUpAppCues(t, false);
                if (m_appCues.afterDue(t))
                    emit stageAfter(1);
            }
            late = !compile(m_timeline, t, values);
            statusMs = t;
        } else if (m_transport == Transport::Parked) {
            if (m_video)
                m_video->tick(m_startSongMs, false);
            // The moment is fixed but is compiled again each tick, so a reloaded rig shows without
            // leaving the park.
            late = !compile(m_timeline, m_startSongMs, values);
            statusMs = m_startSongMs;
        }
    }
    if (late) {
        ++m_lateTicks;
        sendLastFrames();
    }
    else
        sendFrames(values);
    // m_lastStatusMs starts far in the past, so the first tick prints a status at once; after that
    // they come at least a second apart.
    if (clockMs() - m_lastStatusMs >= 1000) {
        m_lastStatusMs = clockMs();
        printStatus(statusMs);
    }
}

void Player::sendFrames(const ChannelValues &values)
{
    // The buffers are reused, so without the clear a channel missing from values would keep its
    // level from the tick before.
    for (QByteArray &frame : m_frames)
        frame.fill('\0');
    writeChannels(values, m_frames);
    for (int universe : m_universes) {
        const auto frame = m_frames.constFind(universe);
        if (frame == m_frames.constEnd())
            continue;
        auto last = m_lastSent.find(universe);
        // A universe not sent before counts as changed unless its frame is empty. Unchanged frames
        // are still written; the flag just tells the output which case it is.
        const bool changed = last == m_lastSent.end() ? !frame->isEmpty() : *last != *frame;
        m_output->write(universe, *frame, changed);
        // Copy the bytes rather than share the buffer, so the next tick's clear does not
        // have to detach (and allocate) the frame.
        if (last == m_lastSent.end())
            m_lastSent.insert(universe, QByteArray(frame->constData(), frame->size()));
        else if (changed)
            std::memcpy(last->data(), frame->constData(), size_t(std::min(last->size(), frame->size())));
    }
}

// The bytes are the ones already sent, so they go out as unchanged. A universe with no earlier
// frame is skipped.
void Player::sendLastFrames()
{
    for (int universe : m_universes) {
        const auto last = m_lastSent.constFind(universe);
        if (last != m_lastSent.constEnd())
            m_output->write(universe, *last, false);
    }
}

void Player::printStatus(double songMs)
{
    QString text;
    if (const Song *song = armedSong()) {
        QString state;
        if (isCueByCue()) {
            state = QStringLiteral("cue mode, %1 running").arg(m_timeline.runningCount(m_firedCues, clockMs()));
        } else if (m_transport == Transport::Holding) {
            state = QStringLiteral("end of song, holding");
        } else if (m_transport == Transport::Parked) {
            state = QStringLiteral("parked, t %1s").arg(seconds(songMs));
        } else if (m_transport == Transport::Playing) {
            state = QStringLiteral("playing, t %1s").arg(seconds(songMs));
            // A cue exactly at songMs has already begun: with cues at 0, 5000 and 9000 and a time
            // of 5000, the next one is cue 2. That number is the index the cue command takes.
            const auto next = std::find_if(m_timeline.entries.cbegin(), m_timeline.entries.cend(),
                                           [songMs](const Cue &cue) { return cue.timeMs > songMs; });
            if (next == m_timeline.entries.cend())
                state += QStringLiteral(", last cue running");
            else
                state += QStringLiteral(", next cue %1 at %2s")
                             .arg(next - m_timeline.entries.cbegin())
                             .arg(seconds(next->timeMs));
        } else {
            state = QStringLiteral("ready, waiting for play");
        }
        text = QStringLiteral("\"%1\": %2").arg(songLabel(*song), state);
    } else {
        text = QStringLiteral("no song armed");
    }
    if (m_video) {
        text += QStringLiteral(", video %1").arg(m_video->wallText);
        const QString fps = m_video->fpsText();
        if (!fps.isEmpty())
            text += QLatin1Char(' ') + fps;
    }
    errLine("status: %s", safeText(text).constData());
    if (m_videoStats && m_video) {
        const QString stats = m_video->statsLine();
        if (!stats.isEmpty())
            errLine("%s", safeText(stats).constData());
    }
}

// The timer stops first, so no later tick can light the stage again. As none will run, the zero
// frame is sent from here, unlike in stop.
void Player::finalStop()
{
    m_timer.stop();
    m_transport = Transport::Ready;
    m_firedCues.clear();
    if (m_video)
        m_video->fadeOutSongVideo();
    sendFrames(ChannelValues());
}

void Player::consoleCommand(const QString &line)
{
    const ConsoleWords words = splitConsoleLine(line);
    if (words.word.isEmpty())
        return;
    const QString &word = words.word;
    if (word == QLatin1String("play")) {
        playFrom(words.hasNumber ? words.number : 0);
    } else if ((word == QLatin1String("at") || word == QLatin1String("seek")) && words.hasNumber) {
        // Without a number this word, like song and cue, falls through to the list of commands;
        // play alone means from the top.
        parkAt(words.number);
    } else if (word == QLatin1String("stop")) {
        stop();
    } else if (word == QLatin1String("song") && words.hasNumber) {
        armSelect(words.number);
    } else if (word == QLatin1String("cue") && words.hasNumber) {
        cue(words.number);
    } else if (word == QLatin1String("quit") || word == QLatin1String("exit")) {
        endEventLoop();
    } else {
        say(QStringLiteral("commands: play [MS], at MS (hold there), stop, song N (select number), cue N, quit"));
    }
}

} // namespace km
