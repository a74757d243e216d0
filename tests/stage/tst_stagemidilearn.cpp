/*
 * Checks how StageMidiMap learns MIDI controls, keeps them in a JSON file and turns messages into
 * actions. A test opens a map on the setup from learnSetup, names a row with beginLearn and hands
 * learn a message built by midi. It then compares the learned rows, the action sent and the bytes
 * on disk. The load tests go the other way: they put a handwritten file in place before open, and
 * look at what was read, warned about or moved. Tests share no map or folder, so they can run in
 * any order.
 */
#include "kmtest.h"
#include "stagefolder.h"

#include "show/json.h"
#include "show/stageappinfo.h"
#include "stage/stagecommand.h"
#include "stage/stagejson.h"
#include "stage/stagemidimap.h"
#include "stage/stagemidiparser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using km::StageCommand;
using km::StageInputSetup;
using km::StageJson;
using km::StageMidiMap;
using km::StageMidiMessage;
using km::test::readFileBytes;
using km::test::writeFileBytes;

namespace {

const char kFile[] = "stage-controls.json";

// Pages intro and vote, the control fog, control channel 16, light triggers on 10; the bundle
// binds cc 20 to the Stop row.
StageInputSetup learnSetup(const QString &folder, int lightTriggerChannel = 10)
{
    StageInputSetup setup;
    setup.controlChannel = 16;
    setup.lightTriggerChannel = lightTriggerChannel;
    setup.pageNames = {QStringLiteral("intro"), QStringLiteral("vote")};
    setup.controlIds = {QStringLiteral("fog")};
    // The handwritten files in the tests carry this same id. The map ignores entries stored under
    // another id, so changing it here alone would leave the load tests with no learned rows.
    setup.appId = QStringLiteral("quiz");
    setup.learnedFolder = folder;
    QString error;
    // This binding is what a learned row has to beat on cc 20, and what must act again once that
    // row is reset or the saved file turns out broken.
    setup.controls.append(km::parseAppControl(km::parseJson(R"({"kind":"cc","number":20,"action":"show.stop"})", &error)));
    return setup;
}

// A message as the map receives it, on the control channel unless told otherwise. The flag
// onControlChannel is worked out here against a fixed 16, so it has to change together with
// controlChannel in learnSetup.
StageMidiMessage midi(const QString &kind, int number, int channel = 16, int value = 100)
{
    StageMidiMessage m;
    m.kind = kind;
    m.number = number;
    m.value = value;
    m.channel = channel;
    m.onControlChannel = channel == 16;
    return m;
}

// "key=kind:number" of every learned row, in row order.
QStringList learnedRows(const StageMidiMap &map)
{
    // The order is that of the map's rows, not of learning, and rows with only a bundle binding
    // are left out. Comparisons can therefore list the expected rows exactly.
    QStringList rows;
    for (const km::StageMidiBinding &row : map.rows())
        if (row.learned)
            rows << QStringLiteral("%1=%2:%3").arg(row.key, row.kind).arg(row.number);
    return rows;
}

// The action the map sends for a message, or empty.
QString actionFor(const StageMidiMap &map, const StageMidiMessage &message)
{
    // The command is read only when commandFor returns true. Just the verb comes back, so
    // page:intro and page:vote both give "page"; a test that must tell them apart has to compare
    // rows as well.
    StageCommand command;
    return map.commandFor(message, &command) ? StageCommand::verbName(command.verb) : QString();
}

} // namespace

// Qt Test runs the private slots, and pairs a slot with its rows by the _data suffix. A failed
// QVERIFY or QCOMPARE returns from the slot at once, so later steps may rely on the earlier ones.
class TestStageMidiLearn : public QObject {
    Q_OBJECT

private slots:
    void learnBindsSavesAndWins();
    void refusedOffTheControlChannel_data();
    void refusedOffTheControlChannel();
    void beginLearnNeedsARow();
    void sameControlOnTwoRows();
    void resetsWriteOnlyWhenSomethingGoes();
    void loadReadsWhatItCan_data();
    void loadReadsWhatItCan();
    void unreadableFilesAreReportedAndKept();
    void brokenFileSetAside();
    void brokenFileThatCannotBeSetAsideIsSaidSo();
    void otherAppsFileIgnoredThenReplaced();
    void failedSaveIsToldAndTheBindingHolds();
    void noFolderKeepsBindingsForTheRunOnly();
};

