/*
 * Checks how the shipped demo show gets into the user's shows folder at start, and which paths
 * count as a show. Each placing test lays out a shipped file, a shows folder and an INI file in a
 * temporary folder, calls placeDemoShow and looks at the message, the files and the remembered
 * checksum. That checksum, kept under "demo/placed", carries the decision from one start to the
 * next: it tells an untouched copy from an edited one, and a deleted copy from one never placed.
 * An empty message means that there is nothing to tell the user.
 */
#include "kmtest.h"

#include "ui/uicore/demoshow.h"
#include "ui/uicore/showsfolder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>

using namespace km::ui;

namespace {

// Compared word for word with what placeDemoShow returns, so a change of wording there must be
// made here too.
const QString kAdded = QStringLiteral("demo show added to your Kelmarra folder");
const QString kUpdated = QStringLiteral("the demo show was updated to this version's");

// Makes the missing parent folders first, since a fresh Machine has neither "bin" nor "config".
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A file that cannot be opened gives a marker text instead of an empty array, so that a missing
// file is not mistaken for an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Lower-case hex, the form in which the checksum is stored in the setup file.
QByteArray sha(const QByteArray &data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex(); }

// A shipped demo show, a shows folder and a setup file in one temporary folder.
struct Machine {
    // Must stay the first member: the paths below are built from it in order of declaration. The
    // folder and its contents are removed when the Machine goes.
    QTemporaryDir dir;
    QString shipped = dir.filePath(QStringLiteral("bin/") + QString::fromUtf8(kDemoShowFileName));
    QString shows = dir.filePath(QStringLiteral("config/Shows"));
    QString target = shows + QLatin1Char('/') + QString::fromUtf8(kDemoShowFileName);
    QString setupFile = dir.filePath(QStringLiteral("config/venue.ini"));

    QString place(bool withSettings = true)
    {
        if (!withSettings)
            return placeDemoShow(shipped, shows, nullptr);
        // A new QSettings for each call behaves like a new start of the program: its destructor
        // writes changes to the file, and the next call reads them back from there.
        QSettings settings(setupFile, QSettings::IniFormat);
        return placeDemoShow(shipped, shows, &settings);
    }
    QByteArray placed()
    {
        QSettings settings(setupFile, QSettings::IniFormat);
        // Empty when nothing has been remembered yet.
        return settings.value(QStringLiteral("demo/placed")).toByteArray();
    }
    void rememberPlaced(const QByteArray &checksum)
    {
        QSettings settings(setupFile, QSettings::IniFormat);
        settings.setValue(QStringLiteral("demo/placed"), checksum);
    }
};

// Lowers the soft file size limit for its life; writes past it fail with EFBIG instead of
// raising SIGXFSZ.
struct FileSizeLimit {
    rlimit saved {};
    bool ok = false;
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        if (getrlimit(RLIMIT_FSIZE, &saved) != 0)
            return;
        // Starts from the saved limits so that just the soft one changes. The hard limit stays,
        // which lets the destructor raise the soft one again without special rights.
        rlimit lowered = saved;
        lowered.rlim_cur = bytes;
        // Stays false when either call fails; the destructor then has nothing to restore.
        ok = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        if (ok)
            setrlimit(RLIMIT_FSIZE, &saved);
    }
};

} // namespace

class TestDemoShow : public QObject {
    Q_OBJECT
private slots:
    void checksumOfAFile();
    void firstStartThenSilence();
    void deletedIsNotBroughtBack();
    void replacedWhenUntouched();
    void identicalCopyIsAdoptedSilently();
    void keptWhenEdited_data();
    void keptWhenEdited();
    void noSetupFileAddsEveryTime();
    void nothingToPlace();
    void failedReplaceKeepsTheOldCopy();
    void findsTheShippedFile();
    void showPaths_data();
    void showPaths();
    void defaultShowsFolderIsMade();
};

void TestDemoShow::checksumOfAFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a"));
    QVERIFY(writeFile(path, "abc"));
    // sha256("abc") from the standard's own test vector.
    QCOMPARE(fileSha256Hex(path), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // A missing file and a folder both give an empty checksum, which callers can tell from a real
    // one by its length.
    QVERIFY(fileSha256Hex(dir.filePath(QStringLiteral("missing"))).isEmpty());
    QVERIFY(fileSha256Hex(dir.path()).isEmpty());
}

