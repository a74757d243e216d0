/*
 * Drives a VenueStage through tables of edits and a few longer scenarios, and checks each edit in
 * several places: the returned verdict, the words, the bytes of the saved book, the venue in
 * memory and tonight's show. A table row carries its edit as a callable; the matching test builds
 * a fresh VenueBench from clubBook(), runs the callable once and compares. The tests share one
 * temporary folder and one book path, set up in initTestCase before anything else may touch the
 * disk, and init deletes the book so that no row sees another's. The last test makes saving fail,
 * for one row by moving the whole process into a mount namespace of its own, and nothing moves it
 * back.
 */
#include "kmtest.h"
#include "venuebench.h"

#include "show/fixturelibrary.h"
#include "ui/uicore/venueapply.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace km;
using namespace km::test;
using namespace km::ui;

// The venue verbs and the light edits of the Lights screen: what each says, what it leaves in
// the saved book and in tonight's show, and that a refusal changes and emits nothing.
class TestVenueEdits : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds its work by slot name: initTestCase runs once before the rest, init before
    // every test and every data row, and a slot ending in _data fills the table for the slot
    // without that ending.
    void initTestCase();
    void init();
    void venueVerbs_data();
    void venueVerbs();
    void lightEdits_data();
    void lightEdits();
    void extraLightsFollowTheirLight();
    void extraLightSwapLooksTheModelUp();
    void hangCopiesThePoseOnce();
    void lightRows();
    void lightWordsOfARow_data();
    void lightWordsOfARow();
    void withoutABook();
    void failedSaveIsSaid_data();
    void failedSaveIsSaid();

private:
    // Holds all that these tests write, and is deleted with the test object.
    QTemporaryDir m_dir;
    // Path of a small fixture catalogue, handed to the benches that need a model the show itself
    // does not contain.
    QString m_catalogue;
    // Where the book is saved by default. It is only known once XDG_CONFIG_HOME points into m_dir.
    QString m_bookPath;
};

namespace {

using Edit = std::function<bool(VenueStage &, QString *)>;

// A row's edit as a function of the stage.
struct EditRow {
    // Returns whether the stage took the edit, and passes the stage's words back through the
    // string pointer.
    Edit edit;
};

} // namespace

// Lets addColumn and QFETCH carry an EditRow as a meta type. The macro has to stand at global
// scope, so the unnamed namespace is closed before it and opened again after.
Q_DECLARE_METATYPE(EditRow)

namespace {

// The rig that every light helper below works on, so a row only has to name the fixture.
const QString kMain = QStringLiteral("main");
// The one note the club starts with, as bookSummary words it: par2, written as par-rgb, is swapped
// for spot. It explains "1 light different" and turns up in each expected book that still has the
// note.
const QString kClubLine = QStringLiteral("main/par2 profile=spot");

// These helpers capture their arguments by value because the callable runs long after the _data
// slot that made it has returned.
EditRow pick(const QString &id) { return {[id](VenueStage &s, QString *w) { return s.pickVenue(id, w); }}; }
EditRow remove(const QString &id) { return {[id](VenueStage &s, QString *w) { return s.deleteVenue(id, w); }}; }
EditRow size(double w, double d) { return {[w, d](VenueStage &s, QString *words) { return s.setStageSize(w, d, words); }}; }
EditRow swap(const QString &f, const QString &p)
{
    return {[f, p](VenueStage &s, QString *w) { return s.swapLight(kMain, f, p, w); }};
}
EditRow move(const QString &f, int u, int a)
{
    return {[f, u, a](VenueStage &s, QString *w) { return s.moveLight(kMain, f, u, a, w); }};
}
// With absent true the light is taken out for tonight; with false it is put back.
EditRow drop(const QString &f, bool absent)
{
    return {[f, absent](VenueStage &s, QString *w) { return s.dropLight(kMain, f, absent, w); }};
}
// addExtraLight answers with the id of the new light, and an empty id is its refusal, so the id is
// reduced to the bool that the tables compare.
EditRow extra(const QString &f, int u, int a)
{
    return {[f, u, a](VenueStage &s, QString *w) { return !s.addExtraLight(kMain, f, u, a, w).isEmpty(); }};
}
EditRow unextra(const QString &f) { return {[f](VenueStage &s, QString *w) { return s.removeExtraLight(kMain, f, w); }}; }
EditRow reset(const QString &f) { return {[f](VenueStage &s, QString *w) { return s.resetLight(kMain, f, w); }}; }
EditRow hang(const QString &f, bool hung, bool panReverse, bool tiltReverse)
{
    return {[=](VenueStage &s, QString *w) { return s.setHang(kMain, f, hung, panReverse, tiltReverse, w); }};
}

// Lights of a show as "rig/fixture model universe/address".
QStringList lightsOf(const Show &show)
{
    // Lights come out in the order listShowLights gives them. The tests rely on that when they
    // take the first entry to be par1 on the main rig.
    QStringList out;
    for (const ShowLight &light : listShowLights(show))
        out << QStringLiteral("%1/%2 %3 %4/%5").arg(light.rigId, light.fixtureId, light.profileId).arg(light.universe).arg(light.address);
    return out;
}

} // namespace

