#include "walltest.h"

#include "video/coloursource.h"
#include "video/imagesource.h"
#include "video/pacedsource.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

using namespace km;
using km::test::readFrame;
using km::test::shownLook;
using km::test::colourCommand;
using km::test::colourText;

Q_DECLARE_METATYPE(km::KeyMode)

namespace {

// A factory command that shows the picture file in the slot through an image source.
LayerCommand pictureCommand(int slot, const QString &file)
{
    LayerCommand command;
    command.kind = LayerCommand::Factory;
    command.slot = slot;
    command.spec.file = file;
    command.spec.factory = [] { return std::make_unique<ImageSource>(QStringLiteral("picture")); };
    return command;
}

bool near(const QColor &got, int r, int g, int b, int slack = 3)
{
    return qAbs(got.red() - r) <= slack && qAbs(got.green() - g) <= slack && qAbs(got.blue() - b) <= slack;
}

double smoothstep(double e0, double e1, double x)
{
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

LayerCommand pacedCommand(double periodMs, bool wait = true)
{
    LayerCommand paced;
    paced.kind = LayerCommand::Paced;
    paced.spec.colour = Qt::red;
    paced.spec.periodMs = periodMs;
    paced.spec.wait = wait;
    return paced;
}

// A source that counts the render thread's looks and has a new picture only when the test
// says so through the wake-up the thread gave it, as libmpv's threads do for a clip.
struct Newsroom {
    std::atomic<int> looks {0};
    std::atomic<bool> news {false};
    std::mutex lock;
    std::function<void()> wake;
    void tell()
    {
        news = true;
        std::lock_guard<std::mutex> held(lock);
        if (wake)
            wake();
    }
};

class NewsSource : public PictureSource {
public:
    NewsSource(std::shared_ptr<Newsroom> room, double lookEveryMs) : m_room(std::move(room)), m_everyMs(lookEveryMs) {}
    QString describe() const override { return QStringLiteral("news"); }
    bool open(QString *) override { return true; }
    bool update(const QSize &) override
    {
        ++m_room->looks;
        m_new = m_room->news.exchange(false);
        return true;
    }
    bool hasNewFrame() const override { return m_new; }
    unsigned texture() const override { return 0; }
    bool isReady() const override { return true; }
    std::int64_t nextLookNs(std::int64_t nowNs) const override
    {
        return m_everyMs > 0 ? nowNs + std::int64_t(m_everyMs * 1e6) : 0;
    }
    void setWakeUp(std::function<void()> wake) override
    {
        std::lock_guard<std::mutex> held(m_room->lock);
        m_room->wake = std::move(wake);
    }

private:
    std::shared_ptr<Newsroom> m_room;
    double m_everyMs;
    bool m_new = false;
};

} // namespace

class TestCompositor : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString solidPicture(const QString &name, QSize size, const QColor &colour)
    {
        QImage picture(size, QImage::Format_ARGB32);
        picture.fill(colour);
        const QString path = m_dir.filePath(name);
        picture.save(path);
        return path;
    }

private slots:
    void startWithoutGui()
    {
        if (km::test::haveGui()) {
            // The test program over again, with a console application object.
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("KM_TEST_NO_GUI"), QStringLiteral("1"));
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("tst_compositor"), QStringLiteral("startWithoutGui")});
            QVERIFY(child.waitForFinished(30000));
            QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());
            return;
        }
        Compositor wall;
        QString error;
        QVERIFY(!wall.start(CompositorSetup(), &error));
        QCOMPARE(error, QStringLiteral("video needs a GUI application"));
        QVERIFY(!wall.isRunning());
        QVERIFY(!wall.window());
    }

    void glVersions()
    {
        KM_SKIP_UNLESS_GUI();
        QString why;
        QVERIFY2(Compositor::probeGl(false, &why), qPrintable(why));
        Compositor wall;
        CompositorSetup setup;
        setup.windowed = true;
        QVERIFY2(wall.start(setup, &why), qPrintable(why));
        QCOMPARE(wall.glVersionText(), QStringLiteral("OpenGL 4.5 core")); // Mesa's llvmpipe
        wall.stop();

        setup.glEs = true;
        QVERIFY2(wall.start(setup, &why), qPrintable(why));
        QVERIFY2(wall.glVersionText().startsWith(QStringLiteral("OpenGL ES 3.")), qPrintable(wall.glVersionText()));
        // The ES shaders draw too.
        wall.setLayerLooks({shownLook()});
        wall.setLayer(colourCommand(0, Qt::red));
        QVERIFY(km::test::waitForPixel(wall, QPoint(10, 10), Qt::red));
    }

    void startSettings_data()
    {
        QTest::addColumn<int>("screen");
        QTest::addColumn<int>("layerCount");
        QTest::addColumn<int>("slotCount");
        QTest::newRow("screen -1, no layers") << -1 << 0 << 1;
        QTest::newRow("screen 99, negative layers") << 99 << -3 << 1;
        QTest::newRow("screen 0, six layers") << 0 << 6 << 6;
    }

    void startSettings()
    {
        KM_SKIP_UNLESS_GUI();
        QFETCH(int, screen);
        QFETCH(int, layerCount);
        QFETCH(int, slotCount);
        Compositor wall;
        CompositorSetup setup;
        setup.windowed = true;
        setup.screen = screen;
        setup.layerCount = layerCount;
        QString why;
        QVERIFY2(wall.start(setup, &why), qPrintable(why));
        QCOMPARE(wall.layerCount(), slotCount);
        const QList<QScreen *> screens = QGuiApplication::screens();
        QCOMPARE(wall.window()->screen(), screen == 0 ? screens.first() : screens.last());
        QCOMPARE(wall.window()->title(), QStringLiteral("Kelmarra Video"));
        QVERIFY(wall.isRunning());
        QVERIFY(wall.start(setup, &why)); // already running: nothing changes
        QCOMPARE(wall.layerCount(), slotCount);
        // Out of range slots are ignored and report the default record.
        wall.setLayer(colourCommand(slotCount, Qt::red));
        wall.setLayer(colourCommand(-1, Qt::red));
        QTest::qWait(50);
        QCOMPARE(wall.layerStatus(slotCount).durationMs, -1.0);
        QCOMPARE(wall.layerStatus(slotCount).size, QSize(-1, -1));
        QCOMPARE(wall.layerStatus(-1).ready, false);
        wall.stop();
        QVERIFY(!wall.isRunning());
        QVERIFY(!wall.window());
        QCOMPARE(wall.pixelSize(), QSize(-1, -1));
        wall.stop(); // twice is harmless
    }

    void frameReadBack()
    {
        KM_SKIP_UNLESS_GUI();
        Compositor wall;
        QString why;
        QVERIFY2(km::test::startWall(wall, QSize(320, 180), CompositorSetup(), &why), qPrintable(why));
        QImage frame;
        QVERIFY(!wall.takeFrameImage(&frame)); // nothing asked for
        wall.requestFrameImage();
        // Nothing changes on the wall, yet the request is answered by the next frame.
        bool taken = false;
        QElapsedTimer clock;
        clock.start();
        while (!(taken = wall.takeFrameImage(&frame)) && clock.elapsed() < 5000)
            QTest::qWait(5);
        QVERIFY(taken);
        QCOMPARE(frame.size(), QSize(320, 180));
        QCOMPARE(frame.pixelColor(5, 5), QColor(0, 0, 0));
        QVERIFY(!wall.takeFrameImage(&frame)); // handed over once
    }

    void order_data()
    {
        QTest::addColumn<int>("orderOfFirst");
        QTest::addColumn<int>("orderOfSecond");
        QTest::addColumn<QColor>("seen");
        QTest::newRow("equal orders: slot order") << 0 << 0 << QColor(0, 0, 255);
        QTest::newRow("-1 below 0") << 0 << -1 << QColor(255, 0, 0);
        QTest::newRow("higher order on top") << 3 << 1 << QColor(255, 0, 0);
    }

    void order()
    {
        KM_SKIP_UNLESS_GUI();
        QFETCH(int, orderOfFirst);
        QFETCH(int, orderOfSecond);
        QFETCH(QColor, seen);
        Compositor wall;
        CompositorSetup setup;
        setup.layerCount = 2;
        QString why;
        QVERIFY2(km::test::startWall(wall, QSize(160, 90), setup, &why), qPrintable(why));
        wall.setLayer(colourCommand(0, Qt::red));
        wall.setLayer(colourCommand(1, Qt::blue));
        wall.setLayerLooks({shownLook(orderOfFirst), shownLook(orderOfSecond)});
        QColor last;
        QVERIFY2(km::test::waitForPixel(wall, QPoint(80, 45), seen, 5000, &last), qPrintable(colourText(last)));
    }

    void opacityAndVisibility_data()
    {
        QTest::addColumn<double>("opacity");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QColor>("seen");
        QTest::addColumn<int>("drawn");
        // Grey over blue: unclamped, 1.7 would push the grey up and pull the blue below zero.
        QTest::newRow("1.7 draws as 1") << 1.7 << true << QColor(128, 128, 128) << 2;
        QTest::newRow("half") << 0.5 << true << QColor(64, 64, 128 + 64) << 2;
        QTest::newRow("0 is not drawn") << 0.0 << true << QColor(0, 0, 255) << 1;
        QTest::newRow("below 0 is not drawn") << -0.5 << true << QColor(0, 0, 255) << 1;
        QTest::newRow("hidden") << 1.0 << false << QColor(0, 0, 255) << 1;
    }

    void opacityAndVisibility()
    {
        KM_SKIP_UNLESS_GUI();
        QFETCH(double, opacity);
        QFETCH(bool, visible);
        QFETCH(QColor, seen);
        QFETCH(int, drawn);
        Compositor wall;
        CompositorSetup setup;
        setup.layerCount = 2;
        QString why;
        QVERIFY2(km::test::startWall(wall, QSize(160, 90), setup, &why), qPrintable(why));
        wall.setLayer(colourCommand(0, Qt::blue));
        wall.setLayer(colourCommand(1, QColor(128, 128, 128)));
        LayerLook top = shownLook(0, opacity);
        top.visible = visible;
        wall.setLayerLooks({shownLook(), top});
        QColor last;
        QVERIFY2(km::test::waitForPixel(wall, QPoint(80, 45), seen, 5000, &last), qPrintable(colourText(last)));
        readFrame(wall);
        QCOMPARE(wall.stats().layersDrawn, drawn);
    }

    void key_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<km::KeyMode>("mode");
        QTest::addColumn<QColor>("seen");
        auto keyed = [](int v) {
            // Worked out here from the key's definition: distance as a share of the square
            // root of 3, smoothstep between tolerance 0.25 and 0.25 + softness 0.1.
            const double x = v / 255.0;
            const double apart = std::sqrt(2 * x * x) / std::sqrt(3.0);
            const double keep = smoothstep(0.25, 0.35, apart);
            return QColor(int(std::lround(v * keep)), int(std::lround(255 * keep)), int(std::lround(v * keep)));
        };
        QTest::newRow("matte removes pure green") << QColor(0, 255, 0) << KeyMatte << QColor(0, 0, 0);
        // (94, 255, 94) lies 0.301 of the largest distance from green: about half stays.
        QTest::newRow("matte at 0.30 keeps about half") << QColor(94, 255, 94) << KeyMatte << keyed(94);
        QTest::newRow("matte at 0.35 keeps it all") << QColor(110, 255, 110) << KeyMatte << QColor(110, 255, 110);
        QTest::newRow("alpha ignores the key colour") << QColor(0, 255, 0) << KeyAlpha << QColor(0, 255, 0);
        QTest::newRow("alpha 128 reads 128 over black") << QColor(255, 255, 255, 128) << KeyAlpha << QColor(128, 128, 128);
        QTest::newRow("none draws half-transparent opaque") << QColor(255, 255, 255, 128) << KeyNone << QColor(255, 255, 255);
        QTest::newRow("unknown mode acts as alpha") << QColor(255, 255, 255, 128) << KeyMode(7) << QColor(128, 128, 128);
    }

    void key()
    {
        KM_SKIP_UNLESS_GUI();
        QFETCH(QColor, colour);
        QFETCH(km::KeyMode, mode);
        QFETCH(QColor, seen);
        QVERIFY2(seen.green() > 100 || seen.green() == 0 || mode != KeyMatte, "half keeps about half");
        Compositor wall;
        QString why;
        QVERIFY2(km::test::startWall(wall, QSize(160, 90), CompositorSetup(), &why), qPrintable(why));
        wall.setLayer(colourCommand(0, colour));
        LayerLook look = shownLook();
        look.key.mode = mode;
        wall.setLayerLooks({look});
        QColor last;
        QVERIFY2(km::test::waitForPixel(wall, QPoint(80, 45), seen, 5000, &last), qPrintable(colourText(last)));
        const QImage frame = readFrame(wall);
        QVERIFY2(near(frame.pixelColor(80, 45), seen.red(), seen.green(), seen.blue(), 3),
                 qPrintable(colourText(frame.pixelColor(80, 45)) + " wanted " + colourText(seen)));
    }

    void fitOnCanvas_data()
    {
        QTest::addColumn<int>("fit");
        QTest::addColumn<QList<QPoint>>("inside");
        QTest::addColumn<QList<QPoint>>("outside");
        // A 1920 x 1080 canvas in 1280 x 1024 is (0, 152, 1280, 720); a 4:3 picture fitted is
        // (160, 152, 960, 720), filled (0, 32, 1280, 960) clipped to the canvas, stretched the canvas.
        QTest::newRow("fit") << int(FitContain) << QList<QPoint> {{161, 153}, {1118, 870}}
                             << QList<QPoint> {{158, 500}, {1122, 500}, {640, 150}, {640, 873}};
        QTest::newRow("fill") << int(FitCover) << QList<QPoint> {{1, 153}, {1278, 870}}
                              << QList<QPoint> {{640, 150}, {640, 873}, {640, 40}, {640, 985}};
        QTest::newRow("stretch") << int(FitStretch) << QList<QPoint> {{1, 153}, {1278, 870}}
                                 << QList<QPoint> {{640, 150}, {640, 873}};
        QTest::newRow("unknown fits") << 9 << QList<QPoint> {{161, 153}} << QList<QPoint> {{158, 500}};
    }

    void fitOnCanvas()
    {
        KM_SKIP_UNLESS_GUI();
        QFETCH(int, fit);
        QFETCH(QList<QPoint>, inside);
        QFETCH(QList<QPoint>, outside);
        Compositor wall;
        CompositorSetup setup;
        setup.canvasWidth = 1920;
        setup.canvasHeight = 1080;
        QString why;
        QVERIFY2(km::test::startWall(wall, QSize(1280, 1024), setup, &why), qPrintable(why));
        wall.setLayer(pictureCommand(0, solidPicture(QStringLiteral("four-three.png"), QSize(640, 480), Qt::red)));
        LayerLook look = shownLook();
        look.fit = FitMode(fit);
        wall.setLayerLooks({look});
        QVERIFY(km::test::waitForPixel(wall, inside.first(), Qt::red));
        QTRY_COMPARE_WITH_TIMEOUT(wall.layerStatus(0).size, QSize(640, 480), 30000);
        const QImage frame = readFrame(wall);
        for (const QPoint &point : inside)
            QVERIFY2(near(frame.pixelColor(point), 255, 0, 0), qPrintable(colourText(frame.pixelColor(point))));
        for (const QPoint &point : outside)
            QVERIFY2(near(frame.pixelColor(point), 0, 0, 0), qPrintable(colourText(frame.pixelColor(point))));
    }

    void cornerPlacement()
    {
        KM_SKIP_UNLESS_GUI();
        Compositor wall;
        CompositorSetup setup;
        setup.canvasWidth = 1920;
        setup.canvasHeight = 1080;
        QString why;
        QVERIFY2(km::test::startWall(wall, QSize(1920, 1080), setup, &why), qPrintable(why));
        wall.setLayer(pictureCommand(0, solidPicture(QStringLiteral("logo.png"), QSize(400, 200), Qt::green)));
        LayerLook look = shownLook();
        look.placement.corner = CornerTopRight;
        look.placement.sizePercent = 20;
        look.placement.marginPercent = 4;
        wall.setLayerLooks({look});
        // 20 % of 1920 is 384 wide, 192 high; the margin 4 % of 1920 is 76.8 on both axes:
        // (1459.2, 76.8) to (1843.2, 268.8).
        QVERIFY(km::test::waitForPixel(wall, QPoint(1600, 150), Qt::green));
        const QImage frame = readFrame(wall);
        for (const QPoint &point : {QPoint(1460, 78), QPoint(1842, 78), QPoint(1460, 268), QPoint(1842, 268)})
            QVERIFY2(near(frame.pixelColor(point), 0, 255, 0), qPrintable(colourText(frame.pixelColor(point))));
        for (const QPoint &point : {QPoint(1458, 150), QPoint(1844, 150), QPoint(1600, 75), QPoint(1600, 270)})
            QVERIFY2(near(frame.pixelColor(point), 0, 0, 0), qPrintable(colourText(frame.pixelColor(point))));
    }

    void commandsAndStatuses()
    {
        KM_SKIP_UNLESS_GUI();
        Compositor wall;
        CompositorSetup setup;
        setup.layerCount = 3;
        QString why;
        QVERIFY2(km::test::startWall(wall, QSize(160, 90), setup, &why), qPrintable(why));
        // A factory that makes nothing.
        LayerCommand nothing;
        nothing.kind = LayerCommand::Factory;
        nothing.slot = 0;
        nothing.spec.factory = [] { return std::unique_ptr<PictureSource>(); };
        wall.setLayer(nothing);
        // A picture that will not decode fails the slot; a second failure keeps the first error.
        const QString notAPicture = m_dir.filePath(QStringLiteral("not-a-picture.png"));
        QFile file(notAPicture);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("plain text");
        file.close();
        wall.setLayer(pictureCommand(1, notAPicture));
        // A camera that this build cannot open takes the slot and fails it with the reason.
        wall.setLayer(colourCommand(2, Qt::blue));
        LayerCommand camera;
        camera.kind = LayerCommand::Camera;
        camera.slot = 2;
        camera.spec.camera.number = 0;
        camera.spec.camera.name = QStringLiteral("Studio Cam");
        camera.spec.file = QStringLiteral("av://studio-cam"); // the capture URL the layer would give
        wall.setLayer(camera);
        wall.setLayerLooks({shownLook(), shownLook(), shownLook()});
        QTRY_VERIFY_WITH_TIMEOUT(wall.layerStatus(0).failed && wall.layerStatus(1).failed && wall.layerStatus(2).failed, 30000);
        QCOMPARE(wall.layerStatus(0).error, QStringLiteral("the source would not be made"));
        QVERIFY2(wall.layerStatus(1).error.startsWith(QStringLiteral("the picture would not open")),
                 qPrintable(wall.layerStatus(1).error));
        QCOMPARE(wall.layerStatus(1).what, notAPicture);
        QCOMPARE(wall.layerStatus(2).what, QStringLiteral("av://studio-cam"));
        QCOMPARE(wall.layerStatus(2).error, QStringLiteral("this build has no way to open a camera on this platform"));
        QVERIFY(km::test::waitForPixel(wall, QPoint(80, 45), Qt::black));

        // A colour command replaces the failed camera and resets the status; Remove resets the
        // picture's slot.
        wall.setLayer(colourCommand(2, Qt::red));
        QVERIFY(km::test::waitForPixel(wall, QPoint(80, 45), Qt::red));
        QTRY_VERIFY_WITH_TIMEOUT(!wall.layerStatus(2).failed, 30000);
        QCOMPARE(wall.layerStatus(2).error, QString());
        LayerCommand remove;
        remove.kind = LayerCommand::Remove;
        remove.slot = 1;
        wall.setLayer(remove);
        QTRY_VERIFY_WITH_TIMEOUT(!wall.layerStatus(1).failed, 30000);
        QCOMPARE(wall.layerStatus(1).error, QString());
    }

    void lookLists()
    {
        KM_SKIP_UNLESS_GUI();
        Compositor wall;
        CompositorSetup setup;
        setup.layerCount = 2;
        QString why;
        QVERIFY2(km::test::startWall(wall, QSize(160, 90), setup, &why), qPrintable(why));
        wall.setLayer(colourCommand(0, Qt::red));
        wall.setLayer(colourCommand(1, Qt::blue));
        // More looks than slots: the first two count.
        wall.setLayerLooks({shownLook(), shownLook(), shownLook()});
        QVERIFY(km::test::waitForPixel(wall, QPoint(80, 45), Qt::blue));
        // Fewer: slot 1 keeps its look.
        wall.setLayerLooks({shownLook(5)});
        QVERIFY(km::test::waitForPixel(wall, QPoint(80, 45), Qt::red));
    }

    void statisticsWithoutVsync_data()
    {
        QTest::addColumn<bool>("timing");
        QTest::newRow("timing") << true;
        QTest::newRow("no timing") << false;
    }

    void statisticsWithoutVsync()
    {
        KM_SKIP_UNLESS_GUI();
        QFETCH(bool, timing);
        Compositor wall;
        CompositorSetup setup;
        setup.timing = timing;
        QString why;
        QVERIFY2(km::test::startWall(wall, QSize(160, 90), setup, &why), qPrintable(why));
        // A source that holds every frame for 200 ms, far over 1.5 intervals of any screen, and
        // far over what drawing the frame takes even on a loaded machine (the source waits only
        // what is left of its period).
        wall.setLayer(pacedCommand(200));
        wall.setLayerLooks({shownLook()});
        QTRY_VERIFY_WITH_TIMEOUT(wall.stats().frames >= 12, 30000);
        const CompositorStats stats = wall.stats();
        QCOMPARE(stats.timed, timing);
        QCOMPARE(stats.layersDrawn, 1);
        QCOMPARE(stats.intervalMs, 0.0);
        QCOMPARE(stats.lateFrames, std::int64_t(0));
        // A frame holds the source's wait for what is left of its 200 ms period, so the average
        // counts it: without it, it would be what drawing takes (a few ms). Not 200 ms each: a
        // pass that a loaded machine starts late leaves the source less to wait in the next.
        // The first frame weighs 0.95 ^ (frames - 1).
        const double floor = (1 - std::pow(0.95, double(stats.frames - 1))) * 100;
        QVERIFY2(stats.frameMsAvg >= floor, qPrintable(QStringLiteral("%1 < %2").arg(stats.frameMsAvg).arg(floor)));
        if (timing) {
            // The paced wait is spent in the sources' update.
            QVERIFY2(stats.sourcesMsAvg > stats.compositingMsAvg,
                     qPrintable(QStringLiteral("%1 <= %2").arg(stats.sourcesMsAvg).arg(stats.compositingMsAvg)));
            QVERIFY(stats.compositingMsAvg > 0);
        } else {
            QCOMPARE(stats.sourcesMsAvg, 0.0);
            QCOMPARE(stats.compositingMsAvg, 0.0);
        }
        QCOMPARE(stats.presentMsAvg, 0.0);
    }

    void lateFramesWithVsync()
    {
        KM_SKIP_UNLESS_GUI();
        Compositor wall;
        CompositorSetup setup;
        setup.windowed = true;
        setup.vsync = true;
        QString why;
        QVERIFY2(wall.start(setup, &why), qPrintable(why));
        // Queued before the window is shown, so the first pass makes the first frame slow.
        LayerCommand slow;
        slow.kind = LayerCommand::Factory;
        slow.spec.factory = [] {
            QThread::msleep(150);
            return std::make_unique<PacedSource>(QColor(Qt::red), 2, false);
        };
        wall.setLayer(slow);
        wall.setLayerLooks({shownLook()});
        // A new picture every 2 ms, drawn once per interval of the display: never late.
        QTRY_VERIFY_WITH_TIMEOUT(wall.stats().frames >= 20, 30000);
        CompositorStats stats = wall.stats();
        const double refresh = wall.window()->screen()->refreshRate();
        QVERIFY(refresh > 1);
        QCOMPARE(stats.intervalMs, 1000.0 / refresh);
        // Not the first, slow as it was; how many others a busy machine makes late is for it to
        // say (bench_compositor has the figure), so only "not every one" is asked.
        qInfo("%lld of %lld frames late", qlonglong(stats.lateFrames), qlonglong(stats.frames));
        QVERIFY2(stats.lateFrames < stats.frames / 2, qPrintable(QString::number(stats.lateFrames)));

        wall.setLayer(pacedCommand(50));
        QTest::qWait(200);
        // Past the frames drawn while the command was on its way.
        const std::int64_t switched = wall.stats().frames;
        QTRY_VERIFY_WITH_TIMEOUT(wall.stats().frames >= switched + 3, 30000);
        const CompositorStats before = wall.stats();
        QTRY_VERIFY_WITH_TIMEOUT(wall.stats().frames >= before.frames + 8, 30000);
        stats = wall.stats();
        // A picture every 50 ms is late for a display that draws every 17: every frame, on a
        // quiet machine. A busy one that draws a frame late draws the next one soon after it,
        // on the source's time, and that one comes within the display's interval; but it
        // follows a late one, so at least every other frame is late.
        const std::int64_t late = stats.lateFrames - before.lateFrames;
        const std::int64_t drawn = stats.frames - before.frames;
        qInfo("%lld of %lld frames of a 50 ms source late", qlonglong(late), qlonglong(drawn));
        QVERIFY2(2 * late >= drawn, qPrintable(QStringLiteral("%1 of %2").arg(late).arg(drawn)));
    }

    // The wall draws when something changes, and no faster than the display (60 a second
    // where it has no rate): an idle wall draws nothing, a look sent again unchanged draws
    // nothing, and a source with a new picture every 2 ms is drawn at the display's rate.
    void drawsOnlyWhatChanges_data()
    {
        QTest::addColumn<bool>("vsync");
        QTest::newRow("vsync") << true;
        QTest::newRow("no vsync") << false;
    }

    void drawsOnlyWhatChanges()
    {
        KM_SKIP_UNLESS_GUI();
        QFETCH(bool, vsync);
        Compositor wall;
        CompositorSetup setup;
        setup.vsync = vsync;
        QString why;
        QVERIFY2(km::test::startWall(wall, QSize(160, 90), setup, &why), qPrintable(why));
        wall.setLayer(colourCommand(0, Qt::blue));
        wall.setLayerLooks({shownLook()});
        QVERIFY(km::test::waitForPixel(wall, QPoint(80, 45), Qt::blue));
        QTest::qWait(200);
        std::int64_t before = wall.stats().frames;
        QTest::qWait(1000);
        QCOMPARE(wall.stats().frames, before);
        wall.setLayerLooks({shownLook()});
        QTest::qWait(300);
        QCOMPARE(wall.stats().frames, before);
        wall.setLayerLooks({shownLook(0, 0.5)});
        QTRY_COMPARE(wall.stats().frames, before + 1);

        const double refresh = vsync ? wall.window()->screen()->refreshRate() : 60.0;
        wall.setLayer(pacedCommand(2, false));
        QTest::qWait(300);
        before = wall.stats().frames;
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(1000);
        const double perSecond = double(wall.stats().frames - before) * 1000.0 / double(clock.elapsed());
        // At most the display's rate, and drawn again and again. How near the display's rate it
        // comes is for the machine's load to say (bench_compositor has the figure).
        QVERIFY2(perSecond <= refresh * 1.05 && perSecond >= 5,
                 qPrintable(QStringLiteral("%1 frames a second at %2 Hz").arg(perSecond).arg(refresh)));
    }

    // The loop rests until a source has news or is due a look it asked for: a source that
    // only wakes the thread is looked at about once a second while nothing happens (not every
    // few milliseconds), its wake-up from another thread gets its picture drawn at once, and
    // one that asks for a look every 50 ms gets about twenty a second.
    void restsUntilASourceHasNews_data()
    {
        QTest::addColumn<double>("lookEveryMs");
        QTest::addColumn<int>("fewestLooks");
        QTest::addColumn<int>("mostLooks");
        QTest::newRow("woken only") << 0.0 << 0 << 3;
        // About twenty on a quiet machine; a busy one decides how many fewer, so only "looked at
        // again and again" is asked here.
        QTest::newRow("a look every 50 ms") << 50.0 << 5 << 22;
    }

    void restsUntilASourceHasNews()
    {
        KM_SKIP_UNLESS_GUI();
        QFETCH(double, lookEveryMs);
        QFETCH(int, fewestLooks);
        QFETCH(int, mostLooks);
        Compositor wall;
        QString why;
        QVERIFY2(km::test::startWall(wall, QSize(160, 90), CompositorSetup(), &why), qPrintable(why));
        auto room = std::make_shared<Newsroom>();
        LayerCommand command;
        command.kind = LayerCommand::Factory;
        command.spec.factory = [room, lookEveryMs] { return std::make_unique<NewsSource>(room, lookEveryMs); };
        wall.setLayer(command);
        wall.setLayerLooks({shownLook()});
        QTRY_VERIFY(room->looks > 0);
        QTest::qWait(300);
        const int looked = room->looks;
        QTest::qWait(1000);
        const int looks = room->looks - looked;
        QVERIFY2(looks >= fewestLooks && looks <= mostLooks, qPrintable(QStringLiteral("%1 looks in a second").arg(looks)));

        for (int told = 0; told < 3; ++told) {
            // Told just after a look, so that the next look is a whole rest away: a picture
            // drawn well before that came from the wake-up, however busy the machine.
            const int seen = room->looks;
            QElapsedTimer waited;
            waited.start();
            while (room->looks == seen && waited.elapsed() < 5000)
                QTest::qWait(2);
            const std::int64_t frames = wall.stats().frames;
            QElapsedTimer since;
            since.start();
            std::thread([room] { room->tell(); }).join();
            QTRY_VERIFY_WITH_TIMEOUT(wall.stats().frames == frames + 1, 30000);
            QVERIFY2(lookEveryMs > 0 || since.elapsed() < 700, qPrintable(QString::number(since.elapsed())));
            QTest::qWait(100);
        }
    }

    void presentOnGuiThread()
    {
        KM_SKIP_UNLESS_GUI();
        // One composition, drawn to the window directly and through the GUI thread's blit.
        auto compose = [this](Compositor &wall) {
            wall.setLayer(colourCommand(0, QColor(0, 0, 255)));
            wall.setLayer(pictureCommand(1, solidPicture(QStringLiteral("corner.png"), QSize(400, 200), Qt::green)));
            LayerLook corner = shownLook(0, 0.5);
            corner.placement.corner = CornerBottomLeft;
            wall.setLayerLooks({shownLook(), corner});
        };
        CompositorSetup setup;
        setup.layerCount = 2;
        setup.timing = true;
        setup.canvasWidth = 1920;
        setup.canvasHeight = 1080;
        QImage direct;
        {
            Compositor wall;
            QString why;
            QVERIFY2(km::test::startWall(wall, QSize(640, 480), setup, &why), qPrintable(why));
            compose(wall);
            QVERIFY(km::test::waitForPixel(wall, QPoint(60, 360), QColor(0, 128, 128)));
            direct = readFrame(wall);
            QCOMPARE(wall.stats().presentMsAvg, 0.0);
        }
        qputenv("KM_PRESENT_MAIN", "1");
        Compositor wall;
        QString why;
        const bool started = km::test::startWall(wall, QSize(640, 480), setup, &why);
        qunsetenv("KM_PRESENT_MAIN");
        QVERIFY2(started, qPrintable(why));
        compose(wall);
        QVERIFY(km::test::waitForPixel(wall, QPoint(60, 360), QColor(0, 128, 128)));
        const QImage blitted = readFrame(wall);
        QCOMPARE(blitted, direct);
        QVERIFY(wall.stats().presentMsAvg > 0);
        wall.stop();
        wall.stop();
    }
};

KM_TEST(TestCompositor, "tst_compositor")
#include "tst_compositor.moc"
