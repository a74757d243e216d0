/*
 * Declares the player's options in one table, feeds that table to Qt's parser, and turns option
 * values into numbers, lists and bytes. CommandLine's constructor registers each row, so parsing,
 * the help text and optionNames() all follow the same table. The parser hands values back as plain
 * strings; the free read functions below convert them and settle what bad text means. Most of
 * these fall back quietly to a usable value, while readNumber, readMidiBytes and readLengthKeeping
 * report the failure to their caller.
 */
#include "commandline.h"

#include "platform/playerversion.h"
#include "show/showtexts.h"

#include "stage/remote/stagecontrolsetup.h"
#include "stage/stageinputsetup.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace km {

namespace {

// One row of the option table. Apart from description, the pointers must not be null: the
// constructor reads the first character of valueName, and of defaultValue when there is a value
// name, to see whether the text is empty.
struct OptionSpec {
    // The first name is the one that optionNames() returns and runTimeDescription() compares with;
    // the others are aliases, such as V for version.
    QStringList names;
    // Empty for a plain flag. Text here makes the option demand a value and is shown as its
    // placeholder in the help.
    const char *valueName;
    // Looked at only when valueName is not empty. An empty default is not registered, so value()
    // then gives an empty string for an option that was not used.
    const char *defaultValue;
    const char *description; // null: built at run time (runTimeDescription)
};

// The options in the order --help lists them.
const OptionSpec kOptions[] = {
    {{"version", "V"}, "", "", "Print the player version and the highest show format it can open, then exit."},
    {{"song"}, "N", "", "Arm the song with this select number (see --list). Default: the first song."},
    {{"output"}, "name", "null", "Where the DMX goes: artnet, dmxusb, or null."},
    {{"line"}, "K", "", "Output line index (see --list)."},
    {{"output-ip"}, "x.y.z.w", "", "Art-Net unicast destination (default: the line's broadcast address)."},
    {{"autoplay"}, "", "", "Start the armed song immediately."},
    {{"exit-after"}, "MS", "", "Quit after this many milliseconds."},
    {{"list"}, "", "", "Print the songs and the detected output lines, then exit."},
    {{"fps"}, "N", "40", "Frames per second on the wire (default 40)."},
    {{"midi-list"}, "", "", "Print the detected MIDI input lines, then exit."},
    {{"midi-line"}, "K", "", "Take triggers from MIDI input line K (see --midi-list)."},
    {{"midi-port"}, "NAME", "", "Take triggers from the first MIDI input line whose name contains NAME (case-insensitive)."},
    {{"midi-bytes"}, "HEX", "", "Feed raw MIDI bytes (hex, e.g. \"F3 05 C0 00\") straight into the trigger decoder at startup, as if they had arrived on the cable. For testing a show on a machine with no MIDI interface."},
    {{"stage-fresh"}, "", "", "Start the stage app's state from scratch instead of resuming tonight's saved document."},
    {{"stage-state"}, "FOLDER", "", "Keep the stage app's state document in this folder instead of the usual one. For tests and for a show that travels on a stick."},
    {{"engine-dir"}, "FOLDER", "", "Look for the stage app's web engine pack in this folder before the usual two places."},
    {{"no-stage-remote"}, "", "", "Do not serve the stage app's LAN remote. The App panel, the console and the MIDI control map still drive the show."},
    {{"stage-remote-port"}, "N", "", nullptr},
    {{"stage-remote-root"}, "FOLDER", "", "Serve the remote web app out of this folder instead of the one compiled into the player. For working on the remote without rebuilding."},
    {{"stage-pair"}, "ROLE", "", "Print a pairing URL for the LAN remote, one per address, and a QR beside it. ROLE is operator or band. The link lives 120 s and pairs one phone; start again for the next. The URL carries a device secret: treat it like one."},
    {{"stage-pair-qr"}, "FILE", "", "Write the pairing QR of --stage-pair to this PNG."},
    {{"stage-osc"}, "N", "", nullptr},
    {{"stage-osc-from"}, "LIST", "", "Accept OSC only from these senders: addresses or CIDRs, separated by commas."},
    {{"stage-osc-interface"}, "ADDRESS", "", "Take OSC on this interface address only."},
    {{"stage-relay"}, "URL", "", nullptr},
    {{"stage-relay-token"}, "TOKEN", "", "The signed in account's token, for the audience session. Treat it like a password."},
    {{"stage-relay-pin"}, "PIN", "", "The six digit operator PIN a cloud remote signs in with. Only for a show whose stage app asks for votes+remote."},
    {{"dev"}, "", "", "Allow the developer-only options. Nothing on a stage needs this."},
    {{"web-devtools"}, "", "", "Open the stage app's developer tools in a second window. Needs --dev."},
    {{"video"}, "", "", "Play the songs' video cues on an output window (H.264 MP4, via libmpv)."},
    {{"video-screen"}, "N", "", "Fullscreen the video on screen N (default: the last screen)."},
    {{"video-windowed"}, "", "", "Show the video in a small window instead of fullscreen (testing)."},
    {{"video-stats"}, "", "", "Print what the wall is doing once a second: the frame rate it is achieving, how many layers are up, what compositing costs and how many frames missed the display's beat."},
    {{"preview"}, "", "", "Say on screen that this run is a preview being driven by Ostrabell. It changes nothing about how the show plays; it names the window and prints one line, so a player standing open at a gig is never mistaken for a preview or the other way round."},
    {{"gl-es"}, "", "", "Draw the wall with OpenGL ES instead of desktop OpenGL. A machine that cannot give us desktop 3.3 core (a Raspberry Pi) takes this road by itself; this forces it, which is how it is tested."},
    {{"splash"}, "FILE", "", "The picture that holds the wall between clips: a still image or a video. Beats the band profile's and the show's own."},
    {{"fade"}, "MS", "", "Default fade between pictures, in milliseconds (0 = hard cut). Clips that carry their own fade keep it."},
    {{"overlay"}, "FILE", "", "The picture that sits OVER everything all night: a PNG with a transparent background, or a clip. Beats the band profile's, and keeps the rest of its settings."},
    {{"overlay-key"}, "MODE", "", "How the overlay's transparency is made: alpha (the file's own), matte (key a flat background colour out), or none."},
    {{"overlay-colour"}, "COLOUR", "", "The background colour a matte overlay keys out, as #RRGGBB or a plain colour name. Naming one turns the matte on."},
    {{"overlay-placement"}, "SPOT", "", "Where the overlay sits: full_frame (the whole wall, letterboxed) or top_left, top_right, bottom_left, bottom_right for a corner bug. The same names the band profile uses."},
    {{"band"}, "ID", "", "Play tonight as this band profile (see --bands)."},
    {{"bands"}, "", "", "Print the band profiles on this machine, then exit."},
    {{"band-config"}, "FILE", "", "Read band profiles from this file instead of the usual one."},
    {{"cameras"}, "", "", "Print the cameras this machine can see, and the names tonight's band has for them, then exit."},
    {{"camera-test"}, "NAME", "", "Put one camera on the screen so you can check aim and focus before the doors open. Takes a camera name, a device name, or the number --cameras printed. Escape closes it."},
    {{"camera-seconds"}, "N", "0", "Close the camera preview by itself after this many seconds (0 = wait for Escape)."},
    {{"camera-warmup"}, "MS", "3000", "How long before a camera cue its camera is opened, in milliseconds. Raise it for a camera that is slow to wake up; 0 opens it at the cue itself."},
    {{"ui"}, "", "", "Put the on-stage screens up: pick tonight's band, check the lights and the MIDI, and walk the show by hand. Without this the player is exactly what it always was, and runs with no display at all."},
    {{"ui-page"}, "NAME", "", "Which screen opens first: shows, tonight, lights, running, remote or settings."},
    {{"setup"}, "FILE", "", "Keep the on-stage setup in this file instead of the usual one, so a laptop that plays for two bands can have one each. Read at startup and written when the Tonight screen is applied."},
};

// The descriptions that name a default kept elsewhere.
QString runTimeDescription(const QString &option)
{
    // Compared without the leading dashes, as the names stand in the table.
    if (option == QLatin1String("stage-remote-port"))
        return QStringLiteral("Serve the LAN remote from this port instead of %1. Nine ports above it are tried if it "
                              "is taken.")
            .arg(kStageRemotePort);
    if (option == QLatin1String("stage-osc"))
        return QStringLiteral("Take OSC for the stage app on this UDP port (%1 by default). Off unless this is given, "
                              "and it needs --stage-osc-from or --stage-osc-interface.")
            .arg(kStageOscPort);
    // Reached by stage-relay, the one remaining row with a null description. Another null row
    // needs its own branch above this, or the help would show the relay text for it.
    return QStringLiteral("Open the stage app's audience session against this server (") + QLatin1String(kDefaultRelayServer)
        + QStringLiteral(" by default). Needs --stage-relay-token, and a show whose stage app asks for votes.");
}

} // namespace

