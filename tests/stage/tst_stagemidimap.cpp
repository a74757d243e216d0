/*
 * Checks how StageMidiMap turns configured controls into rows, and MIDI messages into stage
 * commands. A test builds a StageInputSetup from JSON entries, opens a map on it, then reads the
 * rows back or hands in a message made by hand, so no MIDI parser takes part. Rows are compared as
 * one line of text, so a changed label, binding or flag shows up whole in a failure. An entry
 * finds its row by key and a message finds its row by kind and number, which is why the key rules
 * matter to the later tests.
 */
#include "kmtest.h"

#include "show/json.h"
#include "show/stageappinfo.h"
#include "stage/stagecommand.h"
#include "stage/stagemidimap.h"
#include "stage/stagemidiparser.h"

#include <QStringList>
#include <QTest>

#include <cmath>
#include <limits>

using km::AppControl;
using km::StageCommand;
using km::StageJson;
using km::StageMidiBinding;
using km::StageMidiMap;
using km::StageInputSetup;
using km::StageMidiMessage;

namespace {

// Parses one control from JSON text. A text that does not parse ends the whole run through qFatal,
// because a typo in a test entry would otherwise look like a fault in the map.
AppControl entry(const char *json)
{
    QString error;
    const km::JsonValue value = km::parseJson(QByteArray(json), &error);
    if (!error.isEmpty())
        qFatal("bad entry in test: %s", json);
    return km::parseAppControl(value);
}

// Pages "intro" and "quiz", one control "fire", control channel 1.
StageInputSetup setupWith(const QStringList &entries)
{
    StageInputSetup setup;
    setup.controlChannel = 1;
    setup.pageNames = {QStringLiteral("intro"), QStringLiteral("quiz")};
    setup.controlIds = {QStringLiteral("fire")};
    // The entries keep the order they are given in; tests with two entries for one row or one note
    // depend on which comes later.
    for (const QString &text : entries)
        setup.controls.append(entry(text.toUtf8().constData()));
    return setup;
}

// Builds a message as the parser would report it. Channel 1 matches the control channel in
// setupWith and 5 stands for another one, so the channel and the flag agree with each other.
StageMidiMessage message(const QString &kind, int number, int value, bool onControl = true)
{
    StageMidiMessage m;
    m.kind = kind;
    m.number = number;
    m.value = value;
    m.channel = onControl ? 1 : 5;
    m.onControlChannel = onControl;
    return m;
}

// "key|label|action|args" plus the binding and flags that are set.
QString describeRow(const StageMidiBinding &row)
{
    // The four texts go in through a single arg call, which fills the places in one pass. With
    // chained calls, a percent sign and digit inside a label or the args could be taken for a
    // place still to fill.
    QString text = QStringLiteral("%1|%2|%3|%4")
                       .arg(row.key, row.label, row.action, QString::fromUtf8(row.args.toCompactJson()));
    // Kind and number are printed only for a bound row, so an entry with a bad kind or number
    // shows up here as a row without a binding.
    if (row.isBound())
        text += QStringLiteral(" %1:%2").arg(row.kind).arg(row.number);
    if (row.scaled)
        text += QStringLiteral(" scaled %1..%2").arg(row.min).arg(row.max);
    if (row.hasArgs)
        text += QStringLiteral(" args");
    if (row.fromBundle)
        text += QStringLiteral(" bundle");
    // The flag is printed when it is false, which keeps the expected text of ordinary rows short.
    if (!row.known)
        text += QStringLiteral(" unknown");
    return text;
}

} // namespace

