/*
 * Launches the player as a child process and checks how start-up uses tonight's setup file: when
 * the file drives the run, when it is set aside or ignored, and what is said when the lights, the
 * wall or the screens cannot be had. A test prepares its files, starts a run that --exit-after
 * ends after some milliseconds, then compares printed lines, the exit code and the files left
 * behind. Machine supplies a throwaway configuration folder and an environment without a display
 * to the tests that depend on a setup file. Expected lines are compared word for word, so the
 * player's wording and these texts change together.
 */
#include "kmtest.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace km::test;

namespace {

const QString kDemoName = QStringLiteral("Demo Night at The Anchor");
const QString kAdded = QStringLiteral("demo show added to your Kelmarra folder");
const QString kNoScreens = QStringLiteral("no display (DISPLAY is not set); running without the screens");
const QString kPickLights =
    QStringLiteral("The screens are up: pick another way to the lights on Tonight, then start again.");

QStringList lines(const QByteArray &text) { return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

QString demoFolder() { return sourceDir() + QStringLiteral("/demo/") + kDemoName; }
// The packed demo lies beside the player program, whereas demoFolder() is the unpacked show in the
// source tree. The copy placed in the shows folder is compared with this one.
QString shippedDemo() { return QFileInfo(playerPath()).path() + QLatin1Char('/') + kDemoName + QStringLiteral(".obshow"); }

// Missing parent folders are made first, and a short write counts as failure. The file is closed
// on return, so a player started afterwards reads the full text.
bool writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A machine of its own: a configuration folder and no display.
struct Machine {
    // Must stay the first member: config and setup are built from its path, and environment from
    // config, in the order of declaration. The folder and all the player wrote in it go when the
    // Machine does.
    QTemporaryDir dir;
    QString config = dir.filePath(QStringLiteral("config"));
    QString setup = dir.filePath(QStringLiteral("tonight.ini"));
    QStringList environment {QStringLiteral("XDG_CONFIG_HOME=") + config, QStringLiteral("DISPLAY"),
                             QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("QT_QPA_PLATFORM")};
    QString showsFolder() const { return config + QStringLiteral("/Kelmarra/kelmarra-player/Shows"); }
    ProcessResult run(const QStringList &arguments) { return runPlayer(arguments, environment); }
};

// The writes counted on universe 1 by the null output's second hash line (about a second in).
int writesAfterASecond(const QByteArray &out)
{
    static const QRegularExpression hashLine(QStringLiteral("^universe 1 frame hash [0-9a-f]{16} \\((\\d+) writes\\)$"));
    // Counts matching lines only, so other output between the hash lines does no harm. With fewer
    // than two of them the result is -1, which the caller's check for more than 0 writes turns
    // into a failure.
    int seen = 0;
    for (const QString &line : lines(out)) {
        const QRegularExpressionMatch match = hashLine.match(line);
        if (match.hasMatch() && ++seen == 2)
            return match.captured(1).toInt();
    }
    return -1;
}

} // namespace

class TestTonightStartup : public QObject {
    Q_OBJECT
private slots:
    void setupFileDrivesTheRun();
    void lightsThatWillNotOpenFallBackToNull();
    void brokenSetupFileIsKeptAside();
    void previewSaysSo();
    void headlessIgnoresTheSetupFile();
    void wallRefusalsAreNamedAndTheLightsRun();
};

void TestTonightStartup::setupFileDrivesTheRun()
{
    Machine m;
    QVERIFY(writeText(m.setup, "[tonight]\nshow_folder=" + demoFolder().toUtf8() + "\nlights=null\nfps=30\n"));
    // 1500 ms leaves room for the second hash line, which comes about a second in and is needed
    // for the count of writes.
    const ProcessResult first = m.run({QStringLiteral("--ui"), QStringLiteral("--setup"), m.setup,
                                       QStringLiteral("--exit-after"), QStringLiteral("1500")});
    KM_SKIP_UNLESS_RUN(first);
    QVERIFY(!first.crashed);
    QCOMPARE(first.exitCode, 0);
    const QStringList out = lines(first.out);
    QVERIFY2(out.contains(kAdded), first.out.constData());
    // The tonight line repeats the setup as a command line, so show_folder, lights and fps from
    // the file appear as the show's path, --output and --fps.
    const QString tonight = QStringLiteral("tonight: %1 --ui --setup %2 \"%3\" --output null --fps 30")
                                .arg(printedPath(playerPath()), printedPath(m.setup), demoFolder());
    QVERIFY2(out.contains(tonight), first.out.constData());
    QVERIFY2(out.indexOf(kAdded) < out.indexOf(tonight), "the demo line comes before the tonight line");
    QVERIFY2(lines(first.err).contains(kNoScreens), first.err.constData());
    // 30 frames a second: about 31 writes by the second hash line, where 40 would give about 41.
    // A busy machine's late ticks only make fewer, so only the ceiling tells the rate apart.
    const int writes = writesAfterASecond(first.out);
    QVERIFY2(writes > 0 && writes <= 35, qPrintable(QStringLiteral("%1 writes in the first second").arg(writes)));

    const QString placedCopy = m.showsFolder() + QLatin1Char('/') + kDemoName + QStringLiteral(".obshow");
    QCOMPARE(readFile(placedCopy), readFile(shippedDemo()));
    // The setup file remembers the placed demo by the SHA-256 of the shipped file, written as
    // hexadecimal text.
    const QByteArray shipped = QCryptographicHash::hash(readFile(shippedDemo()), QCryptographicHash::Sha256).toHex();
    {
        // The braces end this QSettings before the second run, so the test no longer has the setup
        // file in hand when the player opens it.
        QSettings settings(m.setup, QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("demo/placed")).toByteArray(), shipped);
        QCOMPARE(settings.value(QStringLiteral("tonight/fps")).toInt(), 30); // the setup itself untouched
    }