void TestDemoShow::firstStartThenSilence()
{
    Machine m;
    QVERIFY(writeFile(m.shipped, "demo v1"));
    QCOMPARE(m.place(), kAdded);
    QCOMPARE(readFile(m.target), QByteArray("demo v1"));
    QCOMPARE(m.placed(), sha("demo v1"));
    // The mask picks the group, other and owner-execute bits, and none of them may be set: the
    // copy is private to its owner and not executable.
    QCOMPARE(QFile::permissions(m.target) & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                             | QFileDevice::WriteOther | QFileDevice::ExeOwner),
             QFileDevice::Permissions());
    // Later starts find it in place and leave the setup file alone: not even rewritten as it was.
    const QDateTime longAgo(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
    {
        // Backdates the setup file, because a rewrite with the same bytes would not show in its
        // contents, only in its modification time. QFile can set a file time only while the file
        // is open.
        QFile setup(m.setupFile);
        QVERIFY(setup.open(QIODevice::ReadWrite));
        QVERIFY(setup.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }
    const QByteArray setupBefore = readFile(m.setupFile);
    QVERIFY(m.place().isEmpty());
    QCOMPARE(readFile(m.target), QByteArray("demo v1"));
    QCOMPARE(readFile(m.setupFile), setupBefore);
    QCOMPARE(QFileInfo(m.setupFile).lastModified().toUTC(), longAgo);
    // Hidden files are counted too, as a temporary file may be one. The single entry is the demo
    // show itself.
    QVERIFY(QDir(m.shows).entryList(QDir::Files | QDir::Hidden).size() == 1); // no temporary left over
}

void TestDemoShow::deletedIsNotBroughtBack()
{
    Machine m;
    QVERIFY(writeFile(m.shipped, "demo v1"));
    QCOMPARE(m.place(), kAdded);
    QVERIFY(QFile::remove(m.target));
    // The remembered checksum with no file in place means that the user removed the demo, so it
    // stays away and nothing is said.
    QVERIFY(m.place().isEmpty());
    QVERIFY(!QFile::exists(m.target));
}

void TestDemoShow::replacedWhenUntouched()
{
    Machine m;
    QVERIFY(writeFile(m.shipped, "demo v2"));
    QVERIFY(writeFile(m.target, "demo v1"));
    // The remembered checksum matches the copy in the folder, so nobody has edited it and the new
    // version may take its place.
    m.rememberPlaced(sha("demo v1"));
    QCOMPARE(m.place(), kUpdated);
    QCOMPARE(readFile(m.target), QByteArray("demo v2"));
    QCOMPARE(m.placed(), sha("demo v2"));
    // The replacement updated the checksum as well, so the next start finds shipped file, copy and
    // memory in agreement.
    QVERIFY(m.place().isEmpty());
}

void TestDemoShow::identicalCopyIsAdoptedSilently()
{
    // Nothing remembered, but the copy is this version's own: it is remembered from now on.
    Machine m;
    QVERIFY(writeFile(m.shipped, "demo v2"));
    QVERIFY(writeFile(m.target, "demo v2"));
    QVERIFY(m.place().isEmpty());
    QCOMPARE(m.placed(), sha("demo v2"));
}

void TestDemoShow::keptWhenEdited_data()
{
    // In one case the remembered checksum belongs to the unedited v1 and does not match the file;
    // in the other there is none to compare with. Both must leave the user's file as it is.
    QTest::addColumn<bool>("rememberSomething");
    QTest::newRow("edited after placing") << true;
    QTest::newRow("someone else's file, nothing remembered") << false;
}

void TestDemoShow::keptWhenEdited()
{
    QFETCH(bool, rememberSomething);
    Machine m;
    QVERIFY(writeFile(m.shipped, "demo v2"));
    QVERIFY(writeFile(m.target, "demo v1, with my own cues"));
    if (rememberSomething)
        m.rememberPlaced(sha("demo v1"));
    QVERIFY(m.place().isEmpty());
    QCOMPARE(readFile(m.target), QByteArray("demo v1, with my own cues"));
}

void TestDemoShow::noSetupFileAddsEveryTime()
{
    Machine m;
    QVERIFY(writeFile(m.shipped, "demo v1"));
    // Without a setup file nothing records that the demo was placed, so a deleted copy looks like
    // a first start and is added again.
    QCOMPARE(m.place(false), kAdded);
    QVERIFY(QFile::remove(m.target));
    QCOMPARE(m.place(false), kAdded);
    QVERIFY(!QFile::exists(m.setupFile));
}

void TestDemoShow::nothingToPlace()
{
    Machine m;
    QVERIFY(m.place().isEmpty()); // no shipped file
    QVERIFY(writeFile(m.shipped, "demo v1"));
    // An empty folder path or an empty shipped path ends the call quietly, without a message and
    // without a file.
    QVERIFY(placeDemoShow(m.shipped, QString(), nullptr).isEmpty());
    QVERIFY(placeDemoShow(QString(), m.shows, nullptr).isEmpty());
    QVERIFY(!QFile::exists(m.target));
}

void TestDemoShow::failedReplaceKeepsTheOldCopy()
{
    // Root writes through any permission, but not past the file size limit: the new copy
    // fails half-way, as on a full disk.
    Machine m;
    // The new copy is 512 KiB against a limit of 128 KiB, so writing fails after a part of it has
    // gone out.
    QVERIFY(writeFile(m.shipped, QByteArray(512 * 1024, 'n')));
    QVERIFY(writeFile(m.target, "demo v1"));
    m.rememberPlaced(sha("demo v1"));
    QSettings settings(m.setupFile, QSettings::IniFormat);
    QString said;
    {
        // The scope ends right after the call, so the limit is lifted again before the checks run.
        const FileSizeLimit limit(128 * 1024);
        QVERIFY2(limit.ok, "the file size limit could not be lowered");
        said = placeDemoShow(m.shipped, m.shows, &settings);
    }
    QCOMPARE(said, QStringLiteral("the demo show could not be replaced"));
    QCOMPARE(readFile(m.target), QByteArray("demo v1"));
    // The old copy must be the sole file left, with no half-written one beside it.
    QCOMPARE(QDir(m.shows).entryList(QDir::Files | QDir::Hidden), QStringList {QString::fromUtf8(kDemoShowFileName)});
    // The old checksum must survive with the old copy; otherwise a later start would take that
    // copy for an edited one and never update it.
    QCOMPARE(settings.value(QStringLiteral("demo/placed")).toByteArray(), sha("demo v1"));

    // The first copy failing the same way says so and leaves nothing behind.
    QVERIFY(QFile::remove(m.target));
    // Forgets the placing, so that the missing file counts as a first start. With the checksum
    // still there it would count as deleted by the user and no copy would be tried.
    settings.remove(QStringLiteral("demo"));
    {
        const FileSizeLimit limit(128 * 1024);
        said = placeDemoShow(m.shipped, m.shows, &settings);
    }
    QCOMPARE(said, QStringLiteral("the demo show could not be copied in"));
    QVERIFY(QDir(m.shows).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

void TestDemoShow::findsTheShippedFile()
{
    // The test program's folder has no demo show: the first candidate comes back.
    const QString found = findDemoShow();
    QCOMPARE(found, QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromUtf8(kDemoShowFileName)));
}

void TestDemoShow::showPaths_data()
{
    // "file" is the answer expected from isShowFile and "show" the one from isShowPath, which also
    // accepts a folder that holds bundle.json directly.
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("file");
    QTest::addColumn<bool>("show");
    QTest::newRow("show file") << "a.obshow" << true << true;
    QTest::newRow("capital extension") << "B.OBSHOW" << true << true;
    // The file on disk is named without the blanks, so the path has to be trimmed before it is
    // looked up.
    QTest::newRow("show file with blanks around") << " a.obshow " << true << true;
    QTest::newRow("missing show file") << "gone.obshow" << false << false;
    QTest::newRow("folder named like a show file") << "dir.obshow" << false << false;
    QTest::newRow("show folder") << "show" << false << true;
    // The bundle lies in outer/inner, and a search does not go down into sub-folders.
    QTest::newRow("bundle only in a sub-folder") << "outer" << false << false;
    QTest::newRow("bundle.json is a folder") << "odd" << false << false;
    QTest::newRow("blanks") << "   " << false << false;
    QTest::newRow("other file") << "notes.txt" << false << false;
}

void TestDemoShow::showPaths()
{
    QFETCH(QString, relative);
    QFETCH(bool, file);
    QFETCH(bool, show);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("a.obshow")), "zip"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("B.OBSHOW")), "zip"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("dir.obshow"))));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("show/bundle.json")), "{}"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("outer/inner/bundle.json")), "{}"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("odd/bundle.json"))));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("notes.txt")), "x"));
    // The paths under test are relative, so the temporary folder has to be the current one while
    // they are looked up.
    QVERIFY(QDir::setCurrent(dir.path()));
    const bool isFile = isShowFile(relative);
    const bool isShow = isShowPath(relative);
    // Leaves the folder before the comparisons, since a failing QCOMPARE returns at once and the
    // temporary folder is removed on the way out.
    QVERIFY(QDir::setCurrent(QDir::tempPath()));
    QCOMPARE(isFile, file);
    QCOMPARE(isShow, show);
}

void TestDemoShow::defaultShowsFolderIsMade()
{
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    // Both variables point into the temporary folder, so that the test neither finds nor makes
    // anything in the real user's folders.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    // With neither folder there yet, the call makes the configuration one, which is why it has to
    // be removed before the second question.
    const QString first = defaultShowsFolder();
    // An existing data-folder "Shows" is taken when the configuration one is missing.
    QDir(first).removeRecursively();
    const QString fromData = [&] {
        // Asks Qt for the data folder instead of spelling it out, because the path below
        // XDG_DATA_HOME depends on the application's name.
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/Shows";
        QDir().mkpath(data);
        return defaultShowsFolder();
    }();
    // The environment is put back before the checks, because a failing QVERIFY returns at once and
    // would leave the changed values to later tests.
    qputenv("XDG_CONFIG_HOME", saved);
    qputenv("XDG_DATA_HOME", savedData);
    QVERIFY(first.startsWith(dir.filePath(QStringLiteral("config/"))));
    QVERIFY(first.endsWith(QLatin1String("/Shows")));
    QVERIFY(fromData.startsWith(dir.filePath(QStringLiteral("data/"))));
}

KM_TEST(TestDemoShow, "tst_demoshow")
#include "tst_demoshow.moc"