void TestVenueEdits::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Set before savedBookPath() is asked, so that the path falls inside the temporary folder. The
    // check below matters because init() deletes that path: if it fails here, Qt Test runs none of
    // the tests, and a real book in the user's configuration is left alone.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    m_bookPath = savedBookPath();
    QVERIFY(m_bookPath.startsWith(m_dir.path()));
    m_catalogue = m_dir.filePath(QStringLiteral("fixtures_catalog.json"));
    QFile file(m_catalogue);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // One model with four channels; lightRows expects that count as its footprint. The QFile
    // flushes and closes as the function returns, before any test reads the catalogue.
    file.write(R"({"format":"ostrabell.fixture_catalog","content_sha256":"t1","profiles":[
        {"profile_id":"lib-par","name":"Library Par","manufacturer":"Acme","channels":["dim","red","green","blue"]}]})");
}

// With no file left over, whatever a test reads after build() was written by that build.
void TestVenueEdits::init() { QFile::remove(m_bookPath); }

void TestVenueEdits::venueVerbs_data()
{
    QTest::addColumn<EditRow>("edit");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QStringList>("saved"); // tonight's venue in the file; a pattern for a new id
    QTest::addColumn<QString>("stage");     // tonight's venue in memory, "<width>x<depth>"

    // First line of the summary when the club is tonight's venue and the file holds no stage size.
    // A line for each note follows it. Refused rows leave the list empty, since venueVerbs returns
    // before it would be read.
    const QString club = QStringLiteral("tonight=club stage=");
    const QString keep = QStringLiteral("Tonight: Default. Nothing changed yet - the show plays as written.");
    QTest::newRow("pick with an empty id: default") << pick(QString()) << true << keep
                                                    << QStringList {QStringLiteral("tonight=default stage=")} << "0x0";
    QTest::newRow("pick the club") << pick(QStringLiteral("club")) << true
                                   << QStringLiteral("Tonight: The Club (1 light different).")
                                   << QStringList {club, kClubLine} << "0x0";
    QTest::newRow("pick a venue not in the book") << pick(QStringLiteral("nowhere")) << false
                                                  << QStringLiteral("That venue is not in the book.") << QStringList()
                                                  << "";
    // A blank name is no refusal: the venue is called "New venue" and becomes tonight's at once.
    // Its id ends in eight hex digits that differ from run to run, so the row gives a pattern,
    // anchored at both ends.
    QTest::newRow("new venue with a blank name")
        << EditRow {[](VenueStage &s, QString *w) { return !s.newVenue(QStringLiteral("  "), w).isEmpty(); }} << true
        << QStringLiteral("Tonight: New venue. Nothing changed yet - the show plays as written.")
        << QStringList {QStringLiteral("^tonight=venue-[0-9a-f]{8} stage=$")} << "0x0";
    // The club is tonight's venue when each row starts, so emptying the default room must not
    // change which venue is in use or the club's own note.
    QTest::newRow("deleting default empties it; the club stays tonight")
        << remove(QStringLiteral("default")) << true
        << QStringLiteral("The default room is empty again; the show plays as it was written.")
        << QStringList {club, kClubLine} << "0x0";
    QTest::newRow("deleting tonight's venue: default") << remove(QStringLiteral("club")) << true
                                                       << QStringLiteral("Venue forgotten.")
                                                       << QStringList {QStringLiteral("tonight=default stage=")} << "0x0";
    // This refusal comes without words, unlike picking an unknown venue.
    QTest::newRow("deleting a venue not in the book") << remove(QStringLiteral("nowhere")) << false << QString()
                                                      << QStringList() << "";

    const QString kit = QStringLiteral("The stage is whatever the kit says.");
    QTest::newRow("stage 12 x 8") << size(12, 8) << true << QStringLiteral("The stage is 12 by 8 metres tonight.")
                                  << QStringList {QStringLiteral("tonight=club stage=12x8"), kClubLine} << "12x8";
    QTest::newRow("stage 12.5 x 60") << size(12.5, 60) << true
                                     << QStringLiteral("The stage is 12.5 by 60 metres tonight.")
                                     << QStringList {QStringLiteral("tonight=club stage=12.5x60"), kClubLine} << "12.5x60";
    const QString bounds = QStringLiteral("A stage is between 1 and 60 metres each way.");
    // Both limits are inclusive: 60 was accepted just above, while 61, 0.5 and 0.99 are refused.
    // One side out of range is enough to refuse a pair.
    QTest::newRow("stage 0.5 x 8") << size(0.5, 8) << false << bounds << QStringList() << "";
    QTest::newRow("stage 61 x 8") << size(61, 8) << false << bounds << QStringList() << "";
    QTest::newRow("stage 8 x 0.99") << size(8, 0.99) << false << bounds << QStringList() << "";
    // Zero or less on a side means "not given" and is held as 0, so -3 x 8 becomes 0x8 in memory.
    // A lone side stays in memory while the file's stage stays blank. In these rows the words go
    // by the width: 0 x 8 is spoken of as the kit's own size, 80 x 0 is read out.
    QTest::newRow("stage 0 x 0") << size(0, 0) << true << kit << QStringList {club, kClubLine} << "0x0";
    QTest::newRow("stage 0 x 8") << size(0, 8) << true << kit << QStringList {club, kClubLine} << "0x8";
    QTest::newRow("stage -3 x 8") << size(-3, 8) << true << kit << QStringList {club, kClubLine} << "0x8";
    // Kept as the rules give it: a width alone is stored, though the book only writes a pair.
    QTest::newRow("stage 80 x 0") << size(80, 0) << true << QStringLiteral("The stage is 80 by 0 metres tonight.")
                                  << QStringList {club, kClubLine} << "80x0";
    // A typed "1e999" or "nan" is no number the book can hold: not given.
    QTest::newRow("stage infinity x 0") << size(qInf(), 0) << true << kit << QStringList {club, kClubLine} << "0x0";
    // Each side is judged by itself: the infinite width turns into 0 and the depth of 8 is kept.
    QTest::newRow("stage infinity x 8") << size(qInf(), 8) << true << kit << QStringList {club, kClubLine} << "0x8";
    QTest::newRow("stage nan x nan") << size(qQNaN(), qQNaN()) << true << kit << QStringList {club, kClubLine} << "0x0";
    // The same the other way round: the depth falls to 0 and the width of 12.5 stays.
    QTest::newRow("stage 12.5 x -infinity") << size(12.5, -qInf()) << true
                                            << QStringLiteral("The stage is 12.5 by 0 metres tonight.")
                                            << QStringList {club, kClubLine} << "12.5x0";
}

