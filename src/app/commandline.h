#pragma once
// The player's command line: one positional show path and the 51 named options, read with
// Qt's parser, plus the small reading rules that start-up applies to their values.

#include <QByteArray>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

class QCoreApplication;

namespace km {

// Where the audience session goes when --stage-relay is not given.
inline constexpr char kDefaultRelayServer[] = "https://relay.kelmarra.live";

class CommandLine {
public:
    CommandLine();

    // Help prints and ends the process with 0; an unknown option or a valued option without
    // its value prints the parser's error and ends it with 1.
    void process(const QCoreApplication &app);
    // For tests: parses without ending the process.
    bool parse(const QStringList &arguments, QString *error);

    bool isSet(const QString &name) const { return m_parser.isSet(name); }
    QString value(const QString &name) const { return m_parser.value(name); }
    QStringList positionalArguments() const { return m_parser.positionalArguments(); }
    QString helpText() const { return m_parser.helpText(); }
    QStringList optionNames() const;

private:
    QCommandLineParser m_parser;
};

// "Kelmarra player 1.4.0 (opens shows up to format 1)"
QString bannerLine();
// The three lines of --version, the last naming the Qt run time in use.
QStringList versionLines();
QString usageMessage();

// A decimal integer; text that is no number, or does not fit 32 bits, reads as 0.
int readInteger(const QString &text);
// A decimal number; false for text that is no finite number.
bool readNumber(const QString &text, double *value);
// Frames a second: the integer clamped to 1..250.
int readFps(const QString &text);
// A port: the integer when it lies in 1..65535, else the fallback.
int readPort(const QString &text, int fallback);
// --video-screen: the screen number, -1 (the last screen) when negative.
int readScreen(const QString &text);
// --stage-osc-from: comma-separated senders, empty parts dropped, parts kept as given.
QStringList readSenders(const QString &text);
// --camera-seconds: the auto-close time in milliseconds, 0 (wait for Escape) unless above 0.
double readCloseAfterMs(const QString &text);

struct MidiBytes {
    bool ok = true;
    QByteArray bytes;
    QString badPart; // the first part that is no hex byte
};
// --midi-bytes: split on blanks and commas; every part a hexadecimal number of at most FF.
MidiBytes readMidiBytes(const QString &text);

// A length in milliseconds (--fade, --camera-warmup): accepted when it reads and is 0 or
// more; otherwise *value stays and *message says which value is kept.
bool readLengthKeeping(const QString &option, const QString &text, double *value, QString *message);

} // namespace km
