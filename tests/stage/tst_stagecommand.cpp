/*
 * Feeds JSON envelopes to the StageCommand parser and checks the outcome: the refusal code, the
 * parsed fields or the one-line description. Most tests are tables, where a _data slot builds rows
 * of envelope and expectation and its partner runs once for each row. Page messages are tested one
 * step earlier, at the reshaping that produces an envelope, and are compared as JSON without being
 * parsed into a command. The remaining tests check the lookups between numbers and names, the name
 * rules, meta-type registration, and that a refused envelope leaves an already filled command
 * alone. No state is shared between tests, since each row makes its own command.
 */
#include "kmtest.h"

#include "stage/stagecommand.h"
#include "stage/stagemetatypes.h"

#include <QTest>

#include <limits>

using km::StageCommand;
using km::StageJson;

namespace {

StageJson J(const char *text)
{
    return StageJson::parse(QByteArray(text));
}

// JSON text has no literal for infinity or NaN, so such a number can't be written into a row's
// text. The envelope is parsed without it and the member is added to the resulting value.
StageJson withNumber(const char *envelope, const char *key, double value)
{
    StageJson made = J(envelope);
    made.insert(QLatin1String(key), StageJson(value));
    return made;
}

} // namespace

class TestStageCommand : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name: it runs refusals_data() first, then calls refusals() once
    // for each row. Renaming one of a pair without the other breaks that link.
    void refusals_data();
    void refusals();
    void accepts_data();
    void accepts();
    void describe_data();
    void describe();
    void refusalLeavesCommand();
    void tables();
    void names_data();
    void names();
    void pageMessages_data();
    void pageMessages();
    void registeredByName();
};

// What the web engine passes on from a page, reshaped into an envelope; the expected envelopes
// are written out as JSON, member order as the value keeps it.
void TestStageCommand::pageMessages_data()
{
    // The column names and types have to match the QFETCH lines in pageMessages(), because the
    // lookup happens at run time by name.
    QTest::addColumn<StageJson>("message");
    QTest::addColumn<StageJson>("envelope");
    // An object under "message" becomes the envelope on its own; the outer frame, including its
    // "t" of "bus", is dropped.
    QTest::newRow("nested with cmd") << J(R"({"t": "bus", "message": {"cmd": "page", "page": "vote"}})")
                                     << J(R"({"cmd": "page", "page": "vote"})");
    // Without a "cmd" the verb is copied from "t", and "t" itself stays in place, so the new
    // member comes last.
    QTest::newRow("nested, verb in t") << J(R"({"t": "bus", "message": {"t": "page", "page": "vote"}})")
                                       << J(R"({"t": "page", "page": "vote", "cmd": "page"})");
    QTest::newRow("cmd wins over t") << J(R"({"t": "bus", "message": {"t": "ping", "cmd": "show.start"}})")
                                     << J(R"({"t": "ping", "cmd": "show.start"})");
    // An empty "cmd" counts as missing. It is overwritten where it stands, which is why "cmd"
    // still comes before "t" in the expected text.
    QTest::newRow("empty cmd falls to t") << J(R"({"t": "bus", "message": {"cmd": "", "t": "ping"}})")
                                          << J(R"({"cmd": "ping", "t": "ping"})");
    QTest::newRow("flat: the frame's own t") << J(R"({"t": "bus", "cmd": "page", "page": "vote"})")
                                             << J(R"({"t": "bus", "cmd": "page", "page": "vote"})");
    // With no "message" the frame itself is the envelope, so its own "t" supplies the verb, here
    // "bus".
    QTest::newRow("bare bus") << J(R"({"t": "bus"})") << J(R"({"t": "bus", "cmd": "bus"})");
    // An array isn't unwrapped: the frame stays the envelope and keeps "message" as an ordinary
    // member.
    QTest::newRow("message not an object") << J(R"({"t": "bus", "message": [1]})")
                                           << J(R"({"t": "bus", "message": [1], "cmd": "bus"})");
    QTest::newRow("resync") << J(R"({"t": "bus", "message": {"t": "state.resync"}})")
                            << J(R"({"t": "state.resync", "cmd": "state.resync"})");
    // A "cmd" of the wrong type, with no "t" to fall back on, ends as an empty string and not as
    // the digit 5.
    QTest::newRow("verb a number") << J(R"({"t": "bus", "message": {"cmd": 5}})") << J(R"({"cmd": ""})");
}

