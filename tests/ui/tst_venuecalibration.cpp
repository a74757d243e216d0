#include "kmtest.h"
#include "recordingoutput.h"
#include "venuebench.h"

#include "engine/encoder.h"
#include "ui/uicore/lampcheckoutput.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace km;
using namespace km::test;
using namespace km::ui;

// Calibrating a moving head from the screens: the head is steered onto the floor marks of a
// pose the test knows, and the fit must find that pose; meanwhile the output holds that head
// alone.
class TestVenueCalibration : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void startRefusals_data();
    void startRefusals();
    void steeredOntoTheMarksFindsThePose();
    void aMarkOnTheWrongSpotDoesNotFit();
    void marksBeyondThree();
    void nudgesStopAtTheEnds();
    void secondHeadAndTheOtherHolds();
    void lightWithoutAModel();
    void endedByVenueEdits();

private:
    QTemporaryDir m_dir;
    QString m_bookPath;
};

namespace {

const QString kMain = QStringLiteral("main");
const QString kHead = QStringLiteral("head1");
const StageSize kStage {12, 8};

// Where head1 really hangs tonight: not where the show wrote it (x 0.2, y 0.9, 6 m, facing 0).
FixtureAim truePose()
{
    FixtureAim aim;
    aim.x = 0.25;
    aim.y = 0.95;
    aim.height_m = 5.5;
    aim.hung = true;
    aim.facing_deg = 10;
    return aim;
}

double missM(const FixtureAim &aim, double pan, double tilt, double x, double y)
{
    const std::optional<StageHit> hit = aim.hitPoint(kStage, pan, tilt, 0.0);
    if (!hit)
        return 1e9;
    return std::hypot(hit->x_m - x * kStage.width_m, hit->y_m - y * kStage.depth_m);
}

// The pan and tilt that put the head's beam on stage point (x, y), by a grid and then a
// shrinking pattern search over where its beam lands.
PanTilt steerOnto(const FixtureAim &aim, double x, double y)
{
    PanTilt best;
    double bestMiss = 1e18;
    for (int i = 0; i <= 100; ++i) {
        for (int j = 0; j <= 100; ++j) {
            const double miss = missM(aim, i / 100.0, j / 100.0, x, y);
            if (miss < bestMiss) {
                bestMiss = miss;
                best = {i / 100.0, j / 100.0};
            }
        }
    }
    for (double step = 0.01; step > 1e-13; step /= 2) {
        bool moved = true;
        while (moved) {
            moved = false;
            for (const auto &[dp, dt] : {std::pair {step, 0.0}, {-step, 0.0}, {0.0, step}, {0.0, -step}}) {
                const double miss = missM(aim, best.pan + dp, best.tilt + dt, x, y);
                if (miss < bestMiss && best.pan + dp >= 0 && best.pan + dp <= 1 && best.tilt + dt >= 0
                    && best.tilt + dt <= 1) {
                    bestMiss = miss;
                    best = {best.pan + dp, best.tilt + dt};
                    moved = true;
                }
            }
        }
    }
    return best;
}

// What the output sends for universe u while the player offers a frame full of light.
QByteArray sent(LampCheckOutput &output, RecordingOutput &wire, int universe)
{
    output.write(universe, QByteArray(512, '\xff'), true);
    return wire.take().last().frame;
}

// The slots (from 1) of a frame that are not 0.
QList<int> litSlots(const QByteArray &frame)
{
    QList<int> lit;
    for (int i = 0; i < frame.size(); ++i) {
        if (frame.at(i) != 0)
            lit << i + 1;
    }
    return lit;
}

struct Calibrated : VenueBench {
    // The stage lets go of the output when it goes, so it goes first.
    ~Calibrated() { stage.reset(); }

    RecordingOutput wire;
    std::unique_ptr<LampCheckOutput> output;

    void start(double width = 12, double depth = 8)
    {
        book = clubBook();
        build();
        output = std::make_unique<LampCheckOutput>(&wire, &tonight);
        stage->setOutput(output.get(), [this] { output->setShow(); }, {1, 3});
        if (width > 0)
            QVERIFY(stage->setStageSize(width, depth));
    }
};

} // namespace

void TestVenueCalibration::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    m_bookPath = savedBookPath();
}

