#include "kmtest.h"

#include "platform/durablefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestDurableFile : public QObject {
    Q_OBJECT

private slots:
    void replaceWholeFile();
    void appendAddsToTheEnd();
    void failuresSayWhere();
};

void TestDurableFile::replaceWholeFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    QString error;
    QVERIFY2(km::writeFileDurably(path, "first, and longer", &error), qPrintable(error));
    QVERIFY(km::writeFileDurably(path, "second", &error));
    QCOMPARE(readAll(path), QByteArray("second"));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".tmp")));

    const QString other = dir.filePath(QStringLiteral("other"));
    QVERIFY(km::writeFileDurably(other, "moved", &error));
    QVERIFY(km::replaceFileDurably(other, path, &error));
    QCOMPARE(readAll(path), QByteArray("moved"));
    QVERIFY(!QFileInfo::exists(other));
}

void TestDurableFile::appendAddsToTheEnd()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.journal"));
    QString error;
    QVERIFY2(km::appendDurably(path, "one\n", &error), qPrintable(error));
    QVERIFY(km::appendDurably(path, "two\nthree\n", &error));
    QCOMPARE(readAll(path), QByteArray("one\ntwo\nthree\n"));
}

void TestDurableFile::failuresSayWhere()
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain"));
    QString error;
    QVERIFY(km::writeFileDurably(plain, "kept", &error));
    const QString under = plain + QStringLiteral("/state.json");
    QVERIFY(!km::writeFileDurably(under, "x", &error));
    QCOMPARE(error, under + QStringLiteral(".tmp: Not a directory"));
    QVERIFY(!km::appendDurably(under, "x", &error));
    QCOMPARE(error, under + QStringLiteral(": Not a directory"));
    QVERIFY(!km::replaceFileDurably(dir.filePath(QStringLiteral("absent")), plain, &error));
    QCOMPARE(error, plain + QStringLiteral(": No such file or directory"));
    QCOMPARE(readAll(plain), QByteArray("kept"));
    // A device that is always full fails the write itself, not the open.
    QVERIFY(!km::appendDurably(QStringLiteral("/dev/full"), "x", &error));
    QCOMPARE(error, QStringLiteral("/dev/full: No space left on device"));
}

KM_TEST(TestDurableFile, "tst_durablefile")

#include "tst_durablefile.moc"