void TestVenueEdits::venueVerbs()
{
    QFETCH(EditRow, edit);
    QFETCH(bool, accepted);
    QFETCH(QString, words);
    QFETCH(QStringList, saved);
    QFETCH(QString, stage);

    VenueBench b;
    // The book goes in before build(), because build() already saves it; the bytes read next come
    // from that save.
    b.book = clubBook();
    b.build();
    const QByteArray before = readBytes(m_bookPath);
    // Without this, a refusal could pass by comparing one empty file with another.
    QVERIFY(!before.isEmpty());
    // Connected after build(), so only signals caused by the edit are counted.
    QSignalSpy changed(b.stage.get(), &VenueStage::changed);
    QString said;
    QCOMPARE(edit.edit(*b.stage, &said), accepted);
    QCOMPARE(said, words);
    // A refused edit must leave the file byte for byte as it was and emit nothing. The remaining
    // columns do not apply to it.
    if (!accepted) {
        QCOMPARE(readBytes(m_bookPath), before);
        QCOMPARE(changed.count(), 0);
        return;
    }
    // One accepted edit gives exactly one signal, even when it touches both the venue list and the
    // choice of tonight's venue, as deleting the club does.
    QCOMPARE(changed.count(), 1);
    const QStringList summary = bookSummary(readBytes(m_bookPath));
    // Equal sizes are established first, as a failed QCOMPARE returns from the test; after that,
    // indexing summary by i stays in range.
    QCOMPARE(summary.size(), saved.size());
    for (qsizetype i = 0; i < saved.size(); ++i) {
        // A leading caret marks an expected line as a regular expression; other lines must match
        // exactly.
        if (saved.at(i).startsWith(QLatin1Char('^')))
            QVERIFY2(QRegularExpression(saved.at(i)).match(summary.at(i)).hasMatch(), qPrintable(summary.at(i)));
        else
            QCOMPARE(summary.at(i), saved.at(i));
    }
    const Venue *tonight = b.stage->tonightVenue();
    QVERIFY(tonight);
    // The numbers print without trailing zeros, so 12 by 8 reads "12x8" and a side that was not
    // given reads "0".
    QCOMPARE(QStringLiteral("%1x%2").arg(tonight->stageWidthM).arg(tonight->stageDepthM), stage);
    // The stage's idea of tonight's venue and the book's must agree after every accepted edit,
    // deletion included.
    QCOMPARE(b.stage->venueId(), b.book.tonight);
    QVERIFY(b.book.findVenue(QStringLiteral("default"))); // emptied, never removed
}