// Builds the parser from kOptions in table order, which is also the order of the help. A new
// option needs a row in the table and no change here, unless its description is null.
CommandLine::CommandLine()
{
    m_parser.setApplicationDescription(QStringLiteral("Kelmarra player: runs a Ostrabell light show bundle."));
    // Help is Qt's own option, which process() acts on by itself. Version is an ordinary row of
    // the table instead, so the parser merely records it and the caller has to test
    // isSet("version").
    m_parser.addHelpOption();
    m_parser.addPositionalArgument(QStringLiteral("show"),
                                   QStringLiteral("The show: a .obshow file, or a show folder (bundle.json + assets)."),
                                   QString());
    for (const OptionSpec &spec : kOptions) {
        QCommandLineOption option(spec.names);
        option.setDescription(spec.description ? QString::fromUtf8(spec.description) : runTimeDescription(spec.names.first()));
        // An option without a value name is a switch to Qt: it takes no value, so a default would
        // mean nothing and is not considered.
        if (*spec.valueName) {
            option.setValueName(QString::fromUtf8(spec.valueName));
            if (*spec.defaultValue)
                option.setDefaultValue(QString::fromUtf8(spec.defaultValue));
        }
        // Names have to be unique across the whole table, aliases and Qt's help names included,
        // because addOption refuses an option whose name is already registered.
        m_parser.addOption(option);
    }
}

