/*
 * Checks how a venue's notes about its lights turn a written show into tonight's show, and also
 * the listing of a show's lights and the lookup of a light model by id. Small builders make one
 * fixed show and the venues to lay over it. The results are flattened to text lines and counts, so
 * a whole show compares in one step and a failure prints readable words. The test library is
 * loaded once before the tests, from a catalogue written to a temporary folder, and lent by
 * pointer to the rows that ask for it. The written show is described before and after the main
 * runs, since applying a venue must leave it alone.
 */
#include "kmtest.h"

#include "engine/aim.h"
#include "show/fixturelibrary.h"
#include "show/show.h"
#include "ui/uicore/venue.h"
#include "ui/uicore/venueapply.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

// Lets a Venue be a column of test data, fetched by type in applyVenue(). The macro specialises a
// Qt template, so it has to stand outside any namespace.
Q_DECLARE_METATYPE(km::Venue)

using namespace km;

namespace {

// The number of channels matters to listShowLights(): the three-channel models here are expected
// back with a footprint of 3, and the one with pan and tilt as a mover.
FixtureProfile model(const QString &id, const QString &name, const QStringList &channels)
{
    FixtureProfile profile;
    profile.profileId = id;
    profile.name = name;
    profile.channels = channels;
    return profile;
}

// Position, height and focus pairs stay at the Fixture defaults. The listing test relies on that:
// it expects 0.5,0 and no height for lights made here.
Fixture light(const QString &id, const QString &profileId, const QString &label, int universe, int address,
              const QStringList &groups)
{
    Fixture fixture;
    fixture.fixtureId = id;
    fixture.profileId = profileId;
    fixture.label = label;
    fixture.universe = universe;
    fixture.address = address;
    fixture.groups = groups;
    return fixture;
}

// x and y are shares of the stage, not metres: 0.5, 0.5 on the 10 by 8 m main stage is the point 5
// m, 4 m. Pan and tilt are not set, so a test that finds them set knows the venue's pose gave
// them.
LookAim pointAim(double x, double y)
{
    LookAim aim;
    aim.x = x;
    aim.y = y;
    aim.hasPoint = true;
    return aim;
}

// One raw value at offset 0, so a state built here adds exactly 1 to programEntries() and a
// dropped programme shows as a count one lower.
LookStateEntry stateWithProgram(const QString &group, int value)
{
    LookStateEntry entry;
    entry.groupId = group;
    entry.state.program = {ProgramEntry {0, value}};
    return entry;
}

// Two rigs (the main one on a 10 by 8 m stage, a variant "side" that repeats a fixture id),
// a head in two looks with stage points and one with pan and tilt only, and a programme on
// the pars; the profile list unsorted with a repeat.
Show smallShow()
{
    Show show;
    show.mainRig.rigId = QStringLiteral("main");
    show.mainRig.name = QStringLiteral("Main stage");
    show.mainRig.stageWidth = 10;
    show.mainRig.stageDepth = 8;
    // The order is part of the fixture: tests reach par2 and head1 as indexes 1 and 2, and
    // kAsWritten lists them the same way. par2 has no label on purpose, so wherever a name is
    // shown its id has to stand in.
    show.mainRig.fixtures = {
        light(QStringLiteral("par1"), QStringLiteral("par-rgb"), QStringLiteral("Par one"), 1, 1, {QStringLiteral("pars")}),
        light(QStringLiteral("par2"), QStringLiteral("par-rgb"), QString(), 1, 4, {QStringLiteral("pars")}),
        light(QStringLiteral("head1"), QStringLiteral("head"), QStringLiteral("Head one"), 1, 10, {QStringLiteral("heads")}),
    };
    // Its par1 has the same id as the main rig's but another label and address, so a note matched
    // by fixture id alone would change the wrong light. The rig has no name, which makes
    // listShowLights() fall back to its id.
    Rig side;
    side.rigId = QStringLiteral("side");
    side.stageWidth = 6;
    side.stageDepth = 4;
    side.fixtures = {light(QStringLiteral("par1"), QStringLiteral("par-rgb"), QStringLiteral("Side par"), 3, 1,
                           {QStringLiteral("pars")})};
    show.rigs = {side};
    show.profiles = {
        model(QStringLiteral("par-rgbw"), QStringLiteral("Par RGBW"), {"dim", "red", "green", "blue", "white", "strobe"}),
        model(QStringLiteral("head"), QStringLiteral("Moving head"), {"pan", "tilt", "dim"}),
        model(QStringLiteral("par-rgb"), QStringLiteral("Par RGB"), {"red", "green", "blue"}),
        model(QStringLiteral("par-rgb"), QStringLiteral("Par RGB"), {"red", "green", "blue"}),
    };
    // Look "a" holds both programmes of the show, one for the pars and one for the heads. That is
    // where the 2 in the expected programme counts comes from.
    Look a;
    a.lookId = QStringLiteral("a");
    a.states = {stateWithProgram(QStringLiteral("pars"), 200), stateWithProgram(QStringLiteral("heads"), 100)};
    a.aims.insert(QStringLiteral("head1"), pointAim(0.5, 0.5));
    Look b;
    b.lookId = QStringLiteral("b");
    b.aims.insert(QStringLiteral("head1"), pointAim(0.2, 0.8));
    Look c;
    c.lookId = QStringLiteral("c");
    // Without a stage point there is nothing to work a new pan and tilt from. This aim is why the
    // reports say 2 aims re-pointed although head1 is aimed in three looks.
    LookAim panTilt;
    panTilt.pan = 0.3;
    panTilt.hasPan = true;
    c.aims.insert(QStringLiteral("head1"), panTilt);
    show.looks = {a, b, c};
    return show;
}

// Ten significant digits without trailing zeros: 10.0 becomes "10" and 4.5 stays "4.5". Expected
// texts such as "8x6" depend on this form, and differences past the tenth digit do not show.
QString number(double value) { return QString::number(value, 'g', 10); }

// Everything of a show that applying a venue could touch, as text, so two shows compare whole.
QStringList describe(const Show &show)
{
    QStringList out;
    // Takes one rig at a time so the main rig and the variants are written alike, the main one
    // first. A field of Fixture that a venue starts to change has to be added here, or the before
    // and after comparisons will not notice it.
    const auto rig = [&out](const Rig &r) {
        out << QStringLiteral("rig %1 '%2' %3x%4").arg(r.rigId, r.name, number(r.stageWidth), number(r.stageDepth));
        for (const Fixture &f : r.fixtures) {
            QString focus;
            for (const auto &pair : f.focusCalibration)
                focus += number(pair.first) + QLatin1Char(':') + number(pair.second) + QLatin1Char(' ');
            out << QStringLiteral("  %1 %2 '%3' %4/%5 at %6,%7 h%8%9 hung%10 f%11 r%12%13 t%14,%15 [%16] {%17}")
                       .arg(f.fixtureId, f.profileId, f.label)
                       .arg(f.universe)
                       .arg(f.address)
                       .arg(number(f.x), number(f.y), number(f.height))
                       .arg(f.hasHeight)
                       .arg(f.hung)
                       .arg(number(f.facing))
                       .arg(f.panReverse)
                       .arg(f.tiltReverse)
                       .arg(number(f.panTrim), number(f.tiltTrim), f.groups.join(QLatin1Char(',')), focus);
        }
    };
    rig(show.mainRig);
    for (const Rig &r : show.rigs)
        rig(r);
    for (const FixtureProfile &p : show.profiles)
        out << QStringLiteral("profile %1 '%2' %3").arg(p.profileId, p.name, p.channels.join(QLatin1Char(',')));
    for (const Look &look : show.looks) {
        out << QStringLiteral("look %1").arg(look.lookId);
        for (const LookStateEntry &entry : look.states) {
            QString program;
            for (const ProgramEntry &p : entry.state.program)
                program += QStringLiteral("%1=%2 ").arg(p.offset).arg(p.value);
            out << QStringLiteral("  state %1 {%2}").arg(entry.groupId, program);
        }
        // Sorted so that the text depends only on what the aims hold, not on the order in which
        // their container gives its keys.
        QStringList ids = look.aims.keys();
        ids.sort();
        for (const QString &id : ids) {
            const LookAim &a = look.aims[id];
            out << QStringLiteral("  aim %1 %2%3 %4%5 %6,%7 focus %8%9")
                       .arg(id, number(a.pan))
                       .arg(a.hasPan)
                       .arg(number(a.tilt))
                       .arg(a.hasTilt)
                       .arg(number(a.x), number(a.y), number(a.focus))
                       .arg(a.hasFocus);
        }
    }
    return out;
}

// One line per light: "rig/fixture model universe/address".
QStringList lightsOf(const Show &show)
{
    QStringList out;
    // Main rig first, then the variants, lights in rig order. Extra lights added to the main rig
    // therefore come out before the side rig's par, as the expected lists have them.
    const auto rig = [&out](const Rig &r) {
        for (const Fixture &f : r.fixtures)
            out << QStringLiteral("%1/%2 %3 %4/%5").arg(r.rigId, f.fixtureId, f.profileId).arg(f.universe).arg(f.address);
    };
    rig(show.mainRig);
    for (const Rig &r : show.rigs)
        rig(r);
    return out;
}

// Counts entries over all looks and states. smallShow() gives 2; a swap that drops only the pars'
// programme leaves 1, and one that drops the heads' as well leaves 0.
int programEntries(const Show &show)
{
    int count = 0;
    for (const Look &look : show.looks)
        for (const LookStateEntry &entry : look.states)
            count += int(entry.state.program.size());
    return count;
}

// A note that names a light and asks for nothing. The table uses it bare as the idle note and as
// the base for moves, absences and poses.
VenueFixtureNote note(const QString &rig, const QString &fixture)
{
    VenueFixtureNote n;
    n.rigId = rig;
    n.fixtureId = fixture;
    return n;
}

VenueFixtureNote swap(const QString &rig, const QString &fixture, const QString &profile)
{
    VenueFixtureNote n = note(rig, fixture);
    n.profileId = profile;
    return n;
}

// Places the main rig's head1. The height and its flag are separate arguments so that a row can
// give 6 m with the flag off and check that the flag decides, not the number.
VenueFixtureNote posed(double heightM, bool hasHeight)
{
    VenueFixtureNote n = note(QStringLiteral("main"), QStringLiteral("head1"));
    n.hasPose = true;
    n.x = 0.5;
    n.y = 0;
    n.heightM = heightM;
    n.hasHeight = hasHeight;
    n.hung = true;
    return n;
}

// The new light goes to the main rig at universe 2, address 1, whatever it follows. "of" is the id
// of the light to follow, which may itself be an extra light. An empty profile asks for the
// followed light's model.
ExtraLight extra(const QString &of, const QString &id, const QString &label, const QString &profile)
{
    ExtraLight x;
    x.rigId = QStringLiteral("main");
    x.of = of;
    x.fixtureId = id;
    x.label = label;
    x.profileId = profile;
    x.universe = 2;
    x.address = 1;
    return x;
}

// Width and depth default to 0, which means the room states no stage, so each rig keeps the size
// it was written with.
Venue venueOf(const std::vector<VenueFixtureNote> &notes, const std::vector<ExtraLight> &extras = {}, double w = 0,
              double d = 0)
{
    Venue v;
    v.venueId = QStringLiteral("club");
    v.notes = notes;
    v.extraLights = extras;
    v.stageWidthM = w;
    v.stageDepthM = d;
    return v;
}

// smallShow() as lightsOf() writes it. Rows change it by index (0 par1, 1 par2, 2 head1, 3 the
// side rig's par1) or drop par1 with mid(1), so it has to change in step with the lights there.
const QStringList kAsWritten {QStringLiteral("main/par1 par-rgb 1/1"), QStringLiteral("main/par2 par-rgb 1/4"),
                              QStringLiteral("main/head1 head 1/10"), QStringLiteral("side/par1 par-rgb 3/1")};
// Sorted by id with the repeat gone, unlike the list in smallShow(). par-rgbw is kept although no
// light uses it: applying a venue does not prune the show's unused models.
const QStringList kOwnModels {QStringLiteral("head"), QStringLiteral("par-rgb"), QStringLiteral("par-rgbw")};

// The list is taken by value, so the shared constant stays as it is and calls can be nested to
// change two lines.
QStringList replaced(QStringList list, int index, const QString &text)
{
    list[index] = text;
    return list;
}

} // namespace

