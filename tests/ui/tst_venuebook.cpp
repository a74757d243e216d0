/*
 * Exercises the venue book from JSON text to disk and back: reading with its defaults and
 * warnings, writing, saving, keeping a broken file aside, and editing venues in memory. Small
 * builders make records, and describe() turns whole records into text so that one comparison
 * covers their fields and order. Functions ending in _data supply the rows that the test of the
 * same name fetches by column name. The environment is pointed at a temporary folder before the
 * first test and put back after the last. The one test that uses the default path removes its file
 * again; the other disk tests pass paths in folders of their own.
 */
#include "kmtest.h"

#include "show/json.h"
#include "ui/uicore/venue.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Qt Test can hold these records in table columns once they are known as meta types. The
// declarations stand at global scope with full names, because the macro specialises a Qt template
// and cannot be used inside another namespace.
Q_DECLARE_METATYPE(km::VenueBook)
Q_DECLARE_METATYPE(km::VenueFixtureNote)
Q_DECLARE_METATYPE(km::ExtraLight)

using namespace km;

namespace {

// Creates the file or replaces its content. A write that takes fewer bytes than given counts as
// failure, so a test does not go on with half a fixture.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An unreadable file gives a marker text instead of an empty array, so a missing file cannot pass
// for an empty one. The empty broken file case depends on that difference.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString yes(bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); }

// Whole records as text, so a failed comparison shows every field of both sides.
QString describe(const VenueFixtureNote &n)
{
    // Pairs stay in stored order, so a reader that sorted them would fail the comparison. {{2,
    // 0.4}, {8.5, 0.75}} becomes "2:0.4 8.5:0.75".
    QStringList focus;
    for (const auto &[distance, value] : n.focusCalibration)
        focus << QStringLiteral("%1:%2").arg(distance).arg(value);
    // Each arg() call fills the lowest markers still left, so the calls must follow the numbering
    // exactly. A new field needs both a marker and an arg() at the matching place, or the values
    // after it shift into the wrong labels.
    return QStringLiteral("note %1/%2 profile=%3 u=%4 a=%5 absent=%6 pose=%7 x=%8 y=%9 h=%10 hasH=%11 hung=%12 "
                          "facing=%13 panRev=%14 tiltRev=%15 panTrim=%16 tiltTrim=%17 focus=[%18] cal=%19")
        .arg(n.rigId, n.fixtureId, n.profileId)
        .arg(n.universe)
        .arg(n.address)
        .arg(yes(n.absent), yes(n.hasPose))
        .arg(n.x)
        .arg(n.y)
        .arg(n.heightM)
        .arg(yes(n.hasHeight), yes(n.hung))
        .arg(n.facingDeg)
        .arg(yes(n.panReverse), yes(n.tiltReverse))
        .arg(n.panTrimDeg)
        .arg(n.tiltTrimDeg)
        .arg(focus.join(QLatin1Char(' ')), n.calibrated);
}

QString describe(const ExtraLight &e)
{
    // The text gives the light's own id before the id in "of", while extraOf() takes them the
    // other way round. The same rule on the order of arg() calls holds here.
    return QStringLiteral("extra %1/%2 of=%3 label=%4 profile=%5 u=%6 a=%7 x=%8 y=%9 pos=%10")
        .arg(e.rigId, e.fixtureId, e.of, e.label, e.profileId)
        .arg(e.universe)
        .arg(e.address)
        .arg(e.x)
        .arg(e.y)
        .arg(yes(e.hasPosition));
}

QString describe(const VenueBook &book)
{
    // Notes come before extra lights within each venue, and venues keep their order, so two books
    // that differ just in order give different texts. A book with no venues and no choice for
    // tonight gives the single line "tonight=".
    QStringList lines {QStringLiteral("tonight=%1").arg(book.tonight)};
    for (const Venue &venue : book.venues) {
        lines << QStringLiteral("venue %1 '%2' stage=%3x%4")
                     .arg(venue.venueId, venue.name)
                     .arg(venue.stageWidthM)
                     .arg(venue.stageDepthM);
        for (const VenueFixtureNote &note : venue.notes)
            lines << QStringLiteral("  ") + describe(note);
        for (const ExtraLight &light : venue.extraLights)
            lines << QStringLiteral("  ") + describe(light);
    }
    return lines.join(QLatin1Char('\n'));
}

// Sets the two ids and leaves the other fields at the record's own defaults. Such a note changes
// nothing, so it is not counted as a difference and not written to the file.
VenueFixtureNote noteOf(const char *rig, const char *fixture)
{
    VenueFixtureNote note;
    note.rigId = QString::fromUtf8(rig);
    note.fixtureId = QString::fromUtf8(fixture);
    return note;
}

// Mind the order of arguments: rig, then the light it is an extra of, then its own id. All three
// are needed for the reader to keep the entry. Universe and address stay at the record's default
// of 1.
ExtraLight extraOf(const char *rig, const char *of, const char *fixture)
{
    ExtraLight light;
    light.rigId = QString::fromUtf8(rig);
    light.of = QString::fromUtf8(of);
    light.fixtureId = QString::fromUtf8(fixture);
    return light;
}

Venue venueOf(const char *id, const char *name)
{
    Venue venue;
    venue.venueId = QString::fromUtf8(id);
    venue.name = QString::fromUtf8(name);
    return venue;
}

// Must match what ensureDefault() inserts, id and name alike, since the round trip compares a
// loaded book with one built from this.
Venue defaultVenue() { return venueOf("default", "Default"); }

// A venue document with one venue "club" that holds the given members.
QByteArray clubWith(const QByteArray &members)
{
    // The members are pasted in as raw JSON after the name. The comma is added just when there is
    // something to paste, so that an empty argument still gives a document that parses.
    return R"({"tonight": "club", "venues": [{"venue_id": "club", "name": "Club")"
        + (members.isEmpty() ? QByteArray() : ", " + members) + "}]}";
}

// The reader's own text for bytes that do not parse.
QString readerError(const QByteArray &bytes)
{
    // Expected warnings are built from this text, so a change in the parser's wording does not
    // break the venue book tests. The text stays empty for input that parses, such as "[]".
    QString error;
    parseJson(bytes, &error);
    return error;
}

// A book that uses every field, every value of which survives a write and a read.
VenueBook fullBook()
{
    // Other tests change and check this book by position, so new entries belong at the end of
    // their list. Venues: default 0, club 1, hall 2. Notes of the club: swap 0, moved 1, gone 2,
    // head 3, plainPose 4. Extra lights: follower 0, placed 1.
    VenueBook book;
    book.tonight = QStringLiteral("club");
    Venue club = venueOf("club", "The Club, Leeds");
    club.stageWidthM = 12.5;
    club.stageDepthM = 8;
    VenueFixtureNote swap = noteOf("main", "par-back-1");
    swap.profileId = QStringLiteral("led-par-rgbw-6ch");
    club.notes.push_back(swap);
    VenueFixtureNote moved = noteOf("main", "par-front-1");
    moved.universe = 2;
    moved.address = 101;
    club.notes.push_back(moved);
    VenueFixtureNote gone = noteOf("main", "par-back-4");
    gone.absent = true;
    club.notes.push_back(gone);
    // Each pose field is given a value other than its default, so a field lost in writing or
    // reading shows up. The height, places and focus pairs stay within the ranges that the reader
    // accepts.
    VenueFixtureNote head = noteOf("main", "mover-l");
    head.hasPose = true;
    head.x = 0.25;
    head.y = 0.75;
    head.heightM = 5;
    head.hasHeight = true;
    head.hung = true;
    head.facingDeg = -170.5;
    head.panReverse = true;
    head.tiltReverse = true;
    head.panTrimDeg = 2.25;
    head.tiltTrimDeg = -1.5;
    head.focusCalibration = {{2, 0.4}, {8.5, 0.75}};
    head.calibrated = QStringLiteral("4-point");
    club.notes.push_back(head);
    // A pose flag with nothing else set is enough to make the note count, and it shows that a pose
    // of defaults is not lost.
    VenueFixtureNote plainPose = noteOf("main", "mover-r");
    plainPose.hasPose = true;
    club.notes.push_back(plainPose);
    // Has no position, label or profile, so the written entry holds just the three ids, universe
    // and address.
    ExtraLight follower = extraOf("main", "spot-foh", "spot-foh-2");
    follower.universe = 3;
    follower.address = 400;
    club.extraLights.push_back(follower);
    ExtraLight placed = extraOf("main", "par-back-1", "par-back-1-2");
    // The quotation marks make the round trip cover escaping in JSON strings.
    placed.label = QStringLiteral("Side fill \"left\"");
    placed.profileId = QStringLiteral("led-par-rgbw-6ch");
    // Universes have no upper bound in the book, and a value this large would show one being
    // added.
    placed.universe = 70000;
    placed.address = 1;
    placed.x = 0;
    placed.y = 1;
    placed.hasPosition = true;
    club.extraLights.push_back(placed);
    // With the default venue already there, loading has nothing to insert and the positions above
    // stay true after a round trip.
    book.venues.push_back(defaultVenue());
    book.venues.push_back(club);
    // The empty name has to come back empty; it is not replaced by a made-up one on reading.
    book.venues.push_back(venueOf("hall", ""));
    return book;
}

} // namespace