void TestStageMidiLearn::learnBindsSavesAndWins()
{
    QTemporaryDir dir;
    // Neither level exists yet, so open has to create both.
    const QString folder = dir.filePath(QStringLiteral("state/deeper"));
    StageMidiMap map;
    map.open(learnSetup(folder));
    QVERIFY(map.warning().isEmpty());
    QVERIFY(QFileInfo(folder).isDir()); // made with its parents
    QCOMPARE(map.filePath(), QDir(folder).absoluteFilePath(QLatin1String(kFile)));
    QVERIFY(!QFile::exists(map.filePath())); // not written at open

    QVERIFY(map.beginLearn(QStringLiteral("show.start")));
    QString key;
    QString sentence;
    QVERIFY(map.learn(midi(QStringLiteral("note"), 36), &key, &sentence));
    QCOMPARE(key, QStringLiteral("show.start"));
    QVERIFY(sentence.isEmpty());
    // A learned message ends the learning, so the next row needs its own beginLearn.
    QVERIFY(map.learnKey().isEmpty());
    QCOMPARE(map.learnedCount(), 1);
    QCOMPARE(actionFor(map, midi(QStringLiteral("note"), 36)), QStringLiteral("show.start"));

    // Learning the bundle's own control for another row: the learned row wins it.
    QVERIFY(map.beginLearn(QStringLiteral("page:vote")));
    QVERIFY(map.learn(midi(QStringLiteral("cc"), 20), &key, nullptr));
    // The value is 5 here while the control was learned with 100: a binding goes by kind and
    // number, and a low value still sends the page.
    QCOMPARE(actionFor(map, midi(QStringLiteral("cc"), 20, 16, 5)), QStringLiteral("page"));

    const StageJson saved = StageJson::parse(readFileBytes(map.filePath()));
    // The compact form takes spacing out of the comparison. page:vote was learned second but is
    // written first, because the file follows row order.
    QCOMPARE(QString::fromUtf8(saved.toCompactJson()),
             QStringLiteral(R"({"v":1,"app_id":"quiz","entries":[{"key":"page:vote","kind":"cc","number":20},)"
                            R"({"key":"show.start","kind":"note","number":36}]})"));
    // The raw bytes are checked too, since parsing would hide the layout: indented by two spaces
    // and closed by a newline.
    QVERIFY(readFileBytes(map.filePath()).endsWith("}\n"));
    QVERIFY(readFileBytes(map.filePath()).contains("\n  \"entries\": ["));

    // A second open reads them back.
    StageMidiMap again;
    again.open(learnSetup(folder));
    QCOMPARE(learnedRows(again), (QStringList {"page:vote=cc:20", "show.start=note:36"}));
    // Resetting the page row lets the bundle's Stop have cc 20 again.
    QVERIFY(again.resetLearn(QStringLiteral("page:vote")));
    QCOMPARE(actionFor(again, midi(QStringLiteral("cc"), 20)), QStringLiteral("show.stop"));
}

void TestStageMidiLearn::refusedOffTheControlChannel_data()
{
    QTest::addColumn<int>("triggerChannel");
    QTest::addColumn<int>("padChannel");
    // The two ways to be refused: the pad plays on the trigger channel itself, or the trigger
    // channel is 0, which stands for every channel, so that a pad on 3 is caught as well.
    QTest::newRow("the light trigger channel") << 10 << 10;
    QTest::newRow("any channel when triggers take every one") << 0 << 3;
}