// Qt Test runs the private slots as tests and calls the one ending in _data first to fill the
// table for its partner. Each test opens maps of its own, so the slots share no state and may run
// alone or in another order.
class TestStageMidiMap : public QObject {
    Q_OBJECT

private slots:
    void keyFor_data();
    void keyFor();
    void vocabularyRows();
    void bundleRows_data();
    void bundleRows();
    void commandFor_data();
    void commandFor();
    void controlSendsItsIdAsControlId();
    void roundOpenGetsAnEmptySpec();
    void laterBundleRowWinsTheSameNote();
    void unknownActionIsHandedBack();
    void rangeThatOverflowsGivesNoCommand_data();
    void rangeThatOverflowsGivesNoCommand();
    void nonFiniteRangeIsNoRange();
    void controlChannelOn_data();
    void controlChannelOn();
};

// A key is the action, a colon and the one argument that tells rows apart, when that argument has
// the right type. Other arguments are left out: a page entry with a fade time still gets
// "page:quiz". If the telling argument is unusable, the key is the action, "#" and the compact
// JSON of the args; with no args it is the action alone.
void TestStageMidiMap::keyFor_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("args");
    QTest::addColumn<QString>("key");

    QTest::newRow("page") << "page" << QByteArray(R"({"page":"quiz","fade_in_ms":300})") << "page:quiz";
    // An empty name cannot tell pages apart, so it falls back to the "#" form instead of giving
    // "page:" with nothing after it.
    QTest::newRow("page, empty name") << "page" << QByteArray(R"({"page":""})") << R"(page#{"page":""})";
    QTest::newRow("page without args") << "page" << QByteArray() << "page";
    QTest::newRow("control") << "control" << QByteArray(R"({"id":"fire"})") << "control:fire";
    QTest::newRow("control, numeric id") << "control" << QByteArray(R"({"id":3})") << R"(control#{"id":3})";
    QTest::newRow("show") << "app.visible" << QByteArray(R"({"value":true})") << "app.visible:true";
    QTest::newRow("hide") << "app.visible" << QByteArray(R"({"value":false})") << "app.visible:false";
    // The number 1 is not read as true here: only a JSON boolean gives the colon form.
    QTest::newRow("visible, number") << "app.visible" << QByteArray(R"({"value":1})") << R"(app.visible#{"value":1})";
    QTest::newRow("round open") << "round.open" << QByteArray(R"({"kind":"poll"})") << "round.open:poll";
    QTest::newRow("score set") << "score.set" << QByteArray(R"({"team":"red"})") << "score.set:red";
    // The delta is not part of the key, so adding 1 and adding 2 to the same team would share one
    // key.
    QTest::newRow("score add") << "score.add" << QByteArray(R"({"team":"red","delta":2})") << "score.add:red";
    QTest::newRow("other with args") << "log" << QByteArray(R"({"text":"hi","level":"warn"})")
                                     << R"(log#{"text":"hi","level":"warn"})";
    // An empty object counts as no args, so it gives the same key as an entry that leaves them
    // out.
    QTest::newRow("empty object") << "show.start" << QByteArray("{}") << "show.start";
    QTest::newRow("bare") << "app.reload" << QByteArray() << "app.reload";
}

void TestStageMidiMap::keyFor()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, args);
    QFETCH(QString, key);
    // Empty bytes stand for missing args and become a JSON null, as there is no text to parse. The
    // "{}" row does go through the parser, so both kinds of emptiness are covered.
    const StageJson value = args.isEmpty() ? StageJson::makeNull() : StageJson::parse(args);
    QCOMPARE(StageMidiMap::keyFor(action, value), key);
}

