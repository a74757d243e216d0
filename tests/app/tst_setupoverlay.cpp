/*
 * Checks how the setup of a run is put together from a setup file and a command line, and how it
 * is turned back into a command line for a restart. setupFromOptions() lays the given options over
 * the file's values and yields a VenueSetup. takeRunningSetup() then carries that setup into the
 * RunOptions, and restartArguments() writes it out as arguments again. The tests follow the setup
 * through each of these steps and compare either single fields or the argument list.
 */
#include "kmtest.h"

#include "app/commandline.h"
#include "app/runoptions.h"
#include "app/setupoverlay.h"
#include "ui/uicore/venuesetup.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using km::ui::LightsPath;
using km::ui::VenueSetup;

// Lets a VenueSetup be held in a QVariant, which the data columns and QFETCH work with. The macro
// specialises a Qt template and therefore stands outside any namespace.
Q_DECLARE_METATYPE(km::ui::VenueSetup)

namespace {

// False when the file cannot be opened or takes fewer bytes than given. The QFile closes on
// return, so the text is flushed before the caller reads the file.
bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The running setup for a setup file holding ini and this command line.
VenueSetup overlay(const QString &setupFile, const QStringList &arguments, bool *parsed)
{
    // The program name goes in front, as in argv. The result of parsing is handed out through a
    // pointer because QVERIFY returns without a value and so cannot stand in a function that
    // returns one.
    km::CommandLine commandLine;
    *parsed = commandLine.parse(QStringList {QStringLiteral("kelmarra-player")} + arguments, nullptr);
    // value(0) gives an empty string when the command line names no show.
    const QStringList positional = commandLine.positionalArguments();
    return km::setupFromOptions(commandLine, setupFile, positional.value(0));
}

} // namespace

class TestSetupOverlay : public QObject {
    Q_OBJECT
private slots:
    void optionsBeatTheFile_data();
    void optionsBeatTheFile();
    void relativeShowIsStoredAbsolute();
    void runningSetupDrivesTheRun_data();
    void runningSetupDrivesTheRun();
    void restartArgumentsRoundTrip_data();
    void restartArgumentsRoundTrip();
};

void TestSetupOverlay::optionsBeatTheFile_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("arguments"); // playerArguments of the running setup
    // The rate has a column of its own because playerArguments() does not list it: the row that
    // reads 0 still expects just "--output null".
    QTest::addColumn<int>("fps");

    // Holds both a port and a line, to show which of them wins. Without options the port does.
    const QByteArray midiFile("[tonight]\nmidi_port=Nerro\nmidi_line=5\n");
    QTest::newRow("midi-line replaces a saved port")
        << midiFile << QStringList {"--midi-line", "2"} << QStringList {"--output", "null", "--midi-line", "2"} << 40;
    QTest::newRow("midi-line and midi-port: the port")
        << midiFile << QStringList {"--midi-line", "2", "--midi-port", "USB"}
        << QStringList {"--output", "null", "--midi-port", "USB"} << 40;
    QTest::newRow("no option keeps the file's port")
        << midiFile << QStringList() << QStringList {"--output", "null", "--midi-port", "Nerro"} << 40;
    // The saved screen number survives, since only the switch is overridden.
    QTest::newRow("video switches a saved wall on")
        << QByteArray("[tonight]\nwall=false\nwall_screen=1\n") << QStringList {"--video"}
        << QStringList {"--output", "null", "--video", "--video-screen", "1"} << 40;
    QTest::newRow("nothing switches a saved wall off")
        << QByteArray("[tonight]\nwall=true\n") << QStringList {"--video-windowed"}
        << QStringList {"--output", "null", "--video", "--video-windowed"} << 40;
    // An unknown word is passed over and the file's dmxusb stays, while a bad number further down
    // replaces the saved value with 0.
    QTest::newRow("bad output word keeps the file's kind")
        << QByteArray("[tonight]\nlights=dmxusb\n") << QStringList {"--output", "serial"}
        << QStringList {"--output", "dmxusb"} << 40;
    // Blanks and capitals do not matter: " ArtNet" is read as artnet. The next row shows the same
    // for the word in the file.
    QTest::newRow("output word read loosely")
        << QByteArray("[tonight]\nlights=dmxusb\n") << QStringList {"--output", " ArtNet", "--output-ip", "10.1.1.1"}
        << QStringList {"--output", "artnet", "--output-ip", "10.1.1.1"} << 40;
    QTest::newRow("lights with a trailing blank") << QByteArray("[tonight]\nlights=DmxUsb \n") << QStringList()
                                                  << QStringList {"--output", "dmxusb"} << 40;
    QTest::newRow("fps that is no number reads 0")
        << QByteArray("[tonight]\nfps=30\n") << QStringList {"--fps", "abc"} << QStringList {"--output", "null"} << 0;
    QTest::newRow("line that is no number reads 0")
        << QByteArray() << QStringList {"--line", "two"} << QStringList {"--output", "null", "--line", "0"} << 40;
    // "x" is no number and becomes screen 0, which is a real screen number and so is listed. The
    // fade of 250 replaces the saved 100, and the band loses its blanks.
    QTest::newRow("band trimmed, fade and screen")
        << QByteArray("[tonight]\nband=other\nwall=true\nfade_ms=100\n")
        << QStringList {"--band", " acme ", "--fade", "250", "--video-screen", "x"}
        << QStringList {"--output", "null", "--band", "acme", "--video", "--video-screen", "0", "--fade", "250"} << 40;
    QTest::newRow("bad fade reads 0") << QByteArray("[tonight]\nwall=true\nfade_ms=100\n") << QStringList {"--fade", "-"}
                                      << QStringList {"--output", "null", "--video", "--fade", "0"} << 40;
}

