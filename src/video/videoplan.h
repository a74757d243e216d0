#pragma once
// The armed song's wall timeline: which video cues and whether the song's own video are on the
// wall at a song time, on which of the two cue slots each cue sits, where in its file and at
// which level, which camera should open ahead of its cue, and how each slot is keyed and fitted.
//
// A plain value, owned by the video layer and used on its thread (the main thread) only. It
// draws nothing and talks to no device: the layer turns its answers into compositor commands
// and looks. What the wall learns while the song plays (clip lengths, cues that cannot be
// shown) is kept here until the next setSong. Nothing but setSong and setCues allocates.
//
// All times are song time in milliseconds from the song's start, as the show clock gives it.

#include "placement.h"
#include "show/bandoverlay.h"
#include "show/song.h"

#include <QList>

#include <array>

namespace km {

// The wall's slots by number; their drawing order is another matter (WallSlotState::order).
enum WallSlot : int {
    SlotSplash = 0,
    SlotSongVideo = 1,
    SlotCueA = 2,
    SlotCueB = 3,
    SlotOverlay = 4,
    SlotPage = 5,
    WallSlotCount = 6,
};

struct WallSlotState {
    bool on = false;
    int cue = -1;           // the cue index on a cue slot, -1 otherwise
    double positionMs = 0;  // where in its file the slot's clip is
    double level = 0;       // 0 to 1, before the wall's own fades
    int order = 0;          // lower draws first
};

using WallSlots = std::array<WallSlotState, WallSlotCount>;

// Each slot's drawing order, back to front: the splash, the song's video, the stage app's page,
// the two cue slots (the newest cue takes the higher of their two orders) and the band's overlay.
constexpr int kWallSlotOrder[WallSlotCount] = {0, 1, 3, 4, 5, 2};
constexpr int kOlderCueOrder = kWallSlotOrder[SlotCueA];
constexpr int kNewestCueOrder = kWallSlotOrder[SlotCueB];

// A slot that shows nothing, in its own drawing order; slots out of range get order 0.
constexpr WallSlotState offWallSlot(int slot)
{
    WallSlotState state;
    state.order = slot >= 0 && slot < WallSlotCount ? kWallSlotOrder[slot] : 0;
    return state;
}

// A linear fade's level elapsedMs into it: from at its start (and before), to at its end and
// after; a fade of no length (0, negative or NaN) is at to at once. An elapsed time that is
// not a number counts as the start.
double fadeLevel(double from, double to, double durationMs, double elapsedMs);

class VideoPlan {
public:
    // No cues, no song video, song end 0, default fade 400 ms, stop fade -1 (the default fade).
    VideoPlan();

    // The song's cues and backing video, and where a looping song video stops (+infinity for
    // a song without an end). The fades survive it.
    void setSong(const Song &song, double songEndMs);
    // Only the cues: the song video goes back to none and the song end to +infinity.
    void setCues(const QList<VideoCue> &cues);

    void setDefaultFade(double ms);  // 0 or less: no fades where the show gives none
    void setStopFade(double ms);     // below 0: the default fade
    double stopFadeMs() const;
    double defaultFadeMs() const { return m_defaultFadeMs; }

    // Out-of-range indexes are ignored; failed marks hold until the next setSong.
    void markCueFailed(int cue);
    bool cueFailed(int cue) const;
    void markSongVideoFailed();
    bool songVideoFailed() const { return m_songVideoFailed; }
    // Lengths of 0 or less (and NaN) are not lengths and are ignored.
    void setCueLength(int cue, double ms);
    void setSongVideoLength(double ms);
    double cueLengthMs(int cue) const; // -1 until reported or out of range
    double songVideoLengthMs() const { return m_songVideoLengthMs; }

    const QList<VideoCue> &cues() const { return m_cues; }
    const SongVideo &songVideo() const { return m_songVideo; }
    double songEndMs() const { return m_songEndMs; }

    // +infinity for an index out of range and for the last cue with neither duration nor length.
    double cueEndMs(int cue) const;
    double songVideoEndMs() const;
    // The show's own fade (at least 0) when given, else the default fade.
    double cueFadeInMs(int cue) const;
    double cueFadeOutMs(int cue) const;
    double songVideoFadeInMs() const;
    double songVideoFadeOutMs() const;

    // What the wall should show at t, given what it shows now: slots 0, 4 and 5 are carried
    // through (the layer decides them), slots 1 to 3 are the plan's. A cue keeps the cue slot
    // it already holds while it stays on.
    WallSlots slotsAt(double t, const WallSlots &current) const;
    // The cue's camera should be open at t, leadMs ahead of the cue until its end.
    bool cueWarmsUp(int cue, double t, double leadMs) const;
    // 2 or 3: the cue slot that the cue holds or may take; -1 when both hold other cues.
    static int cueSlotFor(const WallSlots &current, int cue);
    // Slots 1 to 3 only; any other slot (or an off one) gets the picture's own alpha.
    OverlayKey slotKey(const WallSlots &current, int slot) const;
    FitMode slotFit(const WallSlots &current, int slot) const;

private:
    QList<VideoCue> m_cues;
    QList<double> m_cueLengthMs;
    QList<bool> m_cueFailed;
    SongVideo m_songVideo;
    double m_songVideoLengthMs = -1;
    bool m_songVideoFailed = false;
    double m_songEndMs = 0;
    double m_defaultFadeMs = 400;
    double m_stopFadeMs = -1;
};

} // namespace km
