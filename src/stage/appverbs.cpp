/*
 * Parses one typed console line into an AppVerbResult. parseAppVerbs splits the line into words,
 * matches the second one and calls the helper for that verb; the helper either builds a command
 * through commandOf or numberCommand, or returns a complaint. Verbs that take JSON or free text go
 * back to the whole line through restFrom, because splitting would lose the spacing, and JSON then
 * goes through parseJsonArgument. A failed argument discards the command built so far, so a result
 * carries a command or a message, not both.
 */
#include "appverbs.h"

#include "stage/stagejson.h"

#include <QStringList>

#include <cmath>

namespace km {

namespace {

const QChar Blank = QLatin1Char(' ');

// Only the space separates words: a tab inside the line stays part of a word. restFrom counts
// words the same way, and the two must agree or the JSON would be cut at the wrong place.
QStringList wordsOf(const QString &line) { return line.trimmed().split(Blank, Qt::SkipEmptyParts); }

// QString::toDouble takes "nan" and "inf"; neither is a number anyone can mean here, and
// either would leave the state unwritable as JSON.
bool finiteNumber(const QString &text, double *number)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    // The output is written only on success, so a caller can preset it with a default.
    if (!ok || !std::isfinite(value))
        return false;
    *number = value;
    return true;
}

QString usageLine()
{
    return QStringLiteral("app verbs: page NAME [JSON], show, hide, opacity F, reload, restart, state JSON, "
                          "round open KIND JSON, round close [ID], control ID [VALUE], score TEAM N (or +N / -N), "
                          "status, log, say TEXT");
}

QString roundUsage() { return QStringLiteral("app round open KIND JSON, or app round close [ID]"); }

// Counts as handled although nothing is submitted: the line was an "app" line, only a wrong one.
AppVerbResult complaint(const QString &message)
{
    AppVerbResult result;
    result.handled = true;
    result.message = message;
    return result;
}

// The common start of each command built here. Callers add the verb's own fields and set the
// matching flag, such as hasArgs or hasValue, for what they filled in.
AppVerbResult commandOf(StageCommand::Verb verb)
{
    AppVerbResult result;
    result.handled = true;
    result.hasCommand = true;
    result.command.verb = verb;
    result.command.verbText = StageCommand::verbName(verb);
    result.command.source = SourceStdin;
    return result;
}

AppVerbResult numberCommand(StageCommand::Verb verb, double value)
{
    AppVerbResult result = commandOf(verb);
    result.command.value = value;
    result.command.hasValue = true;
    return result;
}

// The answer is in `on`, and valueIsBool marks it as such; the numeric `value` is not set here.
AppVerbResult visible(bool on)
{
    AppVerbResult result = commandOf(StageCommand::AppVisible);
    result.command.on = on;
    result.command.hasValue = true;
    result.command.valueIsBool = true;
    return result;
}

AppVerbResult page(const QString &line, const QStringList &words)
{
    // "app page" without a name is a question, not a mistake: it asks for the pages to be listed.
    if (words.size() < 3) {
        AppVerbResult result;
        result.handled = true;
        result.askPages = true;
        return result;
    }
    if (!StageCommand::isPageName(words[2]))
        return complaint(QStringLiteral("a page name is lower case letters, digits, dots, dashes and underscores"));
    AppVerbResult result = commandOf(StageCommand::Page);
    result.command.page = words[2];
    // Words count from 0, so in: app page scores {"round": 2} the JSON starts at word 3. It may
    // contain spaces, which is why it is taken from the line and not from words[3].
    const QString json = restFrom(line, 3);
    if (!json.isEmpty()) {
        QString message;
        if (!parseJsonArgument(json, &result.command.args, &message))
            return complaint(message);
        result.command.hasArgs = true;
    }
    return result;
}

AppVerbResult state(const QString &line)
{
    const QString json = restFrom(line, 2);
    if (json.isEmpty())
        return complaint(QStringLiteral("app state wants a JSON object, like {\"scores\":{\"80s\":3}}"));
    AppVerbResult result = commandOf(StageCommand::StateSet);
    QString message;
    // On failure the message is returned alone and the half-built command is dropped with its
    // patch.
    if (!parseJsonArgument(json, &result.command.patch, &message))
        return complaint(message);
    result.command.hasPatch = true;
    return result;
}

AppVerbResult round(const QString &line, const QStringList &words)
{
    if (words.size() < 3)
        return complaint(roundUsage());
    // Step and kind are compared in lower case, so "app ROUND Open Poll" works; a round id further
    // on is kept as typed.
    const QString step = words[2].toLower();
    if (step == QLatin1String("open")) {
        if (words.size() < 4)
            return complaint(QStringLiteral("app round open wants a kind: poll, request or score"));
        const QString kind = words[3].toLower();
        if (kind != QLatin1String("poll") && kind != QLatin1String("request") && kind != QLatin1String("score"))
            return complaint(QStringLiteral("a round is a poll, a request or a score"));
        AppVerbResult result = commandOf(StageCommand::RoundOpen);
        result.command.roundKind = kind;
        // Starts as an empty object, so that a round opened without JSON still carries a spec and
        // hasSpec below holds in both cases.
        result.command.roundSpec = StageJson::makeObject();
        const QString json = restFrom(line, 4);
        if (!json.isEmpty()) {
            QString message;
            if (!parseJsonArgument(json, &result.command.roundSpec, &message))
                return complaint(message);
        }
        result.command.hasSpec = true;
        return result;
    }
    if (step == QLatin1String("close") || step == QLatin1String("clear")) {
        AppVerbResult result =
            commandOf(step == QLatin1String("close") ? StageCommand::RoundClose : StageCommand::RoundClear);
        // Without an id roundId keeps its default, and the command names no particular round.
        if (words.size() > 3)
            result.command.roundId = words[3];
        return result;
    }
    return complaint(roundUsage());
}

AppVerbResult control(const QStringList &words)
{
    if (words.size() < 3)
        return complaint(QStringLiteral("app control wants a control id"));
    if (!StageCommand::isControlId(words[2]))
        return complaint(QStringLiteral("a control id is lower case letters, digits and underscores"));
    // A control named without a value sends 1: "app control fader" gives 1, "app control fader
    // 0.5" gives 0.5.
    double value = 1;
    if (words.size() > 3 && !finiteNumber(words[3], &value))
        return complaint(QStringLiteral("app control wants a number for its value"));
    AppVerbResult result = numberCommand(StageCommand::Control, value);
    result.command.controlId = words[2];
    return result;
}

AppVerbResult score(const QStringList &words)
{
    if (words.size() < 4)
        return complaint(QStringLiteral("app score TEAM N, or app score TEAM +N to add"));
    double number = 0;
    if (!finiteNumber(words[3], &number))
        return complaint(QStringLiteral("app score wants a number"));
    // The sign picks the verb, and the number keeps it. "7" sets the score to 7, "+2" adds 2 and
    // "-3" adds -3, so a negative total cannot be set directly from here.
    const bool add = words[3].startsWith(QLatin1Char('+')) || words[3].startsWith(QLatin1Char('-'));
    AppVerbResult result = numberCommand(add ? StageCommand::ScoreAdd : StageCommand::ScoreSet, number);
    result.command.team = words[2];
    return result;
}

AppVerbResult say(const QString &line)
{
    const QString text = restFrom(line, 2);
    if (text.isEmpty())
        return complaint(QStringLiteral("app say wants something to say"));
    AppVerbResult result = commandOf(StageCommand::Log);
    // Cuts the text at 200 UTF-16 units; the rest is dropped without a complaint.
    result.command.text = text.left(200);
    result.command.level = QStringLiteral("info");
    return result;
}

} // namespace

