/*
 * Drives a StageController through its setters and Qt properties and checks what it stores, what
 * it announces and what lands in the setup file. Each test fills in a ScreensRig, calls build(),
 * and only then takes the controller, because build() hands over the wiring and the running setup.
 * Three states are played against each other: the setup the process runs on, the one being edited,
 * and the one in the file. needsRestart() compares the edited setup with the running one,
 * setupSaved() compares it with the file. Signal spies count announcements, and the file is read
 * back separately from the controller.
 */
#include "kmtest.h"
#include "screensrig.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace km::test;
using km::ui::LightsPath;

namespace {

// Only id and name are filled in. An empty name is allowed and gives the profile for which
// bandName() falls back to the id.
km::BandProfile band(const QString &id, const QString &name)
{
    km::BandProfile profile;
    profile.id = id;
    profile.name = name;
    return profile;
}

km::ui::VenueSetup readSetup(const QString &path)
{
    // Goes through the loader for setup files, so the tests compare fields and do not depend on
    // how the INI text is laid out.
    QSettings settings(path, QSettings::IniFormat);
    return km::ui::loadVenueSetup(settings);
}

} // namespace

class TestScreensTonight : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateConfig(); }
    void setters_data();
    void setters();
    void lightsLinesFollowThePath();
    void midiLineEmptiesThePort();
    void bandName_data();
    void bandName();
    void restartAndSavedThroughAChange();
    void fieldsOnlyInTheFileCountAsUnsaved_data();
    void fieldsOnlyInTheFileCountAsUnsaved();
    void unwritableFileIsSaid();
    void applyRestartsWithTheSetup();
    void loadShow_data();
    void loadShow();
};

// The writes of a row are applied in order. "stored" is what the property reads after the last
// one, and "changes" is how many setupChanged signals all of them gave together.
void TestScreensTonight::setters_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariantList>("writes");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("changes");
    QTest::newRow("fps 0 stores 1") << QByteArray("framesPerSecond") << QVariantList {0} << QVariant(1) << 1;
    QTest::newRow("fps 1000 stores 250") << QByteArray("framesPerSecond") << QVariantList {1000} << QVariant(250) << 1;
    // The comparison is made after clamping: 1000 is stored as 250, so the 250 that follows is no
    // change and the count stays at 1.
    QTest::newRow("fps 250 again") << QByteArray("framesPerSecond") << QVariantList {1000, 250} << QVariant(250) << 1;
    // The rig starts at 40 frames per second, so writing 40 announces nothing.
    QTest::newRow("fps as running") << QByteArray("framesPerSecond") << QVariantList {40} << QVariant(40) << 0;
    // The path starts at 2. Writing 0 is the first change, and 7 is pulled back to 2, which is the
    // second.
    QTest::newRow("lights 7 stores null") << QByteArray("lightsPath") << QVariantList {0, 7} << QVariant(2) << 2;
    QTest::newRow("lights -3 stores artnet") << QByteArray("lightsPath") << QVariantList {-3} << QVariant(0) << 1;
    // A line number is kept even when no such line is present, unlike the path, which is held
    // between 0 and 2.
    QTest::newRow("line not clamped") << QByteArray("lightsLine") << QVariantList {99, 99} << QVariant(99) << 1;
    QTest::newRow("address as written") << QByteArray("artnetAddress") << QVariantList {" 2.0.0.9 "}
                                        << QVariant(" 2.0.0.9 ") << 1;
    QTest::newRow("fade 400 twice") << QByteArray("fadeMs") << QVariantList {400, 400} << QVariant(400) << 1;
    // Negative values are stored as they are, so 400 and then -1 are two changes.
    QTest::newRow("fade -1 stored") << QByteArray("fadeMs") << QVariantList {400, -1} << QVariant(-1) << 2;
    QTest::newRow("wall screen") << QByteArray("wallScreen") << QVariantList {-7} << QVariant(-7) << 1;
    QTest::newRow("wall on twice") << QByteArray("wallOn") << QVariantList {true, true} << QVariant(true) << 1;
    // Each write is compared with the value just before it, not with the running setup: on and off
    // again is two changes although it ends where it began.
    QTest::newRow("windowed") << QByteArray("wallWindowed") << QVariantList {true, false} << QVariant(false) << 2;
    QTest::newRow("overlay as running") << QByteArray("overlayOn") << QVariantList {true} << QVariant(true) << 0;
    QTest::newRow("band") << QByteArray("bandId") << QVariantList {"x", "x"} << QVariant("x") << 1;
    QTest::newRow("midi line") << QByteArray("midiLine") << QVariantList {2, 2} << QVariant(2) << 1;
}

