/*
 * Checks how a typed "app ..." line becomes a stage command, a complaint or a question for the
 * player. Each row of the main table holds a line and its expected outcome; for a command, the row
 * also holds a JSON envelope, which is turned into a StageCommand and compared field by field with
 * the parsed one. The typed form and the envelope form are thus held to the same meaning. Two
 * smaller tables cover the helpers that cut the rest of a line and read a JSON argument.
 */
#include "kmtest.h"

#include "stage/appverbs.h"
#include "stage/stagejson.h"

#include <QTest>

using km::AppVerbResult;
using km::StageCommand;
using km::StageJson;

namespace {

// The expected texts are written out here instead of being taken from the parser, so any change of
// wording there fails the rows that use them.
const QString Usage = QStringLiteral(
    "app verbs: page NAME [JSON], show, hide, opacity F, reload, restart, state JSON, round open KIND JSON, "
    "round close [ID], control ID [VALUE], score TEAM N (or +N / -N), status, log, say TEXT");
const QString PageName = QStringLiteral("a page name is lower case letters, digits, dots, dashes and underscores");
// Shared by page arguments, state patches and round specs: the text parsed as JSON but was not an
// object. Text that does not parse gets the parser's own complaint instead.
const QString NotObject = QStringLiteral("that JSON has to be an object, like {\"round\":2}");
const QString Opacity = QStringLiteral("app opacity wants a number from 0 to 1");
const QString RoundUsage = QStringLiteral("app round open KIND JSON, or app round close [ID]");
const QString RoundKind = QStringLiteral("a round is a poll, a request or a score");
const QString ControlId = QStringLiteral("a control id is lower case letters, digits and underscores");
const QString ControlValue = QStringLiteral("app control wants a number for its value");
const QString ScoreUsage = QStringLiteral("app score TEAM N, or app score TEAM +N to add");
const QString ScoreNumber = QStringLiteral("app score wants a number");

// What the parser of the same JSON says, so that the complaint can be checked to carry it.
QString parserError(const QByteArray &json)
{
    // Asking the parser keeps the rows independent of its exact wording; they only require that
    // its text is passed on.
    QString error;
    StageJson::parse(json, &error);
    return error;
}

// The command that the same request sent as an envelope from the console would make.
StageCommand fromEnvelope(const QByteArray &envelope)
{
    StageCommand command;
    QString error;
    const bool ok = StageCommand::fromEnvelope(StageJson::parse(envelope), km::SourceStdin, &command, &error);
    // A refused envelope is a mistake in the table, not a failure of the verbs, so it ends the
    // whole program at once and names the envelope.
    if (!ok)
        qFatal("test envelope %s refused: %s", envelope.constData(), qPrintable(error));
    return command;
}

// A failing QCOMPARE returns from this helper only; the test is marked as failed but its caller
// carries on. A field added to StageCommand needs a line here, or a difference in it goes
// unnoticed.
void compareCommands(const StageCommand &got, const StageCommand &want)
{
    QCOMPARE(got.verb, want.verb);
    QCOMPARE(got.verbText, want.verbText);
    QCOMPARE(got.id, want.id);
    QCOMPARE(got.source, want.source);
    QCOMPARE(got.name, want.name);
    QCOMPARE(got.page, want.page);
    QCOMPARE(got.args.toCompactJson(), want.args.toCompactJson());
    // The has... flags are compared as well as the values, because a value left out and a default
    // value can look the same in the field alone.
    QCOMPARE(got.hasArgs, want.hasArgs);
    QCOMPARE(got.hasFade, want.hasFade);
    QCOMPARE(got.value, want.value);
    QCOMPARE(got.on, want.on);
    QCOMPARE(got.hasValue, want.hasValue);
    QCOMPARE(got.valueIsBool, want.valueIsBool);
    QCOMPARE(got.patch.toCompactJson(), want.patch.toCompactJson());
    QCOMPARE(got.hasPatch, want.hasPatch);
    QCOMPARE(got.hasState, want.hasState);
    QCOMPARE(got.controlId, want.controlId);
    QCOMPARE(got.roundKind, want.roundKind);
    QCOMPARE(got.roundSpec.toCompactJson(), want.roundSpec.toCompactJson());
    QCOMPARE(got.hasSpec, want.hasSpec);
    QCOMPARE(got.roundId, want.roundId);
    QCOMPARE(got.team, want.team);
    QCOMPARE(got.text, want.text);
    QCOMPARE(got.level, want.level);
}

const QString Long250 = QString(250, QLatin1Char('w'));

} // namespace

// Qt Test pairs each slot with the one of the same name ending in _data and runs it once per row.
class TestAppVerbs : public QObject {
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void restFrom_data();
    void restFrom();
    void jsonArgument_data();
    void jsonArgument();
};

