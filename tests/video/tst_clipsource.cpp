#include "frameclock.h"
#include "glcontext.h"
#include "walltest.h"

#include "video/mpvsource.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>

#include <mpv/client.h>

#include <clocale>
#include <QTemporaryDir>

using namespace km;
using km::test::colourText;
using km::test::readFrame;
using km::test::shownLook;
using km::test::waitForPixel;

namespace {

// Updates the source, as the render thread does, until it has a picture (ten seconds at most).
bool firstPicture(MpvSource &source, QSize target)
{
    QElapsedTimer clock;
    clock.start();
    while (source.texture() == 0 && clock.elapsed() < 10000) {
        source.update(target);
        if (source.texture() == 0)
            QThread::msleep(5);
    }
    return source.texture() != 0;
}

LayerCommand clipCommand(int slot, const QString &file, double startMs = 0, bool hold = true)
{
    LayerCommand command;
    command.kind = LayerCommand::Clip;
    command.slot = slot;
    command.spec.file = file;
    command.spec.startMs = startMs;
    command.spec.hold = hold;
    return command;
}

} // namespace

class TestClipSource : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_colours; // 4 s: red, lime, blue, white, one second each, 320 x 240
    QString m_small;   // 1 s of yellow, 160 x 90
    QString m_huge;    // 3840 x 2160
    QString m_holed;   // a PNG, opaque red with a transparent middle
    QString m_frames;  // 4 s of numbered frames (frameclock.h)
    QString m_noSkip;

    void needWall()
    {
        if (!km::test::haveGui())
            QSKIP("no display to draw on: run under xvfb-run -a");
        if (!m_noSkip.isEmpty())
            QSKIP(qPrintable(m_noSkip));
    }

    bool startWall(Compositor &wall, int layers = 1)
    {
        CompositorSetup setup;
        setup.layerCount = layers;
        QString why;
        const bool started = km::test::startWall(wall, QSize(320, 240), setup, &why);
        if (!started)
            qWarning("%s", qPrintable(why));
        return started;
    }

