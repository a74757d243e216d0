// The layer's own work: start, arming, the tick, the commands it sends to the compositor, the
// overlay, the looks it pushes and the files a show names. Reports are in videolayerreports.cpp;
// fades, the page slot and the splash in videolayerfades.cpp.

#include "videolayer.h"

#include "camerasource.h"
#include "clipclock.h"
#include "mediafile.h"
#include "mpvlibrary.h"
#include "websource.h"

#include "show/showfolderpath.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace km {

namespace {

// Milliseconds by which a tick may miss the expected song time, early or late, before it counts as
// a jump. A miss of exactly 250 still passes.
constexpr double kJumpMs = 250;

// NaN is caught first because std::clamp would hand it straight back. Otherwise -0.2 gives 0 and
// 1.3 gives 1.
double clamp01(double value) { return std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0); }

} // namespace

// Prepares state and wires the timers, but puts nothing on the wall: the compositor and the report
// timer wait for start().
VideoLayer::VideoLayer(const QString &showFolder, const VideoLayerSetup &setup, QObject *parent)
    : QObject(parent), webState(std::make_shared<WebSourceState>()), m_showFolder(showFolder), m_setup(setup)
{
    m_plan.setDefaultFade(m_setup.fadeMs);
    m_plan.setStopFade(m_setup.splashFadeMs);
    for (int slot = 0; slot < WallSlotCount; ++slot)
        m_slots[slot] = offWallSlot(slot);
    // A WallFade is born at 1, so the page's opacity has to be put to 0 here.
    m_pageOpacityFade.value = m_pageOpacityFade.from = m_pageOpacityFade.to = 0;
    m_sinceTick.start();
    webState->stale.store(true);
    // Qt's default coarse timer may be off by about 5 percent, which would make the 16 ms fade
    // steps uneven.
    m_fadeTimer.setTimerType(Qt::PreciseTimer);
    m_fadeTimer.setInterval(16);
    connect(&m_fadeTimer, &QTimer::timeout, this, &VideoLayer::stepFades);
    m_reportTimer.setInterval(250);
    connect(&m_reportTimer, &QTimer::timeout, this, &VideoLayer::collectReports);
    // Sized once here, since pushLayers assigns by index and needs an entry for each slot.
    m_looks = QList<LayerLook>(WallSlotCount);
}

VideoLayer::~VideoLayer()
{
    // The timers stop before the compositor does, so no fade step or report collection can follow
    // its stop.
    m_fadeTimer.stop();
    m_reportTimer.stop();
    compositor.stop();
}

// The compositor has to run before the splash and overlay are sent to it. If it fails to start,
// the method returns before any slot is filled or the report timer runs.
bool VideoLayer::start(QString *error)
{
    CompositorSetup setup;
    setup.windowed = m_setup.windowed;
    setup.screen = m_setup.screen;
    setup.layerCount = WallSlotCount;
    setup.title = m_setup.title.isEmpty() ? QStringLiteral("Kelmarra Video") : m_setup.title;
    setup.vsync = true;
    setup.timing = m_setup.timing;
    setup.glEs = m_setup.glEs;
    setup.canvasWidth = m_setup.canvasWidth;
    setup.canvasHeight = m_setup.canvasHeight;
    if (!compositor.start(setup, error))
        return false;
    // libmpv is opened with the wall rather than by the first clip, which would start late by
    // the time its libraries take to load. A wall without it shows the splash and says why
    // when a clip asks.
    mpvLibraryProblem();

    showSplash();
    syncOverlay();
    // The wall comes up black and the splash and overlay fade in together.
    m_wallFade.value = 0;
    m_wallFade.running = false;
    // With the wall fade at 0, every look in this first push is invisible, so nothing flashes up
    // before the fade below begins.
    pushLayers();
    layerName();
    // A negative fade length is taken as 0.
    startFade(m_wallFade, 1, std::max(m_plan.stopFadeMs(), 0.0));
    m_reportTimer.start();
    return true;
}

