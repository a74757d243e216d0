/*
 * Checks the program's command line in two layers. CommandLine is tested for its option list, help
 * text, defaults and parse errors; the free read functions are tested for turning an option's text
 * into a usable value. Those readers differ in how they treat bad text: some fall back to a fixed
 * or given value, some clamp, and some report failure, and the tables pin down which does what. Qt
 * runs each _data function before the test of the same name, and the columns fetched there must
 * match by name and type.
 */
#include "kmtest.h"

#include "app/commandline.h"
#include "stage/remote/stagecontrolserver.h"

#include <QTest>

#include <climits>

using namespace km;

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void optionsInOrder();
    void defaultsAndValues();
    void parserErrors_data();
    void parserErrors();
    void integers_data();
    void integers();
    void fpsAndPorts_data();
    void fpsAndPorts();
    void numbers_data();
    void numbers();
    void midiBytes_data();
    void midiBytes();
    void lengthKeeping_data();
    void lengthKeeping();
    void sendersAndScreens();
};

void TestCommandLine::optionsInOrder()
{
    const CommandLine commandLine;
    const QStringList names = commandLine.optionNames();
    // The count and the positions, counted from 0, hold the order in place. A new option changes
    // the 51, and one put in before "midi-bytes" or "stage-relay" also shifts the 12 or the 24.
    QCOMPARE(names.size(), 51);
    QCOMPARE(names.first(), QStringLiteral("version"));
    QCOMPARE(names.at(12), QStringLiteral("midi-bytes"));
    QCOMPARE(names.at(24), QStringLiteral("stage-relay"));
    QCOMPARE(names.last(), QStringLiteral("setup"));

    const QString help = commandLine.helpText();
    QVERIFY(help.contains(QStringLiteral("Kelmarra player: runs a Ostrabell light show bundle.")));
    QVERIFY(help.simplified().contains(QStringLiteral("show The show: a .obshow file, or a show folder (bundle.json + assets).")));
    // Every option is listed, in order.
    qsizetype at = 0;
    // Each search starts at the previous match. An option listed ahead of its predecessor, and not
    // mentioned again further down, gives -1 and fails with its name.
    for (const QString &name : names) {
        const qsizetype found = help.indexOf(QStringLiteral("--") + name, at);
        QVERIFY2(found >= 0, qPrintable(name));
        at = found;
    }
    QVERIFY(help.contains(QStringLiteral("--version, -V")));
    QVERIFY(help.contains(QStringLiteral("--output <name>")));
    QVERIFY(help.contains(QStringLiteral("--camera-warmup <MS>")));
    // Long help texts wrap; compare them with the layout folded away.
    const QString flat = help.simplified();
    QVERIFY(flat.contains(QStringLiteral(
        "Feed raw MIDI bytes (hex, e.g. \"F3 05 C0 00\") straight into the trigger decoder at startup, as if they had arrived on the cable.")));
    // The address is taken from the constant the program uses, so changing the default does not
    // break this check, but a help text that no longer follows it does.
    QVERIFY(flat.contains(QStringLiteral("Open the stage app's audience session against this server (")
                          + QLatin1String(kDefaultRelayServer) + QStringLiteral(" by default).")));
    // The default ports, as the setup headers name them.
    QVERIFY(flat.contains(QStringLiteral("Serve the LAN remote from this port instead of 7781. Nine ports above it "
                                         "are tried if it is taken.")));
    QVERIFY(flat.contains(QStringLiteral("Take OSC for the stage app on this UDP port (7782 by default). Off unless "
                                         "this is given, and it needs --stage-osc-from or --stage-osc-interface.")));
    // How long a pairing link holds, and for how many phones, as the server keeps it.
    QVERIFY(flat.contains(QStringLiteral("The link lives %1 s and pairs one phone; start again for the next.")
                              .arg(km::StageControlServer::kOfferLifeMs / 1000)));
}

void TestCommandLine::defaultsAndValues()
{
    CommandLine commandLine;
    QString error;
    // The first entry is the program's name and does not count as an argument, which is why
    // show.obshow is the sole positional one below. The 3 belongs to --song and is not left over
    // as a positional argument either.
    QVERIFY(commandLine.parse({QStringLiteral("kelmarra-player"), QStringLiteral("show.obshow"),
                               QStringLiteral("--song"), QStringLiteral("3"), QStringLiteral("--autoplay")},
                              &error));
    QCOMPARE(commandLine.value(QStringLiteral("output")), QStringLiteral("null"));
    QCOMPARE(commandLine.value(QStringLiteral("fps")), QStringLiteral("40"));
    QCOMPARE(commandLine.value(QStringLiteral("camera-seconds")), QStringLiteral("0"));
    QCOMPARE(commandLine.value(QStringLiteral("camera-warmup")), QStringLiteral("3000"));
    // value() gives "null" for output although nobody set it, so code that must know whether the
    // user chose a value has to ask isSet().
    QVERIFY(!commandLine.isSet(QStringLiteral("output")));
    QCOMPARE(commandLine.value(QStringLiteral("song")), QStringLiteral("3"));
    QVERIFY(commandLine.isSet(QStringLiteral("autoplay")));
    // An option without a default gives an empty string when it is not set.
    QCOMPARE(commandLine.value(QStringLiteral("line")), QString());
    QCOMPARE(commandLine.positionalArguments(), QStringList {QStringLiteral("show.obshow")});
}

