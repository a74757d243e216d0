#include "kmtest.h"

#include "ui/stagelights.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QQuickWindow>
#include <QTest>
#include <QVariantList>
#include <QVariantMap>

using namespace km::ui;

namespace {

// What the stage view reads its lights from: a rig of one-head lights in a row, and a sample.
class LightsSource : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList fixtures MEMBER fixtures NOTIFY rigChanged)
    Q_PROPERTY(QVariantList lit MEMBER lit NOTIFY litChanged)

public:
    QVariantList fixtures;
    QVariantList lit;

    void setRig(int count)
    {
        fixtures.clear();
        for (int i = 0; i < count; ++i)
            fixtures.append(QVariantMap {{QStringLiteral("x"), i + 0.5}, {QStringLiteral("y"), 0.5}});
        emit rigChanged();
    }
    void light(const QColor &colour)
    {
        lit.clear();
        for (qsizetype i = 0; i < fixtures.size(); ++i)
            lit.append(QVariantMap {{QStringLiteral("lit"), true}, {QStringLiteral("colour"), colour}});
        emit litChanged();
    }

signals:
    void rigChanged();
    void litChanged();
};

} // namespace

class TestStageLights : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void theLatestSampleReachesTheScreen();
};

void TestStageLights::initTestCase()
{
    // As on stage: the window draws on a render thread of its own, while the pictures are
    // painted on the pool's. Read when the first window is made.
    qputenv("QSG_RENDER_LOOP", "threaded");
}

// Each sample is painted on a pool thread and shown by the window's render thread; after a run
// of samples, what the window shows is the last one, and the view says it is up to date.
void TestStageLights::theLatestSampleReachesTheScreen()
{
    constexpr int Lights = 8;
    constexpr qreal Cell = 24;
    QQuickWindow window;
    window.resize(int(Lights * 2 * Cell), int(4 * Cell));
    // Put in the window as QML does, once made.
    StageLights lights;
    lights.setParentItem(window.contentItem());
    lights.setSize(window.size());
    lights.setCell(Cell);
    lights.setArea(QRectF(0, 0, window.width(), window.height()));
    LightsSource source;
    source.setRig(Lights);
    lights.setSource(&source);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QList<QColor> colours {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta, Qt::cyan};
    for (int round = 0; round < 30; ++round) {
        // A run of samples, each round ending on another colour.
        for (int step = 1; step <= colours.size(); ++step)
            source.light(colours.at((round + step) % colours.size()));
        const QColor last = colours.at(round % colours.size());
        QTRY_VERIFY2_WITH_TIMEOUT(lights.upToDate() && !lights.resting() && !lights.waiting(),
                                  qPrintable(QStringLiteral("up to date %1, resting %2, waiting %3")
                                                 .arg(lights.upToDate())
                                                 .arg(lights.resting())
                                                 .arg(lights.waiting())),
                                  30000);
        for (int i = 0; i < Lights; ++i) {
            const QVariantMap shown = lights.light(i);
            QCOMPARE(shown.value(QStringLiteral("heads")).toList().value(0).value<QColor>(), last);
        }
        const QVariantMap first = lights.light(0);
        const QPoint middle(int(first.value(QStringLiteral("x")).toDouble() + Cell / 2),
                            int(first.value(QStringLiteral("y")).toDouble() + Cell / 2));
        const QImage onScreen = window.grabWindow();
        QVERIFY(!onScreen.isNull());
        const qreal ratio = onScreen.devicePixelRatio();
        QCOMPARE(onScreen.pixelColor(middle * ratio).rgb(), last.rgb());
    }
}

KM_TEST(TestStageLights, "tst_stagelights")
#include "tst_stagelights.moc"
