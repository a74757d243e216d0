/*
 * Checks the road of tonight's setup from an INI file to the command line that starts the player.
 * Text is read into a VenueSetup, the setup becomes an ordered argument list, and the restart
 * forms put the screens' own arguments in front and quote the whole as one line. Two setups count
 * as the same when they give the same arguments, so fields the player would not be told about make
 * no difference. Saving is covered too, with a target that cannot be written and a damaged file
 * that is moved aside before a fresh one is used.
 */
#include "kmtest.h"

#include "ui/uicore/venuesetup.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// Lets a whole setup be a column of a test table. It has to stand outside any namespace and before
// the first use of the type in addColumn() or QFETCH.
Q_DECLARE_METATYPE(km::ui::VenueSetup)

using namespace km::ui;

namespace {

// True only if every byte was taken. Old content is replaced, and the file is closed on return, so
// a reader that follows sees the complete text.
bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

VenueSetup readFrom(const QString &path)
{
    QSettings settings(path, QSettings::IniFormat);
    return loadVenueSetup(settings);
}

// The starting point for rows about the screen, fade and overlay fields, which have no effect on
// the arguments while the wall is off.
VenueSetup wallSetup()
{
    VenueSetup setup;
    setup.wall = true;
    return setup;
}

} // namespace

// Qt Test pairs each slot with the `_data` slot of the same name and runs it once for each row.
// Every test that touches files makes its own temporary folder, so the order of the tests does not
// matter.
class TestVenueSetup : public QObject {
    Q_OBJECT
private slots:
    void lightsWords_data();
    void lightsWords();
    void readsKeys_data();
    void readsKeys();
    void missingFileIsDefaults();
    void saveThenLoad();
    void saveThatCannotWriteSaysSo();
    void brokenFileIsKeptAside();
    void playerArgumentOrder_data();
    void playerArgumentOrder();
    void restartArgumentsLeadWithTheScreens_data();
    void restartArgumentsLeadWithTheScreens();
    void quoting_data();
    void quoting();
    void restartLineJoinsQuoted();
    void sameSetupLooksOnlyAtArguments_data();
    void sameSetupLooksOnlyAtArguments();
};

void TestVenueSetup::lightsWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("kind");
    // The numbers pin the order of the enumerators as well as the words: 0, 1 and 2.
    QTest::newRow("artnet") << "artnet" << true << 0;
    QTest::newRow("mixed case and blanks") << "  DmxUsb " << true << 1;
    QTest::newRow("null") << "NULL" << true << 2;
    // The -7 is what the test stored beforehand, so this row demands that a word which is not
    // known leaves the target untouched.
    QTest::newRow("unknown word") << "dmx" << false << -7;
    QTest::newRow("empty") << "" << false << -7;
}

void TestVenueSetup::lightsWords()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, kind);
    // A value no enumerator has, so a write by the parser cannot be mistaken for what was there
    // before.
    auto stored = LightsPath(-7);
    QCOMPARE(parseLightsPath(text, &stored), ok);
    QCOMPARE(int(stored), kind);
    // The target may be null when only the yes or no is wanted.
    QCOMPARE(parseLightsPath(text, nullptr), ok);
    // The way back gives the plain word: "  DmxUsb " is read as 1 and named "dmxusb".
    if (ok)
        QCOMPARE(lightsPathName(stored), text.trimmed().toLower());
    // A number outside the enum is named like the null output, so the name is never empty.
    QCOMPARE(lightsPathName(LightsPath(9)), QStringLiteral("null"));
}

