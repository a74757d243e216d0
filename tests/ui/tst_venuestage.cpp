/*
 * Checks how a VenueStage lays the notes of tonight's venue over a show. Each test fills a Stage's
 * book, calls build(), and then compares the player's show, the written show and the stage's notes
 * with what the book should give. The written show is the source for every re-apply and must come
 * through unchanged, so lightsOf() is checked against kAsWritten on both copies. Filling the book
 * comes first because building already applies it. Later changes to the book show only after
 * applyVenue().
 */
#include "kmtest.h"

#include "show/fixturelibrary.h"
#include "show/show.h"
#include "ui/uicore/venue.h"
#include "ui/uicore/venuestage.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace km;
using namespace km::ui;

namespace {

// An empty label is allowed: the stage's notes then name the light by its fixture id, as they do
// for par2.
Fixture light(const QString &id, const QString &label, int universe, int address)
{
    Fixture fixture;
    fixture.fixtureId = id;
    fixture.profileId = QStringLiteral("par-rgb");
    fixture.label = label;
    fixture.universe = universe;
    fixture.address = address;
    return fixture;
}

// A main rig on universe 1 and a variant rig on universe 3.
Show writtenShow()
{
    Show show;
    show.mainRig.rigId = QStringLiteral("main");
    show.mainRig.fixtures = {light(QStringLiteral("par1"), QStringLiteral("Par one"), 1, 1),
                             light(QStringLiteral("par2"), QString(), 1, 4)};
    Rig side;
    side.rigId = QStringLiteral("side");
    side.fixtures = {light(QStringLiteral("par9"), QStringLiteral("Side par"), 3, 1)};
    show.rigs = {side};
    FixtureProfile par;
    par.profileId = QStringLiteral("par-rgb");
    par.name = QStringLiteral("Par RGB");
    par.channels = QStringList {QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("blue")};
    show.profiles = {par};
    return show;
}

// Lights as "rig/fixture model universe/address".
QStringList lightsOf(const Show &show)
{
    // The main rig goes first and the variant rigs follow, so index 0 is par1, 1 is par2 and 2 is
    // par9. The tests pick single lights by these positions.
    QStringList out;
    const auto rig = [&out](const Rig &r) {
        for (const Fixture &f : r.fixtures)
            out << QStringLiteral("%1/%2 %3 %4/%5").arg(r.rigId, f.fixtureId, f.profileId).arg(f.universe).arg(f.address);
    };
    rig(show.mainRig);
    for (const Rig &r : show.rigs)
        rig(r);
    return out;
}

const QStringList kAsWritten {QStringLiteral("main/par1 par-rgb 1/1"), QStringLiteral("main/par2 par-rgb 1/4"),
                              QStringLiteral("side/par9 par-rgb 3/1")};

// The text has to match the stage's wording exactly, because whole note lists are compared. The
// label is the light's own label, or its id when it has none.
QString notOpen(const QString &label, int universe)
{
    return QStringLiteral("%1 is on universe %2, which was not open when Kelmarra started: press Start again now on "
                          "Tonight to reach it")
        .arg(label)
        .arg(universe);
}

// A book whose tonight's venue is "club", holding the given notes.
VenueBook bookWith(const std::vector<VenueFixtureNote> &notes)
{
    // Only "club" goes in; "default" is left out so that the tests can see the stage add it.
    Venue club;
    club.venueId = QStringLiteral("club");
    club.name = QStringLiteral("The Club");
    club.notes = notes;
    VenueBook book;
    book.venues = {club};
    book.tonight = QStringLiteral("club");
    return book;
}

// The address stays unset, which means the light keeps its own: par2 at 1/4 moved to universe 7
// plays at 7/4.
VenueFixtureNote moveTo(const QString &fixture, int universe)
{
    VenueFixtureNote note;
    note.rigId = QStringLiteral("main");
    note.fixtureId = fixture;
    note.universe = universe;
    return note;
}

// Universe and address stay unset, so a swapped light keeps its place: par1 turned into lib-par is
// still at 1/1.
VenueFixtureNote swapTo(const QString &fixture, const QString &profile)
{
    VenueFixtureNote note;
    note.rigId = QStringLiteral("main");
    note.fixtureId = fixture;
    note.profileId = profile;
    return note;
}

// The setup points into this struct, so a Stage must stay where it is once built. The stage member
// is declared last and therefore destroyed first, while the shows, book and library it was given
// still exist.
struct Stage {
    Show written = writtenShow();
    Show tonight = writtenShow();
    VenueBook book;
    FixtureLibrary library;
    std::unique_ptr<VenueStage> stage;