void TestAppVerbs::lines_data()
{
    QTest::addColumn<QString>("line");
    // "command" (then envelope), "message" (then message), "status", "log", "pages" or "none".
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QByteArray>("envelope");
    QTest::addColumn<QString>("message");

    // The message column stays empty, so these rows also require that a command comes without a
    // complaint.
    auto command = [](const char *name, const QString &line, const QByteArray &envelope) {
        QTest::newRow(name) << line << "command" << envelope << QString();
    };
    auto message = [](const char *name, const QString &line, const QString &text) {
        QTest::newRow(name) << line << "message" << QByteArray() << text;
    };
    // The outcome is the question itself. With "none" the row expects the line to be left
    // unhandled.
    auto ask = [](const char *name, const QString &line, const char *what) {
        QTest::newRow(name) << line << what << QByteArray() << QString();
    };

    message("app alone", "app", Usage);
    message("unknown verb", "app dance", Usage);
    ask("page alone", "app page", "pages");
    command("page", "app page intro", R"({"cmd":"page","page":"intro"})");
    command("page with args", R"(app page intro {"a":1})", R"({"cmd":"page","page":"intro","args":{"a":1}})");
    // Quotes around a whole object are dropped, so this gives the same command as the row above.
    command("page with quoted args", R"(app page intro "{"a":1}")", R"({"cmd":"page","page":"intro","args":{"a":1}})");
    command("page name with dots, dashes and underscores", "app page 2nd.set-b_x",
            R"({"cmd":"page","page":"2nd.set-b_x"})");
    // Verbs ignore letter case, but a page name is refused rather than lowered.
    message("page name in capitals", "app page Intro", PageName);
    message("page args an array", "app page intro [1,2]", NotObject);
    message("page args not JSON", "app page intro {nope",
            QStringLiteral("that is not JSON: ") + parserError("{nope"));
    command("show", "app show", R"({"cmd":"app.visible","value":true})");
    command("first two words case-blind", "APP SHOW", R"({"cmd":"app.visible","value":true})");
    command("hide", "  app   hide  ", R"({"cmd":"app.visible","value":false})");
    command("opacity 1", "app opacity 1", R"({"cmd":"app.opacity","value":1})");
    command("opacity 0", "app opacity 0", R"({"cmd":"app.opacity","value":0})");
    // Words after the number are ignored.
    command("opacity 0.25", "app opacity 0.25 and more", R"({"cmd":"app.opacity","value":0.25})");
    message("opacity 1.01", "app opacity 1.01", Opacity);
    message("opacity below 0", "app opacity -0.1", Opacity);
    message("opacity alone", "app opacity", Opacity);
    message("opacity not a number", "app opacity half", Opacity);
    // NaN is neither below 0 nor above 1, so a plain test for being out of range would let it
    // through; this row requires the refusal.
    message("opacity nan", "app opacity nan", Opacity);
    message("opacity inf", "app opacity inf", Opacity);
    command("reload", "app reload", R"({"cmd":"app.reload"})");
    command("restart", "app restart", R"({"cmd":"app.restart"})");
    command("state", R"(app state {"scores":{"80s":3}})", R"({"cmd":"state.set","patch":{"scores":{"80s":3}}})");
    message("state alone", "app state", QStringLiteral("app state wants a JSON object, like {\"scores\":{\"80s\":3}}"));
    message("state a number", "app state 5", NotObject);
    message("round alone", "app round", RoundUsage);
    message("round other step", "app round dance", RoundUsage);
    message("round open without kind", "app round open",
            QStringLiteral("app round open wants a kind: poll, request or score"));
    message("round open vote", "app round open vote", RoundKind);
    message("round open Vote", "app round open Vote", RoundKind);
    // With no spec typed, the command carries an empty object, just as if {} had been sent.
    command("round OPEN poll", "app round OPEN poll", R"({"cmd":"round.open","kind":"poll","spec":{}})");
    // The kind is lowered, so Score becomes score.
    command("round open Score with spec", R"(app round open Score {"teams":["red","blue"]})",
            R"({"cmd":"round.open","kind":"score","spec":{"teams":["red","blue"]}})");
    command("round open request", "app round open request", R"({"cmd":"round.open","kind":"request","spec":{}})");
    message("round open spec an array", "app round open poll [1]", NotObject);
    command("round close", "app round close", R"({"cmd":"round.close"})");
    // Unlike the kind, a round id keeps its letter case.
    command("round close id as typed", "app round close R-3", R"({"cmd":"round.close","round_id":"R-3"})");
    command("round clear", "app round clear", R"({"cmd":"round.clear"})");
    command("round clear id", "app round CLEAR r-4", R"({"cmd":"round.clear","round_id":"r-4"})");
    command("control", "app control lights", R"({"cmd":"control","control_id":"lights"})");
    command("control with value", "app control fog_2 0.5", R"({"cmd":"control","control_id":"fog_2","value":0.5})");
    message("control alone", "app control", QStringLiteral("app control wants a control id"));
    message("control id in capitals", "app control Lights", ControlId);
    // A control's value has to be a number; "on" is not read as true.
    message("control value a word", "app control lights on", ControlValue);
    message("control value nan", "app control lights nan", ControlValue);
    message("control value inf", "app control lights -inf", ControlValue);
    // The sign picks the verb: +2 and -2 add to the score, while a bare 2.5 sets it. A score can
    // therefore not be set to a negative number this way, since -2 means take two away.
    command("score add", "app score red +2", R"({"cmd":"score.add","team":"red","delta":2})");
    command("score take away", "app score red -2", R"({"cmd":"score.add","team":"red","delta":-2})");
    command("score set", "app score Red 2.5", R"({"cmd":"score.set","team":"Red","value":2.5})");
    message("score without number", "app score red", ScoreUsage);
    message("score alone", "app score", ScoreUsage);
    message("score a word", "app score red x", ScoreNumber);
    message("score nan", "app score red nan", ScoreNumber);
    // The plus sign points to adding, and the number is still checked for being finite.
    message("score +inf", "app score red +inf", ScoreNumber);
    ask("status", "app status", "status");
    ask("status, APP in capitals", "APP status", "status");
    ask("log", "app LOG", "log");
    // Everything after "say" is kept as typed, including the double space.
    command("say", "app say the  band is late", R"({"cmd":"log","text":"the  band is late"})");
    // Quotes are dropped only around an object, so these stay part of the text.
    command("say keeps quotes", R"(app say "hello")", R"({"cmd":"log","text":"\"hello\""})");
    // The full 250 characters have to arrive uncut.
    command("say 250 characters", QStringLiteral("app say ") + Long250,
            QByteArray(R"({"cmd":"log","text":")") + Long250.toLatin1() + R"("})");
    message("say nothing", "app say   ", QStringLiteral("app say wants something to say"));
    // Words are split at spaces only, so this line is one word that is not "app" and stays
    // unhandled.
    ask("tab is no separator", "app\tshow", "none");
    ask("a player command", "play", "none");
    ask("a word that starts with app", "apple show", "none");
    ask("empty line", "", "none");
}