// Walks the trimmed line past n words and the spaces after each, leaving the remaining text with
// its inner spacing intact. For "app say  two  words" and n = 2 it returns "two  words" with both
// inner spaces.
QString restFrom(const QString &line, int n)
{
    const QString trimmed = line.trimmed();
    // Rejects a negative n and a line that is too short, so the walk below has a word to stop at.
    if (n < 0 || wordsOf(trimmed).size() <= n)
        return QString();
    qsizetype at = 0;
    const qsizetype length = trimmed.size();
    while (at < length && trimmed[at] == Blank)
        ++at;
    for (int word = 0; word < n; ++word) {
        while (at < length && trimmed[at] != Blank)
            ++at;
        while (at < length && trimmed[at] == Blank)
            ++at;
    }
    QString rest = trimmed.mid(at).trimmed();
    // The quotes go only when a brace is inside: "{}" in quotes comes back as {}, while app say
    // "hello" keeps its quotes. Only the outer pair is removed; escapes inside are not touched.
    if (rest.size() >= 2 && rest.startsWith(QLatin1Char('"')) && rest.endsWith(QLatin1Char('"'))
        && rest.contains(QLatin1Char('{')))
        rest = rest.mid(1, rest.size() - 2);
    return rest;
}

bool parseJsonArgument(const QString &text, StageJson *value, QString *message)
{
    QString error;
    StageJson parsed = StageJson::parse(text.toUtf8(), &error);
    QString said;
    // An unparsable text and a valid value of the wrong kind, such as [1] or 5, get different
    // sentences. An empty `said` means success.
    if (parsed.kind == StageJson::Undefined)
        said = QStringLiteral("that is not JSON: %1").arg(error);
    else if (parsed.kind != StageJson::Object)
        said = QStringLiteral("that JSON has to be an object, like {\"round\":2}");
    if (message)
        *message = said;
    if (!said.isEmpty())
        return false;
    // Reached only for an object, so a refused text leaves the caller's value as it was.
    if (value)
        *value = std::move(parsed);
    return true;
}

