#include "kmtest.h"
#include "screensrig.h"

#include "ui/uicore/showsfolder.h"
#include "ui/uihost.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QUrl>

using namespace km::test;

namespace {

// Keeps when each frame of the first universe was written, to see the show clock tick.
class TimedOutput : public km::DmxOutput {
public:
    QString name() const override { return QStringLiteral("null"); }
    bool open(const std::vector<int> &, QString *) override { return true; }
    void write(int universe, const QByteArray &, bool) override
    {
        if (universe == first)
            written.append(clock.elapsed());
    }
    void close() override {}
    const km::SendWatch *sendingFlag() const override { return nullptr; }

    int first = 1;
    QElapsedTimer clock;
    QList<qint64> written;
};

// Copies the demo show into folder/name and zips it into folder/<name>.obshow with the zip
// tool, with a stored asset of padMiB MiB so that unpacking it takes a while. Empty on failure.
QString zipDemo(const QString &folder, const QString &name, int padMiB)
{
    const QString copy = QDir(folder).filePath(name);
    QProcess cp;
    cp.start(QStringLiteral("cp"), {QStringLiteral("-r"), demoFolder(), copy});
    if (!cp.waitForFinished(30000) || cp.exitCode() != 0)
        return {};
    if (padMiB > 0) {
        QFile pad(copy + QStringLiteral("/assets/pad.bin"));
        if (!pad.open(QIODevice::WriteOnly))
            return {};
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < padMiB; ++i) {
            for (int j = 0; j < block.size(); j += 4096)
                block[j] = char(i + j); // not all zeros, though stored anyway
            pad.write(block);
        }
    }
    const QString archive = QDir(folder).filePath(name + QStringLiteral(".obshow"));
    QProcess zip;
    zip.setWorkingDirectory(copy);
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-0"), archive,
                                      QStringLiteral(".")});
    if (!zip.waitForFinished(60000) || zip.exitCode() != 0)
        return {};
    QDir(copy).removeRecursively();
    return archive;
}

// Every file under folder by its relative path, with its size.
QMap<QString, qint64> fileSizes(const QString &folder)
{
    QMap<QString, qint64> sizes;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        sizes.insert(root.relativeFilePath(it.filePath()), it.fileInfo().size());
    }
    return sizes;
}

QStringList rowValues(const QVariantList &rows, const char *key)
{
    QStringList values;
    for (const QVariant &row : rows)
        values << row.toMap().value(QLatin1String(key)).toString();
    return values;
}

// A show folder at path whose bundle.json is a copy of the fixture show's.
bool makeShowFolder(const QString &path, const QString &fixture)
{
    return QDir().mkpath(path)
        && QFile::copy(dataPath(QStringLiteral("shows/%1/bundle.json").arg(fixture)), path + QStringLiteral("/bundle.json"));
}

// Zips the files of folder into archive with the zip tool.
bool zipFolder(const QString &folder, const QString &archive)
{
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), archive, QStringLiteral(".")});
    return zip.waitForFinished(30000) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestScreensShows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void bringsADroppedShowIn();
    void lookAgainWhileAnImportRuns();
    void deletingWaitsForARunningImport_data();
    void deletingWaitsForARunningImport();
    void refusals_data();
    void refusals();
    void emptyFolderSaysNothingHere();
    void showsFolderTakesAFileUrl();
    void loadedFollowsTheFileSystemsCase();
    void loadedShowKeepsItsRowInAFullList_data();
    void loadedShowKeepsItsRowInAFullList();
    void loadShowOpensTheShowFirst_data();
    void loadShowOpensTheShowFirst();
};

void TestScreensShows::initTestCase()
{
    isolateConfig();
    if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
        QSKIP("zip is not installed");
}