void TestSetupOverlay::optionsBeatTheFile()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, options);
    QFETCH(QStringList, arguments);
    QFETCH(int, fps);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("venue.ini"));
    QVERIFY(writeText(file, ini));
    bool parsed = false;
    const VenueSetup running = overlay(file, options, &parsed);
    QVERIFY(parsed);
    QCOMPARE(km::ui::playerArguments(running), arguments);
    QCOMPARE(running.fps, fps);
    // The setup as saved is the file alone.
    QVERIFY(km::ui::sameSetup(km::loadSetup(file), [&] {
        QSettings settings(file, QSettings::IniFormat);
        return km::ui::loadVenueSetup(settings);
    }()));
}

void TestSetupOverlay::relativeShowIsStoredAbsolute()
{
    QTemporaryDir dir;
    // The relative path is resolved against the current folder, so that has to be a known one.
    QVERIFY(QDir::setCurrent(dir.path()));
    bool parsed = false;
    const VenueSetup running = overlay(dir.filePath(QStringLiteral("none.ini")), {QStringLiteral("shows/tonight")}, &parsed);
    // Leaves the folder before the remaining checks, because a failed check returns at once and
    // the process would be left in a folder that is about to be deleted.
    QVERIFY(QDir::setCurrent(QDir::tempPath()));
    QVERIFY(parsed);
    QCOMPARE(running.showFolder, dir.filePath(QStringLiteral("shows/tonight")));
}

void TestSetupOverlay::runningSetupDrivesTheRun_data()
{
    QTest::addColumn<VenueSetup>("running");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("fps");
    QTest::addColumn<bool>("midiWanted");
    QTest::addColumn<bool>("midiByLine");
    QTest::addColumn<int>("screen");

    // One setup is changed from row to row, and each row stores a copy of its state at that point.
    // Fields not reset carry over into the next row.
    VenueSetup s;
    s.fps = 0;
    QTest::newRow("fps 0 clamped to 1") << s << "null" << 1 << false << false << -1;
    s.fps = 1000;
    s.lights = LightsPath::DmxUsb;
    QTest::newRow("fps clamped to 250") << s << "dmxusb" << 250 << false << false << -1;
    s = VenueSetup();
    s.midiPort = QStringLiteral("  ");
    s.midiLine = 0;
    s.wallScreen = -4;
    QTest::newRow("blank port, line 0") << s << "null" << 40 << true << true << -1;
    s.midiPort = QStringLiteral(" Nerro ");
    s.wallScreen = 2;
    QTest::newRow("port by name") << s << "null" << 40 << true << false << 2;
    s = VenueSetup();
    s.lights = LightsPath::ArtNet;
    QTest::newRow("no MIDI") << s << "artnet" << 40 << false << false << -1;
}