void TestScreensTonight::setters()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariantList, writes);
    QFETCH(QVariant, stored);
    QFETCH(int, changes);
    ScreensRig rig;
    rig.build();
    km::ui::StageController &stage = *rig.controller;
    // The spies are attached after build(), so only the writes below are counted.
    QSignalSpy setup(&stage, &km::ui::StageController::setupChanged);
    QSignalSpy said(&stage, &km::ui::StageController::said);
    // setProperty() returns false for a name that is not a declared property, so a misspelt row
    // fails here and does not quietly make a dynamic property.
    for (const QVariant &value : writes)
        QVERIFY(stage.setProperty(property.constData(), value));
    QCOMPARE(stage.property(property.constData()), stored);
    QCOMPARE(setup.size(), changes);
    // Changing a field is announced by setupChanged alone. Nothing goes out as words for the user.
    QVERIFY(said.isEmpty());
}

void TestScreensTonight::lightsLinesFollowThePath()
{
    ScreensRig rig;
    // The two lists differ in length and in names, so a mix-up of the paths cannot pass.
    rig.wiring.artNetLines = QStringList {"eth0", "wlan0"};
    rig.wiring.usbLines = QStringList {"ttyUSB0"};
    rig.build();
    km::ui::StageController &stage = *rig.controller;
    stage.setLightsPath(1);
    QCOMPARE(stage.lightsLines(), QStringList {"ttyUSB0"});
    // 7 is stored as 2, the null output, and that path offers the Art-Net lines, not an empty
    // list.
    stage.setLightsPath(7);
    QCOMPARE(stage.lightsPath(), 2);
    QCOMPARE(stage.lightsLines(), (QStringList {"eth0", "wlan0"}));
}

void TestScreensTonight::midiLineEmptiesThePort()
{
    ScreensRig rig;
    rig.running.midiPort = QStringLiteral("Nerro");
    rig.build();
    km::ui::StageController &stage = *rig.controller;
    QVERIFY(stage.restartLine().contains(QStringLiteral("--midi-port Nerro")));
    stage.setMidiLine(-1); // as running: the port stays
    QVERIFY(stage.restartLine().contains(QStringLiteral("--midi-port Nerro")));
    stage.setMidiLine(2);
    QVERIFY(!stage.restartLine().contains(QStringLiteral("--midi-port")));
    QVERIFY(stage.restartLine().endsWith(QStringLiteral("--output null --midi-line 2")));
}

void TestScreensTonight::bandName_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::newRow("a profile's name") << "anchor" << "The Anchor Band";
    QTest::newRow("a profile without a name") << "bare" << "bare";
    QTest::newRow("unknown, spaces kept") << "  ghost " << "  ghost ";
    // An id of blanks only counts as no band, while an unknown id that has other characters is
    // shown exactly as it was given.
    QTest::newRow("spaces only") << "   " << "No band picked";
    QTest::newRow("nothing") << "" << "No band picked";
    QTest::newRow("case counts") << "ANCHOR" << "ANCHOR";
}

void TestScreensTonight::bandName()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    ScreensRig rig;
    rig.bands.bands = {band(QStringLiteral("anchor"), QStringLiteral("The Anchor Band")), band(QStringLiteral("bare"), {})};
    // Differs from the id in every row, so that setBandId() is a real change each time, also for
    // the empty id.
    rig.running.band = QStringLiteral("something else");
    rig.build();
    rig.controller->setBandId(id);
    QCOMPARE(rig.controller->bandName(), name);
}