void TestVenueSetup::readsKeys_data()
{
    // The arguments show most of a setup at a glance, but not all of it: fps 0 and fps 40 both
    // leave --fps out, and a fade is not passed while the wall is off. Those two fields therefore
    // have columns of their own.
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("arguments"); // the setup read, as player arguments
    QTest::addColumn<int>("fps");
    QTest::addColumn<double>("fadeMs");

    QTest::newRow("lights trimmed, any case") << QByteArray("[tonight]\nlights=ArtNet \n")
                                              << QStringList {"--output", "artnet"} << 40 << -1.0;
    QTest::newRow("unknown lights word leaves null") << QByteArray("[tonight]\nlights=dmx\n")
                                                     << QStringList {"--output", "null"} << 40 << -1.0;
    // Kept as it always was: a bad midi_line is line 0, so MIDI comes on.
    QTest::newRow("bad midi line reads 0") << QByteArray("[tonight]\nmidi_line=abc\n")
                                           << QStringList {"--output", "null", "--midi-line", "0"} << 40 << -1.0;
    QTest::newRow("empty numbers read 0") << QByteArray("[tonight]\nlights_line=\nfps=\nfade_ms=\n")
                                          << QStringList {"--output", "null", "--line", "0"} << 0 << 0.0;
    // QVariant takes "false" in any case, "0" and empty text as false, and other text such as
    // "yes" as true. Here the wall is on, not windowed, and without the overlay key.
    QTest::newRow("switches by QVariant's rule")
        << QByteArray("[tonight]\nwall=yes\nwall_windowed=FALSE\noverlay=0\nwall_screen=1\nfade_ms=2.5\n")
        << QStringList {"--output", "null", "--video", "--video-screen", "1", "--fade", "3", "--overlay-key", "none"}
        << 40 << 2.5;
    // Two of these keys leave no argument: shows_folder is not the player's business, and
    // midi_line gives way to midi_port. The blank in the show folder stays inside one argument, as
    // quoting comes only with the joined line.
    QTest::newRow("every text key")
        << QByteArray("[tonight]\nshow_folder=/shows/a b\nshows_folder=/shows\nband=acme\nlights=artnet\n"
                      "lights_line=2\nartnet_address=10.0.0.9\nmidi_port=USB MIDI\nmidi_line=3\nfps=30\n")
        << QStringList {"/shows/a b", "--output", "artnet", "--line", "2", "--output-ip", "10.0.0.9", "--midi-port",
                        "USB MIDI", "--band", "acme", "--fps", "30"}
        << 30 << -1.0;
    QTest::newRow("another group is not tonight") << QByteArray("[demo]\nfps=30\nlights=artnet\n")
                                                  << QStringList {"--output", "null"} << 40 << -1.0;
}

void TestVenueSetup::readsKeys()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, arguments);
    QFETCH(int, fps);
    QFETCH(double, fadeMs);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("venue.ini"));
    QVERIFY(writeText(path, ini));
    const VenueSetup setup = readFrom(path);
    QCOMPARE(playerArguments(setup), arguments);
    QCOMPARE(setup.fps, fps);
    QCOMPARE(setup.fadeMs, fadeMs);
}

void TestVenueSetup::missingFileIsDefaults()
{
    QTemporaryDir dir;
    const VenueSetup setup = readFrom(dir.filePath(QStringLiteral("none.ini")));
    QVERIFY(setup.showFolder.isEmpty() && setup.showsFolder.isEmpty() && setup.band.isEmpty());
    QCOMPARE(setup.lights, LightsPath::Null);
    // -1 stands for "not given", since 0 is a real line or screen, and for the fade a real time.
    QCOMPARE(setup.lightsLine, -1);
    QCOMPARE(setup.midiLine, -1);
    QVERIFY(!setup.wall && !setup.wallWindowed);
    QCOMPARE(setup.wallScreen, -1);
    QCOMPARE(setup.fadeMs, -1.0);
    QVERIFY(setup.overlay);
    QCOMPARE(setup.fps, 40);
    QCOMPARE(playerArguments(setup), QStringList({"--output", "null"}));
    // Reading alone must not leave a file behind.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("none.ini"))));
}

void TestVenueSetup::saveThenLoad()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("venue.ini"));
    VenueSetup setup;
    // The blanks around the folder are part of its name and have to survive the file.
    setup.showFolder = QStringLiteral(" /shows/with blanks ");
    setup.showsFolder = QStringLiteral("/shows");
    setup.band = QStringLiteral("acme");
    setup.lights = LightsPath::DmxUsb;
    setup.lightsLine = 1;
    setup.midiPort = QStringLiteral("Nerro");
    setup.wall = true;
    setup.wallScreen = 2;
    setup.wallWindowed = true;
    setup.fadeMs = 250.5;
    setup.overlay = false;
    setup.fps = 25;
    {
        // The block closes this writer before readFrom() opens the same path with a QSettings of
        // its own.
        QSettings settings(path, QSettings::IniFormat);
        QString error;
        QVERIFY2(saveVenueSetup(setup, settings, &error), qPrintable(error));
    }
    const VenueSetup back = readFrom(path);
    // These fields are compared one by one because sameSetup() cannot vouch for them: the shows
    // folder is no argument at all, and the fade reaches the arguments only as a whole number.
    QCOMPARE(back.showFolder, setup.showFolder);
    QCOMPARE(back.showsFolder, setup.showsFolder);
    QCOMPARE(back.fadeMs, 250.5);
    QVERIFY(sameSetup(back, setup));
    QCOMPARE(playerArguments(back), playerArguments(setup));
}