void TestSetupOverlay::runningSetupDrivesTheRun()
{
    QFETCH(VenueSetup, running);
    QFETCH(QString, kind);
    QFETCH(int, fps);
    QFETCH(bool, midiWanted);
    QFETCH(bool, midiByLine);
    QFETCH(int, screen);
    km::CommandLine commandLine;
    QVERIFY(commandLine.parse({"kelmarra-player", "--ui", "--output", "artnet", "--fps", "99", "--midi-line", "7"},
                              nullptr));
    km::RunOptions options = km::readRunOptions(commandLine, false);
    // Comes after readRunOptions() because it overwrites what that took from the command line.
    km::takeRunningSetup(running, &options);
    QCOMPARE(options.outputKind, kind);
    QCOMPARE(options.fps, fps);
    QCOMPARE(options.midiWanted, midiWanted);
    QCOMPARE(options.midiByLine, midiByLine);
    QCOMPARE(options.videoScreen, screen);
    if (midiWanted && !midiByLine)
        QCOMPARE(options.midiPort, running.midiPort.trimmed());
}

void TestSetupOverlay::restartArgumentsRoundTrip_data()
{
    QTest::addColumn<VenueSetup>("setup");
    VenueSetup s;
    QTest::newRow("defaults") << s;
    // The rows build on each other here too. The blanks inside the folder name must keep it one
    // argument.
    s.showFolder = QStringLiteral("/shows/Demo Night at The Anchor");
    // Blanks around the band and the port must not make the setup that comes back count as a
    // different one.
    s.band = QStringLiteral("  The Tidewater Trio  ");
    s.midiPort = QStringLiteral("  USB MIDI 1  ");
    s.fps = 30;
    QTest::newRow("blanks in show, band and port") << s;
    s.lights = LightsPath::ArtNet;
    s.lightsLine = 1;
    s.artnetAddress = QStringLiteral(" 10.0.0.7 ");
    s.wall = true;
    s.wallScreen = 1;
    s.wallWindowed = true;
    s.fadeMs = 250;
    s.fps = 40;
    QTest::newRow("wall on, artnet") << s;
    s.wall = false;
    s.midiPort.clear();
    s.midiLine = 3;
    s.fps = 0;
    s.overlay = false;
    QTest::newRow("wall off, line, fps 0") << s;
    s = VenueSetup();
    s.lights = LightsPath::DmxUsb;
    s.wall = true;
    // 0 is a fade time in its own right and must not be lost as if none were set.
    s.fadeMs = 0;
    s.fps = 40;
    QTest::newRow("wall on, hard cut") << s;
}

void TestSetupOverlay::restartArgumentsRoundTrip()
{
    QFETCH(VenueSetup, setup);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("fresh.ini")); // not there: only the arguments speak
    const QStringList arguments = km::ui::restartArguments(setup, file);
    km::CommandLine commandLine;
    QString error;
    QVERIFY2(commandLine.parse(QStringList {QStringLiteral("kelmarra-player")} + arguments, &error), qPrintable(error));
    QVERIFY(commandLine.isSet(QStringLiteral("ui")));
    // The path is read back from the arguments, and from here on only that value is used, as a new
    // process would do.
    QCOMPARE(commandLine.value(QStringLiteral("setup")), file);
    const VenueSetup back =
        km::setupFromOptions(commandLine, commandLine.value(QStringLiteral("setup")),
                             commandLine.positionalArguments().value(0));
    // On failure both setups are printed as arguments with bars between them, so blanks inside an
    // argument can be told from the gaps.
    QVERIFY2(km::ui::sameSetup(back, setup), qPrintable(km::ui::playerArguments(back).join(QLatin1Char('|')) + " against "
                                                        + km::ui::playerArguments(setup).join(QLatin1Char('|'))));
}

KM_TEST(TestSetupOverlay, "tst_setupoverlay")
#include "tst_setupoverlay.moc"