    // The same Machine and setup file make this a second start: the demo is already recorded, so
    // no line about it may appear, while the tonight line stays the same.
    const ProcessResult second = m.run({QStringLiteral("--ui"), QStringLiteral("--setup"), m.setup,
                                        QStringLiteral("--exit-after"), QStringLiteral("300")});
    QCOMPARE(second.exitCode, 0);
    QVERIFY(!second.out.contains("demo show"));
    QVERIFY(lines(second.out).contains(tonight));
}

void TestTonightStartup::lightsThatWillNotOpenFallBackToNull()
{
    Machine m;
    QVERIFY(writeText(m.setup, "[tonight]\nshow_folder=" + demoFolder().toUtf8() + "\nlights=artnet\nlights_line=99\n"));
    const ProcessResult run = m.run({QStringLiteral("--ui"), QStringLiteral("--setup"), m.setup,
                                     QStringLiteral("--exit-after"), QStringLiteral("500")});
    KM_SKIP_UNLESS_RUN(run);
    QCOMPARE(run.exitCode, 0);
    const QStringList err = lines(run.err);
    const qsizetype said = err.indexOf(kPickLights);
    // Must be above 0, not just found: the line before it is read next and has to exist. A missing
    // line gives -1 and fails here too.
    QVERIFY2(said > 0, run.err.constData());
    QVERIFY2(err.at(said - 1).contains(QLatin1String("Art-Net")), qPrintable(err.at(said - 1))); // its own error
    QVERIFY(lines(run.out).contains(QStringLiteral("null output: no gear driven, frame hashes below at 1 Hz")));
    QVERIFY(lines(run.out).contains(QStringLiteral("tonight: %1 --ui --setup %2 \"%3\" --output artnet --line 99")
                                        .arg(printedPath(playerPath()), printedPath(m.setup), demoFolder())));
}