    // Fill the book before calling this, since the constructor applies it at once. Without a book
    // the stage gets a null pointer rather than an empty book, and the two behave differently: an
    // empty book gains a "default" venue and is applied, a null one applies nothing at build.
    void build(bool withBook, const QString &libraryPath = QString())
    {
        VenueStageSetup setup;
        setup.tonightShow = &tonight;
        setup.writtenShow = &written;
        setup.book = withBook ? &book : nullptr;
        setup.library = &library;
        setup.libraryPath = libraryPath;
        stage = std::make_unique<VenueStage>(setup);
    }
};

} // namespace

class TestVenueStage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void builtWithTonightsVenue();
    void builtWithAnEmptyBook();
    void reapplyWarnsOfClosedUniverses();
    void withoutABook();
    void libraryLoadsForSwapsBeyondTheShow_data();
    void libraryLoadsForSwapsBeyondTheShow();

private:
    QTemporaryDir m_dir;
    // Path of the one-model catalogue; set in initTestCase(), before any data row uses it.
    QString m_catalogue;
};

void TestVenueStage::initTestCase()
{
    // Set before any stage is built, so that paths under the configuration folder resolve inside
    // the temporary directory.
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
    m_catalogue = m_dir.filePath(QStringLiteral("fixtures_catalog.json"));
    QFile file(m_catalogue);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // lib-par is deliberately missing from the written show's own profiles, so a swap to it can be
    // met only from this file. The file is closed, and its content flushed, when it goes out of
    // scope here.
    file.write(R"({"format":"ostrabell.fixture_catalog","content_sha256":"t1","profiles":[
        {"profile_id":"lib-par","name":"Library Par","manufacturer":"Acme","channels":["dim","red","green","blue"]}]})");
}

// Building lays tonight's venue over the player's show at once, with no "not open" check and
// no callback yet; "default" joins the book.
void TestVenueStage::builtWithTonightsVenue()
{
    Stage s;
    s.book = bookWith({moveTo(QStringLiteral("par2"), 7)});
    s.build(true);
    QCOMPARE(lightsOf(s.tonight), (QStringList {kAsWritten.at(0), QStringLiteral("main/par2 par-rgb 7/4"), kAsWritten.at(2)}));
    QCOMPARE(lightsOf(s.written), kAsWritten);
    QCOMPARE(s.stage->notes(), QStringList());
    QVERIFY(s.book.findVenue(QStringLiteral("default")));
    QCOMPARE(s.book.tonight, QStringLiteral("club"));
}

// The added "default" venue becomes tonight's and carries no notes, so the result equals the
// written show. The cleared rig fills up again because the stage starts from the written show, not
// from the player's copy.
void TestVenueStage::builtWithAnEmptyBook()
{
    Stage s;
    s.tonight.mainRig.fixtures.clear(); // whatever the player's copy held is replaced
    s.build(true);
    QCOMPARE(s.book.tonight, QStringLiteral("default"));
    QCOMPARE(lightsOf(s.tonight), kAsWritten);
    QCOMPARE(s.stage->notes(), QStringList());
}