void CommandLine::process(const QCoreApplication &app) { m_parser.process(app); }

bool CommandLine::parse(const QStringList &arguments, QString *error)
{
    const bool ok = m_parser.parse(arguments);
    // Written on success too, as an empty string, so a message left from an earlier call does not
    // linger.
    if (error)
        *error = ok ? QString() : m_parser.errorText();
    return ok;
}

// Gives the first name of each row, in table order: "version" is listed but "V" is not. Help is
// absent, since it does not come from the table.
QStringList CommandLine::optionNames() const
{
    QStringList names;
    for (const OptionSpec &spec : kOptions)
        names << spec.names.first();
    return names;
}

QString bannerLine()
{
    return QStringLiteral("Kelmarra player %1 (opens shows up to format %2)")
        .arg(QLatin1String(kPlayerVersion))
        .arg(bundleFormatMax);
}

QStringList versionLines()
{
    return {QStringLiteral("kelmarra-player %1").arg(QLatin1String(kPlayerVersion)),
            QStringLiteral("bundle_format_max %1").arg(bundleFormatMax),
            QStringLiteral("qt %1").arg(QLatin1String(qVersion()))};
}

QString usageMessage()
{
    return QStringLiteral("usage: kelmarra-player <show> [options]. The show is a .obshow file or a show folder. Try --help.");
}

