/*
 * Runs runCameraTest() with cameras that can give no picture, and checks that it returns 1 with
 * the right text. The call does not return until the preview has ended, so whatever must happen
 * meanwhile is queued on a timer beforehand. Cases that open a window are skipped where there is
 * no display.
 */
#include "walltest.h"

#include "video/camerasource.h"
#include "video/cameratest.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <sys/stat.h>

using namespace km;

namespace {

CameraDevice v4l2Camera(const QString &path)
{
    CameraDevice camera;
    camera.number = 0;
    camera.name = QStringLiteral("Stage Cam");
    camera.path = path;
    camera.api = CameraApiVideo4Linux;
    return camera;
}

// The limit is short, 1500 ms, where a test waits for it to run out, and 10000 ms where something
// else should end the preview first.
CameraTestSetup quietWindow(double stopAfterMs)
{
    CameraTestSetup setup;
    setup.windowed = true;
    setup.quiet = true;
    setup.stopAfterMs = stopAfterMs;
    return setup;
}

// The window is not handed out by runCameraTest(), so it is found by its title; a change to that
// prefix would make this return null and fail the key test.
QWindow *previewWindow()
{
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (window->title().startsWith(QStringLiteral("Kelmarra camera: ")))
            return window;
    return nullptr;
}

} // namespace

class TestCameraTest : public QObject {
    Q_OBJECT

private slots:
    void noCamera()
    {
        QString error;
        QCOMPARE(runCameraTest(CameraDevice(), CameraTestSetup(), &error), 1);
        QCOMPARE(error, CameraSource::noCameraText());
    }

    void missingDeviceEndsAtTheTimeLimit()
    {
        KM_SKIP_UNLESS_GUI();
        QTemporaryDir dir;
        QElapsedTimer clock;
        clock.start();
        QString error;
        QCOMPARE(runCameraTest(v4l2Camera(dir.filePath(QStringLiteral("video9"))), quietWindow(1500), &error), 1);
        // A missing node must not end the preview early: the full limit passes before the error is
        // given.
        QVERIFY(clock.elapsed() >= 1500);
        QVERIFY2(error.startsWith(QStringLiteral("the camera did not answer. It may be switched off or unplugged, or "
                                                 "another program may have it open (")),
                 qPrintable(error));
        QVERIFY(!previewWindow()); // the window is gone
    }

    void cannotOpenCamerasHere()
    {
        KM_SKIP_UNLESS_GUI();
        CameraDevice camera = v4l2Camera(QStringLiteral("/dev/video0"));
        // The path is filled in, so it is the api alone that leaves nothing to open.
        camera.api = CameraApiNone;
        QElapsedTimer clock;
        clock.start();
        QString error;
        QCOMPARE(runCameraTest(camera, quietWindow(10000), &error), 1);
        QCOMPARE(error, QStringLiteral("this build has no way to open a camera on this platform"));
        // The first tick ends it, long before the window's 10 s.
        QVERIFY2(clock.elapsed() < 9000, qPrintable(QString::number(clock.elapsed())));
    }

    void escapeBeforeAnyPicture_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("Q") << int(Qt::Key_Q);
    }

    void escapeBeforeAnyPicture()
    {
        KM_SKIP_UNLESS_GUI();
        QFETCH(int, key);
        // The key is there at the preview loop's first pass, before its first tick: libmpv's own
        // thread has not yet found that the node is no camera, so there is no problem text.
        // On a busy machine libmpv may find that first; then the camera's own problem is the
        // answer, which is right too, and the case is tried again.
        const QString noPicture = QStringLiteral("no picture arrived. Check the cable, and that nothing else on this "
                                                 "machine is holding the camera open.");
        QString error;
        for (int attempt = 0; attempt < 5 && error != noPicture; ++attempt) {
            QTemporaryDir dir;
            const QString fifo = dir.filePath(QStringLiteral("slow"));
            // A fifo is a node that exists but is no video device. Each attempt has a fresh
            // folder, so the name is free and mkfifo() succeeds.
            QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
            bool sent = false;
            // Queued before the blocking call, this fires once the preview handles events.
            // Capturing by reference works because the locals outlive that call.
            QTimer::singleShot(0, [&] {
                if (QWindow *window = previewWindow()) {
                    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
                    QCoreApplication::sendEvent(window, &press);
                    sent = true;
                }
            });
            error.clear();
            QCOMPARE(runCameraTest(v4l2Camera(fifo), quietWindow(10000), &error), 1);
            // Without this check, a run in which no window was found and no key sent could still
            // pass on its error text.
            QVERIFY(sent);
            QVERIFY2(error == noPicture || error.startsWith(QStringLiteral("the camera did not answer.")),
                     qPrintable(error));
        }
        // Either text is accepted within an attempt, but one of the five must end with this one.
        QCOMPARE(error, noPicture);
    }
};

KM_TEST(TestCameraTest, "tst_cameratest")
#include "tst_cameratest.moc"