AppVerbResult parseAppVerbs(const QString &line)
{
    const QStringList words = wordsOf(line);
    // Returns with handled false, which tells the caller that the line is not an "app" line; every
    // later return has handled true.
    if (words.isEmpty() || words[0].toLower() != QLatin1String("app"))
        return AppVerbResult();
    if (words.size() < 2)
        return complaint(usageLine());

    // Only the verb is lowered. Page names, control ids and team names stay as typed, so an
    // upper-case letter in them still counts.
    const QString verb = words[1].toLower();
    AppVerbResult asked;
    asked.handled = true;
    if (verb == QLatin1String("page"))
        return page(line, words);
    if (verb == QLatin1String("show"))
        return visible(true);
    if (verb == QLatin1String("hide"))
        return visible(false);
    if (verb == QLatin1String("opacity")) {
        double opacity = 0;
        // The word count comes first, since words[2] may not exist. Values outside 0 to 1 are
        // refused, not clamped: 1.5 gives a complaint.
        if (words.size() < 3 || !finiteNumber(words[2], &opacity) || opacity < 0 || opacity > 1)
            return complaint(QStringLiteral("app opacity wants a number from 0 to 1"));
        return numberCommand(StageCommand::AppOpacity, opacity);
    }
    if (verb == QLatin1String("reload"))
        return commandOf(StageCommand::AppReload);
    if (verb == QLatin1String("restart"))
        return commandOf(StageCommand::AppRestart);
    if (verb == QLatin1String("state"))
        return state(line);
    if (verb == QLatin1String("round"))
        return round(line, words);
    if (verb == QLatin1String("control"))
        return control(words);
    if (verb == QLatin1String("score"))
        return score(words);
    if (verb == QLatin1String("status")) {
        asked.askStatus = true;
        return asked;
    }
    if (verb == QLatin1String("log")) {
        asked.askLog = true;
        return asked;
    }
    if (verb == QLatin1String("say"))
        return say(line);
    return complaint(usageLine());
}

} // namespace km