void TestStageCommand::pageMessages()
{
    QFETCH(StageJson, message);
    QFETCH(StageJson, envelope);
    const StageJson made = StageCommand::envelopeFromPage(message);
    // Comparing the compact text makes member order count, so a "cmd" added in a different
    // position fails the row.
    QCOMPARE(made.toCompactJson(), envelope.toCompactJson());
}

void TestStageCommand::refusals_data()
{
    QTest::addColumn<StageJson>("envelope");
    QTest::addColumn<QString>("code");
    const QString args = QStringLiteral("err.args");
    const QString version = QStringLiteral("err.version");
    // An envelope has to be an object. An array, a string and a default-constructed value all give
    // the argument error.
    QTest::newRow("array") << J("[1]") << args;
    QTest::newRow("string") << J(R"("page")") << args;
    QTest::newRow("undefined") << StageJson() << args;
    QTest::newRow("v 2") << J(R"({"v": 2, "cmd": "ping"})") << version;
    // Both things are wrong here, the version and the missing page. Expecting err.version fixes
    // the order: the version is judged before the verb's own fields.
    QTest::newRow("v 2 with a bad page") << J(R"({"v": 2, "cmd": "page"})") << version;
    // 1.5 is refused while 1.4 passes in accepts_data(), which fits rounding to the nearest whole
    // number: 1.5 becomes 2 and 1.4 becomes 1.
    QTest::newRow("v 1.5") << J(R"({"v": 1.5, "cmd": "ping"})") << version;
    QTest::newRow("page without page") << J(R"({"cmd": "page"})") << args;
    QTest::newRow("empty page") << J(R"({"cmd": "page", "page": ""})") << args;
    QTest::newRow("page as number") << J(R"({"cmd": "page", "page": 3})") << args;
    // One character over the limit; describe_data() shows a name of 64 being accepted. The
    // temporary byte array lives until the end of the statement, so constData() stays valid while
    // J() copies it.
    QTest::newRow("page name of 65") << J((QByteArray(R"({"cmd": "page", "page": ")") + QByteArray(65, 'a') + "\"}").constData())
                                     << args;
    // Zero is the lowest fade allowed, as the "fade 0" row in accepts_data() shows.
    QTest::newRow("negative fade") << J(R"({"cmd": "page", "page": "a", "fade_in_ms": -1})") << args;
    QTest::newRow("fade as string") << J(R"({"cmd": "page", "page": "a", "fade_in_ms": "5"})") << args;
    QTest::newRow("infinite fade") << withNumber(R"({"cmd": "page", "page": "a"})", "fade_in_ms",
                                                  std::numeric_limits<double>::infinity()) << args;
    // The value must be a real JSON boolean; 1 isn't converted to true.
    QTest::newRow("visible as number") << J(R"({"cmd": "app.visible", "value": 1})") << args;
    // The range is 0 to 1 with both ends included: accepts_data() takes exactly 0 and exactly 1.
    QTest::newRow("opacity 1.0001") << J(R"({"cmd": "app.opacity", "value": 1.0001})") << args;
    QTest::newRow("opacity -0.1") << J(R"({"cmd": "app.opacity", "value": -0.1})") << args;
    // NaN compares false with both bounds, so a plain "below 0 or above 1" test would let it
    // through. This row demands that it be refused as well.
    QTest::newRow("opacity nan") << withNumber(R"({"cmd": "app.opacity"})", "value", std::nan("")) << args;
    QTest::newRow("state.set of array") << J(R"({"cmd": "state.set", "patch": [1]})") << args;
    QTest::newRow("state.replace without state") << J(R"({"cmd": "state.replace"})") << args;
    // The args hold a usable id, yet the command is refused: args.id stands in for an absent
    // control_id, not for one of the wrong type.
    QTest::newRow("control_id a number") << J(R"({"cmd": "control", "control_id": 5, "args": {"id": "go"}})") << args;
    QTest::newRow("control_id capital") << J(R"({"cmd": "control", "control_id": "Go"})") << args;
    // Control ids end at 32 characters, half of what a page name may have.
    QTest::newRow("control_id 33") << J(R"({"cmd": "control", "control_id": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})")
                                   << args;
    QTest::newRow("control without id") << J(R"({"cmd": "control"})") << args;
    QTest::newRow("control value string") << J(R"({"cmd": "control", "control_id": "go", "value": "1"})") << args;
    QTest::newRow("control value nan") << withNumber(R"({"cmd": "control", "control_id": "go"})", "value",
                                                      std::nan("")) << args;
    // Opening a round needs both a kind and a spec; this row lacks the spec, and the next has a
    // spec but a kind with a capital.
    QTest::newRow("round without spec") << J(R"({"cmd": "round.open", "kind": "poll"})") << args;
    QTest::newRow("round kind Poll") << J(R"({"cmd": "round.open", "kind": "Poll", "spec": {}})") << args;
    QTest::newRow("team of 65") << J(R"({"cmd": "score.add", "delta": 1, "team": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})")
                                << args;
    QTest::newRow("empty team") << J(R"({"cmd": "score.set", "team": "", "value": 1})") << args;
    QTest::newRow("score.set without value") << J(R"({"cmd": "score.set", "team": "red"})") << args;
    // The two score verbs read different members, score.set "value" and score.add "delta", and
    // neither stands in for the other.
    QTest::newRow("score.add with value not delta") << J(R"({"cmd": "score.add", "team": "red", "value": 1})") << args;
    QTest::newRow("score.add infinite delta") << withNumber(R"({"cmd": "score.add", "team": "red"})", "delta",
                                                             std::numeric_limits<double>::infinity()) << args;
    QTest::newRow("score.set nan value") << withNumber(R"({"cmd": "score.set", "team": "red"})", "value",
                                                        std::nan("")) << args;
    // "played" has no default, so leaving it out is refused and not read as false.
    QTest::newRow("song.mark without played") << J(R"({"cmd": "song.mark", "song_id": "s1"})") << args;
    QTest::newRow("song.mark empty id") << J(R"({"cmd": "song.mark", "song_id": "", "played": true})") << args;
    // Numeric text isn't converted to a number.
    QTest::newRow("show.arm string") << J(R"({"cmd": "show.arm", "song_select": "3"})") << args;
    QTest::newRow("show.cue missing") << J(R"({"cmd": "show.cue"})") << args;
}