void TestVenueSetup::saveThatCannotWriteSaysSo()
{
    // A folder that is really a file: nothing can be written below it, even as root.
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    QVERIFY(writeText(blocker, "x"));
    // Opening settings at such a path raises no error here; the failure has to come out of the
    // save, with the full path in its words.
    QSettings settings(blocker + QStringLiteral("/venue.ini"), QSettings::IniFormat);
    QString error;
    QVERIFY(!saveVenueSetup(VenueSetup(), settings, &error));
    QCOMPARE(error, QStringLiteral("tonight's setup could not be written to '%1/venue.ini'").arg(blocker));
}

void TestVenueSetup::brokenFileIsKeptAside()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("venue.ini"));
    // The missing bracket in the first line makes the whole file unreadable as INI. The fps of 30
    // is there to be lost: if it turned up later, the damaged text would have been used after all.
    const QByteArray broken("[tonight\nshow_folder=/shows/mine\nfps=30\n");
    QVERIFY(writeText(path, broken));
    QString keptAside;
    {
        // The settings handed back are empty and usable, so the load gives the default 40 and the
        // save goes to the original path. The block ends their life before the files are
        // inspected.
        std::unique_ptr<QSettings> settings = openSetupFile(path, &keptAside);
        QVERIFY(settings);
        QCOMPARE(settings->status(), QSettings::NoError);
        QCOMPARE(loadVenueSetup(*settings).fps, 40);
        QVERIFY(saveVenueSetup(VenueSetup(), *settings, nullptr));
    }
    QCOMPARE(keptAside, path + QStringLiteral(".broken"));
    QFile aside(keptAside);
    QVERIFY(aside.open(QIODevice::ReadOnly));
    // Byte for byte, so whatever the user had typed can still be recovered by hand.
    QCOMPARE(aside.readAll(), broken);
    QCOMPARE(readFrom(path).fps, 40);

    // A sound file is opened as it is, and nothing is set aside.
    QVERIFY(writeText(path, "[tonight]\nfps=30\n"));
    // The same string still holds the path from the first half, so finding it empty shows that the
    // call clears it.
    std::unique_ptr<QSettings> settings = openSetupFile(path, &keptAside);
    QVERIFY(keptAside.isEmpty());
    QCOMPARE(loadVenueSetup(*settings).fps, 30);
    // Without a path there is nothing to open, and the result is a null pointer that callers have
    // to check for.
    QVERIFY(!openSetupFile(QString(), &keptAside));
}

