// The App panel's row models: what each tells a view when its rows change (checked by Qt's
// model tester and by replaying every signal on a copy of the keys), and how the stage link
// feeds them from the player's events and the panel's presses.

#include "kmtest.h"

#include "modelrecorder.h"
#include "stagelinkrig.h"

#include "ui/appactivitymodel.h"
#include "ui/applinkmodels.h"
#include "ui/keyedrowsmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using km::test::RecordingLink;
using namespace km::ui;

namespace {

using Recorder = km::test::ModelRecorder;

// "key:value" per row; a row without a value holds its key.
QList<KeyedRowsModel::Row> rowsOf(const QStringList &specs)
{
    // The first colon splits a spec: "a:1" gives key "a" and value "1", while a bare "b" gives key
    // and value "b". section(':', 1) takes everything after that colon, so a value may hold colons
    // itself.
    QList<KeyedRowsModel::Row> rows;
    for (const QString &spec : specs) {
        const QString key = spec.section(QLatin1Char(':'), 0, 0);
        const QString value = spec.contains(QLatin1Char(':')) ? spec.section(QLatin1Char(':'), 1) : key;
        rows.append({key, {value}});
    }
    return rows;
}

// Reads a model back into the form rowsOf takes, but with the colon written out in all cases: a
// row made from the spec "a" comes back as "a:a".
QStringList specsOf(const KeyedRowsModel &model)
{
    QStringList specs;
    for (int row = 0; row < model.count(); ++row)
        specs << model.key(row) + QLatin1Char(':') + model.value(row, "value").toString();
    return specs;
}

// The expected row numbers below rest on the order here: pages intro 0 and vote 1, controls lamp
// 0, haze 1 and ask 2. The first page is a bare string and the second an object, so both spellings
// are covered. Only "ask" is tied to a page, and only "haze" has a range and a default.
const char kManifest[] = R"({"name":"Quiz","pages":["intro",{"name":"vote","title":"Vote now","needs_round":true}],
    "controls":[{"id":"lamp","kind":"toggle","label":"Lamp"},
                {"id":"haze","kind":"slider","min":0,"max":10,"default":2},
                {"id":"ask","kind":"button","page":"vote"}]})";

// A name that matches none of the four tests falls through to the activity model, so a misspelt
// name in a data row would watch that model instead of failing.
QAbstractItemModel *modelNamed(RecordingLink &link, const QString &name)
{
    if (name == QLatin1String("pages"))
        return link.pagesModel();
    if (name == QLatin1String("controls"))
        return link.controlsModel();
    if (name == QLatin1String("scores"))
        return link.scoresModel();
    if (name == QLatin1String("tally"))
        return link.tallyModel();
    return link.activityModel();
}

// An event document, or a press on the panel: "press:page:NAME", "press:control:ID",
// "press:score:TEAM", or "clear".
void act(RecordingLink &link, const QString &step)
{
    if (step == QLatin1String("clear")) {
        link.clear();
        return;
    }
    // Whatever is neither "clear" nor a press is parsed as an event document, just as if the
    // player had sent it.
    if (!step.startsWith(QLatin1String("press:"))) {
        link.applyEvent(km::StageJson::parse(step.toUtf8()));
        return;
    }
    // For "press:page:vote" field 1 is "page" and the rest from field 2 on is "vote", so a page,
    // control or team name may contain colons. A kind other than page or control is taken as a
    // score press.
    const QString what = step.section(QLatin1Char(':'), 1, 1);
    const QString name = step.section(QLatin1Char(':'), 2);
    if (what == QLatin1String("page"))
        link.setPage(name);
    else if (what == QLatin1String("control"))
        link.fireControl(name, 1.0);
    else
        link.addScore(name, 1.0);
}

} // namespace