// Every test here works below a temporary XDG_CONFIG_HOME, never the real per-user folder.
class TestVenueBook : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls initTestCase() first, cleanupTestCase() last, and the other slots in the order
    // declared. A slot ending in _data is not a test: it is run before its partner to fill the
    // table, so the names must match exactly.
    void initTestCase();
    void cleanupTestCase();
    void noFileGivesTheDefaultVenue();
    void bookLevelReading_data();
    void bookLevelReading();
    void noteReading_data();
    void noteReading();
    void extraLightReading_data();
    void extraLightReading();
    void stageReading_data();
    void stageReading();
    void roundTrip_data();
    void roundTrip();
    void writtenDocument();
    void brokenFileIsKeptAside_data();
    void brokenFileIsKeptAside();
    void refusedFiles_data();
    void refusedFiles();
    void saveUnderARegularFileFails();
    void failedSaveKeepsTheOldFile();
    void ensureDefault_data();
    void ensureDefault();
    void removeVenue_data();
    void removeVenue();
    void newVenue_data();
    void newVenue();
    void notesAndDifferences();
    void noteReferenceIsNotShared();
    void uniqueExtraLightId_data();
    void uniqueExtraLightId();

private:
    // Lives as long as the test object, so the folder exists for every test and is deleted with
    // its content afterwards.
    QTemporaryDir m_config;
    // The value found at the start, held here because the variable belongs to the whole process
    // and other code may read it after these tests.
    QByteArray m_savedConfigHome;
};