void TestVenueEdits::lightEdits_data()
{
    QTest::addColumn<EditRow>("edit");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QStringList>("saved");   // tonight's venue in the file, after its first line
    QTest::addColumn<QString>("tonightPar1"); // par1 in tonight's show, "" to skip

    // The club as it started, with no further note. Accepted rows use it to show that an edit left
    // no trace in the file; for refused rows lightEdits compares the raw bytes instead.
    const QStringList club {kClubLine};
    // The words use the model's display name, "Spot 9", while the book and the show keep the
    // profile id, "spot".
    QTest::newRow("swap to a model of the show") << swap(QStringLiteral("par1"), QStringLiteral("spot")) << true
                                                 << QStringLiteral("Par one is a Spot 9 tonight.")
                                                 << QStringList {kClubLine, QStringLiteral("main/par1 profile=spot")}
                                                 << "main/par1 spot 1/1";
    // This model exists only in the catalogue file, which lightEdits hands to build().
    QTest::newRow("swap to a library model") << swap(QStringLiteral("par1"), QStringLiteral("lib-par")) << true
                                             << QStringLiteral("Par one is a Library Par tonight.")
                                             << QStringList {kClubLine, QStringLiteral("main/par1 profile=lib-par")}
                                             << "main/par1 lib-par 1/1";
    // A note records a difference from the written show. par2 was written as par-rgb, so choosing
    // that model again leaves nothing to record and the list is empty.
    QTest::newRow("swapping back clears the note") << swap(QStringLiteral("par2"), QStringLiteral("par-rgb")) << true
                                                   << QStringLiteral("par2 is the show's own model again.")
                                                   << QStringList() << "";
    QTest::newRow("swap to a model nobody knows") << swap(QStringLiteral("par1"), QStringLiteral("nowhere")) << false
                                                  << QStringLiteral("That model is not in the fixture library.")
                                                  << club << "";
    QTest::newRow("swap a light the show does not have") << swap(QStringLiteral("ghost"), QStringLiteral("spot"))
                                                         << false << QStringLiteral("This show has no such light.")
                                                         << club << "";

    const QString address = QStringLiteral("An address is 1 to 512, on universe 1 or higher.");
    // 64 is the highest universe accepted, and 65 in the next row is the first one refused.
    // moveLight refuses numbers out of range instead of adjusting them.
    QTest::newRow("move to universe 64") << move(QStringLiteral("par1"), 64, 100) << true
                                         << QStringLiteral("Par one answers at address 100 tonight.")
                                         << QStringList {kClubLine, QStringLiteral("main/par1 universe=64 address=100")}
                                         << "main/par1 par-rgb 64/100";
    QTest::newRow("move to universe 65") << move(QStringLiteral("par1"), 65, 1) << false << address << club << "";
    QTest::newRow("move to universe 0") << move(QStringLiteral("par1"), 0, 1) << false << address << club << "";
    QTest::newRow("move to address 513") << move(QStringLiteral("par1"), 1, 513) << false << address << club << "";
    QTest::newRow("move to address 0") << move(QStringLiteral("par1"), 1, 0) << false << address << club << "";
    // The address equals the written one, so no note is kept. The edit still counts as accepted,
    // speaks and emits once.
    QTest::newRow("move to where it was written: no note") << move(QStringLiteral("par1"), 1, 1) << true
                                                           << QStringLiteral("Par one answers at address 1 tonight.")
                                                           << club << "main/par1 par-rgb 1/1";
    // An unknown light is refused here without words, where swapLight says that the show has no
    // such light.
    QTest::newRow("move a light the show does not have") << move(QStringLiteral("ghost"), 2, 1) << false << QString()
                                                         << club << "";

    // The note keeps the light in the book as absent. The last column is empty, so par1 is not
    // looked for in tonight's show.
    QTest::newRow("drop a light") << drop(QStringLiteral("par1"), true) << true
                                  << QStringLiteral("Not here tonight; its cues light nothing.")
                                  << QStringList {kClubLine, QStringLiteral("main/par1 absent")} << "";
    QTest::newRow("back in the show: no note") << drop(QStringLiteral("par1"), false) << true
                                               << QStringLiteral("Back in the show.") << club << "main/par1 par-rgb 1/1";

    // Every channel of the copy stays in the universe: 512 - 3 + 1 for a three-channel par,
    // 512 - 9 + 1 for the nine-channel head.
    QTest::newRow("extra light at address 600, universe 0") << extra(QStringLiteral("par1"), 0, 600) << true
                                                            << QStringLiteral("An extra light follows Par one at address 510.")
                                                            << QStringList {kClubLine, QStringLiteral("extra main/par1-2 of=par1 at 1/510")}
                                                            << "main/par1 par-rgb 1/1";
    // addExtraLight brings its numbers into range where moveLight would refuse. In the row above,
    // universe 0 became 1 and address 600 became 510; here 510 is already the last start that
    // fits, covering channels 510 to 512, and it stays as given.
    QTest::newRow("extra three-channel light at 510 fits") << extra(QStringLiteral("par1"), 1, 510) << true
                                                           << QStringLiteral("An extra light follows Par one at address 510.")
                                                           << QStringList {kClubLine, QStringLiteral("extra main/par1-2 of=par1 at 1/510")}
                                                           << "";
    // Nine channels from 504 end exactly at 512, so the requested 512 is pulled back by eight.
    QTest::newRow("extra nine-channel head at 512") << extra(QStringLiteral("head1"), 1, 512) << true
                                                    << QStringLiteral("An extra light follows Head left at address 504.")
                                                    << QStringList {kClubLine, QStringLiteral("extra main/head1-2 of=head1 at 1/504")}
                                                    << "";
    // Only the universe is out of range, so only the universe changes: 65 becomes 64 and address
    // 10 is kept.
    QTest::newRow("extra light on universe 65 stays within 64") << extra(QStringLiteral("par1"), 65, 10) << true
                                                                << QStringLiteral("An extra light follows Par one at address 10.")
                                                                << QStringList {kClubLine, QStringLiteral("extra main/par1-2 of=par1 at 64/10")}
                                                                << "";
    QTest::newRow("extra light following nothing") << extra(QStringLiteral("ghost"), 1, 1) << false
                                                   << QStringLiteral("This show has no such light to follow.") << club
                                                   << "";
    // par1-2 is the id the first extra light of par1 would get, but none has been added in this
    // row.
    QTest::newRow("removing an extra light that is not there") << unextra(QStringLiteral("par1-2")) << false
                                                               << QString() << club << "";

    // Resetting a light that has no note is accepted and emits like any other edit, though the
    // club's list stays the same.
    QTest::newRow("reset a light with no note") << reset(QStringLiteral("par1")) << true
                                                << QStringLiteral("As the show was written.") << club << "main/par1 par-rgb 1/1";
    QTest::newRow("reset a swapped light") << reset(QStringLiteral("par2")) << true
                                           << QStringLiteral("As the show was written.") << QStringList() << "";

    // Flags that are false are left out of the summary, so pan reverse does not appear. The edit
    // marks the pose as calibrated by hand, and a successful hang has no words.
    QTest::newRow("hang a head") << hang(QStringLiteral("head2"), true, false, true) << true << QString()
                                 << QStringList {kClubLine, QStringLiteral("main/head2 pose(hung,tilt_reverse,calibrated=hand)")}
                                 << "";
    QTest::newRow("hang a light the show does not have") << hang(QStringLiteral("ghost"), true, true, true) << false
                                                         << QString() << club << "";
}