void TestStageMidiLearn::refusedOffTheControlChannel()
{
    QFETCH(int, triggerChannel);
    QFETCH(int, padChannel);
    QTemporaryDir dir;
    StageMidiMap map;
    map.open(learnSetup(dir.path(), triggerChannel));
    QVERIFY(map.beginLearn(QStringLiteral("show.start")));
    QString sentence;
    QString key;
    QVERIFY(!map.learn(midi(QStringLiteral("note"), 36, padChannel), &key, &sentence));
    // The sentence names the channel the pad played on, not the setting. In the second row it says
    // channel 3 although the setting is 0.
    QCOMPARE(sentence, QStringLiteral("that control is on MIDI channel %1, which is the light trigger channel; move it "
                                      "to channel 16 and try again")
                           .arg(padChannel));
    // A refusal leaves the row waiting, so the user can move the control and play again. That is
    // why the next learn works without another beginLearn. In the second row it also shows that
    // channel 16 is accepted even when triggers take every channel.
    QCOMPARE(map.learnKey(), QStringLiteral("show.start"));
    QVERIFY(!QFile::exists(map.filePath()));
    QVERIFY(map.learn(midi(QStringLiteral("note"), 37), &key, &sentence));
    QCOMPARE(learnedRows(map), QStringList {"show.start=note:37"});
}

void TestStageMidiLearn::beginLearnNeedsARow()
{
    QTemporaryDir dir;
    StageMidiMap map;
    map.open(learnSetup(dir.path()));
    QVERIFY(!map.beginLearn(QStringLiteral("page:nowhere")));
    QVERIFY(map.learnKey().isEmpty());
    QString key;
    QVERIFY(!map.learn(midi(QStringLiteral("note"), 36), &key, nullptr)); // not learning: nothing happens
    // A second beginLearn takes over from the first without a cancel; only one row waits at a
    // time.
    QVERIFY(map.beginLearn(QStringLiteral("show.start")));
    QVERIFY(map.beginLearn(QStringLiteral("show.stop")));
    QCOMPARE(map.learnKey(), QStringLiteral("show.stop"));
    map.cancelLearn();
    QVERIFY(map.learnKey().isEmpty());
    QCOMPARE(map.learnedCount(), 0);
}

void TestStageMidiLearn::sameControlOnTwoRows()
{
    QTemporaryDir dir;
    StageMidiMap map;
    map.open(learnSetup(dir.path()));
    QString key;
    QVERIFY(map.beginLearn(QStringLiteral("control:fog")));
    QVERIFY(map.learn(midi(QStringLiteral("cc"), 1), &key, nullptr));
    QVERIFY(map.beginLearn(QStringLiteral("page:intro")));
    QVERIFY(map.learn(midi(QStringLiteral("cc"), 1), &key, nullptr));
    // The fog row was learned first yet comes last, so the list is in row order.
    QCOMPARE(learnedRows(map), (QStringList {"page:intro=cc:1", "control:fog=cc:1"}));
    // Both rows show it; the later row in the list acts.
    QCOMPARE(actionFor(map, midi(QStringLiteral("cc"), 1)), QStringLiteral("control"));
}