// With no entries the map still has ten rows: two for the pages, seven fixed ones and one for the
// control. Both their order and their number matter, because bundleRows counts on the first ten
// being these.
void TestStageMidiMap::vocabularyRows()
{
    StageMidiMap map;
    map.open(setupWith({}));
    QStringList got;
    for (const StageMidiBinding &row : map.rows())
        got << describeRow(row);
    const QStringList expected = {
        R"(page:intro|Page: intro|page|{"page":"intro"} args)",
        R"(page:quiz|Page: quiz|page|{"page":"quiz"} args)",
        R"(app.visible:true|Show|app.visible|{"value":true} args)",
        R"(app.visible:false|Hide|app.visible|{"value":false} args)",
        "app.opacity|Opacity|app.opacity|null scaled 0..1",
        "app.reload|Reload|app.reload|null",
        "round.close|Close the round|round.close|null",
        "show.start|Start|show.start|null",
        "show.stop|Stop|show.stop|null",
        R"(control:fire|Control: fire|control|{"id":"fire"} args)",
    };
    QCOMPARE(got, expected);
    QCOMPARE(map.learnedCount(), 0);
    // An empty setup list is a normal state, so it gives no warning.
    QVERIFY(map.warning().isEmpty());
    QVERIFY(map.rowByKey(QStringLiteral("show.start")).has_value());
    // A key without a row gives an empty optional, so callers have to test the result before they
    // use it.
    QVERIFY(!map.rowByKey(QStringLiteral("page:outro")).has_value());
}

// An entry whose key is already in the vocabulary binds that row, and extraRows stays empty;
// another key adds a row at the end. Either way the row is marked as coming from the bundle.
void TestStageMidiMap::bundleRows_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("extraRows"); // rows after the ten of the vocabulary
    QTest::addColumn<QString>("key");           // a row to look at
    QTest::addColumn<QString>("row");

    QTest::newRow("page in the list binds its row")
        << QStringList{R"({"kind":"cc","number":20,"action":"page","args":{"page":"quiz"}})"} << QStringList{}
        << "page:quiz" << R"(page:quiz|Page: quiz|page|{"page":"quiz"} cc:20 args bundle)";
    // The page is not in the setup's list, so the entry makes its own row. Its label is put
    // together from the action and the compact args, not the "Page: " form of the listed pages.
    QTest::newRow("page outside the list makes a row")
        << QStringList{R"({"kind":"cc","number":20,"action":"page","args":{"page":"outro"}})"}
        << QStringList{R"(page:outro|page {"page":"outro"}|page|{"page":"outro"} cc:20 args bundle)"} << "page:outro"
        << R"(page:outro|page {"page":"outro"}|page|{"page":"outro"} cc:20 args bundle)";
    QTest::newRow("entry without args labelled by its action")
        << QStringList{R"({"kind":"note","number":40,"action":"app.restart"})"}
        << QStringList{"app.restart|app.restart|app.restart|null note:40 bundle"} << "app.restart"
        << "app.restart|app.restart|app.restart|null note:40 bundle";
    // The opacity row is scaled from 0 to 1 before the entry arrives, so what the range changes
    // here is the two limits, to 0.2 and 0.8.
    QTest::newRow("range makes the row scaled, keeps its label")
        << QStringList{R"({"kind":"cc","number":7,"action":"app.opacity","range":[0.2,0.8]})"} << QStringList{}
        << "app.opacity" << "app.opacity|Opacity|app.opacity|null cc:7 scaled 0.2..0.8 bundle";
    // Both entries have the key "app.visible:true", since "extra" plays no part in it. The row
    // keeps the args it had, without "extra", and takes note 2 from the second entry.
    QTest::newRow("existing row keeps its own args")
        << QStringList{R"({"kind":"note","number":1,"action":"app.visible","args":{"value":true,"extra":1}})",
                       R"({"kind":"note","number":2,"action":"app.visible","args":{"value":true}})"}
        << QStringList{} << "app.visible:true" << R"(app.visible:true|Show|app.visible|{"value":true} note:2 args bundle)";
    // A row holds one binding at a time: note 36 is gone once program change 3 is set, and no
    // second row appears.
    QTest::newRow("later entry replaces the binding")
        << QStringList{R"({"kind":"note","number":36,"action":"show.start"})",
                       R"({"kind":"pc","number":3,"action":"show.start"})"}
        << QStringList{} << "show.start" << "show.start|Start|show.start|null pc:3 bundle";
    // Kinds are compared with case, so "CC" is not "cc". The entry still marks its row as from the
    // bundle, but number 7 is not taken.
    QTest::newRow("bad kind marks the row, leaves it unbound")
        << QStringList{R"({"kind":"CC","number":7,"action":"show.stop"})"} << QStringList{} << "show.stop"
        << "show.stop|Stop|show.stop|null bundle";
    // MIDI data bytes have seven bits, so 127 is the highest number and 128 is the first one
    // refused.
    QTest::newRow("number out of range leaves it unbound")
        << QStringList{R"({"kind":"note","number":128,"action":"show.stop"})"} << QStringList{} << "show.stop"
        << "show.stop|Stop|show.stop|null bundle";
    // An unknown action keeps its binding. Without it, pressing that pad could not report which
    // action was meant, as unknownActionIsHandedBack expects.
    QTest::newRow("ping is not known")
        << QStringList{R"({"kind":"note","number":50,"action":"ping"})"}
        << QStringList{"ping|Unknown: ping|ping|null note:50 bundle unknown"} << "ping"
        << "ping|Unknown: ping|ping|null note:50 bundle unknown";
    // For an unknown verb the label names the verb alone, while the args still go into the key.
    QTest::newRow("a verb this player lacks")
        << QStringList{R"({"kind":"note","number":51,"action":"lights.blackout","args":{"x":1}})"}
        << QStringList{R"(lights.blackout#{"x":1}|Unknown: lights.blackout|lights.blackout|{"x":1} note:51 args bundle unknown)"}
        << R"(lights.blackout#{"x":1})"
        << R"(lights.blackout#{"x":1}|Unknown: lights.blackout|lights.blackout|{"x":1} note:51 args bundle unknown)";
}

