/*
 * Drives the colour, paced and still picture sources directly on one OpenGL context, with no wall
 * around them. A source is opened, given its file by start if it shows a picture, and then updated
 * with a target size; hasNewFrame afterwards speaks of that last update alone. The context stays
 * in m_gl from one test to the next, so a test that lets go of it has to make it current again.
 */
#include "glcontext.h"
#include "walltest.h"

#include "video/coloursource.h"
#include "video/flattexture.h"
#include "video/imagesource.h"
#include "video/pacedsource.h"

#include <QTemporaryDir>
#include <QThread>

using namespace km;

class TestPictureSources : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Outlives the sources, which are locals of their tests and are destroyed while it is still
    // there.
    km::test::TestContext m_gl;

    // The first test to call this makes the context and later ones find it there, so it does not
    // matter which of them runs first.
    void needContext()
    {
        if (!km::test::haveGui())
            QSKIP("no display to draw on: run under xvfb-run -a");
        if (!m_gl.context)
            QVERIFY(m_gl.make());
    }

private slots:
    void descriptions()
    {
        QCOMPARE(ColourSource(QColor(255, 0, 0)).describe(), QStringLiteral("colour #ffff0000"));
        QCOMPARE(PacedSource(QColor(255, 0, 0), 33.3, false).describe(),
                 QStringLiteral("paced #ffff0000 every 33.3 ms (polled)"));
        // The colour is written alpha first: 128 is 0x80, hence #800000ff for a half transparent
        // blue.
        QCOMPARE(PacedSource(QColor(0, 0, 255, 128), 40, true).describe(),
                 QStringLiteral("paced #800000ff every 40.0 ms (waited for)"));
        // The period has a floor of 0.1 ms: both 0 and -5 end up there.
        QCOMPARE(PacedSource(Qt::red, 0, false).describe(), QStringLiteral("paced #ffff0000 every 0.1 ms (polled)"));
        QCOMPARE(PacedSource(Qt::red, -5, false).periodMs(), 0.1);
        QCOMPARE(ImageSource(QStringLiteral("logo")).describe(), QStringLiteral("logo"));
    }

    void premultiplied_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QList<int>>("bytes");
        QTest::newRow("opaque red") << QColor(255, 0, 0) << QList<int> {255, 0, 0, 255};
        QTest::newRow("half white") << QColor(255, 255, 255, 128) << QList<int> {128, 128, 128, 128};
        // 200 x 64 / 255 = 50.2, 101 x 64 / 255 = 25.35
        QTest::newRow("quarter") << QColor(200, 101, 0, 64) << QList<int> {50, 25, 0, 64};
        // Without alpha no colour may remain: white left at 255 would still add its light when
        // blended as premultiplied.
        QTest::newRow("transparent") << QColor(255, 255, 255, 0) << QList<int> {0, 0, 0, 0};
    }

    void premultiplied()
    {
        QFETCH(QColor, colour);
        QFETCH(QList<int>, bytes);
        const auto pixel = premultipliedPixel(colour);
        // The inner brackets keep the macro from splitting the list at its commas.
        QCOMPARE((QList<int> {pixel[0], pixel[1], pixel[2], pixel[3]}), bytes);
    }

    void colourFrames()
    {
        needContext();
        ColourSource source(Qt::red);
        QVERIFY(!source.update(QSize(10, 10))); // not opened: no texture
        QString error;
        QVERIFY(source.open(&error));
        QVERIFY(source.isReady());
        QVERIFY(source.update(QSize(10, 10)));
        QVERIFY(source.hasNewFrame());
        // True again although nothing changed: the result says that there is a picture to draw,
        // hasNewFrame whether it is a new one.
        QVERIFY(source.update(QSize(10, 10)));
        QVERIFY(!source.hasNewFrame());
        source.setColour(Qt::red);
        source.update(QSize(10, 10));
        QVERIFY(!source.hasNewFrame()); // the same colour
        source.setColour(Qt::blue);
        source.update(QSize(10, 10));
        QVERIFY(source.hasNewFrame());
        source.update(QSize(10, 10));
        QVERIFY(!source.hasNewFrame()); // exactly one
    }

    void openWithoutContext()
    {
        needContext();
        // The context still exists but is no longer current on this thread, which open has to
        // notice and report.
        m_gl.context->doneCurrent();
        ColourSource colour(Qt::red);
        ImageSource image(QStringLiteral("layer 3"));
        QString error;
        QVERIFY(!colour.open(&error));
        QCOMPARE(error, QStringLiteral("no OpenGL context for the colour source"));
        QVERIFY(!image.open(&error));
        QCOMPARE(error, QStringLiteral("no OpenGL context for layer 3"));
        // needContext would not do this for the next test: it acts only when there is no context
        // at all.
        QVERIFY(m_gl.context->makeCurrent(m_gl.surface.get()));
    }

    void pacedAfterStall()
    {
        needContext();
        PacedSource source(Qt::red, 20, false);
        QString error;
        QVERIFY(source.open(&error));
        QVERIFY(source.update(QSize(10, 10)));
        QVERIFY(source.hasNewFrame()); // the first frame is due at once
        source.update(QSize(10, 10));
        QVERIFY(!source.hasNewFrame()); // not due for 20 ms
        // The due times at 20, 40, 60, 80 and 100 ms pass meanwhile and one frame answers them
        // all. A source that paid them back one by one would have four more ready for the updates
        // below.
        QThread::msleep(110); // a stall of five periods
        source.update(QSize(10, 10));
        QVERIFY(source.hasNewFrame());
        int frames = 0;
        for (int i = 0; i < 5; ++i) {
            source.update(QSize(10, 10));
            frames += source.hasNewFrame();
        }
        QCOMPARE(frames, 0); // no burst to catch up
        QThread::msleep(25);
        source.update(QSize(10, 10));
        QVERIFY(source.hasNewFrame()); // one period later
    }

    void pacedAtShortestPeriod()
    {
        needContext();
        // Period 0 runs at 0.1 ms: with the wait flag, 200 frames take about 20 ms.
        PacedSource source(Qt::red, 0, true);
        QCOMPARE(source.periodMs(), 0.1);
        QString error;
        QVERIFY(source.open(&error));
        QElapsedTimer clock;
        clock.start();
        // With the wait flag update holds on until a frame is due, so no call here may come back
        // without a new one.
        for (int i = 0; i < 200; ++i) {
            QVERIFY(source.update(QSize(10, 10)));
            QVERIFY(source.hasNewFrame());
        }
        // The first frame is due at once, so 200 frames have 199 periods between them: 199 x 0.1 =
        // 19.9 ms, the least that is accepted.
        const double ms = clock.nsecsElapsed() / 1e6;
        // Never quicker than the period. How much slower is for the machine's load to say: a
        // loaded one took over 2 s to give the waiting loop its turns 200 times.
        QVERIFY2(ms >= 19.9, qPrintable(QString::number(ms)));
    }

    void pictures_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<QSize>("uploaded");
        // The smaller ratio decides: 200 / 800 = 0.25 against 200 / 400 = 0.5, so 200 x 100.
        QTest::newRow("bigger: scaled down, shape kept") << QSize(800, 400) << QSize(200, 200) << QSize(200, 100);
        QTest::newRow("taller than the target") << QSize(100, 400) << QSize(300, 200) << QSize(50, 200);
        // The ratios are 10 and 7.5, but a picture is not enlarged for its upload.
        QTest::newRow("smaller: as it is") << QSize(64, 48) << QSize(640, 360) << QSize(64, 48);
        QTest::newRow("no target: as it is") << QSize(800, 400) << QSize(-1, -1) << QSize(800, 400);
    }

    void pictures()
    {
        needContext();
        QFETCH(QSize, picture);
        QFETCH(QSize, target);
        QFETCH(QSize, uploaded);
        QImage image(picture, QImage::Format_ARGB32);
        image.fill(Qt::yellow);
        // Each row writes over the file of the row before, and reads it back through a source of
        // its own.
        const QString path = m_dir.filePath(QStringLiteral("picture.png"));
        QVERIFY(image.save(path));
        ImageSource source(QStringLiteral("layer 0"));
        QString error;
        QVERIFY(source.open(&error));
        LayerSpec spec;
        spec.file = path;
        QVERIFY(source.start(spec));
        QCOMPARE(source.describe(), QStringLiteral("layer 0 (%1)").arg(path));
        QVERIFY(source.isReady());
        // Being ready does not mean having a texture: the upload waits for update, which brings
        // the target size it depends on.
        QCOMPARE(source.texture(), 0u); // nothing uploaded yet
        QVERIFY(source.update(target));
        QVERIFY(source.hasNewFrame());
        QCOMPARE(source.size(), picture); // the file's size, not the upload's
        QCOMPARE(m_gl.textureSize(source.texture()), uploaded);
        QVERIFY(source.update(target));
        QVERIFY(!source.hasNewFrame()); // uploaded once
    }

    void pictureFailures()
    {
        needContext();
        ImageSource source(QStringLiteral("layer 0"));
        QString error;
        QVERIFY(source.open(&error));
        LayerSpec spec;
        spec.file = m_dir.filePath(QStringLiteral("words.png"));
        QFile file(spec.file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file exists and can be read, so what fails is the decoding and not the path.
        file.write("not a picture at all");
        file.close();
        QVERIFY(!source.start(spec));
        QVERIFY(source.hasFailed());
        QVERIFY2(source.lastError().startsWith(QStringLiteral("the picture would not open")), qPrintable(source.lastError()));
        QVERIFY(!source.update(QSize(10, 10)));
        // An empty file acts as stop, which clears the failure.
        QVERIFY(source.start(LayerSpec()));
        // The source is back to how open left it: no error, an invalid size and no path in its
        // description.
        QVERIFY(!source.hasFailed());
        QCOMPARE(source.lastError(), QString());
        QCOMPARE(source.size(), QSize(-1, -1));
        QCOMPARE(source.describe(), QStringLiteral("layer 0"));
    }
};

KM_TEST(TestPictureSources, "tst_picturesources")
#include "tst_picturesources.moc"