void TestScreensTonight::restartAndSavedThroughAChange()
{
    ScreensRig rig;
    rig.wiring.setupFile = rig.dir.filePath(QStringLiteral("v.ini"));
    rig.build();
    km::ui::StageController &stage = *rig.controller;
    QSignalSpy setup(&stage, &km::ui::StageController::setupChanged);
    QVERIFY(!stage.needsRestart());
    // Nothing has been written yet: an untouched setup counts as saved even without a file.
    QVERIFY(stage.setupSaved());

    stage.setFramesPerSecond(25);
    QVERIFY(stage.needsRestart());
    QVERIFY(!stage.setupSaved());

    // Remembering brings the file up to date but leaves the running process as it was, so a
    // restart is still needed.
    stage.rememberSetup();
    QVERIFY(stage.needsRestart());
    QVERIFY(stage.setupSaved());
    QCOMPARE(stage.activity().first(), QStringLiteral("Tonight's setup is what this machine starts on now."));
    QCOMPARE(readSetup(rig.wiring.setupFile).fps, 25);

    // Goes back to the running setup and not to the file, which is why the saved state is lost
    // again.
    stage.forgetChanges();
    QVERIFY(!stage.needsRestart());
    QVERIFY(!stage.setupSaved()); // the file now holds 25, the screen 40 again
    QCOMPARE(stage.framesPerSecond(), 40);
    // One signal each for the new rate, for remembering and for forgetting.
    QCOMPARE(setup.size(), 3);
}

// Each row changes a field that the restart command line leaves out in this state, for instance a
// wall screen while the wall is off. needsRestart() cannot see such a change, so setupSaved() has
// to.
void TestScreensTonight::fieldsOnlyInTheFileCountAsUnsaved_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("shows folder") << QByteArray("showsFolder") << QVariant("/srv/shows");
    QTest::newRow("wall screen, wall off") << QByteArray("wallScreen") << QVariant(1);
    QTest::newRow("fade, wall off") << QByteArray("fadeMs") << QVariant(900);
    QTest::newRow("address, null output") << QByteArray("artnetAddress") << QVariant("2.0.0.1");
}

void TestScreensTonight::fieldsOnlyInTheFileCountAsUnsaved()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, value);
    ScreensRig rig;
    rig.wiring.setupFile = rig.dir.filePath(QStringLiteral("v.ini"));
    rig.build();
    km::ui::StageController &stage = *rig.controller;
    QVERIFY(stage.setProperty(property.constData(), value));
    QVERIFY(!stage.needsRestart()); // the command line is the same
    QVERIFY(!stage.setupSaved());   // but the file does not hold it yet
    stage.rememberSetup();
    QVERIFY(stage.setupSaved());
    QSettings written(rig.wiring.setupFile, QSettings::IniFormat);
    // Any group at all proves that a file with keys was written. Which keys it holds is left open.
    QVERIFY(!written.childGroups().isEmpty());
}

