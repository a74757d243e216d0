/*
 * Checks how the stage shares one output between three claims on the lights: a previewed look, a
 * flashed light and a running calibration. A test drives the stage, offers a dark frame through
 * the lamp check output, and reads back what reached the recording wire, so a lit slot can only
 * come from a hold. The stage's own ids and the output's holding flag are compared beside the
 * frames, since a stale id would block later requests. Other tests cover the list of looks that
 * point heads, and a stage that has no output or no show.
 */
#include "kmtest.h"
#include "recordingoutput.h"
#include "venuebench.h"

#include "engine/renderlook.h"
#include "show/showindex.h"
#include "ui/uicore/lampcheckoutput.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace km;
using namespace km::test;
using namespace km::ui;

// One look held, one light flashed, and the looks that point heads. One hold at a time: what
// is released is no longer claimed by anyone.
class TestVenueLooks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void aimedLooks();
    void noneCalibratable_data();
    void noneCalibratable();
    void previewHoldsTheLook();
    void flashLightsOneLight();
    void holdsHandOver_data();
    void holdsHandOver();
    void unknownLookTouchesNothing();
    void withoutAnOutput();

private:
    // Holds the config folder for the whole run; the folder is deleted with this object, so it has
    // to be a member and not a local of initTestCase().
    QTemporaryDir m_dir;
};

namespace {

const QString kMain = QStringLiteral("main");

// The bench with a real output on it. Members here are destroyed before those of the base, so
// without the destructor the inherited stage would outlive the output it still refers to. The wire
// is declared before the output that writes to it, and so goes after it.
struct Held : VenueBench {
    // The stage lets go of the output when it goes, so it goes first.
    ~Held() { stage.reset(); }

    RecordingOutput wire;
    std::unique_ptr<LampCheckOutput> output;

    // Tests that alter `written` do so before this call. The callback given to the stage captures
    // `this`, so the object has to stay where it is afterwards.
    void start()
    {
        book = clubBook();
        build();
        output = std::make_unique<LampCheckOutput>(&wire, &tonight);
        stage->setOutput(output.get(), [this] { output->setShow(); }, {1, 3});
    }

    // What universe 1 sends while the player offers a dark frame; empty when nothing is held.
    QByteArray sent(int universe = 1)
    {
        output->write(universe, QByteArray(512, '\0'), true);
        // The holding test comes first because last() needs at least one recorded frame. An empty
        // result gives litSlots() nothing to list, just as a held dark frame does, so tests that
        // must tell these apart ask isHolding() too.
        return output->isHolding() ? wire.take().last().frame : QByteArray();
    }
};

// Gives the slots as DMX counts them, from 1, while the bytes count from 0: a value in byte 7 is
// listed as slot 8.
QList<int> litSlots(const QByteArray &frame)
{
    QList<int> lit;
    for (int i = 0; i < frame.size(); ++i) {
        if (frame.at(i) != 0)
            lit << i + 1;
    }
    return lit;
}

// Turns each look into one line, so that a single comparison covers ids, counts, head order and
// both calibration marks, and a failure prints them all.
QStringList describe(const QList<AimedLook> &looks)
{
    QStringList out;
    for (const AimedLook &look : looks) {
        QStringList heads;
        for (const AimedHead &head : look.movers)
            heads << QStringLiteral("%1%2%3").arg(head.label, head.canCalibrate ? QStringLiteral("+cal") : QString(),
                                                   head.calibrated ? QStringLiteral("+done") : QString());
        out << QStringLiteral("%1 '%2' heads=%3 songs=%4 [%5]")
                   .arg(look.lookId, look.name)
                   .arg(look.heads)
                   .arg(look.songs)
                   .arg(heads.join(QLatin1Char(',')));
    }
    return out;
}

} // namespace

void TestVenueLooks::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Set before anything asks for a config path: where Qt follows the XDG rules it finds the
    // user's config folder through this variable, and the tests would otherwise work on the real
    // one.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    savedBookPath();
}