// The library is shared by the tests and filled in initTestCase(), while each test builds its own
// show, so no test depends on what another one left behind.
class TestVenueApply : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void applyVenue_data();
    void applyVenue();
    void aimsLandOnTheRoomsStage();
    void stageSize_data();
    void stageSize();
    void withoutAReportList();
    void listShowLights();
    void findProfile_data();
    void findProfile();

private:
    QTemporaryDir m_dir;
    FixtureLibrary m_library;
};

// Qt Test runs this once before the other tests. A failed check here stops the rest, which would
// otherwise fail for want of the library.
void TestVenueApply::initTestCase()
{
    // No per-user catalogue of this machine may stand in for the test's.
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
    const QString path = m_dir.filePath(QStringLiteral("fixtures_catalog.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The one model here has an id that smallShow() lacks, so finding "lib-par" proves that the
    // library was asked.
    file.write(R"({"format":"ostrabell.fixture_catalog","content_sha256":"t1","profiles":[
        {"profile_id":"lib-par","name":"Library Par","manufacturer":"Acme","channels":["dim","red","green","blue"]}]})");
    // Closed before loading, so the buffered text is on the disk when the library reads the path.
    file.close();
    QString error;
    QVERIFY2(m_library.load(path, &error), qPrintable(error));
}

// Each row lays its venue over a fresh smallShow(). The report column holds only the lines
// applying should add, in order; lights and profiles are the full lists expected afterwards.
void TestVenueApply::applyVenue_data()
{
    QTest::addColumn<Venue>("venue");
    QTest::addColumn<bool>("withLibrary");
    QTest::addColumn<QStringList>("report");
    QTest::addColumn<QStringList>("lights");
    QTest::addColumn<QStringList>("profiles");
    QTest::addColumn<int>("programs"); // raw programme entries left in the looks

    const QString main = QStringLiteral("main");
    const QString side = QStringLiteral("side");

    QTest::newRow("empty venue: sorted models, nothing said")
        << venueOf({}) << true << QStringList() << kAsWritten << kOwnModels << 2;

    // The programme count stays 2: the light is taken out, the swap on the same note is not made,
    // and so nothing written for the old model has to go.
    VenueFixtureNote goneAndSwapped = swap(main, QStringLiteral("par1"), QStringLiteral("par-rgbw"));
    goneAndSwapped.absent = true;
    QTest::newRow("absent wins over a swap")
        << venueOf({goneAndSwapped}) << true << QStringList {QStringLiteral("Par one: not here tonight")}
        << kAsWritten.mid(1) << kOwnModels << 2;

    QTest::newRow("a note for a light the show lacks, said once over two rigs")
        << venueOf({swap(main, QStringLiteral("ghost"), QStringLiteral("par-rgbw"))}) << true
        << QStringList {QStringLiteral("ghost: this show has no such light; the venue's note about it was ignored")}
        << kAsWritten << kOwnModels << 2;

    // head1 exists, but in the main rig. A note is matched by rig and fixture id together, so this
    // one is reported as unknown instead of swapping the main rig's head.
    QTest::newRow("a note for a light in the other rig only")
        << venueOf({swap(side, QStringLiteral("head1"), QStringLiteral("par-rgbw"))}) << true
        << QStringList {QStringLiteral("head1: this show has no such light; the venue's note about it was ignored")}
        << kAsWritten << kOwnModels << 2;

    QTest::newRow("an idle note for a light the show lacks says nothing")
        << venueOf({note(main, QStringLiteral("ghost"))}) << true << QStringList() << kAsWritten << kOwnModels << 2;

    QTest::newRow("a swap to the model it has is no swap")
        << venueOf({swap(main, QStringLiteral("par1"), QStringLiteral("par-rgb"))}) << true << QStringList()
        << kAsWritten << kOwnModels << 2;

    VenueFixtureNote moved = note(main, QStringLiteral("par2"));
    moved.universe = 2;
    moved.address = 101;
    QTest::newRow("a move only is silent")
        << venueOf({moved}) << true << QStringList() << replaced(kAsWritten, 1, QStringLiteral("main/par2 par-rgb 2/101"))
        << kOwnModels << 2;

    VenueFixtureNote notMoved = note(main, QStringLiteral("par2"));
    notMoved.universe = -2;
    notMoved.address = 0;
    QTest::newRow("universe and address below 1 leave the light")
        << venueOf({notMoved}) << true << QStringList() << kAsWritten << kOwnModels << 2;

    // Both swapped lights are in the group "pars", whose one programme goes once, so the report
    // says 1 and not 2. The heads' programme is untouched, which leaves 1 entry.
    QTest::newRow("a swap to the show's model drops the pars' programme once")
        << venueOf({swap(main, QStringLiteral("par1"), QStringLiteral("par-rgbw")),
                    swap(main, QStringLiteral("par2"), QStringLiteral("par-rgbw"))})
        << true
        << QStringList {QStringLiteral("Par one: a Par RGBW tonight"), QStringLiteral("par2: a Par RGBW tonight"),
                        QStringLiteral("1 built-in show dropped: they were written for the model that is not here tonight")}
        << replaced(replaced(kAsWritten, 0, QStringLiteral("main/par1 par-rgbw 1/1")), 1,
                    QStringLiteral("main/par2 par-rgbw 1/4"))
        << kOwnModels << 1;

    // par2 keeps its model, yet the pars' programme goes: one changed light in the group is
    // enough. With head1 swapped too, both programmes are dropped and the count is 0.
    QTest::newRow("two programmes dropped")
        << venueOf({swap(main, QStringLiteral("par1"), QStringLiteral("par-rgbw")),
                    swap(main, QStringLiteral("head1"), QStringLiteral("par-rgbw"))})
        << true
        << QStringList {QStringLiteral("Par one: a Par RGBW tonight"), QStringLiteral("Head one: a Par RGBW tonight"),
                        QStringLiteral("2 built-in shows dropped: they were written for the model that is not here tonight")}
        << replaced(replaced(kAsWritten, 0, QStringLiteral("main/par1 par-rgbw 1/1")), 2,
                    QStringLiteral("main/head1 par-rgbw 1/10"))
        << kOwnModels << 0;

    // The side rig's note is given first but reported second, since the lines follow the show's
    // rigs and not the venue's notes. One programme serves the pars of both rigs, so it counts
    // once.
    QTest::newRow("a swap in the variant rig, lines in rig order")
        << venueOf({swap(side, QStringLiteral("par1"), QStringLiteral("par-rgbw")),
                    swap(main, QStringLiteral("par2"), QStringLiteral("par-rgbw"))})
        << true
        << QStringList {QStringLiteral("par2: a Par RGBW tonight"), QStringLiteral("Side par: a Par RGBW tonight"),
                        QStringLiteral("1 built-in show dropped: they were written for the model that is not here tonight")}
        << replaced(replaced(kAsWritten, 1, QStringLiteral("main/par2 par-rgbw 1/4")), 3,
                    QStringLiteral("side/par1 par-rgbw 3/1"))
        << kOwnModels << 1;

    // A model found only in the library is copied into tonight's profiles, at its sorted place
    // between head and par-rgb, so the swapped light's id can be found in the show itself.
    QTest::newRow("a swap to a library model adds it to the show")
        << venueOf({swap(main, QStringLiteral("par1"), QStringLiteral("lib-par"))}) << true
        << QStringList {QStringLiteral("Par one: a Library Par tonight"),
                        QStringLiteral("1 built-in show dropped: they were written for the model that is not here tonight")}
        << replaced(kAsWritten, 0, QStringLiteral("main/par1 lib-par 1/1"))
        << QStringList {QStringLiteral("head"), QStringLiteral("lib-par"), QStringLiteral("par-rgb"), QStringLiteral("par-rgbw")}
        << 1;

    // A swap that cannot be made does not cancel the rest of the note: the light goes to 2/101
    // with its own model, and its programme stays because the model did not change.
    VenueFixtureNote nowhere = swap(main, QStringLiteral("par1"), QStringLiteral("lib-par"));
    nowhere.universe = 2;
    nowhere.address = 101;
    QTest::newRow("without the library the swap plays the show's model, the move still holds")
        << venueOf({nowhere}) << false
        << QStringList {QStringLiteral("Par one: the model it is swapped to ('lib-par') is not in the fixture library, "
                                       "so it plays as the show's own model")}
        << replaced(kAsWritten, 0, QStringLiteral("main/par1 par-rgb 2/101")) << kOwnModels << 2;

    VenueFixtureNote gone = note(main, QStringLiteral("par1"));
    gone.absent = true;
    QTest::newRow("an extra light cannot follow an absent one")
        << venueOf({gone}, {extra(QStringLiteral("par1"), QStringLiteral("par1-2"), QString(), QString())}) << true
        << QStringList {QStringLiteral("Par one: not here tonight"),
                        QStringLiteral("an extra light was to follow 'par1', which this show does not have")}
        << kAsWritten.mid(1) << kOwnModels << 2;

    // The second extra follows the first, so extra lights are added in the venue's order and each
    // can be found by the next. The missing label is made from the followed light's, and the line
    // about the second light already uses it.
    QTest::newRow("an extra light without a label, and one following it")
        << venueOf({}, {extra(QStringLiteral("par1"), QStringLiteral("par1-2"), QString(), QString()),
                        extra(QStringLiteral("par1-2"), QStringLiteral("par1-3"), QStringLiteral("Far par"), QString())})
        << true
        << QStringList {QStringLiteral("Par one (extra) follows Par one tonight"),
                        QStringLiteral("Far par follows Par one (extra) tonight")}
        << QStringList {kAsWritten.at(0), kAsWritten.at(1), kAsWritten.at(2), QStringLiteral("main/par1-2 par-rgb 2/1"),
                        QStringLiteral("main/par1-3 par-rgb 2/1"), kAsWritten.at(3)}
        << kOwnModels << 2;

    QTest::newRow("an extra light of a model found nowhere copies the followed model silently")
        << venueOf({}, {extra(QStringLiteral("par2"), QStringLiteral("par2-2"), QString(), QStringLiteral("nowhere"))})
        << true << QStringList {QStringLiteral("par2 (extra) follows par2 tonight")}
        << QStringList {kAsWritten.at(0), kAsWritten.at(1), kAsWritten.at(2), QStringLiteral("main/par2-2 par-rgb 2/1"),
                        kAsWritten.at(3)}
        << kOwnModels << 2;

    // par1 and par2 are as written, but the extra light brings another model to the followed
    // light's programme, so that programme is dropped just as for a swap.
    QTest::newRow("an extra light of another model drops the programme written for the followed one")
        << venueOf({}, {extra(QStringLiteral("par2"), QStringLiteral("par2-2"), QString(), QStringLiteral("lib-par"))})
        << true
        << QStringList {QStringLiteral("par2 (extra) follows par2 tonight"),
                        QStringLiteral("1 built-in show dropped: they were written for the model that is not here tonight")}
        << QStringList {kAsWritten.at(0), kAsWritten.at(1), kAsWritten.at(2), QStringLiteral("main/par2-2 lib-par 2/1"),
                        kAsWritten.at(3)}
        << QStringList {QStringLiteral("head"), QStringLiteral("lib-par"), QStringLiteral("par-rgb"), QStringLiteral("par-rgbw")}
        << 1;

    // Of head1's three aims only those in looks a and b have a stage point, hence 2. The heads'
    // programme stays, since a pose changes no model.
    QTest::newRow("a hung head placed at 6 m: both stage-point aims re-pointed")
        << venueOf({posed(6, true)}) << true
        << QStringList {QStringLiteral("2 aims re-pointed for the calibrated heads")} << kAsWritten << kOwnModels << 2;

    QTest::newRow("a pose without a height re-points nothing")
        << venueOf({posed(6, false)}) << true << QStringList() << kAsWritten << kOwnModels << 2;

    // par1 becomes par-rgbw, and lib-par is missing from the expected profiles: the second note is
    // not even looked up for its model.
    QTest::newRow("the first note for a light counts")
        << venueOf({swap(main, QStringLiteral("par1"), QStringLiteral("par-rgbw")),
                    swap(main, QStringLiteral("par1"), QStringLiteral("lib-par"))})
        << true
        << QStringList {QStringLiteral("Par one: a Par RGBW tonight"),
                        QStringLiteral("1 built-in show dropped: they were written for the model that is not here tonight")}
        << replaced(kAsWritten, 0, QStringLiteral("main/par1 par-rgbw 1/1")) << kOwnModels << 1;
}