void TestScreensShows::bringsADroppedShowIn()
{
    ScreensRig rig;
    auto *output = new TimedOutput;
    rig.output.reset(output);
    QVERIFY(rig.loadDemo());
    rig.build();
    km::ui::StageController &stage = *rig.controller;
    stage.setShowsFolder(rig.dir.filePath(QStringLiteral("shows")));
    const QString archive = zipDemo(rig.dir.path(), QStringLiteral("Tour"), 48);
    QVERIFY(!archive.isEmpty());
    rig.player->play();
    output->clock.start();
    QTest::qWait(200);

    QSignalSpy taken(&stage, &km::ui::StageController::showTaken);
    QSignalSpy takenChanged(&stage, &km::ui::StageController::takenShowChanged);
    const qsizetype before = output->written.size();
    stage.takeShow(QUrl::fromLocalFile(archive).toString());
    const qint64 started = output->clock.elapsed();
    QCOMPARE(stage.activity().first(), QStringLiteral("Bringing Tour.obshow in..."));
    stage.takeShow(archive); // a second drop while the first is unpacked
    QCOMPARE(stage.activity().first(), QStringLiteral("Still bringing the last one in."));

    QVERIFY(taken.wait(60000));
    const qint64 ended = output->clock.elapsed();
    const QString folder = rig.dir.filePath(QStringLiteral("shows/Tour"));
    QCOMPARE(taken.first(), (QVariantList {QStringLiteral("Tour"), folder}));
    QCOMPARE(takenChanged.size(), 1);
    QCOMPARE(stage.activity().first(), QStringLiteral("Brought in Tour."));
    QCOMPARE(stage.takenShowName(), QStringLiteral("Tour"));
    QCOMPARE(stage.takenShowFolder(), folder);
    QVERIFY(rowValues(stage.shows(), "folder").contains(folder));
    QVERIFY(QFile::exists(folder + QStringLiteral("/assets/pad.bin")));

    // The show clock went on while the show was unpacked: frames kept coming, without a gap
    // anywhere near the import's own length.
    QList<qint64> during;
    for (qsizetype i = before; i < output->written.size(); ++i) {
        if (output->written.at(i) >= started && output->written.at(i) <= ended)
            during << output->written.at(i);
    }
    qint64 widest = 0;
    for (qsizetype i = 1; i < during.size(); ++i)
        widest = std::max(widest, during.at(i) - during.at(i - 1));
    qInfo("import took %lld ms; %lld frames meanwhile, the widest gap %lld ms", qlonglong(ended - started),
          qlonglong(during.size()), qlonglong(widest));
    QVERIFY(during.size() >= (ended - started) / 100);
    QVERIFY2(widest < 150, qPrintable(QString::number(widest)));

    stage.clearTakenShow();
    QCOMPARE(takenChanged.size(), 2);
    stage.clearTakenShow();
    QCOMPARE(takenChanged.size(), 2);
}

void TestScreensShows::lookAgainWhileAnImportRuns()
{
    // The import thread and the main thread's rescans share only the file system: run both at
    // once (this case is the one to watch under ThreadSanitizer).
    ScreensRig rig;
    QVERIFY(rig.loadDemo());
    rig.build();
    km::ui::StageController &stage = *rig.controller;
    stage.setShowsFolder(rig.dir.filePath(QStringLiteral("shows")));
    const QString archive = zipDemo(rig.dir.path(), QStringLiteral("Tour"), 8);
    QVERIFY(!archive.isEmpty());
    QSignalSpy taken(&stage, &km::ui::StageController::showTaken);
    QSignalSpy shows(&stage, &km::ui::StageController::showsChanged);
    stage.takeShow(archive);
    while (taken.isEmpty()) {
        stage.lookAgain();
        QTest::qWait(1);
    }
    QVERIFY(shows.size() >= 2);
    stage.lookAgain();
    QCOMPARE(stage.activity().first(), QStringLiteral("2 shows.")); // Tour and the demo that plays
    // A second import of the same file goes beside the first under a free name.
    stage.takeShow(archive);
    QVERIFY(taken.wait(30000));
    QCOMPARE(taken.last().at(1).toString(), rig.dir.filePath(QStringLiteral("shows/Tour (2)")));
}

void TestScreensShows::deletingWaitsForARunningImport_data()
{
    QTest::addColumn<bool>("throughHost");
    QTest::newRow("the controller alone") << false;
    QTest::newRow("the screen host holding it") << true;
}

