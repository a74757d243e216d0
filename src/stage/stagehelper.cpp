/*
 * Starts the web engine process, watches it and replaces it when it fails. begin prepares the
 * frame memory and the channel and calls startEngine; from then on the watchdog reads the counters
 * in the frame memory. Failures meet in engineFailed, which tears the engine down and arms the
 * restart timer, and onRestartDue starts the next one. m_phase decides which of these steps may
 * act, and m_stopped makes late callbacks return at once.
 */
#include "stagehelper.h"

#include "platform/engineleftovers.h"
#include "platform/enginenetwork.h"
#include "platform/framememory.h"
#include "platform/webframeheader.h"
#include "stage/stageoutbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace km {

namespace {

// Limits are tested only on a tick, so a stall of 2000 ms is noticed up to about 250 ms late.
constexpr int kWatchdogMs = 250;
constexpr qint64 kStallMs = 2000;
// A ready engine raises the frame count at least once a second while its page's script
// answers; this long without a rise, the page is stuck even though the engine still talks.
// Kept well above the slowest answer of a busy machine: a wrong restart blanks the page.
constexpr qint64 kStuckMs = 5000;
// Counted from the start of the engine, not from its first message.
constexpr qint64 kReadyMs = 10000;
constexpr int kHealthFadeMs = 250;
// With the kill patience below, a blocking teardown waits at most about 2500 ms for the process.
constexpr int kQuitPatienceMs = 2000;
constexpr int kKillPatienceMs = 500;

// Whether the player itself shows windows. Without one the engine is given Qt's off-screen
// platform: its pictures go to the frame memory, never to a screen, and a display it cannot
// reach would end it at once, start after start.
bool playerHasDisplay()
{
    // inherits also matches classes derived from QGuiApplication, such as QApplication. Without an
    // application object the answer is no display.
    const QCoreApplication *app = QCoreApplication::instance();
    return app && app->inherits("QGuiApplication");
}

// An X display reached over TCP (an SSH forward, "host:10") is out of reach from the engine's
// own network namespace; a local one is a Unix socket with a path, which reaches across.
bool displayOverNetwork()
{
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    // "host:10" gives "host" and counts as remote; ":0" has its colon at 0 and gives an empty
    // host, which counts as local.
    const QByteArray host = colon > 0 ? display.left(colon) : QByteArray();
    return !host.isEmpty() && host != "unix" && !qgetenv("QT_QPA_PLATFORM").startsWith("wayland");
}

} // namespace

// A queued call of begin has to copy its argument, and Qt can do that only for a type it knows, so
// this must run before the first such call.
void registerStageHelperSetup()
{
    qRegisterMetaType<km::StageHelperSetup>("km::StageHelperSetup");
}

StageHelper::StageHelper(QObject *parent)
    : QObject(parent), m_memory(std::make_unique<FrameMemory>()), m_watchdog(this), m_restartTimer(this)
{
    // The timers are the helper's children, so they move to the "stage" thread with it.
    m_watchdog.setInterval(kWatchdogMs);
    connect(&m_watchdog, &QTimer::timeout, this, &StageHelper::onWatchdog);
    m_restartTimer.setSingleShot(true);
    connect(&m_restartTimer, &QTimer::timeout, this, &StageHelper::onRestartDue);
    // now() counts from here unless a test clock is set; an elapsed timer that was never started
    // gives no usable time.
    m_elapsed.start();
}

StageHelper::~StageHelper()
{
    if (!m_stopped)
        shutdownNow();
}

qint64 StageHelper::now() const { return m_clock ? m_clock() : m_elapsed.elapsed(); }

QString StageHelper::phaseName(Phase phase)
{
    switch (phase) {
    case Phase::Absent: return QStringLiteral("absent");
    case Phase::Starting: return QStringLiteral("starting");
    case Phase::Warm: return QStringLiteral("warm");
    case Phase::Live: return QStringLiteral("live");
    case Phase::Stalled: return QStringLiteral("stalled");
    case Phase::Restarting: return QStringLiteral("restarting");
    case Phase::Dead: return QStringLiteral("dead");
    }
    return QString();
}