void TestVenueBook::initTestCase()
{
    // A failure here stops Qt Test from running the test functions, so none of them can reach the
    // real settings folder.
    QVERIFY(m_config.isValid());
    m_savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void TestVenueBook::cleanupTestCase() { qputenv("XDG_CONFIG_HOME", m_savedConfigHome); }

void TestVenueBook::noFileGivesTheDefaultVenue()
{
    // Checked before the first save and removal, so this test cannot overwrite or delete a real
    // book. The added slash keeps a neighbouring folder whose name merely starts the same from
    // matching.
    QVERIFY(venuesPath().startsWith(m_config.path() + QLatin1Char('/')));
    QCOMPARE(venuesPath(), QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + "/venues.json");
    QVERIFY(!QFile::exists(venuesPath()));
    QStringList warnings;
    // A missing file is an ordinary first start: it gives the default venue and no warning. A file
    // that is there but does not parse gives an empty book instead, as the tables below show.
    const VenueBook book = loadVenueBook(QString(), &warnings);
    QVERIFY(warnings.isEmpty());
    QCOMPARE(describe(book), QStringLiteral("tonight=default\nvenue default 'Default' stage=0x0"));

    // The empty path saves to and reads from the same default place.
    VenueBook changed = book;
    // The new name differs from the built-in "Default", so the comparison after loading proves
    // that the file was read and not simply defaulted again.
    changed.venues.front().name = QStringLiteral("Home");
    QString error;
    QVERIFY2(saveVenueBook(changed, &error), qPrintable(error));
    QVERIFY(QFile::exists(venuesPath()));
    QCOMPARE(describe(loadVenueBook()), describe(changed));
    // Puts back the state that the start of this test requires, so it can be run again.
    QVERIFY(QFile::remove(venuesPath()));
}

void TestVenueBook::bookLevelReading_data()
{
    // Each row holds a whole document, the exact warnings in order, the venue ids in order and the
    // venue chosen for tonight.
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QStringList>("venueIds");
    QTest::addColumn<QString>("tonight");

    // These sentences are compared word for word, so they have to change together with the
    // reader's own text.
    const QString dangling = QStringLiteral("tonight names a venue that is not in the book; playing the show as written");
    const QString noId = QStringLiteral("a venue with no id was skipped");
    // The file has no default venue, so one is put in front: one venue in the file gives two in
    // the book. Tonight's choice is not affected by the insertion.
    QTest::newRow("default first, tonight kept")
        << QByteArray(R"({"tonight": "club", "venues": [{"venue_id": "club", "name": "The Club"}]})") << QStringList()
        << QStringList {"default", "club"} << "club";
    // A default venue from the file is neither moved to the front nor doubled. An empty "tonight"
    // means no choice was made, so it becomes "default" without a warning.
    QTest::newRow("file's own default keeps its place")
        << QByteArray(R"({"tonight": "", "venues": [{"venue_id": "club"}, {"venue_id": "default", "name": "Mine"}]})")
        << QStringList() << QStringList {"club", "default"} << "default";
    QTest::newRow("tonight names no venue")
        << QByteArray(R"({"tonight": "barn", "venues": [{"venue_id": "club"}]})") << QStringList {dangling}
        << QStringList {"default", "club"} << "default";
    QTest::newRow("ids are case-sensitive")
        << QByteArray(R"({"tonight": "Club", "venues": [{"venue_id": "club"}]})") << QStringList {dangling}
        << QStringList {"default", "club"} << "default";
    // The first three venues have no usable id: it is missing, empty, or a number. Each gives its
    // own warning, and the one about tonight comes last because that can be judged only once the
    // venues have been read.
    QTest::newRow("venues without ids, then tonight")
        << QByteArray(R"({"tonight": "gone", "venues": [{"name": "A"}, {"venue_id": ""}, {"venue_id": 7}, {"venue_id": "b"}]})")
        << QStringList {noId, noId, noId, dangling} << QStringList {"default", "b"} << "default";
    // Values that are not objects are dropped silently, unlike an object without an id, which
    // earns a warning.
    QTest::newRow("elements that are not venues are skipped")
        << QByteArray(R"({"tonight": "b", "venues": [1, "x", null, [], {"venue_id": "b"}]})") << QStringList()
        << QStringList {"default", "b"} << "b";
    // Reading does not merge venues with the same id. Removing such an id later takes out each of
    // them.
    QTest::newRow("duplicates kept in order")
        << QByteArray(R"({"venues": [{"venue_id": "b", "name": "1"}, {"venue_id": "b", "name": "2"}]})")
        << QStringList() << QStringList {"default", "b", "b"} << "default";
    // A member of the wrong type counts as missing, and an unexpected "format" or an unknown
    // member does not make the reader refuse the file.
    QTest::newRow("wrong types at the top")
        << QByteArray(R"({"format": 3, "tonight": 5, "venues": {"venue_id": "b"}, "extra": true})") << QStringList()
        << QStringList {"default"} << "default";
    QTest::newRow("empty object") << QByteArray("{}") << QStringList() << QStringList {"default"} << "default";

    // From here on the documents are refused as a whole. The result is then an empty book without
    // even the default venue, and an empty "tonight".
    const QString parse = QStringLiteral("venues.json did not parse: %1");
    // The three bytes of a UTF-8 byte-order mark. The reader does not skip them, so a file that is
    // otherwise correct is refused.
    const QByteArray bom = "\xEF\xBB\xBF{\"venues\": []}";
    QTest::newRow("empty file") << QByteArray() << QStringList {parse.arg(readerError(QByteArray()))} << QStringList()
                                << "";
    QTest::newRow("byte-order mark") << bom << QStringList {parse.arg(readerError(bom))} << QStringList() << "";
    QTest::newRow("not JSON") << QByteArray("venues: none") << QStringList {parse.arg(readerError("venues: none"))}
                              << QStringList() << "";
    // This is correct JSON, so the parser has no error to report and the sentence ends after its
    // colon with an empty reason.
    QTest::newRow("an array, not an object") << QByteArray("[]") << QStringList {parse.arg(QString())} << QStringList()
                                             << "";
}

void TestVenueBook::bookLevelReading()
{
    QFETCH(QByteArray, document);
    QFETCH(QStringList, warnings);
    QFETCH(QStringList, venueIds);
    QFETCH(QString, tonight);
    QStringList got;
    const VenueBook book = parseVenueBook(document, &got);
    // Compares wording, number and order of the warnings in one step.
    QCOMPARE(got, warnings);
    QStringList ids;
    for (const Venue &venue : book.venues)
        ids << venue.venueId;
    QCOMPARE(ids, venueIds);
    QCOMPARE(book.tonight, tonight);
    // A null list is allowed.
    QCOMPARE(describe(parseVenueBook(document)), describe(book));
}

void TestVenueBook::noteReading_data()
{
    // "changes" is what changesSomething() must answer for the note once it is read. Where "kept"
    // is false, the test stops early and the last two columns are not looked at.
    QTest::addColumn<QByteArray>("note");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<VenueFixtureNote>("expected");
    QTest::addColumn<bool>("changes");

    const VenueFixtureNote plain = noteOf("main", "p1");
    QTest::newRow("ids only") << QByteArray(R"({"rig_id": "main", "fixture_id": "p1"})") << true << plain << false;
    // The negative number is kept as read, but a universe counts as a change from 1 upwards, so
    // the note has no effect.
    VenueFixtureNote below = plain;
    below.universe = -2;
    QTest::newRow("universe -2") << QByteArray(R"({"rig_id": "main", "fixture_id": "p1", "universe": -2})") << true
                                 << below << false;
    // 2.9 becomes 2 and -3.7 becomes -3, where rounding down would give -4. The note counts as a
    // change through its universe alone.
    VenueFixtureNote cut = plain;
    cut.universe = 2;
    cut.address = -3;
    QTest::newRow("numbers cut toward zero")
        << QByteArray(R"({"rig_id": "main", "fixture_id": "p1", "universe": 2.9, "address": -3.7})") << true << cut
        << true;
    // 1e12 does not fit an int and stops at the largest one, 2147483647, instead of wrapping
    // round. The address is text, and digits inside text are not converted.
    VenueFixtureNote huge = plain;
    huge.universe = 2147483647;
    huge.address = 0;
    QTest::newRow("huge universe saturates, text address is 0")
        << QByteArray(R"({"rig_id": "main", "fixture_id": "p1", "universe": 1e12, "address": "101"})") << true << huge
        << true;
    VenueFixtureNote swap = plain;
    swap.profileId = QStringLiteral("rgbw");
    QTest::newRow("swap") << QByteArray(R"({"rig_id": "main", "fixture_id": "p1", "profile_id": "rgbw"})") << true
                          << swap << true;
    VenueFixtureNote gone = plain;
    gone.absent = true;
    QTest::newRow("absent") << QByteArray(R"({"rig_id": "main", "fixture_id": "p1", "absent": true})") << true << gone
                            << true;
    // Each member of the wrong type falls back on its own, so a bad value does not cost the whole
    // note. A pose that is an array counts as no pose.
    QTest::newRow("wrong types default")
        << QByteArray(R"({"rig_id": "main", "fixture_id": "p1", "profile_id": 5, "absent": "yes", "pose": [1, 2]})")
        << true << plain << false;
    // Without both ids the note cannot be tied to a light, so it is dropped even though it says
    // "absent". This and the next two rows give no warning.
    QTest::newRow("no rig id") << QByteArray(R"({"fixture_id": "p1", "absent": true})") << false << plain << false;
    QTest::newRow("empty fixture id") << QByteArray(R"({"rig_id": "main", "fixture_id": "", "absent": true})") << false
                                      << plain << false;
    QTest::newRow("fixture id not text") << QByteArray(R"({"rig_id": "main", "fixture_id": 3, "absent": true})")
                                         << false << plain << false;

    // The mere presence of a pose object sets hasPose, and that alone makes the note count.
    VenueFixtureNote emptyPose = plain;
    emptyPose.hasPose = true;
    QTest::newRow("empty pose: x 0.5, y 0") << QByteArray(R"({"rig_id": "main", "fixture_id": "p1", "pose": {}})")
                                            << true << emptyPose << true;
    // Places outside 0 to 1 are moved to the nearest end, so 1.7 gives 1 and -3 gives 0. A height
    // outside 0 to 30 is treated differently: 31 is dropped, not lowered to 30.
    VenueFixtureNote clamped = emptyPose;
    clamped.x = 1;
    clamped.y = 0;
    QTest::newRow("x 1.7, y -3, height 31")
        << QByteArray(R"({"rig_id": "main", "fixture_id": "p1", "pose": {"x": 1.7, "y": -3, "height_m": 31}})") << true
        << clamped << true;
    VenueFixtureNote edge = emptyPose;
    edge.x = 0;
    edge.y = 1;
    edge.heightM = 30;
    edge.hasHeight = true;
    QTest::newRow("height 30 is kept")
        << QByteArray(R"({"rig_id": "main", "fixture_id": "p1", "pose": {"x": 0, "y": 1, "height_m": 30}})") << true
        << edge << true;
    // hasHeight is what tells a height of 0 from no height at all, since heightM is 0 in both
    // cases.
    VenueFixtureNote floor = emptyPose;
    floor.hasHeight = true;
    QTest::newRow("height 0 is kept")
        << QByteArray(R"({"rig_id": "main", "fixture_id": "p1", "pose": {"height_m": 0}})") << true << floor << true;
    QTest::newRow("height below 0, or text, is dropped")
        << QByteArray(R"({"rig_id": "main", "fixture_id": "p1", "pose": {"height_m": -0.1, "x": "0.2"}})") << true
        << emptyPose << true;
    // The facing of 190 is kept as it stands and not wrapped to -170. Of the four focus pairs one
    // remains: [0, 0.5] has no distance above 0, [3, 1.2] has a value above 1, and [4] has no
    // value.
    VenueFixtureNote full = emptyPose;
    full.x = 0.25;
    full.y = 0.5;
    full.hung = true;
    full.facingDeg = 190;
    full.panReverse = true;
    full.tiltReverse = true;
    full.panTrimDeg = -4;
    full.tiltTrimDeg = 3.5;
    full.calibrated = QStringLiteral("3-point");
    full.focusCalibration = {{2, 0.4}};
    QTest::newRow("every pose member; focus pairs filtered")
        << QByteArray(R"({"rig_id": "main", "fixture_id": "p1", "pose": {"x": 0.25, "y": 0.5, "hung": true,
            "facing_deg": 190, "pan_reverse": true, "tilt_reverse": true, "pan_trim_deg": -4, "tilt_trim_deg": 3.5,
            "calibrated": "3-point", "focus_calibration": [[2, 0.4], [0, 0.5], [3, 1.2], [4]]}})")
        << true << full << true;
    // Three of nine entries remain: [5, 0], [1.5, 1] and [7, 0]. The others have three numbers,
    // are not arrays, hold text, or lie out of range. Both ends of the value range, 0 and 1, are
    // accepted, and 5 staying ahead of 1.5 shows that nothing is sorted.
    VenueFixtureNote pairs = emptyPose;
    pairs.focusCalibration = {{5, 0}, {1.5, 1}, {7, 0}};
    QTest::newRow("focus pairs in file order; wrong types skipped")
        << QByteArray(R"({"rig_id": "main", "fixture_id": "p1", "pose": {"focus_calibration":
            [[5, 0], [1.5, 1], [2, 0.5, 1], "x", [-1, 0.5], [7, "a"], [7, -0.1], ["7", 0.5], [7, 0]]}})")
        << true << pairs << true;
    // The pose itself is an object, so it still counts, with each member at its default. The
    // number 1 and the text "true" are not taken as booleans.
    QTest::newRow("pose members of wrong types")
        << QByteArray(R"({"rig_id": "main", "fixture_id": "p1", "pose": {"hung": 1, "facing_deg": "9",
            "pan_reverse": "true", "calibrated": 3, "focus_calibration": {"2": 0.4}}})")
        << true << emptyPose << true;
}