// Takes the wall back to the splash and overlay for a new song. The plan gets the song first,
// because resolveCueCameras reads its cues and marks those that cannot be shown. After this, tick
// does nothing until m_playing is set again.
void VideoLayer::armSong(const Song &song, double songEndMs)
{
    m_plan.setSong(song, songEndMs);
    m_plan.setDefaultFade(m_setup.fadeMs);
    m_plan.setStopFade(m_setup.splashFadeMs);
    m_playing = false;
    // Negative means there is no earlier tick to measure from, so the new song's first tick is not
    // compared with the old song's time.
    m_expectedMs = -1;
    m_wallTextFor = kWallTextStale; // another song: its files name the wall anew
    resolveCueCameras();
    emptySongSlots();
    // A song that was faded out would otherwise leave its 0 behind, and the next song's video and
    // cues would be multiplied by it.
    m_songFade.value = m_songFade.from = m_songFade.to = 1;
    m_songFade.running = false;
    stopFadeTimerWhenIdle();
    showSplash();
    syncOverlay();
    pushLayers();
    layerName();
}

// Relies on the song video and both cue slots being consecutive values. Splash, overlay and page
// keep their sources; the slot state is reset even where nothing was up.
void VideoLayer::emptySongSlots()
{
    for (int slot = SlotSongVideo; slot <= SlotCueB; ++slot) {
        if (m_shown[slot].up)
            clearSlot(slot);
        m_slots[slot] = offWallSlot(slot);
    }
}

// Settles once per song which cues can be shown, so that tick just looks the camera up by cue
// index. A cue whose camera is not found, or whose kind is neither file nor camera, is marked
// failed now.
void VideoLayer::resolveCueCameras()
{
    // Both are keyed by cue index, and an index means a different cue in another song.
    m_cueCameras.clear();
    m_waitReported.clear();
    const QList<VideoCue> &cues = m_plan.cues();
    const bool anyCamera = std::any_of(cues.cbegin(), cues.cend(),
                                       [](const VideoCue &cue) { return cue.source == VideoSourceKind::Camera; });
    // Listing the cameras may take the system a moment; only songs with camera cues pay it.
    m_cameras = !anyCamera ? QList<CameraDevice>() : cameraLister ? cameraLister() : CameraSource::listCameras();
    for (int i = 0; i < cues.size(); ++i) {
        const VideoCue &cue = cues.at(i);
        if (cue.source == VideoSourceKind::File)
            continue;
        if (cue.source == VideoSourceKind::Camera) {
            const CueCamera found = CameraSource::cueCamera(m_setup.bandCameras, m_cameras, cue.cameraName);
            if (found.found) {
                m_cueCameras.insert(i, found.camera);
                // Two significant digits: a warm-up of 2500 ms reads as 2.5 seconds.
                say(QStringLiteral("video cue %1 is the \"%2\" camera: %3 on this rig; it opens %4 seconds before the cue")
                        .arg(i)
                        .arg(cue.cameraName, found.camera.name,
                             QString::number(std::max(m_setup.cameraWarmupMs, 0.0) / 1000.0, 'g', 2)));
            } else {
                m_plan.markCueFailed(i);
                say(QStringLiteral("video cue %1: %2; the layer beneath it holds").arg(i).arg(found.problem));
            }
            continue;
        }
        m_plan.markCueFailed(i);
        say(QStringLiteral("video cue %1 asks for a '%2', which this player cannot show; the layer beneath it holds")
                .arg(i)
                .arg(cue.sourceKindText));
    }
}