void TestStageMidiMap::bundleRows()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, extraRows);
    QFETCH(QString, key);
    QFETCH(QString, row);

    StageMidiMap map;
    map.open(setupWith(entries));
    const QList<StageMidiBinding> rows = map.rows();
    // The size is checked before the loop, as QCOMPARE leaves the test when it fails. A lost
    // vocabulary row therefore shows up here and not as a confusing shift in the extra rows.
    QCOMPARE(rows.size(), 10 + extraRows.size());
    QStringList extra;
    for (int i = 10; i < rows.size(); ++i)
        extra << describeRow(rows.at(i));
    QCOMPARE(extra, extraRows);
    // The lookup is checked apart from the list, because for entries that bind a vocabulary row
    // the extra rows are empty and would show nothing.
    const auto found = map.rowByKey(key);
    QVERIFY(found.has_value());
    QCOMPARE(describeRow(*found), row);
}

// A controller's value is scaled as low + value / 127 * (high - low) and rounded to four decimals:
// 64 / 127 is 0.50393..., which becomes 0.5039. A note or program change is a plain trigger, so
// its value is not used and the row's own args decide.
void TestStageMidiMap::commandFor_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("onControl");
    QTest::addColumn<QString>("described"); // empty: no command
    QTest::addColumn<double>("x");          // the command's value; -1: not looked at

    const QString opacity = R"({"kind":"cc","number":7,"action":"app.opacity"})";
    QTest::newRow("opacity 127") << QStringList{opacity} << "cc" << 7 << 127 << true << "app.opacity 1" << 1.0;
    QTest::newRow("opacity 64") << QStringList{opacity} << "cc" << 7 << 64 << true << "app.opacity 0.5039" << 0.5039;
    QTest::newRow("opacity 0") << QStringList{opacity} << "cc" << 7 << 0 << true << "app.opacity 0" << 0.0;
    // The same message makes a command on the control channel, so here the flag alone stops it.
    QTest::newRow("off the control channel") << QStringList{opacity} << "cc" << 7 << 64 << false << "" << -1.0;
    QTest::newRow("unbound controller") << QStringList{opacity} << "cc" << 8 << 64 << true << "" << -1.0;
    // Opacity needs a position, and a note has none to offer. Its velocity of 100 is not used as
    // one, so no command is made.
    QTest::newRow("opacity from a note carries no value")
        << QStringList{R"({"kind":"note","number":7,"action":"app.opacity"})"} << "note" << 7 << 100 << true << "" << -1.0;

    // The middle of 0..10 is 5. A value of 64 scales to about 5.04 and shows, while 63 scales to
    // about 4.96 and hides. The "true" in the args has no say when a controller moves.
    const QString visibleRange = R"({"kind":"cc","number":9,"action":"app.visible","args":{"value":true},"range":[0,10]})";
    QTest::newRow("visible, range 0..10, 64 is above the middle")
        << QStringList{visibleRange} << "cc" << 9 << 64 << true << "app.visible true" << -1.0;
    QTest::newRow("visible, range 0..10, 63 is below") << QStringList{visibleRange} << "cc" << 9 << 63 << true
                                                       << "app.visible false" << -1.0;
    const QString show = R"({"kind":"cc","number":10,"action":"app.visible","args":{"value":true}})";
    QTest::newRow("show row, cc 63 hides") << QStringList{show} << "cc" << 10 << 63 << true << "app.visible false" << -1.0;
    QTest::newRow("show row, cc 64 shows") << QStringList{show} << "cc" << 10 << 64 << true << "app.visible true" << -1.0;
    // The lowest velocity that still means a press is enough: a pad sends the row's args and is
    // not measured against the middle.
    QTest::newRow("pad on the show row")
        << QStringList{R"({"kind":"note","number":10,"action":"app.visible","args":{"value":true}})"} << "note" << 10
        << 1 << true << "app.visible true" << -1.0;

    QTest::newRow("page by program change")
        << QStringList{R"({"kind":"pc","number":2,"action":"page","args":{"page":"quiz"}})"} << "pc" << 2 << 0
        << true << "page quiz" << -1.0;
    // Without a range the raw controller value is used, so 5 takes the place of the delta of 1 in
    // the args.
    QTest::newRow("score add by controller")
        << QStringList{R"({"kind":"cc","number":30,"action":"score.add","args":{"team":"red","delta":1}})"} << "cc"
        << 30 << 5 << true << "score.add red +5" << 5.0;
    // The velocity of 90 is ignored and the delta of 2 from the args is sent.
    QTest::newRow("score add by pad keeps its delta")
        << QStringList{R"({"kind":"note","number":30,"action":"score.add","args":{"team":"red","delta":2}})"}
        << "note" << 30 << 90 << true << "score.add red +2" << 2.0;
    // Full scale has to land exactly on the upper limit: 127 / 127 * 100 is 100.
    QTest::newRow("score set scaled")
        << QStringList{R"({"kind":"cc","number":31,"action":"score.set","args":{"team":"blue"},"range":[0,100]})"}
        << "cc" << 31 << 127 << true << "score.set blue 100" << 100.0;
    QTest::newRow("start on a note") << QStringList{R"({"kind":"note","number":36,"action":"show.start"})"} << "note"
                                     << 36 << 100 << true << "show.start" << -1.0;
}