void TestStageCommand::refusals()
{
    QFETCH(StageJson, envelope);
    QFETCH(QString, code);
    StageCommand command;
    QString error;
    QVERIFY(!StageCommand::fromEnvelope(envelope, km::SourceLan, &command, &error));
    QCOMPARE(error, code);
}

void TestStageCommand::accepts_data()
{
    QTest::addColumn<StageJson>("envelope");
    // Verbs are written as plain numbers, so renumbering the enum fails these rows even if the
    // names still match.
    QTest::addColumn<int>("verb");
    // Names the part of the command that accepts() turns into text and compares with "expected".
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");
    QTest::newRow("v 1.4") << J(R"({"v": 1.4, "cmd": "ping"})") << 20 << "verb" << "ping";
    // A version given as a string isn't held against the command, although the number 2 is
    // refused.
    QTest::newRow("v string 2") << J(R"({"v": "2", "cmd": "ping"})") << 20 << "verb" << "ping";
    QTest::newRow("no v") << J(R"({"cmd": "show.start"})") << 15 << "verb" << "show.start";
    // An unknown verb is still accepted: it parses as verb 0 and verbText keeps the spelling
    // received. Verb names are case-sensitive, so "Page" isn't "page".
    QTest::newRow("Page capital") << J(R"({"cmd": "Page", "page": "a"})") << 0 << "verbText" << "Page";
    // An id that is too long is cut, not refused: of these 70 characters the first 64 remain,
    // ending in 0123.
    QTest::newRow("id cut to 64") << J(R"({"cmd": "ping", "id": "0123456789012345678901234567890123456789012345678901234567890123456789"})")
                                  << 20 << "id" << "0123456789012345678901234567890123456789012345678901234567890123";
    QTest::newRow("id a number") << J(R"({"cmd": "ping", "id": 12})") << 20 << "id" << "";
    // The text is fadeInMs followed by hasFade. A fade of 0 gives "0 1" and an absent one "0 0",
    // so the flag is what tells the two apart.
    QTest::newRow("fade 0") << J(R"({"cmd": "page", "page": "intro", "fade_in_ms": 0})") << 1 << "fade" << "0 1";
    QTest::newRow("page without fade") << J(R"({"cmd": "page", "page": "intro"})") << 1 << "fade" << "0 0";
    QTest::newRow("opacity 0") << J(R"({"cmd": "app.opacity", "value": 0})") << 3 << "value" << "0";
    QTest::newRow("opacity 1") << J(R"({"cmd": "app.opacity", "value": 1})") << 3 << "value" << "1";
    // The three digits are on, hasValue and valueIsBool, so an explicit false still counts as a
    // value given.
    QTest::newRow("visible") << J(R"({"cmd": "app.visible", "value": false})") << 2 << "on" << "0 1 1";
    // The id comes from args when control_id is absent. With no value sent, value ends up as 1 and
    // isn't marked as a boolean.
    QTest::newRow("control from args") << J(R"({"cmd": "control", "args": {"id": "go"}})") << 8 << "control"
                                       << "go 1 0";
    // A boolean is stored as a number too: false becomes 0, with valueIsBool set so that it can be
    // told from a sent 0.
    QTest::newRow("control bool") << J(R"({"cmd": "control", "control_id": "btn_1", "value": false})") << 8
                                  << "control" << "btn_1 0 1";
    // Control values aren't confined to 0 to 1 as opacity is.
    QTest::newRow("control number") << J(R"({"cmd": "control", "control_id": "fader", "value": -40})") << 8
                                    << "control" << "fader -40 0";
    QTest::newRow("round.close no id") << J(R"({"cmd": "round.close"})") << 10 << "roundId" << "";
    QTest::newRow("round.clear id") << J(R"({"cmd": "round.clear", "round_id": "r-000001"})") << 11 << "roundId"
                                    << "r-000001";
    QTest::newRow("score.add") << J(R"({"cmd": "score.add", "team": "red", "delta": -2})") << 13 << "value" << "-2";
    // Fractions are rounded, not truncated: 2.5 selects 3.
    QTest::newRow("show.arm rounds") << J(R"({"cmd": "show.arm", "song_select": 2.5})") << 17 << "select" << "3";
    // A level that isn't recognised falls back to "info" and doesn't refuse the command; the match
    // is case-sensitive.
    QTest::newRow("log WARN") << J(R"({"cmd": "log", "text": "hi", "level": "WARN"})") << 19 << "level" << "info";
    QTest::newRow("log warn") << J(R"({"cmd": "log", "level": "warn"})") << 19 << "level" << "warn";
    // The role isn't held to the rules for page names or control ids, as the space in it shows.
    QTest::newRow("hello") << J(R"({"cmd": "hello", "role": "x y", "name": "phone"})") << 21 << "hello"
                           << "x y/phone";
    // Args that aren't an object are ignored: the command is accepted with hasArgs false.
    QTest::newRow("args not object") << J(R"({"cmd": "ping", "args": [1]})") << 20 << "args" << "0";
    QTest::newRow("args object") << J(R"({"cmd": "ping", "args": {"k": 1}})") << 20 << "args" << "1";
}

