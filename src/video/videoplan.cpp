/*
 * Works out from a song time what the wall should show, with no clock of its own. setSong loads
 * the cues and the song's video; clip lengths and failures are then added as they become known and
 * change later answers. slotsAt builds the slots from those facts, using the end and fade queries,
 * and needs the current slots so that a cue keeps its place. slotKey, slotFit and cueSlotFor read
 * such a set of slots, so they should be given the one that is in use.
 */
#include "videoplan.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace km {

namespace {

// Infinity stands for an open end, so tests such as t < end hold without a special case, and
// rampLevel knows it by std::isfinite.
constexpr double kForever = std::numeric_limits<double>::infinity();

// Linear fades in from start and out towards end; an open end never fades out.
double rampLevel(double startMs, double endMs, double fadeInMs, double fadeOutMs, double t)
{
    double in = 1;
    // The test above 0 also keeps the division from a fade of no length. With a start of 1000 and
    // a fade of 400, t = 1100 gives 0.25.
    if (fadeInMs > 0 && std::isfinite(startMs))
        in = std::clamp((t - startMs) / fadeInMs, 0.0, 1.0);
    double out = 1;
    if (fadeOutMs > 0 && std::isfinite(endMs))
        out = std::clamp((endMs - t) / fadeOutMs, 0.0, 1.0);
    // The lower ramp wins, so fades that overlap never reach full level: a 400 ms clip with 400 ms
    // fades peaks at 0.5 in its middle.
    return std::min(in, out);
}

bool keyInForce(const ChromaKey &key)
{
    return key.enabled && key.colourValid;
}

OverlayKey matteFrom(const ChromaKey &key)
{
    OverlayKey result;
    result.mode = KeyMatte;
    result.colour = KeyColour {key.red, key.green, key.blue};
    result.tolerance = key.tolerance;
    result.softness = key.softness;
    return result;
}

FitMode fitModeOf(const FitSetting &fit)
{
    switch (fit.fit) {
    case PictureFit::Fill:
        return FitCover;
    case PictureFit::Stretch:
        return FitStretch;
    case PictureFit::Fit:
        // Fit shares the return after the switch, which also catches a value outside the enum.
        break;
    }
    return FitContain;
}

bool holds(const WallSlotState &slot, int cue)
{
    // The on flag has to be tested too, since the cue number alone does not say that the slot is
    // showing it.
    return slot.on && slot.cue == cue;
}

} // namespace

double fadeLevel(double from, double to, double durationMs, double elapsedMs)
{
    // Written as a negated test because NaN fails every comparison: durationMs <= 0 would let it
    // through to the division.
    if (!(durationMs > 0))
        return to;
    if (!(elapsedMs > 0))
        return from;
    if (elapsedMs >= durationMs)
        return to;
    // Going from 1 to 0 over 400 ms, 100 ms in gives 0.75.
    return from + (to - from) * (elapsedMs / durationMs);
}

VideoPlan::VideoPlan() = default;

void VideoPlan::setSong(const Song &song, double songEndMs)
{
    // setCues must come first: it resets the song video and the song end, which would wipe the two
    // lines below.
    setCues(song.videoCues);
    m_songVideo = song.songVideo;
    m_songEndMs = songEndMs;
}

void VideoPlan::setCues(const QList<VideoCue> &cues)
{
    m_cues = cues;
    // Both lists get one entry per cue, so code that has checked an index against m_cues may use
    // it on them as well.
    m_cueLengthMs = QList<double>(m_cues.size(), -1.0);
    m_cueFailed = QList<bool>(m_cues.size(), false);
    m_songVideo = SongVideo();
    m_songVideoLengthMs = -1;
    m_songVideoFailed = false;
    m_songEndMs = kForever;
}

void VideoPlan::setDefaultFade(double ms)
{
    m_defaultFadeMs = ms > 0 ? ms : 0;
}

void VideoPlan::setStopFade(double ms)
{
    m_stopFadeMs = ms < 0 ? -1 : ms;
}

double VideoPlan::stopFadeMs() const
{
    // NaN fails this test too and so falls back to the default fade.
    return m_stopFadeMs >= 0 ? m_stopFadeMs : m_defaultFadeMs;
}

void VideoPlan::markCueFailed(int cue)
{
    if (cue >= 0 && cue < m_cueFailed.size())
        m_cueFailed[cue] = true;
}

bool VideoPlan::cueFailed(int cue) const
{
    return cue >= 0 && cue < m_cueFailed.size() && m_cueFailed.at(cue);
}

void VideoPlan::markSongVideoFailed()
{
    m_songVideoFailed = true;
}