void StageHelper::setPhase(Phase phase, const QString &detail)
{
    // m_phase begins as Absent, so without the announced flag a first Absent would never be
    // emitted. Repeating the current phase is silent, even with a new detail.
    if (phase == m_phase && m_phaseAnnounced)
        return;
    m_phase = phase;
    m_phaseAnnounced = true;
    emit phaseChanged(phaseName(phase), detail);
}

QString StageHelper::randomToken()
{
    // Eight hex digits, padded with zeros: 0x2f becomes "0000002f".
    return QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

QString StageHelper::freshName() const
{
    // Each call draws a new token, so two names from the same player differ in their last part, as
    // in "kelmarra-web-4242-0000002f".
    return QStringLiteral("kelmarra-web-%1-%2").arg(QCoreApplication::applicationPid()).arg(randomToken());
}

void StageHelper::begin(km::StageHelperSetup setup)
{
    m_setup = setup;
    m_frameWidth = setup.width;
    m_frameHeight = setup.height;

    // What a killed player left behind would otherwise stay until the machine restarts.
    const QString sessionBase = setup.sessionBase.isEmpty() ? QDir::tempPath() : setup.sessionBase;
    removeEngineLeftovers({QStringLiteral("/dev/shm"), QDir::tempPath(), sessionBase},
                          QCoreApplication::applicationPid());

    const EnginePackSearch search = EnginePack::find(setup.engineDir, setup.programFolder, setup.dataFolder);
    for (const QString &problem : search.problems)
        warn(problem);
    // Stored even when it is not valid, because engineFound reads the flag from it.
    m_pack = search.pack;
    if (!m_pack.valid) {
        const QString detail = engineNotInstalledDetail();
        setPhase(Phase::Absent, detail);
        warn(QStringLiteral("%1. The show runs; the app's pages will not appear").arg(detail));
        return;
    }
    // Like the other early returns, this leaves the phase Absent and the watchdog unstarted, and
    // restartRequested then does nothing.
    if (!webframe::sizeAllowed(m_frameWidth, m_frameHeight)) {
        setPhase(Phase::Absent, QStringLiteral("the wall is %1x%2, which is bigger than the app engine will render")
                                    .arg(m_frameWidth)
                                    .arg(m_frameHeight));
        return;
    }
    if (!makeFrameMemory() || !openChannel()) {
        // The memory may have been made before the channel failed, so it is given back here.
        m_memory->release();
        setPhase(Phase::Absent, QStringLiteral("the app engine could not be given a place to write its pictures"));
        return;
    }
    // Later remakes and restarts use this same name, so it is announced from here only.
    emit frameMemoryReady(m_frameMemoryName);
    m_watchdog.start();
    startEngine();
}

bool StageHelper::makeFrameMemory()
{
    m_memory->release();
    m_frameMemoryName = freshName();
    QString error;
    if (!m_memory->make(m_frameMemoryName, m_frameWidth, m_frameHeight, &error)) {
        m_frameMemoryName.clear();
        return false;
    }
    return true;
}

// Open memory is remade in place. Otherwise it is made again under the old name, after the size
// test that begin also applies.
bool StageHelper::remakeFrameMemory()
{
    QString error;
    if (m_memory->isOpen())
        return m_memory->remake(m_frameWidth, m_frameHeight, &error);
    return webframe::sizeAllowed(m_frameWidth, m_frameHeight)
        && m_memory->make(m_frameMemoryName, m_frameWidth, m_frameHeight, &error);
}

// Expects the frame memory and the channel to be there already, since their names go on the
// command line. Each start gets its own session folder and its own QProcess, because the previous
// process may still be ending.
void StageHelper::startEngine()
{
    if (m_stopped || m_pack.executable.isEmpty())
        return;
    const QString base = m_setup.sessionBase.isEmpty() ? QDir::tempPath() : m_setup.sessionBase;
    m_sessionFolder = QDir(base).filePath(freshName());
    QDir().mkpath(m_sessionFolder);

    // The scale is written with three decimals and a point whatever the locale: 1.5 becomes
    // "1.500".
    QStringList arguments {QStringLiteral("--pipe"), m_channelName,
                           QStringLiteral("--shm"), m_frameMemoryName,
                           QStringLiteral("--width"), QString::number(m_frameWidth),
                           QStringLiteral("--height"), QString::number(m_frameHeight),
                           QStringLiteral("--scale"), QString::number(m_setup.scale, 'f', 3),
                           QStringLiteral("--root"), QDir::toNativeSeparators(m_setup.appFolder),
                           QStringLiteral("--session-root"), QDir::toNativeSeparators(m_setup.sessionRoot),
                           QStringLiteral("--app-id"), m_setup.appId,
                           QStringLiteral("--api-version"), QString::number(m_setup.apiVersion),
                           QStringLiteral("--user-data-dir"), QDir::toNativeSeparators(m_sessionFolder),
                           QStringLiteral("--mute"),
                           QStringLiteral("--proto"), QStringLiteral("1")};
    if (m_setup.devTools)
        arguments.append(QStringLiteral("--web-devtools"));

    m_process = new QProcess(this);
    m_process->setProgram(m_pack.executable);
    m_process->setArguments(arguments);
    m_process->setWorkingDirectory(QFileInfo(m_pack.executable).absolutePath());
    m_process->setStandardOutputFile(QProcess::nullDevice());
    // The log lies in the session folder, so mkpath has to come first, and tearDown removes the
    // log with the folder.
    m_process->setStandardErrorFile(QDir(m_sessionFolder).filePath(QStringLiteral("engine.log")), QIODevice::Truncate);
    const bool ownNetwork = engineNetworkWall() == EngineNetworkWall::OwnNamespace;
    if (!playerHasDisplay() || (ownNetwork && displayOverNetwork())) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process->setProcessEnvironment(environment);
    }
    if (ownNetwork) {
        // Runs in the child process before the engine's program is loaded, so an engine that
        // cannot enter its namespace never runs. _exit skips the exit handlers that the child
        // inherited from the player.
        m_process->setChildProcessModifier([] {
            if (!enterEngineNetworkNamespace())
                ::_exit(kEngineNoNamespaceExit);
        });
    }
    // The callbacks below capture this pointer, because m_process may be null or belong to a later
    // start by the time they run.
    QProcess *process = m_process;
    connect(process, &QProcess::finished, this,
            [this](int code, QProcess::ExitStatus status) { onProcessFinished(code, status == QProcess::CrashExit); });
    connect(process, &QProcess::started, this, [this, process] {
        m_pid = process->processId();
        reportStats(now());
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // Qt sends no finished signal after FailedToStart, so it is handled here. A crash arrives
        // through finished as well, and handling it here too would report it twice.
        if (error != QProcess::FailedToStart || m_stopped)
            return;
        warn(QStringLiteral("the app engine would not start: %1").arg(process->errorString()));
        engineFailed(QStringLiteral("the engine would not start"));
    });

    ++m_startSerial;
    m_engineReady = false;
    m_lastFrameCount = m_lastSequence = 0;
    m_frameCountMoved = false;
    // All limits count from this moment, so time spent waiting for the restart is not held against
    // the new engine.
    m_lastSignAtMs = m_readySinceMs = m_lastCountAtMs = now();
    // Has to come before start(): on a restart the phase is still Restarting, and engineFailed
    // ignores failures in that phase.
    setPhase(Phase::Starting);
    process->start();
}