void TestVenueStage::reapplyWarnsOfClosedUniverses()
{
    Stage s;
    // No library path is given and the show has no model "nowhere", so the swap falls back to
    // par-rgb and is reported as early as the build.
    s.book = bookWith({swapTo(QStringLiteral("par1"), QStringLiteral("nowhere"))});
    s.build(true);
    const QString swapLine = QStringLiteral(
        "Par one: the model it is swapped to ('nowhere') is not in the fixture library, so it plays as the show's own model");
    QCOMPARE(s.stage->notes(), QStringList {swapLine});

    int applied = 0;
    // Universes 1 and 3 are the ones the written show uses, so only a light that a note moves
    // elsewhere can be reported.
    s.stage->setOutput(nullptr, [&applied] { ++applied; }, {1, 3});
    QCOMPARE(applied, 0); // nothing re-applied by the re-seat
    QSignalSpy changed(s.stage.get(), &VenueStage::changed);

    // Both lights of the main rig moved to a universe the output never opened: one line each.
    s.book.venues[1].notes.push_back(moveTo(QStringLiteral("par2"), 2));
    // The club is at index 1 because "default" was placed in front of it during the build.
    // notes[0] is par1's swap note, which now also carries a move, so this one note yields both
    // the swap line and a "not open" line.
    s.book.venues[1].notes[0].universe = 2;
    s.stage->applyVenue();
    QCOMPARE(applied, 1);
    QCOMPARE(s.stage->notes(), (QStringList {swapLine, notOpen(QStringLiteral("Par one"), 2), notOpen(QStringLiteral("par2"), 2)}));
    QCOMPARE(lightsOf(s.tonight).at(1), QStringLiteral("main/par2 par-rgb 2/4"));

    // Moved back: the line goes at the next re-apply.
    s.book.venues[1].notes.pop_back();
    // Only par2's note was removed. par1 is still on universe 2, so its line has to stay.
    s.stage->applyVenue();
    QCOMPARE(applied, 2);
    QCOMPARE(s.stage->notes(), (QStringList {swapLine, notOpen(QStringLiteral("Par one"), 2)}));
    // applyVenue() reports through the callback and does not emit changed().
    QCOMPARE(changed.count(), 0);
    QCOMPARE(lightsOf(s.written), kAsWritten);

    // A callback handed over later replaces the first.
    int second = 0;
    s.stage->setOutput(nullptr, [&second] { ++second; }, {});
    s.stage->applyVenue();
    QCOMPARE(applied, 2);
    QCOMPARE(second, 1);
    QCOMPARE(s.stage->notes(), QStringList {swapLine}); // no universes: no check
}

// Without a book the show plays as written; only the "not open" check speaks.
void TestVenueStage::withoutABook()
{
    Stage s;
    // Emptied so that the two steps can be told apart: still empty after the build, filled from
    // the written show after applyVenue().
    s.tonight.mainRig.fixtures.clear();
    s.build(false);
    QVERIFY(s.tonight.mainRig.fixtures.isEmpty()); // not re-applied without a book
    // An empty callback is allowed. With only universe 1 open, par1 and par2 pass the check and
    // par9 on universe 3 is reported.
    s.stage->setOutput(nullptr, {}, {1});
    s.stage->applyVenue();
    QCOMPARE(lightsOf(s.tonight), kAsWritten);
    QCOMPARE(s.stage->notes(), QStringList {notOpen(QStringLiteral("Side par"), 3)});
}

// An empty line means that no note is expected. The last row asks for the same model as the first,
// so the missing file alone makes the difference.
void TestVenueStage::libraryLoadsForSwapsBeyondTheShow_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("catalogue"); // the shipped path names the test's catalogue
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("a library model: loaded before the first re-apply")
        << QStringLiteral("lib-par") << true << QStringLiteral("Par one: a Library Par tonight") << true;
    QTest::newRow("the show's own model: the library is not read")
        << QStringLiteral("par-rgb") << true << QString() << false;
    QTest::newRow("no catalogue shipped: the swap says so")
        << QStringLiteral("lib-par") << false
        << QStringLiteral("Par one: the model it is swapped to ('lib-par') is not in the fixture library, so it plays "
                          "as the show's own model")
        << false;
}

void TestVenueStage::libraryLoadsForSwapsBeyondTheShow()
{
    QFETCH(QString, model);
    QFETCH(bool, catalogue);
    QFETCH(QString, line);
    QFETCH(bool, loaded);
    Stage s;
    s.book = bookWith({swapTo(QStringLiteral("par1"), model)});
    // missing.json is never created, so the library has a path but nothing to read there.
    s.build(true, catalogue ? m_catalogue : m_dir.filePath(QStringLiteral("missing.json")));
    QCOMPARE(s.stage->notes(), line.isEmpty() ? QStringList() : QStringList {line});
    QCOMPARE(s.library.isLoaded(), loaded);
    if (loaded)
        QCOMPARE(lightsOf(s.tonight).at(0), QStringLiteral("main/par1 lib-par 1/1"));
}

KM_TEST(TestVenueStage, "tst_venuestage")
#include "tst_venuestage.moc"