class TestAppLinkModels : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the list before, the list after and the signals expected between them, in
    // order. Row numbers in an event count in the list as it stands at that moment, not in the
    // "before" list: after a removal or a move the later events use the shifted numbers.
    void keyedRowsFollowTheList_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("events");

        QTest::newRow("nothing changes") << QStringList{"a:1", "b:1"} << QStringList{"a:1", "b:1"} << QStringList{};
        QTest::newRow("one value") << QStringList{"a:1", "b:1"} << QStringList{"a:1", "b:2"}
                                   << QStringList{"change 1 value"};
        // Neighbouring new rows arrive as one insert with a range, not as one signal per row.
        QTest::newRow("appended") << QStringList{"a"} << QStringList{"a", "b", "c"} << QStringList{"insert 1-2"};
        QTest::newRow("inserted at the top") << QStringList{"b", "c"} << QStringList{"a", "b", "c"}
                                             << QStringList{"insert 0-0"};
        QTest::newRow("a run removed") << QStringList{"a", "b", "c", "d"} << QStringList{"a", "d"}
                                       << QStringList{"remove 1-2"};
        // From the bottom, so that each removal names rows where they still are.
        QTest::newRow("rows apart removed") << QStringList{"a", "b", "c", "d", "e"} << QStringList{"b", "d"}
                                            << QStringList{"remove 4-4", "remove 2-2", "remove 0-0"};
        // Taking "c" from 2 to 0 gives the whole new order, so "a" and "b" need no signal.
        QTest::newRow("moved up") << QStringList{"a", "b", "c"} << QStringList{"c", "a", "b"}
                                  << QStringList{"move 2 to 0"};
        // Places are filled from the top, so one row going down shows as the others coming up: "b"
        // moves from 1 to 0 giving b, a, c, then "c" from 2 to 1 giving b, c, a. A single "move 0
        // to 2" would not match.
        QTest::newRow("moved down") << QStringList{"a", "b", "c"} << QStringList{"b", "c", "a"}
                                    << QStringList{"move 1 to 0", "move 2 to 1"};
        // The move comes first and the change names the row's new place: "b" lands on 0, and there
        // its value goes from 1 to 2.
        QTest::newRow("moved and changed") << QStringList{"a:1", "b:1"} << QStringList{"b:2", "a:1"}
                                           << QStringList{"move 1 to 0", "change 0 value"};
        // Removals come before moves and run from the bottom: "c" leaves row 2, "a" leaves row 0,
        // and of the remaining b, d the "d" moves from 1 to 0.
        QTest::newRow("moved and one gone") << QStringList{"a", "b", "c", "d"} << QStringList{"d", "b"}
                                            << QStringList{"remove 2-2", "remove 0-0", "move 1 to 0"};
        // Keys need not be unique. The first "a" stays where it is and the second moves from 2 to
        // 1 with its own value, so no value change is reported.
        QTest::newRow("namesakes trade places") << QStringList{"a:1", "b", "a:2"} << QStringList{"a:1", "a:2", "b"}
                                                << QStringList{"move 2 to 1"};
        // The second "a" keeps its identity although its place shifts from 1 to 2: one insert,
        // with no change to either namesake.
        QTest::newRow("a namesake between") << QStringList{"a:1", "a:2"} << QStringList{"a:1", "b", "a:2"}
                                            << QStringList{"insert 1-1"};
        // Namesakes are paired from the top, so the surplus one is the later row, and the first
        // keeps its value without a signal.
        QTest::newRow("a namesake goes") << QStringList{"a:1", "a:2"} << QStringList{"a:1"}
                                         << QStringList{"remove 1-1"};
        QTest::newRow("all gone") << QStringList{"a", "b"} << QStringList{} << QStringList{"remove 0-1"};
        // A row whose key is gone is never reused for a new key: "a" is removed, then both new
        // rows come in together.
        QTest::newRow("all new") << QStringList{"a"} << QStringList{"b", "c"}
                                 << QStringList{"remove 0-0", "insert 0-1"};
        QTest::newRow("from nothing") << QStringList{} << QStringList{"a", "b"} << QStringList{"insert 0-1"};
    }
    void keyedRowsFollowTheList()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        KeyedRowsModel model({"value"});
        // The tester is attached to the empty model, so that the first fill is checked as well as
        // the change under test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRows(rowsOf(before));
        // The recorder and the spy start after the first fill, so they hold only what the second
        // setRows does.
        Recorder keyed(model, [&model](int row) { return model.key(row); });
        QSignalSpy counted(&model, &KeyedRowsModel::countChanged);

        model.setRows(rowsOf(after));

        QTEST(keyed.events, "events");
        QCOMPARE(keyed.broken, QStringList());
        QStringList expected;
        // specsOf writes the colon in all cases, so a bare "a" is expected back as "a:a".
        for (const QString &spec : after)
            expected << (spec.contains(QLatin1Char(':')) ? spec : spec + QLatin1Char(':') + spec);
        QCOMPARE(specsOf(model), expected);
        // countChanged comes once for a setRows that alters the number of rows, however many
        // signals it took: "rows apart removed" has three removals and one countChanged. With
        // equal sizes it stays silent, even when rows moved.
        QCOMPARE(counted.size(), before.size() == after.size() ? 0 : 1);
    }

    // A value of another type is a change even where it compares equal.
    void keyedRowsTellATypeChange()
    {
        // Two roles, of which "other" stays the same throughout, show that the change names just
        // the role that differs.
        KeyedRowsModel model({"value", "other"});
        model.setRows({{"a", {QVariant(1), QVariant(true)}}});
        Recorder recorder(model, [&model](int row) { return model.key(row); });
        model.setRows({{"a", {QVariant(QStringLiteral("1")), QVariant(true)}}});
        // The same type and value a second time must add nothing, which is why the list below
        // still holds a single event.
        model.setRows({{"a", {QVariant(QStringLiteral("1")), QVariant(true)}}});
        QCOMPARE(recorder.events, QStringList{"change 0 value"});
        // Role numbers follow the names given to the constructor, starting at Qt::UserRole + 1:
        // "value" is +1 and "other" is +2. The next number belongs to no role, so it yields an
        // invalid QVariant.
        QCOMPARE(model.data(model.index(0), Qt::UserRole + 1), QVariant(QStringLiteral("1")));
        QCOMPARE(model.data(model.index(0), Qt::UserRole + 3), QVariant());
    }

    // "append" uses just the first entry of "given", while "replace" hands over the whole list.
    // The model in the test holds at most three lines, which is what the row numbers below count
    // on.
    void activityKeepsItsLines_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("after");

        QTest::newRow("a line below the bound") << QStringList{"a"} << "append" << QStringList{"b"}
                                                << QStringList{"insert 1-1"} << QStringList{"a", "b"};
        // Full: the oldest leaves from the top before the newest comes in at the bottom.
        QTest::newRow("a line when full") << QStringList{"a", "b", "c"} << "append" << QStringList{"d"}
                                          << QStringList{"remove 0-0", "insert 2-2"} << QStringList{"b", "c", "d"};
        QTest::newRow("the same log again") << QStringList{"a", "b", "c"} << "replace" << QStringList{"a", "b", "c"}
                                            << QStringList{} << QStringList{"a", "b", "c"};
        // The end of the old log, b and c, is the start of the new one. Those two lines stay as
        // rows; "a" leaves and "d" comes in at row 2, so a view need not rebuild.
        QTest::newRow("a log moved on") << QStringList{"a", "b", "c"} << "replace" << QStringList{"b", "c", "d"}
                                        << QStringList{"remove 0-0", "insert 2-2"} << QStringList{"b", "c", "d"};
        QTest::newRow("a log moved on by less") << QStringList{"a", "b"} << "replace" << QStringList{"a", "b", "c"}
                                                << QStringList{"insert 2-2"} << QStringList{"a", "b", "c"};
        // Without a shared line there is nothing to keep: the old rows go in one removal before
        // the new one is inserted.
        QTest::newRow("another log") << QStringList{"a", "b"} << "replace" << QStringList{"x"}
                                     << QStringList{"remove 0-1", "insert 0-0"} << QStringList{"x"};
        // The log is cut to its last three lines before any row is made, so there is one insert of
        // three rows instead of five inserts with removals between them.
        QTest::newRow("a log longer than the bound") << QStringList{} << "replace" << QStringList{"1", "2", "3", "4", "5"}
                                                     << QStringList{"insert 0-2"} << QStringList{"3", "4", "5"};
        QTest::newRow("no log") << QStringList{"a", "b"} << "replace" << QStringList{}
                                << QStringList{"remove 0-1"} << QStringList{};
    }
    void activityKeepsItsLines()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, step);
        QFETCH(QStringList, given);
        AppActivityModel model(3);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The setup lines go in before the recorder exists, so their inserts are not among the
        // events compared.
        for (const QString &line : before)
            model.append(line);
        // Activity rows have no key of their own; the text of the line serves as one for the
        // recorder's copy.
        Recorder recorder(model, [&model](int row) { return model.lines().at(row); });

        if (step == QLatin1String("append"))
            model.append(given.constFirst());
        else
            model.replace(given);

        QTEST(recorder.events, "events");
        QCOMPARE(recorder.broken, QStringList());
        QTEST(model.lines(), "after");
        for (int row = 0; row < model.count(); ++row) {
            // The same text is served under the model's own role and under the display role, which
            // is what data() asks for when no role is given.
            QCOMPARE(model.data(model.index(row), Qt::UserRole + 1), QVariant(model.lines().at(row)));
            QCOMPARE(model.data(model.index(row)), QVariant(model.lines().at(row)));
        }
    }

    // What each model tells its view when the player speaks or the panel presses, on a link
    // that holds the quiz's manifest: only the rows and the roles that changed.
    void linkRowsFollowTheLink_data()
    {
        // The steps in "setup" run before recording starts, and the signals of "step" alone are
        // compared. Roles within one change are written in alphabetical order, joined by commas.
        QTest::addColumn<QString>("model");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("events");

        const QString page = QStringLiteral(R"({"evt":"page","page":"%1"})");
        // Teams are rows in the order of their names, so Blue is row 0 and Red row 1, whatever
        // their scores.
        const QString scores = QStringLiteral(R"({"evt":"state","state":{"scores":{"Blue":1,"Red":3}}})");
        // "total" and "as_of_ms" travel inside the tally but are not answers: this round has the
        // rows "a" and "b" alone, each with a share of 1 of 2.
        const QString open = QStringLiteral(R"({"evt":"round","phase":"open","kind":"poll","round_id":"r-1",)"
                                            R"("tally":{"a":1,"b":1,"total":2,"as_of_ms":5}})");
        const QString tally = QStringLiteral(R"({"evt":"round","phase":"tally","round_id":"r-1","tally":%1})");
        const QString log = QStringLiteral(R"({"evt":"log","source":"lan","text":"%1"})");
        const QString snapshot = QStringLiteral(R"({"evt":"snapshot","app":{"page":"intro"},"log":[{"text":"one"}]})");

        // One event touches two rows: intro stops being the current page and vote becomes it.
        QTest::newRow("pages: another page goes up") << "pages" << QStringList{page.arg("intro")} << page.arg("vote")
                                                     << QStringList{"change 0 current", "change 1 current"};
        // A press marks the page as asked for and leaves "current" alone; that role moves when the
        // player's page event arrives, as in the next row.
        QTest::newRow("pages: a press asks") << "pages" << QStringList{} << "press:page:vote"
                                             << QStringList{"change 1 asking"};
        // Both roles go out in one signal for the row. No page was up before, so no other row
        // loses "current".
        QTest::newRow("pages: the answer settles") << "pages" << QStringList{"press:page:vote"} << page.arg("vote")
                                                   << QStringList{"change 1 asking,current"};
        QTest::newRow("pages: a snapshot") << "pages" << QStringList{} << snapshot << QStringList{"change 0 current"};
        QTest::newRow("pages: cleared") << "pages" << QStringList{} << "clear" << QStringList{"remove 0-1"};

        // The value goes from the default 2 to 5 on a track from 0 to 10, so the fraction goes
        // from 0.2 to 0.5 with it.
        QTest::newRow("controls: a confirmed value")
            << "controls" << QStringList{} << R"({"evt":"control","id":"haze","value":5})"
            << QStringList{"change 1 fraction,value"};
        QTest::newRow("controls: a confirmed flag")
            << "controls" << QStringList{} << R"({"evt":"control","id":"lamp","value":true})"
            << QStringList{"change 0 fraction,value"};
        // The press does not touch the value: the row waits until the player confirms it.
        QTest::newRow("controls: a press waits") << "controls" << QStringList{} << "press:control:lamp"
                                                 << QStringList{"change 0 waiting"};
        // The player answers with 2, which is already the slider's default. Value and fraction
        // therefore stay as they were and just the waiting mark clears.
        QTest::newRow("controls: the answer settles")
            << "controls" << QStringList{"press:control:haze"} << R"({"evt":"control","id":"haze","value":2})"
            << QStringList{"change 1 waiting"};
        // "ask" belongs to the page vote and appears with it. The lamp and the slider name no
        // page, so a page change leaves them alone.
        QTest::newRow("controls: its page shows a control") << "controls" << QStringList{page.arg("intro")}
                                                            << page.arg("vote") << QStringList{"change 2 shown"};

        // A patch carries just what differs: Blue is not named in it and keeps its row and score
        // without a signal.
        QTest::newRow("scores: a patch changes one team")
            << "scores" << QStringList{scores} << R"({"evt":"state","patch":{"scores":{"Red":4}}})"
            << QStringList{"change 1 score"};
        // Green sorts between Blue and Red, so it is inserted at row 1. A score of 0 still makes a
        // row.
        QTest::newRow("scores: a new team in its place")
            << "scores" << QStringList{scores} << R"({"evt":"state","patch":{"scores":{"Green":0}}})"
            << QStringList{"insert 1-1"};
        // "state" replaces the scores where "patch" merges into them, so here the missing Blue
        // loses its row.
        QTest::newRow("scores: a team gone") << "scores" << QStringList{scores}
                                             << R"({"evt":"state","state":{"scores":{"Red":3}}})"
                                             << QStringList{"remove 0-0"};
        QTest::newRow("scores: a press waits") << "scores" << QStringList{scores} << "press:score:Red"
                                               << QStringList{"change 1 waiting"};
        // The patch names Red alone, yet Blue's press settles too: a score event clears the
        // waiting mark of all teams, not just of those it mentions.
        QTest::newRow("scores: the state settles every press")
            << "scores" << QStringList{scores, "press:score:Red", "press:score:Blue"}
            << R"({"evt":"state","patch":{"scores":{"Red":4}}})"
            << QStringList{"change 0 waiting", "change 1 score,waiting"};

        // "a" goes from 1 of 2 to 3 of 4, so count and share both change. "b" keeps its count of
        // 1, but its share drops from 1/2 to 1/4 because the total grew.
        QTest::newRow("tally: new counts") << "tally" << QStringList{open} << tally.arg(R"({"a":3,"b":1,"total":4})")
                                           << QStringList{"change 0 count,share", "change 1 share"};
        // The counts of "a" and "b" stay at 1 while the total goes from 2 to 3, so their shares
        // fall from 1/2 to 1/3. The changes come before the insert of "c".
        QTest::newRow("tally: a new answer") << "tally" << QStringList{open}
                                             << tally.arg(R"({"a":1,"b":1,"c":1,"total":3})")
                                             << QStringList{"change 0 share", "change 1 share", "insert 2-2"};
        // The open round is r-1, so a count that names r-0 is dropped and makes no row for "z".
        QTest::newRow("tally: another round's count") << "tally" << QStringList{open}
                                                      << R"({"evt":"round","phase":"tally","round_id":"r-0","tally":{"z":1}})"
                                                      << QStringList{};

        QTest::newRow("activity: a line") << "activity" << QStringList{} << log.arg("hello")
                                          << QStringList{"insert 0-0"};
        QTest::newRow("activity: a line without text") << "activity" << QStringList{} << log.arg("")
                                                       << QStringList{};
        // The snapshot's log replaces the lines with equal ones, which the activity model
        // recognises and passes over without a signal.
        QTest::newRow("activity: the same snapshot again") << "activity" << QStringList{snapshot} << snapshot
                                                           << QStringList{};
    }
    void linkRowsFollowTheLink()
    {
        QFETCH(QString, model);
        QFETCH(QStringList, setup);
        QFETCH(QString, step);
        RecordingLink link;
        // All five models are watched, not just the one under test, so a step that upsets another
        // model fails as well. The testers are declared after the link and so are destroyed before
        // the models they look at. They sit behind pointers because a QObject can be neither
        // copied nor moved.
        std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
        for (const char *name : {"pages", "controls", "scores", "tally", "activity"})
            testers.push_back(std::make_unique<QAbstractItemModelTester>(
                modelNamed(link, QString::fromLatin1(name)), QAbstractItemModelTester::FailureReportingMode::QtTest));
        // The manifest comes after the testers are attached, so that filling the pages and
        // controls is checked too.
        link.setManifest(StageAppManifest::parse(km::StageJson::parse(kManifest)));
        for (const QString &before : setup)
            act(link, before);

        QAbstractItemModel *watched = modelNamed(link, model);
        // Null for the activity model, which is no KeyedRowsModel; the recorder then takes the
        // line's text as the key.
        const auto keyed = qobject_cast<KeyedRowsModel *>(watched);
        Recorder recorder(*watched, [&](int row) {
            return keyed ? keyed->key(row) : link.activityModel()->lines().at(row);
        });
        act(link, step);

        QTEST(recorder.events, "events");
        QCOMPARE(recorder.broken, QStringList());
    }

    // The roles a cell draws, worked out once in the model.
    void rowsCarryWhatTheCellsDraw()
    {
        RecordingLink link;
        link.setManifest(StageAppManifest::parse(km::StageJson::parse(kManifest)));
        // With intro up, the button "ask" of the page vote must be hidden, which is checked
        // further down.
        link.feed(R"({"evt":"page","page":"intro"})");
        // 12 lies above the slider's maximum of 10. The model keeps the value as sent and limits
        // just the fraction.
        link.feed(R"({"evt":"control","id":"haze","value":12})");
        // The odd entries are deliberate: "no" has a count that is not a number, "9" has more
        // votes than the total, and "9" and "10" tell text order from number order.
        link.feed(R"({"evt":"round","phase":"open","kind":"poll","round_id":"r-1",)"
                  R"("tally":{"yes":3,"no":"x","9":9,"10":1,"total":4,"as_of_ms":5}})");
        link.feed(R"({"evt":"state","state":{"scores":{"Red":3,"Blue":2.5,"9":1,"10":0}}})");

        AppPagesModel &pages = *link.pagesModel();
        QCOMPARE(pages.count(), 2);
        // A page given as a bare name takes that name as its title; in the same way the button
        // without a label shows its id, "ask".
        QCOMPARE(pages.value(0, "title"), QVariant(QStringLiteral("intro")));
        QCOMPARE(pages.value(1, "title"), QVariant(QStringLiteral("Vote now")));
        QCOMPARE(pages.value(1, "needsRound"), QVariant(true));
        QCOMPARE(pages.value(0, "current"), QVariant(true));

        AppControlsModel &controls = *link.controlsModel();
        QCOMPARE(controls.value(0, "label"), QVariant(QStringLiteral("Lamp")));
        QCOMPARE(controls.value(2, "label"), QVariant(QStringLiteral("ask")));
        QCOMPARE(controls.value(1, "value"), QVariant(12.0));
        QCOMPARE(controls.value(1, "low"), QVariant(0.0));
        QCOMPARE(controls.value(1, "high"), QVariant(10.0));
        QCOMPARE(controls.value(1, "fraction"), QVariant(1.0)); // above the track: at its end
        QCOMPARE(controls.value(2, "shown"), QVariant(false));   // its page is not up

        AppTallyModel &tally = *link.tallyModel();
        QStringList answers;
        for (int row = 0; row < tally.count(); ++row)
            answers << tally.key(row);
        // Answers are sorted as text, so "10" comes before "9".
        QCOMPARE(answers, (QStringList{"10", "9", "no", "yes"}));
        QCOMPARE(tally.value(1, "share"), QVariant(1.0)); // 9 of 4 fills the track
        QCOMPARE(tally.value(2, "share"), QVariant(0.0)); // "x" is no count
        QCOMPARE(tally.value(3, "share"), QVariant(0.75));
        // The count is handed on as it was sent, even where no share can be worked out from it.
        QCOMPARE(tally.value(2, "count"), QVariant(QStringLiteral("x")));
        // The total is the one the event states, not the sum of the counts; "total" and "as_of_ms"
        // are left out of the number of answers.
        QCOMPARE(tally.total(), QVariant(qlonglong(4)));
        QCOMPARE(tally.answers(), 4);

        AppScoresModel &scores = *link.scoresModel();
        QStringList teams;
        for (int row = 0; row < scores.count(); ++row)
            teams << scores.key(row);
        // Team names sort as text too: digits come before letters, and "10" before "9".
        QCOMPARE(teams, (QStringList{"10", "9", "Blue", "Red"}));
        QCOMPARE(scores.value(2, "score"), QVariant(2.5));
    }

    // The audience's answers come without a bound: only the first fifty are rows.
    void aTallyKeepsFiftyRowsAndCountsThemAll()
    {
        RecordingLink link;
        // "total" is written first so that each answer can be appended with a leading comma and
        // the document stays valid JSON.
        QByteArray tally = R"({"evt":"round","phase":"open","kind":"poll","round_id":"r-1","tally":{"total":5000)";
        // Counting from 10000 gives all names the same length, so text order is number order:
        // a10000 is row 0 and a10049 is row 49, the last one kept.
        for (int i = 0; i < 5000; ++i)
            tally += ",\"a" + QByteArray::number(10000 + i) + "\":1";
        tally += "}}";
        link.feed(tally.constData());
        AppTallyModel &model = *link.tallyModel();
        QCOMPARE(model.count(), AppTallyModel::kMaxRows);
        QCOMPARE(model.key(49), QStringLiteral("a10049"));
        QCOMPARE(model.answers(), 5000);
        QCOMPARE(model.total(), QVariant(qlonglong(5000)));
        // Shares are measured against all 5000 votes, not against the fifty rows shown.
        QCOMPARE(model.value(0, "share"), QVariant(1.0 / 5000));
    }
};

KM_TEST(TestAppLinkModels, "tst_applinkmodels")
#include "tst_applinkmodels.moc"
