/*
 * Checks the colour an effect gives one fixture at one moment against values worked out in a
 * table. Each row holds a Request, a place in the group, a time, a fixture name and a base colour;
 * colour() copies the request into an effect spec, normalises it and asks colourEffectAt() for the
 * result. An empty expected list means the generator must decline and leave its outputs alone.
 */
#include "kmtest.h"

#include "engine/coloureffects.h"
#include "engine/effects.h"
#include "show/look.h"

#include <QTest>

namespace {

const QString kRed = QStringLiteral("#ff0000");
const QString kBlue = QStringLiteral("#0000ff");
const QString kGreen = QStringLiteral("#00ff00");
const QString kBlack = QStringLiteral("#000000");
const QString kWhite = QStringLiteral("#ffffff");

struct Request {
    // QTest stores the request as a QVariant column, which needs a type that can be default
    // constructed.
    Request() = default;
    Request(const QString &preset, const QStringList &palette = {}, const QString &direction = QStringLiteral("forward"),
            const QString &span = {}, double period = 0, double smooth = 0)
        : preset(preset), palette(palette), direction(direction), span(span), period(period), smooth(smooth)
    {
    }

    QString preset;
    QStringList palette;
    QString direction;
    QString span;
    double period = 0; // the preset's default
    double smooth = 0;
    // Not constructor arguments: rows that need another amplitude or spread copy a request and set
    // the field.
    double amplitude = 1;
    double spread = 0.5;
};

} // namespace

// Has to stand at global scope and before the first use of Request as a test column.
Q_DECLARE_METATYPE(Request)

class TestColourEffects : public QObject {
    Q_OBJECT

private slots:
    void colour_data();
    void colour();
};

