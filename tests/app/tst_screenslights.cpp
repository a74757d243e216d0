/*
 * Presses the controls of the Lights screen through a StageController and checks what it notes,
 * signals and reports back. A table of presses is run twice, with lamps and with nothing plugged
 * in, and the notes are held against the words the venue stage of an identical second rig gives
 * for the same call. The other tests each look at one matter: a controller with no venue stage,
 * counting changes, calibration prompts, the catalogue check, signal order and the light rows.
 * Each test makes its own ScreensRig, gives it whatever show or venue book it needs, and only then
 * calls build(), after which the controller and venue stage are used.
 */
#include "kmtest.h"
#include "screensrig.h"

#include "../dmx/loopbacknet.h"
#include "../ui/venueshow.h"
#include "ui/lightrowsmodel.h"
#include "ui/stagepreview.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace km::test;
using km::ui::StageController;
using km::ui::VenueStage;

namespace {

// One press on the Lights screen, and the same call made on the venue stage of a twin rig:
// the words the controller notes are the venue stage's own unless the case fixes them.
struct SlotCase {
    // Becomes the start of two test row names, so "swap" runs as "swap, lamps" and "swap, nothing
    // plugged in".
    const char *name;
    // May make several calls in a row, when the one being tested needs a calibration or a second
    // venue first. It also has to be harmless on a controller without a venue stage, where every
    // case is pressed in turn.
    std::function<void(StageController &)> press;
    // Runs on the twin's stage and not on the pressed rig's, because these calls change the stage:
    // a second run on the same one would start from a different state.
    std::function<QString(VenueStage &)> same; // null: the venue stage gives no words
    // Where fixed words apply they win over the venue stage's, which are then not asked for.
    const char *withLamps = nullptr;           // fixed words; null: the venue stage's
    const char *withoutLamps = nullptr;        // fixed words; null: as with lamps
};

const QString kNoHead = QStringLiteral(
    "Nothing is plugged in, so there is no head to point. Pick where the lights are on Tonight.");

// Turns a call that writes its words through a pointer into one that returns them. The call's own
// result is dropped, so a refusal and a success are told apart by their words alone; a call that
// writes nothing leaves the string empty, which forwarding() takes as no note expected.
QString said(const std::function<void(QString *)> &call)
{
    QString words;
    call(&words);
    return words;
}

// Hands out one shared list, so the index that forwarding_data() puts in a row picks the same case
// in forwarding().
const QList<SlotCase> &slotCases()
{
    // An entry with neither fixed words nor a venue stage call, such as "rename" or "nudge",
    // expects the press to note nothing at all.
    static const QList<SlotCase> cases {
        {"flash a light", [](StageController &s) { s.flashLight("par1"); }, nullptr,
         "Flashing one light. Walk over and find it.", "No lights to flash: nothing is plugged in."},
        {"end a flash", [](StageController &s) { s.flashLight(QString()); }, nullptr, "Lights back to the show.",
         "No lights to flash: nothing is plugged in."},
        {"calibrate a head", [](StageController &s) { s.startCalibration("main", "head1"); },
         [](VenueStage &v) { return said([&](QString *w) { v.startCalibration("main", "head1", w); }); }, nullptr,
         "Nothing is plugged in, so there is no head to point. Pick where the lights are on Tonight."},
        {"calibrate a missing light", [](StageController &s) { s.startCalibration("main", "ghost"); },
         [](VenueStage &v) { return said([&](QString *w) { v.startCalibration("main", "ghost", w); }); }, nullptr,
         "Nothing is plugged in, so there is no head to point. Pick where the lights are on Tonight."},
        {"preview a look", [](StageController &s) { s.previewLook("wash"); },
         [](VenueStage &v) { return said([&](QString *w) { v.previewLook("wash", w); }); }, nullptr,
         "Nothing is plugged in, so there is nothing to look at on stage."},
        {"end a preview", [](StageController &s) { s.endPreview(); }, nullptr, "Back to the show."},
        {"cancel calibration", [](StageController &s) { s.cancelCalibration(); }, nullptr,
         "Calibration stopped; nothing was kept."},
        {"mark", [](StageController &s) { s.startCalibration("main", "head1"); s.markCalibration(); },
         [](VenueStage &v) {
             // The calibration is started without asking for its words, so that only the mark's
             // are expected; the start's own note sits behind them in the activity list.
             v.startCalibration("main", "head1");
             return said([&](QString *w) { v.markCalibration(w); });
         },
         nullptr, "Nothing is plugged in, so there is no head to point. Pick where the lights are on Tonight."},
        {"finish without marks", [](StageController &s) { s.startCalibration("main", "head1"); s.finishCalibration(); },
         [](VenueStage &v) {
             // No mark is made between start and finish, so the words are those for finishing with
             // zero marks.
             v.startCalibration("main", "head1");
             return said([&](QString *w) { v.finishCalibration(w); });
         },
         nullptr, "Nothing is plugged in, so there is no head to point. Pick where the lights are on Tonight."},
        {"swap", [](StageController &s) { s.swapLight("main", "par2", "spot"); },
         [](VenueStage &v) { return said([&](QString *w) { v.swapLight("main", "par2", "spot", w); }); }},
        {"move", [](StageController &s) { s.moveLight("main", "par1", 2, 7); },
         [](VenueStage &v) { return said([&](QString *w) { v.moveLight("main", "par1", 2, 7, w); }); }},
        {"move out of range", [](StageController &s) { s.moveLight("main", "par1", 2, 600); },
         [](VenueStage &v) { return said([&](QString *w) { v.moveLight("main", "par1", 2, 600, w); }); }},
        {"drop", [](StageController &s) { s.dropLight("main", "par1", true); },
         [](VenueStage &v) { return said([&](QString *w) { v.dropLight("main", "par1", true, w); }); }},
        {"add an extra light", [](StageController &s) { s.addExtraLight("main", "par1", 1, 100); },
         [](VenueStage &v) { return said([&](QString *w) { v.addExtraLight("main", "par1", 1, 100, w); }); }},
        {"remove a light that is not extra", [](StageController &s) { s.removeExtraLight("main", "par1"); },
         [](VenueStage &v) { return said([&](QString *w) { v.removeExtraLight("main", "par1", w); }); }},
        {"reset", [](StageController &s) { s.resetLight("main", "par1"); },
         [](VenueStage &v) { return said([&](QString *w) { v.resetLight("main", "par1", w); }); }},
        {"hang", [](StageController &s) { s.setHang("main", "head2", true, true, false); },
         [](VenueStage &v) { return said([&](QString *w) { v.setHang("main", "head2", true, true, false, w); }); }},
        {"stage size", [](StageController &s) { s.setStageSize(10, 7); },
         [](VenueStage &v) { return said([&](QString *w) { v.setStageSize(10, 7, w); }); }},
        {"stage size out of range", [](StageController &s) { s.setStageSize(-1, 7); },
         [](VenueStage &v) { return said([&](QString *w) { v.setStageSize(-1, 7, w); }); }},
        {"new venue", [](StageController &s) { s.newVenue("The Club"); },
         [](VenueStage &v) { return said([&](QString *w) { v.newVenue("The Club", w); }); }},
        {"pick a venue", [](StageController &s) { s.newVenue("The Club"); s.pickVenue("default"); },
         [](VenueStage &v) {
             // A second venue is made first so that the pick has something to move away from; its
             // words are left out of what is expected.
             v.newVenue("The Club");
             return said([&](QString *w) { v.pickVenue("default", w); });
         }},
        {"pick an unknown venue", [](StageController &s) { s.setProperty("venueId", "nowhere"); }, nullptr},
        {"delete an unknown venue", [](StageController &s) { s.deleteVenue("nowhere"); }, nullptr},
        {"rename", [](StageController &s) { s.renameVenue("default", "Home"); }, nullptr},
        {"nudge", [](StageController &s) { s.nudgeHead(0.1, 0.1); }, nullptr},
    };
    return cases;
}

// The venue show with a stage to calibrate on.
km::Show lightsShow()
{
    km::Show show = venueShow();
    show.mainRig.stageWidth = 8;
    show.mainRig.stageDepth = 6;
    return show;
}

} // namespace