void TestVenueBook::noteReading()
{
    QFETCH(QByteArray, note);
    QFETCH(bool, kept);
    QFETCH(VenueFixtureNote, expected);
    QFETCH(bool, changes);
    QStringList warnings;
    const VenueBook book = parseVenueBook(clubWith(R"("fixtures": [)" + note + "]"), &warnings);
    // A note that is repaired or dropped is handled silently; the warnings are about whole venues,
    // tonight's choice and the file.
    QVERIFY(warnings.isEmpty());
    const Venue *club = book.findVenue(QStringLiteral("club"));
    QVERIFY(club);
    QCOMPARE(club->notes.size(), size_t(kept ? 1 : 0));
    if (!kept)
        return;
    QCOMPARE(describe(club->notes.front()), describe(expected));
    QCOMPARE(club->notes.front().changesSomething(), changes);
    // The club holds at most this one note and no extra lights, so its count is 1 or 0 exactly as
    // the note decides.
    QCOMPARE(club->differenceCount(), changes ? 1 : 0);

    // Written back only when it changes something, and then read back as it was.
    VenueBook again = parseVenueBook(book.toJson());
    // The venue survives the write even when its one note does not, so the lookup finds it in each
    // row that gets this far.
    const Venue *reread = again.findVenue(QStringLiteral("club"));
    QCOMPARE(reread->notes.size(), size_t(changes ? 1 : 0));
    // Universe and address below 1 are not written, so they read back as 0.
    VenueFixtureNote written = expected;
    // For the row with the numbers cut, universe 2 stays and address -3 becomes 0.
    written.universe = qMax(0, written.universe);
    written.address = qMax(0, written.address);
    if (changes)
        QCOMPARE(describe(reread->notes.front()), describe(written));
}

void TestVenueBook::extraLightReading_data()
{
    // There is no column for changes as there is for notes, since an extra light that is kept
    // counts as a difference in any case.
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<ExtraLight>("expected");

    const ExtraLight plain = extraOf("main", "spot1", "spot1-2");
    // Missing numbers give 1 here, not 0 as in a note: a note's 0 means "leave as it is", while an
    // extra light has nothing to fall back on.
    QTest::newRow("ids only: universe and address 1")
        << QByteArray(R"({"rig_id": "main", "of": "spot1", "fixture_id": "spot1-2"})") << true << plain;
    QTest::newRow("universe 0, address -5")
        << QByteArray(R"({"rig_id": "main", "of": "spot1", "fixture_id": "spot1-2", "universe": 0, "address": -5})")
        << true << plain;
    // A position needs both x and y as numbers. With one of them missing the other is thrown away
    // too, and x goes back to its default.
    QTest::newRow("only x: no position")
        << QByteArray(R"({"rig_id": "main", "of": "spot1", "fixture_id": "spot1-2", "x": 0.3})") << true << plain;
    QTest::newRow("y not a number: no position")
        << QByteArray(R"({"rig_id": "main", "of": "spot1", "fixture_id": "spot1-2", "x": 0.3, "y": "0.2"})") << true
        << plain;
    QTest::newRow("wrong types")
        << QByteArray(R"({"rig_id": "main", "of": "spot1", "fixture_id": "spot1-2", "label": 1, "profile_id": [],
            "universe": "4", "address": true})")
        << true << plain;
    // The address 3.9 is cut to 3, x is lowered from 2 to 1 and y is raised from -1 to 0, while
    // universe 99999 passes unchanged.
    ExtraLight full = plain;
    full.label = QStringLiteral("Spot, stage left");
    full.profileId = QStringLiteral("spot-575");
    full.universe = 99999;
    full.address = 3;
    full.x = 1;
    full.y = 0;
    full.hasPosition = true;
    QTest::newRow("every member; places clamped; no upper bound")
        << QByteArray(R"({"rig_id": "main", "of": "spot1", "fixture_id": "spot1-2", "label": "Spot, stage left",
            "profile_id": "spot-575", "universe": 99999, "address": 3.9, "x": 2, "y": -1})")
        << true << full;
    QTest::newRow("no rig id") << QByteArray(R"({"of": "spot1", "fixture_id": "spot1-2"})") << false << plain;
    QTest::newRow("empty of") << QByteArray(R"({"rig_id": "main", "of": "", "fixture_id": "spot1-2"})") << false
                              << plain;
    QTest::newRow("no fixture id") << QByteArray(R"({"rig_id": "main", "of": "spot1"})") << false << plain;
}

void TestVenueBook::extraLightReading()
{
    QFETCH(QByteArray, extra);
    QFETCH(bool, kept);
    QFETCH(ExtraLight, expected);
    QStringList warnings;
    // The 7 in front of the entry checks in every row that an element that is not an object is
    // skipped without a warning and without stopping the rest.
    const VenueBook book = parseVenueBook(clubWith(R"("clones": [7, )" + extra + "]"), &warnings);
    QVERIFY(warnings.isEmpty());
    const Venue *club = book.findVenue(QStringLiteral("club"));
    QVERIFY(club);
    QCOMPARE(club->extraLights.size(), size_t(kept ? 1 : 0));
    QCOMPARE(club->differenceCount(), kept ? 1 : 0);
    if (!kept)
        return;
    QCOMPARE(describe(club->extraLights.front()), describe(expected));
    const VenueBook again = parseVenueBook(book.toJson());
    // Reading has already raised the numbers to at least 1 and clamped the places, so the second
    // pass must give the same record, with no allowance like the one made for notes.
    QCOMPARE(describe(again.findVenue(QStringLiteral("club"))->extraLights.front()), describe(expected));
}

