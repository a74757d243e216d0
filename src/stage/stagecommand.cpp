/*
 * Checks JSON envelopes and turns them into StageCommand values, and turns commands back into
 * short text for the log. fromEnvelope tests the version, reads the members shared by the verbs,
 * then lets readVerbMembers check those of the one verb; messages from the app's pages are first
 * reshaped by envelopeFromPage. An unknown verb is not refused here: it comes out as NoVerb with
 * its text kept, for the receiver to answer. Two name tables tie the wire names to the enum
 * numbers in the header, so their order must match it.
 */
#include "stage/stagecommand.h"

#include <QLocale>

#include <cmath>

namespace km {

namespace {

// Verb n stands at index n - 1, since NoVerb is 0 and has no name: "page" is verb 1 at index 0,
// "hello" is verb 21 at index 20. A verb added to the enum needs its name at the matching place,
// or the names after it shift.
const char *const kVerbNames[] = {
    "page", "app.visible", "app.opacity", "app.reload", "app.restart", "state.set", "state.replace",
    "control", "round.open", "round.close", "round.clear", "score.set", "score.add", "song.mark",
    "show.start", "show.stop", "show.arm", "show.cue", "log", "ping", "hello",
};
constexpr int kVerbCount = int(sizeof kVerbNames / sizeof kVerbNames[0]);

// Indexed by the StageSource number itself, without the offset of the verb table: "panel" is 0,
// "vote" is 11.
const char *const kSourceNames[] = {
    "panel", "midi", "lan", "osc", "cloud", "stdin", "app", "cue", "trigger", "backstop", "player", "vote",
};
constexpr int kSourceCount = int(sizeof kSourceNames / sizeof kSourceNames[0]);

QString textOf(const StageJson &envelope, const char *key)
{
    return envelope.value(QLatin1String(key)).toString();
}

// A Number that can be written back and summed: OSC builds envelopes from raw floats.
bool finiteNumber(const StageJson &value, double *out)
{
    // NaN and the infinities also have the kind Number, so the kind alone is not enough. *out is
    // written only after both tests.
    if (value.kind != StageJson::Number || !std::isfinite(value.number))
        return false;
    *out = value.number;
    return true;
}

// The fewest digits that read back as the same double, so 0.1 is logged as 0.1 and not with a tail
// of rounding digits.
QString shortest(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Plain ASCII on purpose of the name rules below: QChar's own letter tests would also accept
// accented and non-Latin letters.
bool isLowerOrDigit(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// Fills the verb's own fields; false refuses with "err.args".
bool readVerbMembers(const StageJson &envelope, StageCommand &command)
{
    // A refusal can leave some members already filled. That does no harm because fromEnvelope
    // passes in a local command and drops it.
    switch (command.verb) {
    case StageCommand::Page: {
        command.page = textOf(envelope, "page");
        // Only emptiness and length are tested here; whether the show has such a page is decided
        // in StageBus::setPage.
        if (command.page.isEmpty() || command.page.size() > StageCommand::MaxPageNameLength)
            return false;
        // A missing fade leaves hasFade false, and the bus then picks its own time. A fade of 0 is
        // valid and different from none: it asks for an immediate change.
        if (envelope.contains(QStringLiteral("fade_in_ms"))) {
            double fade = 0.0;
            if (!finiteNumber(envelope.value(QStringLiteral("fade_in_ms")), &fade) || fade < 0.0)
                return false;
            command.fadeInMs = fade;
            command.hasFade = true;
        }
        return true;
    }
    case StageCommand::AppVisible: {
        const StageJson &value = envelope.value(QStringLiteral("value"));
        if (value.kind != StageJson::Bool)
            return false;
        command.on = value.boolValue;
        command.hasValue = true;
        command.valueIsBool = true;
        return true;
    }
    case StageCommand::AppOpacity: {
        double value = 0.0;
        // Values out of range are refused, not clamped: 1.2 is an error, not full opacity.
        if (!finiteNumber(envelope.value(QStringLiteral("value")), &value) || value < 0.0 || value > 1.0)
            return false;
        command.value = value;
        command.hasValue = true;
        return true;
    }
    case StageCommand::StateSet: {
        const StageJson &patch = envelope.value(QStringLiteral("patch"));
        if (patch.kind != StageJson::Object)
            return false;
        command.patch = patch;
        command.hasPatch = true;
        return true;
    }
    case StageCommand::StateReplace: {
        const StageJson &state = envelope.value(QStringLiteral("state"));
        if (state.kind != StageJson::Object)
            return false;
        command.state = state;
        command.hasState = true;
        return true;
    }
    case StageCommand::Control: {
        // control_id wins whenever it is present. If it is there but empty, the command is refused
        // without a look at the id in args.
        if (envelope.contains(QStringLiteral("control_id")))
            command.controlId = textOf(envelope, "control_id");
        else if (command.hasArgs && command.args.contains(QStringLiteral("id")))
            command.controlId = command.args.value(QStringLiteral("id")).toString();
        if (!StageCommand::isControlId(command.controlId))
            return false;
        const StageJson &value = envelope.value(QStringLiteral("value"));
        // A bool is also stored as 1.0 or 0.0, so code that reads only the number, such as
        // describe, still has a value to show.
        if (value.kind == StageJson::Bool) {
            command.on = value.boolValue;
            command.value = value.boolValue ? 1.0 : 0.0;
            command.valueIsBool = true;
        } else if (value.kind == StageJson::Number) {
            if (!finiteNumber(value, &command.value))
                return false;
        } else if (value.kind == StageJson::Undefined) {
            // No value at all counts as a plain press and is sent as the number 1. An explicit
            // null is not the same and is refused below, as are strings, arrays and objects.
            command.value = 1.0;
        } else {
            return false;
        }
        command.hasValue = true;
        return true;
    }
    case StageCommand::RoundOpen: {
        // The kind must be one of three, but of the spec only its being an object is checked; its
        // contents pass through unread.
        command.roundKind = textOf(envelope, "kind");
        if (command.roundKind != QLatin1String("poll") && command.roundKind != QLatin1String("request")
            && command.roundKind != QLatin1String("score"))
            return false;
        const StageJson &spec = envelope.value(QStringLiteral("spec"));
        if (spec.kind != StageJson::Object)
            return false;
        command.roundSpec = spec;
        command.hasSpec = true;
        return true;
    }
    case StageCommand::RoundClose:
    case StageCommand::RoundClear:
        // May be empty: StageBus::closeRound then takes the open round.
        command.roundId = textOf(envelope, "round_id");
        return true;
    case StageCommand::ScoreSet:
    case StageCommand::ScoreAdd: {
        command.team = textOf(envelope, "team");
        if (command.team.isEmpty() || command.team.size() > 64)
            return false;
        // The two verbs use different member names on the wire, but both numbers land in
        // command.value; the verb alone tells a new score from a change to it.
        const char *key = command.verb == StageCommand::ScoreSet ? "value" : "delta";
        if (!finiteNumber(envelope.value(QLatin1String(key)), &command.value))
            return false;
        command.hasValue = true;
        return true;
    }
    case StageCommand::SongMark: {
        command.songId = textOf(envelope, "song_id");
        const StageJson &played = envelope.value(QStringLiteral("played"));
        if (command.songId.isEmpty() || played.kind != StageJson::Bool)
            return false;
        command.played = played.boolValue;
        return true;
    }
    case StageCommand::ShowArm: {
        const StageJson &select = envelope.value(QStringLiteral("song_select"));
        if (select.kind != StageJson::Number)
            return false;
        command.songSelect = select.toInt();
        return true;
    }
    case StageCommand::ShowCue: {
        const StageJson &index = envelope.value(QStringLiteral("index"));
        if (index.kind != StageJson::Number)
            return false;
        command.cueIndex = index.toInt();
        return true;
    }
    case StageCommand::Log:
        // Overlong text is cut, not refused, and a level other than "warn" becomes "info", so a
        // log line never fails for its contents.
        command.text = textOf(envelope, "text").left(200);
        command.level = textOf(envelope, "level") == QLatin1String("warn") ? QStringLiteral("warn")
                                                                         : QStringLiteral("info");
        return true;
    case StageCommand::Ping:
        command.nonce = textOf(envelope, "nonce").left(64);
        return true;
    case StageCommand::Hello:
        command.role = textOf(envelope, "role");
        command.name = textOf(envelope, "name").left(64);
        return true;
    // Reached by the verbs without members of their own, such as show.start, and by NoVerb, which
    // must pass so that fromEnvelope can hand it on.
    default:
        return true;
    }
}

} // namespace

QString stageSourceName(int source)
{
    if (source < 0 || source >= kSourceCount)
        return QStringLiteral("player");
    return QLatin1String(kSourceNames[source]);
}

StageSource stageSourceFromName(const QString &name)
{
    for (int i = 0; i < kSourceCount; ++i) {
        if (name == QLatin1String(kSourceNames[i]))
            return StageSource(i);
    }
    return SourceLan;
}

// For example, a message holding {"t":"ping"} under "message" comes back as
// {"t":"ping","cmd":"ping"}. With neither member set, cmd is empty and fromEnvelope later yields
// NoVerb.
StageJson StageCommand::envelopeFromPage(const StageJson &message)
{
    const StageJson &nested = message.value(QStringLiteral("message"));
    // A copy, since cmd is written into it below and the caller's message is const.
    StageJson envelope = nested.isObject() ? nested : message;
    QString verb = envelope.value(QStringLiteral("cmd")).toString();
    if (verb.isEmpty())
        verb = envelope.value(QStringLiteral("t")).toString();
    envelope.insert(QStringLiteral("cmd"), StageJson(verb));
    return envelope;
}

bool StageCommand::fromEnvelope(const StageJson &envelope, StageSource source, StageCommand *command, QString *error)
{
    const auto refuse = [error](const char *code) {
        if (error)
            *error = QLatin1String(code);
        return false;
    };
    if (envelope.kind != StageJson::Object)
        return refuse(StageError::Args);
    // A missing version, or one that is not a number, is accepted like version 1; only a number of
    // 2 or more is refused.
    const StageJson &version = envelope.value(QStringLiteral("v"));
    if (version.kind == StageJson::Number && version.toInt() >= 2)
        return refuse(StageError::Version);

    // Built aside and moved out only after the last check, which is what keeps the caller's
    // command intact on a refusal.
    StageCommand made;
    made.source = source;
    made.verbText = textOf(envelope, "cmd");
    made.verb = verbFromName(made.verbText);
    made.id = textOf(envelope, "id").left(64);
    // Must be read before readVerbMembers, because a control may take its id from args. Args of
    // another type are ignored, not refused.
    const StageJson &args = envelope.value(QStringLiteral("args"));
    if (args.kind == StageJson::Object) {
        made.args = args;
        made.hasArgs = true;
    }
    if (!readVerbMembers(envelope, made))
        return refuse(StageError::Args);

    *command = std::move(made);
    if (error && !error->isEmpty())
        error->clear();
    return true;
}

// The switch has no default, so compilers can warn when a new verb has no text here. The empty
// string at the end is only for numbers outside the enum.
QString StageCommand::describe(const StageCommand &command)
{
    switch (command.verb) {
    case NoVerb:
        // Shows the sender's own word, as NoVerb has no entry in the name table.
        return QStringLiteral("unknown command \"%1\"").arg(command.verbText);
    case Page:
        // Both values go into a single arg call, so a "%1" inside the page's JSON is printed as it
        // stands. Chained calls would treat it as a place to fill.
        if (command.hasArgs && !command.args.members.isEmpty())
            return QStringLiteral("page %1 %2").arg(command.page, QString::fromUtf8(command.args.toCompactJson()));
        return QStringLiteral("page %1").arg(command.page);
    case AppVisible:
        return QStringLiteral("app.visible %1").arg(command.on ? QStringLiteral("true") : QStringLiteral("false"));
    case AppOpacity:
        return QStringLiteral("app.opacity %1").arg(shortest(command.value));
    case StateSet:
        return QStringLiteral("state.set %1").arg(QString::fromUtf8(command.patch.toCompactJson()));
    case StateReplace:
        return QStringLiteral("state.replace");
    case Control:
        return QStringLiteral("control %1 %2").arg(command.controlId, shortest(command.value));
    case RoundOpen:
        return QStringLiteral("round.open %1 %2")
            .arg(command.roundKind, QString::fromUtf8(command.roundSpec.toCompactJson()));
    case RoundClose:
    case RoundClear: {
        const QString head = verbName(command.verb);
        return command.roundId.isEmpty() ? head : head + QLatin1Char(' ') + command.roundId;
    }
    case ScoreSet:
        return QStringLiteral("score.set %1 %2").arg(command.team, shortest(command.value));
    case ScoreAdd:
        // A plus sign sets a change apart from a score in the log: 5 reads "+5", while -2 brings
        // its own minus.
        return QStringLiteral("score.add %1 %2%3")
            .arg(command.team, command.value >= 0.0 ? QStringLiteral("+") : QString(), shortest(command.value));
    case SongMark:
        return QStringLiteral("song.mark %1 %2")
            .arg(command.songId, command.played ? QStringLiteral("played") : QStringLiteral("unplayed"));
    case ShowArm:
        return QStringLiteral("show.arm %1").arg(command.songSelect);
    case ShowCue:
        return QStringLiteral("show.cue %1").arg(command.cueIndex);
    case Log:
        return command.text;
    case AppReload:
    case AppRestart:
    case ShowStart:
    case ShowStop:
    case Ping:
    case Hello:
        return verbName(command.verb);
    }
    return QString();
}

// The reverse of verbFromName: the numbers 1 to 21 have names, while 0 and anything beyond the
// table give an empty string.
QString StageCommand::verbName(int verb)
{
    if (verb < 1 || verb > kVerbCount)
        return QString();
    return QLatin1String(kVerbNames[verb - 1]);
}

StageCommand::Verb StageCommand::verbFromName(const QString &name)
{
    for (int i = 0; i < kVerbCount; ++i) {
        if (name == QLatin1String(kVerbNames[i]))
            return Verb(i + 1);
    }
    return NoVerb;
}

// The verbs for which a repeat counts again: score.add of 5 sent twice adds 10, while score.set of
// 5 sent twice still leaves 5.
bool StageCommand::isOnceOnly(int verb)
{
    return verb == Control || verb == ScoreAdd;
}

// The first character must be a letter or digit, so ".." and "-main" fail while "main.2" passes.
// The empty test has to come first, because at(0) needs a character to read.
bool StageCommand::isPageName(const QString &text)
{
    if (text.isEmpty() || text.size() > MaxPageNameLength || !isLowerOrDigit(text.at(0)))
        return false;
    for (const QChar c : text) {
        if (!isLowerOrDigit(c) && c != QLatin1Char('_') && c != QLatin1Char('-') && c != QLatin1Char('.'))
            return false;
    }
    return true;
}

// Narrower than a page name: at most 32 characters, with no hyphen or dot. An underscore may come
// first.
bool StageCommand::isControlId(const QString &text)
{
    if (text.isEmpty() || text.size() > 32)
        return false;
    for (const QChar c : text) {
        if (!isLowerOrDigit(c) && c != QLatin1Char('_'))
            return false;
    }
    return true;
}

} // namespace km