void TestAppVerbs::lines()
{
    QFETCH(QString, line);
    QFETCH(QString, outcome);
    QFETCH(QByteArray, envelope);
    QFETCH(QString, message);

    const AppVerbResult result = km::parseAppVerbs(line);
    QCOMPARE(result.handled, outcome != QLatin1String("none"));
    QCOMPARE(result.hasCommand, outcome == QLatin1String("command"));
    // Compared for every outcome, so commands, questions and unhandled lines must all leave the
    // message empty.
    QCOMPARE(result.message, message);
    QCOMPARE(result.askStatus, outcome == QLatin1String("status"));
    QCOMPARE(result.askLog, outcome == QLatin1String("log"));
    QCOMPARE(result.askPages, outcome == QLatin1String("pages"));
    // Only command rows carry an envelope to compare with.
    if (result.hasCommand) {
        compareCommands(result.command, fromEnvelope(envelope));
        QCOMPARE(result.command.source, km::SourceStdin);
    }
}

void TestAppVerbs::restFrom_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");

    // Two words are skipped and the outer spaces go, but the spacing between the remaining words
    // stays.
    QTest::newRow("from word 2") << "  app say  two  words  " << 2 << "two  words";
    QTest::newRow("as many words as n") << "app say" << 2 << "";
    QTest::newRow("quoted object unwrapped") << R"(app state "{"a":1}")" << 2 << R"({"a":1})";
    QTest::newRow("quoted text without a brace kept") << R"(app say "hi there")" << 2 << R"("hi there")";
    // A single quote is both the first and the last character, so removing a pair needs a length
    // check first.
    QTest::newRow("a lone quote kept") << R"(app say ")" << 2 << R"(")";
}

void TestAppVerbs::restFrom()
{
    QFETCH(QString, line);
    QFETCH(int, n);
    QFETCH(QString, expected);
    QCOMPARE(km::restFrom(line, n), expected);
}

void TestAppVerbs::jsonArgument_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");

    QTest::newRow("object") << R"({"round":2})" << true << "";
    QTest::newRow("array") << "[1,2]" << false << QString(NotObject);
    QTest::newRow("string") << R"("x")" << false << QString(NotObject);
    QTest::newRow("not JSON") << "{round" << false << QStringLiteral("that is not JSON: ") + parserError("{round");
    // Empty text is an error here, not an empty object.
    QTest::newRow("empty") << "" << false << QStringLiteral("that is not JSON: ") + parserError("");
}

void TestAppVerbs::jsonArgument()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, message);

    StageJson value;
    QString said;
    QCOMPARE(km::parseJsonArgument(text, &value, &said), ok);
    QCOMPARE(said, message);
    // The accepted row is already in compact form, so it must come back byte for byte. The
    // expected complaints are built with the same parser, so an empty parser text would pass the
    // comparison above; the ending is checked to catch that.
    if (ok)
        QCOMPARE(value.toCompactJson(), text.toUtf8());
    else
        QVERIFY(!said.endsWith(QLatin1String(": "))); // the parser's text is there
}

// A Q_OBJECT class declared in a source file needs moc's output included after it, as done below.
KM_TEST(TestAppVerbs, "tst_appverbs")
#include "tst_appverbs.moc"