class TestScreensLights : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void forwarding_data();
    void forwarding();
    void withoutAVenueStageNothingHappens();
    void venueChangesCountTheStage();
    void calibrationWords();
    void refreshCatalogAlwaysSays();
    void venueChangeOrder();
    void rowsAreBuiltOnRead();
};

void TestScreensLights::initTestCase()
{
    isolateConfig();
    // The catalogue refresh reaches for the network: here it finds none.
    QString why;
    // A skip here, before the first test, skips every test of the class, so none of them runs on
    // the machine's real network.
    if (!enterOwnNetwork(&why))
        QSKIP(qPrintable(QStringLiteral("no network of our own: ") + why));
}

void TestScreensLights::forwarding_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("lamps");
    // Only the index travels in the row; the case itself, with its functions, stays in
    // slotCases().
    for (int i = 0; i < slotCases().size(); ++i) {
        QTest::addRow("%s, lamps", slotCases().at(i).name) << i << true;
        QTest::addRow("%s, nothing plugged in", slotCases().at(i).name) << i << false;
    }
}

void TestScreensLights::forwarding()
{
    QFETCH(int, index);
    QFETCH(bool, lamps);
    const SlotCase &slot = slotCases().at(index);
    ScreensRig rig;
    rig.useShow(lightsShow(), rig.dir.filePath(QStringLiteral("Lights")));
    rig.build(lamps);
    // The twin gets the same show and the same lamps but a folder of its own, so both stages start
    // alike and neither writes into the other's files.
    ScreensRig twin;
    twin.useShow(lightsShow(), twin.dir.filePath(QStringLiteral("Lights")));
    twin.build(lamps);

    // Without lamps the second text is used if there is one, otherwise the first. "flash a light"
    // has both and switches between them; "end a preview" has only the first and keeps it either
    // way; "calibrate a head" has only the second, so with lamps this is null and the twin's words
    // decide.
    const char *fixed = lamps || !slot.withoutLamps ? slot.withLamps : slot.withoutLamps;
    // Taken before the press so that notes already there are not counted as its doing.
    const QStringList before = rig.controller->activity();
    slot.press(*rig.controller);
    QStringList expected;
    if (fixed) {
        expected << QString::fromUtf8(fixed);
    } else if (slot.same) {
        // Empty words mean the venue stage had nothing to say, and then the controller must note
        // nothing either.
        const QString words = slot.same(*twin.venue);
        if (!words.isEmpty())
            expected << words;
    }
    // The newest note comes first, so the press's notes are the front of the list: with 2 before
    // and 4 after, the first 2 are new.
    const QStringList noted = rig.controller->activity().mid(0, rig.controller->activity().size() - before.size());
    // A case that starts a calibration first notes that start's words too.
    QCOMPARE(noted.mid(0, expected.size()), expected);
    // With nothing expected the comparison above sets two empty lists side by side and passes
    // whatever was noted, so silence needs this check of its own.
    if (expected.isEmpty())
        QCOMPARE(noted, QStringList());
}