void TestStageMidiMap::commandFor()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, kind);
    QFETCH(int, number);
    QFETCH(int, value);
    QFETCH(bool, onControl);
    QFETCH(QString, described);
    QFETCH(double, x);

    StageMidiMap map;
    map.open(setupWith(entries));
    StageCommand command;
    QString unrecognised;
    const bool made = map.commandFor(message(kind, number, value, onControl), &command, &unrecognised);
    // Making no command for an unbound or foreign message is not the same as meeting an unknown
    // action, so the text has to stay empty in both outcomes.
    QVERIFY(unrecognised.isEmpty());
    QCOMPARE(made, !described.isEmpty());
    if (!made)
        return;
    QCOMPARE(StageCommand::describe(command), described);
    // Rows with -1 skip this check, as their commands have no value of interest. A real 0 is still
    // compared, which the "opacity 0" row needs.
    if (x >= 0)
        QCOMPARE(command.value, x);
    QCOMPARE(command.source, km::SourceMidi);
    QVERIFY(command.id.isEmpty());
}

void TestStageMidiMap::controlSendsItsIdAsControlId()
{
    // "smoke" is not among the setup's control ids, so it also shows that an entry can drive a
    // control the setup does not list.
    StageMidiMap map;
    map.open(setupWith({R"({"kind":"note","number":12,"action":"control","args":{"id":"fire"}})",
                        R"({"kind":"cc","number":13,"action":"control","args":{"id":"smoke"}})"}));
    StageCommand command;
    QVERIFY(map.commandFor(message(QStringLiteral("note"), 12, 100), &command));
    QCOMPARE(command.verb, StageCommand::Control);
    QCOMPARE(command.controlId, QStringLiteral("fire"));
    QVERIFY(command.id.isEmpty()); // "id" never reaches the envelope's top level as itself
    QCOMPARE(command.value, 1.0);  // a pad presses

    QVERIFY(map.commandFor(message(QStringLiteral("cc"), 13, 100), &command));
    QCOMPARE(command.controlId, QStringLiteral("smoke"));
    QVERIFY(command.id.isEmpty());
    // A controller without a range passes its raw value on, so 100 arrives as 100.0 and is not
    // scaled down to 0..1.
    QCOMPARE(command.value, 100.0);
}