void TestScreensShows::deletingWaitsForARunningImport()
{
    // The screens close while a large show is still being unpacked: the deletion waits for the
    // unpack to end, and the result it posts on its way out never reaches the deleted controller.
    QFETCH(bool, throughHost);
    ScreensRig rig;
    QVERIFY(rig.loadDemo());
    const QString shows = rig.dir.filePath(QStringLiteral("shows"));
    rig.running.showsFolder = shows;
    rig.build();
    constexpr int padMiB = 64;
    const QString archive = zipDemo(rig.dir.path(), QStringLiteral("Tour"), padMiB);
    QVERIFY(!archive.isEmpty());
    QMap<QString, qint64> whole = fileSizes(demoFolder());
    whole.insert(QStringLiteral("assets/pad.bin"), qint64(padMiB) << 20);

    std::unique_ptr<km::ui::UiHost> host;
    if (throughHost) {
        rig.controller.reset();
        host = std::make_unique<km::ui::UiHost>(rig.wiring, rig.running);
    }
    QPointer<km::ui::StageController> stage = throughHost ? host->controller() : rig.controller.get();
    QVERIFY(stage);
    QCOMPARE(stage->showsFolder(), shows);

    // Everything the controller tells the screens, counted by an object that outlives it.
    QObject watcher;
    QStringList said;
    int taken = 0;
    int notices = 0;
    QObject::connect(stage, &km::ui::StageController::said, &watcher, [&](const QString &words) { said << words; });
    QObject::connect(stage, &km::ui::StageController::showTaken, &watcher, [&] { ++taken; });
    for (auto notice : {&km::ui::StageController::takenShowChanged, &km::ui::StageController::showsChanged,
                        &km::ui::StageController::changed})
        QObject::connect(stage, notice, &watcher, [&] { ++notices; });

    stage->takeShow(QUrl::fromLocalFile(archive).toString());
    QCOMPARE(said, QStringList {QStringLiteral("Bringing Tour.obshow in...")});

    // Wait, without running the event loop, until the unpack has begun writing.
    const QString target = QDir(shows).filePath(QStringLiteral("Tour"));
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(target) && waited.elapsed() < 30000)
        QThread::msleep(1);
    QVERIFY(QFileInfo::exists(target));
    QVERIFY2(fileSizes(target) != whole, "the unpack ended before the deletion; the pad is too small");

    if (throughHost)
        host.reset();
    else
        rig.controller.reset();
    QVERIFY(stage.isNull());
    // The deletion returned only after the unpack had ended: every file is there in full.
    QCOMPARE(fileSizes(target), whole);
    const int noticesAtDeletion = notices;

    // The result was posted before the deletion returned: give it every chance to arrive.
    QTest::qWait(200);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCOMPARE(said, QStringList {QStringLiteral("Bringing Tour.obshow in...")});
    QCOMPARE(taken, 0);
    QCOMPARE(notices, noticesAtDeletion);
}

void TestScreensShows::refusals_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("words");
    QTest::newRow("blank") << "   " << "";
    QTest::newRow("a folder without bundle.json") << "plain" << "That is not a show: a show is a .obshow file, or a folder with bundle.json in it.";
    QTest::newRow("another scheme") << "http://example.invalid/Tour.obshow" << "That is not a show: a show is a .obshow file, or a folder with bundle.json in it.";
    QTest::newRow("missing file") << "gone.obshow" << "That is not a show: a show is a .obshow file, or a folder with bundle.json in it.";
}

void TestScreensShows::refusals()
{
    QFETCH(QString, path);
    QFETCH(QString, words);
    ScreensRig rig;
    rig.build();
    QVERIFY(QDir().mkpath(rig.dir.filePath(QStringLiteral("plain"))));
    if (path == QLatin1String("plain") || (path.endsWith(QLatin1String(".obshow")) && !path.contains(QLatin1Char(':'))))
        path = rig.dir.filePath(path);
    km::ui::StageController &stage = *rig.controller;
    QSignalSpy taken(&stage, &km::ui::StageController::takenShowChanged);
    stage.takeShow(path);
    QCOMPARE(stage.activity().value(0), words);
    // Nothing runs: a show offered now is taken at once.
    QTest::qWait(50);
    QVERIFY(taken.isEmpty());
    stage.clearTakenShow();
    QVERIFY(taken.isEmpty());
}

void TestScreensShows::emptyFolderSaysNothingHere()
{
    ScreensRig rig;
    rig.build();
    km::ui::StageController &stage = *rig.controller;
    stage.setShowsFolder(rig.dir.filePath(QStringLiteral("empty")));
    QVERIFY(stage.activity().isEmpty()); // setting the folder is silent
    QSignalSpy shows(&stage, &km::ui::StageController::showsChanged);
    stage.lookAgain();
    QCOMPARE(shows.size(), 1);
    QCOMPARE(stage.activity(), QStringList {QStringLiteral("Nothing here yet.")});
    QVERIFY(stage.shows().isEmpty());
}

