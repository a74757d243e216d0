// The real player's wall against the show clock: a looping clip that carries its frame number
// is read off a virtual display of the test's own while the player is driven on standard input,
// and each reading is set against the song time the player was told to keep. The wall must
// make up the time a clip takes to load, stay in step over many turns of a loop, follow a jump
// and hold still where the lights hold ("at MS").

#include "kmtest.h"
#include "owndisplay.h"
#include "testfiles.h"
#include "../video/frameclock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace km::test;

namespace {

constexpr double kLoopMs = 2000; // the clip's length
// A held picture is the frame it was told, within a tenth of a second (no clock runs there).
constexpr double kAllowedMs = 100;
// How far a running wall's median reading may be from the show clock once it has settled: a
// busy machine adds its own lag to the picture and to the reading, and a lag that load decides
// moves the tail of the readings rather than their middle. How near it keeps on a quiet machine
// (a tenth of a second is where a drummer's hit and the picture start to look apart) is
// bench_videodrift's figure.
constexpr double kInStepMs = 250;
// How much further out the sixth and seventh turns of the loop may be than the first: a clip
// that lost 40 ms a turn would be 200 ms further; a busy machine's lag is the same in both.
constexpr double kDriftMs = 100;
constexpr int kRow = 200; // the middle row of the 640 x 400 display; the clip fills 640 x 360

QByteArray errorText(const char *what, double error, int count, const QString &series)
{
    return QStringLiteral("%1: median error %2 ms over %3 readings; by the half second:%4")
        .arg(QLatin1String(what))
        .arg(error)
        .arg(count)
        .arg(series)
        .toUtf8();
}

} // namespace

class TestWallClock : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void wallKeepsTheShowClock();

private:
    QString m_why;
    OwnDisplay m_xvfb;
    QTemporaryDir m_dir;
    QString m_show;
};

void TestWallClock::initTestCase()
{
    if (!QFileInfo::exists(binaryDir() + QStringLiteral("/tests/km_wallclock"))) {
        m_why = QStringLiteral("km_wallclock was not built (it needs the X11 development files)");
        return;
    }
    QVERIFY(m_dir.isValid());
    m_why = m_xvfb.start(QStringLiteral("640x400x24"));
    if (!m_why.isEmpty())
        return;

    // A ten-minute song whose video is the 2 s frame-numbered clip on a loop, with no fade so
    // every picture reads.
    m_show = m_dir.filePath(QStringLiteral("clock show"));
    QVERIFY(QDir().mkpath(m_show));
    m_why = makeFrameClip(m_show + QStringLiteral("/frames.mp4"), kLoopMs / 1000);
    QFile bundle(m_show + QStringLiteral("/bundle.json"));
    QVERIFY(bundle.open(QIODevice::WriteOnly));
    bundle.write(R"({
  "format_version": 1,
  "rig": {"fixtures": [{"fixture_id": "dim1", "profile_id": "dimmer", "label": "Dimmer 1", "universe": 1,
                        "address": 1, "groups": ["all"]}]},
  "profiles": [{"profile_id": "dimmer", "name": "Dimmer channel", "channels": ["dim"]}],
  "looks": [{"look_id": "full", "name": "Full", "states": {"all": {"color": "#ffffff", "intensity": 1}}}],
  "songs": [{"song_id": "clock", "title": "Clock Song", "song_select": 1,
             "cues": [{"time_ms": 0, "look_id": "full", "duration_ms": 600000}],
             "song_video": {"file": "frames.mp4", "loop": true, "fade_in_ms": 0, "fade_out_ms": 0}}]
})");
}

void TestWallClock::cleanupTestCase() { m_xvfb.stop(); }

