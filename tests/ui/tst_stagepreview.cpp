#include "kmtest.h"
#include "rigbuilder.h"
#include "testfiles.h"

#include "engine/frames.h"
#include "show/loadshow.h"
#include "show/show.h"
#include "show/showindex.h"
#include "ui/stagepreview.h"
#include "ui/uicore/lampcheckoutput.h"
#include "ui/uicore/stagetap.h"

#include <QColor>
#include <QSignalSpy>
#include <QTest>

using namespace km;
using namespace km::test;
using km::ui::LampCheckOutput;
using km::ui::StagePreview;
using km::ui::StageTap;

namespace {

// A four-head bar, a head with pan but no tilt, a light whose model the show lacks; a variant
// rig whose light must not be listed.
Show smallShow()
{
    Show show;
    show.profiles = {makeProfile(QStringLiteral("bar4"), {"red", "green", "blue", "red", "green", "blue", "red", "green",
                                                          "blue", "red", "green", "blue"},
                                 {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}}),
                     makeProfile(QStringLiteral("panonly"), {"pan", "dim", "red", "green", "blue"})};
    Fixture bar = makeFixture(QStringLiteral("bar"), QStringLiteral("bar4"), 1, 1);
    bar.label = QStringLiteral("Back bar");
    bar.x = 0.25;
    bar.y = 0.75;
    bar.zone = QStringLiteral("back");
    Fixture spot = makeFixture(QStringLiteral("spot"), QStringLiteral("panonly"), 1, 20);
    spot.panHome = 0.1;
    spot.tiltHome = 0.9;
    show.mainRig.fixtures = {bar, spot, makeFixture(QStringLiteral("odd"), QStringLiteral("nobody"), 3, 7)};
    Rig variant;
    variant.rigId = QStringLiteral("variant");
    variant.fixtures = {makeFixture(QStringLiteral("side"), QStringLiteral("bar4"), 2, 1)};
    show.rigs = {variant};
    return show;
}

QVariantMap row(const QString &id, const QString &label, double x, double y, const QString &zone, int heads,
                bool aimed, int universe, int address)
{
    return {{"id", id}, {"label", label}, {"x", x}, {"y", y}, {"zone", zone}, {"heads", heads},
            {"aimed", aimed}, {"universe", universe}, {"address", address}};
}

// One tick of the player: every universe of the show written through the chain.
void tick(km::DmxOutput &head, const Show &show, char fill = 0)
{
    for (int universe : showUniverses(show))
        head.write(universe, QByteArray(kDmxChannels, fill), true);
}

// The small show's bar with its first head red and its spot half panned, dimmed up in green.
void writeBarAndSpot(StageTap &tap)
{
    FrameSet frames = blankFrames({1, 3});
    frames[1][0] = char(255);  // bar head 1 red
    frames[1][19] = char(128); // spot pan
    frames[1][20] = char(255); // spot dim
    frames[1][22] = char(200); // spot green
    for (auto it = frames.cbegin(); it != frames.cend(); ++it)
        tap.write(it.key(), it.value(), true);
}

} // namespace

// The stage preview: its rows, its readings of the stage tap and when it says they changed.
class TestStagePreview : public QObject {
    Q_OBJECT

private slots:
    void rows();
    void readings();
    void statesAreTheSampleTaken();
    void unchangedFramesEmitNothing();
    void lampCheckLightsTheDemo();
    void refreshEmitsBoth();
    void marks();
    void watching();
    void watchingAcrossAScreenChange_data();
    void watchingAcrossAScreenChange();
    void withoutTapOrShow();
};

void TestStagePreview::rows()
{
    const Show show = smallShow();
    StageTap tap(nullptr);
    StagePreview preview(&tap, &show);
    QVERIFY(preview.hasRig());
    const QVariantList expected {
        row("bar", "Back bar", 0.25, 0.75, "back", 4, false, 1, 1),
        row("spot", "spot", 0.5, 0.0, "front", 1, false, 1, 20),
        row("odd", "odd", 0.5, 0.0, "front", 1, false, 3, 7),
    };
    QCOMPARE(preview.fixtures(), expected);
    QCOMPARE(preview.property("fixtures").toList(), expected);
    QVERIFY(preview.lit().isEmpty());
    QCOMPARE(preview.litCount(), 0);

    // An aimed head.
    Show aimed = smallShow();
    aimed.profiles[1].channels.append(QStringLiteral("tilt"));
    StagePreview aimedPreview(&tap, &aimed);
    QCOMPARE(aimedPreview.fixtures().at(1).toMap().value("aimed"), QVariant(true));
}