void TestVenueApply::applyVenue()
{
    QFETCH(Venue, venue);
    QFETCH(bool, withLibrary);
    QFETCH(QStringList, report);
    QFETCH(QStringList, lights);
    QFETCH(QStringList, profiles);
    QFETCH(int, programs);

    const Show written = smallShow();
    const QStringList before = describe(written);
    Show tonight;
    tonight.looks = {Look()}; // whatever was there goes
    // A line already in the list has to survive, so reports are added to the caller's list and do
    // not replace it.
    QStringList lines {QStringLiteral("kept")};
    km::applyVenue(tonight, written, venue, withLibrary ? &m_library : nullptr, &lines);

    QCOMPARE(lines, QStringList {QStringLiteral("kept")} + report);
    QCOMPARE(lightsOf(tonight), lights);
    QStringList ids;
    for (const FixtureProfile &p : tonight.profiles)
        ids << p.profileId;
    // Compared in order, so this checks the sorting and the removal of repeats as well as which
    // models are there.
    QCOMPARE(ids, profiles);
    QCOMPARE(programEntries(tonight), programs);
    QCOMPARE(tonight.looks.size(), written.looks.size());
    QCOMPARE(describe(written), before);

    // Applying again from the same show gives the same, never a stacked result.
    Show again = tonight;
    // A fresh list, so the second report is compared whole, without the "kept" line of the first.
    QStringList linesAgain;
    km::applyVenue(again, written, venue, withLibrary ? &m_library : nullptr, &linesAgain);
    QCOMPARE(describe(again), describe(tonight));
    QCOMPARE(linesAgain, report);
}