void TestVenueCalibration::startRefusals_data()
{
    QTest::addColumn<bool>("book");
    QTest::addColumn<double>("width"); // of the rig as written; the venue sets none
    QTest::addColumn<double>("depth");
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("words");
    const QString stage = QStringLiteral("Say how big the stage is first: width and depth in metres, above.");
    QTest::newRow("no book") << false << 12.0 << 8.0 << kHead
                             << QStringLiteral("There is nowhere to keep this: Kelmarra could not open its venue book.");
    QTest::newRow("no such light") << true << 12.0 << 8.0 << QStringLiteral("ghost") << QStringLiteral("This show has no such light.");
    QTest::newRow("a rig without a size") << true << 0.0 << 0.0 << kHead << stage;
    QTest::newRow("a rig 0.5 m deep") << true << 12.0 << 0.5 << kHead << stage;
    QTest::newRow("a rig 61 m wide") << true << 61.0 << 8.0 << kHead << stage;
}

void TestVenueCalibration::startRefusals()
{
    QFETCH(bool, book);
    QFETCH(double, width);
    QFETCH(double, depth);
    QFETCH(QString, fixture);
    QFETCH(QString, words);
    VenueBench b;
    b.written.mainRig.stageWidth = width;
    b.written.mainRig.stageDepth = depth;
    b.book = clubBook();
    b.build(book);
    QSignalSpy changed(b.stage.get(), &VenueStage::changed);
    QString said;
    QVERIFY(!b.stage->startCalibration(kMain, fixture, &said));
    QCOMPARE(said, words);
    QVERIFY(!b.stage->isCalibrating());
    QCOMPARE(changed.count(), 0);
}

void TestVenueCalibration::steeredOntoTheMarksFindsThePose()
{
    Calibrated c;
    c.start();
    QString words;
    QVERIFY(c.stage->startCalibration(kMain, kHead, &words));
    QCOMPARE(words, QStringLiteral("Head left is lit. Point it at the FRONT LEFT corner, then Mark."));
    QCOMPARE(c.stage->nudgePan(), 0.5);
    QCOMPARE(c.stage->nudgeTilt(), 0.4); // the head's home

    const FixtureAim truth = truePose();
    for (int i = 0; i < 3; ++i) {
        const CalibrationSpot spot = c.stage->nextSpot();
        const PanTilt aim = steerOnto(truth, spot.x, spot.y);
        QVERIFY2(missM(truth, aim.pan, aim.tilt, spot.x, spot.y) < 1e-6, qPrintable(spot.words));
        c.stage->pointHead(aim.pan, aim.tilt);

        // Only that head is lit, white at its level trim (0.8), pointed where the pad put it.
        const QByteArray frame = sent(*c.output, c.wire, 1);
        const auto [panCoarse, panFine] = dmx16(aim.pan);
        const auto [tiltCoarse, tiltFine] = dmx16(aim.tilt);
        QCOMPARE(int(quint8(frame.at(19))), panCoarse);
        QCOMPARE(int(quint8(frame.at(20))), panFine);
        QCOMPARE(int(quint8(frame.at(21))), tiltCoarse);
        QCOMPARE(int(quint8(frame.at(22))), tiltFine);
        QCOMPARE(int(quint8(frame.at(23))), dmx8(0.8 * 255)); // dim
        QCOMPARE(frame.mid(24, 4), QByteArray(4, char(255))); // red, green, blue and white
        for (int slot : litSlots(frame))
            QVERIFY2(slot >= 20 && slot <= 28, qPrintable(QString::number(slot)));
        QCOMPARE(litSlots(sent(*c.output, c.wire, 3)), QList<int>()); // the side rig is dark

        QVERIFY(c.stage->markCalibration(&words));
    }
    QCOMPARE(words, QStringLiteral("3 marks. Done, or one more."));

    QSignalSpy changed(c.stage.get(), &VenueStage::changed);
    QVERIFY(c.stage->finishCalibration(&words));
    QCOMPARE(words, QStringLiteral("Head left calibrated (0.0 degrees out). Every cue that points it now lands where the "
                                   "show meant."));
    QCOMPARE(changed.count(), 1);
    QVERIFY(!c.stage->isCalibrating());
    QVERIFY(!c.output->isHolding());

    // The pose is stored, saved and played.
    const VenueFixtureNote *note = c.book.findVenue(QStringLiteral("club"))->findNote(kMain, kHead);
    QVERIFY(note && note->hasPose);
    QCOMPARE(note->calibrated, QStringLiteral("3-point"));
    QVERIFY(std::abs(note->x - truth.x) < 1e-3);
    QVERIFY(std::abs(note->y - truth.y) < 1e-3);
    QVERIFY(std::abs(note->heightM - truth.height_m) < 1e-2);
    QVERIFY(std::abs(note->facingDeg - truth.facing_deg) < 0.1);
    QVERIFY(note->hung);
    QVERIFY(bookSummary(readBytes(m_bookPath)).contains(QStringLiteral("main/head1 pose(hung,calibrated=3-point)")));
    const Fixture &played = c.tonight.mainRig.fixtures.at(2);
    QVERIFY(std::abs(played.x - truth.x) < 1e-3);

    // Now the show's idea of the head matches the room: steered at a spot, its dot lands there.
    QVERIFY(c.stage->startCalibration(kMain, kHead));
    const PanTilt back = steerOnto(truth, 0.12, 0.12);
    c.stage->pointHead(back.pan, back.tilt);
    double x = 0;
    double y = 0;
    QVERIFY(c.stage->beamHit(&x, &y));
    QVERIFY(std::abs(x - 0.12) < 1e-3 && std::abs(y - 0.12) < 1e-3);
}

