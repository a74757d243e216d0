// The Lights screen's rows model: what it tells a view when the rows change (checked by Qt's
// model tester and by replaying every signal on a copy of the keys), the row's open state and
// typed text, and the verbs each kind of light offers and what they ask of the back end.

#include "kmtest.h"

#include "modelrecorder.h"
#include "ui/lightrowsmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace km::ui;

// `addColumn` and QFETCH accept only types known to Qt's metatype system, and `verbsByKind_data`
// has a column of this one. The macro has to stand outside every namespace, hence the full name.
Q_DECLARE_METATYPE(km::ui::LightRow)

namespace {

// One light, as the venue stage builds it.
LightRow light(const QString &rigId, const QString &fixtureId)
{
    // The fields not set here keep their defaults. `words` is plain text that does not follow
    // `address`: a test that sets the address alone still reads "address 11" in the words.
    LightRow row;
    row.rigId = rigId;
    row.rigName = rigId;
    row.fixtureId = fixtureId;
    row.label = fixtureId;
    row.profileId = QStringLiteral("par-rgb");
    row.footprint = 3;
    row.address = 11;
    row.words = QStringLiteral("Par RGB (3ch), address 11");
    return row;
}

// Rows written as words: "par1" is a light of rig main, "side/par1" one of rig side. A mark after
// the id changes it: "*" moves it to address 40, "!" says it is not here, "~" moves it on the
// stage only (a field no row shows).
QList<LightRow> rowsOf(const QString &words)
{
    QList<LightRow> rows;
    // Skipping empty parts makes "" mean no rows at all; otherwise it would give one light with an
    // empty id. The loop takes each word by value because the marks are cut off it below.
    for (QString word : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QString marks;
        // Marks are taken from the end until none is left, so several may follow an id in any
        // order: "side/b!*" collects "*!" and leaves "side/b".
        while (word.endsWith(QLatin1Char('*')) || word.endsWith(QLatin1Char('!')) || word.endsWith(QLatin1Char('~'))) {
            marks += word.back();
            word.chop(1);
        }
        // The first slash parts rig from fixture, so "side/par1" gives rig "side" and id "par1". A
        // word without one belongs to rig "main".
        const qsizetype slash = word.indexOf(QLatin1Char('/'));
        LightRow row = slash < 0 ? light(QStringLiteral("main"), word) : light(word.left(slash), word.mid(slash + 1));
        // The words move with the address, which is why the tables expect "address,words" for this
        // mark.
        if (marks.contains(QLatin1Char('*'))) {
            row.address = 40;
            row.words = QStringLiteral("Par RGB (3ch), address 40");
        }
        // `changed` goes with `absent`, as it does in the "absent" row of `verbsByKind_data`, so
        // two fields and the verbs that depend on them differ.
        if (marks.contains(QLatin1Char('!'))) {
            row.absent = true;
            row.changed = true;
        }
        if (marks.contains(QLatin1Char('~')))
            row.x = 0.9;
        rows.append(row);
    }
    return rows;
}

// Gives a light the name `rowsOf` reads, leaving rig "main" out: rig "side" with id "b" gives
// "side/b". The marks are not part of it, so "b" and "b*" have the same key.
QString keyOf(const LightRowsModel &model, int row)
{
    const LightRow &light = model.row(row);
    return light.rigId == QLatin1String("main") ? light.fixtureId : light.rigId + QLatin1Char('/') + light.fixtureId;
}

QStringList keysOf(const LightRowsModel &model)
{
    QStringList keys;
    for (int i = 0; i < model.count(); ++i)
        keys.append(keyOf(model, i));
    return keys;
}

// Builds the same keys from a plain list, so the expected order never passes through the model
// under test.
QStringList keysOf(const QList<LightRow> &rows)
{
    QStringList keys;
    for (const LightRow &light : rows)
        keys.append(light.rigId == QLatin1String("main") ? light.fixtureId : light.rigId + QLatin1Char('/') + light.fixtureId);
    return keys;
}

// The recorder of every signal, keyed as the tests name the lights.
struct Recorder : km::test::ModelRecorder {
    // The function handed to the base holds a reference to the model, so the model has to outlive
    // the recorder. The tests see to that by declaring the model first.
    explicit Recorder(LightRowsModel &model)
        : ModelRecorder(model, [&model](int row) { return keyOf(model, row); })
    {
    }
};

// Stands in for the back end: each call is written down as text and answered with "said " and that
// text. A test can then check both what was asked and that the answer came back to the caller.
class RecordingBackEnd : public LightsBackEnd {
public:
    QStringList calls;