void StageHelper::onProcessFinished(int code, bool bySignal)
{
    if (m_stopped)
        return;
    // For an engine ended by a signal QProcess gives the signal's number as its code: said
    // bare, a crash (11) would read as an exit code. Said with the signal's name, a crash is
    // told from a kill, and both from an engine that ended on its own.
    if (bySignal) {
        // Gives the name without "SIG", so 11 reads "signal 11, SIGSEGV". It returns null for a
        // number it does not know, hence the "?".
        const char *name = sigabbrev_np(code);
        engineFailed(QStringLiteral("the engine exited (killed by signal %1, SIG%2)")
                         .arg(code)
                         .arg(QLatin1String(name ? name : "?")));
        return;
    }
    engineFailed(QStringLiteral("the engine exited (%1)").arg(code));
}

void StageHelper::onWatchdog()
{
    // In these phases there is no running engine to judge.
    if (m_stopped || m_phase == Phase::Absent || m_phase == Phase::Restarting || m_phase == Phase::Dead)
        return;
    const qint64 t = now();
    if (m_memory->isOpen() && m_memory->mappedSize() >= sizeof(WebFrameHeader)) {
        const WebFrameHeader &header = *m_memory->header();
        const quint64 frameCount = webframe::loadFrameCount(header);
        const quint64 sequence = webframe::loadSequence(header);
        // Only the sequence dates the last picture. A rise of the frame count alone is a sign of
        // life, but it does not change the reported picture age.
        if (sequence != m_lastSequence)
            m_lastFrameAtMs = t;
        if (frameCount != m_lastFrameCount) {
            m_frameCountMoved = true;
            m_lastCountAtMs = t;
        }
        // The remembered values are replaced only after both tests above have compared against the
        // old ones.
        if (sequence != m_lastSequence || frameCount != m_lastFrameCount) {
            m_lastSequence = sequence;
            m_lastFrameCount = frameCount;
            m_lastSignAtMs = t;
            // The frame count may move first; the phase stays Warm until the sequence has left 0.
            if (m_phase == Phase::Warm && sequence != 0)
                setPhase(Phase::Live);
        }
        // A start time of 0 means that no sample has been taken yet.
        if (m_statsStartMs == 0) {
            m_statsStartMs = t;
            m_statsSequence = qint64(sequence);
        } else if (t - m_statsStartMs > 999) {
            const qint64 grown = qint64(sequence) - m_statsSequence;
            // The sequence counts two steps for each picture: growth from 100 to 220 in 1000 ms is
            // 120 * 0.5 / 1.0 = 60 pictures a second. A sequence that fell, as after a fresh start
            // from 0, gives 0 instead of a negative rate.
            m_fps = grown < 0 ? 0.0 : grown * 0.5 / ((t - m_statsStartMs) / 1000.0);
            m_statsStartMs = t;
            m_statsSequence = qint64(sequence);
            reportStats(t);
        }
    }
    if (m_engineReady) {
        // Exactly 2000 ms still passes. Stalled is announced first and engineFailed then moves on
        // to Restarting, so listeners see both phases.
        if (t - m_lastSignAtMs > kStallMs) {
            setPhase(Phase::Stalled, QStringLiteral("no picture for %1 ms").arg(t - m_lastSignAtMs));
            engineFailed(QStringLiteral("the engine stopped painting"));
        } else if (m_frameCountMoved && t - m_lastCountAtMs > kStuckMs) {
            // The engine still talks but its page no longer lets it paint: a script that
            // never returns. Only an engine that raised the count before is judged by it.
            setPhase(Phase::Stalled, QStringLiteral("the page has not moved for %1 ms").arg(t - m_lastCountAtMs));
            engineFailed(QStringLiteral("the page is stuck"));
        } else {
            // The wall's size is followed only while the engine is ready and has passed both
            // tests.
            checkWall();
        }
    } else if (t - m_readySinceMs > kReadyMs) {
        engineFailed(QStringLiteral("the app did not say it was ready within %1 seconds").arg(kReadyMs / 1000));
    }
}

