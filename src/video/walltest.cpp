/*
 * Plays a freshly written film on a private VideoLayer for a fixed time and turns the compositor's
 * counters into log lines and, unless the run is cut short, a verdict. start() writes the film,
 * brings the layer up and arms a timer; the timer, stop() and a press on the wall's window all
 * lead to finish(), which reads the counters, drops the layer, deletes the film and calls done.
 * m_layer doubles as the running flag.
 */
#include "walltest.h"

#include "videolayer.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>

namespace km {

namespace {

// A full run is longer than the film, so the film has to loop to fill it: 4 s of film, then about
// 2 s of its second pass.
constexpr int kFilmSeconds = 4;
constexpr int kRunSeconds = 6;

} // namespace

WallTest::WallTest(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &WallTest::finish);
}

WallTest::~WallTest()
{
    // The callbacks go before the layer, so that lines it logs while it is torn down are dropped
    // by say(). Deleting a running test thus gives no report and no done.
    m_timer.stop();
    m_log = nullptr;
    m_done = nullptr;
    m_layer.reset();
    removeFilm();
}

void WallTest::say(const QString &line) const
{
    if (m_log)
        m_log(line);
}

void WallTest::removeFilm()
{
    if (!m_filmPath.isEmpty())
        QFile::remove(m_filmPath);
    m_filmPath.clear();
    m_filmFolder.reset(); // the private folder goes with it
}

bool WallTest::start(const WallTestPlace &place, const WallTestFilm &film, Log log, Done done)
{
    m_log = std::move(log);
    m_done = std::move(done);
    say(QStringLiteral("wall test: button pressed"));
    if (m_layer) {
        say(QStringLiteral("wall test: already running"));
        return false;
    }
    if (place.folder.isEmpty() || !film.writer) {
        say(QStringLiteral("wall test: this build has nowhere to write a test film"));
        return false;
    }
    m_filmDescription = film.description;
    const QString name = QStringLiteral("wall-test.") + film.suffix;
    // A folder of our own: a fixed name in a shared folder could be someone else's link.
    m_filmFolder = std::make_unique<QTemporaryDir>(QDir(place.folder).filePath(QStringLiteral("kelmarra-wall-test-XXXXXX")));
    QElapsedTimer writing;
    writing.start();
    QString error;
    bool written = false;
    // If the folder could not be made, m_filmPath stays empty and removeFilm() has only the folder
    // object to drop.
    if (m_filmFolder->isValid()) {
        m_filmPath = m_filmFolder->filePath(name);
        written = film.writer(m_filmPath, kFilmSeconds, &error);
    } else {
        error = QStringLiteral("could not write %1").arg(QDir(place.folder).filePath(name));
    }
    if (!written) {
        say(QStringLiteral("wall test: could not write the test film: %1").arg(error));
        removeFilm();
        return false;
    }
    say(QStringLiteral("wall test: wrote a %1 s %2 film in %3 ms").arg(kFilmSeconds).arg(film.description).arg(writing.elapsed()));

    VideoLayerSetup setup;
    setup.windowed = place.windowed;
    setup.screen = place.screen;
    setup.bandName = QStringLiteral("Kelmarra");
    setup.splashFile = m_filmPath;
    setup.splashLoop = true;
    setup.splashFit = PictureFit::Fit;
    setup.fadeMs = 400;
    setup.splashFadeMs = -1;
    setup.timing = true;
    setup.glEs = false;
    setup.cameraWarmupMs = 3000;
    m_layer = std::make_unique<VideoLayer>(m_filmFolder->path(), setup);
    m_layer->logSink = [this](const QString &line) { say(QStringLiteral("wall test: %1").arg(line)); };
    if (!m_layer->start(&error)) {
        say(QStringLiteral("wall test: the wall would not come up: %1").arg(error));
        m_layer.reset();
        removeFilm();
        return false;
    }
    say(QStringLiteral("wall test: up %1 (%2); colour bars, a moving block and a counter for %3 s - tap the picture to stop it")
            .arg(place.where, m_layer->compositor.glVersionText())
            .arg(kRunSeconds));
    if (QWindow *window = m_layer->window())
        window->installEventFilter(this);
    m_stoppedEarly = false;
    // Started once the wall is up, so the time spent writing the film does not count against the
    // frame rate.
    m_run.start();
    m_timer.start(kRunSeconds * 1000);
    return true;
}