    QString said(const QString &call)
    {
        calls << call;
        return QStringLiteral("said ") + call;
    }
    // An empty id is recorded as "flash()", which is how a request to stop flashing shows in the
    // tables.
    QString flashLight(const QString &fixtureId) override { return said(QStringLiteral("flash(%1)").arg(fixtureId)); }
    QString swapLight(const QString &rigId, const QString &fixtureId, const QString &profileId) override
    {
        return said(QStringLiteral("swap(%1,%2,%3)").arg(rigId, fixtureId, profileId));
    }
    QString moveLight(const QString &rigId, const QString &fixtureId, int universe, int address) override
    {
        // Both ids are filled in together; the numbers then take `%3` and `%4`, the lowest markers
        // left at each step.
        return said(QStringLiteral("move(%1,%2,%3,%4)").arg(rigId, fixtureId).arg(universe).arg(address));
    }
    QString dropLight(const QString &rigId, const QString &fixtureId, bool absent) override
    {
        // The flag is printed as 1 or 0. It is the state asked for, not the one the light is in.
        return said(QStringLiteral("drop(%1,%2,%3)").arg(rigId, fixtureId).arg(absent));
    }
    QString addExtraLight(const QString &rigId, const QString &ofFixtureId, int universe, int address) override
    {
        return said(QStringLiteral("add(%1,%2,%3,%4)").arg(rigId, ofFixtureId).arg(universe).arg(address));
    }
    QString removeExtraLight(const QString &rigId, const QString &fixtureId) override
    {
        return said(QStringLiteral("remove(%1,%2)").arg(rigId, fixtureId));
    }
    QString resetLight(const QString &rigId, const QString &fixtureId) override
    {
        return said(QStringLiteral("reset(%1,%2)").arg(rigId, fixtureId));
    }
    QString startCalibration(const QString &rigId, const QString &fixtureId) override
    {
        return said(QStringLiteral("calibrate(%1,%2)").arg(rigId, fixtureId));
    }
};

// Looks the role up by its name, as QML does, so the tests do not depend on role numbers.
QVariant roleValue(const LightRowsModel &model, int row, const char *name)
{
    return model.data(model.index(row), model.roleOf(name));
}

// The verbs a row shows, by name; every verb of the role is there, shown or not.
QStringList verbNames(const LightRowsModel &model, int row, const char *role)
{
    QStringList names;
    for (const QVariant &verb : roleValue(model, row, role).toList()) {
        if (verb.toMap().value(QStringLiteral("shown")).toBool())
            names << verb.toMap().value(QStringLiteral("name")).toString();
    }
    return names;
}

} // namespace

class TestLightRowsModel : public QObject {
    Q_OBJECT

private slots:
    void changes_data();
    void changes();
    void manyLightsOneMove();
    void keysThatRunTogether();
    void rolesAreTheRowsFields();
    void openRowsByFixtureId();
    void typedTextLastsWhileThePanelIsOpen();
    void verbsByKind_data();
    void verbsByKind();
    void runVerb_data();
    void runVerb();
    void typedPanelsReadTheText();
    void flashingTellsItsRowsOnly();
};