void StageHelper::reportStats(qint64 t)
{
    // -1 stands for no picture seen yet; a longer age is capped at the largest int.
    const int age = m_lastFrameAtMs > 0 ? int(qMin<qint64>(t - m_lastFrameAtMs, 0x7fffffff)) : -1;
    emit stats(m_pid, m_engineName, m_fps, age, m_restartCount);
}

void StageHelper::checkWall()
{
    if (!m_wallSize)
        return;
    int width = 0;
    int height = 0;
    m_wallSize(&width, &height);
    const qint64 t = now();
    // Changes are taken at least 1000 ms apart. One that comes sooner is not lost: the wall is
    // asked again on a later tick, and the size it has by then is used.
    if (width <= 0 || height <= 0 || (width == m_frameWidth && height == m_frameHeight)
        || t - m_lastWallCheckAtMs <= 999)
        return;
    m_lastWallCheckAtMs = t;
    if (width > webframe::maxWidth || height > webframe::maxHeight) {
        const QString asked = QStringLiteral("%1x%2").arg(width).arg(height);
        // The same oversize request is warned about once. A different one warns again, and an
        // accepted size clears the memory of it.
        if (asked == m_lastOversizeText)
            return;
        m_lastOversizeText = asked;
        warn(QStringLiteral("the wall asked the app to render at %1, which is larger than %2x%3; it keeps %4x%5")
                 .arg(asked)
                 .arg(webframe::maxWidth)
                 .arg(webframe::maxHeight)
                 .arg(m_frameWidth)
                 .arg(m_frameHeight));
        return;
    }
    m_lastOversizeText.clear();
    // Kept in the members so that a later engine start passes the new size on its command line.
    m_frameWidth = width;
    m_frameHeight = height;
    if (!remakeFrameMemory()) {
        warn(QStringLiteral("the app's frame memory could not be remade at %1x%2").arg(width).arg(height));
        return;
    }
    // Sent only after the memory was remade, so the engine does not hear of a size that the memory
    // does not yet have.
    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("width"), StageJson(width));
    body.insert(QStringLiteral("height"), StageJson(height));
    body.insert(QStringLiteral("scale"), StageJson(m_setup.scale));
    sendFrame(QStringLiteral("resize"), body);
}