void VideoPlan::setCueLength(int cue, double ms)
{
    if (cue >= 0 && cue < m_cueLengthMs.size() && ms > 0)
        m_cueLengthMs[cue] = ms;
}

void VideoPlan::setSongVideoLength(double ms)
{
    if (ms > 0)
        m_songVideoLengthMs = ms;
}

double VideoPlan::cueLengthMs(int cue) const
{
    return cue >= 0 && cue < m_cueLengthMs.size() ? m_cueLengthMs.at(cue) : -1;
}

// The cue's own duration comes first, then the reported clip length, then the next cue's start. A
// cue at 10000 with neither ends at 25000 if the next starts there; once a length of 8000 is
// reported it ends at 18000. A negative duration counts as 0, so such a cue is never in force.
double VideoPlan::cueEndMs(int cue) const
{
    if (cue < 0 || cue >= m_cues.size())
        return kForever;
    const VideoCue &c = m_cues.at(cue);
    if (c.hasDurationMs)
        return c.timeMs + std::max(c.durationMs, 0.0);
    if (m_cueLengthMs.at(cue) > 0)
        return c.timeMs + m_cueLengthMs.at(cue);
    // Without a length of its own a cue gives way to the next, failed or not.
    if (cue + 1 < m_cues.size())
        return m_cues.at(cue + 1).timeMs;
    return kForever;
}

double VideoPlan::songVideoEndMs() const
{
    if (!m_songVideo.present || m_songVideoFailed)
        return kForever;
    double end = kForever;
    // A looping video ignores its clip length and runs to the song's end, or without end if the
    // song ends at or before the video's start.
    if (m_songVideo.loop) {
        if (m_songEndMs > m_songVideo.startMs)
            end = m_songEndMs;
    } else if (m_songVideoLengthMs > 0) {
        end = m_songVideo.startMs + m_songVideoLengthMs;
    }
    // The show's own end can only shorten the video, and one at or before the start is ignored.
    // Starting at 2000 with a 30000 clip, an end of 20000 holds, while 40000 leaves 32000.
    if (m_songVideo.hasEndMs && m_songVideo.startMs < m_songVideo.endMs && m_songVideo.endMs < end)
        end = m_songVideo.endMs;
    return end;
}

double VideoPlan::cueFadeInMs(int cue) const
{
    if (cue < 0 || cue >= m_cues.size() || !m_cues.at(cue).hasFadeInMs)
        return m_defaultFadeMs;
    return std::max(m_cues.at(cue).fadeInMs, 0.0);
}

double VideoPlan::cueFadeOutMs(int cue) const
{
    if (cue < 0 || cue >= m_cues.size() || !m_cues.at(cue).hasFadeOutMs)
        return m_defaultFadeMs;
    return std::max(m_cues.at(cue).fadeOutMs, 0.0);
}

double VideoPlan::songVideoFadeInMs() const
{
    return m_songVideo.hasFadeInMs ? std::max(m_songVideo.fadeInMs, 0.0) : m_defaultFadeMs;
}

double VideoPlan::songVideoFadeOutMs() const
{
    return m_songVideo.hasFadeOutMs ? std::max(m_songVideo.fadeOutMs, 0.0) : m_defaultFadeMs;
}

