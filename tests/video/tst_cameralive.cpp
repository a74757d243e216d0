/*
 * Runs a CameraSource through opening, delivery, loss, retry and failure, using generated
 * pictures, a one-second clip and paths that do not exist. Most tests make an OpenGL context
 * current, open the source, start it from urlSpec() and let pump() call update() until a condition
 * holds. The context has to come before open(), and it is declared before the source so that the
 * source is destroyed while the context is still there. The last test goes through a Compositor
 * and its layer commands instead.
 */
#include "glcontext.h"
#include "walltest.h"

#include "video/camerasource.h"
#include "video/mpvsource.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace km;

namespace {

// Updates the source every 5 ms until done says so or timeoutMs pass; true when done did.
// Updates the source until done holds. When lastUpdate is given, it is started again just before
// each update, so that once done holds it runs from before whatever that update saw.
bool pump(CameraSource &source, QSize target, const std::function<bool()> &done, int timeoutMs,
          QElapsedTimer *lastUpdate = nullptr)
{
    // The time limit is checked only between updates, so one slow update can overrun it. With a
    // limit of 0 the source is not updated at all.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (lastUpdate)
            lastUpdate->start();
        source.update(target);
        // Checked straight after the update, before any waiting, so the caller sees the state
        // which that very update left behind.
        if (done())
            return true;
        // qWait() runs the event loop meanwhile, so queued events are still handled.
        QTest::qWait(5);
    }
    return false;
}

LayerSpec urlSpec(const QString &url, bool retry = true, double retryMs = 3000)
{
    LayerSpec spec;
    spec.file = url;
    spec.capture.retry = retry;
    spec.capture.retryMs = retryMs;
    return spec;
}

} // namespace

// A live camera without a camera: libavdevice's lavfi input stands in for one, and a short
// clip for a cable that is pulled.
class TestCameraLive : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip;
    // Why the clip could not be made; empty when it was. The tests that need the clip skip with
    // this text.
    QString m_noClip;

