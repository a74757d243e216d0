/*
 * Checks that an archive of the demo folder depends on file names and contents, not on file times.
 * The folder is copied twice with different times, each copy is zipped by the build's own tool
 * from a sorted name list, and the two archives must equal each other and the one beside the
 * player. Where unzip is installed, it then tests the first archive and lists its members.
 */
#include "kmtest.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace km::test;

namespace {

const QString kDemoName = QStringLiteral("Demo Night at The Anchor");

// An unreadable file gives an empty array, the same as an empty file, so a caller must rule out
// empty before it trusts two equal results.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The demo folder's files, relative and sorted, as the build hands them to the zipper.
QStringList demoFiles(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    // QDirIterator promises no order, and the zipper gets this list as its arguments, so without
    // the sort two equal trees could be packed in different orders.
    files.sort();
    return files;
}

bool copyTree(const QString &from, const QString &to, const QDateTime &when)
{
    for (const QString &name : demoFiles(from)) {
        const QString target = to + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(from + QLatin1Char('/') + name, target))
            return false;
        QFile file(target);
        // The times are set after the copy, on an open file. ReadWrite leaves the copied bytes
        // alone, where WriteOnly by itself would truncate them.
        if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(when, QFileDevice::FileModificationTime)
            || !file.setFileTime(when, QFileDevice::FileAccessTime))
            return false;
    }
    return true;
}

} // namespace

class TestDemoZip : public QObject {
    Q_OBJECT
private slots:
    void sameFilesGiveTheSameBytes();
};

void TestDemoZip::sameFilesGiveTheSameBytes()
{
    // Two checkouts made at different times, zipped as the build does: the bytes agree with
    // each other and with the shipped show file, so no machine sees a "new" demo show.
    const QString zipper = binaryDir() + QStringLiteral("/demo/km_zipfolder");
    const QString source = sourceDir() + QStringLiteral("/demo/") + kDemoName;
    QTemporaryDir dir;
    QByteArray zipped[2];
    const QDateTime times[2] = {QDateTime::fromSecsSinceEpoch(1000000000), QDateTime::currentDateTime()};
    for (int i = 0; i < 2; ++i) {
        const QString tree = dir.filePath(QStringLiteral("tree%1").arg(i));
        QVERIFY(copyTree(source, tree, times[i]));
        const QString out = dir.filePath(QStringLiteral("demo%1.obshow").arg(i));
        QProcess zip;
        // The names passed are relative to the tree, so they resolve only from here.
        zip.setWorkingDirectory(tree);
        zip.start(zipper, QStringList {out} + demoFiles(tree));
        QVERIFY(zip.waitForFinished(10000));
        QCOMPARE(zip.exitCode(), 0);
        zipped[i] = readFile(out);
    }
    QVERIFY(!zipped[0].isEmpty());
    QCOMPARE(zipped[0], zipped[1]);
    QCOMPARE(zipped[0], readFile(QFileInfo(playerPath()).path() + QLatin1Char('/') + kDemoName + QStringLiteral(".obshow")));

    // Every member is there and reads back whole, by the standard tool.
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (unzip.isEmpty())
        QSKIP("unzip is not installed here (tools/setup.sh test installs it)");
    QProcess check;
    check.start(unzip, {QStringLiteral("-t"), dir.filePath(QStringLiteral("demo0.obshow"))});
    QVERIFY(check.waitForFinished(10000));
    QCOMPARE(check.exitCode(), 0);
    QProcess list;
    list.start(unzip, {QStringLiteral("-Z1"), dir.filePath(QStringLiteral("demo0.obshow"))});
    QVERIFY(list.waitForFinished(10000));
    // -Z1 prints one name a line in archive order, so this also checks that the members are stored
    // sorted.
    QCOMPARE(QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             demoFiles(source));
}

KM_TEST(TestDemoZip, "tst_demozip")
#include "tst_demozip.moc"
