/*
 * Checks how a command line is judged to want windows, and what a windowed process says and
 * returns when its Wayland connection ends. The first test is a plain table of arguments and
 * verdicts. The second starts a separate probe process against a fake compositor, waits until the
 * probe reports that it is up, ends the connection in the row's way, and then compares the probe's
 * output and exit code. Each row builds its own folder, compositor and process, so rows share no
 * state.
 */
#include "fakecompositor.h"
#include "kmtest.h"
#include "testfiles.h"

#include "app/appobject.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

using namespace km::test;

// Qt Test pairs each slot with the _data slot of the same name and runs it once per row, so the
// two names must change together.
class TestAppObject : public QObject {
    Q_OBJECT
private slots:
    void argumentsWantWindows_data();
    void argumentsWantWindows();
    void aWaylandEndIsTheDisplaysOnlyWhenTheCompositorWent_data();
    void aWaylandEndIsTheDisplaysOnlyWhenTheCompositorWent();
};

void TestAppObject::argumentsWantWindows_data()
{
    QTest::addColumn<QStringList>("arguments"); // after the program's name
    QTest::addColumn<bool>("windows");
    QTest::newRow("no arguments") << QStringList {} << true;
    QTest::newRow("a show alone") << QStringList {"show.obshow"} << false;
    QTest::newRow("video") << QStringList {"show.obshow", "--video"} << true;
    QTest::newRow("ui") << QStringList {"--ui"} << true;
    QTest::newRow("ui after a show and options") << QStringList {"show.obshow", "--fps", "40", "--ui"} << true;
    // The camera test counts with its value attached or apart, whereas --video=1 below does not
    // count as --video.
    QTest::newRow("camera test with its value") << QStringList {"--camera-test=Cam"} << true;
    QTest::newRow("camera test, value apart") << QStringList {"--camera-test", "0"} << true;
    QTest::newRow("camera seconds") << QStringList {"--camera-seconds", "5"} << false;
    // Options that merely begin with --video or --ui must not count: the whole argument has to
    // match.
    QTest::newRow("video windowed alone") << QStringList {"show", "--video-windowed"} << false;
    QTest::newRow("video screen alone") << QStringList {"show", "--video-screen", "1"} << false;
    QTest::newRow("video with a value") << QStringList {"show", "--video=1"} << false;
    QTest::newRow("ui page alone") << QStringList {"show", "--ui-page", "tonight"} << false;
    QTest::newRow("single dash") << QStringList {"show", "-ui"} << false;
    QTest::newRow("capitals") << QStringList {"show", "--VIDEO"} << false;
    QTest::newRow("as a value") << QStringList {"show", "--song", "--ui"} << true; // raw: judged before parsing
    QTest::newRow("list") << QStringList {"show", "--list"} << false;
    QTest::newRow("an empty argument") << QStringList {""} << false;
}

void TestAppObject::argumentsWantWindows()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, windows);
    // Owns the bytes that argv points into, so it must outlive the call. Entry 0 stands for the
    // program's name, as in main.
    std::vector<QByteArray> storage {QByteArrayLiteral("kelmarra-player")};
    for (const QString &argument : arguments)
        storage.push_back(argument.toUtf8());
    std::vector<const char *> argv;
    for (const QByteArray &argument : storage)
        argv.push_back(argument.constData());
    // Ends the array as main's argv ends, but is not counted: for {"--ui"} the call gets a count
    // of 2 and an array of 3 pointers.
    argv.push_back(nullptr);
    QCOMPARE(km::argumentsWantWindows(static_cast<int>(storage.size()), argv.data()), windows);
}

// Qt's Wayland plugin ends the process whenever its connection breaks. The player's last words
// say the display went only when the compositor went: not when it dropped the player alone,
// for a protocol error or without a word, though that breaks Qt's connection just the same;
// and they do say so while the gone compositor's socket still takes connections, as a killed
// compositor's does for a moment.
void TestAppObject::aWaylandEndIsTheDisplaysOnlyWhenTheCompositorWent_data()
{
    QTest::addColumn<FakeCompositor::End>("end");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("code");
    // The status in the sentence is not the exit code: here the probe reports status 1 but must
    // itself exit with 5.
    QTest::newRow("compositor gone, its socket still answering")
        << FakeCompositor::End::HangUpOnAll << "display gone, status 1" << 5;
    QTest::newRow("player dropped for a protocol error")
        << FakeCompositor::End::DropWithError << "a library ended it, status 1" << 1;
    // As libwayland reads a protocol error's hang-up before the error now and then.
    QTest::newRow("player dropped without a word")
        << FakeCompositor::End::DropWithoutAWord << "a library ended it, status 1" << 1;
}

void TestAppObject::aWaylandEndIsTheDisplaysOnlyWhenTheCompositorWent()
{
    QFETCH(FakeCompositor::End, end);
    QFETCH(QString, said);
    QFETCH(int, code);
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    FakeCompositor compositor;
    // The socket has to exist before the probe starts, or its first connection would fail.
    QVERIFY(compositor.listen(QFile::encodeName(runtime.filePath(QStringLiteral("wayland-km")))));

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // libwayland prefers an inherited WAYLAND_SOCKET to WAYLAND_DISPLAY, which would lead the
    // probe past the fake compositor.
    for (const char *name : {"DISPLAY", "WAYLAND_SOCKET", "QT_IM_MODULE"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-km"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    probe.setProcessEnvironment(env);
    probe.start(binaryDir() + QStringLiteral("/tests/km_display_end_probe"), {QStringLiteral("--ui")});
    QVERIFY2(probe.waitForStarted(30000), qPrintable(probe.errorString()));
    QByteArray out;
    // Each retry appends what has arrived, so "up" split over two reads is still found. A probe
    // that has exited also ends the wait, leaving the checks below to tell a missing plugin from a
    // failure.
    QTRY_VERIFY2((out += probe.readAllStandardOutput()).contains("up\n") || probe.state() == QProcess::NotRunning,
                 "the probe did not come up");
    const QByteArray err = probe.readAllStandardError();
    if (probe.state() == QProcess::NotRunning && err.contains("this Qt has no \"wayland\" platform plugin"))
        QSKIP("Qt's Wayland plugin is not installed (package qt6-wayland)");
    QVERIFY2(out.contains("up\n"), err.constData());
    QVERIFY(compositor.talkers() > 0);

    compositor.end(end);
    QVERIFY2(probe.waitForFinished(60000), "the probe did not end");
    out += probe.readAllStandardOutput();
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    // Compares whole lines, so the sentence inside a longer line does not pass.
    QVERIFY2(out.split('\n').contains(said.toUtf8()), out.constData());
    QCOMPARE(probe.exitCode(), code);
}

KM_TEST(TestAppObject, "tst_appobject")
#include "tst_appobject.moc"