// The single way into a restart after a failure. A second report for the same engine finds the
// phase Restarting or Dead and returns, so one failure is counted once.
void StageHelper::engineFailed(const QString &reason)
{
    if (m_stopped || m_phase == Phase::Restarting || m_phase == Phase::Dead)
        return;
    emit wallHealth(false, kHealthFadeMs);
    // Set before tearDown, so that a failure raised while the engine is being taken down is
    // ignored.
    setPhase(Phase::Restarting, reason);
    const int failures = m_restarts.noteFailure(now());
    ++m_restartCount;
    // Does not wait for the process, which would hold up the stage thread.
    tearDown(true, false);
    reportStats(now()); // no engine runs now: the reports stop naming the one that failed
    if (failures <= RestartWindow::allowed) {
        const int delay = m_restarts.takeDelay();
        warn(QStringLiteral("%1; restarting it in %2 ms").arg(reason).arg(delay));
        m_restartTimer.start(delay / m_restartDivisor);
        return;
    }
    warn(QStringLiteral("the app engine has restarted %1 times in ten minutes and has been left off. The show "
                        "carries on; type \"app restart\" to try again")
             .arg(failures));
    // No timer is armed on this path, so the engine stays off until restartRequested runs.
    setPhase(Phase::Dead, QStringLiteral("restarted too often; left off"));
}

// Brings back whatever is missing before the start. The memory normally stays open across a
// teardown, but the server is closed each time, so every restart opens a channel again. If either
// cannot be had, the phase becomes Dead and no further attempt is scheduled.
void StageHelper::onRestartDue()
{
    if (m_stopped)
        return;
    if (!m_memory->isOpen()) {
        QString error;
        if (!webframe::sizeAllowed(m_frameWidth, m_frameHeight)
            || !m_memory->make(m_frameMemoryName, m_frameWidth, m_frameHeight, &error)) {
            setPhase(Phase::Dead, QStringLiteral("the app's frame memory could not be remade"));
            return;
        }
    }
    if (!m_server && !openChannel()) {
        setPhase(Phase::Dead, QStringLiteral("the app's command channel could not be reopened"));
        return;
    }
    startEngine();
}