// Asks the plan what each slot should hold, compares that with what was last sent (m_shown), and
// sends a command where the two differ or the clock jumped. The resulting state then goes to
// m_slots, from which the looks are pushed.
void VideoLayer::tick(double songMs, bool clockRunning)
{
    if (!m_playing || !compositor.isRunning())
        return;
    // A clock that stops or starts again is a new anchor for every clip, as a jump is.
    bool jumped = seekPending || clockRunning != m_clockRunning;
    m_clockRunning = clockRunning;
    // Example: the last tick was at 60000 and 20 ms have passed, so 60020 is expected. A song time
    // of 60100 is 80 off and the clips play on; 60300 is 280 off and they are sought.
    if (m_expectedMs >= 0) {
        const double expected = m_expectedMs + double(m_sinceTick.nsecsElapsed()) / 1e6;
        if (std::abs(songMs - expected) > kJumpMs)
            jumped = true;
    }
    // Song time and stopwatch are renewed together, as the next tick adds one to the other.
    m_expectedMs = songMs;
    seekPending = false;
    m_sinceTick.restart();

    collectReports();
    WallSlots wanted = m_plan.slotsAt(songMs, m_slots);
    // Warming follows the plan, because it may take only a cue slot the plan has left off.
    warmCameras(songMs, &wanted);

    const QList<VideoCue> &cues = m_plan.cues();
    for (int slot = SlotSongVideo; slot <= SlotCueB; ++slot) {
        // A reference, so that switching the slot off further down also changes what is stored in
        // m_slots.
        WallSlotState &want = wanted[slot];
        const ShownLayer &shown = m_shown[slot];
        // A source is sent when the slot is empty or holds another cue. Without this test each
        // tick would send the clip again from the start of its command.
        if (want.on && (!shown.up || shown.cue != want.cue)) {
            bool put = false;
            if (slot == SlotSongVideo) {
                const QString path = bundleFilePath(m_plan.songVideo().file, QStringLiteral("this song's video"));
                if (!path.isEmpty()) {
                    showClip(slot, path, want.positionMs, m_plan.songVideo().loop, -1, true);
                    put = true;
                } else {
                    m_plan.markSongVideoFailed();
                }
            } else if (want.cue >= 0 && want.cue < cues.size()) {
                const int cue = want.cue;
                if (cues.at(cue).source == VideoSourceKind::Camera) {
                    const auto camera = m_cueCameras.constFind(cue);
                    if (camera != m_cueCameras.constEnd()) {
                        showCamera(slot, cue, *camera);
                        put = true;
                    }
                } else {
                    const QString path = bundleFilePath(cues.at(cue).file, QStringLiteral("video cue %1").arg(cue));
                    if (!path.isEmpty()) {
                        showClip(slot, path, want.positionMs, false, cue, true);
                        put = true;
                    }
                }
                if (!put)
                    m_plan.markCueFailed(cue);
            }
            // Nothing could be put up, so the previous cue's picture is removed too, and the slot
            // is switched off so that pushLayers does not show it.
            if (!put) {
                if (m_shown[slot].up)
                    clearSlot(slot);
                want = offWallSlot(slot);
            }
        } else if (want.on && jumped && !shown.camera) {
            seekSlot(slot, want.positionMs);
        } else if (!want.on && shown.up) {
            clearSlot(slot);
        }
    }

    // The splash stays on at full level whatever the song slots do, so there is a picture to fall
    // back on when they are off.
    wanted[SlotSplash].on = true;
    wanted[SlotSplash].level = 1;
    wanted[SlotSplash].order = kWallSlotOrder[SlotSplash];
    // Has to come before pushLayers, which reads m_slots.
    m_slots = wanted;
    updatePageSlot();
    pushLayers();
    layerName();
}

// Opens a camera early by claiming a free cue slot for its cue at level 0. The tick then sees a
// slot that is on and sends the camera, while pushLayers keeps it invisible. When the cue begins
// in that same slot, the cue index already matches and the camera is not opened again.
void VideoLayer::warmCameras(double t, WallSlots *wanted) const
{
    if (!(m_setup.cameraWarmupMs > 0) || m_cueCameras.isEmpty())
        return;
    const QList<VideoCue> &cues = m_plan.cues();
    for (auto it = m_cueCameras.constBegin(); it != m_cueCameras.constEnd(); ++it) {
        const int cue = it.key();
        // Once the cue's time is reached the plan alone decides: a cue at 20000 is considered at
        // 19999 but not at 20000.
        if (cue < 0 || cue >= cues.size() || !(t < cues.at(cue).timeMs)
            || !m_plan.cueWarmsUp(cue, t, m_setup.cameraWarmupMs))
            continue;
        // The same camera, matched by name, may still be in use by another cue in either cue slot.
        // It is not opened a second time alongside that one.
        bool busy = false;
        for (int slot = SlotCueA; slot <= SlotCueB; ++slot) {
            const WallSlotState &state = (*wanted)[slot];
            if (!state.on || state.cue == cue)
                continue;
            const auto other = m_cueCameras.constFind(state.cue);
            if (other != m_cueCameras.constEnd() && other->name == it->name)
                busy = true;
        }
        if (busy)
            continue;
        const int slot = VideoPlan::cueSlotFor(*wanted, cue);
        // The slot offered may be taken by another cue, which must not be pushed out by a warm-up.
        if ((slot == SlotCueA || slot == SlotCueB) && !(*wanted)[slot].on) {
            WallSlotState &state = (*wanted)[slot];
            state.on = true;
            state.cue = cue;
            state.positionMs = 0;
            state.level = 0;
            state.order = kWallSlotOrder[slot];
        }
    }
}

