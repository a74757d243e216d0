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

KM_TEST(TestScreensShows, "tst_screensshows")
#include "tst_screensshows.moc"