private slots:
    void initTestCase()
    {
        // Without a display the tests skip themselves, so the clip would be made for nothing.
        if (!km::test::haveGui())
            return;
        m_clip = m_dir.filePath(QStringLiteral("one-second.mkv"));
        m_noClip = km::test::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                         QStringLiteral("testsrc=size=320x240:rate=25:duration=1"), QStringLiteral("-c:v"),
                                         QStringLiteral("mpeg4"), m_clip});
    }

    void openAndPoint()
    {
        KM_SKIP_UNLESS_GUI();
        // With an empty name, describe() falls back to "camera", and the error below uses the same
        // word.
        CameraSource unopened {QString()};
        QCOMPARE(unopened.describe(), QStringLiteral("camera"));
        QString error;
        QVERIFY(!unopened.open(&error)); // no context on this thread yet
        QCOMPARE(error, QStringLiteral("no OpenGL context for camera"));
        CameraDevice device;
        device.number = 0;
        device.name = QStringLiteral("HD Webcam");
        device.path = QStringLiteral("/dev/video0");
        device.api = CameraApiVideo4Linux;
        // Before a successful open() the call is refused without marking the source as failed, so
        // it can still be opened later.
        QVERIFY(!unopened.setCamera(device, CameraSettings())); // not opened
        QVERIFY(!unopened.hasFailed());

        km::test::TestContext gl;
        QVERIFY(gl.make());
        CameraSource source(QStringLiteral("layer 3"));
        QVERIFY2(source.open(&error), qPrintable(error));
        // Open but without a camera yet: this counts neither as waiting nor as failed.
        QCOMPARE(source.waitingReason(), QString());
        // On an opened source an unusable API is a lasting failure and not a wait, since trying
        // again could not help. The device's name is taken over all the same and appears in
        // describe().
        device.api = CameraApiNone;
        QVERIFY(!source.setCamera(device, CameraSettings()));
        QVERIFY(source.hasFailed());
        QCOMPARE(source.lastError(), QStringLiteral("this build has no way to open a camera on this platform"));
        QCOMPARE(source.waitingReason(), QString()); // failed, not waiting
        QCOMPARE(source.describe(), QStringLiteral("layer 3 (HD Webcam)"));
        QVERIFY(!source.update(QSize(640, 360)));
    }

    void lavfiDeliversPictures()
    {
        KM_SKIP_UNLESS_GUI();
        km::test::TestContext gl;
        QVERIFY(gl.make());
        CameraSource source(QStringLiteral("preview"));
        QString error;
        QVERIFY2(source.open(&error), qPrintable(error));
        QVERIFY(source.start(urlSpec(QStringLiteral("av://lavfi:testsrc=size=640x480:rate=30"))));
        // 45 pictures at 30 a second take about 1.5 s, enough for a steady interval; the 15 s
        // limit leaves room for a slow start.
        QVERIFY2(pump(source, QSize(1920, 1080), [&] { return source.frames() >= 45; }, 15000),
                 qPrintable(source.lastError()));
        QVERIFY(source.firstPictureMs() > 0);
        // 33 ms on a quiet machine: paced at the camera's rate, not flat out; how evenly is for
        // the machine's load to say.
        QVERIFY2(source.frameIntervalMs() > 25 && source.frameIntervalMs() < 150,
                 qPrintable(QString::number(source.frameIntervalMs())));
        // Three sizes are compared: what the camera sends, what the source says it draws into, and
        // what the driver holds for the texture.
        QCOMPARE(source.size(), QSize(640, 480));
        QCOMPARE(source.framebufferSize(), QSize(640, 480)); // never enlarged
        QCOMPARE(gl.textureSize(source.texture()), QSize(640, 480));
        QVERIFY(source.isLive());
        QCOMPARE(source.waitingReason(), QString());
        QCOMPARE(source.retries(), 0);
        // stop() gives up the picture at once, without another update. The size goes back to -1 x
        // -1, not to 0 x 0.
        source.stop();
        QCOMPARE(source.texture(), 0u);
        QVERIFY(!source.isReady());
        QCOMPARE(source.size(), QSize(-1, -1));
    }

    void bigCameraFitsTheTarget_data()
    {
        // The picture is scaled by the smaller of the two side ratios, and by no more than 1. For
        // 960 x 1080 the ratios are 960/1920 = 0.5 and 1080/1080 = 1, so 1920 x 1080 becomes 960 x
        // 540. For the 4K wall both ratios are 2, so it stays at 1920 x 1080.
        QTest::addColumn<QSize>("target");
        QTest::addColumn<QSize>("framebuffer");
        QTest::newRow("720p wall") << QSize(1280, 720) << QSize(1280, 720);
        QTest::newRow("4K wall") << QSize(3840, 2160) << QSize(1920, 1080);
        QTest::newRow("narrow wall") << QSize(960, 1080) << QSize(960, 540);
    }

    void bigCameraFitsTheTarget()
    {
        KM_SKIP_UNLESS_GUI();
        QFETCH(QSize, target);
        QFETCH(QSize, framebuffer);
        km::test::TestContext gl;
        QVERIFY(gl.make());
        CameraSource source(QStringLiteral("layer 0"));
        QString error;
        QVERIFY2(source.open(&error), qPrintable(error));
        QVERIFY(source.start(urlSpec(QStringLiteral("av://lavfi:testsrc=size=1920x1080:rate=30"))));
        QVERIFY2(pump(source, target, [&] { return source.frames() >= 2; }, 15000), qPrintable(source.lastError()));
        // The size reported for the camera is its own, whatever the target; only the framebuffer
        // follows the wall.
        QCOMPARE(source.size(), QSize(1920, 1080));
        QCOMPARE(source.framebufferSize(), framebuffer);
        QCOMPARE(gl.textureSize(source.texture()), framebuffer);
    }

    void lossAndRetry()
    {
        KM_SKIP_UNLESS_GUI();
        if (!m_noClip.isEmpty())
            QSKIP(qPrintable(m_noClip));
        km::test::TestContext gl;
        QVERIFY(gl.make());
        CameraSource source(QStringLiteral("layer 1"));
        QString error;
        QVERIFY2(source.open(&error), qPrintable(error));
        // Short enough to keep the test quick, long enough to be told from a retry made at once.
        const double retryMs = 700;
        QVERIFY(source.start(urlSpec(m_clip, true, retryMs)));
        QVERIFY2(pump(source, QSize(640, 360), [&] { return source.frames() > 0; }, 10000), qPrintable(source.lastError()));
        QCOMPARE(source.waitingReason(), QString());
        // The clip ends: the camera has stopped, and it is tried again no sooner than retryMs,
        // counted from before the update that saw the stop (a busy machine may hold the test up
        // between that update and its next line).
        QElapsedTimer sinceStop;
        QVERIFY(pump(source, QSize(640, 360), [&] { return !source.waitingReason().isEmpty(); }, 10000, &sinceStop));
        QCOMPARE(source.waitingReason(), QStringLiteral("the camera stopped sending pictures"));
        // The last picture is dropped while the source waits, so a frozen image does not pass for
        // a live one. It is not ready, yet not failed either, because a retry is still to come.
        QCOMPARE(source.texture(), 0u);
        QVERIFY(!source.isReady());
        QVERIFY(!source.hasFailed());
        // The stop itself does not count; the number rises only when the camera is tried again.
        QCOMPARE(source.retries(), 0);
        QVERIFY(pump(source, QSize(640, 360), [&] { return source.retries() == 1; }, 10000));
        QVERIFY2(sinceStop.elapsed() >= retryMs, qPrintable(QString::number(sinceStop.elapsed())));
        // The retry loads it again and pictures come back.
        QVERIFY(pump(source, QSize(640, 360), [&] { return source.texture() != 0; }, 10000));
        QCOMPARE(source.waitingReason(), QString());
        // lastError() keeps the last problem after the recovery. To learn whether the camera is
        // out now, ask waitingReason(), which is empty again.
        QCOMPARE(source.lastError(), QStringLiteral("the camera stopped sending pictures"));
    }

    void endsWithoutRetry()
    {
        KM_SKIP_UNLESS_GUI();
        if (!m_noClip.isEmpty())
            QSKIP(qPrintable(m_noClip));
        km::test::TestContext gl;
        QVERIFY(gl.make());
        CameraSource source(QStringLiteral("layer 1"));
        QString error;
        QVERIFY2(source.open(&error), qPrintable(error));
        QVERIFY(source.start(urlSpec(m_clip, false)));
        // The same end of clip as in lossAndRetry(), but with retry off it becomes a failure
        // instead of a wait.
        QVERIFY(pump(source, QSize(640, 360), [&] { return source.hasFailed(); }, 10000));
        QVERIFY(!source.update(QSize(640, 360)));
        // Time passing changes nothing after a failure: the next update still returns false and no
        // retry is counted.
        QTest::qWait(300);
        QVERIFY(!source.update(QSize(640, 360)));
        QVERIFY(source.hasFailed());
        QCOMPARE(source.retries(), 0);
        QCOMPARE(source.lastError(), QStringLiteral("the camera stopped sending pictures"));
    }

    void missingCamera_data()
    {
        QTest::addColumn<bool>("retry");
        QTest::newRow("retry on: waits") << true;
        QTest::newRow("retry off: fails") << false;
    }

    void missingCamera()
    {
        KM_SKIP_UNLESS_GUI();
        QFETCH(bool, retry);
        km::test::TestContext gl;
        QVERIFY(gl.make());
        CameraSource source(QStringLiteral("layer 2"));
        QString error;
        QVERIFY2(source.open(&error), qPrintable(error));
        // Nothing exists at this path, so each attempt fails and no picture ever arrives.
        QVERIFY(source.start(urlSpec(m_dir.filePath(QStringLiteral("no-such-camera")), retry, 200)));
        QVERIFY(pump(source, QSize(640, 360), [&] { return !source.lastError().isEmpty(); }, 10000));
        const QString problem = source.lastError();
        // Only the fixed opening and the closing bracket are compared, because the cause given
        // between the brackets can differ from one system to another.
        QVERIFY2(problem.startsWith(QStringLiteral("the camera did not answer. It may be switched off or unplugged, or "
                                                   "another program may have it open (")),
                 qPrintable(problem));
        QVERIFY(problem.endsWith(QLatin1Char(')')));
        // The problem is the same in both rows. The retry setting alone decides whether it is
        // reported as a wait, with the problem as its reason, or as a failure with no waiting
        // reason.
        QCOMPARE(source.hasFailed(), !retry);
        QCOMPARE(source.waitingReason(), retry ? problem : QString());
        if (retry) // tried again every 200 ms for as long as it is missing
            QVERIFY(pump(source, QSize(640, 360), [&] { return source.retries() >= 2; }, 10000));
    }

    // On the wall: a Camera command points the slot at its camera, and a second one changes
    // camera on the same player.
    void wallSlotChangesCamera()
    {
        KM_SKIP_UNLESS_GUI();
        Compositor wall;
        QString error;
        QVERIFY2(km::test::startWall(wall, QSize(320, 180), CompositorSetup(), &error), qPrintable(error));
        wall.setLayerLooks({km::test::shownLook()});
        LayerCommand command;
        command.kind = LayerCommand::Camera;
        command.spec.camera.number = 0;
        command.spec.camera.name = QStringLiteral("Drum Cam");
        // A device path inside the temporary folder, where no such file is made, so the outcome
        // does not depend on cameras attached to the machine.
        command.spec.camera.path = m_dir.filePath(QStringLiteral("video7"));
        command.spec.camera.api = CameraApiVideo4Linux;
        command.spec.file = CameraSource::cameraUrl(command.spec.camera);
        // The counter covers the whole process and earlier tests have made players too, so only
        // the difference from here on says anything.
        const int players = MpvSource::playersMade();
        wall.setLayer(command);
        QTRY_VERIFY_WITH_TIMEOUT(wall.layerStatus(0).waiting.startsWith(QStringLiteral("the camera did not answer.")), 30000);
        QCOMPARE(wall.layerStatus(0).what, command.spec.file); // the capture URL names the status
        QVERIFY(!wall.layerStatus(0).failed); // it is tried again
        command.spec.camera.name = QStringLiteral("Crowd Cam");
        command.spec.camera.path = m_dir.filePath(QStringLiteral("video8"));
        command.spec.file = CameraSource::cameraUrl(command.spec.camera);
        wall.setLayer(command);
        // Waits for the new URL before looking at the waiting text. Both cameras give the same
        // opening words, so the first one's message could otherwise pass for the second one's.
        QTRY_COMPARE(wall.layerStatus(0).what, command.spec.file);
        QTRY_VERIFY_WITH_TIMEOUT(wall.layerStatus(0).waiting.startsWith(QStringLiteral("the camera did not answer.")), 30000);
        // One player for two commands: the first made it and the second pointed the same one at
        // another camera.
        QCOMPARE(MpvSource::playersMade(), players + 1);
    }
};

KM_TEST(TestCameraLive, "tst_cameralive")
#include "tst_cameralive.moc"