void TestTonightStartup::brokenSetupFileIsKeptAside()
{
    Machine m;
    // The section header lacks its closing bracket, which makes the file unreadable. The fps=30 in
    // it must have no effect, so the tonight line expected below carries no --fps.
    const QByteArray broken = "[tonight\nshow_folder=" + demoFolder().toUtf8() + "\nfps=30\n";
    QVERIFY(writeText(m.setup, broken));
    // The show is given on the command line because the show_folder in the broken file is lost
    // with the rest of it.
    const ProcessResult run = m.run({QStringLiteral("--ui"), QStringLiteral("--setup"), m.setup, demoFolder(),
                                     QStringLiteral("--exit-after"), QStringLiteral("300")});
    KM_SKIP_UNLESS_RUN(run);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(lines(run.err).contains(
                 QStringLiteral("tonight's setup file %1 could not be read; it is kept as %1.broken and tonight starts "
                                "from the defaults")
                     .arg(m.setup)),
             run.err.constData());
    QCOMPARE(readFile(m.setup + QStringLiteral(".broken")), broken);
    // The demo placement wrote a fresh file beside it; the run itself used the defaults.
    QVERIFY(lines(run.out).contains(QStringLiteral("tonight: %1 --ui --setup %2 \"%3\" --output null")
                                        .arg(printedPath(playerPath()), printedPath(m.setup), demoFolder())));
}

void TestTonightStartup::previewSaysSo()
{
    const ProcessResult run = runPlayer({demoFolder(), QStringLiteral("--preview"), QStringLiteral("--exit-after"),
                                         QStringLiteral("200")});
    KM_SKIP_UNLESS_RUN(run);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(lines(run.err).contains(QStringLiteral(
                 "preview: Ostrabell is driving this player over its own pipe. Close the window to end the preview.")),
             run.err.constData());
}

void TestTonightStartup::headlessIgnoresTheSetupFile()
{
    Machine m;
    QVERIFY(writeText(m.setup, "[tonight]\nlights=bogus\nfps=30\n"));
    // A show without --ui makes this a headless run, and even a setup file named outright is then
    // left alone. Its unknown lights value and fps stay unused: no tonight line, no demo placed,
    // and the same bytes in the file afterwards.
    const ProcessResult run = m.run({demoFolder(), QStringLiteral("--setup"), m.setup, QStringLiteral("--exit-after"),
                                     QStringLiteral("200")});
    KM_SKIP_UNLESS_RUN(run);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!run.out.contains("tonight: "));
    QVERIFY(!run.out.contains("demo show"));
    QVERIFY(!QDir(m.showsFolder()).exists());
    QCOMPARE(readFile(m.setup), QByteArray("[tonight]\nlights=bogus\nfps=30\n"));
}

void TestTonightStartup::wallRefusalsAreNamedAndTheLightsRun()
{
    QTemporaryDir dir;
    // The run starts in the temporary folder, so the relative name missing.png is looked up there
    // and the refusal names the full path.
    const ProcessResult run = runPlayerAt(
        playerPath(), dir.path(),
        {demoFolder(), QStringLiteral("--video"), QStringLiteral("--splash"), QStringLiteral("missing.png"),
         QStringLiteral("--overlay-colour"), QStringLiteral("#0f0"), QStringLiteral("--overlay-key"),
         QStringLiteral("glow"), QStringLiteral("--exit-after"), QStringLiteral("500")},
        {QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("QT_QPA_PLATFORM")});
    KM_SKIP_UNLESS_RUN(run);
    QCOMPARE(run.exitCode, 0);
    // Status lines and warnings from QStandardPaths vary with the run and the machine, so they are
    // left out before the exact comparison.
    QStringList ours;
    for (const QString &line : lines(run.err))
        if (!line.startsWith(QLatin1String("status: ")) && !line.startsWith(QLatin1String("QStandardPaths")))
            ours << line;
    // The list is compared whole, so the order counts and nothing may be added. There is no line
    // about --overlay-colour, which means that #0f0 was accepted.
    QCOMPARE(ours, QStringList({QStringLiteral("splash: %1/missing.png is not there; trying the next one").arg(dir.path()),
                                QStringLiteral("--overlay-key wants alpha, matte or none; keeping matte"),
                                QStringLiteral("video unavailable: no display (DISPLAY is not set); running lights only")}));
    QVERIFY(lines(run.out).contains(QStringLiteral("null output: no gear driven, frame hashes below at 1 Hz")));
}

KM_TEST(TestTonightStartup, "tst_tonightstartup")
#include "tst_tonightstartup.moc"