// The entry names a kind but no spec. The command must still say it has one, and it must be an
// empty object; a null would not compare equal to makeObject.
void TestStageMidiMap::roundOpenGetsAnEmptySpec()
{
    StageMidiMap map;
    map.open(setupWith({R"({"kind":"note","number":60,"action":"round.open","args":{"kind":"poll"}})"}));
    QVERIFY(map.rowByKey(QStringLiteral("round.open:poll")).has_value());
    StageCommand command;
    QVERIFY(map.commandFor(message(QStringLiteral("note"), 60, 100), &command));
    QCOMPARE(command.verb, StageCommand::RoundOpen);
    QCOMPARE(command.roundKind, QStringLiteral("poll"));
    QVERIFY(command.hasSpec);
    QCOMPARE(command.roundSpec, StageJson::makeObject());
}

// Both entries bind note 36, but to two different rows, so neither replaces the other's binding.
// The message then matches two rows, and the one from the second entry, show.stop, has to answer.
void TestStageMidiMap::laterBundleRowWinsTheSameNote()
{
    StageMidiMap map;
    map.open(setupWith({R"({"kind":"note","number":36,"action":"show.start"})",
                        R"({"kind":"note","number":36,"action":"show.stop"})"}));
    StageCommand command;
    QVERIFY(map.commandFor(message(QStringLiteral("note"), 36, 100), &command));
    QCOMPARE(command.verb, StageCommand::ShowStop);
}

void TestStageMidiMap::unknownActionIsHandedBack()
{
    StageMidiMap map;
    map.open(setupWith({R"({"kind":"note","number":50,"action":"ping"})"}));
    StageCommand command;
    // The marker shows whether a refused message writes to the output; a caller can go on using
    // what the command held before.
    command.verbText = QStringLiteral("untouched");
    QString unrecognised;
    QVERIFY(!map.commandFor(message(QStringLiteral("note"), 50, 100), &command, &unrecognised));
    QCOMPARE(unrecognised, QStringLiteral("ping"));
    QCOMPARE(command.verbText, QStringLiteral("untouched"));
    QVERIFY(!map.commandFor(message(QStringLiteral("note"), 50, 100), &command)); // no output: no crash
    // The command pointer may be null as well, at least when the action is unknown.
    QVERIFY(!map.commandFor(message(QStringLiteral("note"), 50, 100), nullptr, &unrecognised));
}