void TestVenueCalibration::aMarkOnTheWrongSpotDoesNotFit()
{
    Calibrated c;
    c.start();
    QVERIFY(c.stage->startCalibration(kMain, kHead));
    QString words;
    QVERIFY(!c.stage->finishCalibration(&words));
    QCOMPARE(words, QStringLiteral("Mark at least one spot first."));
    const FixtureAim truth = truePose();
    // The third mark is taken with the beam on the front left corner again.
    for (const auto &[x, y] : {std::pair {0.12, 0.12}, {0.88, 0.12}, {0.12, 0.12}}) {
        const PanTilt aim = steerOnto(truth, x, y);
        c.stage->pointHead(aim.pan, aim.tilt);
        QVERIFY(c.stage->markCalibration());
    }
    QSignalSpy changed(c.stage.get(), &VenueStage::changed);
    QVERIFY(!c.stage->finishCalibration(&words));
    QVERIFY2(words.startsWith(QStringLiteral("That did not fit (")), qPrintable(words));
    QVERIFY(words.endsWith(QStringLiteral(" degrees out). A mark probably landed on the wrong spot - try again, or tick "
                                          "Hangs upside down if the head is the other way up.")));
    QCOMPARE(changed.count(), 0);
    QVERIFY(c.stage->isCalibrating());
    QCOMPARE(c.stage->marks().size(), 3);
    QVERIFY(c.output->isHolding());
    QVERIFY(!c.book.findVenue(QStringLiteral("club"))->findNote(kMain, kHead));
}

void TestVenueCalibration::marksBeyondThree()
{
    Calibrated c;
    c.start();
    QString words;
    QVERIFY(!c.stage->markCalibration(&words)); // not calibrating
    QVERIFY(words.isEmpty());
    QVERIFY(c.stage->startCalibration(kMain, kHead));
    const QStringList said {QStringLiteral("Mark 1 of 3. Now the FRONT RIGHT corner."),
                            QStringLiteral("Mark 2 of 3. Now the BACK, centre."), QStringLiteral("3 marks. Done, or one more."),
                            QStringLiteral("4 marks. Done, or one more."), QStringLiteral("5 marks. Done, or one more.")};
    for (const QString &expected : said) {
        QVERIFY(c.stage->markCalibration(&words));
        QCOMPARE(words, expected);
    }
    QCOMPARE(c.stage->nextSpot().words, QStringLiteral("CENTRE stage"));
    QCOMPARE(c.stage->marks().at(3).x, 0.5);
    QCOMPARE(c.stage->marks().at(4).y, 0.45);
}