void TestVenueBook::stageReading_data()
{
    // Width and depth are accepted from 1 to 60, ends included, and they stand or fall together:
    // one bad or missing side sets both to 0, so there is no stage with half its size known.
    QTest::addColumn<QByteArray>("stage");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("depth");

    QTest::newRow("12 by 8") << QByteArray(R"("stage": {"width_m": 12, "depth_m": 8})") << 12.0 << 8.0;
    QTest::newRow("1 and 60 are kept") << QByteArray(R"("stage": {"width_m": 1, "depth_m": 60})") << 1.0 << 60.0;
    QTest::newRow("width 0.5 unsets both") << QByteArray(R"("stage": {"width_m": 0.5, "depth_m": 8})") << 0.0 << 0.0;
    QTest::newRow("depth 60.5 unsets both") << QByteArray(R"("stage": {"width_m": 10, "depth_m": 60.5})") << 0.0
                                            << 0.0;
    QTest::newRow("depth missing") << QByteArray(R"("stage": {"width_m": 10})") << 0.0 << 0.0;
    QTest::newRow("width as text") << QByteArray(R"("stage": {"width_m": "10", "depth_m": 8})") << 0.0 << 0.0;
    QTest::newRow("stage not an object") << QByteArray(R"("stage": [10, 8])") << 0.0 << 0.0;
    QTest::newRow("no stage") << QByteArray() << 0.0 << 0.0;
}

void TestVenueBook::stageReading()
{
    QFETCH(QByteArray, stage);
    QFETCH(double, width);
    QFETCH(double, depth);
    const VenueBook book = parseVenueBook(clubWith(stage));
    const Venue *club = book.findVenue(QStringLiteral("club"));
    QVERIFY(club);
    QCOMPARE(club->stageWidthM, width);
    QCOMPARE(club->stageDepthM, depth);
    // An unset stage is left out of the file, not written as 0 by 0. Testing the width is enough
    // because both sides are set or unset together.
    const QByteArray written = book.toJson();
    QCOMPARE(written.contains("\"stage\""), width > 0);
}

void TestVenueBook::roundTrip_data()
{
    // "expected" is what a load gives after "book" was saved. The two differ where the format
    // drops or corrects something.
    QTest::addColumn<VenueBook>("book");
    QTest::addColumn<VenueBook>("expected");

    QTest::newRow("every field survives") << fullBook() << fullBook();

    VenueBook losses = fullBook();
    // A reference into the book, valid because no venue is added while it is in use. The notes
    // added below go to the end, so position 3 is still the moving head.
    Venue &club = losses.venues.at(1);
    club.notes.push_back(noteOf("main", "nothing"));
    // Neither a blank note nor one with universe -2 and address 0 changes anything, so both are
    // missing from the expected book.
    VenueFixtureNote below = noteOf("main", "below");
    below.universe = -2;
    below.address = 0;
    club.notes.push_back(below);
    // The height of 31 is out of range and comes back as unset, while the places beside it come
    // back clamped: 1.7 as 1 and -0.2 as 0.
    club.notes.at(3).heightM = 31;
    club.notes.at(3).x = 1.7;
    club.notes.at(3).y = -0.2;
    club.extraLights.at(0).universe = 0;
    club.extraLights.at(0).address = -4;
    club.extraLights.at(1).x = 5;
    club.extraLights.at(1).y = -5;
    // A width of 0.5 is below the limit, so the stage is lost as a whole, and the expected hall
    // keeps no size at all.
    losses.venues.at(2).stageWidthM = 0.5;
    losses.venues.at(2).stageDepthM = 8;
    VenueBook kept = fullBook();
    Venue &keptClub = kept.venues.at(1);
    keptClub.notes.at(3).heightM = 0;
    keptClub.notes.at(3).hasHeight = false;
    keptClub.notes.at(3).x = 1;
    keptClub.notes.at(3).y = 0;
    keptClub.extraLights.at(0).universe = 1;
    keptClub.extraLights.at(0).address = 1;
    keptClub.extraLights.at(1).x = 1;
    keptClub.extraLights.at(1).y = 0;
    QTest::newRow("the documented losses") << losses << kept;

    // Saving writes the venues as they are; it is the load that puts the default venue in front.
    // Tonight's choice of "hall" is kept.
    VenueBook noDefault;
    noDefault.tonight = QStringLiteral("hall");
    noDefault.venues.push_back(venueOf("club", "Club"));
    noDefault.venues.push_back(venueOf("hall", "Hall"));
    VenueBook withDefault = noDefault;
    withDefault.venues.insert(withDefault.venues.begin(), defaultVenue());
    QTest::newRow("default created first") << noDefault << withDefault;

    VenueBook emptied;
    VenueBook defaulted;
    defaulted.ensureDefault();
    QTest::newRow("empty book") << emptied << defaulted;
}

void TestVenueBook::roundTrip()
{
    QFETCH(VenueBook, book);
    QFETCH(VenueBook, expected);
    QTemporaryDir dir;
    // Neither of the two folders exists yet, so the save has to create the whole chain.
    const QString path = dir.filePath(QStringLiteral("deeper/still/venues.json"));
    QString error;
    QVERIFY2(saveVenueBook(book, &error, path), qPrintable(error));
    QVERIFY(error.isEmpty());
    QStringList warnings;
    const VenueBook read = loadVenueBook(path, &warnings);
    // Dropped notes and corrected numbers cause no warning, not even in the row that is full of
    // them.
    QVERIFY(warnings.isEmpty());
    QCOMPARE(describe(read), describe(expected));
    // The file must hold exactly what toJson() gives, byte for byte, so tests on that text also
    // speak for the file. The listing after it shows that no helper file is left beside it.
    QCOMPARE(readBytes(path), book.toJson());
    QCOMPARE(QDir(dir.filePath(QStringLiteral("deeper/still"))).entryList(QDir::Files | QDir::Hidden),
             QStringList {"venues.json"});
}

void TestVenueBook::writtenDocument()
{
    VenueBook book = fullBook();
    // A sixth note without effect, there to show below that the writer leaves it out.
    book.venues.at(1).notes.push_back(noteOf("main", "quiet"));
    const QByteArray text = book.toJson();
    QVERIFY(text.contains("\n    ")); // indented
    QString error;
    const JsonValue root = parseJson(text, &error);
    QVERIFY2(root.isObject(), qPrintable(error));
    QCOMPARE(root.value("format").toString(), QStringLiteral("kelmarra.venues"));
    // Comparing the number with 1.0 cannot tell whether the reader took it as a whole number, so
    // that flag is checked separately here and for universe and address.
    QVERIFY(root.value("version").isInteger);
    QCOMPARE(root.value("version").number, 1.0);
    QCOMPARE(root.value("tonight").toString(), QStringLiteral("club"));
    const QList<JsonValue> &venues = root.value("venues").elements;
    QCOMPARE(venues.size(), 3);

    // The default venue: always the id, name, and both lists; no stage.
    const JsonValue &first = venues.at(0);
    // The four are venue_id, name, fixtures and clones. The empty lists are written too, while an
    // unset stage is not.
    QCOMPARE(first.members.size(), 4);
    QVERIFY(!first.contains("stage"));
    QVERIFY(first.value("fixtures").isArray() && first.value("fixtures").elements.isEmpty());
    QVERIFY(first.value("clones").isArray() && first.value("clones").elements.isEmpty());
    QCOMPARE(venues.at(2).value("name").toString(), QString());
    // The text alone would also be empty for a missing name, so the type is checked to prove that
    // the empty name was really written.
    QVERIFY(venues.at(2).value("name").isString());

    const JsonValue &club = venues.at(1);
    QCOMPARE(club.value("stage").value("width_m").number, 12.5);
    QCOMPARE(club.value("stage").value("depth_m").number, 8.0);
    const QList<JsonValue> &notes = club.value("fixtures").elements;
    QCOMPARE(notes.size(), 5); // "quiet" changes nothing
    // Just the two ids and profile_id: universe and address are left out when they set nothing, as
    // are the absent flag and the pose.
    QCOMPARE(notes.at(0).members.size(), 3);
    QCOMPARE(notes.at(0).value("profile_id").toString(), QStringLiteral("led-par-rgbw-6ch"));
    QVERIFY(notes.at(1).value("universe").isInteger && notes.at(1).value("address").isInteger);
    QCOMPARE(notes.at(1).value("address").number, 101.0);
    QCOMPARE(notes.at(2).value("absent").kind, JsonValue::Bool);
    const JsonValue &pose = notes.at(3).value("pose");
    // Eleven is the full set: x, y, height, hung, facing, two reverse flags, two trims, the focus
    // pairs and the calibration text. A new pose member that is written for this note changes the
    // number.
    QCOMPARE(pose.members.size(), 11);
    QCOMPARE(pose.value("focus_calibration").elements.at(1).elements.at(0).number, 8.5);
    // A pose of defaults writes only its place.
    QCOMPARE(notes.at(4).value("pose").members.size(), 2);
    QCOMPARE(notes.at(4).value("pose").value("x").number, 0.5);
    const QList<JsonValue> &extras = club.value("clones").elements;
    QCOMPARE(extras.size(), 2);
    // Five members are the three ids, universe and address. The second light has nine, adding
    // label, profile, x and y.
    QCOMPARE(extras.at(0).members.size(), 5);
    QVERIFY(extras.at(0).value("universe").isInteger);
    QCOMPARE(extras.at(1).members.size(), 9);
    QCOMPARE(extras.at(1).value("universe").number, 70000.0);
}

