#pragma once
// One checked command to the stage app, built by every surface (screens, MIDI, phones, OSC,
// the cloud relay, the console, the app's own pages) and by the bus itself, and handed to the
// bus by value. fromEnvelope is the one place where a JSON envelope becomes a command or a
// refusal code. Everything here is a pure function of its arguments, safe on any thread.

#include "stage/stagejson.h"

#include <QMetaType>
#include <QString>

#include <cstdint>

namespace km {

enum StageSource : std::int32_t {
    SourcePanel = 0,
    SourceMidi = 1,
    SourceLan = 2,
    SourceOsc = 3,
    SourceCloud = 4,
    SourceStdin = 5,
    SourceApp = 6,
    SourceCue = 7,
    SourceTrigger = 8,
    SourceBackstop = 9,
    SourcePlayer = 10,
    SourceVote = 11,
};

// "player" for a number outside the table.
QString stageSourceName(int source);
// Exact match; "lan" (2) when none.
StageSource stageSourceFromName(const QString &name);

// Refusal codes, answered in the "err" member of an "ack" event.
namespace StageError {
inline constexpr char Unknown[] = "err.unknown";
inline constexpr char Args[] = "err.args";
inline constexpr char NoPage[] = "err.no_page";
inline constexpr char Reserved[] = "err.reserved";
inline constexpr char TooBig[] = "err.too_big";
inline constexpr char Version[] = "err.version";
inline constexpr char Busy[] = "err.busy";
inline constexpr char Rate[] = "err.rate";
inline constexpr char NoApp[] = "err.no_app";
inline constexpr char Control[] = "err.control";
} // namespace StageError

class StageCommand {
public:
    enum Verb : std::int32_t {
        NoVerb = 0,
        Page = 1,
        AppVisible = 2,
        AppOpacity = 3,
        AppReload = 4,
        AppRestart = 5,
        StateSet = 6,
        StateReplace = 7,
        Control = 8,
        RoundOpen = 9,
        RoundClose = 10,
        RoundClear = 11,
        ScoreSet = 12,
        ScoreAdd = 13,
        SongMark = 14,
        ShowStart = 15,
        ShowStop = 16,
        ShowArm = 17,
        ShowCue = 18,
        Log = 19,
        Ping = 20,
        Hello = 21,
    };

    Verb verb = NoVerb;
    QString verbText;
    QString id;
    StageSource source = SourcePlayer;
    QString name;
    // The paired device that sent it, when a device did: rate limits and recent ids are kept
    // per device, as many phones may carry one name. Never read from an envelope.
    QString deviceId;
    // When a surface on another thread handed the command to the bus, in ms on
    // km::monotonicEpochMs(); 0 when nobody did. The bus counts a command against the rate
    // limits at this time: counted when the "stage" thread gets round to it, commands sent
    // properly apart bunch behind any stall of that thread and the last of them are refused.
    // Never read from an envelope.
    qint64 handedMs = 0;
    QString page;
    StageJson args;
    bool hasArgs = false;
    double fadeInMs = 0.0;
    bool hasFade = false;
    double value = 0.0;
    bool on = false;
    bool hasValue = false;
    bool valueIsBool = false;
    StageJson patch;
    bool hasPatch = false;
    StageJson state;
    bool hasState = false;
    QString controlId;
    QString roundKind;
    StageJson roundSpec;
    bool hasSpec = false;
    QString roundId;
    QString team;
    QString songId;
    bool played = false;
    std::int32_t songSelect = 0;
    std::int32_t cueIndex = 0;
    QString text;
    QString level = QStringLiteral("info");
    QString nonce;
    QString role;

    // The longest page name; a longer one is refused with "err.args".
    static constexpr int MaxPageNameLength = 64;

    // True and *command filled (a non-empty *error cleared); or false, *command untouched and
    // *error set to "err.version" (an envelope of a newer protocol) or "err.args" (anything
    // else wrong, a non-finite number included).
    static bool fromEnvelope(const StageJson &envelope, StageSource source, StageCommand *command,
                             QString *error = nullptr);
    // A message from the app's pages, as the web engine passes it on, reshaped into the
    // envelope that fromEnvelope takes: the page's object under "message" (the whole message
    // when that is not an object), with its verb from "cmd", else from "t", written as "cmd".
    // The verb "state.resync" is the page asking for the whole state, not a command.
    static StageJson envelopeFromPage(const StageJson &message);
    // The activity log's one-line text.
    static QString describe(const StageCommand &command);
    static QString verbName(int verb);
    static Verb verbFromName(const QString &name);
    static bool isOnceOnly(int verb);
    static bool isPageName(const QString &text);
    static bool isControlId(const QString &text);
};

} // namespace km

Q_DECLARE_METATYPE(km::StageCommand)