// The scaled value stays a double all the way: a range whose width overflows must neither
// reach an integer conversion nor become a command.
void TestStageMidiMap::rangeThatOverflowsGivesNoCommand_data()
{
    // Each limit is a finite double, but the width of 2e308 is beyond the largest one, about
    // 1.8e308, and becomes infinity. The limits alone therefore look valid, and the trouble
    // appears only when a value is scaled.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("value");

    QTest::newRow("opacity, full scale") << R"({"kind":"cc","number":7,"action":"app.opacity","range":[-1e308,1e308]})" << 127;
    // 0 / 127 times infinity is NaN and not infinity, so a test for infinity alone would miss this
    // row.
    QTest::newRow("opacity, zero times infinity")
        << R"({"kind":"cc","number":7,"action":"app.opacity","range":[-1e308,1e308]})" << 0;
    // Infinity would compare as above the middle and read as "show", so the value has to be
    // refused before it is turned into true or false.
    QTest::newRow("visible") << R"({"kind":"cc","number":7,"action":"app.visible","args":{"value":true},"range":[-1e308,1e308]})"
                             << 64;
    QTest::newRow("score set") << R"({"kind":"cc","number":7,"action":"score.set","args":{"team":"red"},"range":[-1e308,1e308]})"
                               << 100;
}

void TestStageMidiMap::rangeThatOverflowsGivesNoCommand()
{
    QFETCH(QString, entry);
    QFETCH(int, value);
    StageMidiMap map;
    map.open(setupWith({entry}));
    StageCommand command;
    // The rows of the table all bind controller 7, so one fixed message fits them.
    QVERIFY(!map.commandFor(message(QStringLiteral("cc"), 7, value), &command));
}

void TestStageMidiMap::nonFiniteRangeIsNoRange()
{
    StageInputSetup setup = setupWith({});
    AppControl control = entry(R"({"kind":"cc","number":7,"action":"app.opacity"})");
    // JSON has no way to write NaN, so the range is set on the parsed control by hand. The map
    // then has to reject it itself, as no parser has done so.
    control.hasRange = true;
    control.rangeLow = 0;
    control.rangeHigh = std::numeric_limits<double>::quiet_NaN();
    setup.controls.append(control);
    StageMidiMap map;
    map.open(setup);
    const auto row = map.rowByKey(QStringLiteral("app.opacity"));
    QVERIFY(row.has_value());
    // One bad limit discards the whole range: the row is back at 0..1 and 64 gives 0.5039, as if
    // the entry had none.
    QCOMPARE(row->min, 0.0);
    QCOMPARE(row->max, 1.0);
    StageCommand command;
    QVERIFY(map.commandFor(message(QStringLiteral("cc"), 7, 64), &command));
    QCOMPARE(command.value, 0.5039);
}

// MIDI channels are counted from 1 to 16 here, so the table takes both ends and the first value
// beyond each.
void TestStageMidiMap::controlChannelOn_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("on");
    QTest::newRow("0") << 0 << false;
    QTest::newRow("1") << 1 << true;
    QTest::newRow("16") << 16 << true;
    QTest::newRow("17") << 17 << false;
    QTest::newRow("-1") << -1 << false;
}

void TestStageMidiMap::controlChannelOn()
{
    QFETCH(int, channel);
    QFETCH(bool, on);
    StageInputSetup setup = setupWith({});
    setup.controlChannel = channel;
    StageMidiMap map;
    map.open(setup);
    // The map returns the channel as given, even 17 or -1, and only controlChannelOn judges it.
    // StageMidiParser differs: it turns such a channel into 0.
    QCOMPARE(map.controlChannel(), channel);
    QCOMPARE(map.controlChannelOn(), on);
    QCOMPARE(map.rows().size(), 10); // the rows are built all the same
}

// The class is declared in a .cpp file, so the moc include below has to stay; without it the code
// that Q_OBJECT needs would not be linked.
KM_TEST(TestStageMidiMap, "tst_stagemidimap")
#include "tst_stagemidimap.moc"