void TestScreensLights::withoutAVenueStageNothingHappens()
{
    ScreensRig rig;
    rig.build();
    // A copy, so that taking the venue stage out leaves the rig's own wiring whole.
    km::ui::StageWiring wiring = rig.wiring;
    wiring.venueStage = nullptr;
    StageController stage(wiring, rig.running);
    QSignalSpy venue(&stage, &StageController::venueChanged);
    // All presses go to the same controller one after another, and the checks below cover their
    // sum: a single note or signal from any of them fails the test.
    for (const SlotCase &slot : slotCases())
        slot.press(stage);
    stage.refreshCatalog();
    QVERIFY(stage.activity().isEmpty());
    QVERIFY(venue.isEmpty());
    QVERIFY(!stage.lightsReady());
    QCOMPARE(stage.lightRows()->count(), 0);
    QVERIFY(stage.venues().isEmpty());
    QVERIFY(stage.aimedLooks().isEmpty());
    QVERIFY(stage.searchCatalog(QStringLiteral("par")).isEmpty());
    QCOMPARE(stage.venueChanges(), 0);
    QVERIFY(stage.calibrationWords().isEmpty());
}

// The controller's count and the one in the venue list differ on purpose: the club has two fixture
// notes, par2 swapped and par1 absent, which make the row's 2, and its stage size brings the
// controller's count to 3.
void TestScreensLights::venueChangesCountTheStage()
{
    ScreensRig rig;
    rig.useShow(venueShow(), rig.dir.filePath(QStringLiteral("Lights")));
    km::Venue club;
    club.venueId = QStringLiteral("club");
    club.name = QStringLiteral("The Club");
    club.stageWidthM = 8;
    club.stageDepthM = 6;
    km::VenueFixtureNote swap;
    swap.rigId = QStringLiteral("main");
    swap.fixtureId = QStringLiteral("par2");
    swap.profileId = QStringLiteral("spot");
    km::VenueFixtureNote gone;
    gone.rigId = QStringLiteral("main");
    gone.fixtureId = QStringLiteral("par1");
    gone.absent = true;
    club.notes = {swap, gone};
    // The venue and the choice of tonight's go into the book before build(), so the controller
    // comes up with the club already picked.
    rig.book.venues.push_back(club);
    rig.book.tonight = QStringLiteral("club");
    rig.build();
    StageController &stage = *rig.controller;
    QCOMPARE(stage.venueId(), QStringLiteral("club"));
    QCOMPARE(stage.venueChanges(), 3);
    QVariantMap row;
    // The row is found by its id, not its place; were the club missing, the map would stay empty
    // and fail the comparison below, which also pins the exact set of keys.
    for (const QVariant &venue : stage.venues()) {
        if (venue.toMap().value(QStringLiteral("id")) == QStringLiteral("club"))
            row = venue.toMap();
    }
    QCOMPARE(row, (QVariantMap {{"id", "club"}, {"name", "The Club"}, {"changes", 2}}));
    QVERIFY(!stage.venueIsDefault());
    QCOMPARE(stage.stageWidthM(), 8.0);
    QCOMPARE(stage.stageDepthM(), 6.0);
}

