// The player with a damaged engine install: a copy of the program away from its own engine
// folder, an empty data folder, and --engine-dir at a copy of the built pack with one byte of
// the engine changed. The damage is named in plain words, the lights play on and "quit" ends
// the run with 0; the untouched copy passes the check.

#include "kmtest.h"
#include "testfiles.h"

#include "platform/enginepackinfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace km::test;

namespace {

bool copyFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

// The player copied into dir/bin, the built pack copied into dir/pack (damaged when asked).
bool layOut(const QTemporaryDir &dir, bool damage)
{
    QDir().mkpath(dir.filePath(QStringLiteral("bin")));
    QDir().mkpath(dir.filePath(QStringLiteral("pack")));
    QDir().mkpath(dir.filePath(QStringLiteral("data")));
    const QString program = QString::fromLatin1(km::kEngineProgram);
    const QString built = binaryDir() + QStringLiteral("/bin/engine/");
    if (!copyFile(playerPath(), dir.filePath(QStringLiteral("bin/kelmarra-player")))
        || !copyFile(built + QStringLiteral("pack.json"), dir.filePath(QStringLiteral("pack/pack.json")))
        || !copyFile(built + program, dir.filePath(QStringLiteral("pack/")) + program))
        return false;
    if (!damage)
        return true;
    QFile engine(dir.filePath(QStringLiteral("pack/")) + program);
    if (!engine.open(QIODevice::ReadWrite) || !engine.seek(engine.size() / 2))
        return false;
    char byte = 0;
    if (!engine.getChar(&byte) || !engine.seek(engine.size() / 2))
        return false;
    return engine.putChar(char(byte ^ 0x5a));
}

ProcessResult runCopy(const QTemporaryDir &dir)
{
    // Played for a while, then "quit" typed; the end of standard input alone would not end it.
    const QString script = QStringLiteral("(printf 'play\\n'; sleep 3; printf 'quit\\n') | \"$0\" \"$1\" --engine-dir \"$2\" "
                                          "--stage-state \"$3\" --no-stage-remote --web-devtools");
    return runPlayerAt(QStringLiteral("/bin/sh"), dir.path(),
                       {QStringLiteral("-c"), script, dir.filePath(QStringLiteral("bin/kelmarra-player")),
                        dataPath(QStringLiteral("shows/stage-app")), dir.filePath(QStringLiteral("pack")),
                        dir.filePath(QStringLiteral("state"))},
                       {QStringLiteral("XDG_DATA_HOME=") + dir.filePath(QStringLiteral("data"))});
}

} // namespace

class EnginePackRunTest : public QObject {
    Q_OBJECT
private slots:
    void damagedEngineIsNamed_data()
    {
        QTest::addColumn<bool>("damage");
        QTest::newRow("one byte changed") << true;
        QTest::newRow("untouched") << false;
    }
    void damagedEngineIsNamed()
    {
        QFETCH(bool, damage);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(layOut(dir, damage));
        const ProcessResult run = runCopy(dir);
        KM_SKIP_UNLESS_RUN(run);
        QVERIFY2(!run.crashed, run.err.constData());
        QCOMPARE(run.exitCode, 0);
        const QString err = QString::fromLocal8Bit(run.err);
        const QString mismatch = QStringLiteral("stage app: %1: the engine's %2 is not the file that was shipped; install it again")
                                     .arg(QDir::cleanPath(dir.filePath(QStringLiteral("pack"))),
                                          QString::fromLatin1(km::kEngineProgram));
        const QString absent = QStringLiteral("stage app: the app engine is not installed. The show runs; the app's pages will not appear");
        QVERIFY2(err.contains(QStringLiteral("stage app: --web-devtools needs --dev; the developer tools stay shut\n")),
                 run.err.constData());
        QCOMPARE(err.contains(mismatch + QLatin1Char('\n')), damage);
        QCOMPARE(err.contains(absent + QLatin1Char('\n')), damage);
        // The lights played on: the once-a-second status saw the song running.
        QVERIFY2(err.contains(QStringLiteral("status: \"")) && err.contains(QStringLiteral(": playing, t ")),
                 run.err.constData());
    }
};

KM_TEST(EnginePackRunTest, "tst_enginepackrun")
#include "tst_enginepackrun.moc"