void TestStageMidiLearn::resetsWriteOnlyWhenSomethingGoes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String(kFile));
    // Bindings of rows that this app does not have tonight, kept and counted by the reset only.
    QVERIFY(writeFileBytes(path, R"({"v":1,"app_id":"quiz","entries":[{"key":"page:zz","kind":"pc","number":1},)"
                            R"({"key":"page:aa","kind":"pc","number":2},{"key":"show.start","kind":"note","number":36}]})"));
    StageMidiMap map;
    map.open(learnSetup(dir.path()));
    // Of the three entries only show.start has a row here, so the count is 1.
    QCOMPARE(map.learnedCount(), 1);
    QString key;
    QVERIFY(map.beginLearn(QStringLiteral("app.reload")));
    // Learning rewrites the whole file, so this save is also where the entries without a row could
    // get lost. They were stored with zz before aa, which lets the next check prove the sorting.
    QVERIFY(map.learn(midi(QStringLiteral("pc"), 9), &key, nullptr));
    // Rows in row order first, then the keys without a row, sorted.
    QCOMPARE(QString::fromUtf8(StageJson::parse(readFileBytes(path)).value(QStringLiteral("entries")).toCompactJson()),
             QStringLiteral(R"([{"key":"app.reload","kind":"pc","number":9},{"key":"show.start","kind":"note","number":36},)"
                            R"({"key":"page:aa","kind":"pc","number":2},{"key":"page:zz","kind":"pc","number":1}])"));

    // With the file gone, its return is the sign that a call has saved. The resets work from the
    // map's memory and don't need the file.
    QVERIFY(QFile::remove(path));
    QVERIFY(!map.resetLearn(QStringLiteral("show.stop"))); // never learned
    QVERIFY(!QFile::exists(path));
    QVERIFY(map.resetLearn(QStringLiteral("show.start")));
    QVERIFY(map.resetLearn(QStringLiteral("app.reload")));
    QCOMPARE(map.learnedCount(), 0);
    // The removal succeeds only if the file exists, so this also checks that the resets above
    // wrote it.
    QVERIFY(QFile::remove(path));
    // learnedCount is already 0 at this point, yet the reset still has something to drop and so
    // returns 2 and saves.
    QCOMPARE(map.resetAllLearn(), 2); // the two keys without a row
    QCOMPARE(QString::fromUtf8(StageJson::parse(readFileBytes(path)).toCompactJson()),
             QStringLiteral(R"({"v":1,"app_id":"quiz","entries":[]})"));
    QVERIFY(QFile::remove(path));
    QCOMPARE(map.resetAllLearn(), 0);
    QVERIFY(!QFile::exists(path));
}

void TestStageMidiLearn::loadReadsWhatItCan_data()
{
    // Holds the JSON text of the entries value alone; the test wraps it in a file with a matching
    // app id.
    QTest::addColumn<QByteArray>("entries");
    QTest::addColumn<QStringList>("learned");

    QTest::newRow("20.5 reads as 21") << QByteArray(R"([{"key":"show.start","kind":"cc","number":20.5}])")
                                      << QStringList {"show.start=cc:21"};
    QTest::newRow("CC is no kind") << QByteArray(R"([{"key":"show.start","kind":"CC","number":20}])") << QStringList {};
    // The range is checked after rounding: 127.4 becomes 127 and stays, while 127.5 becomes 128
    // and is dropped.
    QTest::newRow("127.4 rounds in, 127.5 out")
        << QByteArray(R"([{"key":"show.start","kind":"cc","number":127.4},{"key":"show.stop","kind":"cc","number":127.5}])")
        << QStringList {"show.start=cc:127"};
    // Numbers far beyond any integer are dropped, never converted.
    QTest::newRow("1e300 and -1e300")
        << QByteArray(R"([{"key":"show.start","kind":"cc","number":1e300},{"key":"show.stop","kind":"pc","number":-1e300}])")
        << QStringList {};
    // A negative number is not refused for its sign: it rounds to 0 first, and 0 is in range.
    QTest::newRow("-0.4 is 0") << QByteArray(R"([{"key":"show.start","kind":"pc","number":-0.4}])")
                               << QStringList {"show.start=pc:0"};
    QTest::newRow("number as text, missing key, not an object")
        << QByteArray(R"([{"key":"show.start","kind":"cc","number":"7"},{"kind":"cc","number":7},3,null])")
        << QStringList {};
    // The whole binding is replaced, kind as well as number: cc 1 gives way to note 2.
    QTest::newRow("a later entry replaces an earlier")
        << QByteArray(R"([{"key":"show.start","kind":"cc","number":1},{"key":"show.start","kind":"note","number":2}])")
        << QStringList {"show.start=note:2"};
}