void TestStagePreview::readings()
{
    const Show show = smallShow();
    StageTap tap(nullptr);
    writeBarAndSpot(tap);
    StagePreview preview(&tap, &show);
    preview.refreshLit();

    const QColor black(0, 0, 0);
    const QVariantList barHeads {QColor(255, 0, 0), black, black, black};
    const QVariantList expected {
        QVariantMap {{"lit", true}, {"colour", QColor(64, 0, 0)}, {"heads", barHeads}, {"pan", 0.5}, {"tilt", 0.35}},
        QVariantMap {{"lit", true}, {"colour", QColor(0, 200, 0)}, {"heads", QVariantList {QColor(0, 200, 0)}},
                     {"pan", 0.1}, {"tilt", 0.9}},
        QVariantMap {{"lit", false}, {"colour", QColor()}, {"heads", QVariantList {}}, {"pan", 0.5}, {"tilt", 0.35}},
    };
    QCOMPARE(preview.lit(), expected);
    QCOMPARE(preview.litCount(), 2);
}

// The stage view reads a sample as "states", by name, where its source has them: the reading of
// "lit" light by light, made from the frames of the sample taken and not from what the tap was
// written after it. A preview without them would still be drawn, from a map a light.
void TestStagePreview::statesAreTheSampleTaken()
{
    const Show show = smallShow();
    StageTap tap(nullptr);
    writeBarAndSpot(tap);
    StagePreview preview(&tap, &show);
    preview.refreshLit();
    tap.write(1, QByteArray(kDmxChannels, 0), true); // every light of universe 1 dark

    const QVariant byName = preview.property("states");
    QCOMPARE(byName.metaType(), QMetaType::fromType<QList<StageTap::FixtureState>>());
    const QList<StageTap::FixtureState> states = byName.value<QList<StageTap::FixtureState>>();
    const QVariantList lit = preview.lit();
    QCOMPARE(states.size(), 3);
    QCOMPARE(lit.size(), states.size());
    for (qsizetype i = 0; i < states.size(); ++i) {
        const QVariantMap row = lit.at(i).toMap();
        const StageTap::FixtureState &state = states.at(i);
        QCOMPARE(row.value("lit").toBool(), state.lit);
        QCOMPARE(row.value("colour").value<QColor>(), state.colour);
        QVariantList heads;
        for (const QColor &head : state.heads)
            heads.append(head);
        QCOMPARE(row.value("heads").toList(), heads);
        QCOMPARE(row.value("pan").toDouble(), state.pan);
        QCOMPARE(row.value("tilt").toDouble(), state.tilt);
    }
    QVERIFY(states.at(0).lit);
    QCOMPARE(states.at(1).colour, QColor(0, 200, 0));
    QCOMPARE(preview.litCount(), 2);

    preview.refreshLit(); // the dark universe is the next sample
    QCOMPARE(preview.litCount(), 0);
    QVERIFY(!preview.property("states").value<QList<StageTap::FixtureState>>().at(0).lit);
    QVERIFY(!preview.lit().at(1).toMap().value("lit").toBool());
}

void TestStagePreview::unchangedFramesEmitNothing()
{
    const Show show = smallShow();
    StageTap tap(nullptr);
    tick(tap, show);
    StagePreview preview(&tap, &show);
    QSignalSpy lit(&preview, &StagePreview::litChanged);
    preview.refreshLit();
    QCOMPARE(lit.count(), 1);
    tick(tap, show); // the same frames again
    preview.refreshLit();
    preview.refreshLit();
    QCOMPARE(lit.count(), 1);
    tick(tap, show, 1);
    preview.refreshLit();
    QCOMPARE(lit.count(), 2);
}

void TestStagePreview::lampCheckLightsTheDemo()
{
    const LoadedShow loaded = loadShow(sourceDir() + QStringLiteral("/demo/Demo Night at The Anchor"));
    QVERIFY(loaded.ok);
    const Show &show = loaded.show;
    StageTap tap(nullptr);
    LampCheckOutput lampCheck(&tap, &show);
    tick(lampCheck, show);
    StagePreview preview(&tap, &show);
    preview.refreshLit();
    QCOMPARE(preview.litCount(), 0);
    QSignalSpy lit(&preview, &StagePreview::litChanged);

    lampCheck.setLampCheck(true);
    preview.refreshLit(); // no tick yet: nothing sent differently
    QCOMPARE(lit.count(), 0);
    tick(lampCheck, show);
    preview.refreshLit();
    QCOMPARE(lit.count(), 1);
    tick(lampCheck, show);
    preview.refreshLit();
    QCOMPARE(lit.count(), 1);

    // Independently of the preview: every main-rig light whose model has a lamp role.
    static const QStringList lampRoles {"red", "dim", "green", "white", "amber", "blue", "warm_white", "cool_white"};
    const ProfileIndex profiles = profileIndex(show);
    const QVariantList readings = preview.lit();
    QCOMPARE(readings.size(), show.mainRig.fixtures.size());
    int lamps = 0;
    for (int i = 0; i < show.mainRig.fixtures.size(); ++i) {
        const Fixture &fixture = show.mainRig.fixtures.at(i);
        bool hasLamp = false;
        for (const QString &role : profiles.value(fixture.profileId).channels)
            hasLamp = hasLamp || lampRoles.contains(role);
        if (!hasLamp)
            continue;
        ++lamps;
        QVERIFY2(readings.at(i).toMap().value("lit").toBool(), qPrintable(fixture.fixtureId));
    }
    QVERIFY(lamps > 0);
    QCOMPARE(preview.litCount(), lamps);
}