void TestVenueEdits::lightEdits()
{
    QFETCH(EditRow, edit);
    QFETCH(bool, accepted);
    QFETCH(QString, words);
    QFETCH(QStringList, saved);
    QFETCH(QString, tonightPar1);

    VenueBench b;
    b.book = clubBook();
    // The catalogue makes lib-par known beside the models of the show.
    b.build(true, m_catalogue);
    const QByteArray before = readBytes(m_bookPath);
    QSignalSpy changed(b.stage.get(), &VenueStage::changed);
    QString said;
    QCOMPARE(edit.edit(*b.stage, &said), accepted);
    QCOMPARE(said, words);
    if (!accepted) {
        QCOMPARE(readBytes(m_bookPath), before);
        QCOMPARE(changed.count(), 0);
        return;
    }
    QCOMPARE(changed.count(), 1);
    // mid(1) skips the line with the venue and its stage size, leaving the notes and extra lights
    // that these rows describe.
    QCOMPARE(bookSummary(readBytes(m_bookPath)).mid(1), saved);
    if (!tonightPar1.isEmpty())
        QCOMPARE(lightsOf(b.tonight).first(), tonightPar1);
    QCOMPARE(lightsOf(b.written), lightsOf(venueShow())); // the show as written is never touched
}

void TestVenueEdits::extraLightsFollowTheirLight()
{
    VenueBench b;
    b.book = clubBook();
    b.build();
    QString words;
    // An extra light's id is that of the light it follows plus the first free number from 2 up.
    // The calls give par1-2 and par1-3; once par1-2 is removed its number is free, and the next
    // light takes it again.
    QCOMPARE(b.stage->addExtraLight(kMain, QStringLiteral("par1"), 2, 7, &words), QStringLiteral("par1-2"));
    QCOMPARE(b.stage->addExtraLight(kMain, QStringLiteral("par1"), 2, 9, &words), QStringLiteral("par1-3"));
    QVERIFY(b.stage->removeExtraLight(kMain, QStringLiteral("par1-2"), &words));
    QCOMPARE(words, QStringLiteral("Extra light removed."));
    QCOMPARE(b.stage->addExtraLight(kMain, QStringLiteral("par1"), 2, 11, &words), QStringLiteral("par1-2"));

    // An extra light takes only a model that the show or the library knows, and moves within
    // the venue.
    QVERIFY(!b.stage->swapLight(kMain, QStringLiteral("par1-3"), QStringLiteral("made-up"), &words));
    // This bench has no catalogue, and the refusal must not be worded like a successful swap,
    // which speaks of a "different model".
    QVERIFY2(!words.contains(QStringLiteral("different model")), qPrintable(words));
    QVERIFY(b.stage->swapLight(kMain, QStringLiteral("par1-3"), QStringLiteral("spot"), &words));
    QCOMPARE(words, QStringLiteral("par1-3 is a different model tonight."));
    QVERIFY(b.stage->moveLight(kMain, QStringLiteral("par1-3"), 5, 33, &words));
    QCOMPARE(words, QStringLiteral("Moved to address 33."));
    // mid(2) skips the venue line and the par2 note. par1-3 comes first because par1-2 was removed
    // and then added again at the end; the rows of lights() further down keep that same order.
    QCOMPARE(bookSummary(readBytes(m_bookPath)).mid(2),
             (QStringList {QStringLiteral("extra main/par1-3 of=par1 at 5/33"), QStringLiteral("extra main/par1-2 of=par1 at 2/11")}));

    // Each extra light's row comes right after the light it follows.
    QStringList rows;
    // Reduces each row to its id and two flags, so the order and the marks are checked in one
    // comparison. The extra lights are marked as changed, par1 itself is not.
    for (const LightRow &row : b.stage->lights())
        rows << row.fixtureId + (row.extra ? QStringLiteral(" extra") : QString()) + (row.changed ? QStringLiteral(" changed") : QString());
    QCOMPARE(rows, (QStringList {QStringLiteral("par1"), QStringLiteral("par1-3 extra changed"),
                                 QStringLiteral("par1-2 extra changed"), QStringLiteral("par2 changed"),
                                 QStringLiteral("head1"), QStringLiteral("head2"), QStringLiteral("par9")}));
    // Resetting the light leaves the extra lights that follow it.
    QVERIFY(b.stage->resetLight(kMain, QStringLiteral("par1"), &words));
    // The cast gives QCOMPARE the same type on both sides.
    QCOMPARE(b.book.findVenue(QStringLiteral("club"))->extraLights.size(), std::size_t(2));
}

void TestVenueEdits::extraLightSwapLooksTheModelUp()
{
    VenueBench b;
    b.book = clubBook();
    b.build(true, m_catalogue);
    QString words;
    QCOMPARE(b.stage->addExtraLight(kMain, QStringLiteral("par1"), 1, 30, &words), QStringLiteral("par1-2"));
    // Read after the extra light was added, so the refused swap is measured against a book that
    // already contains it.
    const QByteArray before = readBytes(m_bookPath);
    QSignalSpy changed(b.stage.get(), &VenueStage::changed);
    QVERIFY(!b.stage->swapLight(kMain, QStringLiteral("par1-2"), QStringLiteral("nowhere"), &words));
    QCOMPARE(words, QStringLiteral("That model is not in the fixture library."));
    QCOMPARE(readBytes(m_bookPath), before);
    QCOMPARE(changed.count(), 0);
    // The same id rule as for the show's own lights, but the words do not name the model. The one
    // signal counted below also shows that the refusal before it emitted none.
    QVERIFY(b.stage->swapLight(kMain, QStringLiteral("par1-2"), QStringLiteral("lib-par"), &words));
    QCOMPARE(words, QStringLiteral("par1-2 is a different model tonight."));
    QCOMPARE(changed.count(), 1);
}