// The number after heads= counts aims, while the brackets list the movers found in the rig. That
// is why 3 stands beside two names.
void TestVenueLooks::aimedLooks()
{
    Held h;
    h.start();
    // Three aims point (one at a light nobody has); the zoom-only look and the wash point nothing.
    QCOMPARE(describe(h.stage->aimedLooks()),
             QStringList {QStringLiteral("aimed 'aimed' heads=3 songs=2 [Head left,Head right]")});
    // An absent head is listed, an extra light never; a calibrated one says so.
    QVERIFY(h.stage->setStageSize(12, 8));
    QVERIFY(h.stage->dropLight(kMain, QStringLiteral("head2"), true));
    QVERIFY(!h.stage->addExtraLight(kMain, QStringLiteral("head1"), 1, 100).isEmpty());
    // The first comparison showed head1 without either mark; after the stage size and this hang it
    // carries both, while the absent head2 carries none.
    QVERIFY(h.stage->setHang(kMain, QStringLiteral("head1"), true, false, false));
    QCOMPARE(describe(h.stage->aimedLooks()),
             QStringList {QStringLiteral("aimed 'aimed' heads=3 songs=2 [Head left+cal+done,Head right]")});

    Held none;
    // Emptied before start(), so the stage is built from a show that has no looks at all.
    none.written.looks.clear();
    none.start();
    QVERIFY(none.stage->aimedLooks().isEmpty());
}

// The stage-size hint's question, answered over the whole look: a head that sorts first
// without calibration says nothing about the others.
void TestVenueLooks::noneCalibratable_data()
{
    QTest::addColumn<QList<bool>>("canCalibrate");
    QTest::addColumn<bool>("none");
    // With no heads there is none that can be calibrated, so the answer is true and not false.
    QTest::newRow("no heads") << QList<bool> {} << true;
    QTest::newRow("one that cannot") << QList<bool> {false} << true;
    QTest::newRow("one that can") << QList<bool> {true} << false;
    QTest::newRow("two that cannot") << QList<bool> {false, false} << true;
    QTest::newRow("the last of three can") << QList<bool> {false, false, true} << false;
    QTest::newRow("the first of two can") << QList<bool> {true, false} << false;
}

void TestVenueLooks::noneCalibratable()
{
    QFETCH(QList<bool>, canCalibrate);
    QFETCH(bool, none);
    AimedLook look;
    for (const bool can : canCalibrate) {
        AimedHead head;
        head.canCalibrate = can;
        look.movers.append(head);
    }
    // Qualified because inside this class the bare name finds the test slot itself and not the
    // function under test.
    QCOMPARE(km::ui::noneCalibratable(look), none);
}

void TestVenueLooks::previewHoldsTheLook()
{
    Held h;
    // The side rig's par shares universe 1 with the main rig's first par, in another channel
    // order: the main rig's values win.
    h.written.rigs[0].fixtures[0].universe = 1;
    // With blue first and red third, the side par would put its red on slot 3. So 255 in slot 1
    // together with 0 in slot 3 shows that the main rig won outright; taking the higher value of
    // both rigs would light slot 3 as well.
    h.written.profiles.append(venueProfile(QStringLiteral("par-bgr"), QStringLiteral("Par BGR"),
                                           {QStringLiteral("blue"), QStringLiteral("green"), QStringLiteral("red")}));
    h.written.rigs[0].fixtures[0].profileId = QStringLiteral("par-bgr");
    h.start();
    // Attached after start(), so signals from building the bench are not counted.
    QSignalSpy changed(h.stage.get(), &VenueStage::changed);
    QString words;
    QVERIFY(h.stage->previewLook(QStringLiteral("wash"), &words));
    QCOMPARE(words, QStringLiteral("Showing 'Red wash'. Look at where the heads land."));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(h.stage->previewLookId(), QStringLiteral("wash"));
    const QByteArray frame = h.sent();
    // The expected values are rendered from the main rig alone, past the stage. This relies on the
    // wash being the first look of the show.
    const ChannelValues main = renderLook(h.tonight.looks.first(), h.tonight.mainRig, profileIndex(h.tonight));
    QCOMPARE(int(quint8(frame.at(0))), main.value(1, 1));
    QCOMPARE(int(quint8(frame.at(0))), 255); // red of the main rig's par, not the side par's blue
    QCOMPARE(int(quint8(frame.at(2))), 0);

    // A second preview replaces the first with no endPreview() between them, and one endPreview()
    // then releases the output.
    QVERIFY(h.stage->previewLook(QStringLiteral("aimed"), &words));
    QCOMPARE(words, QStringLiteral("Showing 'aimed'. Look at where the heads land."));
    h.stage->endPreview();
    QVERIFY(h.stage->previewLookId().isEmpty());
    QVERIFY(!h.output->isHolding());
    changed.clear();
    // Ending a preview when none is running must stay silent, or listeners would refresh for
    // nothing.
    h.stage->endPreview();
    QCOMPARE(changed.count(), 0);
}