// The re-pointed aims light their stage points from where the head really hangs; the aim
// without a stage point and every other field stay as written.
void TestVenueApply::aimsLandOnTheRoomsStage()
{
    Show written = smallShow();
    // These pairs differ from the room's on purpose. If they were still used, the focus would be
    // worked out from the range 0.2 to 0.8 instead of being the room's 0.3.
    written.mainRig.fixtures[2].focusCalibration = {{2.0, 0.2}, {10.0, 0.8}};
    const QStringList before = describe(written);
    VenueFixtureNote pose = posed(6, true);
    pose.x = 0.2;
    pose.y = 0.1;
    pose.facingDeg = 30;
    pose.focusCalibration = {{3.0, 0.3}};
    Show tonight;
    QStringList lines;
    km::applyVenue(tonight, written, venueOf({pose}), nullptr, &lines);
    QCOMPARE(lines, QStringList {QStringLiteral("2 aims re-pointed for the calibrated heads")});
    QCOMPARE(describe(written), before);

    const Fixture &head = tonight.mainRig.fixtures.at(2);
    QCOMPARE(head.x, 0.2);
    QCOMPARE(head.facing, 30.0);
    QCOMPARE(head.height, 6.0);
    QCOMPARE(head.focusCalibration, (QList<std::pair<double, double>> {{3.0, 0.3}}));
    const FixtureAim mounting = FixtureAim::of(head);
    // The venue gives no stage size, so the rig keeps its 10 by 8 m. The expected points below are
    // scaled by the same 10 and 8.
    const StageSize size = stageSizeOf(tonight.mainRig);
    // Looks 0 and 1 are the ones with stage points. Running the new pan and tilt back through the
    // head's mounting checks where the beam lands, without fixing the angles, of which more than
    // one pair might reach the same point.
    for (int k = 0; k < 2; ++k) {
        const LookAim &aim = tonight.looks.at(k).aims[QStringLiteral("head1")];
        const LookAim &asWritten = written.looks.at(k).aims[QStringLiteral("head1")];
        QVERIFY(aim.hasPan && aim.hasTilt);
        const std::optional<StageHit> hit = mounting.hitPoint(size, aim.pan, aim.tilt, 1.2);
        QVERIFY(hit.has_value());
        // Look a should land at 5 m, 4 m and look b at 2 m, 6.4 m (0.2 of 10 and 0.8 of 8), each
        // within a millimetre.
        QVERIFY2(std::abs(hit->x_m - asWritten.x * 10) < 1e-3 && std::abs(hit->y_m - asWritten.y * 8) < 1e-3,
                 qPrintable(QStringLiteral("look %1 lands at %2, %3").arg(k).arg(hit->x_m).arg(hit->y_m)));
        QVERIFY(aim.hasFocus); // from the room's focus pairs: one pair gives its focus
        QCOMPARE(aim.focus, 0.3);
    }
    // Look c had a pan and no stage point, so its 0.3 has to come through unchanged and no tilt
    // may appear.
    const LookAim &panOnly = tonight.looks.at(2).aims[QStringLiteral("head1")];
    QCOMPARE(panOnly.pan, 0.3);
    QVERIFY(!panOnly.hasTilt);
}