// Each change of the rows, told as a view needs it: rows kept in place are changed in the roles
// that differ, rows of lights gone removed, new lights inserted in runs, and rows in another
// order moved, as few as keep the rest in order.
void TestLightRowsModel::changes_data()
{
    // `before` and `after` are in the notation of `rowsOf`. In `events` a change names its row and
    // then the roles in alphabetical order. A move's target follows Qt's `beginMoveRows`: the row
    // it lands in front of, counted before the move. In a list of four, "move 0 to 4" therefore
    // means to the end.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("nothing changed") << "a b c" << "a b c" << QStringList {};
    QTest::newRow("an address") << "a b c" << "a b* c" << QStringList {"change 1 address,words"};
    // `absent` and `changed` are fields of the row. The two verb lists are told as well because
    // they follow from them: an absent light loses Model, Address and Add one, and gains Reset.
    QTest::newRow("not here: the verbs change with it")
        << "a b c" << "a b! c" << QStringList {"change 1 absent,changed,lastVerbs,verbs"};
    QTest::newRow("a field no row shows") << "a b c" << "a b~ c" << QStringList {};
    QTest::newRow("from none") << "" << "a b" << QStringList {"insert 0-1"};
    QTest::newRow("to none") << "a b" << "" << QStringList {"remove 0-1"};
    QTest::newRow("a light came") << "a c" << "a b c" << QStringList {"insert 1-1"};
    QTest::newRow("two came at the end") << "a" << "a b c" << QStringList {"insert 1-2"};
    QTest::newRow("one went") << "a b c" << "a c" << QStringList {"remove 1-1"};
    QTest::newRow("a run went") << "a b c d" << "a d" << QStringList {"remove 1-2"};
    // Runs are removed from the back. With 3-4 gone first, row 1 still has its old number when its
    // own removal is told.
    QTest::newRow("two runs went") << "a b c d e" << "a c" << QStringList {"remove 3-4", "remove 1-1"};
    QTest::newRow("the last to the top") << "a b c d" << "d a b c" << QStringList {"move 3 to 0"};
    QTest::newRow("the first to the end") << "a b c d" << "b c d a" << QStringList {"move 0 to 4"};
    // Either light could move here. The table settles on the first one going past the second, and
    // other rows rely on the same choice.
    QTest::newRow("neighbours swapped") << "a b" << "b a" << QStringList {"move 0 to 2"};
    // Only one light can stay when the order is reversed, so three moves are the fewest: "a b c d"
    // becomes "b c d a", then "c d b a", then "d c b a", with d never moved itself.
    QTest::newRow("reversed") << "a b c d" << "d c b a"
                              << QStringList {"move 0 to 4", "move 0 to 3", "move 0 to 2"};
    // The change comes after the move and uses the new row number, so c is told as row 0 and not
    // as row 2.
    QTest::newRow("moved and changed") << "a b c" << "c* a b" << QStringList {"move 2 to 0", "change 0 address,words"};
    QTest::newRow("one id in two rigs") << "a side/a" << "side/a a" << QStringList {"move 0 to 2"};
    QTest::newRow("an id in another rig came") << "a" << "a side/a" << QStringList {"insert 1-1"};
    // Equal keys are paired in order of appearance: the first "a" keeps its row and the second is
    // the one left over.
    QTest::newRow("a key given twice, once less") << "a a b" << "a b" << QStringList {"remove 1-1"};
    QTest::newRow("a key given twice, once more") << "a b" << "a a b" << QStringList {"insert 1-1"};
    QTest::newRow("all others") << "a b" << "c d" << QStringList {"remove 0-1", "insert 0-1"};
    // Removals come first, then insertions, then moves, each counted on the list as the step
    // before left it: "a b c d" becomes "a c d", then "e a c d", then "e d a c".
    QTest::newRow("came, went and moved") << "a b c d" << "e d a c"
                                          << QStringList {"remove 1-1", "insert 0-0", "move 3 to 1"};
}

void TestLightRowsModel::changes()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QStringList, events);
    // No back end is given, as this test only sets rows and never runs a verb.
    LightRowsModel model(nullptr);
    // Attached before the first `setRows`, so the tester also watches the model being filled from
    // empty.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRows(rowsOf(before));
    // Created between the two calls, so that `events` holds the signals of the second one alone.
    Recorder recorder(model);
    model.setRows(rowsOf(after));
    QCOMPARE(recorder.events, events);
    QVERIFY2(recorder.broken.isEmpty(), qPrintable(recorder.broken.join(QLatin1Char('\n'))));
    QCOMPARE(keysOf(model), keysOf(rowsOf(after)));
    // Keys tell which light stands where but not what it holds: "b" and "b*" look alike above.
    // Comparing whole rows catches a light left with its old fields.
    for (int i = 0; i < model.count(); ++i)
        QVERIFY2(model.row(i) == rowsOf(after).at(i), qPrintable(keyOf(model, i)));
}