void TestVenueSetup::playerArgumentOrder_data()
{
    QTest::addColumn<VenueSetup>("setup");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("default") << VenueSetup() << QStringList {"--output", "null"};
    // One setup is reused for many rows. A row takes a copy, so later changes do not reach back,
    // but fields carry over to the next row until the setup is assigned afresh.
    VenueSetup s;
    s.lightsLine = 2;
    QTest::newRow("a line on null") << s << QStringList {"--output", "null", "--line", "2"};
    s = VenueSetup();
    s.lights = LightsPath::DmxUsb;
    s.artnetAddress = QStringLiteral("10.0.0.9");
    QTest::newRow("address only for artnet") << s << QStringList {"--output", "dmxusb"};
    s.lights = LightsPath::ArtNet;
    s.artnetAddress = QStringLiteral(" 10.0.0.9 ");
    QTest::newRow("address trimmed") << s << QStringList {"--output", "artnet", "--output-ip", "10.0.0.9"};
    s = VenueSetup();
    s.midiPort = QStringLiteral("  USB MIDI  ");
    s.midiLine = 3;
    // A named port makes the line number pointless, so only one of the two is ever passed.
    QTest::newRow("port beats line") << s << QStringList {"--output", "null", "--midi-port", "USB MIDI"};
    s = VenueSetup();
    s.wallScreen = 1;
    s.fadeMs = 500;
    s.overlay = false;
    s.wallWindowed = true;
    QTest::newRow("wall settings need the wall") << s << QStringList {"--output", "null"};
    s = wallSetup();
    s.fadeMs = 2.5;
    // The player is given whole milliseconds, so 2.5 becomes 3.
    QTest::newRow("fade rounds half up") << s << QStringList {"--output", "null", "--video", "--fade", "3"};
    s.fadeMs = 0;
    QTest::newRow("fade 0 is a cut") << s << QStringList {"--output", "null", "--video", "--fade", "0"};
    s.fadeMs = -1;
    QTest::newRow("fade not given") << s << QStringList {"--output", "null", "--video"};
    // 1e12 does not fit an int, so it is held at the largest one, 2147483647, before it is turned
    // into text.
    s.fadeMs = 1e12;
    QTest::newRow("huge fade held in 32 bits")
        << s << QStringList {"--output", "null", "--video", "--fade", "2147483647"};
    s = VenueSetup();
    s.fps = 30;
    QTest::newRow("fps 30") << s << QStringList {"--output", "null", "--fps", "30"};
    // Zero and negative rates are left out, like the default of 40, so the player is not handed a
    // rate it cannot run at.
    s.fps = 0;
    QTest::newRow("fps 0") << s << QStringList {"--output", "null"};
    s.fps = -5;
    QTest::newRow("fps -5") << s << QStringList {"--output", "null"};
    s = VenueSetup();
    s.showFolder = QStringLiteral(" /shows/a ");
    QTest::newRow("show untrimmed, first") << s << QStringList {" /shows/a ", "--output", "null"};
    // Blanks are looked at only to decide whether there is a folder at all: " /shows/a " is passed
    // as it stands, but nothing except blanks counts as none.
    s.showFolder = QStringLiteral("   ");
    QTest::newRow("show of blanks left out") << s << QStringList {"--output", "null"};

    VenueSetup all;
    all.showFolder = QStringLiteral("/s");
    all.band = QStringLiteral(" acme ");
    all.lights = LightsPath::ArtNet;
    all.lightsLine = 0;
    all.artnetAddress = QStringLiteral("2.0.0.1");
    all.midiLine = 1;
    all.wall = true;
    all.wallScreen = 0;
    all.wallWindowed = true;
    all.fadeMs = 100;
    all.overlay = false;
    all.fps = 60;
    QTest::newRow("everything, in order")
        << all
        << QStringList {"/s", "--output", "artnet", "--line", "0", "--output-ip", "2.0.0.1", "--midi-line", "1", "--band",
                        "acme", "--video", "--video-screen", "0", "--video-windowed", "--fade", "100", "--overlay-key",
                        "none", "--fps", "60"};
}

void TestVenueSetup::playerArgumentOrder()
{
    QFETCH(VenueSetup, setup);
    QFETCH(QStringList, arguments);
    QCOMPARE(playerArguments(setup), arguments);
}

void TestVenueSetup::restartArgumentsLeadWithTheScreens_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("arguments");
    // --ui leads, then --setup with its file if one is named, and the player's arguments follow in
    // their usual order. A file name of blanks counts as no file.
    QTest::newRow("no file") << QString() << QStringList {"--ui", "--output", "null"};
    QTest::newRow("blank file") << QStringLiteral("  ") << QStringList {"--ui", "--output", "null"};
    QTest::newRow("file trimmed") << QStringLiteral(" /etc/v.ini ")
                                  << QStringList {"--ui", "--setup", "/etc/v.ini", "--output", "null"};
}

void TestVenueSetup::restartArgumentsLeadWithTheScreens()
{
    QFETCH(QString, file);
    QFETCH(QStringList, arguments);
    QCOMPARE(restartArguments(VenueSetup(), file), arguments);
}