// smallShow() has stages of 10 by 8 and 6 by 4 m. The room's size replaces both or neither, and it
// counts only when width and depth are both given.
void TestVenueApply::stageSize_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("depth");
    QTest::addColumn<QStringList>("stages");
    QTest::newRow("the room's stage on every rig") << 8.0 << 6.0 << QStringList {"8x6", "8x6"};
    QTest::newRow("no stage: each rig keeps its own") << 0.0 << 0.0 << QStringList {"10x8", "6x4"};
    QTest::newRow("a width alone is no stage") << 8.0 << 0.0 << QStringList {"10x8", "6x4"};
}

void TestVenueApply::stageSize()
{
    QFETCH(double, width);
    QFETCH(double, depth);
    QFETCH(QStringList, stages);
    const Show written = smallShow();
    Show tonight;
    km::applyVenue(tonight, written, venueOf({}, {}, width, depth), nullptr, nullptr);
    QCOMPARE((QStringList {number(tonight.mainRig.stageWidth) + 'x' + number(tonight.mainRig.stageDepth),
                           number(tonight.rigs.at(0).stageWidth) + 'x' + number(tonight.rigs.at(0).stageDepth)}),
             stages);
    QCOMPARE(written.mainRig.stageWidth, 10.0);
}

// The venue is made to yield one line of three kinds: the aims re-pointed, the model 'x' not found
// without a library, and the extra light whose leader is missing. Passing no list must change only
// the reporting, not the show that results.
void TestVenueApply::withoutAReportList()
{
    const Show written = smallShow();
    const Venue venue = venueOf({posed(6, true), swap(QStringLiteral("main"), QStringLiteral("par1"), QStringLiteral("x"))},
                                {extra(QStringLiteral("gone"), QStringLiteral("g-2"), QString(), QString())});
    Show withLines;
    QStringList lines;
    km::applyVenue(withLines, written, venue, nullptr, &lines);
    QCOMPARE(lines.size(), 3);
    Show silent;
    km::applyVenue(silent, written, venue, nullptr, nullptr);
    QCOMPARE(describe(silent), describe(withLines));
}

