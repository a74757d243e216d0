// What a killed player leaves of its web engine is removed at the next start, and only that:
// objects of a process that still runs, and names of another form, stay.

#include "kmtest.h"

#include "platform/engineleftovers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class EngineLeftoversTest : public QObject {
    Q_OBJECT
private slots:
    // The accepted form is the fixed prefix, a decimal process number, a dash and eight lower-case
    // hex digits with nothing after them. Each refused row departs from it in one place, so a
    // match that grows too loose shows by its row name where.
    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("pid");
        QTest::newRow("plain") << "kelmarra-web-1234-0a1b2c3d" << true << qint64(1234);
        QTest::newRow("capital hex") << "kelmarra-web-1234-0A1B2C3D" << false << qint64(0);
        QTest::newRow("seven digits") << "kelmarra-web-1234-0a1b2c3" << false << qint64(0);
        QTest::newRow("no pid") << "kelmarra-web--0a1b2c3d" << false << qint64(0);
        // The frame memory tests name their objects this way, so a cleanup going by this form
        // passes them by.
        QTest::newRow("test name") << "kelmarra-web-test-1-0a1b2c3d" << false << qint64(0);
        QTest::newRow("suffix") << "kelmarra-web-1234-0a1b2c3d.tmp" << false << qint64(0);
        QTest::newRow("other program") << "kelmarra-player-1234-0a1b2c3d" << false << qint64(0);
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, ok);
        QFETCH(qint64, pid);
        qint64 found = 0;
        QCOMPARE(km::isEngineObjectName(name, &found), ok);
        // The number is compared just for accepted names; the zeros in the refused rows are
        // fillers and promise nothing about what is left in found.
        if (ok)
            QCOMPARE(found, pid);
    }

    void removesOnlyWhatIsGone()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A process that has ended, for a pid that is surely gone.
        QProcess gone;
        gone.start(QStringLiteral("true"));
        QVERIFY(gone.waitForFinished(5000));
        const qint64 deadPid = gone.processId() > 0 ? gone.processId() : 999999;
        const qint64 livePid = QCoreApplication::applicationPid();
        const QString deadFile = QStringLiteral("kelmarra-web-%1-0000abcd").arg(deadPid);
        const QString deadFolder = QStringLiteral("kelmarra-web-%1-0000abce").arg(deadPid);
        const QString liveFile = QStringLiteral("kelmarra-web-%1-0000abcf").arg(livePid);
        // Eight characters follow the ended process's number, but they are not hex, so the form
        // alone must save this file.
        const QString stranger = QStringLiteral("kelmarra-web-%1-notahex1").arg(deadPid);
        for (const QString &name : {deadFile, liveFile, stranger}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // The folder gets both a subfolder and a file, so removing it has to go through its
        // contents; a plain rmdir would fail.
        QVERIFY(QDir(dir.path()).mkpath(deadFolder + QStringLiteral("/inner")));
        QFile log(dir.filePath(deadFolder + QStringLiteral("/engine.log")));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.close();

        // The same folder is passed twice, and the two expected removals show that a name is not
        // reported again for the second mention.
        const QStringList removed = km::removeEngineLeftovers({dir.path(), dir.path()}, 1);
        QCOMPARE(removed.size(), 2);
        QVERIFY(!QFile::exists(dir.filePath(deadFile)));
        QVERIFY(!QFile::exists(dir.filePath(deadFolder)));
        QVERIFY(QFile::exists(dir.filePath(liveFile)));
        QVERIFY(QFile::exists(dir.filePath(stranger)));
    }
};

KM_TEST(EngineLeftoversTest, "tst_engineleftovers")
#include "tst_engineleftovers.moc"