void TestVenueBook::brokenFileIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The comma before the closing brace is what makes this invalid; the rest looks like a real
    // book.
    QTest::newRow("not JSON") << QByteArray("{\"tonight\": \"club\", \"venues\": [{\"venue_id\": \"club\",}]}");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{}");
    QTest::newRow("an array") << QByteArray("[{\"venue_id\": \"club\"}]");
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end, leaving an empty array.
    QTest::newRow("binary") << QByteArray("\x00\xff\x01{", 4);
}

void TestVenueBook::brokenFileIsKeptAside()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("venues.json"));
    const QString aside = path + QStringLiteral(".broken");
    QVERIFY(writeBytes(path, bytes));
    // There is one place for the copy, and it may already be taken. The load has to replace the
    // older one, not fail or pick another name.
    QVERIFY(writeBytes(aside, "an older copy that is replaced"));

    QStringList warnings;
    VenueBook book = loadVenueBook(path, &warnings);
    QCOMPARE(warnings.size(), 2);
    const QString error = readerError(bytes);
    // The array row is correct JSON of the wrong kind, so there is no parser text to quote in the
    // warning.
    QCOMPARE(warnings.at(0), QStringLiteral("venues.json did not parse: %1").arg(bytes.startsWith('[') ? QString() : error));
    QCOMPARE(warnings.at(1),
             QStringLiteral("the venue book that did not parse was kept as '%1': mend it there and put it back as "
                            "'%2' to use its venues again")
                 .arg(aside, path));
    // The book stays empty, without the default venue that a missing or refused file gives.
    QVERIFY(book.venues.empty());
    QVERIFY(book.tonight.isEmpty());
    QCOMPARE(readBytes(aside), bytes);
    // The broken file is copied, not moved, so it stays in place until something is saved over it.
    QCOMPARE(readBytes(path), bytes);

    // Saving the book as it is replaces venues.json; the copy stays.
    QString saveError;
    QVERIFY2(saveVenueBook(book, &saveError, path), qPrintable(saveError));
    const JsonValue saved = parseJson(readBytes(path));
    QVERIFY(saved.value("venues").isArray() && saved.value("venues").elements.isEmpty());
    // The fallback text would appear if "tonight" were missing or not text, so this proves it was
    // written as an empty string. Saving does not insert a default venue or choice.
    QCOMPARE(saved.value("tonight").toString(QStringLiteral("<none>")), QString());
    QCOMPARE(readBytes(aside), bytes);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList {"venues.json", "venues.json.broken"}));

    // A sound file is read as it is and nothing is copied.
    QVERIFY(QFile::remove(aside));
    warnings.clear();
    // The file saved above now parses, though its list of venues is empty, so neither the warning
    // nor the copy happens again.
    loadVenueBook(path, &warnings);
    QVERIFY(warnings.isEmpty());
    QVERIFY(!QFile::exists(aside));
}

void TestVenueBook::refusedFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    // Both of the first rows are things that exist under the right name but cannot be read as a
    // file. They are refused with the same reason.
    QTest::newRow("FIFO") << "fifo" << "not a regular file";
    QTest::newRow("folder") << "folder" << "not a regular file";
    // One byte above the limit, so the row tests the boundary itself. The sentence gives both the
    // size found and the limit.
    QTest::newRow("too large") << "large"
                               << QStringLiteral("it holds %1 bytes, and the limit is %2 bytes")
                                      .arg(kVenueBookMaxBytes + 1)
                                      .arg(kVenueBookMaxBytes);
}

void TestVenueBook::refusedFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("venues.json"));
    if (kind == QLatin1String("fifo"))
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(path));
    else
        QVERIFY(writeBytes(path, QByteArray(kVenueBookMaxBytes + 1, ' ')));
    // A FIFO waited on would block for ever: the test's own time limit would end it.
    QStringList warnings;
    const VenueBook book = loadVenueBook(path, &warnings);
    QCOMPARE(warnings, QStringList {QStringLiteral("could not read '%1': %2").arg(path, reason)});
    // A file refused before parsing gives the default venue, unlike one that was read and did not
    // parse. There is also no copy, since no content was taken in.
    QCOMPARE(describe(book), QStringLiteral("tonight=default\nvenue default 'Default' stage=0x0"));
    QVERIFY(!QFile::exists(path + QStringLiteral(".broken")));
}

void TestVenueBook::saveUnderARegularFileFails()
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    QVERIFY(writeBytes(blocker, "x"));
    // The path runs through a regular file, so its folders cannot be created. Permission bits
    // would be a weaker obstacle, as they do not stop a test that runs as root.
    const QString path = blocker + QStringLiteral("/config/venues.json");
    QString error;
    QVERIFY(!saveVenueBook(fullBook(), &error, path));
    const QString lead = QStringLiteral("could not write '%1': ").arg(path);
    // The reason after the colon comes from the system and may vary, so the test asks just that
    // there is one.
    QVERIFY2(error.startsWith(lead) && error.size() > lead.size(), qPrintable(error));
    QVERIFY(!saveVenueBook(fullBook(), nullptr, path)); // no error text asked for
    QCOMPARE(readBytes(blocker), QByteArray("x"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList {"blocker"});

    // The broken copy's own failure is said, not hidden.
    QStringList warnings;
    QVERIFY(writeBytes(dir.filePath(QStringLiteral("venues.json")), "nope"));
    // A folder occupies the name of the copy, so the copy cannot be put there. The load still
    // returns, with the parse warning first and this failure second.
    QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("venues.json.broken"))));
    loadVenueBook(dir.filePath(QStringLiteral("venues.json")), &warnings);
    QCOMPARE(warnings.size(), 2);
    QVERIFY2(warnings.at(1).startsWith(QStringLiteral("the venue book that did not parse could not be kept as '%1': ")
                                           .arg(dir.filePath(QStringLiteral("venues.json.broken")))),
             qPrintable(warnings.at(1)));
}