void TestCommandLine::parserErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    // The unknown option is quoted without its dashes, the other two messages with them.
    QTest::newRow("unknown option") << QStringList {QStringLiteral("--nope")} << QStringLiteral("Unknown option 'nope'.");
    QTest::newRow("value missing") << QStringList {QStringLiteral("--output")}
                                   << QStringLiteral("Missing value after '--output'.");
    QTest::newRow("flag given a value") << QStringList {QStringLiteral("--autoplay=yes")}
                                        << QStringLiteral("Unexpected value after '--autoplay'.");
}

void TestCommandLine::parserErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    CommandLine commandLine;
    QString text;
    // The program's name goes in front so that the argument under test is not taken for it.
    QVERIFY(!commandLine.parse(QStringList {QStringLiteral("kelmarra-player")} + arguments, &text));
    QCOMPARE(text, error);
}

void TestCommandLine::integers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << QStringLiteral("42") << 42;
    QTest::newRow("negative") << QStringLiteral("-7") << -7;
    // The largest int still reads as itself. One more, 2147483648, gives 0 and neither wraps to a
    // negative number nor stops at the limit; the same holds one below the smallest int.
    QTest::newRow("largest") << QStringLiteral("2147483647") << INT_MAX;
    QTest::newRow("too large") << QStringLiteral("2147483648") << 0;
    QTest::newRow("too small") << QStringLiteral("-2147483649") << 0;
    QTest::newRow("text") << QStringLiteral("four") << 0;
    // The whole text has to be a decimal integer: "1.5" does not become 1. Since 0 also stands for
    // unreadable text, a caller cannot tell "0" from "four" by the result.
    QTest::newRow("fraction") << QStringLiteral("1.5") << 0;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("hex is no decimal") << QStringLiteral("0x10") << 0;
}

void TestCommandLine::integers()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(readInteger(text), value);
}

void TestCommandLine::fpsAndPorts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("oscPort");
    QTest::addColumn<int>("remotePort");
    // The same text goes through both readers. The frame rate is clamped to 1 to 250, and
    // unreadable text ends at 1. A port is not clamped: outside 1 to 65535 the caller's fallback
    // is used.
    QTest::newRow("zero") << QStringLiteral("0") << 1 << 7782 << 7781;
    QTest::newRow("no number") << QStringLiteral("fast") << 1 << 7782 << 7781;
    QTest::newRow("in range") << QStringLiteral("60") << 60 << 60 << 60;
    QTest::newRow("above") << QStringLiteral("1000") << 250 << 1000 << 1000;
    // 70000 is above the last port, 65535, so both ports fall back, while the frame rate just
    // stops at 250.
    QTest::newRow("beyond ports") << QStringLiteral("70000") << 250 << 7782 << 7781;
    QTest::newRow("negative") << QStringLiteral("-5") << 1 << 7782 << 7781;
    QTest::newRow("last port") << QStringLiteral("65535") << 250 << 65535 << 65535;
}

void TestCommandLine::fpsAndPorts()
{
    QFETCH(QString, text);
    QFETCH(int, fps);
    QFETCH(int, oscPort);
    QFETCH(int, remotePort);
    QCOMPARE(readFps(text), fps);
    // Two fallbacks are used so that a reader with one port built in could not pass.
    QCOMPARE(readPort(text, 7782), oscPort);
    QCOMPARE(readPort(text, 7781), remotePort);
}

void TestCommandLine::numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("closeAfterMs");
    QTest::newRow("whole") << QStringLiteral("3") << true << 3.0 << 3000.0;
    QTest::newRow("fraction") << QStringLiteral("2.5") << true << 2.5 << 2500.0;
    QTest::newRow("zero") << QStringLiteral("0") << true << 0.0 << 0.0;
    // A negative number is a valid number, so ok is true and the value is -1, but as a closing
    // time it counts as 0 ms.
    QTest::newRow("negative") << QStringLiteral("-1") << true << -1.0 << 0.0;
    QTest::newRow("text") << QStringLiteral("soon") << false << 0.0 << 0.0;
    // Text-to-double conversion in Qt accepts "inf" and "nan", so readNumber has to turn them down
    // on top of a successful conversion.
    QTest::newRow("infinite") << QStringLiteral("inf") << false << 0.0 << 0.0;
    QTest::newRow("not a number") << QStringLiteral("nan") << false << 0.0 << 0.0;
}