void TestStageCommand::accepts()
{
    QFETCH(StageJson, envelope);
    QFETCH(int, verb);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    StageCommand command;
    // Starting with text in the error shows that a successful parse clears it, and doesn't merely
    // leave it untouched.
    QString error = QStringLiteral("left over");
    QVERIFY(StageCommand::fromEnvelope(envelope, km::SourceOsc, &command, &error));
    QVERIFY(error.isEmpty());
    QCOMPARE(int(command.verb), verb);
    QCOMPARE(command.source, km::SourceOsc);
    QString got;
    // Each field name used in accepts_data() needs a branch here. The value branch adds " unset"
    // when hasValue is false, so an expected "0" also proves that a value was given.
    if (field == QLatin1String("verb"))
        got = StageCommand::verbName(command.verb);
    else if (field == QLatin1String("verbText"))
        got = command.verbText;
    else if (field == QLatin1String("id"))
        got = command.id;
    else if (field == QLatin1String("fade"))
        got = QStringLiteral("%1 %2").arg(command.fadeInMs).arg(int(command.hasFade));
    else if (field == QLatin1String("value"))
        got = QString::number(command.value) + (command.hasValue ? QString() : QStringLiteral(" unset"));
    else if (field == QLatin1String("on"))
        got = QStringLiteral("%1 %2 %3").arg(int(command.on)).arg(int(command.hasValue)).arg(int(command.valueIsBool));
    else if (field == QLatin1String("control"))
        got = QStringLiteral("%1 %2 %3").arg(command.controlId).arg(command.value).arg(int(command.valueIsBool));
    else if (field == QLatin1String("roundId"))
        got = command.roundId;
    else if (field == QLatin1String("select"))
        got = QString::number(command.songSelect);
    else if (field == QLatin1String("level"))
        got = command.level;
    else if (field == QLatin1String("hello"))
        got = command.role + QLatin1Char('/') + command.name;
    else if (field == QLatin1String("args"))
        got = QString::number(int(command.hasArgs));
    QCOMPARE(got, expected);
}