void TestVenueLooks::flashLightsOneLight()
{
    Held h;
    h.start();
    QSignalSpy changed(h.stage.get(), &VenueStage::changed);
    // Tonight par2 is a spot from address 4: its lamps are dim, red, green, blue and white.
    h.stage->flashLight(QStringLiteral("par2"));
    // From address 4, slot 8 is the fifth channel (4 + 4) and slot 12 the ninth. Slots 4 to 7
    // belong to the same light but are not lamps, so they stay at 0.
    QCOMPARE(litSlots(h.sent()), (QList<int> {8, 9, 10, 11, 12}));
    QCOMPARE(changed.count(), 1);
    h.stage->flashLight(QStringLiteral("par2")); // the same light: nothing
    QCOMPARE(changed.count(), 1);
    h.stage->flashLight(QStringLiteral("par1")); // another replaces it
    QCOMPARE(litSlots(h.sent()), (QList<int> {1, 2, 3}));
    h.stage->flashLight(QStringLiteral("ghost")); // no such light: everything at 0
    QCOMPARE(h.stage->flashingId(), QStringLiteral("ghost"));
    QCOMPARE(litSlots(h.sent()), QList<int>());
    // The empty list above would also come from a released output; this line proves that the dark
    // frame is really held.
    QVERIFY(h.output->isHolding());
    h.stage->flashLight(QString());
    QVERIFY(!h.output->isHolding());
    // One signal each for par2, par1, ghost and the stop makes 4; the repeated par2 added none.
    QCOMPARE(changed.count(), 4);

    // A stage that goes lets go of what it held.
    h.stage->flashLight(QStringLiteral("par1"));
    // The output outlives the stage here, so the release can still be seen. The reset in the
    // destructor of Held then finds nothing left to do.
    h.stage.reset();
    QVERIFY(!h.output->isHolding());
}

// Whoever's frames are released, no flag is left claiming the lights.
void TestVenueLooks::holdsHandOver_data()
{
    // Each step is a verb, for some followed by a word. "flash -" stops the flash, and "delete
    // other" removes the venue that "new" made. In the expected columns the output is held exactly
    // when one of the two ids is set.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("flashing");
    QTest::addColumn<QString>("previewing");
    QTest::addColumn<bool>("holding");
    QTest::newRow("preview, flash, stop the flash") << QStringList {"preview wash", "flash par1", "flash -"} << ""
                                                    << "" << false;
    QTest::newRow("preview, flash, end the preview") << QStringList {"preview wash", "flash par1", "end"} << "" << ""
                                                     << false;
    // Flashing the light that is already flashing does nothing, so an id left behind by "end"
    // would swallow the second flash and leave par1 dark.
    QTest::newRow("preview, flash, end, flash the same light again")
        << QStringList {"preview wash", "flash par1", "end", "flash par1"} << "par1" << "" << true;
    QTest::newRow("flash, then preview: the flash is over") << QStringList {"flash par1", "preview wash"} << ""
                                                            << "wash" << true;
    QTest::newRow("flash, calibrate, cancel: the flash is over")
        << QStringList {"flash par1", "calibrate", "cancel"} << "" << "" << false;
    QTest::newRow("preview, pick a venue: the preview ends") << QStringList {"preview wash", "pick club"} << ""
                                                             << "" << false;
    QTest::newRow("preview, empty the default room: the preview ends")
        << QStringList {"preview wash", "delete default"} << "" << "" << false;
    // The look is previewed again after the pick because picking a venue ends the preview, as an
    // earlier row shows.
    QTest::newRow("preview, forget another venue: the preview stays")
        << QStringList {"preview wash", "new", "pick club", "preview wash", "delete other"} << "" << "wash" << true;
    // The flash has taken over the frames by then, so the cancel may only end the calibration and
    // must not release the output.
    QTest::newRow("calibrate, flash, cancel: the flash stays") << QStringList {"calibrate", "flash par1", "cancel"}
                                                               << "par1" << "" << true;
}