// Follows the prompt through its stages: empty before a start, "Mark 3 of 3" after two marks, and
// an offer of one more after the third.
void TestScreensLights::calibrationWords()
{
    ScreensRig rig;
    rig.useShow(lightsShow(), rig.dir.filePath(QStringLiteral("Lights")));
    rig.build();
    StageController &stage = *rig.controller;
    QVERIFY(stage.calibrationWords().isEmpty());
    stage.startCalibration(QStringLiteral("main"), QStringLiteral("head1"));
    QVERIFY(stage.calibrating());
    QCOMPARE(stage.calibratingLabel(), QStringLiteral("Head left"));
    stage.markCalibration();
    stage.markCalibration();
    QCOMPARE(stage.calibrationMarks(), 2);
    // The spot's words are asked of the venue stage, not written out here, and before the next
    // mark, since each mark moves on to another spot.
    const QString third = rig.venue->nextSpot().words;
    // An empty spot would otherwise slip through, leaving the same gap in both sentences compared
    // below.
    QVERIFY(!third.isEmpty());
    QCOMPARE(stage.calibrationWords(),
             QStringLiteral("Mark 3 of 3: point the beam at %1 on the floor, then Mark.").arg(third));
    stage.markCalibration();
    const QString fourth = rig.venue->nextSpot().words;
    QCOMPARE(stage.calibrationWords(), QStringLiteral("3 marks. Done, or one more at %1.").arg(fourth));
    // The wanted number stays at 3 once it is reached, although a fourth mark is on offer.
    QCOMPARE(stage.calibrationMarksWanted(), 3);
}

void TestScreensLights::refreshCatalogAlwaysSays()
{
    ScreensRig rig;
    rig.useShow(venueShow(), rig.dir.filePath(QStringLiteral("Lights")));
    rig.build();
    StageController &stage = *rig.controller;
    QSignalSpy venue(&stage, &StageController::venueChanged);
    QSignalSpy said(&stage, &StageController::said);
    // A check already runs (against a port where nothing listens): the press is refused and
    // said at once, and the running check says its own outcome when it ends.
    QString words;
    // Started on the venue stage directly, as this allows an address to be given; it must return
    // true, or the press below would not meet a running check.
    QVERIFY(rig.venue->refreshCatalog(&words, QStringLiteral("https://127.0.0.1:1/fixtures_catalog.json")));
    stage.refreshCatalog();
    // Start and press together give one signal and one note, so the counts of 2 further down can
    // only come from the check's end.
    QCOMPARE(venue.size(), 1);
    QCOMPARE(said.size(), 1);
    QCOMPARE(stage.activity().size(), 1);
    QCOMPARE(stage.activity().first(), said.first().first().toString());
    QCOMPARE(stage.activity().first(),
             QStringLiteral("The fixture library is being checked already: wait for that check to end."));
    // Runs the event loop until the check reports, for 9 seconds at most; said holds one entry
    // already, so this waits for the second.
    QVERIFY(said.wait(9000));
    QCOMPARE(venue.size(), 2);
    QCOMPARE(stage.activity().size(), 2);
    QCOMPARE(stage.activity().first(), said.at(1).first().toString());
    // Only the opening is compared, because the rest is the reason for the failure and may differ
    // between systems.
    QVERIFY(stage.activity().first().startsWith(QStringLiteral("The fixture library could not be checked: ")));
}