void TestVenueApply::listShowLights()
{
    Show show = smallShow();
    // A model that the show does not hold: the row still appears, with an empty model name, a
    // footprint of 1 and not as a mover.
    show.mainRig.fixtures[1].profileId = QStringLiteral("missing");
    show.mainRig.fixtures[2].hasHeight = true;
    show.mainRig.fixtures[2].height = 4.5;
    // A second rig with the id "side", already listed. Its light is renamed so that it would stand
    // out as a fifth row; the four rows expected show that a repeated rig id is skipped whole.
    Rig repeated = show.rigs.at(0);
    repeated.fixtures[0].fixtureId = QStringLiteral("never-listed");
    show.rigs.append(repeated);
    const QStringList before = describe(show);

    const QList<ShowLight> rows = km::listShowLights(show);
    QStringList text;
    for (const ShowLight &row : rows)
        text << QStringLiteral("%1|%2|%3|%4|%5|%6|%7/%8|%9|%10|%11,%12|%13:%14")
                    .arg(row.rigId, row.rigLabel, row.fixtureId, row.label, row.profileId, row.modelName)
                    .arg(row.universe)
                    .arg(row.address)
                    .arg(row.footprint)
                    .arg(row.mover)
                    .arg(number(row.x), number(row.y))
                    .arg(row.hasHeight)
                    .arg(number(row.heightM));
    // Two fallbacks show here: par2 has no label and the side rig no name, so their ids are shown
    // instead.
    QCOMPARE(text, (QStringList {
                       QStringLiteral("main|Main stage|par1|Par one|par-rgb|Par RGB|1/1|3|0|0.5,0|0:0"),
                       QStringLiteral("main|Main stage|par2|par2|missing||1/4|1|0|0.5,0|0:0"),
                       QStringLiteral("main|Main stage|head1|Head one|head|Moving head|1/10|3|1|0.5,0|1:4.5"),
                       QStringLiteral("side|side|par1|Side par|par-rgb|Par RGB|3/1|3|0|0.5,0|0:0"),
                   }));
    QCOMPARE(describe(show), before);
}

