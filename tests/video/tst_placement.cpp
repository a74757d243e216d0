/*
 * Checks where a picture lands on the wall as plain arithmetic, without a window or OpenGL.
 * canvasRect centres the canvas in the window at the largest size that fits, and fitRect lays a
 * picture into such a rectangle by its mode. Sizes that give no usable ratio must yield the whole
 * rectangle, not a division by zero.
 */
#include "kmtest.h"

#include "video/placement.h"

#include <QTest>

// Lets the mode be a test data column; it has to stand outside any namespace and before the first
// addColumn that uses it.
Q_DECLARE_METATYPE(km::FitMode)

class TestPlacement : public QObject {
    Q_OBJECT

private slots:
    void canvas_data()
    {
        QTest::addColumn<int>("canvasWidth");
        QTest::addColumn<int>("canvasHeight");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QRectF>("expected");
        // 1280 / 1920 = 0.6667 < 1024 / 1080: the width decides, (1024 - 720) / 2 = 152 above.
        QTest::newRow("wide canvas in a squarer window") << 1920 << 1080 << QSize(1280, 1024) << QRectF(0, 152, 1280, 720);
        // 720 / 1080 decides: a 720 square, (1920 - 720) / 2 = 600 at the sides.
        QTest::newRow("square canvas in a wide window") << 1080 << 1080 << QSize(1920, 720) << QRectF(600, 0, 720, 720);
        QTest::newRow("same shape") << 1920 << 1080 << QSize(1280, 720) << QRectF(0, 0, 1280, 720);
        QTest::newRow("no canvas") << 0 << 0 << QSize(800, 600) << QRectF(0, 0, 800, 600);
        // One missing side counts as no canvas at all, since it leaves no shape to keep.
        QTest::newRow("canvas of one side") << 1920 << 0 << QSize(800, 600) << QRectF(0, 0, 800, 600);
        // The window comes back as it is; scaling by 0 / 1920 would have given 0 x 0 at a height
        // of 300.
        QTest::newRow("empty window") << 1920 << 1080 << QSize(0, 600) << QRectF(0, 0, 0, 600);
    }

    void canvas()
    {
        QFETCH(int, canvasWidth);
        QFETCH(int, canvasHeight);
        QFETCH(QSize, window);
        QFETCH(QRectF, expected);
        // The tolerance is absolute because 1280 / 1920 has no exact double, and what is left
        // beside an expected 0 may be tiny without being 0.
        const QRectF got = km::canvasRect(canvasWidth, canvasHeight, window);
        QVERIFY2(qAbs(got.x() - expected.x()) < 1e-6 && qAbs(got.y() - expected.y()) < 1e-6
                     && qAbs(got.width() - expected.width()) < 1e-6 && qAbs(got.height() - expected.height()) < 1e-6,
                 qPrintable(QStringLiteral("got %1,%2 %3x%4").arg(got.x()).arg(got.y()).arg(got.width()).arg(got.height())));
    }

    void fit_data()
    {
        QTest::addColumn<km::FitMode>("mode");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRectF>("expected");
        // The target is the 1920 x 1080 canvas in a 1280 x 1024 window: (0, 152, 1280, 720).
        QTest::newRow("4:3 fitted") << km::FitContain << QSize(640, 480) << QRectF(160, 152, 960, 720);
        // Filling takes the larger ratio, 1280 / 640 = 2 over 720 / 480 = 1.5: 960 high, from 152
        // + (720 - 960) / 2 = 32. The result is not cut to the target.
        QTest::newRow("4:3 filled overflows top and bottom") << km::FitCover << QSize(640, 480) << QRectF(0, 32, 1280, 960);
        QTest::newRow("4:3 stretched") << km::FitStretch << QSize(640, 480) << QRectF(0, 152, 1280, 720);
        // 720 / 400 = 1.8 decides: 180 wide, from (1280 - 180) / 2 = 550.
        QTest::newRow("tall fitted") << km::FitContain << QSize(100, 400) << QRectF(550, 152, 180, 720);
        QTest::newRow("tall filled") << km::FitCover << QSize(100, 400) << QRectF(0, -2048, 1280, 5120);
        QTest::newRow("small picture is scaled up") << km::FitContain << QSize(16, 9) << QRectF(0, 152, 1280, 720);
        QTest::newRow("unknown mode fits") << km::FitMode(7) << QSize(640, 480) << QRectF(160, 152, 960, 720);
        QTest::newRow("unknown size") << km::FitContain << QSize(-1, -1) << QRectF(0, 152, 1280, 720);
        QTest::newRow("zero height filled") << km::FitCover << QSize(640, 0) << QRectF(0, 152, 1280, 720);
    }

    void fit()
    {
        QFETCH(km::FitMode, mode);
        QFETCH(QSize, picture);
        QFETCH(QRectF, expected);
        // The target starts at 152, not 0, so a result that left out its origin would show.
        QCOMPARE(km::fitRect(mode, picture, QRectF(0, 152, 1280, 720)), expected);
    }

    // An empty target is handed back even when filling, where the ratio 10 / 480 would otherwise
    // give a picture 13.3 wide.
    void emptyTarget()
    {
        QCOMPARE(km::fitRect(km::FitCover, QSize(640, 480), QRectF(5, 5, 0, 10)), QRectF(5, 5, 0, 10));
    }
};

KM_TEST(TestPlacement, "tst_placement")
#include "tst_placement.moc"
