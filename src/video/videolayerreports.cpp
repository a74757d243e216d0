// What the render thread reports back to the layer (clip lengths, failures, cameras without
// pictures), said in plain sentences, and the three texts the player prints: what the wall
// shows, its frame rate and the statistics line.

#include "videolayer.h"

#include "platform/console.h"

#include <QFileInfo>

namespace km {

// The console gets the text through safeText, the log sink gets it as it is, and the sink may be
// unset.
void VideoLayer::say(const QString &text)
{
    errLine("video: %s", safeText(text).constData());
    if (logSink)
        logSink(text);
}

// Gives a cue a name fit for a sentence. An index outside the plan gets a neutral phrase, so
// callers may pass one unchecked; the device is named only if one is on record for the cue.
QString VideoLayer::cueLabel(int cue) const
{
    const QList<VideoCue> &cues = m_plan.cues();
    if (cue < 0 || cue >= cues.size())
        return QStringLiteral("that cue");
    const VideoCue &entry = cues.at(cue);
    if (entry.source == VideoSourceKind::Camera) {
        const auto camera = m_cueCameras.constFind(cue);
        if (camera != m_cueCameras.constEnd())
            return QStringLiteral("the \"%1\" camera (%2)").arg(entry.cameraName, camera->name);
        return QStringLiteral("the \"%1\" camera").arg(entry.cameraName);
    }
    return entry.file;
}

// Reads each slot's status, passes clip lengths to the plan, reports cameras without a picture,
// and takes failed sources down. Failures are handled slot by slot, but the wall is pushed once at
// the end.
void VideoLayer::collectReports()
{
    if (!compositor.isRunning())
        return;
    bool failed = false;
    for (int slot = 0; slot < WallSlotCount; ++slot) {
        const LayerStatus status = compositor.layerStatus(slot);
        ShownLayer &shown = m_shown[slot];
        // A status for an old source, or for a command not applied yet, is not this one's; a
        // slot with nothing put up has nothing to report.
        if (!shown.up || status.what != shown.key)
            continue;
        // The plan needs these lengths: a cue with no duration of its own ends by its clip's
        // length once that is known, and a looping song video wraps its position by it.
        if (status.durationMs > 0) {
            if (slot == SlotSongVideo)
                m_plan.setSongVideoLength(status.durationMs);
            else if (slot == SlotCueA || slot == SlotCueB)
                m_plan.setCueLength(shown.cue, status.durationMs);
        }
        if (shown.camera) {
            const int cue = shown.cue;
            if (!status.waiting.isEmpty()) {
                // The set holds cues whose missing picture has already been reported, so a wait is
                // said once and not on every call. The entry goes when the picture comes, and a
                // later loss is reported again.
                if (cue >= 0 && !m_waitReported.contains(cue)) {
                    m_waitReported.insert(cue);
                    say(QStringLiteral("%1 has no picture for video cue %2: %3. The layer beneath it holds and the "
                                       "camera is tried again every few seconds while the cue is up")
                            .arg(cueLabel(cue))
                            .arg(cue)
                            .arg(status.waiting));
                }
            } else if (cue >= 0) {
                m_waitReported.remove(cue);
            }
        }
        if (!status.failed)
            continue;
        const QString error = status.error.isEmpty() ? QStringLiteral("the decoder refused it") : status.error;
        switch (slot) {
        case SlotSplash:
            // The fallback goes down one step per failure: the first clears the file, so
            // showSplash takes the placeholder; a failed placeholder sets its flag, so showSplash
            // ends at the plain colour.
            if (!m_setup.splashFile.isEmpty()) {
                say(QStringLiteral("the splash file (%1) failed: %2; falling back to the placeholder")
                        .arg(m_setup.splashFile, error));
                m_setup.splashFile.clear();
            } else {
                say(QStringLiteral("the splash placeholder failed: %1").arg(error));
                m_placeholderFailed = true;
            }
            showSplash();
            break;
        case SlotSongVideo:
            // The mark makes slotsAt leave the song video off from now on; clearing the slot alone
            // would let the next answer from the plan put it up again. The file name stays
            // readable for the message.
            m_plan.markSongVideoFailed();
            say(QStringLiteral("this song's video (%1) failed: %2; the splash holds the wall")
                    .arg(m_plan.songVideo().file, error));
            clearSlot(slot);
            m_slots[slot] = offWallSlot(slot);
            break;
        case SlotCueA:
        case SlotCueB: {
            const int cue = shown.cue;
            if (cue >= 0 && cue < m_plan.cues().size()) {
                // A marked cue is passed over by slotsAt, so an older cue still in force can take
                // its place on the wall.
                m_plan.markCueFailed(cue);
                say(QStringLiteral("video cue %1 (%2) failed: %3; the layer beneath it holds that slot")
                        .arg(cue)
                        .arg(cueLabel(cue), error));
            }
            clearSlot(slot);
            m_slots[slot] = offWallSlot(slot);
            break;
        }
        case SlotOverlay:
            // The message needs the file name, so it comes before the name is cleared; syncOverlay
            // then finds no overlay file set.
            say(QStringLiteral("the overlay (%1) failed: %2; the wall runs without it").arg(m_setup.overlay.file, error));
            m_setup.overlay.file.clear();
            syncOverlay();
            break;
        // The continue belongs to the loop, not the switch, so a failed page does not set the flag
        // and causes no push.
        default:
            // The page's health comes from the web engine's helper instead.
            continue;
        }
        failed = true;
    }
    if (failed) {
        pushLayers();
        layerName();
    }
}

// Picks what the wall text should name, as a cue index or one of the kWallText values, and
// rebuilds the text only when that choice differs from the last one.
void VideoLayer::layerName()
{
    int showing = kWallTextSplash;
    if (!compositor.isRunning()) {
        showing = kWallTextIdle;
    } else {
        const WallSlotState &a = m_slots[SlotCueA];
        const WallSlotState &b = m_slots[SlotCueB];
        // A cue at level 0, as at the first moment of its fade-in, is not named yet; the text
        // stays with what lies beneath.
        const bool aShows = a.on && a.level > 0;
        const bool bShows = b.on && b.level > 0;
        int top = -1;
        // With both up, the higher order is drawn on top and gives the name: A at 3 and B at 4
        // names B's cue.
        if (aShows && bShows)
            top = a.order < b.order ? b.cue : a.cue;
        else if (aShows)
            top = a.cue;
        else if (bShows)
            top = b.cue;
        // This bounds check also covers the last branch below, which reads the cue with no check
        // of its own.
        if (top >= 0 && top < m_plan.cues().size())
            showing = top;
        else if (m_slots[SlotSongVideo].on)
            showing = kWallTextSongVideo;
    }
    if (showing == m_wallTextFor)
        return;
    m_wallTextFor = showing;
    if (showing == kWallTextIdle) {
        wallText = QStringLiteral("idle");
    } else if (showing == kWallTextSplash) {
        wallText = QStringLiteral("splash");
    } else if (showing == kWallTextSongVideo) {
        wallText = QStringLiteral("song video (%1)").arg(QFileInfo(m_plan.songVideo().file).fileName());
    } else {
        const VideoCue &cue = m_plan.cues().at(showing);
        if (cue.source == VideoSourceKind::Camera)
            wallText = QStringLiteral("cue %1 (%2 camera)").arg(showing).arg(cue.cameraName);
        else
            wallText = QStringLiteral("cue %1 (%2)").arg(showing).arg(QFileInfo(cue.file).fileName());
    }
}

QString VideoLayer::fpsText() const
{
    if (!compositor.isRunning())
        return QString();
    const CompositorStats stats = compositor.stats();
    // One frame gives no interval to average, and the negated comparison also turns away NaN. An
    // average of 16.67 ms reads "60 fps".
    if (stats.frames <= 1 || !(stats.frameMsAvg > 0))
        return QString();
    return QStringLiteral("%1 fps").arg(1000.0 / stats.frameMsAvg, 0, 'f', 0);
}

QString VideoLayer::statsLine() const
{
    if (!compositor.isRunning())
        return QString();
    const CompositorStats stats = compositor.stats();
    // An average of 0, before there is anything to measure, prints as 0.0 instead of dividing by
    // zero; 16 ms prints as 62.5.
    const double fps = stats.frameMsAvg > 0 ? 1000.0 / stats.frameMsAvg : 0.0;
    QString line = QStringLiteral("video wall: %1 fps, %2 layer%3 up")
                       .arg(fps, 0, 'f', 1)
                       .arg(stats.layersDrawn)
                       .arg(stats.layersDrawn == 1 ? QString() : QStringLiteral("s"));
    // The compositing and waiting times are added only when the compositor timed its frames, and
    // late frames only when it has an interval to hold them against.
    if (stats.timed)
        line += QStringLiteral(", %1 ms compositing, %2 ms waiting on sources")
                    .arg(stats.compositingMsAvg, 0, 'f', 2)
                    .arg(stats.sourcesMsAvg, 0, 'f', 2);
    if (stats.intervalMs > 0)
        line += QStringLiteral(", %1 late frame%2")
                    .arg(stats.lateFrames)
                    .arg(stats.lateFrames == 1 ? QString() : QStringLiteral("s"));
    line += QStringLiteral(" (%1 frames on %2)").arg(stats.frames).arg(compositor.glVersionText());
    return line;
}

} // namespace km