// Covers the order of the search: the show's own models are found by id, then the library's if one
// is given. "Head" differs from "head" only in case and must find nothing in either.
void TestVenueApply::findProfile_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("withLibrary");
    QTest::addColumn<QString>("name"); // empty: none
    QTest::newRow("the show's own") << QStringLiteral("head") << true << QStringLiteral("Moving head");
    QTest::newRow("from the library") << QStringLiteral("lib-par") << true << QStringLiteral("Library Par");
    QTest::newRow("no library") << QStringLiteral("lib-par") << false << QString();
    QTest::newRow("ids are case-sensitive") << QStringLiteral("Head") << true << QString();
}

void TestVenueApply::findProfile()
{
    QFETCH(QString, id);
    QFETCH(bool, withLibrary);
    QFETCH(QString, name);
    const ProfileIndex index = profileIndex(smallShow());
    const FixtureProfile *found = km::findProfile(id, index, withLibrary ? &m_library : nullptr);
    // No model found reads as an empty name, which is how the table marks the rows that expect
    // none.
    QCOMPARE(found ? found->name : QString(), name);

    // A library that never loaded lends nothing.
    const FixtureLibrary unloaded;
    QCOMPARE(km::findProfile(QStringLiteral("lib-par"), index, &unloaded), nullptr);
}

KM_TEST(TestVenueApply, "tst_venueapply")
#include "tst_venueapply.moc"
