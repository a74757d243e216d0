/*
 * Checks how km's file helpers replace, append to and set aside files, mainly on files in a
 * temporary folder that goes away with its test. Both whole-file writers fill a neighbour with
 * .tmp added to the name and then put it in the target's place, so the tests look at the target,
 * at that neighbour and at the error text. A failure comes back as false plus a message made of a
 * path, a colon and the system's reason. The permission and set-aside tests also look at who may
 * read the result.
 */
#include "kmtest.h"

#include "platform/durablefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that cannot be opened gives the same empty array as an empty file. The comparisons here
// all expect some bytes, so a missing file still fails them.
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
    // Qt Test runs the _data slot first, then the slot of the same name once per row: here once
    // for each whole-file writer.
    void ownerOnlyFromTheFirstByte_data();
    void ownerOnlyFromTheFirstByte();
    void brokenFilesAreKeptAside();
};

void TestDurableFile::replaceWholeFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    QString error;
    // The first text is the longer one, so writing over it in place would leave a tail behind
    // "second" and fail the comparison.
    QVERIFY2(km::writeFileDurably(path, "first, and longer", &error), qPrintable(error));
    QVERIFY(km::writeFileDurably(path, "second", &error));
    QCOMPARE(readAll(path), QByteArray("second"));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".tmp")));
    QVERIFY(km::writeFileReplacing(path, "third", &error));
    QCOMPARE(readAll(path), QByteArray("third"));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".tmp")));

    const QString other = dir.filePath(QStringLiteral("other"));
    QVERIFY(km::writeFileDurably(other, "moved", &error));
    // The source name must be gone afterwards: the file is moved over the target, not copied.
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
    // A regular file stands where a folder is needed, so opening anything below it fails with
    // ENOTDIR. The whole-file writers report the .tmp path, while the append works on the target
    // directly and reports that.
    const QString under = plain + QStringLiteral("/state.json");
    QVERIFY(!km::writeFileDurably(under, "x", &error));
    QCOMPARE(error, under + QStringLiteral(".tmp: Not a directory"));
    QVERIFY(!km::writeFileReplacing(under, "x", &error));
    QCOMPARE(error, under + QStringLiteral(".tmp: Not a directory"));
    QVERIFY(!km::appendDurably(under, "x", &error));
    QCOMPARE(error, under + QStringLiteral(": Not a directory"));
    QVERIFY(!km::replaceFileDurably(dir.filePath(QStringLiteral("absent")), plain, &error));
    // The message carries the target's path even though it is the source that is missing.
    QCOMPARE(error, plain + QStringLiteral(": No such file or directory"));
    QCOMPARE(readAll(plain), QByteArray("kept"));
    // A device that is always full fails the write itself, not the open.
    QVERIFY(!km::appendDurably(QStringLiteral("/dev/full"), "x", &error));
    QCOMPARE(error, QStringLiteral("/dev/full: No space left on device"));
}


void TestDurableFile::ownerOnlyFromTheFirstByte_data()
{
    QTest::addColumn<bool>("durable");
    QTest::newRow("durable") << true;
    QTest::newRow("replacing") << false;
}

// Someone who opened a loose temporary file left from before, and kept it open, must not read
// what is written now; the file and its temporary are 0600 whatever the umask allows.
void TestDurableFile::ownerOnlyFromTheFirstByte()
{
    QFETCH(bool, durable);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stage-devices.json"));
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".tmp"));
    // With the umask at 0 the leftover really gets 0666, and the umask cannot be what narrows the
    // new file's mode. It belongs to the whole process, so the old value is kept to be put back.
    const mode_t oldMask = ::umask(0);
    const int watcher = ::open(temporary.constData(), O_RDWR | O_CREAT, 0666);
    QVERIFY(watcher >= 0);

    QString error;
    const QByteArray secret("{\"secret\": \"kept to the owner\"}\n");
    const bool written = durable ? km::writeFileDurably(path, secret, &error, km::FileAccess::OwnerOnly)
                                 : km::writeFileReplacing(path, secret, &error, km::FileAccess::OwnerOnly);
    ::umask(oldMask);
    char seen[64] = {};
    // The descriptor follows the file it was opened on, not the name. Zero bytes at offset 0 means
    // that file is still empty, so the secret went into a different one; had the writer reused the
    // leftover, the text would show up here.
    const ssize_t got = ::pread(watcher, seen, sizeof seen, 0);
    ::close(watcher);
    QVERIFY2(written, qPrintable(error));
    QCOMPARE(got, ssize_t(0));
    QCOMPARE(readAll(path), secret);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also holds.
    QCOMPARE(info.st_mode & 0777, mode_t(0600));

    // A shared file keeps the usual mode.
    const QString shared = dir.filePath(QStringLiteral("state.json"));
    const mode_t mask = ::umask(022);
    QVERIFY(km::writeFileDurably(shared, "{}", &error));
    ::umask(mask);
    QCOMPARE(::stat(QFile::encodeName(shared).constData(), &info), 0);
    // 0666 less the umask 022 gives 0644.
    QCOMPARE(info.st_mode & 0777, mode_t(0644));
}

void TestDurableFile::brokenFilesAreKeptAside()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stage-remotes.json"));
    const QString broken = path + QStringLiteral(".broken");
    QCOMPARE(km::brokenPathFor(path), broken);
    QString error;

    // Moved, replacing an older copy; a file of secrets made loosely by hand is owner-only after.
    QVERIFY(km::writeFileDurably(broken, "older", &error));
    QVERIFY(km::writeFileDurably(path, "not json", &error));
    // This makes the mode 0604, so that the check on the moved file has a read bit to find
    // missing.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    QVERIFY2(km::setAsideAsBroken(path, &error, km::FileAccess::OwnerOnly), qPrintable(error));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(readAll(broken), QByteArray("not json"));
    QCOMPARE(QFileInfo(broken).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());

    // Nothing to move: false, with where and why.
    QVERIFY(!km::setAsideAsBroken(path, &error));
    QCOMPARE(error, broken + QStringLiteral(": No such file or directory"));

    // A copy leaves the file where it is.
    QVERIFY(km::writeFileDurably(path, "still broken", &error));
    // The caller hands in the content. It must replace the copy left by the move above, which held
    // "not json".
    QVERIFY(km::copyAsideAsBroken(path, "still broken", &error));
    QCOMPARE(readAll(path), QByteArray("still broken"));
    QCOMPARE(readAll(broken), QByteArray("still broken"));
}

KM_TEST(TestDurableFile, "tst_durablefile")

#include "tst_durablefile.moc"