void TestStageCommand::describe_data()
{
    QTest::addColumn<StageJson>("envelope");
    QTest::addColumn<QString>("text");
    // The quoted text is the verb as it was received, since verb 0 has no name of its own.
    QTest::newRow("unknown") << J(R"({"cmd": "Page", "page": "a"})") << "unknown command \"Page\"";
    QTest::newRow("page") << J(R"({"cmd": "page", "page": "intro"})") << "page intro";
    QTest::newRow("page name of 64") << J((QByteArray(R"({"cmd": "page", "page": ")") + QByteArray(64, 'a') + "\"}").constData())
                                     << "page " + QString(64, QLatin1Char('a'));
    // Empty args leave no trace in the description; the next row shows filled args appended as
    // compact JSON.
    QTest::newRow("page empty args") << J(R"({"cmd": "page", "page": "intro", "args": {}})") << "page intro";
    QTest::newRow("page args") << J(R"({"cmd": "page", "page": "intro", "args": {"a": [1, "x"]}})")
                               << "page intro {\"a\":[1,\"x\"]}";
    QTest::newRow("visible") << J(R"({"cmd": "app.visible", "value": true})") << "app.visible true";
    QTest::newRow("opacity") << J(R"({"cmd": "app.opacity", "value": 0.5})") << "app.opacity 0.5";
    QTest::newRow("state.set") << J(R"({"cmd": "state.set", "patch": {"a": null}})") << "state.set {\"a\":null}";
    // The new state is left out of the text, whereas state.set above prints its patch.
    QTest::newRow("state.replace") << J(R"({"cmd": "state.replace", "state": {"a": 1}})") << "state.replace";
    QTest::newRow("control") << J(R"({"cmd": "control", "control_id": "go", "value": 0.25})") << "control go 0.25";
    QTest::newRow("round.open") << J(R"({"cmd": "round.open", "kind": "poll", "spec": {"q": "?"}})")
                                << "round.open poll {\"q\":\"?\"}";
    QTest::newRow("round.close") << J(R"({"cmd": "round.close"})") << "round.close";
    QTest::newRow("round.clear id") << J(R"({"cmd": "round.clear", "round_id": "r-000002"})")
                                    << "round.clear r-000002";
    QTest::newRow("score.set") << J(R"({"cmd": "score.set", "team": "blue", "value": 3})") << "score.set blue 3";
    QTest::newRow("score.add -2") << J(R"({"cmd": "score.add", "team": "red", "delta": -2})") << "score.add red -2";
    QTest::newRow("score.add 3") << J(R"({"cmd": "score.add", "team": "red", "delta": 3})") << "score.add red +3";
    // A delta carries an explicit plus unless it is negative, zero included, which sets it apart
    // from the absolute score printed by score.set.
    QTest::newRow("score.add 0") << J(R"({"cmd": "score.add", "team": "red", "delta": 0})") << "score.add red +0";
    QTest::newRow("song.mark") << J(R"({"cmd": "song.mark", "song_id": "s1", "played": false})")
                               << "song.mark s1 unplayed";
    QTest::newRow("show.arm") << J(R"({"cmd": "show.arm", "song_select": 7})") << "show.arm 7";
    QTest::newRow("show.cue") << J(R"({"cmd": "show.cue", "index": 2})") << "show.cue 2";
    // A log command is described by its text alone, without the verb in front.
    QTest::newRow("log") << J(R"({"cmd": "log", "text": "hello there"})") << "hello there";
    QTest::newRow("ping") << J(R"({"cmd": "ping", "nonce": "n"})") << "ping";
    QTest::newRow("hello") << J(R"({"cmd": "hello"})") << "hello";
    QTest::newRow("app.restart") << J(R"({"cmd": "app.restart"})") << "app.restart";
}

void TestStageCommand::describe()
{
    QFETCH(StageJson, envelope);
    QFETCH(QString, text);
    StageCommand command;
    // The error argument is optional and is left out here.
    QVERIFY(StageCommand::fromEnvelope(envelope, km::SourcePanel, &command));
    QCOMPARE(StageCommand::describe(command), text);
}