void TestVenueSetup::quoting_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << R"(--output)" << R"(--output)";
    // Unquoted, an empty argument would vanish from the line and the ones after it would move up.
    QTest::newRow("empty") << "" << R"("")";
    QTest::newRow("blank") << R"(a b)" << R"("a b")";
    // An ordinary literal, because in a raw one the \t would stay a backslash and a letter.
    QTest::newRow("tab") << "a\tb" << "\"a\tb\"";
    QTest::newRow("quote") << R"(say "hi")" << R"("say \"hi\"")";
    // The backslash is doubled and the quote gets one of its own, which makes three in a row. With
    // fewer, the quote would be read as the end of the argument.
    QTest::newRow("backslash before a quote") << R"(a\"b)" << R"("a\\\"b")";
    QTest::newRow("trailing backslash") << R"(C:\My Shows\)" << R"("C:\My Shows\")";
    QTest::newRow("backslash alone stays bare") << R"(C:\shows)" << R"(C:\shows)";
}

void TestVenueSetup::quoting()
{
    QFETCH(QString, argument);
    QFETCH(QString, quoted);
    QCOMPARE(quoteArgument(argument), quoted);
}

void TestVenueSetup::restartLineJoinsQuoted()
{
    QCOMPARE(restartLine(QStringLiteral("/opt/my player/kelmarra-player"), {QStringLiteral("--ui")}),
             QStringLiteral("\"/opt/my player/kelmarra-player\" --ui"));
    // A program of blanks is left out altogether, while an empty argument is kept as a pair of
    // quotes.
    QCOMPARE(restartLine(QStringLiteral("  "), {QStringLiteral("--ui"), QString()}), QStringLiteral("--ui \"\""));
}

void TestVenueSetup::sameSetupLooksOnlyAtArguments_data()
{
    QTest::addColumn<VenueSetup>("a");
    QTest::addColumn<VenueSetup>("b");
    QTest::addColumn<bool>("same");
    // Both setups carry over from row to row. Where only one is assigned afresh, the other is
    // still what the row needs.
    VenueSetup a;
    VenueSetup b;
    b.showsFolder = QStringLiteral("/elsewhere");
    QTest::newRow("shows folder") << a << b << true;
    b = VenueSetup();
    a.band = QStringLiteral("acme");
    b.band = QStringLiteral(" acme ");
    QTest::newRow("band blanks") << a << b << true;
    // Blanks around the band are trimmed before it is passed, but its case is passed on, so this
    // is a real difference.
    b.band = QStringLiteral("Acme");
    QTest::newRow("band case") << a << b << false;
    a = VenueSetup();
    b = VenueSetup();
    b.wallScreen = 3;
    b.fadeMs = 9;
    b.overlay = false;
    QTest::newRow("wall fields while off") << a << b << true;
    a = wallSetup();
    b = wallSetup();
    b.overlay = false;
    // The same overlay change as in the row with the wall off, but now --overlay-key none appears
    // on one side only.
    QTest::newRow("overlay while on") << a << b << false;
    a = VenueSetup();
    b = VenueSetup();
    b.artnetAddress = QStringLiteral("10.0.0.1");
    QTest::newRow("address off artnet") << a << b << true;
    b = VenueSetup();
    a.midiPort = QStringLiteral("x");
    a.midiLine = 1;
    b.midiPort = QStringLiteral("x");
    b.midiLine = 4;
    QTest::newRow("line under a port") << a << b << true;
    a = VenueSetup();
    b = VenueSetup();
    a.lightsLine = -1;
    b.lightsLine = -9;
    QTest::newRow("negative lines") << a << b << true;
    // Added to the row before: -1 against -9 and 40 against 0 all leave their arguments out, so
    // both lists are still equal.
    b.fps = 0;
    QTest::newRow("fps 0 against 40") << a << b << true;
    a = VenueSetup();
    b = VenueSetup();
    a.showFolder = QStringLiteral("/s");
    b.showFolder = QStringLiteral("/s ");
    // The show folder is passed untrimmed, so unlike the band one blank at its end makes another
    // setup.
    QTest::newRow("show blanks count") << a << b << false;
}

void TestVenueSetup::sameSetupLooksOnlyAtArguments()
{
    QFETCH(VenueSetup, a);
    QFETCH(VenueSetup, b);
    QFETCH(bool, same);
    // Asked both ways round, so a rule that looks at the fields of only one side is caught.
    QCOMPARE(sameSetup(a, b), same);
    QCOMPARE(sameSetup(b, a), same);
}


KM_TEST(TestVenueSetup, "tst_venuesetup")
#include "tst_venuesetup.moc"