// A room of thousands where one light moved down: one row moves, the rest stay where they are.
void TestLightRowsModel::manyLightsOneMove()
{
    QStringList ids;
    for (int i = 0; i < 4000; ++i)
        ids << QStringLiteral("par%1").arg(i);
    LightRowsModel model(nullptr);
    model.setRows(rowsOf(ids.join(QLatin1Char(' '))));
    // `QList::move` takes the index the item ends at, while the model's signal names the row it
    // lands in front of before it has left its place. Ending at 3000 is therefore told as 3001.
    ids.move(10, 3000);
    Recorder recorder(model);
    QSignalSpy counted(&model, &LightRowsModel::countChanged);
    model.setRows(rowsOf(ids.join(QLatin1Char(' '))));
    QCOMPARE(recorder.events, (QStringList {"move 10 to 3001"}));
    QVERIFY(recorder.broken.isEmpty());
    // The number of rows is the same before and after, so `countChanged` has to stay silent.
    QCOMPARE(counted.count(), 0);
    QCOMPARE(keysOf(model), ids);
}

// A rig and a fixture id are read from the show as they are: "s" with "x\na" and "s\nx" with
// "a" are two lights, and trading places moves them rather than handing one row the other's light.
void TestLightRowsModel::keysThatRunTogether()
{
    // Joined by a line break, both pairs would read "s\nx\na". A model keyed on such a string
    // would take them for one light and change the rows in place, and no move would be told.
    const LightRow first = light(QStringLiteral("s"), QStringLiteral("x\na"));
    const LightRow second = light(QStringLiteral("s\nx"), QStringLiteral("a"));
    LightRowsModel model(nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRows({first, second});
    Recorder recorder(model);
    model.setRows({second, first});
    QCOMPARE(recorder.events, (QStringList {"move 0 to 2"}));
    QVERIFY(recorder.broken.isEmpty());
    QVERIFY(model.row(0) == second);
    QVERIFY(model.row(1) == first);
}

// Every field a row shows is a role of its own name, with the row's value; the row's state
// follows.
void TestLightRowsModel::rolesAreTheRowsFields()
{
    LightRowsModel model(nullptr);
    // The three numbers differ from one another and so do the names, so a role that returns a
    // neighbouring field is noticed. `words` still says address 11 although the address is 7,
    // since it is a field of its own.
    LightRow row = light(QStringLiteral("main"), QStringLiteral("par1"));
    row.rigName = QStringLiteral("Main rig");
    row.label = QStringLiteral("Par one");
    row.calibrated = QStringLiteral("3-point");
    row.universe = 2;
    row.address = 7;
    row.footprint = 16;
    row.swapped = true;
    row.extra = true;
    row.changed = true;
    row.canCalibrate = true;
    row.needsStage = true;
    model.setRows({row});
    // The map serves twice: its keys are the role names that must exist, and its values are what
    // row 0 must return for them.
    const QVariantMap expected {
        {"rigId", "main"}, {"fixtureId", "par1"}, {"label", "Par one"}, {"rigName", "Main rig"},
        {"words", "Par RGB (3ch), address 11"}, {"profileId", "par-rgb"}, {"calibrated", "3-point"},
        {"universe", 2}, {"address", 7}, {"footprint", 16}, {"absent", false}, {"swapped", true},
        {"extra", true}, {"changed", true}, {"canCalibrate", true}, {"needsStage", true},
        {"open", false}, {"panel", ""}, {"flashing", false},
    };
    QStringList names;
    for (const QByteArray &name : model.roleNames())
        names << QString::fromLatin1(name);
    // `roleNames()` is a hash without a fixed order, so both lists are sorted before they are
    // compared.
    names.sort();
    QStringList wanted = expected.keys();
    // The verb roles hold lists of buttons, so only their names are checked here; `verbsByKind`
    // looks at what is in them.
    wanted << "verbs" << "lastVerbs";
    wanted.sort();
    QCOMPARE(names, wanted);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(roleValue(model, 0, it.key().toLatin1().constData()), it.value());
}

// The open row is kept by fixture id: one id in two rigs opens both, and only their rows are
// told. A panel's rig is the rig of the row whose verb opened it.
void TestLightRowsModel::openRowsByFixtureId()
{
    RecordingBackEnd backEnd;
    LightRowsModel model(&backEnd);
    // Row 0 is a and row 2 is b, both of rig main; rows 1 and 3 are b and a of rig side. Each id
    // thus stands in two rigs, with the rig of its first row different for a and b.
    model.setRows(rowsOf("a side/b b side/a"));
    QSignalSpy opened(&model, &LightRowsModel::openChanged);
    Recorder recorder(model);
    QCOMPARE(model.openRigId(), QString());

    model.toggle(QStringLiteral("b"));
    // The second pair of round brackets keeps the preprocessor from splitting the macro's
    // arguments at the comma inside the braces.
    QCOMPARE(recorder.events, (QStringList {"change 1 open,panel", "change 2 open,panel"}));
    QCOMPARE(opened.count(), 1);
    QCOMPARE(model.openId(), QStringLiteral("b"));
    QCOMPARE(model.panel(), QStringLiteral("verbs"));
    // No verb has been run yet, so the rig is that of the first row with the open id, row 1.
    QCOMPARE(model.openRigId(), QStringLiteral("side"));
    QCOMPARE(roleValue(model, 1, "open").toBool(), true);
    QCOMPARE(roleValue(model, 0, "open").toBool(), false);
    QCOMPARE(roleValue(model, 2, "panel").toString(), QStringLiteral("verbs"));

    recorder.events.clear();
    // Row 2 is the b of rig main, so the rig changes although the open id does not. Both rows of b
    // are told, but only for `panel`, because `open` stays true in each.
    model.runVerb(2, QStringLiteral("addressButton"));
    QCOMPARE(model.panel(), QStringLiteral("address"));
    QCOMPARE(model.openRigId(), QStringLiteral("main"));
    QCOMPARE(recorder.events, (QStringList {"change 1 panel", "change 2 panel"}));
    // Opening a panel is a matter for the model alone; nothing is asked of the back end until the
    // typed text is used.
    QVERIFY(backEnd.calls.isEmpty());

    recorder.events.clear();
    model.toggle(QStringLiteral("b"));
    QCOMPARE(model.openId(), QString());
    QCOMPARE(model.panel(), QStringLiteral("address")); // folding leaves the panel as it was
    // A folded row shows an empty panel even while `panel()` still says "address". That is why
    // folding tells `panel` along with `open`.
    QCOMPARE(roleValue(model, 2, "panel").toString(), QString());
    QCOMPARE(recorder.events, (QStringList {"change 1 open,panel", "change 2 open,panel"}));

    model.toggle(QStringLiteral("a"));
    // Opening a row starts at the verbs, so the "address" left over from the folded row does not
    // carry on into this one.
    QCOMPARE(model.panel(), QStringLiteral("verbs"));
    model.showPanel(QStringLiteral("no such panel"));
    QCOMPARE(model.panel(), QStringLiteral("verbs"));
    model.showPanel(QStringLiteral("extra"));
    // Unlike folding, this resets the panel along with the open id: "extra" goes back to "verbs".
    model.forget();
    QCOMPARE(model.openId(), QString());
    QCOMPARE(model.panel(), QStringLiteral("verbs"));

    // The open row outlives new rows in another order.
    model.toggle(QStringLiteral("a"));
    model.setRows(rowsOf("side/a b a"));
    QCOMPARE(model.openId(), QStringLiteral("a"));
    // After the new order the first row with id "a" is the one of rig side, and the open rig
    // follows it.
    QCOMPARE(model.openRigId(), QStringLiteral("side"));
    QCOMPARE(roleValue(model, 2, "open").toBool(), true);
}

void TestLightRowsModel::typedTextLastsWhileThePanelIsOpen()
{
    LightRowsModel model(nullptr);
    model.setRows(rowsOf("a b"));
    model.toggle(QStringLiteral("a"));
    model.runVerb(0, QStringLiteral("addressButton"));
    // Nothing is kept under this name yet, so the second argument, the light's present value,
    // comes back.
    QCOMPARE(model.typedOr(QStringLiteral("addressField"), QStringLiteral("11")), QStringLiteral("11"));
    model.keepTyped(QStringLiteral("addressField"), QStringLiteral("42"));
    QCOMPARE(model.typedOr(QStringLiteral("addressField"), QStringLiteral("11")), QStringLiteral("42"));
    // Text is kept under the name of its field, so what was typed for the address does not show in
    // the universe.
    QCOMPARE(model.typedOr(QStringLiteral("universeField"), QStringLiteral("1")), QStringLiteral("1"));
    // The open light moves to row 1 and its address becomes 40 while the panel is open. What the
    // user typed has to win over the new value, or an update would wipe it in the middle of
    // typing.
    model.setRows(rowsOf("b a*"));
    QCOMPARE(model.typedOr(QStringLiteral("addressField"), QStringLiteral("40")), QStringLiteral("42"));
    // Leaving the panel drops the text, even when the same panel is opened again straight after:
    // the field starts from 40, not 42.
    model.showPanel(QStringLiteral("verbs"));
    model.showPanel(QStringLiteral("address"));
    QCOMPARE(model.typedOr(QStringLiteral("addressField"), QStringLiteral("40")), QStringLiteral("40"));
    model.keepTyped(QStringLiteral("addressField"), QStringLiteral("42"));
    // Opening another light drops it as well, so the 42 typed for a cannot turn up as the address
    // of b.
    model.toggle(QStringLiteral("b"));
    QCOMPARE(model.typedOr(QStringLiteral("addressField"), QStringLiteral("11")), QStringLiteral("11"));
}

// The buttons of each kind of light, before and after the words "Needs the stage size.", and
// the labels that follow the light.
void TestLightRowsModel::verbsByKind_data()
{
    QTest::addColumn<LightRow>("light");
    QTest::addColumn<bool>("flashing");
    QTest::addColumn<QStringList>("verbs");
    QTest::addColumn<QStringList>("lastVerbs");
    QTest::addColumn<QStringList>("labels");

    // What a light from the show offers when nothing about it is changed, in the order of the
    // buttons. The rows below add to this list or write out a shorter one.
    const QStringList all {"flashButton", "modelButton", "addressButton", "dropButton", "addOneButton"};
    LightRow plain = light(QStringLiteral("main"), QStringLiteral("par1"));
    QTest::newRow("show light") << plain << false << all << QStringList {}
                                << QStringList {"Flash", "Model", "Address", "Not here", "Add one"};
    QTest::newRow("flashing") << plain << true << all << QStringList {}
                              << QStringList {"Stop flashing", "Model", "Address", "Not here", "Add one"};
    // An absent light can still be flashed or brought back, but its model and address are not
    // offered. The same `dropButton` then reads "It is here".
    LightRow absent = plain;
    absent.absent = true;
    absent.changed = true;
    QTest::newRow("absent") << absent << false << QStringList {"flashButton", "dropButton"}
                            << QStringList {"resetButton"} << QStringList {"Flash", "It is here", "Reset"};
    // An extra light counts as changed, yet it gets Remove where another changed light gets Reset.
    // It also offers neither "Not here" nor "Add one".
    LightRow extra = plain;
    extra.extra = true;
    extra.changed = true;
    QTest::newRow("extra") << extra << false << QStringList {"flashButton", "modelButton", "addressButton"}
                           << QStringList {"removeButton"} << QStringList {"Flash", "Model", "Address", "Remove"};
    LightRow mover = plain;
    mover.canCalibrate = true;
    QTest::newRow("mover with a stage size") << mover << false << (QStringList(all) << "calibrateButton")
                                             << QStringList {}
                                             << QStringList {"Flash", "Model", "Address", "Not here", "Add one", "Calibrate"};
    LightRow changed = plain;
    changed.changed = true;
    changed.swapped = true;
    QTest::newRow("changed") << changed << false << all << QStringList {"resetButton"}
                             << QStringList {"Flash", "Model", "Address", "Not here", "Add one", "Reset"};
    // The two flags work side by side: Calibrate joins the first group and Remove still stands
    // alone in the last.
    LightRow extraMover = extra;
    extraMover.canCalibrate = true;
    QTest::newRow("extra mover") << extraMover << false
                                 << QStringList {"flashButton", "modelButton", "addressButton", "calibrateButton"}
                                 << QStringList {"removeButton"}
                                 << QStringList {"Flash", "Model", "Address", "Calibrate", "Remove"};
}

void TestLightRowsModel::verbsByKind()
{
    QFETCH(LightRow, light);
    QFETCH(bool, flashing);
    QFETCH(QStringList, verbs);
    QFETCH(QStringList, lastVerbs);
    QFETCH(QStringList, labels);
    LightRowsModel model(nullptr);
    model.setRows({light});
    // The rows that are not flashing name another light instead of none, so a model that lit the
    // button for any flashing light would fail.
    model.setFlashing(flashing ? light.fixtureId : QStringLiteral("another"));
    QCOMPARE(verbNames(model, 0, "verbs"), verbs);
    QCOMPARE(verbNames(model, 0, "lastVerbs"), lastVerbs);
    // The sizes are the same for each kind of light. A verb that is not offered stays in its list
    // with `shown` false, so a view can keep its buttons and only hide them.
    QCOMPARE(roleValue(model, 0, "verbs").toList().size(), 6);
    QCOMPARE(roleValue(model, 0, "lastVerbs").toList().size(), 2);
    // Labels are gathered across both lists in screen order, which is why Reset or Remove stands
    // last in the expected labels.
    QStringList shown;
    for (const char *role : {"verbs", "lastVerbs"}) {
        for (const QVariant &verb : roleValue(model, 0, role).toList()) {
            const QVariantMap button = verb.toMap();
            if (!button.value(QStringLiteral("shown")).toBool())
                continue;
            shown << button.value(QStringLiteral("label")).toString();
            const QString name = button.value(QStringLiteral("name")).toString();
            QCOMPARE(button.value(QStringLiteral("on")).toBool(), flashing && name == QLatin1String("flashButton"));
            QCOMPARE(button.value(QStringLiteral("accent")).toBool(), name == QLatin1String("calibrateButton"));
        }
    }
    QCOMPARE(shown, labels);
}

// What each verb asks of the back end and which panel it leaves open; a verb the light does not
// offer does nothing.
void TestLightRowsModel::runVerb_data()
{
    // `row` is where the verb is run and `flashing` the id set beforehand. The last three columns
    // are what the run must leave: the calls, the open id and the panel.
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("flashing");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("openId");
    QTest::addColumn<QString>("panel");

    QTest::newRow("flash") << "a b" << "" << 1 << "flashButton" << QStringList {"flash(b)"} << "b" << "verbs";
    // Running the verb on the light that already flashes asks for an empty id, while "flash
    // another" goes straight to the new id with no stop in between.
    QTest::newRow("stop flashing") << "a b" << "b" << 1 << "flashButton" << QStringList {"flash()"} << "b" << "verbs";
    QTest::newRow("flash another") << "a b" << "a" << 1 << "flashButton" << QStringList {"flash(b)"} << "b" << "verbs";
    // The last value is the opposite of the light's present state: 1 for a light that is here, 0
    // in the next row for one that is not.
    QTest::newRow("not here") << "a side/b" << "" << 1 << "dropButton" << QStringList {"drop(side,b,1)"} << "b" << "verbs";
    QTest::newRow("it is here") << "a b!" << "" << 1 << "dropButton" << QStringList {"drop(main,b,0)"} << "b" << "verbs";
    QTest::newRow("reset") << "a b!" << "" << 1 << "resetButton" << QStringList {"reset(main,b)"} << "b" << "verbs";
    QTest::newRow("model") << "a b" << "" << 1 << "modelButton" << QStringList {} << "b" << "swap";
    QTest::newRow("address") << "a b" << "" << 1 << "addressButton" << QStringList {} << "b" << "address";
    QTest::newRow("add one") << "a b" << "" << 1 << "addOneButton" << QStringList {} << "b" << "extra";
    // From here to the end of the table the verb is not on offer, not known or has no row. Nothing
    // may be called, and the open row and its panel stay as they were.
    QTest::newRow("model, not here") << "a b!" << "" << 1 << "modelButton" << QStringList {} << "b" << "verbs";
    QTest::newRow("calibrate, no mover") << "a b" << "" << 1 << "calibrateButton" << QStringList {} << "b" << "verbs";
    QTest::newRow("remove, no extra") << "a b" << "" << 1 << "removeButton" << QStringList {} << "b" << "verbs";
    QTest::newRow("no such verb") << "a b" << "" << 1 << "danceButton" << QStringList {} << "b" << "verbs";
    QTest::newRow("no such row") << "a b" << "" << 2 << "flashButton" << QStringList {} << "b" << "verbs";
}

void TestLightRowsModel::runVerb()
{
    QFETCH(QString, rows);
    QFETCH(QString, flashing);
    QFETCH(int, row);
    QFETCH(QString, verb);
    QFETCH(QStringList, calls);
    QFETCH(QString, openId);
    QFETCH(QString, panel);
    RecordingBackEnd backEnd;
    LightRowsModel model(&backEnd);
    model.setRows(rowsOf(rows));
    model.setFlashing(flashing);
    // b is opened first so that the refused verbs have something to leave alone: an open id and
    // the panel "verbs".
    model.toggle(QStringLiteral("b"));
    const QString said = model.runVerb(row, verb);
    QCOMPARE(backEnd.calls, calls);
    // The answer is the back end's own sentence, or an empty string when nothing was asked of it.
    QCOMPARE(said, calls.isEmpty() ? QString() : QStringLiteral("said ") + calls.first());
    QCOMPARE(model.openId(), openId);
    QCOMPARE(model.panel(), panel);
}

// Set, Add and a model picked read what was typed, answer with the back end's sentence, and go
// back to the verbs whatever it said; Remove folds the row first, since its light goes.
void TestLightRowsModel::typedPanelsReadTheText()
{
    RecordingBackEnd backEnd;
    LightRowsModel model(&backEnd);
    QList<LightRow> rows = rowsOf("a side/b");
    // Universe 3 and footprint 16 are unlike what `light` gives, so a value taken from the row can
    // be told from a fixed one in the calls below.
    rows[1].universe = 3;
    rows[1].footprint = 16;
    model.setRows(rows);
    model.toggle(QStringLiteral("b"));
    model.runVerb(1, QStringLiteral("addressButton"));
    // Text is read up to the first character that is no digit, so "12b" gives 12. The empty
    // universe field gives 1, not the light's own universe 3.
    QCOMPARE(model.setAddress(1, QStringLiteral(""), QStringLiteral("12b")), QStringLiteral("said move(side,b,1,12)"));
    QCOMPARE(model.panel(), QStringLiteral("verbs"));
    // Each panel is opened again before its text is used, so the "verbs" checked afterwards is the
    // work of that call and not left over from the one before.
    model.runVerb(1, QStringLiteral("addOneButton"));
    // 4294967297 is 2^32 + 1, which would wrap round to 1 in 32 bits. It is held at 2147483647,
    // the largest int, and the universe is the row's own 3.
    QCOMPARE(model.addExtra(1, QStringLiteral("4294967297")), QStringLiteral("said add(side,b,3,2147483647)"));
    QCOMPARE(model.panel(), QStringLiteral("verbs"));
    model.runVerb(1, QStringLiteral("modelButton"));
    QCOMPARE(model.chooseModel(1, QStringLiteral("spot")), QStringLiteral("said swap(side,b,spot)"));
    QCOMPARE(model.panel(), QStringLiteral("verbs"));
    QCOMPARE(model.openId(), QStringLiteral("b"));

    rows = rowsOf("a side/b");
    rows[1].extra = true;
    rows[1].changed = true;
    // The new rows do not fold b, so the empty open id at the end comes from Remove and not from
    // this call.
    model.setRows(rows);
    QCOMPARE(model.runVerb(1, QStringLiteral("removeButton")), QStringLiteral("said remove(side,b)"));
    QCOMPARE(model.openId(), QString());
}

// A flash tells the rows of the light that starts and the one that stops, and only them.
void TestLightRowsModel::flashingTellsItsRowsOnly()
{
    LightRowsModel model(nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The id "b" stands in rows 1 and 2, in two rigs, and "c" in row 3.
    model.setRows(rowsOf("a b side/b c"));
    Recorder recorder(model);
    model.setFlashing(QStringLiteral("b"));
    // A flash is known by fixture id with no rig, so both rows of b are told. `verbs` goes with it
    // because the flash button changes its label and its `on` state.
    QCOMPARE(recorder.events, (QStringList {"change 1 flashing,verbs", "change 2 flashing,verbs"}));
    QCOMPARE(roleValue(model, 2, "flashing").toBool(), true);
    recorder.events.clear();
    model.setFlashing(QStringLiteral("c"));
    // The light that stops and the one that starts are told in a single pass down the rows, each
    // row once.
    QCOMPARE(recorder.events,
             (QStringList {"change 1 flashing,verbs", "change 2 flashing,verbs", "change 3 flashing,verbs"}));
    recorder.events.clear();
    // Setting the same id again tells nothing, so the one event expected below comes from clearing
    // it.
    model.setFlashing(QStringLiteral("c"));
    model.setFlashing(QString());
    QCOMPARE(recorder.events, (QStringList {"change 3 flashing,verbs"}));
}

KM_TEST(TestLightRowsModel, "tst_lightrowsmodel")

#include "tst_lightrowsmodel.moc"
