/*
 * Runs the real player to its end with scripted standard input, then judges what it left behind:
 * its output lines, its exit code and the JSON files in the state folder. runStage starts it on
 * the stage-app show, and outLines, readJson and journal turn the results into values to compare.
 * State folders are temporary and fresh for each test; several runs share one only where a restart
 * is the subject. The files are read after the process has ended, so they show what was saved at
 * shutdown.
 */
#include "kmtest.h"
#include "testfiles.h"
#include "activitylines.h"

#include "stage/stagejson.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace km;
using namespace km::test;

namespace {

QString stageShow() { return dataPath(QStringLiteral("shows/stage-app")); }

// Empty lines are dropped, so neighbouring indexes mean neighbouring printed lines, which the
// status check relies on.
QStringList outLines(const ProcessResult &run)
{
    return QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A file that cannot be opened gives a default StageJson and no error, so a missing file shows
// only in the values compared afterwards.
StageJson readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return StageJson();
    return StageJson::parse(file.readAll());
}

// The journal's lines as JSON objects.
QList<StageJson> journal(const QString &folder)
{
    QList<StageJson> lines;
    QFile file(folder + QStringLiteral("/state.journal"));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    // The newline after the last record leaves an empty piece at the end of the split. Skipping it
    // keeps last() on a real record.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            lines << StageJson::parse(line);
    return lines;
}

// The input is handed over as a whole, so callers end it with "quit" to make the player exit.
// Options in more follow the state folder.
ProcessResult runStage(const QString &state, const QByteArray &input, const QStringList &more = {})
{
    return runPlayer(QStringList {stageShow(), QStringLiteral("--stage-state"), state} + more, {}, input);
}

} // namespace

class TestStageBusRun : public QObject {
    Q_OBJECT

private slots:
    void consoleDrivesTheApp();
    void consoleComplaints_data();
    void consoleComplaints();
    void refusalsAndFloodShowInTheLog();
    void showWithoutAnApp();
    void restartResumesAndFreshArchives();
    void playFiresAppCuesAndTriggersRunAfter();
};

void TestStageBusRun::consoleDrivesTheApp()
{
    QTemporaryDir dir;
    const QString state = dir.path();
    const ProcessResult run = runStage(state,
                                       "app status\n"
                                       "app page vote {\"q\":1}\n"
                                       "app score red +3\n"
                                       "app round open poll {\"options\":[\"a\",\"b\"]}\n"
                                       "app log\n"
                                       "quit\n");
    KM_SKIP_UNLESS_RUN(run);
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = outLines(run);
    QVERIFY2(lines.contains(QStringLiteral("stage app \"Quiz\" 1.0 loaded, 2 pages")), run.out.constData());
    // The engine's phase is whatever its start has reached when the line is typed.
    static const QRegularExpression statusLine(QStringLiteral("^app \"Quiz\" [a-z]+, page intro, opacity 1\\.00$"));
    // The status line is followed by the health report as one line of JSON, hence status + 1
    // below. The check in between matters, because a miss gives -1 and would parse the first line
    // instead.
    const int status = lines.indexOf(statusLine);
    QVERIFY2(status >= 0, run.out.constData());
    const StageJson health = StageJson::parse(lines.value(status + 1).toUtf8());
    QVERIFY2(health.isObject(), qPrintable(lines.value(status + 1)));
    // Still "intro", although the same input goes on to page vote: the status was asked for before
    // that command.
    QCOMPARE(health.value("page").value("page").toString(), QStringLiteral("intro"));
    // The log shows commands under their bus names, so "app score red +3" reads "score.add red
    // +3", with two spaces before the result. "app status" and "app log" leave no entry.
    QCOMPARE(activityLines(lines, QStringLiteral("stdin")),
             (QStringList {QStringLiteral("page vote {\"q\":1}  ok"), QStringLiteral("score.add red +3  ok"),
                           QStringLiteral("round.open poll {\"options\":[\"a\",\"b\"]}  ok")}));

    const StageJson saved = readJson(state + QStringLiteral("/state.json"));
    QCOMPARE(saved.value("scores").value("red").toDouble(), 3.0);
    // The state folder starts empty, so the first round's ID is known beforehand.
    QCOMPARE(saved.value("open_round").toString(), QStringLiteral("r-000001"));
    QCOMPARE(saved.value("rounds").value("r-000001").value("phase").toString(), QStringLiteral("open"));
    QCOMPARE(saved.value("page").value("name").toString(), QStringLiteral("vote"));
    QVERIFY(QFile::exists(state + QStringLiteral("/state.journal")));
    // The default of false makes a missing value fail like a false one.
    QCOMPARE(readJson(state + QStringLiteral("/session.json")).value("clean").toBool(false), true);
}