void TestVenueEdits::hangCopiesThePoseOnce()
{
    VenueBench b;
    b.book = clubBook();
    b.build();
    // Even with hung false, the first call writes a full pose into the note: position and height
    // are copied from the show, and the flags come from the arguments.
    QVERIFY(b.stage->setHang(kMain, QStringLiteral("head1"), false, true, false));
    const VenueFixtureNote *note = b.book.findVenue(QStringLiteral("club"))->findNote(kMain, QStringLiteral("head1"));
    QVERIFY(note && note->hasPose);
    QCOMPARE(note->calibrated, QStringLiteral("hand"));
    QCOMPARE(note->x, 0.2);
    QCOMPARE(note->y, 0.9);
    QCOMPARE(note->heightM, 6.0);
    QVERIFY(note->hasHeight);
    QVERIFY(!note->hung && note->panReverse && !note->tiltReverse);

    // The second only changes the three flags, even after the pose was moved by hand.
    b.book.findVenue(QStringLiteral("club"))->findNote(kMain, QStringLiteral("head1"))->x = 0.7;
    // The line above changed x straight in the book the stage works on, without telling the stage.
    // If this call copied the pose again, 0.2 would replace 0.7.
    QVERIFY(b.stage->setHang(kMain, QStringLiteral("head1"), true, false, true));
    // Looked up again rather than reusing the earlier pointer, since an edit of the book has come
    // between.
    note = b.book.findVenue(QStringLiteral("club"))->findNote(kMain, QStringLiteral("head1"));
    QCOMPARE(note->x, 0.7);
    QVERIFY(note->hung && !note->panReverse && note->tiltReverse);
    // Index 2 is head1, after par1 and par2. The 0.7 was never announced to the stage, so finding
    // it here shows that setHang brought the whole note into tonight's show, not just the flags.
    QCOMPARE(b.tonight.mainRig.fixtures.at(2).x, 0.7); // tonight's show took it
    QVERIFY(b.tonight.mainRig.fixtures.at(2).tiltReverse);
}

void TestVenueEdits::lightRows()
{
    VenueBench b;
    b.book = clubBook();
    b.build(true, m_catalogue);
    // The words are optional; both calls leave the pointer out.
    QVERIFY(b.stage->swapLight(kMain, QStringLiteral("par1"), QStringLiteral("lib-par")));
    QVERIFY(b.stage->dropLight(kMain, QStringLiteral("head2"), true));

    // The references below point into this list, so it has to outlive them. It is a copy of the
    // moment: later edits do not show in it, which is why lights() is asked again further down.
    const QList<LightRow> rows = b.stage->lights();
    // Four lights on the main rig and one on the side rig. The dropped head2 still counts.
    QCOMPARE(rows.size(), 5);
    const LightRow &par1 = rows.at(0);
    QCOMPARE(par1.modelName, QStringLiteral("Library Par"));
    // lib-par has four channels in the catalogue. The row describes tonight's model, while
    // authoredModel keeps the name of the written one.
    QCOMPARE(par1.footprint, 4);
    QCOMPARE(par1.authoredModel, QStringLiteral("Par RGB"));
    QVERIFY(par1.swapped && par1.changed && !par1.absent);
    QCOMPARE(par1.rigName, QStringLiteral("Main stage"));
    const LightRow &par2 = rows.at(1);
    QCOMPARE(par2.label, QStringLiteral("par2"));
    // Swapped by the note the club came with, not by an edit in this test.
    QVERIFY(par2.swapped);
    QCOMPARE(par2.modelName, QStringLiteral("Spot 9"));
    QVERIFY(par2.mover); // tonight's model points
    // A head on a rig without a stage size: it needs one.
    const LightRow &head1 = rows.at(2);
    // A head that can move cannot be calibrated until the stage has a size, and needsStage says
    // that this is what is missing. The absent head2 sets neither flag, as there is nothing to
    // calibrate tonight.
    QVERIFY(head1.mover && !head1.canCalibrate && head1.needsStage);
    QVERIFY(!head1.changed);
    QCOMPARE(head1.heightM, 6.0);
    // Not here tonight: its row stays, from the show as written.
    const LightRow &head2 = rows.at(3);
    QCOMPARE(head2.fixtureId, QStringLiteral("head2"));
    QVERIFY(head2.absent && head2.changed && !head2.canCalibrate && !head2.needsStage);
    QCOMPARE(head2.address, 40);
    QCOMPARE(rows.at(4).rigId, QStringLiteral("side"));
    QCOMPARE(rows.at(4).universe, 3);

    // Giving the stage a size flips both flags for head1, with no edit to the light itself.
    QVERIFY(b.stage->setStageSize(12, 8));
    QVERIFY(b.stage->lights().at(2).canCalibrate);
    QVERIFY(!b.stage->lights().at(2).needsStage);

    // A calibrated pose shows its word.
    QVERIFY(b.stage->setHang(kMain, QStringLiteral("head1"), true, false, false));
    QCOMPARE(b.stage->lights().at(2).calibrated, QStringLiteral("hand"));
}