// Play from the top for 14 s (seven turns of the loop), jump to 1 s, then hold at 1.5 s.
void TestWallClock::wallKeepsTheShowClock()
{
    if (!m_why.isEmpty())
        QSKIP(qPrintable(m_why));
    QProcess player;
    player.setProcessEnvironment(m_xvfb.playerEnvironment(m_dir.filePath(QStringLiteral("config"))));
    player.start(playerPath(), {m_show, QStringLiteral("--video")});
    QVERIFY(player.waitForStarted(10000));
    // The player runs its show clock once it says its first status line; a busy machine
    // takes seconds to get there, and a "play" sent before would start the clock late.
    QByteArray said;
    QTRY_VERIFY2_WITH_TIMEOUT((said += player.readAllStandardError()).contains("status: "), said.constData(), 30000);
    QTest::qWait(500);

    FrameReader reader;
    QVERIFY(reader.start(m_xvfb.name(), kRow, 10, 28000));
    player.write("play\n");
    const SongClock played {steadyNs(), 0, true};
    QTest::qWait(14000);
    player.write("play 1000\n");
    const SongClock jumped {steadyNs(), 1000, true};
    QTest::qWait(10000);
    player.write("at 1500\n");
    player.waitForBytesWritten(1000); // the reader's wait below runs no event loop
    const SongClock held {steadyNs(), 1500, false};
    const QList<FrameReading> readings = reader.finish(15000);
    player.write("quit\n");
    if (!player.waitForFinished(15000))
        player.kill();

    // The error half a second at a time, for the failure messages.
    QString series;
    for (int at = 0; at < 14000; at += 500) {
        int n = 0;
        series += QStringLiteral(" %1:%2").arg(at).arg(std::lround(medianErrorMs(readings, played, at, at + 500, kLoopMs, &n)));
    }
    // Each window is judged by its median reading and by how far that median moves between the
    // window's halves, both within kInStepMs (judgeWindow): from 4 s after play (the clip's load
    // time is made up by then, also on a busy machine), over the sixth and seventh turns of the
    // loop, and over two seconds after a jump. After a jump the wall seeks, and a busy machine's
    // seeks land late: the two seconds are the first from 3 s after the jump in which the wall has
    // caught up, up to lastToMs.
    struct Window {
        const char *what;
        SongClock clock;
        double fromMs;
        double toMs;
        double lastToMs;
    };
    constexpr int kFewestReadings = 21;
    QList<double> medians;
    for (const Window &window : {Window {"after play", played, 4000, 6000, 6000},
                                 Window {"after six turns of the loop", played, 11000, 14000, 14000},
                                 Window {"after a jump", jumped, 3000, 5000, 10000}}) {
        const double length = window.toMs - window.fromMs;
        WindowVerdict verdict = judgeWindow(readings, window.clock, window.fromMs, window.toMs, kLoopMs);
        for (double from = window.fromMs + 500; !verdict.inStep(kInStepMs, kFewestReadings) && from + length <= window.lastToMs;
             from += 500)
            verdict = judgeWindow(readings, window.clock, from, from + length, kLoopMs);
        qInfo("%s: median %.0f ms from the show clock, moving %.0f ms within the window", window.what, verdict.medianMs,
              verdict.movedMs);
        QVERIFY2(verdict.inStep(kInStepMs, kFewestReadings),
                 errorText(window.what, verdict.medianMs, verdict.count, series)
                     + QByteArray("; moving between the window's halves: ") + QByteArray::number(verdict.movedMs));
        medians.append(verdict.medianMs);
    }
    QVERIFY2(std::abs(medians.at(1) - medians.at(0)) <= kDriftMs, qPrintable(series));
    // Held: every reading from 1 s on shows the picture at 1.5 s, not one that moves on.
    int moved = 0;
    int count = 0;
    for (const FrameReading &reading : readings) {
        const double sinceMs = double(reading.ns - held.anchorNs) / 1e6;
        if (reading.frame < 0 || sinceMs < 1000)
            continue;
        ++count;
        moved += std::abs(frameErrorMs(reading.frame, held.at(reading.ns), kLoopMs)) > kAllowedMs ? 1 : 0;
    }
    QString heldSeries;
    for (int at = 0; at < 4000; at += 500) {
        int n = 0;
        heldSeries += QStringLiteral(" %1:%2").arg(at).arg(std::lround(medianErrorMs(readings, held, at, at + 500, kLoopMs, &n)));
    }
    QVERIFY2(count > 20 && moved == 0, qPrintable(QStringLiteral("%1 of %2 readings moved on while held; by the half second:%3")
                                                      .arg(moved)
                                                      .arg(count)
                                                      .arg(heldSeries)));
}

KM_TEST(TestWallClock, "tst_wallclock")
#include "tst_wallclock.moc"