// Replaces the slot's source and records it in m_shown at once. That record says what was sent,
// not that the file opened.
void VideoLayer::showClip(int slot, const QString &path, double startMs, bool loop, int cue, bool clocked)
{
    LayerCommand command;
    command.kind = LayerCommand::Clip;
    command.slot = slot;
    command.spec.file = path;
    command.spec.startMs = startMs;
    command.spec.loop = loop;
    command.spec.hold = true;
    // The stamp ties startMs to this instant, so time lost before the clip opens can be accounted
    // for. While the show clock stands still the clip starts paused.
    if (clocked) {
        command.spec.clockNs = steadyNowNs();
        command.spec.paused = !m_clockRunning;
    }
    compositor.setLayer(command);
    m_shown[slot] = ShownLayer {path, cue, true, false};
}

// The camera flag recorded here is what keeps tick from seeking this slot.
void VideoLayer::showCamera(int slot, int cue, const CameraDevice &camera)
{
    LayerCommand command;
    command.kind = LayerCommand::Camera;
    command.slot = slot;
    command.spec.file = CameraSource::cameraUrl(camera);
    command.spec.camera = camera;
    command.spec.capture = CameraSettings();
    compositor.setLayer(command);
    m_shown[slot] = ShownLayer {command.spec.file, cue, true, true};
    // Forgets an earlier report for this cue, since the camera is being opened anew.
    m_waitReported.remove(cue);
}

void VideoLayer::showColour(int slot, const QColor &colour)
{
    LayerCommand command;
    command.kind = LayerCommand::Colour;
    command.slot = slot;
    command.spec.colour = colour;
    compositor.setLayer(command);
    m_shown[slot] = ShownLayer {QString(), -1, true, false};
}

// False means that no command was sent and the slot keeps what it had.
bool VideoLayer::showFactory(int slot, const SourceMaker &factory)
{
    if (!compositor.isRunning() || !factory)
        return false;
    LayerCommand command;
    command.kind = LayerCommand::Factory;
    command.slot = slot;
    command.spec.factory = factory;
    compositor.setLayer(command);
    m_shown[slot] = ShownLayer {QString(), -1, true, false};
    return true;
}

// Moves the clip that is already in the slot, so m_shown stays as it is. Position, time stamp and
// paused state go together, as in showClip.
void VideoLayer::seekSlot(int slot, double positionMs)
{
    LayerCommand command;
    command.kind = LayerCommand::Seek;
    command.slot = slot;
    command.spec.seekMs = positionMs;
    command.spec.clockNs = steadyNowNs();
    command.spec.paused = !m_clockRunning;
    compositor.setLayer(command);
}

// Drops the source and its record, so a later tick that wants this slot sends a new one. The level
// in m_slots is left to the caller.
void VideoLayer::clearSlot(int slot)
{
    LayerCommand command;
    command.kind = LayerCommand::Remove;
    command.slot = slot;
    compositor.setLayer(command);
    m_shown[slot] = ShownLayer();
}

// Can be repeated freely: an overlay that is already up with the same file is not sent again, so
// it plays on undisturbed. It changes the slot's state, and the caller must push the looks
// afterwards.
void VideoLayer::syncOverlay()
{
    WallSlotState &state = m_slots[SlotOverlay];
    state.order = kWallSlotOrder[SlotOverlay];
    const BandOverlay &overlay = m_setup.overlay;
    QString why;
    if (!overlay.file.isEmpty() && !pictureWithinBudget(overlay.file, &why)) {
        say(QStringLiteral("the overlay (%1) is refused: %2; the wall runs without it").arg(overlay.file, why));
        // overlay refers to this same setup, so clearing the file leads into the removal branch
        // below and also keeps the refusal from being said on the next call.
        m_setup.overlay.file.clear();
    }
    if (!overlay.file.isEmpty()) {
        const ShownLayer &shown = m_shown[SlotOverlay];
        // Not clocked: the overlay runs on its own time and ignores the song's jumps and pauses.
        if (!(shown.up && !shown.camera && shown.key == overlay.file))
            showClip(SlotOverlay, overlay.file, 0, overlay.loop, -1);
        state.on = true;
        state.level = clamp01(overlay.opacity);
        return;
    }
    if (m_shown[SlotOverlay].up)
        clearSlot(SlotOverlay);
    state.on = false;
    state.level = 0;
}