// Starts from slots that are all off and fills in what belongs there at t. It changes nothing in
// the plan, so it can be asked about any time in any order.
WallSlots VideoPlan::slotsAt(double t, const WallSlots &current) const
{
    WallSlots result {};
    for (int slot = 0; slot < WallSlotCount; ++slot)
        result[slot] = offWallSlot(slot);
    result[SlotSplash].on = true;
    result[SlotSplash].level = 1;
    result[SlotOverlay] = current[SlotOverlay];
    result[SlotOverlay].order = kWallSlotOrder[SlotOverlay];
    result[SlotPage] = current[SlotPage];
    result[SlotPage].order = kWallSlotOrder[SlotPage];
    // Before the song starts only the splash and the carried slots show.
    if (t < 0)
        return result;

    if (m_songVideo.present && !m_songVideoFailed) {
        const double start = m_songVideo.startMs;
        const double end = songVideoEndMs();
        // The end itself is outside, so a clip is gone at the very moment its fade-out reaches 0.
        if (start <= t && t < end) {
            WallSlotState &slot = result[SlotSongVideo];
            slot.on = true;
            slot.positionMs = t - start;
            // Wraps into the clip: 19000 ms into a loop of 8000 gives 3000. Until the length is
            // known, the position simply runs on.
            if (m_songVideo.loop && m_songVideoLengthMs > 0)
                slot.positionMs = std::fmod(t - start, m_songVideoLengthMs);
            slot.level = rampLevel(start, end, songVideoFadeInMs(), songVideoFadeOutMs(), t);
        }
    }

    // The cues are expected in ascending time: the walk ends at the first one still to come.
    int newest = -1;
    int older = -1;
    for (int i = 0; i < m_cues.size(); ++i) {
        // A failed cue is skipped before it can count as newest, so it does not push out a cue
        // that can be shown.
        if (m_cueFailed.at(i))
            continue;
        if (m_cues.at(i).timeMs > t)
            break;
        // Keeps the two latest cues in force. If 0, 1 and 2 all run at t, newest is 2, older is 1,
        // and 0 is dropped.
        if (t < cueEndMs(i)) {
            older = newest;
            newest = i;
        }
    }

    // A cue stays on the slot it holds; a new one takes the lower free slot, newest first.
    int onA = -1;
    int onB = -1;
    // Cues already on a slot are settled before new ones are placed, or a new cue could take a
    // slot in use. With cue 4 on A, cue 5 goes to B; when 4 has ended and 6 starts, 5 stays on B
    // and 6 takes A.
    for (const int cue : {newest, older}) {
        if (cue < 0)
            continue;
        if (holds(current[SlotCueA], cue))
            onA = cue;
        else if (holds(current[SlotCueB], cue))
            onB = cue;
    }
    for (const int cue : {newest, older}) {
        if (cue < 0 || cue == onA || cue == onB)
            continue;
        if (onA < 0)
            onA = cue;
        else if (onB < 0)
            onB = cue;
    }

    for (const auto &[slotIndex, cue] : {std::pair {int(SlotCueA), onA}, std::pair {int(SlotCueB), onB}}) {
        if (cue < 0)
            continue;
        WallSlotState &slot = result[slotIndex];
        const double start = m_cues.at(cue).timeMs;
        slot.on = true;
        slot.cue = cue;
        slot.positionMs = t - start;
        slot.level = rampLevel(start, cueEndMs(cue), cueFadeInMs(cue), cueFadeOutMs(cue), t);
        // The order follows the cue's age, not its slot, so the newest cue draws on top even when
        // it sits on A.
        slot.order = cue == newest ? kNewestCueOrder : kOlderCueOrder;
    }
    return result;
}

bool VideoPlan::cueWarmsUp(int cue, double t, double leadMs) const
{
    if (cue < 0 || cue >= m_cues.size() || m_cueFailed.at(cue))
        return false;
    const double start = m_cues.at(cue).timeMs;
    const double end = cueEndMs(cue);
    // A cue whose end is not after its start never warms up, though the lead alone would let it. A
    // start of 10000 with a lead of 3000 is true from 7000 on; a negative lead counts as 0.
    return start < end && t >= start - std::max(leadMs, 0.0) && t < end;
}

int VideoPlan::cueSlotFor(const WallSlots &current, int cue)
{
    if (cue < 0)
        return -1;
    if (current[SlotCueA].on) {
        if (current[SlotCueA].cue == cue)
            return SlotCueA;
        if (current[SlotCueB].on)
            return current[SlotCueB].cue == cue ? SlotCueB : -1;
        return SlotCueB;
    }
    // A is free, but B is asked first, or a cue already on B would be sent to A.
    return holds(current[SlotCueB], cue) ? SlotCueB : SlotCueA;
}

OverlayKey VideoPlan::slotKey(const WallSlots &current, int slot) const
{
    if (slot == SlotSongVideo) {
        if (current[SlotSongVideo].on && m_songVideo.present && !m_songVideoFailed && keyInForce(m_songVideo.key))
            return matteFrom(m_songVideo.key);
    } else if (slot == SlotCueA || slot == SlotCueB) {
        const int cue = current[slot].cue;
        // Cameras are never keyed, whatever the cue says.
        if (current[slot].on && cue >= 0 && cue < m_cues.size() && m_cues.at(cue).source == VideoSourceKind::File
            && keyInForce(m_cues.at(cue).key))
            return matteFrom(m_cues.at(cue).key);
    }
    return OverlayKey();
}

FitMode VideoPlan::slotFit(const WallSlots &current, int slot) const
{
    if (slot == SlotSongVideo) {
        if (current[SlotSongVideo].on && m_songVideo.present && !m_songVideoFailed)
            return fitModeOf(m_songVideo.fit);
    } else if (slot == SlotCueA || slot == SlotCueB) {
        const int cue = current[slot].cue;
        // Cameras are fitted like files here, unlike in slotKey.
        if (current[slot].on && cue >= 0 && cue < m_cues.size())
            return fitModeOf(m_cues.at(cue).fit);
    }
    return FitContain;
}

} // namespace km