void TestStageMidiLearn::loadReadsWhatItCan()
{
    QFETCH(QByteArray, entries);
    QFETCH(QStringList, learned);
    QTemporaryDir dir;
    QVERIFY(writeFileBytes(dir.filePath(QLatin1String(kFile)), R"({"v":1,"app_id":"quiz","entries":)" + entries + "}"));
    StageMidiMap map;
    map.open(learnSetup(dir.path()));
    // Entries that can't be used are skipped one by one and without a word. A warning is for a
    // file that fails as a whole.
    QVERIFY(map.warning().isEmpty());
    QCOMPARE(learnedRows(map), learned);
}

void TestStageMidiLearn::unreadableFilesAreReportedAndKept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String(kFile));
    // A FIFO in the file's place would hang a plain read for ever.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    StageMidiMap map;
    map.open(learnSetup(dir.path()));
    QCOMPARE(map.warning(), QStringLiteral("the learned MIDI controls could not be read (not a regular file); tonight "
                                           "uses the app's own map"));
    QCOMPARE(map.learnedCount(), 0);
    QVERIFY(QFileInfo(path).exists());
    QVERIFY(!QFile::exists(path + QStringLiteral(".broken")));
    // The FIFO has to go before the next write to this path, because opening one for writing waits
    // for a reader.
    QVERIFY(QFile::remove(path));

    // One byte over the limit. The warning's 1048577 is that limit of 1048576 plus one, so
    // changing the constant means changing the expected text.
    QVERIFY(writeFileBytes(path, QByteArray(StageMidiMap::MaxLearnedFileBytes + 1, ' ')));
    // Opening the same map again replaces the earlier warning with the one for this file.
    map.open(learnSetup(dir.path()));
    QVERIFY2(map.warning().startsWith(QStringLiteral("the learned MIDI controls could not be read (it holds 1048577 "
                                                     "bytes")),
             qPrintable(map.warning()));
    // A file that is too large stays where it is at full size, as the FIFO did; neither is moved
    // to the ".broken" name.
    QCOMPARE(QFileInfo(path).size(), StageMidiMap::MaxLearnedFileBytes + 1);
}

void TestStageMidiLearn::brokenFileSetAside()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String(kFile));
    // An earlier ".broken" file is in place, to show that a newer one takes its name over.
    QVERIFY(writeFileBytes(path + QStringLiteral(".broken"), "older"));
    // Valid JSON with the right app id, but entries is a number instead of a list. That counts as
    // a broken file, unlike a bad entry inside a proper list.
    QVERIFY(writeFileBytes(path, R"({"v":1,"app_id":"quiz","entries":5})"));
    StageMidiMap map;
    map.open(learnSetup(dir.path()));
    QCOMPARE(map.warning(), QStringLiteral("the learned MIDI controls could not be read and were set aside as "
                                           "stage-controls.json.broken; tonight uses the app's own map"));
    QVERIFY(!QFile::exists(path));
    QCOMPARE(readFileBytes(path + QStringLiteral(".broken")), QByteArray(R"({"v":1,"app_id":"quiz","entries":5})"));
    QCOMPARE(map.learnedCount(), 0);
    QCOMPARE(actionFor(map, midi(QStringLiteral("cc"), 20)), QStringLiteral("show.stop")); // the bundle's map stands

    QVERIFY(writeFileBytes(path, "not json"));
    map.open(learnSetup(dir.path()));
    QVERIFY(map.warning().contains(QStringLiteral("set aside")));
    // The second broken file has replaced the first, so only the latest is kept.
    QCOMPARE(readFileBytes(path + QStringLiteral(".broken")), QByteArray("not json"));
}