void WallTest::stop()
{
    if (!m_layer)
        return;
    m_stoppedEarly = true;
    finish();
}

bool WallTest::eventFilter(QObject *watched, QEvent *event)
{
    if (m_layer && watched == m_layer->window()
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress
            || event->type() == QEvent::TouchBegin)) {
        // Not from inside the window's own event: finishing deletes the window.
        QTimer::singleShot(0, this, [this] {
            // Two quick taps queue two of these calls; the first finishes the run and the second
            // finds no layer. The timer may also get there first.
            if (!m_layer)
                return;
            m_stoppedEarly = true;
            finish();
        });
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void WallTest::finish()
{
    // A run ended by hand leaves the timer armed; without this its timeout could cut a later run
    // short.
    m_timer.stop();
    if (!m_layer)
        return;
    const CompositorStats stats = m_layer->compositor.stats();
    const LayerStatus film = m_layer->compositor.layerStatus(SlotSplash);
    // At least 1, because the rate divides by it: 360 frames in 6000 ms give 60.0 a second.
    const qint64 ms = std::max<qint64>(m_run.elapsed(), 1);
    say(QStringLiteral("wall test: %1 frames in %2 ms (%3/s), %4 late; per frame: sources %5 ms, compositing %6 ms, present %7 ms")
            .arg(stats.frames)
            .arg(ms)
            .arg(double(stats.frames) * 1000.0 / double(ms), 0, 'f', 1)
            .arg(stats.lateFrames)
            .arg(stats.sourcesMsAvg, 0, 'f', 2)
            .arg(stats.compositingMsAvg, 0, 'f', 2)
            .arg(stats.presentMsAvg, 0, 'f', 2));
    // The first match wins. An early stop gets no verdict, since a short run may hold too few
    // frames to judge. Otherwise a loaded film needs at least 10 frames: 9 is a FAIL, 10 a PASS.
    if (m_stoppedEarly)
        say(QStringLiteral("wall test: stopped after %1 ms; the numbers above are for that much of the run").arg(ms));
    else if (film.failed)
        say(QStringLiteral("wall test: FAIL, the decoder refused the film: %1").arg(film.error));
    else if (film.ready && stats.frames > 9)
        say(QStringLiteral("wall test: PASS, %1 x %2 %3 decoded and %4 frames reached the wall")
                .arg(film.size.width())
                .arg(film.size.height())
                .arg(m_filmDescription)
                .arg(stats.frames));
    else if (film.ready)
        say(QStringLiteral("wall test: FAIL, the film loaded (%1 x %2, %3 ms) but only %4 frames reached the wall")
                .arg(film.size.width())
                .arg(film.size.height())
                .arg(film.durationMs, 0, 'f', 0)
                .arg(stats.frames));
    else
        say(QStringLiteral("wall test: FAIL, the film never loaded"));
    // Layer before film, so that the file is not deleted under its player; done comes last, when
    // isRunning() already says false.
    m_layer.reset();
    removeFilm();
    if (m_done)
        m_done();
}

QStringList WallTest::screensText()
{
    QStringList lines;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        const QScreen *screen = screens.at(i);
        const QString name = screen->name().isEmpty() ? QStringLiteral("Screen %1").arg(i + 1) : screen->name();
        // The geometry is in device-independent pixels: a 3840 pixel wide screen with a device
        // pixel ratio of 2 is listed as 1920.
        lines << QStringLiteral("%1  %2 x %3").arg(name).arg(screen->geometry().width()).arg(screen->geometry().height());
    }
    return lines;
}

} // namespace km