void TestScreensShows::showsFolderTakesAFileUrl()
{
    ScreensRig rig;
    rig.build();
    km::ui::StageController &stage = *rig.controller;
    const QString folder = rig.dir.filePath(QStringLiteral("my shows"));
    QSignalSpy setup(&stage, &km::ui::StageController::setupChanged);
    QSignalSpy shows(&stage, &km::ui::StageController::showsChanged);
    stage.setShowsFolder(QStringLiteral("  ") + QUrl::fromLocalFile(folder).toString() + QStringLiteral(" "));
    QCOMPARE(stage.showsFolder(), folder);
    QCOMPARE(setup.size(), 1);
    QCOMPARE(shows.size(), 1);
    stage.setShowsFolder(folder);
    QCOMPARE(setup.size(), 1);
    stage.setShowsFolder(QString());
    QCOMPARE(stage.showsFolder(), km::ui::defaultShowsFolder());
}

void TestScreensShows::loadedFollowsTheFileSystemsCase()
{
    ScreensRig rig;
    const QString shows = rig.dir.filePath(QStringLiteral("shows"));
    for (const char *name : {"Tour", "tour"}) {
        QVERIFY(QDir().mkpath(shows + QLatin1Char('/') + QLatin1String(name)));
        QFile bundle(shows + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("/bundle.json"));
        QVERIFY(bundle.open(QIODevice::WriteOnly));
    }
    const QString playing = shows + QStringLiteral("/Tour");
    rig.wiring.showFolder = playing;
    rig.running.showFolder = shows + QStringLiteral("/./x/../Tour");
    rig.running.showsFolder = shows;
    rig.build();
    const QVariantList rows = rig.controller->shows();
    QStringList loaded;
    for (const QVariant &row : rows) {
        if (row.toMap().value(QStringLiteral("loaded")).toBool())
            loaded << row.toMap().value(QStringLiteral("folder")).toString();
    }
    QCOMPARE(rowValues(rows, "folder").size(), 2);
    QCOMPARE(loaded, QStringList {playing});
}

void TestScreensShows::loadedShowKeepsItsRowInAFullList_data()
{
    QTest::addColumn<QString>("playing"); // relative to the test's folder
    // Sixty shows fill the list before the folder of the playing show is looked at.
    QTest::newRow("beside the shows folder") << "elsewhere/Playing";
    // By name the playing show is the sixty-first of the shows folder.
    QTest::newRow("last by name in the shows folder") << "shows/zz Playing";
}

void TestScreensShows::loadedShowKeepsItsRowInAFullList()
{
    QFETCH(QString, playing);
    ScreensRig rig;
    const QString shows = rig.dir.filePath(QStringLiteral("shows"));
    for (int i = 0; i < km::ui::kShowListMax; ++i)
        QVERIFY(makeShowFolder(QStringLiteral("%1/Gig %2").arg(shows).arg(i, 2, 10, QLatin1Char('0')),
                               QStringLiteral("minimal")));
    const QString playingFolder = rig.dir.filePath(playing);
    QVERIFY(makeShowFolder(playingFolder, QStringLiteral("minimal")));
    rig.wiring.showFolder = playingFolder;
    rig.running.showFolder = playingFolder;
    rig.running.showsFolder = shows;
    rig.build();

    const QVariantList rows = rig.controller->shows();
    QCOMPARE(rows.size(), km::ui::kShowListMax);
    const QVariantMap last = rows.last().toMap();
    QCOMPARE(last.value(QStringLiteral("folder")).toString(), playingFolder);
    QCOMPARE(last.value(QStringLiteral("loaded")).toBool(), true);
    QCOMPARE(last.value(QStringLiteral("opens")).toBool(), true);
    QCOMPARE(last.value(QStringLiteral("subtitle")).toString(), QStringLiteral("1 song"));
    int loaded = 0;
    for (const QVariant &row : rows)
        loaded += row.toMap().value(QStringLiteral("loaded")).toBool() ? 1 : 0;
    QCOMPARE(loaded, 1);
}