void TestScreensLights::venueChangeOrder()
{
    ScreensRig rig;
    rig.useShow(lightsShow(), rig.dir.filePath(QStringLiteral("Lights")));
    rig.build();
    StageController &stage = *rig.controller;
    km::ui::StagePreview preview(rig.stageTap.get(), &rig.tonight);
    stage.setPreview(&preview);
    // Calibration starts before the handlers are connected, so its own signals stay out of the
    // recorded order.
    stage.startCalibration(QStringLiteral("main"), QStringLiteral("head1"));

    QStringList order;
    connect(&preview, &km::ui::StagePreview::rigChanged, this, [&] { order << "preview"; });
    connect(&preview, &km::ui::StagePreview::marksChanged, this, [&] { order << "marks"; });
    connect(&stage, &StageController::venueChanged, this, [&] {
        // What the screens read on hearing of the change is already the new state.
        order << QStringLiteral("venueChanged at %1 marks").arg(stage.calibrationMarks());
    });
    connect(&stage, &StageController::changed, this, [&] { order << "changed"; });
    const QVariantMap before = preview.mark();
    stage.markCalibration(); // the next spot moves: the preview's mark moves with it
    // Signals ahead of the preview's first are let pass; from there on the four must follow each
    // other with nothing between. The preview comes before venueChanged so that a screen reading
    // it then finds the new mark, and the "1 marks" shows that the count had gone up by that time
    // too.
    const qsizetype first = order.indexOf(QStringLiteral("preview"));
    QVERIFY2(first >= 0, qPrintable(order.join(", ")));
    QCOMPARE(order.mid(first, 4), (QStringList {"preview", "marks", "venueChanged at 1 marks", "changed"}));
    QVERIFY(preview.mark().value(QStringLiteral("on")).toBool());
    QVERIFY(preview.mark() != before);
}

void TestScreensLights::rowsAreBuiltOnRead()
{
    ScreensRig rig;
    rig.useShow(lightsShow(), rig.dir.filePath(QStringLiteral("Lights")));
    rig.build();
    StageController &stage = *rig.controller;
    const km::ui::LightRowsModel &lights = *stage.lightRows();
    // The rows are there at the first read, with no signal or event loop run needed beforehand.
    QCOMPARE(lights.count(), 5);
    const km::ui::LightRow &par = lights.row(0);
    QCOMPARE(par.rigId, QStringLiteral("main"));
    QCOMPARE(par.fixtureId, QStringLiteral("par1"));
    QCOMPARE(par.modelName, QStringLiteral("Par RGB"));
    QCOMPARE(lights.data(lights.index(0), lights.roleOf("words")).toString(), par.words);
    QVERIFY(par.words.startsWith(QStringLiteral("Par RGB ")));
    QCOMPARE(lights.roleNames().size(), 21);
    // An unknown role name gives -1, not a role that happens to exist.
    QCOMPARE(lights.roleOf("x"), -1);
    const QVariantList looks = stage.aimedLooks();
    QVERIFY(!looks.isEmpty());
    const QVariantMap aimed = looks.first().toMap();
    QCOMPARE(aimed.value(QStringLiteral("lookId")).toString(), QStringLiteral("aimed"));
    // A QVariantMap keeps its keys sorted, so the expected list is alphabetical; a key added to or
    // taken from a mover's entry fails here.
    QCOMPARE(aimed.value(QStringLiteral("movers")).toList().first().toMap().keys(),
             (QStringList {"calibrated", "canCalibrate", "fixtureId", "label", "needsStage", "rigId"}));
    stage.swapLight(QStringLiteral("main"), QStringLiteral("par1"), QStringLiteral("spot"));
    // The row is fetched anew and not read through par, which was taken before the swap; the
    // change must show at once.
    QCOMPARE(lights.row(0).profileId, QStringLiteral("spot"));
}

KM_TEST(TestScreensLights, "tst_screenslights")
#include "tst_screenslights.moc"