private slots:
    void initTestCase()
    {
        if (!km::test::haveGui())
            return;
        auto make = [this](const QString &name, const QStringList &arguments) {
            const QString path = m_dir.filePath(name);
            const QString why = km::test::runFfmpeg(arguments + QStringList {path});
            if (!why.isEmpty() && m_noSkip.isEmpty())
                m_noSkip = why;
            return path;
        };
        m_colours = make(QStringLiteral("colours.mp4"),
                         {QStringLiteral("-filter_complex"),
                          QStringLiteral("color=c=red:s=320x240:r=25:d=1[a];color=c=lime:s=320x240:r=25:d=1[b];"
                                         "color=c=blue:s=320x240:r=25:d=1[c];color=c=white:s=320x240:r=25:d=1[d];"
                                         "[a][b][c][d]concat=n=4:v=1:a=0"),
                          QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                          QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("5"),
                          QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")});
        m_small = make(QStringLiteral("small.mp4"),
                       {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("color=c=yellow:s=160x90:r=25:d=1"), QStringLiteral("-c:v"),
                        QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")});
        m_frames = m_dir.filePath(QStringLiteral("frames.mp4"));
        if (const QString why = km::test::makeFrameClip(m_frames, 4); !why.isEmpty() && m_noSkip.isEmpty())
            m_noSkip = why;
        m_huge = make(QStringLiteral("huge.mp4"),
                      {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("color=c=blue:s=3840x2160:r=5:d=1"), QStringLiteral("-c:v"),
                       QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                       QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")});
        QImage holed(320, 240, QImage::Format_ARGB32);
        holed.fill(Qt::red);
        for (int y = 60; y < 180; ++y)
            for (int x = 80; x < 240; ++x)
                holed.setPixelColor(x, y, QColor(0, 0, 0, 0));
        m_holed = m_dir.filePath(QStringLiteral("holed.png"));
        holed.save(m_holed);
    }

    void secondsText_data()
    {
        QTest::addColumn<double>("ms");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("before the start") << -250.0 << QByteArray("0.000");
        QTest::newRow("a second and a half") << 1500.0 << QByteArray("1.500");
        QTest::newRow("milliseconds") << 12345.0 << QByteArray("12.345");
    }

    void secondsText()
    {
        QFETCH(double, ms);
        QFETCH(QByteArray, text);
        QCOMPARE(MpvSource::secondsText(ms), text);
    }

    void refusedOptionsAreSaidOnce()
    {
        QTest::ignoreMessage(QtWarningMsg,
                             "libmpv refused the option no-such-option (option not found); clips play without it");
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QVERIFY(MpvSource::noteRefusedOption("no-such-option", MPV_ERROR_OPTION_NOT_FOUND));
        QVERIFY(!MpvSource::noteRefusedOption("no-such-option", MPV_ERROR_OPTION_NOT_FOUND));
    }

    void refusedOptionsFollowTheVideoCategory()
    {
        // What a technician sets to silence the video's warnings.
        QLoggingCategory::setFilterRules(QStringLiteral("kelmarra.video.warning=false"));
        const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QVERIFY(MpvSource::noteRefusedOption("another-missing-option", MPV_ERROR_OPTION_NOT_FOUND));
    }

    void everyOptionIsTaken()
    {
        needWall();
        km::test::TestContext gl;
        QVERIFY(gl.make());
        // libmpv 0.35 takes every option as given ("background" as a colour, "alpha").
        QTest::failOnWarning(QRegularExpression(QStringLiteral("refused")));
        MpvSource source(QStringLiteral("layer 0"));
        QString error;
        QVERIFY2(source.open(&error), qPrintable(error));
    }

    void openNeedsNumericC()
    {
        needWall();
        km::test::TestContext gl;
        QVERIFY(gl.make());
        // The source only checks the locale; setting it is the main thread's, once.
        if (!std::setlocale(LC_NUMERIC, "C.UTF-8"))
            QSKIP("no C.UTF-8 locale on this machine");
        MpvSource source(QStringLiteral("layer 2"));
        QString error;
        const int before = MpvSource::playersMade();
        const bool opened = source.open(&error);
        std::setlocale(LC_NUMERIC, "C");
        QVERIFY(!opened);
        QCOMPARE(error, QStringLiteral("layer 2 cannot play clips: the numeric locale is not \"C\", which libmpv needs"));
        QCOMPARE(MpvSource::playersMade(), before);
        QVERIFY(source.open(&error));
        QCOMPARE(MpvSource::playersMade(), before + 1);
    }

    void startAndSeek()
    {
        needWall();
        Compositor wall;
        QVERIFY(startWall(wall));
        wall.setLayerLooks({shownLook()});
        // The first picture shown comes from 2.5 s: blue, which is on until 3 s. A machine too
        // busy to look within that half second sees white instead and starts again; a start
        // that ignored its offset would show red every time.
        QColor first;
        for (int attempt = 0; attempt < 3; ++attempt) {
            wall.setLayer(clipCommand(0, m_colours, 2500));
            QTRY_VERIFY_WITH_TIMEOUT(wall.layerStatus(0).ready, 30000);
            QImage frame;
            QElapsedTimer clock;
            clock.start();
            first = QColor();
            while (clock.elapsed() < 5000) {
                frame = readFrame(wall, 2000);
                if (!frame.isNull() && frame.pixelColor(160, 120) != QColor(0, 0, 0)) {
                    first = frame.pixelColor(160, 120);
                    break;
                }
            }
            if (first != QColor(Qt::white))
                break;
        }
        QVERIFY2(first.blue() > 200 && first.red() < 40 && first.green() < 40, qPrintable(colourText(first)));
        QTRY_VERIFY_WITH_TIMEOUT(wall.layerStatus(0).durationMs > 0, 30000);
        const LayerStatus status = wall.layerStatus(0);
        QVERIFY2(qAbs(status.durationMs - 4000) <= 40, qPrintable(QString::number(status.durationMs)));
        QCOMPARE(status.size, QSize(320, 240));
        QCOMPARE(status.what, m_colours);

        LayerCommand seek;
        seek.kind = LayerCommand::Seek;
        seek.spec.seekMs = 3500;
        wall.setLayer(seek);
        QColor last;
        QVERIFY2(waitForPixel(wall, QPoint(160, 120), Qt::white, 5000, &last), qPrintable(colourText(last)));
    }

    // A jump aimed ahead by a seek cost learnt from one stall lands far ahead of the clock; it
    // must be back in step well within a second, not crawl back at a slower pace.
    void aheadOfTheClockComesBackAtOnce()
    {
        needWall();
        km::test::TestContext gl;
        QVERIFY(gl.make());
        MpvSource source(QStringLiteral("layer 0"));
        QString error;
        QVERIFY2(source.open(&error), qPrintable(error));
        const QSize target(640, 360);
        QOpenGLFunctions *f = gl.context->functions();
        GLuint fbo = 0;
        f->glGenFramebuffers(1, &fbo);
        // The frame number on the source's picture, -1 while it does not read as one.
        auto shownFrame = [&]() {
            if (source.texture() == 0)
                return -1;
            f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source.texture(), 0);
            QList<quint8> row(4 * target.width());
            f->glReadPixels(0, target.height() / 2, target.width(), 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
            f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
            int frame = 0;
            for (int bit = 0; bit < km::test::kFrameClipBits; ++bit) {
                const int level = row.at(4 * (bit * km::test::kFrameClipStripe + km::test::kFrameClipStripe / 2));
                if (level > 80 && level < 175)
                    return -1;
                frame |= (level >= 175 ? 1 : 0) << bit;
            }
            return frame;
        };
        auto run = [&](std::int64_t untilNs) {
            while (steadyNowNs() < untilNs) {
                source.update(target);
                QThread::msleep(4);
            }
        };
        LayerSpec spec;
        spec.file = m_frames;
        spec.loop = true;
        spec.clockNs = steadyNowNs();
        QVERIFY(source.start(spec));
        QTRY_VERIFY_WITH_TIMEOUT((source.update(target), source.texture() != 0), 30000);
        run(steadyNowNs() + 1'000'000'000);

        // A jump whose landing is only seen a second later, as on a machine that stalls.
        spec.seekMs = 1000;
        spec.clockNs = steadyNowNs();
        source.follow(spec);
        QThread::msleep(1000);
        run(steadyNowNs() + 1'000'000'000);

        spec.seekMs = 500;
        spec.clockNs = steadyNowNs();
        source.follow(spec);
        run(spec.clockNs + 650'000'000);
        QList<double> errors;
        // A loaded machine may give this loop few turns in the 300 ms: it then looks on until it
        // has seen enough frames.
        while (steadyNowNs() < spec.clockNs + 950'000'000
               || (errors.size() <= 20 && steadyNowNs() < spec.clockNs + 20'000'000'000)) {
            source.update(target);
            const int frame = shownFrame();
            if (frame >= 0) {
                const double expected = std::fmod(spec.seekMs + double(steadyNowNs() - spec.clockNs) / 1e6, 4000);
                double drift = std::fmod((frame + 0.5) * 1000.0 / km::test::kFrameClipFps - expected + 4000, 4000);
                errors.append(drift > 2000 ? drift - 4000 : drift);
            }
            QThread::msleep(4);
        }
        f->glDeleteFramebuffers(1, &fbo);
        QVERIFY(errors.size() > 20);
        std::sort(errors.begin(), errors.end());
        const double median = errors.at(errors.size() / 2);
        // In step, not crawling back from hundreds of ms ahead; how close it holds (a few ms on
        // a quiet machine) is the drift benchmark's figure, which a busy machine moves.
        qInfo("%.1f ms from the clock after the jump", median);
        QVERIFY2(std::abs(median) < 120, qPrintable(QStringLiteral("%1 ms from the clock").arg(median)));
    }

    void hugeClipIsScaledToTheWall()
    {
        needWall();
        km::test::TestContext gl;
        QVERIFY(gl.make());
        MpvSource source(QStringLiteral("layer 0"));
        QString error;
        QVERIFY2(source.open(&error), qPrintable(error));
        LayerSpec spec;
        spec.file = m_huge;
        QVERIFY(source.start(spec));
        QCOMPARE(source.describe(), QStringLiteral("layer 0 (%1)").arg(m_huge));
        QElapsedTimer clock;
        clock.start();
        while (!source.hasNewFrame() && clock.elapsed() < 10000) {
            source.update(QSize(1280, 720));
            QThread::msleep(5);
        }
        QVERIFY(source.hasNewFrame());
        QCOMPARE(source.size(), QSize(3840, 2160));
        QCOMPARE(gl.textureSize(source.texture()), QSize(1280, 720));
        source.stop();
        QCOMPARE(source.describe(), QStringLiteral("layer 0"));
        QCOMPARE(source.size(), QSize(-1, -1));
    }

    void transparentMiddle()
    {
        needWall();
        Compositor wall;
        QVERIFY(startWall(wall, 2));
        wall.setLayer(km::test::colourCommand(0, Qt::blue));
        wall.setLayer(clipCommand(1, m_holed));
        wall.setLayerLooks({shownLook(), shownLook()});
        QVERIFY(waitForPixel(wall, QPoint(10, 10), Qt::red));
        const QImage frame = readFrame(wall);
        const QColor middle = frame.pixelColor(160, 120);
        QVERIFY2(middle.blue() > 240 && middle.red() < 15 && middle.green() < 15, qPrintable(colourText(middle)));
    }

    void stillWithoutHoldGoes()
    {
        needWall();
        Compositor wall;
        QVERIFY(startWall(wall, 2));
        wall.setLayer(km::test::colourCommand(0, Qt::blue));
        wall.setLayer(clipCommand(1, m_holed, 0, false));
        wall.setLayerLooks({shownLook(), shownLook()});
        QVERIFY(waitForPixel(wall, QPoint(10, 10), Qt::red));
        QElapsedTimer clock;
        clock.start();
        QColor last;
        QVERIFY2(waitForPixel(wall, QPoint(10, 10), Qt::blue, 5000, &last), qPrintable(colourText(last)));
        QVERIFY2(clock.elapsed() > 500, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(!wall.layerStatus(1).failed, 30000);
    }

    // libmpv hands a picture over and waits a moment for it to be taken; past that it counts
    // the picture as shown and says no more about it. A busy render thread (making another
    // slot's player, or a machine loaded past its cores) can let that moment pass, and a still
    // never brings another picture: the splash would stay black for as long as it is up.
    void aStillHandedOverUnseenIsStillShown()
    {
        needWall();
        km::test::TestContext gl;
        QVERIFY(gl.make());
        MpvSource source(QStringLiteral("layer 0"));
        QString error;
        QVERIFY2(source.open(&error), qPrintable(error));
        LayerSpec spec;
        spec.file = m_holed;
        spec.loop = true;
        QVERIFY(source.start(spec));
        // Nobody looks while libmpv loads the picture and gives up waiting for it to be taken.
        QThread::msleep(1500);
        QVERIFY(firstPicture(source, QSize(320, 240)));
        QCOMPARE(gl.textureSize(source.texture()), QSize(320, 240));
        // The picture itself, not an empty one: the red edge around its transparent middle.
        const QColor corner = gl.readTexture(source.texture(), QSize(320, 240)).pixelColor(10, 10);
        QVERIFY2(corner.red() > 240 && corner.green() < 15 && corner.blue() < 15 && corner.alpha() > 240,
                 qPrintable(colourText(corner)));
    }

    void theNextClipNeverShowsTheLastOnesPicture()
    {
        needWall();
        km::test::TestContext gl;
        QVERIFY(gl.make());
        MpvSource source(QStringLiteral("layer 0"));
        QString error;
        QVERIFY2(source.open(&error), qPrintable(error));
        LayerSpec red;
        red.file = m_colours;
        red.loop = true;
        QVERIFY(source.start(red));
        QVERIFY(firstPicture(source, QSize(320, 240)));
        // A render thread held up a moment: libmpv has the clip's next picture waiting for it when
        // the next clip is asked for.
        QThread::msleep(80);
        LayerSpec yellow;
        yellow.file = m_small;
        yellow.hold = true;
        QVERIFY(source.start(yellow));
        // Its first picture is the next clip's yellow, never the red the last one had waiting.
        QVERIFY(firstPicture(source, QSize(320, 240)));
        const QColor first = gl.readTexture(source.texture(), gl.textureSize(source.texture())).pixelColor(10, 10);
        QVERIFY2(first.red() > 200 && first.green() > 200 && first.blue() < 60, qPrintable(colourText(first)));
    }

    void secondClipReusesThePlayer()
    {
        needWall();
        Compositor wall;
        QVERIFY(startWall(wall));
        wall.setLayerLooks({shownLook()});
        wall.setLayer(clipCommand(0, m_colours, 3500));
        QVERIFY(waitForPixel(wall, QPoint(160, 120), Qt::white));
        const int players = MpvSource::playersMade();
        wall.setLayer(clipCommand(0, m_small));
        QVERIFY(waitForPixel(wall, QPoint(160, 120), Qt::yellow));
        QTRY_COMPARE_WITH_TIMEOUT(wall.layerStatus(0).size, QSize(160, 90), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(wall.layerStatus(0).durationMs - 1000) <= 40, 30000);
        QCOMPARE(wall.layerStatus(0).what, m_small);
        QCOMPARE(MpvSource::playersMade(), players);
    }

    void badFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        // libmpv's own words for its error codes.
        QTest::newRow("missing") << QStringLiteral("missing.mp4") << QStringLiteral("loading failed");
        QTest::newRow("random bytes") << QStringLiteral("noise.mp4") << QStringLiteral("unrecognized file format");
        // Taken for a picture by its name, it loads and then gives nothing to show.
        QTest::newRow("random bytes named as a picture") << QStringLiteral("noise.png")
                                                         << QStringLiteral("no picture came out of it");
    }

    void badFiles()
    {
        needWall();
        QFETCH(QString, name);
        QFETCH(QString, error);
        const QString path = m_dir.filePath(name);
        if (name.startsWith(QStringLiteral("noise."))) {
            QByteArray noise(5000, '\0');
            QRandomGenerator generator(25);
            for (char &byte : noise)
                byte = char(generator.bounded(256));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(noise);
        }
        Compositor wall;
        QVERIFY(startWall(wall));
        wall.setLayerLooks({shownLook()});
        wall.setLayer(clipCommand(0, m_colours, 3500));
        QVERIFY(waitForPixel(wall, QPoint(160, 120), Qt::white));
        wall.setLayer(clipCommand(0, path));
        QTRY_VERIFY_WITH_TIMEOUT(wall.layerStatus(0).failed, 30000);
        QCOMPARE(wall.layerStatus(0).error, error);
        QCOMPARE(wall.layerStatus(0).what, path);
        // The previous clip's picture went with the command that replaced it, failed or not:
        // a slot never shows one clip's picture in another's place.
        // A loaded machine may take a while to draw the emptied slot; the check after the pause
        // below is the one that says the old picture stays gone.
        QColor last;
        QVERIFY2(waitForPixel(wall, QPoint(160, 120), Qt::black, 5000, &last), qPrintable(colourText(last)));
        QTest::qWait(300);
        QVERIFY2(waitForPixel(wall, QPoint(160, 120), Qt::black, 2000, &last), qPrintable(colourText(last)));
        // A good clip afterwards clears the failure.
        wall.setLayer(clipCommand(0, m_small));
        QVERIFY(waitForPixel(wall, QPoint(160, 120), Qt::yellow));
        QVERIFY(!wall.layerStatus(0).failed);
    }
};

KM_TEST(TestClipSource, "tst_clipsource")
#include "tst_clipsource.moc"