void TestScreensShows::loadShowOpensTheShowFirst_data()
{
    QTest::addColumn<QString>("made");  // what the test puts at the path it loads
    QTest::addColumn<QString>("words"); // the first words said; %1 is the test's folder
    QTest::addColumn<bool>("restarts");
    QTest::newRow("a folder without bundle.json") << "plain" << "There is no show in that folder." << false;
    QTest::newRow("a show folder with a broken bundle")
        << "broken folder"
        << "'%1/Broken/bundle.json' is not valid JSON: expected ',' or '}' at offset 83" << false;
    QTest::newRow("a show file with a broken bundle")
        << "broken file" << "is not valid JSON: expected ',' or '}' at offset 83" << false;
    QTest::newRow("a show without songs") << "no songs" << "This show has no songs." << false;
    QTest::newRow("a show folder that opens") << "good folder" << "Starting again with tonight's setup." << true;
    QTest::newRow("a show file that opens") << "good file" << "Starting again with tonight's setup." << true;
}

void TestScreensShows::loadShowOpensTheShowFirst()
{
    // The setup file names the show every later start opens: a show the player refuses must
    // never reach it, or the player refuses every start after the restart as well.
    QFETCH(QString, made);
    QFETCH(QString, words);
    QFETCH(bool, restarts);
    ScreensRig rig;
    QVERIFY(rig.loadDemo());
    rig.wiring.setupFile = rig.dir.filePath(QStringLiteral("venue.ini"));
    rig.build();
    km::ui::StageController &stage = *rig.controller;
    stage.setFramesPerSecond(30); // an edit of tonight's setup that is not saved yet
    stage.rememberSetup();
    stage.setFramesPerSecond(25);
    const QByteArray before = fileBytes(rig.wiring.setupFile);
    QVERIFY(before.contains("fps=30"));

    QString path;
    if (made == QLatin1String("plain")) {
        path = rig.dir.filePath(QStringLiteral("Plain"));
        QVERIFY(QDir().mkpath(path));
    } else if (made.startsWith(QLatin1String("broken"))) {
        path = rig.dir.filePath(QStringLiteral("Broken"));
        QVERIFY(makeShowFolder(path, QStringLiteral("broken-json")));
    } else if (made == QLatin1String("no songs")) {
        path = rig.dir.filePath(QStringLiteral("Empty"));
        QVERIFY(makeShowFolder(path, QStringLiteral("no-songs")));
    } else {
        path = rig.dir.filePath(QStringLiteral("Good"));
        QVERIFY(makeShowFolder(path, QStringLiteral("minimal")));
    }
    if (made.endsWith(QLatin1String(" file"))) {
        const QString archive = path + QStringLiteral(".obshow");
        QVERIFY(zipFolder(path, archive));
        QVERIFY(QDir(path).removeRecursively());
        path = archive;
    }

    QSignalSpy setup(&stage, &km::ui::StageController::setupChanged);
    QSignalSpy restart(&stage, &km::ui::StageController::restartRequested);
    stage.loadShow(path);
    if (restarts) {
        QCOMPARE(stage.activity().first(), words);
        QCOMPARE(restart.size(), 1);
        QCOMPARE(setup.size(), 1);
        // The show goes with the edits of tonight's setup.
        const QStringList arguments = restart.first().first().toStringList();
        QVERIFY(arguments.contains(path));
        QVERIFY(arguments.contains(QStringLiteral("25")));
        QVERIFY(fileBytes(rig.wiring.setupFile).contains("fps=25"));
        return;
    }
    // The unpacked copy of a show file lies in the show cache, so its path is not pinned.
    const QString said = stage.activity().first();
    if (made == QLatin1String("broken file"))
        QVERIFY2(said.endsWith(words) && said.contains(QStringLiteral("/bundle.json' ")), qPrintable(said));
    else
        QCOMPARE(said, words.arg(rig.dir.path()));
    QVERIFY(restart.isEmpty());
    QVERIFY(setup.isEmpty());
    QCOMPARE(fileBytes(rig.wiring.setupFile), before);
    QVERIFY(stage.setupSaved() == false); // the unsaved edit is still only an edit
    QCOMPARE(stage.framesPerSecond(), 25);
}

KM_TEST(TestScreensShows, "tst_screensshows")
#include "tst_screensshows.moc"