// A refused envelope must not change the command passed in, not even in the fields that were valid
// before the bad one.
void TestStageCommand::refusalLeavesCommand()
{
    StageCommand command;
    QVERIFY(StageCommand::fromEnvelope(J(R"({"cmd": "page", "page": "intro", "id": "c1"})"), km::SourceApp, &command));
    QString error;
    // The page "x" is valid and only the fade is wrong. Writing fields while parsing would leave
    // "x", the new source and a lost id behind, which the three comparisons below would catch.
    QVERIFY(!StageCommand::fromEnvelope(J(R"({"cmd": "page", "page": "x", "fade_in_ms": -1})"), km::SourceLan,
                                        &command, &error));
    QCOMPARE(command.page, QStringLiteral("intro"));
    QCOMPARE(command.id, QStringLiteral("c1"));
    QCOMPARE(command.source, km::SourceApp);

    const StageCommand fresh;
    QCOMPARE(fresh.source, km::SourcePlayer);
    QCOMPARE(fresh.level, QStringLiteral("info"));
    QCOMPARE(int(fresh.verb), 0);
    StageCommand describedOutside;
    // 22 is one past the last verb, "hello" at 21; describing it has to give an empty string.
    describedOutside.verb = StageCommand::Verb(22);
    QCOMPARE(StageCommand::describe(describedOutside), QString());
}

void TestStageCommand::tables()
{
    // Verb 0 and numbers past the end both have no name, so an empty result doesn't tell them
    // apart.
    QCOMPARE(StageCommand::verbName(22), QString());
    QCOMPARE(StageCommand::verbName(0), QString());
    QCOMPARE(StageCommand::verbName(1), QStringLiteral("page"));
    QCOMPARE(StageCommand::verbName(21), QStringLiteral("hello"));
    QCOMPARE(int(StageCommand::verbFromName(QStringLiteral("score.add"))), 13);
    // Names are matched exactly, and a leading space isn't trimmed.
    QCOMPARE(int(StageCommand::verbFromName(QStringLiteral(" score.add"))), 0);
    // Numbers outside the table on either side fall back to "player"; 11 is still inside it.
    QCOMPARE(km::stageSourceName(12), QStringLiteral("player"));
    QCOMPARE(km::stageSourceName(-1), QStringLiteral("player"));
    QCOMPARE(km::stageSourceName(9), QStringLiteral("backstop"));
    QCOMPARE(km::stageSourceName(11), QStringLiteral("vote"));
    // The fallback differs by direction: an unknown name gives SourceLan, while an unknown number
    // gives "player".
    QCOMPARE(km::stageSourceFromName(QStringLiteral("nowhere")), km::SourceLan);
    QCOMPARE(km::stageSourceFromName(QStringLiteral("stdin")), km::SourceStdin);
    // Only control (8) and score.add (13) are once-only. The loop also covers verb 0 and 22, the
    // values on either side of the known verbs.
    for (int verb = 0; verb <= 22; ++verb)
        QCOMPARE(StageCommand::isOnceOnly(verb), verb == 8 || verb == 13);
}

void TestStageCommand::names_data()
{
    QTest::addColumn<QString>("text");
    // The same text is judged by two rules, so these columns show where page names and control ids
    // part ways.
    QTest::addColumn<bool>("page");
    QTest::addColumn<bool>("control");
    // Hyphens and dots are allowed in page names but not in control ids.
    QTest::newRow("intro-2.b") << "intro-2.b" << true << false;
    QTest::newRow("9lives") << "9lives" << true << true;
    // A hyphen is fine inside a page name but can't begin one; a digit can, as the row above
    // shows.
    QTest::newRow("-intro") << "-intro" << false << false;
    QTest::newRow("Intro") << "Intro" << false << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("65") << QString(65, QLatin1Char('a')) << false << false;
    // The longest page name, and already too long for a control id, whose limit is the 32 of the
    // next row.
    QTest::newRow("64") << QString(64, QLatin1Char('a')) << true << false;
    QTest::newRow("32") << QString(32, QLatin1Char('a')) << true << true;
    QTest::newRow("btn_1") << "btn_1" << true << true;
    QTest::newRow("btn-1") << "btn-1" << true << false;
    QTest::newRow("a b") << "a b" << false << false;
    QTest::newRow("a/b") << "a/b" << false << false;
}

void TestStageCommand::names()
{
    QFETCH(QString, text);
    QFETCH(bool, page);
    QFETCH(bool, control);
    QCOMPARE(StageCommand::isPageName(text), page);
    QCOMPARE(StageCommand::isControlId(text), control);
}

void TestStageCommand::registeredByName()
{
    // Looking a type up by name relies on it having been registered, so this call has to come
    // before fromName().
    km::registerStageMetaTypes();
    QCOMPARE(QMetaType::fromName("km::StageCommand"), QMetaType::fromType<StageCommand>());
}

KM_TEST(TestStageCommand, "tst_stagecommand")

#include "tst_stagecommand.moc"