void TestVenueBook::failedSaveKeepsTheOldFile()
{
    // A full file system below an existing book, in a private mount namespace of a child, so
    // the write itself fails with the old file already there.
    QTemporaryDir dir;
    const QString folder = dir.path();
    const QString path = dir.filePath(QStringLiteral("venues.json"));
    // The child must leave through _exit() on every path. A return or a QVERIFY in it would carry
    // on with the test run in a second process, and ordinary clean-up would delete the parent's
    // temporary folder.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // The order matters: first a mount table of its own, then the whole tree marked private so
        // that nothing spreads back, and only then the 64 KB file system over the folder. The
        // parent goes on seeing its empty folder. If any step is not permitted, code 77 turns the
        // test into a skip.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k") != 0)
            ::_exit(77);
        VenueBook old;
        old.ensureDefault();
        // Codes 10 and 11 mean that the preparation failed, before the save under test was tried.
        if (!saveVenueBook(old, nullptr, path))
            ::_exit(10);
        const QByteArray before = readBytes(path);
        QFile filler(dir.filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly))
            ::_exit(11);
        // Writes blocks until the space runs out. The flush belongs in the condition because QFile
        // buffers its writes, and write() alone could report success for data that never reached
        // the full file system.
        const QByteArray block(1024, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        VenueBook big = fullBook();
        // The name alone takes 40000 bytes in the file, far more than the filler has left free, so
        // the save cannot succeed by fitting into a remainder.
        big.venues.at(1).name = QString(40000, QLatin1Char('n'));
        QString error;
        if (saveVenueBook(big, &error, path))
            ::_exit(12);
        if (!error.startsWith(QStringLiteral("could not write '%1': ").arg(path)))
            ::_exit(13);
        if (readBytes(path) != before)
            ::_exit(14);
        // A save that fails must also take away whatever it wrote under another name, leaving the
        // filler and the old book.
        if (QDir(folder).entryList(QDir::Files | QDir::Hidden) != QStringList {"filler", "venues.json"})
            ::_exit(15);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this has to hold before the code is read.
    QVERIFY(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        QSKIP("no private mount namespace with a small tmpfs here");
    // 12: the save said it worked; 13: wrong sentence; 14: old file changed; 15: files left.
    QCOMPARE(WEXITSTATUS(status), 0);
}

void TestVenueBook::ensureDefault_data()
{
    // Two columns before the call and two after it. The row with an empty "tonight" shows that an
    // empty choice is replaced just like one that names a missing venue.
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("tonight");
    QTest::addColumn<QStringList>("idsAfter");
    QTest::addColumn<QString>("tonightAfter");
    QTest::newRow("empty book") << QStringList() << "" << QStringList {"default"} << "default";
    QTest::newRow("default inserted first") << QStringList {"a", "b"} << "b" << QStringList {"default", "a", "b"} << "b";
    QTest::newRow("existing default stays") << QStringList {"a", "default"} << "a" << QStringList {"a", "default"}
                                            << "a";
    QTest::newRow("dangling tonight") << QStringList {"default"} << "gone" << QStringList {"default"} << "default";
    QTest::newRow("empty tonight") << QStringList {"a"} << "" << QStringList {"default", "a"} << "default";
}

void TestVenueBook::ensureDefault()
{
    QFETCH(QStringList, ids);
    QFETCH(QString, tonight);
    QFETCH(QStringList, idsAfter);
    QFETCH(QString, tonightAfter);
    VenueBook book;
    // Venues made here are called "named", so the name check further down can tell a default venue
    // that was already there from one that was inserted as "Default".
    for (const QString &id : ids)
        book.venues.push_back(venueOf(id.toUtf8().constData(), "named"));
    book.tonight = tonight;
    book.ensureDefault();
    QStringList got;
    for (const Venue &venue : book.venues)
        got << venue.venueId;
    QCOMPARE(got, idsAfter);
    QCOMPARE(book.tonight, tonightAfter);
    const Venue *made = book.findVenue(QStringLiteral("default"));
    QCOMPARE(made->name, ids.contains(QStringLiteral("default")) ? QStringLiteral("named") : QStringLiteral("Default"));
    // No venue has an empty id here, and looking one up gives null instead of some fallback venue.
    QVERIFY(!book.findVenue(QString()));
}

void TestVenueBook::removeVenue_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("tonight");
    QTest::addColumn<QString>("remove");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("idsAfter");
    QTest::addColumn<QString>("tonightAfter");
    const QStringList three {"default", "club", "hall"};
    // The default venue cannot be taken out of the book. Asking for it clears its content and
    // reports true, while the list of ids stays the same.
    QTest::newRow("default is emptied, not removed") << three << "default" << "default" << true << three << "default";
    QTest::newRow("default emptied, tonight elsewhere untouched") << three << "club" << "default" << true << three
                                                                  << "club";
    // There is nothing to clear, so the answer is false, and the call does not create a default
    // venue either.
    QTest::newRow("no default to empty") << QStringList {"club"} << "club" << "default" << false
                                         << QStringList {"club"} << "club";
    // Tonight must not name a venue that is gone, so it falls back to "default". Removing another
    // venue leaves the choice alone.
    QTest::newRow("tonight's venue") << three << "club" << "club" << true << QStringList {"default", "hall"}
                                     << "default";
    QTest::newRow("another venue") << three << "club" << "hall" << true << QStringList {"default", "club"} << "club";
    // Both entries named "club" go in one call, and the remaining venues keep their order.
    QTest::newRow("every duplicate") << QStringList {"club", "default", "club", "hall"} << "hall" << "club" << true
                                     << QStringList {"default", "hall"} << "hall";
    QTest::newRow("unknown id") << three << "club" << "barn" << false << three << "club";
    QTest::newRow("case matters") << three << "club" << "Club" << false << three << "club";
    QTest::newRow("empty id") << three << "club" << "" << false << three << "club";
}

void TestVenueBook::removeVenue()
{
    QFETCH(QStringList, ids);
    QFETCH(QString, tonight);
    QFETCH(QString, remove);
    QFETCH(bool, result);
    QFETCH(QStringList, idsAfter);
    QFETCH(QString, tonightAfter);
    VenueBook book;
    for (const QString &id : ids) {
        // Each venue gets a stage, one note that counts and one extra light, so an untouched venue
        // has a difference count of 2 and a cleared one has 0.
        Venue venue = venueOf(id.toUtf8().constData(), "Name");
        venue.stageWidthM = 10;
        venue.stageDepthM = 6;
        VenueFixtureNote note = noteOf("main", "p1");
        note.absent = true;
        venue.notes.push_back(note);
        venue.extraLights.push_back(extraOf("main", "p1", "p1-2"));
        book.venues.push_back(venue);
    }
    book.tonight = tonight;
    QCOMPARE(book.removeVenue(remove), result);
    QStringList got;
    for (const Venue &venue : book.venues)
        got << venue.venueId;
    QCOMPARE(got, idsAfter);
    QCOMPARE(book.tonight, tonightAfter);
    for (const Venue &venue : book.venues) {
        // True just for the default venue in the rows that cleared it. Its name is checked outside
        // this condition, because clearing keeps the name.
        const bool emptied = result && remove == QLatin1String("default") && venue.venueId == remove;
        QCOMPARE(venue.name, QStringLiteral("Name"));
        QCOMPARE(venue.notes.size(), size_t(emptied ? 0 : 1));
        QCOMPARE(venue.extraLights.size(), size_t(emptied ? 0 : 1));
        QCOMPARE(venue.stageWidthM, emptied ? 0.0 : 10.0);
        QCOMPARE(venue.stageDepthM, emptied ? 0.0 : 6.0);
        QCOMPARE(venue.differenceCount(), emptied ? 0 : 2);
    }
}