void TestStageBusRun::consoleComplaints_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("said");
    // Compared as one whole output line, so a verb added to or reworded in the player's help has
    // to be changed here too.
    const QString usage = QStringLiteral(
        "app verbs: page NAME [JSON], show, hide, opacity F, reload, restart, state JSON, round open KIND JSON, "
        "round close [ID], control ID [VALUE], score TEAM N (or +N / -N), status, log, say TEXT");
    QTest::newRow("opacity above 1") << QByteArray("app opacity 1.01") << "app opacity wants a number from 0 to 1";
    // NaN compares false with everything, so a range check that only looks for values below 0 or
    // above 1 would let it through.
    QTest::newRow("opacity nan") << QByteArray("app opacity nan") << "app opacity wants a number from 0 to 1";
    QTest::newRow("score not a number") << QByteArray("app score red x") << "app score wants a number";
    QTest::newRow("page in capitals") << QByteArray("app page Intro")
                                      << "a page name is lower case letters, digits, dots, dashes and underscores";
    QTest::newRow("round without a spec") << QByteArray("app round open vote") << "a round is a poll, a request or a score";
    QTest::newRow("bare app") << QByteArray("app") << usage;
}

void TestStageBusRun::consoleComplaints()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, said);
    QTemporaryDir dir;
    // The log is asked for after the faulty line, so a command that had reached the bus would show
    // in it.
    const ProcessResult run = runStage(dir.path(), line + "\napp log\nquit\n");
    KM_SKIP_UNLESS_RUN(run);
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = outLines(run);
    QVERIFY2(lines.contains(said), run.out.constData());
    // Nothing reached the bus: the log holds only the opening.
    QVERIFY2(activityLines(lines, QStringLiteral("stdin")).isEmpty(), run.out.constData());
}

void TestStageBusRun::refusalsAndFloodShowInTheLog()
{
    QTemporaryDir dir;
    QByteArray input = "app page quiz\napp say soundcheck\napp log\n";
    for (int i = 1; i <= 100; ++i)
        input += "app say flood " + QByteArray::number(i) + '\n';
    input += "app log\nquit\n";
    const ProcessResult run = runStage(dir.path(), input);
    KM_SKIP_UNLESS_RUN(run);
    QCOMPARE(run.exitCode, 0);
    const QStringList stdinLog = activityLines(outLines(run), QStringLiteral("stdin"));
    // 22 is the 2 entries of the first print plus the 20 of the second. With fewer, the two slices
    // taken below would overlap.
    QVERIFY2(stdinLog.size() >= 22, run.out.constData());
    // The first "app log": the refused page and the line said.
    QCOMPARE(stdinLog.mid(0, 2), (QStringList {QStringLiteral("page quiz  err.no_page"), QStringLiteral("soundcheck")}));
    // The second: the newest 20, with the one warning for every refused flood line among them.
    const QStringList last = stdinLog.mid(stdinLog.size() - 20);
    // Some sixty floods are refused, yet only the first of them may leave an entry.
    QCOMPARE(last.filter(QStringLiteral("err.rate")).size(), 1);
    const int warning = last.indexOf(QRegularExpression(QStringLiteral("^flood \\d+  err\\.rate$")));
    // Above 0, not just found, because the entry before the warning is read below.
    QVERIFY2(warning > 0, qPrintable(last.join(QLatin1Char('\n'))));
    // 40 in the burst (two went before the floods), give or take a token refilled meanwhile;
    // after the refusal only the few that a bucket refilling at 20 a second lets through.
    const int firstRefused = last.at(warning).section(QLatin1Char(' '), 1, 1).toInt();
    QVERIFY2(firstRefused >= 38 && firstRefused <= 45, qPrintable(last.join(QLatin1Char('\n'))));
    // If flood 41 is refused, flood 40 must stand right before it: nothing went missing ahead of
    // the warning.
    QCOMPARE(last.at(warning - 1), QStringLiteral("flood %1").arg(firstRefused - 1));
    // Counts the entries after the warning: at index 17 of 20 there are 20 - 1 - 17 = 2.
    QVERIFY2(last.size() - 1 - warning <= 10, qPrintable(last.join(QLatin1Char('\n'))));
    for (int i = warning + 1; i < last.size(); ++i)
        QVERIFY(last.at(i).section(QLatin1Char(' '), 1, 1).toInt() > firstRefused);
}

void TestStageBusRun::showWithoutAnApp()
{
    const ProcessResult run = runPlayer({dataPath(QStringLiteral("shows/minimal"))}, {}, "app status\nquit\n");
    KM_SKIP_UNLESS_RUN(run);
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = outLines(run);
    QVERIFY2(lines.contains(QStringLiteral("no stage app in this show")), run.out.constData());
    // The filter matches parts of lines, and "no stage app in this show" is itself a match.
    // Exactly one therefore means that no line about a loaded app was printed.
    QVERIFY2(lines.filter(QStringLiteral("stage app")).size() == 1, run.out.constData());
    // The player never saw the line: it would have listed its own commands.
    QVERIFY2(lines.filter(QStringLiteral("commands:")).isEmpty(), run.out.constData());
}