void TestVenueEdits::lightWordsOfARow_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("footprint");
    QTest::addColumn<int>("universe");
    QTest::addColumn<QString>("words");
    // Universe 1 goes without saying; any other is named before the address. The plain string
    // literals become QString values as they are streamed into the row.
    QTest::newRow("universe 1") << "Spot 9" << 12 << 1 << "Spot 9 (12ch), address 17";
    QTest::newRow("universe 2") << "Spot 9" << 12 << 2 << "Spot 9 (12ch), universe 2, address 17";
    // With no display name the profile id set in the test, "spot", takes its place.
    QTest::newRow("no model name: the profile id") << "" << 12 << 1 << "spot (12ch), address 17";
    // A footprint of 0 means the channel count is not known, so the bracket is dropped instead of
    // saying "(0ch)".
    QTest::newRow("no footprint") << "Spot 9" << 0 << 1 << "Spot 9, address 17";
}

void TestVenueEdits::lightWordsOfARow()
{
    QFETCH(QString, model);
    QFETCH(int, footprint);
    QFETCH(int, universe);
    QFETCH(QString, words);
    // lightWords needs only a row, so no bench is built; fields not set here keep their defaults.
    LightRow row;
    row.profileId = QStringLiteral("spot");
    row.modelName = model;
    row.footprint = footprint;
    row.universe = universe;
    row.address = 17;
    QCOMPARE(lightWords(row), words);
}

void TestVenueEdits::withoutABook()
{
    VenueBench b;
    // Builds the stage with no venue book. Each edit must then be refused without creating a file.
    b.build(false);
    QSignalSpy changed(b.stage.get(), &VenueStage::changed);
    const QString noBook = QStringLiteral("There is nowhere to keep this: Kelmarra could not open its venue book.");
    QString words;
    QVERIFY(!b.stage->moveLight(kMain, QStringLiteral("par1"), 2, 2, &words));
    QCOMPARE(words, noBook);
    // Cleared so the next comparison cannot pass on words left over from the call before.
    words.clear();
    QVERIFY(!b.stage->setStageSize(12, 8, &words));
    QCOMPARE(words, noBook);
    words.clear();
    // The venue verbs refuse silently without a book, unlike the light edits and the stage size.
    // The words are cleared once and checked after all of them, so any one of them speaking would
    // fail the test.
    QVERIFY(!b.stage->pickVenue(QStringLiteral("default"), &words));
    QVERIFY(b.stage->newVenue(QStringLiteral("x"), &words).isEmpty());
    QVERIFY(!b.stage->deleteVenue(QStringLiteral("default"), &words));
    QVERIFY(!b.stage->renameVenue(QStringLiteral("default"), QStringLiteral("y")));
    QCOMPARE(words, QString());
    // A venue name is still there to show, even with no book behind it.
    QCOMPARE(b.stage->venueName(), QStringLiteral("Default"));
    QCOMPARE(changed.count(), 0);
    QVERIFY(!QFile::exists(m_bookPath));
    for (const LightRow &row : b.stage->lights())
        QVERIFY(!row.changed && !row.swapped && !row.absent && row.calibrated.isEmpty());

    // Renaming needs a name.
    VenueBench c;
    c.book = clubBook();
    c.build();
    QSignalSpy renamed(c.stage.get(), &VenueStage::changed);
    // A name of blanks only is refused and emits nothing. The next call shows that blanks around a
    // real name are trimmed, and the final count of one covers both calls.
    QVERIFY(!c.stage->renameVenue(QStringLiteral("club"), QStringLiteral("   ")));
    QCOMPARE(renamed.count(), 0);
    QVERIFY(c.stage->renameVenue(QStringLiteral("club"), QStringLiteral("  The Cellar ")));
    QCOMPARE(c.stage->venueName(), QStringLiteral("The Cellar"));
    QCOMPARE(renamed.count(), 1);
}

