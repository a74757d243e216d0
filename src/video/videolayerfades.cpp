// Beside the song's timeline: the four linear fades (the wall coming up, the song's video
// going down at a stop, the page's opacity and health), the stage app's page on slot 5, and
// the splash on slot 0 with the placeholder that stands in when no splash file is given.

#include "videolayer.h"

#include "mediafile.h"
#include "websource.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace km {

namespace {

// std::clamp would hand NaN straight back, so it is turned into 0 first: an opacity that is not a
// number hides the page.
double clamp01(double value) { return std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0); }

const QColor kNearBlack(10, 10, 12);

} // namespace

// The fade sets out from wherever the value stands, so one that is turned round halfway does not
// jump: at 0.4, a new fade to 1 runs from 0.4 over its full duration.
void VideoLayer::startFade(WallFade &fade, double to, double durationMs)
{
    fade.from = fade.value;
    fade.to = to;
    fade.durationMs = durationMs > 0 ? durationMs : 0;
    fade.clock.start();
    fade.running = fade.durationMs > 0;
    // A fade of no length must land here, because stepFades passes over fades that are not
    // running.
    if (!fade.running)
        fade.value = to;
    if (anyFadeRunning() && !m_fadeTimer.isActive())
        m_fadeTimer.start();
    // One step is taken at once. For a fade of no length it may be the only one, and it pushes the
    // new level and does the clearing after a stop.
    stepFades();
}

bool VideoLayer::anyFadeRunning() const
{
    return m_wallFade.running || m_songFade.running || m_pageOpacityFade.running || m_pageHealthFade.running;
}

void VideoLayer::stopFadeTimerWhenIdle()
{
    if (!anyFadeRunning())
        m_fadeTimer.stop();
}

// Moves the running fades by their own clocks, pushes the levels and, when the last has ended,
// stops the timer and clears up after a stop. Levels come from elapsed time, so a late step loses
// nothing.
void VideoLayer::stepFades()
{
    for (WallFade *fade : {&m_wallFade, &m_songFade, &m_pageOpacityFade, &m_pageHealthFade}) {
        if (!fade->running)
            continue;
        const double ms = double(fade->clock.nsecsElapsed()) / 1e6;
        fade->value = fadeLevel(fade->from, fade->to, fade->durationMs, ms);
        // fadeLevel has already returned the target itself by now, so a fade ends exactly on it.
        if (!(fade->durationMs > 0) || ms >= fade->durationMs)
            fade->running = false;
    }
    updatePageSlot();
    pushLayers();
    // The clearing below waits for all four fades: a page fade that outlasts the song's fade also
    // holds it back.
    if (anyFadeRunning())
        return;
    m_fadeTimer.stop();
    // A stop's fade has ended: the song's video and cues leave the wall.
    if (!m_playing && m_songFade.value <= 0) {
        bool removed = false;
        for (int slot = SlotSongVideo; slot <= SlotCueB; ++slot) {
            if (m_shown[slot].up) {
                clearSlot(slot);
                removed = true;
            }
            if (m_slots[slot].on)
                removed = true;
            m_slots[slot] = offWallSlot(slot);
        }
        // The push above still carried the slots as they were, so a second one is needed, but only
        // if something was really taken down.
        if (removed) {
            layerName();
            pushLayers();
        }
    }
}

// Puts the song's video back to full level with no fade. The running flag must drop before the
// idle check, or the timer would go on for this fade. With m_playing true, stepFades leaves the
// song's slots alone.
void VideoLayer::resetSongLevel()
{
    m_songFade.running = false;
    m_songFade.value = m_songFade.from = m_songFade.to = 1;
    stopFadeTimerWhenIdle();
    m_playing = true;
    m_expectedMs = -1;
    pushLayers();
}

void VideoLayer::fadeOutSongVideo()
{
    const bool wasPlaying = m_playing;
    m_expectedMs = -1;
    // This has to come before startFade: with a stop fade of 0, startFade runs stepFades to the
    // end at once, and that clears the slots only when nothing plays.
    m_playing = false;
    const bool anyUp = m_shown[SlotSongVideo].up || m_shown[SlotCueA].up || m_shown[SlotCueB].up;
    // Nothing is up and nothing was playing, so there is nothing to fade; the level goes back to
    // full rather than staying at 0.
    if (!anyUp && !wasPlaying) {
        m_songFade.running = false;
        m_songFade.value = m_songFade.from = m_songFade.to = 1;
        stopFadeTimerWhenIdle();
        pushLayers();
        layerName();
        return;
    }
    startFade(m_songFade, 0, m_plan.stopFadeMs());
}

void VideoLayer::updatePageSlot()
{
    WallSlotState &page = m_slots[SlotPage];
    page.order = kWallSlotOrder[SlotPage];
    page.on = m_webSlotStarted && m_webVisible;
    // The two levels multiply, so 0.5 opacity at 0.5 health shows 0.25, and either at 0 hides the
    // page. Being kept apart, the asked-for opacity survives a spell of bad health.
    page.level = clamp01(m_pageOpacityFade.value) * clamp01(m_pageHealthFade.value);
}

