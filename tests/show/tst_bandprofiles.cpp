/*
 * Checks how a JSON file of band profiles is found, read and turned into bands, camera names, a
 * fade length and an active band. Data tables hand a file body to km::readBandProfiles and compare
 * the record that comes back with the expected warnings, ids and values, while one shared sample
 * text serves the tests of band values, cameras and picking. The files sit under one temporary
 * folder, and initTestCase must run first because it points XDG_CONFIG_HOME there. Most reads name
 * their file outright; searchOrder instead varies which files exist and checks which one is
 * chosen.
 */
#include "kmtest.h"

#include "show/bandprofiles.h"
#include "show/configfolder.h"
#include "show/json.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using km::BandProfiles;
using km::CameraName;

namespace {

// Makes the parent folders first, because QFile::open does not create them. True means the file
// opened and write took the whole of data; empty data gives 0 == 0 and so succeeds with an empty
// file. The QFile closes on return, so a reader called next sees the bytes.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Flattens each record to "name -> device", so one QCOMPARE on string lists checks names, devices
// and their order together and prints the entry that differs.
QStringList pairs(const QList<CameraName> &names)
{
    QStringList out;
    for (const CameraName &name : names)
        out << name.name + QStringLiteral(" -> ") + name.device;
    return out;
}

// Keeps the order of profiles.bands, so comparing the result also checks that bands stay in file
// order.
QStringList ids(const BandProfiles &profiles)
{
    QStringList out;
    for (const km::BandProfile &band : profiles.bands)
        out << band.id;
    return out;
}

// Tonight's bands and cameras, as the listings see them.
const QByteArray kGoodFile = R"({
  "bands": [
    {"id": "acme", "name": "ACME Live", "splash": "splash/./acme.png", "overlay": "logo.png",
     "cameras": {" Drums ": " /dev/video7 ", "crowd": "HD Webcam"}},
    {"id": "duo", "splash": "../shared/duo.mp4",
     "overlay": {"file": "/srv/x/../logo.png", "placement": "top_left"}},
    {"id": "trio", "name": "", "splash": "/srv/./trio.png"}
  ],
  "cameras": {"drums": "Machine Cam", "Stage": "2", "stage": "3"},
  "fade_ms": 0,
  "active": "acme",
  "comment": "other keys are ignored"
})";

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot called x_data fills the
// table for slot x, which then runs once for each row. The helpers above the slots are plain
// private methods, so Qt Test does not run them as tests.
class BandProfilesTest : public QObject {
    Q_OBJECT

private:
    // QTemporaryDir deletes the folder and what is in it when this object is destroyed, so the
    // slots leave their files where they are.
    QTemporaryDir m_dir;
    QString m_userFolder; // where the per-user file lives while this test runs