void TestCommandLine::numbers()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    QFETCH(double, closeAfterMs);
    // Starts at 0, the value the refused rows expect to find afterwards.
    double read = 0;
    QCOMPARE(readNumber(text, &read), ok);
    QCOMPARE(read, value);
    // Takes seconds and gives milliseconds: "2.5" becomes 2500. It has no failure result, so
    // unreadable text gives 0, the same as "0" does.
    QCOMPARE(readCloseAfterMs(text), closeAfterMs);
}

void TestCommandLine::midiBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("badPart");
    // The length is passed because the last byte is zero; without it QByteArray would stop there
    // and hold three bytes instead of four.
    QTest::newRow("pairs and a comma") << QStringLiteral("F3 05,C0 00") << true << QByteArray("\xF3\x05\xC0\x00", 4)
                                       << QString();
    // Runs of spaces, tabs and commas count as one separator. Lower case is accepted, and a single
    // digit makes a whole byte: "7" is 07.
    QTest::newRow("mixed separators") << QStringLiteral(" c0,\t 7 ,, ") << true << QByteArray("\xC0\x07", 2) << QString();
    // Text without a single byte is not an error: ok stays true and the bytes are empty.
    QTest::newRow("only separators") << QStringLiteral(" , ,") << true << QByteArray() << QString();
    // 100 in hex is 256, more than a byte holds. One bad part discards the lot, including the F3
    // that was read before it, so half a message is not handed on.
    QTest::newRow("above FF") << QStringLiteral("F3 100 05") << false << QByteArray() << QStringLiteral("100");
    QTest::newRow("not hex") << QStringLiteral("C0 zz") << false << QByteArray() << QStringLiteral("zz");
    QTest::newRow("negative") << QStringLiteral("-1") << false << QByteArray() << QStringLiteral("-1");
    QTest::newRow("first bad part named") << QStringLiteral("G1 H2") << false << QByteArray() << QStringLiteral("G1");
}

void TestCommandLine::midiBytes()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, badPart);
    const MidiBytes read = readMidiBytes(text);
    QCOMPARE(read.ok, ok);
    QCOMPARE(read.bytes, bytes);
    QCOMPARE(read.badPart, badPart);
}

void TestCommandLine::lengthKeeping_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("before");
    QTest::addColumn<double>("after");
    QTest::addColumn<QString>("message");
    QTest::newRow("fade accepted") << QStringLiteral("fade") << QStringLiteral("250") << 400.0 << 250.0 << QString();
    // 0 is a proper length here and replaces the 400; the refusals start below zero.
    QTest::newRow("hard cut") << QStringLiteral("fade") << QStringLiteral("0") << 400.0 << 0.0 << QString();
    // On a refusal the old value stays, and the message names the option and the length kept, 400
    // ms.
    QTest::newRow("negative fade") << QStringLiteral("fade") << QStringLiteral("-5") << 400.0 << 400.0
                                   << QStringLiteral("--fade wants a length in milliseconds; keeping 400 ms");
    QTest::newRow("warm-up text") << QStringLiteral("camera-warmup") << QStringLiteral("long") << 3000.0 << 3000.0
                                  << QStringLiteral("--camera-warmup wants a length in milliseconds; keeping 3000 ms");
}

void TestCommandLine::lengthKeeping()
{
    QFETCH(QString, option);
    QFETCH(QString, text);
    QFETCH(double, before);
    QFETCH(double, after);
    QFETCH(QString, message);
    // Goes in holding the length in force and comes out either replaced or untouched, so the
    // caller needs no fallback of its own.
    double value = before;
    QString said;
    // The return value and the message go together: true with no message, false with one.
    QCOMPARE(readLengthKeeping(option, text, &value, &said), message.isEmpty());
    QCOMPARE(value, after);
    QCOMPARE(said, message);
}

void TestCommandLine::sendersAndScreens()
{
    // The list is split at commas and empty parts are dropped, but spaces stay, so the second
    // sender keeps its leading blank.
    QCOMPARE(readSenders(QStringLiteral("10.0.0.5, 192.168.1.0/24,,")),
             (QStringList {QStringLiteral("10.0.0.5"), QStringLiteral(" 192.168.1.0/24")}));
    QCOMPARE(readScreen(QStringLiteral("2")), 2);
    // Each negative screen tried here ends as -1, whatever its size, while text that is no number
    // gives screen 0.
    QCOMPARE(readScreen(QStringLiteral("-3")), -1);
    QCOMPARE(readScreen(QStringLiteral("left")), 0);
}

// The class with Q_OBJECT is defined in a .cpp, so the moc output has to be included here, after
// the class, for its meta-object code to be compiled.
KM_TEST(TestCommandLine, "tst_commandline")
#include "tst_commandline.moc"