void TestVenueCalibration::nudgesStopAtTheEnds()
{
    Calibrated c;
    c.start();
    QSignalSpy changed(c.stage.get(), &VenueStage::changed);
    c.stage->nudgeHead(0.1, 0.1); // not calibrating: nothing
    QCOMPARE(changed.count(), 0);
    QVERIFY(c.stage->startCalibration(kMain, kHead));
    c.stage->nudgeHead(0.02, -0.003);
    QCOMPARE(c.stage->nudgePan(), 0.52);
    QCOMPARE(c.stage->nudgeTilt(), 0.397);
    c.stage->nudgeHead(5, -5);
    QCOMPARE(c.stage->nudgePan(), 1.0);
    QCOMPARE(c.stage->nudgeTilt(), 0.0);
    changed.clear();
    c.wire.take();
    c.stage->nudgeHead(0.02, -0.02); // further out: the head stays, the frames are held again
    QCOMPARE(c.stage->nudgePan(), 1.0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(int(quint8(sent(*c.output, c.wire, 1).at(19))), 255);
    // A beam pointed away from the floor has no dot.
    double x = 0;
    double y = 0;
    const FixtureAim aim = c.stage->calibratingAim();
    for (int t = 0; t <= 100; ++t) {
        if (!aim.hitPoint(kStage, 0.5, t / 100.0, 0.0)) {
            c.stage->pointHead(0.5, t / 100.0);
            QVERIFY(!c.stage->beamHit(&x, &y));
            return;
        }
    }
    QFAIL("no tilt of the head points away from the floor");
}

void TestVenueCalibration::secondHeadAndTheOtherHolds()
{
    Calibrated c;
    c.start();
    QVERIFY(c.stage->previewLook(QStringLiteral("wash")));
    QVERIFY(c.stage->startCalibration(kMain, kHead));
    QVERIFY(c.stage->previewLookId().isEmpty());
    QVERIFY(c.stage->markCalibration());
    // A second head drops the first head's marks without a word and lights the second.
    QString words;
    QVERIFY(c.stage->startCalibration(kMain, QStringLiteral("head2"), &words));
    QCOMPARE(words, QStringLiteral("Head right is lit. Point it at the FRONT LEFT corner, then Mark."));
    QCOMPARE(c.stage->marks().size(), 0);
    for (int slot : litSlots(sent(*c.output, c.wire, 1)))
        QVERIFY(slot >= 40 && slot <= 48);

    // A flash takes the output; stopping it lights the head again where it points.
    c.stage->pointHead(0.3, 0.6);
    const QByteArray head = sent(*c.output, c.wire, 1);
    c.stage->flashLight(QStringLiteral("par1"));
    QCOMPARE(litSlots(sent(*c.output, c.wire, 1)), (QList<int> {1, 2, 3}));
    c.stage->flashLight(QString());
    QCOMPARE(sent(*c.output, c.wire, 1), head);

    // A successful finish while a light flashes releases the output and forgets the flash.
    c.stage->flashLight(QStringLiteral("par1"));
    const FixtureAim truth = FixtureAim::of(c.tonight.mainRig.fixtures.at(3));
    FixtureAim standing = truth;
    standing.height_m = 0.5; // head2 has no height: the fit starts it at 0.5 m
    const PanTilt aim = steerOnto(standing, 0.12, 0.12);
    c.stage->pointHead(aim.pan, aim.tilt);
    QVERIFY(c.stage->flashingId().isEmpty()); // the head took the output back
    c.stage->flashLight(QStringLiteral("par1"));
    QVERIFY(c.stage->markCalibration());
    QVERIFY(c.stage->finishCalibration(&words));
    QVERIFY2(words.startsWith(QStringLiteral("Head right calibrated (")), qPrintable(words));
    QVERIFY(!c.output->isHolding());
    QVERIFY(c.stage->flashingId().isEmpty());
    c.stage->flashLight(QStringLiteral("par1")); // and the same light flashes again
    QVERIFY(c.output->isHolding());
    QCOMPARE(c.book.findVenue(QStringLiteral("club"))->findNote(kMain, QStringLiteral("head2"))->calibrated,
             QStringLiteral("1-point"));
}

void TestVenueCalibration::lightWithoutAModel()
{
    Calibrated c;
    c.written.mainRig.fixtures[2].profileId = QStringLiteral("unknown");
    c.written.mainRig.fixtures[2].label.clear(); // called by its fixture id
    c.start();
    QString words;
    QVERIFY(c.stage->startCalibration(kMain, kHead, &words));
    QCOMPARE(words, QStringLiteral("head1 is lit. Point it at the FRONT LEFT corner, then Mark."));
    QCOMPARE(c.stage->calibratingLabel(), kHead);
    QVERIFY(c.stage->calibrationFrames().isEmpty());
    QCOMPARE(litSlots(sent(*c.output, c.wire, 1)), QList<int>());
    QVERIFY(c.output->isHolding());
    QVERIFY(c.stage->markCalibration());
}

void TestVenueCalibration::endedByVenueEdits()
{
    Calibrated c;
    c.start();
    QVERIFY(c.stage->startCalibration(kMain, kHead));
    QVERIFY(c.stage->dropLight(kMain, kHead, true));
    QVERIFY(!c.stage->isCalibrating());
    QVERIFY(!c.output->isHolding());
    QVERIFY(c.stage->dropLight(kMain, kHead, false));

    QVERIFY(c.stage->startCalibration(kMain, kHead));
    QVERIFY(c.stage->pickVenue(QStringLiteral("club")));
    QVERIFY(!c.stage->isCalibrating());

    QVERIFY(c.stage->startCalibration(kMain, kHead));
    c.stage->cancelCalibration();
    QVERIFY(!c.stage->isCalibrating());
    QVERIFY(!c.output->isHolding());
    QCOMPARE(c.stage->calibratingLabel(), QString());
}

KM_TEST(TestVenueCalibration, "tst_venuecalibration")
#include "tst_venuecalibration.moc"