void TestVenueBook::newVenue_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("name");
    QTest::newRow("two blanks") << "  " << "New venue";
    QTest::newRow("empty") << "" << "New venue";
    // Blanks, tabs and line ends are removed at both ends, while the spaces inside the name stay.
    // A name with nothing left becomes "New venue", as in the rows above.
    QTest::newRow("trimmed") << "\t The Anchor, Leeds \n" << "The Anchor, Leeds";
}

void TestVenueBook::newVenue()
{
    QFETCH(QString, asked);
    QFETCH(QString, name);
    VenueBook book;
    book.ensureDefault();
    Venue &made = book.newVenue(asked);
    QCOMPARE(made.name, name);
    // The id does not depend on the name: it is "venue-" and eight lowercase hexadecimal digits.
    QVERIFY2(QRegularExpression(QStringLiteral("^venue-[0-9a-f]{8}$")).match(made.venueId).hasMatch(),
             qPrintable(made.venueId));
    QCOMPARE(made.stageWidthM, 0.0);
    QVERIFY(made.notes.empty() && made.extraLights.empty());
    QCOMPARE(book.venues.size(), size_t(2));
    // The reference points at the entry in the book itself, not at a copy, so a caller can go on
    // editing through it. Making a venue does not choose it for tonight.
    QCOMPARE(&book.venues.back(), &made);
    QCOMPARE(book.tonight, QStringLiteral("default"));
    // The id is copied first because the next newVenue() adds to the same list. That may move the
    // entries and leave the reference "made" pointing at nothing valid.
    const QString firstId = made.venueId;
    QVERIFY(book.newVenue(asked).venueId != firstId); // fresh each time
}

void TestVenueBook::notesAndDifferences()
{
    Venue venue = venueOf("club", "Club");
    // findNote() just looks and gives null when there is no note, while noteFor() adds a blank
    // one. A second noteFor() with the same ids returns the note that exists.
    QVERIFY(!venue.findNote(QStringLiteral("main"), QStringLiteral("p1")));
    VenueFixtureNote &made = venue.noteFor(QStringLiteral("main"), QStringLiteral("p1"));
    QCOMPARE(describe(made), describe(noteOf("main", "p1")));
    QCOMPARE(venue.notes.size(), size_t(1));
    QCOMPARE(venue.findNote(QStringLiteral("main"), QStringLiteral("p1")), &made);
    QCOMPARE(&venue.noteFor(QStringLiteral("main"), QStringLiteral("p1")), &made);
    // Both ids have to match, and case counts.
    QVERIFY(!venue.findNote(QStringLiteral("other"), QStringLiteral("p1")));
    QVERIFY(!venue.findNote(QStringLiteral("main"), QStringLiteral("P1")));
    QCOMPARE(venue.differenceCount(), 0);

    // Each single change counts, and a note that changes nothing does not.
    for (int change = 0; change < 5; ++change) {
        VenueFixtureNote note = noteOf("main", "x");
        QVERIFY(!note.changesSomething());
        switch (change) {
        case 0: note.profileId = QStringLiteral("p"); break;
        case 1: note.universe = 1; break;
        case 2: note.address = 1; break;
        case 3: note.absent = true; break;
        default: note.hasPose = true; break;
        }
        QVERIFY2(note.changesSomething(), qPrintable(QString::number(change)));
    }
    // Height and calibration mean nothing while hasPose is false, and universe 0 and address -1
    // are below the first valid number, so the note has no effect in spite of five assignments.
    VenueFixtureNote poseOnlyValues = noteOf("main", "x");
    poseOnlyValues.heightM = 4;
    poseOnlyValues.hasHeight = true;
    poseOnlyValues.calibrated = QStringLiteral("2-point");
    poseOnlyValues.universe = 0;
    poseOnlyValues.address = -1;
    QVERIFY(!poseOnlyValues.changesSomething());

    // Together with the blank p1 from above, the list becomes main/p1, main/p2, main/p3, side/p1
    // and a second, blank main/p2. Three things count: the absent main/p2, the universe of side/p1
    // and the extra light.
    venue.noteFor(QStringLiteral("main"), QStringLiteral("p2")).absent = true;
    venue.noteFor(QStringLiteral("main"), QStringLiteral("p3"));
    venue.noteFor(QStringLiteral("side"), QStringLiteral("p1")).universe = 4;
    venue.notes.push_back(noteOf("main", "p2")); // a duplicate: lookups take the first
    venue.extraLights.push_back(extraOf("main", "p1", "p1-2"));
    QCOMPARE(venue.findNote(QStringLiteral("main"), QStringLiteral("p2")), &venue.notes.at(1));
    QCOMPARE(venue.differenceCount(), 3);
    // Takes out both blank notes and the blank duplicate, and keeps the order of the rest. The
    // count stays 3, since nothing that counted was removed.
    venue.dropEmptyNotes();
    QStringList left;
    for (const VenueFixtureNote &note : venue.notes)
        left << note.rigId + QLatin1Char('/') + note.fixtureId;
    QCOMPARE(left, (QStringList {"main/p2", "side/p1"}));
    QCOMPARE(venue.differenceCount(), 3);
}

void TestVenueBook::noteReferenceIsNotShared()
{
    // Records are plain values: a copy made after a note was handed out keeps its own notes.
    VenueBook book;
    book.ensureDefault();
    Venue &venue = book.venues.front();
    VenueFixtureNote &note = venue.noteFor(QStringLiteral("main"), QStringLiteral("p1"));
    // The copy is made while the reference is still held, and the write comes after it. In an
    // implicitly shared Qt list, a write through a reference taken earlier could reach both books,
    // and this order would reveal it.
    const VenueBook copy = book;
    note.absent = true;
    QVERIFY(!copy.venues.front().notes.front().absent);
    QVERIFY(book.venues.front().notes.front().absent);
}

void TestVenueBook::uniqueExtraLightId_data()
{
    QTest::addColumn<QStringList>("existing"); // "rig/fixture id"
    QTest::addColumn<QString>("expected");
    // Numbering starts at 2, as the original light counts as the first.
    QTest::newRow("none yet") << QStringList() << "spot1-2";
    QTest::newRow("spot1-2 taken") << QStringList {"main/spot1-2"} << "spot1-3";
    // 2 and 3 are taken, so 4 is the lowest free number, even though 5 is in use. The order of the
    // entries does not matter.
    QTest::newRow("gap is reused") << QStringList {"main/spot1-3", "main/spot1-2", "main/spot1-5"} << "spot1-4";
    // Ids have to be unique within one rig, so the same id may occur in another.
    QTest::newRow("another rig does not count") << QStringList {"side/spot1-2"} << "spot1-2";
    QTest::newRow("case matters") << QStringList {"main/Spot1-2"} << "spot1-2";
}

void TestVenueBook::uniqueExtraLightId()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    Venue venue = venueOf("club", "Club");
    for (const QString &entry : existing) {
        // Each entry is split at the slash into rig and light id, so neither part may contain one.
        const QStringList parts = entry.split(QLatin1Char('/'));
        venue.extraLights.push_back(extraOf(parts.at(0).toUtf8().constData(), "spot1", parts.at(1).toUtf8().constData()));
    }
    // A light of the show with that id is not consulted: only the venue's extra lights.
    venue.noteFor(QStringLiteral("main"), QStringLiteral("spot1-2")).absent = true;
    QCOMPARE(venue.uniqueExtraLightId(QStringLiteral("main"), QStringLiteral("spot1")), expected);
}

// The class uses Q_OBJECT inside a .cpp file, so the code that moc generates for it has to be
// included at the end, after the class is complete.
KM_TEST(TestVenueBook, "tst_venuebook")
#include "tst_venuebook.moc"