void TestStagePreview::refreshEmitsBoth()
{
    const Show show = smallShow();
    StageTap tap(nullptr);
    tick(tap, show);
    StagePreview preview(&tap, &show);
    preview.refreshLit();
    QSignalSpy rig(&preview, &StagePreview::rigChanged);
    QSignalSpy lit(&preview, &StagePreview::litChanged);
    preview.refresh(); // frames unchanged
    QCOMPARE(rig.count(), 1);
    QCOMPARE(lit.count(), 1);
    QCOMPARE(preview.lit().size(), 3);
}

void TestStagePreview::marks()
{
    StagePreview preview(nullptr, nullptr);
    QVERIFY(preview.mark().isEmpty());
    QVERIFY(preview.hit().isEmpty());
    QSignalSpy marks(&preview, &StagePreview::marksChanged);
    preview.setMarks(true, 0.25, 0.5, false, 0, 0);
    preview.setMarks(true, 0.25, 0.5, false, 0, 0);
    QCOMPARE(marks.count(), 1);
    QCOMPARE(preview.mark(), (QVariantMap {{"on", true}, {"x", 0.25}, {"y", 0.5}}));
    QCOMPARE(preview.hit(), (QVariantMap {{"on", false}, {"x", 0.0}, {"y", 0.0}}));
    preview.setMarks(true, 0.25, 0.5, true, 0, 0);
    QCOMPARE(marks.count(), 2);
}

void TestStagePreview::watching()
{
    const Show show = smallShow();
    StageTap tap(nullptr);
    tick(tap, show);
    StagePreview preview(&tap, &show);
    QSignalSpy lit(&preview, &StagePreview::litChanged);
    preview.setWatching(true); // reads at once
    QCOMPARE(lit.count(), 1);
    preview.setWatching(true);
    QCOMPARE(lit.count(), 1);
    tick(tap, show, 9);
    QTRY_COMPARE_WITH_TIMEOUT(lit.count(), 2, 2000); // the timer samples the change
    preview.setWatching(false);
    QTRY_VERIFY(!preview.isWatching());
    tick(tap, show, 10);
    QTest::qWait(120);
    QCOMPARE(lit.count(), 2);
}

// One screen leaves and the next comes up in one turn of the event loop, in either order:
// a switch-on in that turn keeps the sampling on; a switch-off alone ends it when the turn does.
void TestStagePreview::watchingAcrossAScreenChange_data()
{
    QTest::addColumn<QStringList>("turn");
    QTest::addColumn<bool>("watching");
    QTest::newRow("old page off, new page on") << QStringList {"off", "on"} << true;
    QTest::newRow("new page on, old page off") << QStringList {"on", "off"} << true;
    QTest::newRow("off alone") << QStringList {"off"} << false;
    QTest::newRow("on alone") << QStringList {"on"} << true;
}

void TestStagePreview::watchingAcrossAScreenChange()
{
    QFETCH(QStringList, turn);
    QFETCH(bool, watching);
    const Show show = smallShow();
    StageTap tap(nullptr);
    tick(tap, show);
    StagePreview preview(&tap, &show);
    preview.setWatching(true);
    QCoreApplication::processEvents(); // a turn ends with the first page up
    for (const QString &step : turn)
        preview.setWatching(step == QLatin1String("on"));
    QCoreApplication::processEvents();
    QCOMPARE(preview.isWatching(), watching);
    // The next turn's switch-off is not taken back by the last turn's switch-on.
    if (watching) {
        preview.setWatching(false);
        QCoreApplication::processEvents();
        QVERIFY(!preview.isWatching());
    }
}

void TestStagePreview::withoutTapOrShow()
{
    const Show show = smallShow();
    StagePreview noShow(nullptr, nullptr);
    QVERIFY(!noShow.hasRig());
    QSignalSpy rig(&noShow, &StagePreview::rigChanged);
    QSignalSpy lit(&noShow, &StagePreview::litChanged);
    noShow.refresh(); // no rows to rebuild, so nothing to announce
    QCOMPARE(rig.count(), 0);
    QCOMPARE(lit.count(), 0);
    QVERIFY(noShow.lit().isEmpty());

    StagePreview noTap(nullptr, &show);
    noTap.refresh();
    QVERIFY(noTap.hasRig());
    QVERIFY(noTap.lit().isEmpty());
    QCOMPARE(noTap.litCount(), 0);
}

KM_TEST(TestStagePreview, "tst_stagepreview")
#include "tst_stagepreview.moc"