void StageHelper::restartRequested()
{
    if (m_phase == Phase::Absent)
        return;
    // A restart by hand begins with an empty failure window, so earlier failures neither lengthen
    // its delay nor count towards being left off.
    m_restarts.clear();
    // startEngine and onRestartDue both return while this is set.
    m_stopped = false;
    tearDown(true, false);
    reportStats(now());
    setPhase(Phase::Restarting, QStringLiteral("asked for by hand"));
    emit wallHealth(false, kHealthFadeMs);
    if (!m_watchdog.isActive())
        m_watchdog.start();
    // Starting the timer again replaces a back-off delay that is still pending, so a single start
    // follows.
    m_restartTimer.start(0);
}

void StageHelper::appRestarted()
{
    // A running engine reloads its page through the bus; one that is down is started again.
    m_restarts.clear();
    // tearDown sets m_process to null, so Restarting without a process means that the engine is
    // down and waiting for its next start.
    if (m_phase != Phase::Dead && !(m_phase == Phase::Restarting && !m_process))
        return;
    // A fresh engine loads the page anyway; the reload queued for a running one would only
    // load it twice.
    if (m_outbox) {
        // Only "reload" messages are taken out; the others stay queued in their order for the new
        // engine.
        auto &queue = m_outbox->queue;
        queue.erase(std::remove_if(queue.begin(), queue.end(),
                                   [](const StageOutboxMessage &m) { return m.kind == QLatin1String("reload"); }),
                    queue.end());
    }
    restartRequested();
}

// Takes down whatever exists, so it may be called with nothing running. clear wipes the frame
// memory but keeps it open; wait blocks until the process has ended or both patience times are
// used up.
void StageHelper::tearDown(bool clear, bool wait)
{
    if (m_connection) {
        if (m_connection->state() == QLocalSocket::ConnectedState) {
            sendFrame(QStringLiteral("quit"), StageJson::makeObject());
            // abort() below throws away bytes not yet written, so "quit" is pushed out first.
            m_connection->flush();
        }
        // Without this, abort() would report a lost connection to the helper for a close that it
        // made itself.
        disconnect(m_connection, nullptr, this, nullptr);
        m_connection->abort();
        m_connection->deleteLater();
        m_connection = nullptr;
    }
    // Half a message from the old connection must not be joined to the first bytes of the next
    // one.
    m_reader.clear();
    m_engineReady = false;

    if (QProcess *process = m_process) {
        m_process = nullptr;
        // Cut off before terminate(), so that an exit asked for here is not counted as a failure.
        disconnect(process, nullptr, this, nullptr);
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (wait) {
                if (!process->waitForFinished(kQuitPatienceMs)) {
                    process->kill();
                    process->waitForFinished(kKillPatienceMs);
                }
                process->deleteLater();
            } else {
                // The process is the timer's context, so the callback is dropped if the process is
                // deleted earlier. Until it fires, the old engine may run beside the new one for
                // up to 2000 ms.
                QTimer::singleShot(kQuitPatienceMs, process, [process] {
                    if (process->state() != QProcess::NotRunning)
                        process->kill();
                    process->deleteLater();
                });
            }
        } else {
            // Deleted later rather than at once, because this can run inside the process's own
            // finished signal.
            process->deleteLater();
        }
    }
    m_pid = 0;

    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    if (clear && m_memory->isOpen())
        m_memory->clear();
    // QDir takes an empty path as the current folder, so without this test a second teardown would
    // set about removing the working directory.
    if (!m_sessionFolder.isEmpty()) {
        QDir(m_sessionFolder).removeRecursively();
        m_sessionFolder.clear();
    }
}

// Ends the engine for good and blocks until that is done. A repeated call with nothing left to
// release returns at once.
void StageHelper::shutdownNow()
{
    if (m_stopped && !m_process && !m_connection && !m_memory->isOpen())
        return;
    // Set before the teardown, so that callbacks which still arrive return without starting or
    // reporting anything.
    m_stopped = true;
    m_watchdog.stop();
    m_restartTimer.stop();
    tearDown(false, true);
    // Released last, after the wait for the engine that writes into it; that is why tearDown was
    // not asked to clear it.
    m_memory->release();
}

} // namespace km