void TestScreensTonight::unwritableFileIsSaid()
{
    ScreensRig rig;
    QFile blocker(rig.dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A folder that is a regular file: no write can succeed, even as root.
    rig.wiring.setupFile = rig.dir.filePath(QStringLiteral("file/v.ini"));
    rig.build();
    km::ui::StageController &stage = *rig.controller;
    stage.setFramesPerSecond(30);
    // Attached after the new rate is set, so the spy sees only what remembering does.
    QSignalSpy setup(&stage, &km::ui::StageController::setupChanged);
    QSignalSpy restart(&stage, &km::ui::StageController::restartRequested);
    stage.rememberSetup();
    QCOMPARE(stage.activity().first(), QStringLiteral("This machine could not keep the setup."));
    QVERIFY(!stage.setupSaved());
    // A failed write leaves the saved state as it was, so there is no change to announce.
    QVERIFY(setup.isEmpty());

    stage.applySetup();
    // The activity list has its newest line first.
    QCOMPARE(stage.activity().mid(0, 2), (QStringList {"Starting again with tonight's setup.",
                                                       "This machine could not keep the setup."}));
    QVERIFY(!stage.setupSaved());
    QCOMPARE(restart.size(), 1);
    // The restart goes ahead without the file, and the rate of 30 still reaches the new process
    // because it travels in the arguments.
    QVERIFY(restart.first().first().toStringList().contains(QStringLiteral("30")));
}

void TestScreensTonight::applyRestartsWithTheSetup()
{
    ScreensRig rig;
    QVERIFY(rig.loadDemo());
    const QString file = rig.dir.filePath(QStringLiteral("v.ini"));
    rig.wiring.setupFile = file;
    rig.build();
    km::ui::StageController &stage = *rig.controller;
    QSignalSpy restart(&stage, &km::ui::StageController::restartRequested);
    QSignalSpy setup(&stage, &km::ui::StageController::setupChanged);
    stage.setFramesPerSecond(30);
    stage.applySetup();
    QCOMPARE(restart.size(), 1);
    // The show folder is positional and follows the setup file. loadShow() relies on this order
    // when it takes the argument at index 3.
    QCOMPARE(restart.first().first().toStringList(),
             (QStringList {"--ui", "--setup", file, demoFolder(), "--output", "null", "--fps", "30"}));
    QCOMPARE(setup.size(), 1); // the change only: applying says nothing more, the process ends
    QCOMPARE(stage.activity().first(), QStringLiteral("Starting again with tonight's setup."));
    QVERIFY(stage.setupSaved());
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Whole lines are compared, so a value such as fps=300 would not pass for fps=30.
    QVERIFY(written.readAll().split('\n').contains("fps=30"));
}

void TestScreensTonight::loadShow_data()
{
    QTest::addColumn<QString>("made"); // "folder" without bundle.json, "show" with it
    QTest::addColumn<QString>("words");
    QTest::newRow("no show in the folder") << "folder" << "There is no show in that folder.";
    QTest::newRow("a show folder") << "show" << "Starting again with tonight's setup.";
}

void TestScreensTonight::loadShow()
{
    QFETCH(QString, made);
    QFETCH(QString, words);
    ScreensRig rig;
    rig.wiring.setupFile = rig.dir.filePath(QStringLiteral("v.ini"));
    rig.build();
    // The folder exists in both rows. Only bundle.json inside it makes it a show.
    const QString folder = rig.dir.filePath(QStringLiteral("Tour"));
    QVERIFY(QDir().mkpath(folder));
    if (made == QLatin1String("show"))
        QVERIFY(QFile::copy(dataPath(QStringLiteral("shows/minimal/bundle.json")), folder + QStringLiteral("/bundle.json")));
    km::ui::StageController &stage = *rig.controller;
    QSignalSpy setup(&stage, &km::ui::StageController::setupChanged);
    QSignalSpy restart(&stage, &km::ui::StageController::restartRequested);
    // A blank path is ignored without a word. This is tried first, while the activity list is
    // still empty.
    stage.loadShow(QStringLiteral("   "));
    QVERIFY(stage.activity().isEmpty());
    // The detour through ".." must be resolved: "Tour/../Tour" has to arrive as plain "Tour" in
    // both the arguments and the file.
    stage.loadShow(folder + QStringLiteral("/../Tour"));
    QCOMPARE(stage.activity().first(), words);
    if (made == QLatin1String("show")) {
        QCOMPARE(setup.size(), 1);
        QCOMPARE(restart.size(), 1);
        QCOMPARE(restart.first().first().toStringList().at(3), folder);
        QCOMPARE(readSetup(rig.wiring.setupFile).showFolder, folder);
    } else {
        // A refused folder leaves no trace: no change, no restart, and no setup file created.
        QVERIFY(setup.isEmpty());
        QVERIFY(restart.isEmpty());
        QVERIFY(stage.setupSaved());
        QVERIFY(!QFile::exists(rig.wiring.setupFile));
    }
}

// The include that follows is needed because a class with Q_OBJECT is declared in a .cpp file, so
// its moc output has to be compiled in here.
KM_TEST(TestScreensTonight, "tst_screenstonight")
#include "tst_screenstonight.moc"