    // Only joins names and creates nothing. Pass relative names: QTemporaryDir::filePath refuses
    // an absolute one.
    QString path(const QString &relative) const { return m_dir.filePath(relative); }

private slots:
    // Runs once before the other slots; if a check here fails, Qt Test runs none of them, so no
    // test can go on with the environment half set up.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Never the real per-user folder.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("config"))));
        // The organisation and application names become the two folder levels below
        // XDG_CONFIG_HOME, which gives config/Kelmarra/kelmarra-player. They must be set before
        // the first call that asks for the config folder.
        QCoreApplication::setOrganizationName(QStringLiteral("Kelmarra"));
        QCoreApplication::setApplicationName(QStringLiteral("kelmarra-player"));
        m_userFolder = path(QStringLiteral("config/Kelmarra/kelmarra-player"));
        // Proves the redirection took hold before any test writes to m_userFolder.
        QCOMPARE(km::appConfigFolder(), m_userFolder);
        QCOMPARE(km::bandProfilesPath(), m_userFolder + QStringLiteral("/bands.json"));
    }

    // Each row is a file body and the whole outcome expected from it. Warnings are compared as a
    // complete ordered list, so a row with none also asserts silence. The 400.0 in most rows is
    // the fade used when the file gives no usable one.
    void readsFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("warnings"); // %1: the file's path
        QTest::addColumn<QStringList>("bands");
        QTest::addColumn<QString>("active");
        QTest::addColumn<double>("fadeMs");

        // A typed empty list: the streamed value has to match the QStringList type of its column.
        const QStringList none;
        // The text {"bands": [ is 11 characters long, so the parser runs out of input at offset
        // 11.
        QTest::newRow("not JSON")
            << QByteArray("{\"bands\": [")
            << QStringList {QStringLiteral("the band profiles file (%1) is not valid JSON: unexpected end of document "
                                           "at offset 11; carrying on without band profiles")}
            << none << QString() << 400.0;
        // This is valid JSON, so the complaint is about the kind of the root value and carries
        // neither a path nor an offset.
        QTest::newRow("a list, not an object")
            << QByteArray("[{\"id\": \"a\"}]")
            << QStringList {QStringLiteral(
                   "the band profiles file does not hold a config object; carrying on without band profiles")}
            << none << QString() << 400.0;
        QTest::newRow("empty object") << QByteArray("{}") << none << none << QString() << 400.0;
        // A bands member of the wrong type counts as no bands and gives no warning, unlike a
        // cameras block of the wrong type further down.
        QTest::newRow("bands not a list") << QByteArray("{\"bands\": {\"id\": \"a\"}}") << none << none << QString() << 400.0;
        // A bad entry costs only itself: the 1 is skipped with a warning and the band after it is
        // still read.
        QTest::newRow("entry not an object")
            << QByteArray("{\"bands\": [1, {\"id\": \"a\"}]}")
            << QStringList {QStringLiteral("a band profile entry is not an object; skipped")} << QStringList {"a"}
            << QString() << 400.0;
        // A missing id, a number and an empty text are treated alike, so three bad entries give
        // the same warning three times and only "b" is kept.
        QTest::newRow("no id")
            << QByteArray("{\"bands\": [{\"name\": \"X\"}, {\"id\": 5}, {\"id\": \"\"}, {\"id\": \"b\"}]}")
            << QStringList(3, QStringLiteral("a band profile has no id; skipped")) << QStringList {"b"} << QString()
            << 400.0;
        // Four entries give three bands. Only the second "a" is a duplicate; "A" and " a" differ
        // by case and by a leading space, and ids are neither folded nor trimmed.
        QTest::newRow("shared id, compared exactly")
            << QByteArray("{\"bands\": [{\"id\": \"a\"}, {\"id\": \"a\"}, {\"id\": \"A\"}, {\"id\": \" a\"}]}")
            << QStringList {QStringLiteral("two band profiles share the id \"a\"; the first one wins")}
            << QStringList {"a", "A", " a"} << QString() << 400.0;
        // A broken overlay does not cost the band its place in the list.
        QTest::newRow("overlay problem names the band")
            << QByteArray("{\"bands\": [{\"id\": \"a\", \"overlay\": 5}]}")
            << QStringList {QStringLiteral("the overlay for band \"a\" is neither a file name nor an overlay block; "
                                           "nothing will sit over the wall")}
            << QStringList {"a"} << QString() << 400.0;
        QTest::newRow("band's cameras not a block")
            << QByteArray("{\"bands\": [{\"id\": \"a\", \"cameras\": [\"x\"]}]}")
            << QStringList {QStringLiteral(
                   "the cameras block for band \"a\" is not a list of name to camera pairs; ignoring it")}
            << QStringList {"a"} << QString() << 400.0;
        // Four pairs, three warnings, in file order. " drums " has a blank device and is reported
        // by its trimmed name; " keys " and "crowd" hold a number and null, and such values are
        // reported under the name as written. The pair with a blank name is dropped without a
        // word, although its device is fine.
        QTest::newRow("machine's camera pairs")
            << QByteArray("{\"cameras\": {\" drums \": \"  \", \" keys \": 3, \"  \": \"x\", \"crowd\": null}}")
            << QStringList {QStringLiteral("camera \"drums\" for this machine names no device; ignoring it"),
                            QStringLiteral("camera \" keys \" for this machine does not name a camera; ignoring it"),
                            QStringLiteral("camera \"crowd\" for this machine does not name a camera; ignoring it")}
            << none << QString() << 400.0;
        QTest::newRow("machine's cameras not a block")
            << QByteArray("{\"cameras\": \"HD Webcam\"}")
            << QStringList {QStringLiteral(
                   "the cameras block for this machine is not a list of name to camera pairs; ignoring it")}
            << none << QString() << 400.0;
        // Shared by the rows whose fade_ms is present but unusable; each of them falls back to
        // 400.
        const QString badFade =
            QStringLiteral("fade_ms in the band profiles file is not a length in milliseconds; using the usual fade");
        QTest::newRow("fade negative") << QByteArray("{\"fade_ms\": -5}") << QStringList {badFade} << none << QString() << 400.0;
        // A number written as text is not converted, even though "400" would give the same value
        // as the fallback. The warning is what tells the two cases apart.
        QTest::newRow("fade as text") << QByteArray("{\"fade_ms\": \"400\"}") << QStringList {badFade} << none << QString() << 400.0;
        // A null counts as a wrong value, not as an absent member: the empty object above gives
        // the same 400 without a warning.
        QTest::newRow("fade null") << QByteArray("{\"fade_ms\": null}") << QStringList {badFade} << none << QString() << 400.0;
        // Zero is a real length and must not be mistaken for "not given".
        QTest::newRow("fade 0") << QByteArray("{\"fade_ms\": 0}") << none << none << QString() << 0.0;
        // A long fade is neither capped nor rounded: 123456.5 comes back as it was written.
        QTest::newRow("fade long, with a fraction") << QByteArray("{\"fade_ms\": 123456.5}") << none << none << QString() << 123456.5;
        // The unknown id is not kept: activeId ends up empty, so a caller is not left with an id
        // that finds no band.
        QTest::newRow("active names no band")
            << QByteArray("{\"bands\": [{\"id\": \"a\"}], \"active\": \"b\"}")
            << QStringList {QStringLiteral(
                   "the band profiles file makes \"b\" active, but no band has that id; carrying on without one")}
            << QStringList {"a"} << QString() << 400.0;
        // An active member that is no text is taken as not given, without a warning. The row
        // above, with a text that matches nothing, does warn.
        QTest::newRow("active not a text") << QByteArray("{\"bands\": [{\"id\": \"a\"}], \"active\": 1}") << none
                                           << QStringList {"a"} << QString() << 400.0;
        QTest::newRow("active") << QByteArray("{\"bands\": [{\"id\": \"a\"}, {\"id\": \"b\"}], \"active\": \"b\"}")
                                << none << QStringList {"a", "b"} << QStringLiteral("b") << 400.0;
        // Every problem at once: the warnings come in reading order, whatever the file's order.
        QTest::newRow("every problem, in reading order")
            << QByteArray(R"({"active": "nobody", "fade_ms": -1, "cameras": {"crowd": 1},
                             "bands": [7, {"name": "x"},
                                       {"id": "a", "overlay": {"file": "logo.png", "key": "glow"},
                                        "cameras": {"drums": ""}},
                                       {"id": "a"}]})")
            << QStringList {
                   QStringLiteral("a band profile entry is not an object; skipped"),
                   QStringLiteral("a band profile has no id; skipped"),
                   QStringLiteral("the overlay for band \"a\" has a key mode the player does not know (glow); using "
                                  "alpha, which keeps the file's own transparency"),
                   QStringLiteral("camera \"drums\" for band \"a\" names no device; ignoring it"),
                   QStringLiteral("two band profiles share the id \"a\"; the first one wins"),
                   QStringLiteral("camera \"crowd\" for this machine does not name a camera; ignoring it"),
                   badFade,
                   QStringLiteral("the band profiles file makes \"nobody\" active, but no band has that id; carrying "
                                  "on without one"),
               }
            << QStringList {"a"} << QString() << 400.0;
    }

    // Writes the row's body to a file, reads it back through the public entry point and compares
    // each part of the record the table describes.
    void readsFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, warnings);
        QFETCH(QStringList, bands);
        QFETCH(QString, active);
        QFETCH(double, fadeMs);
        // The row's tag names the folder, so each row reads a file of its own and cannot pick up
        // the body of another.
        const QString file = path(QStringLiteral("files/%1/bands.json").arg(QTest::currentDataTag()));
        QVERIFY(writeFile(file, content));
        const BandProfiles profiles = km::readBandProfiles(file, QString());
        // found means a file was there and could be read, not that its content was usable: the
        // "not JSON" row expects it to be true as well.
        QVERIFY(profiles.found);
        QCOMPARE(profiles.path, file);
        // The path is known only now, so it is put into the expected text here. QString::arg
        // complains at run time about a text without a place marker, hence the test for %1 first.
        QStringList want;
        for (const QString &warning : std::as_const(warnings))
            want << (warning.contains(QLatin1String("%1")) ? warning.arg(file) : warning);
        QCOMPARE(profiles.warnings, want);
        QCOMPARE(ids(profiles), bands);
        QCOMPARE(profiles.activeId, active);
        QCOMPARE(profiles.fadeMs, fadeMs);
    }

    // Nothing that lies under the file's name may hold start-up or be read past the limit.
    void unreadableFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder") << "folder" << "not a regular file";
        QTest::newRow("FIFO") << "fifo" << "not a regular file";
        // The limit is 4 * 1024 * 1024 = 4194304 bytes, and the file is made one byte longer.
        QTest::newRow("over 4 MiB") << "large" << "it holds 4194305 bytes, and the limit is 4194304 bytes";
    }

    // Builds the kind of object the row names at the path a profiles file would have, then expects
    // a single warning with the cause and no bands.
    void unreadableFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString file = path(QStringLiteral("unreadable/%1/bands.json").arg(kind));
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        if (kind == QLatin1String("folder")) {
            // mkpath on the file's own name makes a folder called bands.json.
            QVERIFY(QDir().mkpath(file));
        } else if (kind == QLatin1String("fifo")) {
            // Nothing opens this FIFO for writing, so a plain blocking open for reading would wait
            // without end. The reader has to recognise the type instead of trying to read.
            QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
        } else {
            QFile large(file);
            QVERIFY(large.open(QIODevice::WriteOnly));
            // resize sets the length without any data being written, which is enough to go over a
            // limit on size.
            QVERIFY(large.resize(km::kBandProfilesMaxBytes + 1));
        }
        const BandProfiles profiles = km::readBandProfiles(file, QString());
        // Unlike a file that does not parse, one that cannot be read leaves found false.
        QVERIFY(!profiles.found);
        // The two-argument arg fills both markers in one pass, so a percent sign inside the path
        // could not be taken for the second marker.
        QCOMPARE(profiles.warnings,
                 QStringList {QStringLiteral("cannot read the band profiles file (%1): %2").arg(file, reason)});
        QVERIFY(profiles.bands.isEmpty());
    }

    // Reads the sample file from good/sets, so that relative names have a folder to count from and
    // ".." has a parent to climb to.
    void bandValues()
    {
        const QString file = path(QStringLiteral("good/sets/bands.json"));
        QVERIFY(writeFile(file, kGoodFile));
        const BandProfiles profiles = km::readBandProfiles(file, QString());
        QVERIFY(profiles.warnings.isEmpty());
        QCOMPARE(ids(profiles), (QStringList {"acme", "duo", "trio"}));
        QCOMPARE(profiles.activeId, QStringLiteral("acme"));
        // Compares addresses: active() points into profiles.bands and returns no copy, so the
        // pointer holds only as long as that list is left unchanged.
        QCOMPARE(profiles.active(), &profiles.bands.at(0));
        QCOMPARE(profiles.fadeMs, 0.0);

        QCOMPARE(profiles.bands.at(0).name, QStringLiteral("ACME Live"));
        QCOMPARE(profiles.bands.at(1).name, QStringLiteral("duo")); // no name: the id
        QCOMPARE(profiles.bands.at(2).name, QString());              // an empty name stays empty

        // Relative files count from the profiles file's folder; ".." climbs out of it.
        QCOMPARE(profiles.splashFor(profiles.bands.at(0)), path(QStringLiteral("good/sets/splash/acme.png")));
        // "../shared/duo.mp4" counted from good/sets gives good/shared/duo.mp4.
        QCOMPARE(profiles.splashFor(profiles.bands.at(1)), path(QStringLiteral("good/shared/duo.mp4")));
        // An absolute name ignores the profiles folder and only loses its "/./".
        QCOMPARE(profiles.splashFor(profiles.bands.at(2)), QStringLiteral("/srv/trio.png"));
        QCOMPARE(profiles.overlayFor(profiles.bands.at(0)).file, path(QStringLiteral("good/sets/logo.png")));
        QCOMPARE(profiles.bands.at(0).overlay.file, QStringLiteral("logo.png")); // the record keeps what was written
        const km::BandOverlay duoOverlay = profiles.overlayFor(profiles.bands.at(1));
        QCOMPARE(duoOverlay.file, QStringLiteral("/srv/logo.png"));
        QCOMPARE(int(duoOverlay.placement.corner), int(km::CornerTopLeft)); // the rest of the overlay is copied
        // A band without an overlay gives an empty name, not the path of the profiles folder.
        QCOMPARE(profiles.overlayFor(profiles.bands.at(2)).file, QString());

        // A profiles file named relative to the working folder still gives absolute files.
        const QString oldCwd = QDir::currentPath();
        // The working folder belongs to the whole process, so it is changed for as few steps as
        // possible.
        QVERIFY(QDir::setCurrent(path(QStringLiteral("good"))));
        const BandProfiles relative = km::readBandProfiles(QStringLiteral("sets/bands.json"), QString());
        // Asked for while "good" is still the working folder, because the profiles path
        // "sets/bands.json" means something only from there.
        const QString relativeSplash = relative.splashFor(relative.bands.at(0));
        // Put back before the checks: a failing QCOMPARE returns from the slot at once and would
        // leave later tests in the wrong folder.
        QDir::setCurrent(oldCwd);
        // The path is recorded as it was given; only the files derived from it become absolute.
        QCOMPARE(relative.path, QStringLiteral("sets/bands.json"));
        QCOMPARE(relativeSplash, path(QStringLiteral("good/sets/splash/acme.png")));

        // Parsed without a file, a relative splash is only cleaned.
        QString error;
        // Skips the file step, so the record has no folder to resolve against: "splash/./acme.png"
        // becomes "splash/acme.png" and stays relative.
        const BandProfiles bare = km::parseBandProfiles(km::parseJson(kGoodFile, &error));
        QVERIFY(!bare.found);
        QVERIFY(bare.path.isEmpty());
        QCOMPARE(bare.splashFor(bare.bands.at(0)), QStringLiteral("splash/acme.png"));
    }

    // Follows camera names from the raw lists, through the merged list for a band, to the lookup
    // of a single device.
    void cameraNames()
    {
        const QString file = path(QStringLiteral("cameras/bands.json"));
        QVERIFY(writeFile(file, kGoodFile));
        const BandProfiles profiles = km::readBandProfiles(file, QString());
        const km::BandProfile &acme = profiles.bands.at(0);
        const km::BandProfile &duo = profiles.bands.at(1);

        QCOMPARE(pairs(acme.cameras), (QStringList {"Drums -> /dev/video7", "crowd -> HD Webcam"})); // trimmed
        // The raw list keeps both "Stage" and "stage"; the doubles go only when cameras() merges
        // the lists.
        QCOMPARE(pairs(profiles.machineCameras), (QStringList {"drums -> Machine Cam", "Stage -> 2", "stage -> 3"}));
        // The band's pairs, then the machine's it does not name, letter case aside.
        QCOMPARE(pairs(profiles.cameras(&acme)), (QStringList {"Drums -> /dev/video7", "crowd -> HD Webcam", "Stage -> 2"}));
        // duo names no cameras, so the machine's three pairs remain, less "stage", which "Stage"
        // has already named: two are left.
        QCOMPARE(pairs(profiles.cameras(&duo)), (QStringList {"drums -> Machine Cam", "Stage -> 2"}));
        // A null band is allowed and means the machine's pairs alone.
        QCOMPARE(pairs(profiles.cameras(nullptr)), (QStringList {"drums -> Machine Cam", "Stage -> 2"}));

        // The name asked for is trimmed and matched without regard to case, and the band's own
        // pair beats the machine's "drums".
        QCOMPARE(profiles.cameraDevice(acme, QStringLiteral(" DRUMS ")), QStringLiteral("/dev/video7"));
        QCOMPARE(profiles.cameraDevice(acme, QStringLiteral("stage")), QStringLiteral("2")); // the machine's, first
        // duo has no pair for this name, so the lookup falls through to the machine's.
        QCOMPARE(profiles.cameraDevice(duo, QStringLiteral("Drums")), QStringLiteral("Machine Cam"));
        // An unknown name and a blank one both give an empty device, with no fallback to some
        // other camera.
        QCOMPARE(profiles.cameraDevice(acme, QStringLiteral("keys")), QString());
        QCOMPARE(profiles.cameraDevice(acme, QStringLiteral("  ")), QString());
        // Asks the machine's list alone: acme is the active band and maps Drums to /dev/video7,
        // yet that has no say here.
        QCOMPARE(profiles.cameraDeviceForMachine(QStringLiteral("DRUMS")), QStringLiteral("Machine Cam"));
        QCOMPARE(profiles.cameraDeviceForMachine(QStringLiteral("crowd")), QString()); // the band's, not the machine's
    }

    // The sample file makes acme active, so each row shows what a request does to that choice.
    void pickBand_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("none asked: the file's active band") << QString() << true << "acme" << QStringList();
        QTest::newRow("another band") << "duo" << true << "duo" << QStringList();
        // A failed request also clears the file's choice, rather than leaving acme active behind
        // the caller's back.
        QTest::newRow("unknown: no band at all")
            << "nope" << false << QString()
            << QStringList {QStringLiteral("no band profile with id \"nope\"; carrying on without one")};
        QTest::newRow("ids are case-sensitive")
            << "ACME" << false << QString()
            << QStringList {QStringLiteral("no band profile with id \"ACME\"; carrying on without one")};
    }

    void pickBand()
    {
        QFETCH(QString, id);
        QFETCH(bool, ok);
        QFETCH(QString, active);
        QFETCH(QStringList, warnings);
        QString error;
        // Not const, because pickBand changes activeId and adds to the warnings. Each row parses
        // afresh and so starts with acme active.
        BandProfiles profiles = km::parseBandProfiles(km::parseJson(kGoodFile, &error));
        QCOMPARE(profiles.pickBand(id), ok);
        QCOMPARE(profiles.activeId, active);
        // active() is null when no band is chosen, which stands for the empty id here.
        QCOMPARE(profiles.active() ? profiles.active()->id : QString(), active);
        QCOMPARE(profiles.warnings, warnings);
        // An empty id finds nothing, so "no band" cannot turn into the first band by accident.
        QCOMPARE(profiles.find(QString()), nullptr);
    }

    // The per-user file first, then (the program's folder, tried end to end) the show's
    // folder; --band-config is taken as it is, without a search.
    void searchOrder_data()
    {
        QTest::addColumn<bool>("userFile");
        QTest::addColumn<bool>("showFile");
        QTest::addColumn<QString>("given");    // --band-config, relative to the test folder
        QTest::addColumn<QString>("expected"); // relative to the test folder
        QTest::addColumn<bool>("found");
        // With no file anywhere the record still names the per-user path, as the place where a
        // file would be looked for first.
        QTest::newRow("nowhere") << false << false << QString() << "config/Kelmarra/kelmarra-player/bands.json" << false;
        QTest::newRow("per-user only") << true << false << QString() << "config/Kelmarra/kelmarra-player/bands.json" << true;
        QTest::newRow("per-user beats the show's") << true << true << QString()
                                                   << "config/Kelmarra/kelmarra-player/bands.json" << true;
        QTest::newRow("beside the show") << false << true << QString() << "shows/bands.json" << true;
        // Both searchable files exist in this row, so falling back to either of them would show up
        // as a wrong path and found being true.
        QTest::newRow("given but missing: no search")
            << true << true << "elsewhere/bands.json" << "elsewhere/bands.json" << false;
    }

    void searchOrder()
    {
        QFETCH(bool, userFile);
        QFETCH(bool, showFile);
        QFETCH(QString, given);
        QFETCH(QString, expected);
        QFETCH(bool, found);
        const QString userPath = m_userFolder + QStringLiteral("/bands.json");
        const QString showPath = path(QStringLiteral("shows/bands.json"));
        // The rows share these two paths, so what an earlier row left has to go before this one
        // sets its own scene.
        QFile::remove(userPath);
        QFile::remove(showPath);
        const QByteArray oneBand("{\"bands\": [{\"id\": \"a\"}]}");
        if (userFile)
            QVERIFY(writeFile(userPath, oneBand));
        if (showFile)
            QVERIFY(writeFile(showPath, oneBand));
        // An empty path is what asks for the search; joining an empty name to the test folder
        // would turn it into a real path.
        const QString givenPath = given.isEmpty() ? QString() : path(given);
        // The show path is trimmed; the show itself need not be there.
        const BandProfiles profiles =
            km::readBandProfiles(givenPath, QStringLiteral("  ") + path(QStringLiteral("shows/Night.obshow")) + QStringLiteral(" "));
        QCOMPARE(profiles.path, path(expected));
        QCOMPARE(profiles.found, found);
        QCOMPARE(profiles.bands.size(), found ? 1 : 0);
        // A missing file is no problem worth a warning, even when it was named outright;
        // unreadableFiles covers the ones that are.
        QVERIFY(profiles.warnings.isEmpty());
    }
};

KM_TEST(BandProfilesTest, "tst_bandprofiles")

#include "tst_bandprofiles.moc"