void TestStageMidiLearn::brokenFileThatCannotBeSetAsideIsSaidSo()
{
    // A folder in the way of the ".broken" name: the file stays, and the line says so instead
    // of claiming it was kept.
    QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String(kFile));
    // The inner folder matters: it keeps the ".broken" folder from being empty, and a folder with
    // something in it can't be replaced by a rename or a plain remove.
    QVERIFY(QDir().mkpath(path + QStringLiteral(".broken/in-the-way")));
    QVERIFY(writeFileBytes(path, "[1,2"));
    StageMidiMap map;
    map.open(learnSetup(dir.path()));
    QVERIFY2(map.warning().startsWith(QStringLiteral("the learned MIDI controls could not be read, nor set aside (")),
             qPrintable(map.warning()));
    // The text between the brackets is the reason for the failure, which may differ between
    // systems, so only the start and the end are compared.
    QVERIFY2(map.warning().endsWith(QStringLiteral("); tonight uses the app's own map, and a control learned now "
                                                   "replaces that file")),
             qPrintable(map.warning()));
    QCOMPARE(readFileBytes(path), QByteArray("[1,2"));
    QCOMPARE(map.learnedCount(), 0);
}

void TestStageMidiLearn::otherAppsFileIgnoredThenReplaced()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String(kFile));
    // The entry names a row that this app has too, so a count of 0 shows that the app id alone
    // rules it out. The file is well formed, which is why there is no warning.
    QVERIFY(writeFileBytes(path, R"({"v":1,"app_id":"karaoke","entries":[{"key":"show.start","kind":"cc","number":1}]})"));
    StageMidiMap map;
    map.open(learnSetup(dir.path()));
    QVERIFY(map.warning().isEmpty());
    QCOMPARE(map.learnedCount(), 0);
    QString key;
    QVERIFY(map.beginLearn(QStringLiteral("show.stop")));
    QVERIFY(map.learn(midi(QStringLiteral("cc"), 2), &key, nullptr));
    // The other app's entry is gone: saving writes this app's bindings over the file and doesn't
    // merge the two.
    QCOMPARE(QString::fromUtf8(StageJson::parse(readFileBytes(path)).toCompactJson()),
             QStringLiteral(R"({"v":1,"app_id":"quiz","entries":[{"key":"show.stop","kind":"cc","number":2}]})"));
}

void TestStageMidiLearn::failedSaveIsToldAndTheBindingHolds()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("state"));
    StageMidiMap map;
    // This open creates the folder that the next step removes, so the failure comes at the save
    // and not at open.
    map.open(learnSetup(folder));
    // The folder replaced by a file: nothing can be written in it, whoever runs the test.
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(writeFileBytes(folder, "in the way"));
    QVERIFY(map.beginLearn(QStringLiteral("show.start")));
    QString key;
    // learn returns true even though the save fails. The result tells only whether the control was
    // bound; the save's failure has to be fetched with takeSaveError.
    QVERIFY(map.learn(midi(QStringLiteral("note"), 36), &key, nullptr));
    QVERIFY(!map.takeSaveError().isEmpty());
    QVERIFY(map.takeSaveError().isEmpty()); // taken once
    QCOMPARE(actionFor(map, midi(QStringLiteral("note"), 36)), QStringLiteral("show.start"));
    // A reset behaves the same way: the binding goes, the call returns true, and the failed save
    // leaves a new error to take.
    QVERIFY(map.resetLearn(QStringLiteral("show.start")));
    QVERIFY(!map.takeSaveError().isEmpty());
}

void TestStageMidiLearn::noFolderKeepsBindingsForTheRunOnly()
{
    StageMidiMap map;
    // With an empty folder the map has no file path, and save counts as a success with nothing to
    // write. Learning then works as usual and leaves no save error.
    map.open(learnSetup(QString()));
    QVERIFY(map.filePath().isEmpty());
    QVERIFY(map.save());
    QVERIFY(map.beginLearn(QStringLiteral("show.start")));
    QString key;
    QVERIFY(map.learn(midi(QStringLiteral("note"), 36), &key, nullptr));
    QVERIFY(map.takeSaveError().isEmpty());
    QCOMPARE(map.learnedCount(), 1);
}

// The moc include after this line has to stay: a Q_OBJECT class defined in a .cpp file needs its
// generated code compiled in the same file, below the class.
KM_TEST(TestStageMidiLearn, "tst_stagemidilearn")
#include "tst_stagemidilearn.moc"