namespace {

// Moves this process into a mount namespace of its own (as `unshare -rm` would) and mounts a
// tmpfs there that is full to the last byte. Empty on success, else why not.
QString fullFolder(const QString &folder, const QString &keep, const QByteArray &kept)
{
    // Read before unshare: inside a new user namespace that has no id maps yet, these calls would
    // return the overflow ids instead of the caller's.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // A privileged process gets its mount namespace directly. Otherwise a user namespace is made
    // along with it, which grants the right to mount inside. Where the system forbids that too,
    // the reason is returned and the test is skipped.
    if (::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return QStringLiteral("no mount namespace here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        // Failures to write are not reported from here; without the maps the mount calls below
        // fail and give the reason.
        const auto put = [](const char *path, const QByteArray &text) {
            const int fd = ::open(path, O_WRONLY);
            if (fd >= 0) {
                (void)!::write(fd, text.constData(), size_t(text.size()));
                ::close(fd);
            }
        };
        // The order counts: the kernel lets an unprivileged process write gid_map only after
        // setgroups has been denied.
        put("/proc/self/setgroups", "deny");
        // The three numbers are the id inside, the id outside and how many to map. For a caller
        // with id 1000 this writes "0 1000 1", so the process is root inside the namespace and
        // still itself outside.
        put("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1");
        put("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1");
    }
    // Keeps the mounts made here from spreading to the rest of the system.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("mounts could not be made private: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    const QByteArray path = QFile::encodeName(folder);
    // Kept small so that a few 4096-byte writes fill it.
    if (::mount("tmpfs", path.constData(), "tmpfs", 0, "size=64k") != 0)
        return QStringLiteral("no tmpfs could be mounted: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    // Written after the mount, which hides whatever lay in the folder before, and ahead of the
    // filler, while there is still room. The flush brings a failed write to light here, as QFile
    // would otherwise hold the bytes in its buffer.
    QFile old(keep);
    if (!old.open(QIODevice::WriteOnly) || old.write(kept) != kept.size() || !old.flush())
        return QStringLiteral("the tmpfs took no book");
    old.close();
    const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/filler")).constData(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0)
        return QStringLiteral("the tmpfs took no file");
    const QByteArray block(4096, 'x');
    // write returns -1 once no space is left, which ends the loop. The filler file stays behind
    // and goes on holding the space.
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    ::close(fd);
    return QString();
}

} // namespace

namespace {
// Stands for the last good book on the full disk. After the failed saves, the file must still hold
// exactly these bytes.
const QByteArray kOldBook = R"({"format":"kelmarra.venues","version":1,"tonight":"club","venues":[]})";
}

void TestVenueEdits::failedSaveIsSaid_data()
{
    QTest::addColumn<bool>("fullDisk"); // else the book's folder is a regular file
    QTest::newRow("the book's folder is a file") << false;
    QTest::newRow("the disk is full") << true;
}

void TestVenueEdits::failedSaveIsSaid()
{
    QFETCH(bool, fullDisk);
    // The reason stays empty for the plain-file row, where only the full stop at the end of the
    // words is checked.
    QString bookPath;
    QString reason;
    // Taken down at the end, so the test's folder can be removed.
    const auto takeDown = [](QByteArray *path) {
        ::umount2(path->constData(), MNT_DETACH);
        delete path;
    };
    // Serves as a scope guard. Once it holds a path, each later return, that of a failed check
    // included, detaches the tmpfs. While it is null the deleter does not run, so the plain-file
    // row unmounts nothing.
    std::unique_ptr<QByteArray, decltype(takeDown)> unmount(nullptr, takeDown);
    if (fullDisk) {
        const QString folder = m_dir.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(folder));
        bookPath = folder + QStringLiteral("/venues.json");
        const QString why = fullFolder(folder, bookPath, kOldBook);
        // A machine that does not allow these namespaces or mounts skips the row instead of
        // failing it.
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        // The system's own text for ENOSPC, which the stage's words must end with.
        reason = QStringLiteral("No space left on device");
        const QByteArray mounted = QFile::encodeName(folder);
        unmount.reset(new QByteArray(mounted));
    } else {
        // A regular file stands where the book's folder should be, so nothing can be created
        // beneath it. Unlike a folder without write permission, this stops root as well.
        const QString file = m_dir.filePath(QStringLiteral("plain-file"));
        QFile plain(file);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        bookPath = file + QStringLiteral("/venues.json");
    }

    VenueBench b;
    b.book = clubBook();
    b.build(true, QString(), bookPath);
    // build() does not fail when its save does; it only leaves an entry in the list.
    QCOMPARE(b.stage->saveProblems().size(), 1); // the first save, at build
    QSignalSpy changed(b.stage.get(), &VenueStage::changed);
    QString words;
    // Accepted although the save fails: the result tells whether the edit holds for tonight, not
    // whether it reached the disk.
    QVERIFY(b.stage->moveLight(kMain, QStringLiteral("par1"), 1, 100, &words));
    // The edit's usual sentence gives up its full stop and goes on with the save problem, which
    // names the file and then the system's reason.
    const QString head = QStringLiteral("Par one answers at address 100 tonight; this machine could not keep it: could not write '%1': ")
                             .arg(bookPath);
    QVERIFY2(words.startsWith(head), qPrintable(words));
    QVERIFY2(words.endsWith(reason + QLatin1Char('.')), qPrintable(words));
    QCOMPARE(changed.count(), 1);
    // The edit plays tonight all the same.
    QCOMPARE(lightsOf(b.tonight).first(), QStringLiteral("main/par1 par-rgb 1/100"));
    // A full disk leaves the last good book whole, never an empty one.
    if (fullDisk)
        QCOMPARE(readBytes(bookPath), kOldBook);
    else
        QVERIFY(!QFile::exists(bookPath));

    // An edit without words of its own says only that; a second failure is listed once.
    words.clear();
    // A hang has no sentence to be joined to, so the problem opens with a capital letter and
    // speaks of "that change".
    QVERIFY(b.stage->setHang(kMain, QStringLiteral("head1"), true, false, false, &words));
    QVERIFY2(words.startsWith(QStringLiteral("This machine could not keep that change: could not write '")), qPrintable(words));
    // Still one entry after three failed saves: the one at build, the move and the hang.
    QCOMPARE(b.stage->saveProblems().size(), 1);
    QVERIFY(b.stage->saveProblems().first().startsWith(QStringLiteral("could not write '%1': ").arg(bookPath)));
}

// The moc output is included after this because the Q_OBJECT class is declared in a .cpp and not
// in a header; without it the class would have no meta-object code to link.
KM_TEST(TestVenueEdits, "tst_venueedits")
#include "tst_venueedits.moc"