void TestStageBusRun::restartResumesAndFreshArchives()
{
    QTemporaryDir dir;
    const QString state = dir.path();
    const ProcessResult first = runStage(state, "app score red 5\napp state {\"votes\":[1]}\nquit\n");
    KM_SKIP_UNLESS_RUN(first);
    QCOMPARE(first.exitCode, 0);
    // Read between the runs, before the second start can write to the file.
    const int rev = readJson(state + QStringLiteral("/state.json")).value("rev").toInt();
    QVERIFY(rev >= 3);

    const ProcessResult second = runStage(state, "app status\nquit\n");
    QCOMPARE(second.exitCode, 0);
    // The output is searched unsplit, so the multiline option is needed for ^ and $ to match at
    // each line. The number of replayed changes is captured but not compared.
    static const QRegularExpression resuming(
        QStringLiteral("^stage app: resuming tonight's state at rev (\\d+) \\((\\d+) changes? replayed from the journal\\)$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = resuming.match(QString::fromUtf8(second.out));
    QVERIFY2(match.hasMatch(), second.out.constData());
    QCOMPARE(match.captured(1).toInt(), rev);
    QVERIFY(QString::fromUtf8(second.out).contains(QRegularExpression(QStringLiteral("app \"Quiz\" [a-z]+, page intro"))));
    QCOMPARE(readJson(state + QStringLiteral("/state.json")).value("scores").value("red").toDouble(), 5.0);

    // The same folder again, now holding a score of 5, so there is something to set aside: the old
    // state must turn up under an archive name and the new one must have no scores.
    const ProcessResult fresh = runStage(state, "quit\n", {QStringLiteral("--stage-fresh")});
    QCOMPARE(fresh.exitCode, 0);
    QVERIFY2(!fresh.out.contains("resuming"), fresh.out.constData());
    QVERIFY(!QDir(state).entryList({QStringLiteral("state-s-*.json")}, QDir::Files).isEmpty());
    QVERIFY(!readJson(state + QStringLiteral("/state.json")).contains(QStringLiteral("scores")));
}

void TestStageBusRun::playFiresAppCuesAndTriggersRunAfter()
{
    QTemporaryDir dir;
    const QString played = dir.filePath(QStringLiteral("played"));
    // "app log" typed once both app cues (0 and 2000 ms) are in the journal, however late a loaded
    // machine gets there (a minute at most); the song holds at its end, so waiting changes nothing.
    const QString script = QStringLiteral(
        "(printf 'play\\n'; n=0; until grep -q '\"q\":2' \"$2/state.journal\" 2>/dev/null || [ $n -ge 600 ]; do "
        "sleep 0.1; n=$((n+1)); done; printf 'app log\\nquit\\n') | \"$0\" \"$1\" --stage-state \"$2\"");
    const ProcessResult run =
        runPlayerAt(QStringLiteral("/bin/sh"), QString(), {QStringLiteral("-c"), script, playerPath(), stageShow(), played});
    KM_SKIP_UNLESS_RUN(run);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(activityLines(outLines(run), QStringLiteral("cue")),
             (QStringList {QStringLiteral("page vote {\"q\":1}  ok"), QStringLiteral("page vote {\"q\":2}  ok")}));
    // The same two cues again, this time from the journal: the log shows that they were accepted,
    // the journal that their arguments were recorded, in order.
    QStringList cues;
    for (const StageJson &line : journal(played))
        if (line.value("source").toString() == QLatin1String("cue"))
            cues << QString::fromUtf8(line.value("patch").value("page").value("args").toCompactJson());
    QCOMPARE(cues, (QStringList {QStringLiteral("{\"q\":1}"), QStringLiteral("{\"q\":2}")}));

    // A folder of its own, so the cue entries of the run above cannot appear in this journal.
    const QString triggered = dir.filePath(QStringLiteral("triggered"));
    const ProcessResult trigger = runStage(triggered, "app log\nquit\n",
                                           {QStringLiteral("--midi-bytes"), QStringLiteral("B1 00 7F C1 00")});
    QCOMPARE(trigger.exitCode, 0);
    QCOMPARE(activityLines(outLines(trigger), QStringLiteral("trigger")),
             QStringList {QStringLiteral("page intro {\"done\":true}  ok")});
    const QList<StageJson> lines = journal(triggered);
    // Guards the next line, since last() must not be called on an empty list.
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.last().value("source").toString(), QStringLiteral("trigger"));
}

KM_TEST(TestStageBusRun, "tst_stagebusrun")
#include "tst_stagebusrun.moc"