// Base 10 is fixed, so "010" is ten and "0x10" is no number. Failure and a typed 0 look the same
// to the caller, and each reader built on this decides what 0 means for it.
int readInteger(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// Writes *value only on success, so a caller can load its default first. The text is read by C
// locale rules whatever the system's language: "1.5" is accepted and "1,5" is not.
bool readNumber(const QString &text, double *value)
{
    bool ok = false;
    const double number = text.toDouble(&ok);
    // "inf" and "nan" read as numbers in Qt; no length or count of ours can be either.
    if (!ok || !std::isfinite(number))
        return false;
    *value = number;
    return true;
}

// Text that is no number reads as 0 and is raised to 1, so "abc" gives 1 and "300" gives 250. The
// usual 40 comes from the option's default in the table, not from here.
int readFps(const QString &text) { return qBound(1, readInteger(text), 250); }

// Unreadable text becomes 0, which lies below the range, so it takes the same way out as a number
// that is too large: "abc" and "70000" both give the fallback, while "9000" gives 9000.
int readPort(const QString &text, int fallback)
{
    const int port = readInteger(text);
    return port >= 1 && port <= 65535 ? port : fallback;
}

// Every negative number becomes -1, so "-3" asks for the last screen. Empty or unreadable text
// reads as 0 and names screen 0, which is not the same request.
int readScreen(const QString &text)
{
    const int screen = readInteger(text);
    return screen < 0 ? -1 : screen;
}

QStringList readSenders(const QString &text) { return text.split(QLatin1Char(','), Qt::SkipEmptyParts); }

// Fractions count, so "2.5" gives 2500. Negative numbers, "nan" and plain words all end as 0,
// which leaves the preview open until Escape.
double readCloseAfterMs(const QString &text)
{
    double seconds = 0;
    if (!readNumber(text, &seconds) || seconds <= 0)
        return 0;
    return seconds * 1000.0;
}

// All or nothing: either every part becomes one byte or the result holds no bytes and names the
// first bad part. "F3 05 C0 00" gives four bytes; "F3 1FF" stops at 1FF, which is 511 and above
// 255. Empty text is not an error and gives ok with no bytes.
MidiBytes readMidiBytes(const QString &text)
{
    // The plus makes a run of blanks and commas one separator, so "F3, 05" is two parts. Being
    // static, the pattern is built once and shared by later calls.
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    MidiBytes result;
    const QStringList parts = text.split(separators, Qt::SkipEmptyParts);
    result.bytes.reserve(parts.size());
    for (const QString &part : parts) {
        bool ok = false;
        // Each part is one number, not a string of digit pairs: "F305" is 62213 and is refused, so
        // bytes need a separator between them. A single digit such as "5" is accepted.
        const uint value = part.toUInt(&ok, 16);
        if (!ok || value > 0xFF) {
            result.ok = false;
            result.badPart = part;
            // Drops the bytes read before the bad part, so half a message cannot be fed to the
            // decoder by mistake.
            result.bytes.clear();
            return result;
        }
        // Where char is signed, values from 80 hex up turn negative here, but the eight bits stay
        // the same.
        result.bytes.append(static_cast<char>(value));
    }
    return result;
}

// On entry *value must already hold the setting in force, because it is both what stays on failure
// and what the message quotes. With 500 in it, "--fade -5" leaves 500 and reports "keeping 500
// ms"; "--fade 0" is accepted and stores 0.
bool readLengthKeeping(const QString &option, const QString &text, double *value, QString *message)
{
    // Read into a local first, since readNumber would accept a negative number and write it over
    // the setting before the sign is checked.
    double ms = 0;
    if (readNumber(text, &ms) && ms >= 0) {
        *value = ms;
        return true;
    }
    if (message)
        *message = QString::asprintf("--%s wants a length in milliseconds; keeping %.0f ms", qPrintable(option), *value);
    return false;
}

} // namespace km