void VideoLayer::setWebOpacity(double opacity, int fadeMs)
{
    const double target = clamp01(opacity);
    if (fadeMs > 0) {
        startFade(m_pageOpacityFade, target, fadeMs);
    } else {
        m_pageOpacityFade.running = false;
        // from and to follow the value, so no trace of an interrupted fade is left. If the timer
        // still runs, the next stepFades stops it once no fade needs it.
        m_pageOpacityFade.value = m_pageOpacityFade.from = m_pageOpacityFade.to = target;
    }
    updatePageSlot();
    pushLayers();
}

void VideoLayer::setWebHealth(bool up, int fadeMs)
{
    const double target = up ? 1.0 : 0.0;
    if (fadeMs > 0) {
        startFade(m_pageHealthFade, target, fadeMs);
    } else {
        m_pageHealthFade.running = false;
        m_pageHealthFade.value = m_pageHealthFade.from = m_pageHealthFade.to = target;
    }
    updatePageSlot();
    pushLayers();
}

void VideoLayer::setWebVisible(bool visible)
{
    m_webVisible = visible;
    updatePageSlot();
    pushLayers();
}

bool VideoLayer::startWebSlot(const QString &frameMemoryName, const QString &label)
{
    if (frameMemoryName.isEmpty())
        return false;
    // Runs on the render thread: it owns copies of the texts and its own share of the state.
    const std::shared_ptr<WebSourceState> state = webState;
    const QString name = frameMemoryName;
    const QString title = label;
    SourceMaker factory = [name, title, state]() -> std::unique_ptr<PictureSource> {
        return std::make_unique<WebSource>(name, title, state);
    };
    if (!showFactory(SlotPage, factory))
        return false;
    // Set only after the slot has taken the source; until then updatePageSlot keeps the page off,
    // whatever its visibility.
    m_webSlotStarted = true;
    updatePageSlot();
    pushLayers();
    return true;
}

// Tries the splash file, then the placeholder picture, then a plain near-black colour. It can be
// called again after each failure and sets the slot without pushing it, which is left to the
// caller.
void VideoLayer::showSplash()
{
    QString path;
    QString why;
    if (!m_setup.splashFile.isEmpty() && !pictureWithinBudget(m_setup.splashFile, &why)) {
        say(QStringLiteral("the splash file (%1) is refused: %2; falling back to the placeholder")
                .arg(m_setup.splashFile, why));
        // Forgetting the file keeps later calls from checking and reporting it again.
        m_setup.splashFile.clear();
    }
    if (!m_placeholderFailed) {
        path = m_setup.splashFile;
        if (path.isEmpty()) {
            // The placeholder is written once and its path reused; a failed write leaves the path
            // empty, which leads to the plain colour.
            if (m_placeholderPath.isEmpty())
                m_placeholderPath = writeSplashPlaceholder();
            path = m_placeholderPath;
            if (path.isEmpty())
                m_placeholderFailed = true;
        }
    }
    if (path.isEmpty()) {
        showColour(SlotSplash, kNearBlack);
    } else {
        const ShownLayer &shown = m_shown[SlotSplash];
        // A splash already up from the same path is left alone, so a repeated call does not put it
        // up afresh.
        if (!(shown.up && !shown.camera && shown.key == path))
            showClip(SlotSplash, path, 0, m_setup.splashLoop, -1);
    }
    WallSlotState &splash = m_slots[SlotSplash];
    splash.on = true;
    splash.order = kWallSlotOrder[SlotSplash];
    splash.level = 1;
}

QString VideoLayer::writeSplashPlaceholder()
{
    if (!m_scratchFolder.isValid()) {
        say(QStringLiteral("no scratch folder for the splash placeholder: %1").arg(m_scratchFolder.errorString()));
        return QString();
    }
    QImage picture(1920, 1080, QImage::Format_RGB32);
    picture.fill(kNearBlack);
    {
        // The inner block ends the painter before the picture is saved.
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QString text = m_setup.bandName.isEmpty() ? QStringLiteral("Kelmarra") : m_setup.bandName;
        QFont font = painter.font();
        font.setPixelSize(90);
        font.setWeight(QFont::Weight(600));
        font.setLetterSpacing(QFont::AbsoluteSpacing, 9);
        painter.setFont(font);
        const int w = QFontMetrics(font).horizontalAdvance(text);
        // Centres the text: a width of 600 starts at 660, and the line beneath runs from 660 to
        // 1260. The 540 is the text's baseline, not its top.
        const int x = (1920 - w) / 2;
        painter.setPen(QPen(QColor(74, 74, 86)));
        painter.drawText(x, 540, text);
        painter.setPen(QPen(QColor(34, 34, 42)));
        painter.drawLine(x, 585, (1920 + w) / 2, 585);
    }
    const QString path = m_scratchFolder.filePath(QStringLiteral("splash.png"));
    if (!picture.save(path, "PNG")) {
        say(QStringLiteral("could not write the splash placeholder to %1").arg(QFileInfo(path).absoluteFilePath()));
        return QString();
    }
    return path;
}

} // namespace km