void TestColourEffects::colour_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("t");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QList<int>>("base");
    QTest::addColumn<QList<int>>("expected"); // empty: the generator gives nothing

    const QList<int> black{0, 0, 0};
    const QList<int> none;
    // Most rows run over a black base under the name "abc"; the defaults keep them short.
    auto row = [&](const char *tag, const Request &request, int index, int count, double t, const QList<int> &expected,
                   const QList<int> &base = {0, 0, 0}, const QString &name = "abc") {
        QTest::newRow(tag) << request << index << count << t << name << base << expected;
    };

    const Request rainbow{"rainbow", {}, "forward", "", 1000};
    row("rainbow phase 0", rainbow, 0, 1, 0, {255, 0, 0});
    // A quarter of the period is hue 90°, halfway from yellow to green, so red is 127.5 and rounds
    // to 128.
    row("rainbow phase 0.25", rainbow, 0, 1, 250, {128, 255, 0});
    row("rainbow phase 0.5", rainbow, 0, 1, 500, {0, 255, 255});
    row("rainbow phase 0.75", rainbow, 0, 1, 750, {128, 0, 255});
    Request spreadRainbow = rainbow;
    spreadRainbow.spread = 1;
    // Place 1 of 4 at full spread lags by a quarter period, so it shows the colour of phase 0.75.
    row("rainbow spread over fixtures", spreadRainbow, 1, 4, 0, {128, 0, 255});
    Request halfRainbow = rainbow;
    halfRainbow.amplitude = 0.5;
    row("rainbow half over black", halfRainbow, 0, 1, 0, {128, 0, 0});
    // The base 300, -5, 0 is first clamped to 255, 0, 0. Half of that and half of cyan is 127.5 in
    // each component.
    row("rainbow half over a clamped base", halfRainbow, 0, 1, 500, {128, 128, 128}, {300, -5, 0});

    const QStringList abc{kRed, kBlue, kGreen};
    const Request chase{"color_chase", abc};
    row("chase 0 at 0", chase, 0, 4, 0, {255, 0, 0});
    row("chase 1 at 0", chase, 1, 4, 0, {0, 0, 255});
    row("chase 2 at 0", chase, 2, 4, 0, {0, 255, 0});
    // The palette has three entries, so place 3 wraps round to the first.
    row("chase 3 at 0", chase, 3, 4, 0, {255, 0, 0});
    // One step on, each place shows the entry before its own: place 0 goes from red back round to
    // green. In reverse it takes the next entry, blue.
    row("chase 0 one period on", chase, 0, 4, 500, {0, 255, 0});
    row("chase 1 one period on", chase, 1, 4, 500, {255, 0, 0});
    row("chase 3 one period on", chase, 3, 4, 500, {0, 255, 0});
    Request chaseReverse = chase;
    chaseReverse.direction = "reverse";
    row("chase reverse", chaseReverse, 0, 4, 500, {0, 0, 255});
    Request chaseBounce = chase;
    chaseBounce.direction = "bounce";
    // Three entries bounce as 0, 1, 2, 1, so step 3 gives the same colour as step 1.
    row("chase bounce step 3", chaseBounce, 0, 4, 1500, {0, 255, 0});
    Request chaseCycle = chase;
    chaseCycle.span = "cycle";
    chaseCycle.period = 300;
    // With the cycle span the 300 ms cover the whole palette, 100 ms per entry, so 150 ms falls in
    // the second step.
    row("chase cycle passes the palette in a period", chaseCycle, 0, 4, 150, {0, 255, 0});
    Request chaseSmooth = chase;
    chaseSmooth.smooth = 0.5;
    // Smooth 0.5 fades over the last half of the 500 ms step: at 400 ms it is (400 - 250) / 250 =
    // 0.6 across, giving red 255 * 0.4 = 102 and green 255 * 0.6 = 153.
    row("chase crossfade", chaseSmooth, 0, 4, 400, {102, 153, 0});

    const Request police{"police"};
    row("police 0 at 0", police, 0, 2, 0, {255, 0, 0});
    row("police 1 at 0", police, 1, 2, 0, {0, 0, 255});
    row("police 0 swapped", police, 0, 2, 125, {0, 0, 255});
    Request policeReverse = police;
    policeReverse.direction = "reverse";
    row("police reverse", policeReverse, 0, 2, 0, {0, 0, 255});
    Request policeSmooth = police;
    policeSmooth.smooth = 0.5;
    // The same fade on a 125 ms step: (100 - 62.5) / 62.5 is again 0.6.
    row("police smooth", policeSmooth, 0, 2, 100, {102, 0, 153});
    Request policeHalf = police;
    policeHalf.amplitude = 0.5;
    row("police half over green", policeHalf, 0, 2, 0, {128, 128, 0}, {0, 255, 0});
    const Request flipThree{"two_color_flip", abc};
    // Place 2 gives red, not the third entry, because just the first two entries alternate.
    row("flip uses two entries", flipThree, 2, 3, 0, {255, 0, 0});
    row("flip odd", flipThree, 1, 3, 0, {0, 0, 255});
    row("flip single entry steady", Request{"two_color_flip", {kGreen}}, 1, 2, 250, {0, 255, 0});

    const QStringList four{kRed, kGreen, kBlue, kWhite};
    const Request cycle{"color_cycle", four, "forward", "cycle", 1000};
    row("cycle colour 0", cycle, 0, 1, 0, {255, 0, 0});
    // Four entries in 1000 ms get 250 ms each, so 300 ms is the second. The place in the group
    // makes no difference to a cycle.
    row("cycle colour 1", cycle, 5, 9, 300, {0, 255, 0});
    row("cycle colour 3", cycle, 0, 1, 999, {255, 255, 255});
    Request cycleReverse = cycle;
    cycleReverse.direction = "reverse";
    row("cycle reverse start", cycleReverse, 0, 1, 0, {255, 255, 255});
    row("cycle reverse on", cycleReverse, 0, 1, 300, {0, 0, 255});
    const Request cycleBounce{"color_cycle", {kBlack, kWhite}, "bounce", "cycle", 1000};
    // A bounce slides between the entries even with no smoothing: white is reached at 500 ms, and
    // at 875 ms a quarter is left, 63.75, rounded to 64.
    row("cycle bounce grey", cycleBounce, 0, 1, 250, {128, 128, 128});
    row("cycle bounce white", cycleBounce, 0, 1, 500, {255, 255, 255});
    row("cycle bounce back", cycleBounce, 0, 1, 875, {64, 64, 64});
    Request cycleSmooth{"color_cycle", {kBlack, kWhite}, "forward", "cycle", 1000, 0.5};
    row("cycle crossfade", cycleSmooth, 0, 1, 400, {153, 153, 153});
    const Request stepCycle{"color_cycle", abc};
    // Without the cycle span each entry lasts a 500 ms period, so 1200 ms is in the third.
    row("step cycle", stepCycle, 0, 1, 1200, {0, 255, 0});
    Request stepReverse = stepCycle;
    stepReverse.direction = "reverse";
    row("step cycle reverse", stepReverse, 0, 1, 500, {0, 255, 0});
    Request stepSmooth{"color_cycle", {kRed, kBlue}, "forward", "", 500, 1};
    row("step cycle smooth", stepSmooth, 0, 1, 250, {128, 0, 128});
    // The base of 9, 9, 9 shows that the result is really black and not the base left as it was.
    row("unreadable entry is black", Request{"color_cycle", {"nope"}}, 0, 1, 0, {0, 0, 0}, {9, 9, 9});

    // stableRandom("abc", 0) is 0.50044: 64 + 101 x 0.50044 = 114.54 gives 115.
    const Request fire{"fire_flicker"};
    row("fire step 0", fire, 0, 1, 0, {255, 115, 0});
    row("fire keyed by name and step", fire, 0, 1, 2500, {255, 85, 0});

    // The generator declines an empty palette as well as presets of another kind.
    row("empty palette", Request{"color_chase"}, 0, 1, 0, none);
    row("move preset", Request{"circle"}, 0, 1, 0, none);
    row("dimmer preset", Request{"pulse"}, 0, 1, 0, none);
}

void TestColourEffects::colour()
{
    QFETCH(Request, request);
    QFETCH(int, index);
    QFETCH(int, count);
    QFETCH(double, t);
    QFETCH(QString, name);
    QFETCH(QList<int>, base);
    QFETCH(QList<int>, expected);

    km::EffectSpec spec;
    spec.present = true;
    spec.preset = request.preset;
    spec.palette = request.palette;
    spec.direction = request.direction;
    spec.paletteSpan = request.span;
    spec.periodMs = request.period;
    spec.smooth = request.smooth;
    spec.amplitude = request.amplitude;
    spec.spread = request.spread;
    const km::Effect effect = km::normaliseEffect(spec);
    // Start values no colour can have, so the last check can tell that a declined call wrote
    // nothing.
    int r = -1, g = -1, b = -1;
    const bool given = km::colourEffectAt(effect, base[0], base[1], base[2], index, count, t, name, &r, &g, &b);
    QCOMPARE(given, !expected.isEmpty());
    if (given)
        QCOMPARE((QList<int>{r, g, b}), expected);
    else
        QCOMPARE((QList<int>{r, g, b}), (QList<int>{-1, -1, -1}));
}

KM_TEST(TestColourEffects, "tst_coloureffects")
#include "tst_coloureffects.moc"
