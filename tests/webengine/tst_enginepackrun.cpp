// The player with a damaged engine install: a copy of the program away from its own engine
// folder, an empty data folder, and --engine-dir at a copy of the built pack with one byte of
// the engine changed. The damage is named in plain words, the lights play on and "quit" ends
// the run with 0; the untouched copy passes the check.

#include "kmtest.h"
#include "testfiles.h"

#include "platform/enginepackinfo.h"

#include <QDir>
#include <QFile>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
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

    // An engine deaf to "quit" and to the request to end is killed 2 s later, and the player
    // ends: never before the engine has had its 2 s. That it is gone within about 2.5 s of its
    // own "quit" is a busy machine's to say, a figure.
    void deafEngineDoesNotHoldThePlayer()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString pack = dir.filePath(QStringLiteral("pack"));
        QDir().mkpath(pack);
        const QString program = QString::fromLatin1(km::kEngineProgram);
        QVERIFY(copyFile(binaryDir() + QStringLiteral("/tests/km_fake_engine"), QDir(pack).filePath(program)));
        QFile engine(QDir(pack).filePath(program));
        QVERIFY(engine.open(QIODevice::ReadOnly));
        const QByteArray bytes = engine.readAll();
        QFile manifest(QDir(pack).filePath(QStringLiteral("pack.json")));
        QVERIFY(manifest.open(QIODevice::WriteOnly));
        manifest.write(QStringLiteral("{\"pack\":\"kelmarra.web\",\"proto\":1,\"files\":[{\"path\":\"%1\",\"sha256\":\"%2\"}]}")
                           .arg(program, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()))
                           .toUtf8());
        manifest.close();
        QString why;
        const QStringList command = isolatedCommand(playerPath(),
                                                    {dataPath(QStringLiteral("shows/stage-app")), QStringLiteral("--engine-dir"), pack,
                                                     QStringLiteral("--stage-state"), dir.filePath(QStringLiteral("state"))},
                                                    &why);
        if (command.isEmpty())
            QSKIP(qPrintable(why));
        QProcess player;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KM_FAKE_ENGINE"), QStringLiteral("deaf"));
        environment.insert(QStringLiteral("KM_FAKE_ENGINE_LOG"), dir.filePath(QStringLiteral("engine-log.txt")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        player.setProcessEnvironment(environment);
        player.start(command.first(), command.mid(1));
        QVERIFY(player.waitForStarted(5000));
        // Ready once the engine has been greeted and has answered.
        QTRY_VERIFY_WITH_TIMEOUT(QFile(dir.filePath(QStringLiteral("engine-log.txt"))).size() > 0
                                     && [&] {
                                            QFile log(dir.filePath(QStringLiteral("engine-log.txt")));
                                            return log.open(QIODevice::ReadOnly) && log.readAll().contains("\"t\":\"hello\"");
                                        }(),
                                 15000);
        QTest::qWait(500);
        QElapsedTimer clock;
        clock.start();
        player.write("quit\n");
        // Only a player that the deaf engine holds for good runs into this.
        QVERIFY(player.waitForFinished(km::test::kTryPatienceMs * 2));
        const qint64 took = clock.elapsed();
        QCOMPARE(player.exitCode(), 0);
        km::test::figure("from \"quit\" to the end with a deaf engine", double(took), "ms", "2000 to 2900 ms",
                         took >= 1900 && took <= 2500 + 400);
        QVERIFY2(took >= 1900, qPrintable(QStringLiteral("%1 ms").arg(took)));
        QFile log(dir.filePath(QStringLiteral("engine-log.txt")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("got {\"t\":\"quit\"}"));
    }
};

KM_TEST(EnginePackRunTest, "tst_enginepackrun")
#include "tst_enginepackrun.moc"