void TestVenueLooks::holdsHandOver()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, flashing);
    QFETCH(QString, previewing);
    QFETCH(bool, holding);
    Held h;
    h.start();
    QVERIFY(h.stage->setStageSize(12, 8));
    QString other;
    // A verb without a branch below is passed over in silence, so a new verb in the table needs
    // its branch here.
    for (const QString &step : steps) {
        const QStringList word = step.split(QLatin1Char(' '));
        if (word.at(0) == QLatin1String("preview"))
            QVERIFY(h.stage->previewLook(word.at(1)));
        else if (word.at(0) == QLatin1String("flash"))
            h.stage->flashLight(word.at(1) == QLatin1String("-") ? QString() : word.at(1));
        else if (word.at(0) == QLatin1String("end"))
            h.stage->endPreview();
        else if (word.at(0) == QLatin1String("calibrate"))
            QVERIFY(h.stage->startCalibration(kMain, QStringLiteral("head1")));
        else if (word.at(0) == QLatin1String("cancel"))
            h.stage->cancelCalibration();
        else if (word.at(0) == QLatin1String("pick"))
            QVERIFY(h.stage->pickVenue(word.at(1)));
        else if (word.at(0) == QLatin1String("new"))
            other = h.stage->newVenue(QStringLiteral("Other"));
        else if (word.at(0) == QLatin1String("delete"))
            QVERIFY(h.stage->deleteVenue(word.at(1) == QLatin1String("other") ? other : word.at(1)));
    }
    QCOMPARE(h.stage->flashingId(), flashing);
    QCOMPARE(h.stage->previewLookId(), previewing);
    QCOMPARE(h.output->isHolding(), holding);
    // These are par1's slots, the one light the table expects to be still flashing. A row that
    // ends on another light needs its own list.
    if (!flashing.isEmpty())
        QCOMPARE(litSlots(h.sent()), (QList<int> {1, 2, 3}));
}

void TestVenueLooks::unknownLookTouchesNothing()
{
    Held h;
    h.start();
    QVERIFY(h.stage->setStageSize(12, 8));
    QVERIFY(h.stage->startCalibration(kMain, QStringLiteral("head1")));
    h.stage->flashLight(QStringLiteral("par1"));
    // Attached after the calibration and the flash, so the count of 0 speaks for the refused
    // preview alone.
    QSignalSpy changed(h.stage.get(), &VenueStage::changed);
    QString words;
    QVERIFY(!h.stage->previewLook(QStringLiteral("nowhere"), &words));
    QCOMPARE(words, QStringLiteral("This show has no such look."));
    QCOMPARE(changed.count(), 0);
    // The flash did not end the calibration either: both are still in place when the look is
    // refused.
    QVERIFY(h.stage->isCalibrating());
    QCOMPARE(h.stage->flashingId(), QStringLiteral("par1"));
    QCOMPARE(litSlots(h.sent()), (QList<int> {1, 2, 3}));
}

void TestVenueLooks::withoutAnOutput()
{
    // The plain bench never calls setOutput(). The stage must still keep its ids right, though
    // there is nothing to light.
    VenueBench b;
    b.book = clubBook();
    b.build();
    QString words;
    QVERIFY(b.stage->previewLook(QStringLiteral("wash"), &words));
    QCOMPARE(b.stage->previewLookId(), QStringLiteral("wash"));
    b.stage->flashLight(QStringLiteral("par1"));
    QCOMPARE(b.stage->flashingId(), QStringLiteral("par1"));
    b.stage->flashLight(QString());
    QVERIFY(b.stage->flashingId().isEmpty());

    ui::VenueStage noShow {ui::VenueStageSetup()};
    // The earlier preview filled this text, so it is emptied to show that a stage without a show
    // refuses without a word, unlike an unknown look in a loaded show.
    words.clear();
    QVERIFY(!noShow.previewLook(QStringLiteral("wash"), &words));
    QVERIFY(words.isEmpty());
    QVERIFY(noShow.aimedLooks().isEmpty());
    QVERIFY(noShow.lights().isEmpty());
}

KM_TEST(TestVenueLooks, "tst_venuelooks")
#include "tst_venuelooks.moc"