// Turns slot states and fades into looks. A cue at level 0.8 with the wall fade at 0.5 and the
// song fade at 0.5 gets opacity 0.2, while an overlay at 0.8 gets 0.4, as the song fade does not
// touch it.
void VideoLayer::pushLayers()
{
    for (int slot = 0; slot < WallSlotCount; ++slot) {
        const WallSlotState &state = m_slots[slot];
        double level = state.level * m_wallFade.value;
        if (slot >= SlotSongVideo && slot <= SlotCueB)
            level *= m_songFade.value;
        LayerLook look;
        look.opacity = clamp01(level);
        // A slot at opacity 0 is hidden but keeps its source, which is what a warming camera
        // needs.
        look.visible = state.on && look.opacity > 0;
        look.order = state.order;
        if (slot >= SlotSongVideo && slot <= SlotCueB) {
            look.key = m_plan.slotKey(m_slots, slot);
            look.fit = m_plan.slotFit(m_slots, slot);
        } else if (slot == SlotSplash) {
            look.fit = FitMode(int(m_setup.splashFit));
        } else if (slot == SlotOverlay) {
            look.key = m_setup.overlay.key;
            look.placement = m_setup.overlay.placement;
        } else {
            look.fit = FitCover;
        }
        m_looks[slot] = look;
    }
    compositor.setLayerLooks(m_looks);
}

// The key is separate from the sentence. bundleFilePath uses the file name, so a missing file used
// by two cues is reported once, under the first label.
void VideoLayer::sayOnce(const QString &what, const QString &text)
{
    if (m_saidOnce.contains(what))
        return;
    m_saidOnce.insert(what);
    say(text);
}

// Returns an absolute path, or an empty string once the reason has been said; tick then marks the
// cue or song video as failed. The band's own variant is tried first, then the choice passes the
// folder, file and budget checks.
QString VideoLayer::bundleFilePath(const QString &file, const QString &label)
{
    if (file.isEmpty()) {
        say(QStringLiteral("%1 names no file; the splash holds the wall").arg(label));
        return QString();
    }
    QString chosen = file;
    const auto band = m_variants.constFind(m_setup.bandId);
    if (band != m_variants.constEnd()) {
        const auto variant = band->constFind(file);
        if (variant != band->constEnd()) {
            const QString cleaned = QDir::cleanPath(*variant);
            // The path text is checked before the disk is touched. A variant that fails either
            // check falls back to the file the show names instead of failing the cue.
            if (isInsideShowFolder(cleaned)
                && checkMediaFile(QDir(m_showFolder).absoluteFilePath(cleaned), m_showFolder) == MediaFileCheck::Ok)
                chosen = *variant;
            else
                sayOnce(*variant, QStringLiteral("band \"%1\" has no %2 in this show; playing %3 instead")
                                      .arg(m_setup.bandId, *variant, file));
        }
    }
    // Dots are folded before the check: "clips/../intro.mp4" is judged as "intro.mp4", and
    // "clips/../../intro.mp4" as "../intro.mp4".
    const QString cleaned = QDir::cleanPath(chosen);
    if (!isInsideShowFolder(cleaned)) {
        sayOnce(chosen, QStringLiteral("%1 has an invalid file path \"%2\"; the splash holds the wall").arg(label, chosen));
        return QString();
    }
    const QString path = QDir(m_showFolder).absoluteFilePath(cleaned);
    switch (checkMediaFile(path, m_showFolder)) {
    case MediaFileCheck::Ok:
        break;
    case MediaFileCheck::Missing:
        sayOnce(chosen, QStringLiteral("%1 file is missing (%2); the splash holds the wall").arg(label, chosen));
        return QString();
    case MediaFileCheck::NotRegular:
        sayOnce(chosen, QStringLiteral("%1 file is not a regular file (%2); the splash holds the wall").arg(label, chosen));
        return QString();
    case MediaFileCheck::OutsideFolder:
        sayOnce(chosen, QStringLiteral("%1 file (%2) is a link that leads outside the show folder; the splash holds the wall")
                            .arg(label, chosen));
        return QString();
    }
    QString why;
    if (!pictureWithinBudget(path, &why)) {
        sayOnce(chosen, QStringLiteral("%1 file (%2) is refused: %3; the splash holds the wall").arg(label, chosen, why));
        return QString();
    }
    return path;
}

} // namespace km
