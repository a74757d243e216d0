/*
 * Runs km::unpackShowFile on real zip files and a real cache folder, covering naming, reuse,
 * pruning, racing openers and failures. Two shows are zipped once for the run; init then points
 * KELMARRA_SHOW_CACHE at a new empty folder before each test or table row, and cleanup takes the
 * variable away again. A folder's name is made from the show's path, size and modification time,
 * so tests open copies of their own and work out the expected name only once the file is in its
 * final state. On disk, a finished folder holds a marker file and one still being written has
 * "~unpacking-", a process id and a nonce in its name. Many tests lay out such folders by hand,
 * open a show and look at what is left.
 */
#include "kmtest.h"

#include "show/showcache.h"
#include "show/showcachenames.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>
#include <fcntl.h>

#include <thread>

namespace {

// A folder with a cache name but without this file counts as unfinished: it is not reused, and
// pruning removes it whatever its age.
const QString kMarker = QStringLiteral(".unpacked");

// The folder name worked out here from the rule, independently of the code under test.
QString expectedFolderName(const QString &showPath, const QString &base)
{
    // Size and time are read from disk at this moment, so the name is right only for as long as
    // the file is not touched. Tests that alter a show have to call this afterwards.
    const QFileInfo info(showPath);
    const QByteArray material = info.absoluteFilePath().toUtf8() + QByteArray::number(info.size())
        + QByteArray::number(info.lastModified().toMSecsSinceEpoch());
    // Eight bytes of the hash make 16 lower-case hex digits, the length the cache expects after
    // the last dash.
    return base + QLatin1Char('-')
        + QString::fromLatin1(QCryptographicHash::hash(material, QCryptographicHash::Sha256).left(8).toHex());
}

bool setModified(const QString &path, const QDateTime &when)
{
    // Splits milliseconds into seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns. A
    // time before 1970 could leave a negative remainder, which utimensat refuses.
    const qint64 ms = when.toMSecsSinceEpoch();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ms / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1000000;
    // Works on folders, which QFile::setFileTime cannot do as it needs an open file. With
    // AT_SYMLINK_NOFOLLOW a link gets the time itself, so the link rows of prune age the link and
    // not its target.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    // The parent folders are made on the way, which lets tests create a whole folder by writing
    // one file in it. If that fails, so does the open below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    // A missing file and an empty one both give an empty array, so compare with real content or
    // check that the file exists.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entriesIn(const QString &folder)
{
    // Hidden and system entries are included so that dot names and broken links count as leftovers
    // too. Sorting makes the result fit for comparing with a fixed list.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

} // namespace

class ShowCacheTest : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object and holds the sources, the zips and the copies, apart from
    // the cache root, so that listing the root shows nothing but what the cache or the test put
    // there.
    QTemporaryDir m_dir;
    QString m_show;               // a small show file made with Info-ZIP zip
    QString m_bigShow;            // the same with 24 MiB of stored media
    // Replaced in init; dropping the old one deletes its folder and with it the cache of the test
    // before.
    std::unique_ptr<QTemporaryDir> m_root;
    // Counts upward for the whole run and also numbers the outside folders of prune, so a name is
    // not used twice.
    int m_copies = 0;

    QString root() const { return m_root->path(); }

    // A copy of the show file under the given name, in a folder of its own.
    QString copyShow(const QString &fileName)
    {
        // The folder is new on each call, so two copies with the same file name still have
        // different paths and therefore different cache names.
        const QString folder = m_dir.filePath(QStringLiteral("copy-%1").arg(++m_copies));
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + fileName;
        return QFile::copy(m_show, path) ? path : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString zip = QStandardPaths::findExecutable(QStringLiteral("zip"));
        // When initTestCase fails, QTest runs none of the tests, so a machine without zip gives
        // this one message and not a string of odd failures.
        QVERIFY2(!zip.isEmpty(), "Info-ZIP zip is needed to build the test show (apt-get install zip)");
        const QString source = m_dir.filePath(QStringLiteral("source"));
        QVERIFY(writeFile(source + QStringLiteral("/bundle.json"), "{\"format_version\": 1}\n"));
        QVERIFY(writeFile(source + QStringLiteral("/assets/song.txt"), QByteArray(20000, 'x')));
        m_show = m_dir.filePath(QStringLiteral("Gig.obshow"));
        QProcess process;
        // zip stores names relative to its working directory, so bundle.json ends up at the top of
        // the archive and not below a source folder.
        process.setWorkingDirectory(source);
        // The small show is zipped before clip.bin is written; swapping the steps would put 24 MiB
        // into every copy made by copyShow.
        process.start(zip, {QStringLiteral("-q"), QStringLiteral("-r"), m_show, QStringLiteral(".")});
        QVERIFY(process.waitForFinished(30000) && process.exitCode() == 0);

        // Big enough that racing unpacks overlap.
        QByteArray media(24 * 1024 * 1024, Qt::Uninitialized);
        // The fixed seed gives the same bytes on each run. The count is in 32-bit words, and 24
        // MiB divides by four without a rest, so the whole buffer is filled.
        QRandomGenerator(5).fillRange(reinterpret_cast<quint32 *>(media.data()), media.size() / 4);
        QVERIFY(writeFile(source + QStringLiteral("/assets/clip.bin"), media));
        m_bigShow = m_dir.filePath(QStringLiteral("Big.obshow"));
        // -0 stores the files without compressing them. The finished process object is used again
        // and keeps its working directory.
        process.start(zip, {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-0"), m_bigShow, QStringLiteral(".")});
        QVERIFY(process.waitForFinished(30000) && process.exitCode() == 0);
    }

    void init()
    {
        // A new root per test or row, so no folder from an earlier one can be reused or pruned by
        // accident.
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        qputenv("KELMARRA_SHOW_CACHE", root().toLocal8Bit());
    }

    // QTest calls this after a failed test as well, so a root set by one test does not leak into
    // the next.
    void cleanup() { qunsetenv("KELMARRA_SHOW_CACHE"); }

    void folderName_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("base");

        // Only the last extension goes; the dot inside the name stays, and the space becomes an
        // underscore.
        QTest::newRow("last extension only") << "Summer Tour.final.obshow" << "Summer_Tour.final";
        // With the extension gone nothing is left of the name, so a fixed word takes its place.
        QTest::newRow("nothing before the extension") << ".obshow" << "show";
        QTest::newRow("cut to 40") << QString(50, QLatin1Char('a')) + QStringLiteral(".obshow") << QString(40, QLatin1Char('a'));
        // One underscore per replaced character: the accented e, the space and the accented U give
        // the three in the middle, the last o the one at the end.
        QTest::newRow("non-ASCII letters") << QStringLiteral("Caf\u00e9 \u00dcn\u00f6.obshow") << "Caf___n_";
        // The character takes two UTF-16 units in a QString, and each unit is replaced by itself,
        // hence two underscores.
        QTest::newRow("outside the basic plane") << QString::fromUtf8("\xF0\x9F\x8E\xB8gig.obshow") << "__gig";
        QTest::newRow("kept characters") << "a-B_9.v2.obshow" << "a-B_9.v2";
        QTest::newRow("no extension") << "plain" << "plain";
    }

    void folderName()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, base);
        const QString show = copyShow(fileName);
        QVERIFY(!show.isEmpty());

        const km::UnpackedShow result = km::unpackShowFile(show);
        QVERIFY2(result.ok, qPrintable(result.messages.join(QLatin1Char('\n'))));
        QVERIFY(result.messages.isEmpty());
        QCOMPARE(result.folder, root() + QLatin1Char('/') + expectedFolderName(show, base));
        // The marker holds the absolute path of the show and a line feed, so a folder in the cache
        // can be traced to its file.
        QCOMPARE(readFile(result.folder + QLatin1Char('/') + kMarker), QFileInfo(show).absoluteFilePath().toUtf8() + '\n');
        QVERIFY(QFileInfo::exists(result.folder + QStringLiteral("/bundle.json")));
        QCOMPARE(entriesIn(root()), QStringList{QFileInfo(result.folder).fileName()}); // nothing left over
    }

    // Every name the cache writes is recognised as its own, and a temporary folder's name is
    // never taken for a finished one (nor the other way), whatever the show is called.
    void cacheNames_data()
    {
        QTest::addColumn<QString>("fileName");

        QTest::newRow("spaces") << "Summer Tour 2024.obshow";
        QTest::newRow("non-ASCII letters") << QStringLiteral("Caf\u00e9 \u00dcn\u00f6.obshow");
        QTest::newRow("outside the basic plane") << QString::fromUtf8("\xF0\x9F\x8E\xB8.obshow");
        QTest::newRow("dots") << "v1.2.final.obshow";
        QTest::newRow("leading dot") << ".hidden show.obshow";
        QTest::newRow("nothing before the extension") << ".obshow";
        QTest::newRow("one letter") << "a.obshow";
        // 40 letters just fit and 60 are cut; both have to end up as names the cache recognises.
        QTest::newRow("40 letters") << QString(40, QLatin1Char('b')) + QStringLiteral(".obshow");
        QTest::newRow("60 letters") << QString(60, QLatin1Char('c')) + QStringLiteral(".obshow");
    }

    void cacheNames()
    {
        QFETCH(QString, fileName);
        const QString show = copyShow(fileName);
        QVERIFY(!show.isEmpty());

        const QString name = km::showCacheFolderName(QFileInfo(show));
        QVERIFY2(km::isShowCacheFolderName(name), qPrintable(name));
        QVERIFY2(!km::isShowCacheTempName(name), qPrintable(name));
        // The nonces run from one digit to sixteen. The 16-digit ones matter most: such a
        // temporary name ends in a dash and 16 hex digits, just as a finished name does.
        for (const std::uint64_t nonce : {std::uint64_t(0), std::uint64_t(0x9f3a), std::uint64_t(0x0123456789abcdef),
                                          ~std::uint64_t(0)}) {
            const QString temp = km::showCacheTempName(name, 4242, nonce);
            QVERIFY2(km::isShowCacheTempName(temp), qPrintable(temp));
            QVERIFY2(!km::isShowCacheFolderName(temp), qPrintable(temp));
        }

        // The folder the cache really makes carries that name.
        const km::UnpackedShow result = km::unpackShowFile(show);
        QVERIFY2(result.ok, qPrintable(result.messages.join(QLatin1Char('\n'))));
        // Ties the name function to the unpacking itself; the checks above would pass even if the
        // two disagreed.
        QCOMPARE(QFileInfo(result.folder).fileName(), name);
    }

    void rootChoice()
    {
        QCOMPARE(km::showCacheRoot(), root()); // taken as it is, nothing appended
        qputenv("KELMARRA_SHOW_CACHE", "");
        // With no usable setting the root is a "shows" folder below the user's cache location,
        // whereas a root from the variable gets nothing added.
        QCOMPARE(km::showCacheRoot(), QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/shows"));
    }

    // Reused as it is, and its age starts again: a show played every night never expires.
    void sameFileIsReused()
    {
        const QString show = copyShow(QStringLiteral("Gig.obshow"));
        const km::UnpackedShow first = km::unpackShowFile(show);
        QVERIFY(first.ok);
        // The archive has no such file, so it lasts only as long as the folder is not unpacked
        // afresh.
        const QString sentinel = first.folder + QStringLiteral("/not-from-the-archive");
        QVERIFY(writeFile(sentinel, "here"));
        // Has to follow the write above, because adding a file renews the folder's time. At 59
        // days the folder is just short of removal; prune_data has one of 61 days that goes.
        QVERIFY(setModified(first.folder, QDateTime::currentDateTime().addDays(-59)));

        const km::UnpackedShow second = km::unpackShowFile(show);
        QVERIFY(second.ok);
        QCOMPARE(second.folder, first.folder);
        QVERIFY(QFileInfo::exists(sentinel)); // not unpacked again
        // The reuse must have moved the folder's time from 59 days ago to within the last minute.
        QVERIFY(QFileInfo(second.folder).lastModified() > QDateTime::currentDateTime().addSecs(-60));
        QVERIFY(QFileInfo::exists(second.folder + QLatin1Char('/') + kMarker));
    }

    void changedFileGetsNewFolder()
    {
        const QString show = copyShow(QStringLiteral("Gig.obshow"));
        const km::UnpackedShow first = km::unpackShowFile(show);
        QVERIFY(first.ok);

        QFile file(show);
        // ReadWrite leaves the content alone, where WriteOnly would empty the file, and
        // setFileTime needs the file to be open.
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Content and size stay the same, so a new folder can only be due to the changed time.
        QVERIFY(file.setFileTime(QFileInfo(show).lastModified().addSecs(10), QFileDevice::FileModificationTime));
        file.close();
        const km::UnpackedShow touched = km::unpackShowFile(show);
        QVERIFY(touched.ok);
        QVERIFY(touched.folder != first.folder);
        QVERIFY(QFileInfo::exists(touched.folder + QStringLiteral("/bundle.json")));
        QVERIFY(QFileInfo::exists(first.folder)); // handed out earlier in this run

        // Same file name, but another path, and the path is part of the digest too.
        const QString moved = copyShow(QStringLiteral("Gig.obshow"));
        const km::UnpackedShow copied = km::unpackShowFile(moved);
        QVERIFY(copied.ok);
        QVERIFY(copied.folder != first.folder && copied.folder != touched.folder);
    }

    void markerDeletedUnpacksAgain()
    {
        const QString show = copyShow(QStringLiteral("Gig.obshow"));
        const km::UnpackedShow first = km::unpackShowFile(show);
        QVERIFY(first.ok);
        const QString sentinel = first.folder + QStringLiteral("/not-from-the-archive");
        QVERIFY(writeFile(sentinel, "here"));
        // From here the folder looks like an unfinished one, even though this process made it and
        // has handed it out.
        QVERIFY(QFile::remove(first.folder + QLatin1Char('/') + kMarker));

        const km::UnpackedShow second = km::unpackShowFile(show);
        QVERIFY(second.ok);
        // The same file gives the same name, so the unfinished folder is replaced in place; the
        // missing sentinel below shows that it was not just topped up.
        QCOMPARE(second.folder, first.folder);
        QVERIFY(!QFileInfo::exists(sentinel));
        QVERIFY(QFileInfo::exists(second.folder + QLatin1Char('/') + kMarker));
        QCOMPARE(readFile(second.folder + QStringLiteral("/assets/song.txt")), QByteArray(20000, 'x'));
    }

    void prune_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind"); // marked, unmarked, file or link
        QTest::addColumn<int>("ageMinutes");
        QTest::addColumn<bool>("kept");

        const int day = 24 * 60;
        // This row and the next lie on either side of the age limit for finished folders.
        QTest::newRow("complete, 59 days") << "old-0123456789abcdef" << "marked" << 59 * day << true;
        QTest::newRow("complete, 61 days") << "old-0123456789abcdef" << "marked" << 61 * day << false;
        // Without a marker age does not matter: a folder with a finished name and no marker goes
        // at once.
        QTest::newRow("unfinished, new") << "cut-0123456789abcdef" << "unmarked" << 0 << false;
        QTest::newRow("dashes and dots in the base") << "a-b.c-0123456789abcdef" << "unmarked" << 0 << false;
        QTest::newRow("hidden, from a dot name") << ".x-0123456789abcdef" << "unmarked" << 0 << false;
        // A name the cache could not have made protects a folder at 90 days and without a marker,
        // since the root may hold things that belong to the user.
        QTest::newRow("user folder") << "Photos" << "unmarked" << 90 * day << true;
        // The next rows each break one part of the name rule: digits in lower case, exactly 16 of
        // them, a base of at most 40 characters, and no blanks in it.
        QTest::newRow("upper-case digest") << "old-0123456789ABCDEF" << "unmarked" << 0 << true;
        QTest::newRow("15 digits") << "old-0123456789abcde" << "unmarked" << 0 << true;
        QTest::newRow("41-letter base") << QString(41, QLatin1Char('a')) + QStringLiteral("-0123456789abcdef") << "unmarked" << 0 << true;
        QTest::newRow("space in the base") << "my show-0123456789abcdef" << "unmarked" << 0 << true;
        // A good name is not enough: just real folders are removed, not files or links.
        QTest::newRow("file named like a folder") << "f-0123456789abcdef" << "file" << 90 * day << true;
        QTest::newRow("link named like a folder") << "l-0123456789abcdef" << "link" << 90 * day << true;
        QTest::newRow("underscores for spaces, unfinished") << "Summer_Tour-0123456789abcdef" << "unmarked" << 0 << false;
        QTest::newRow("underscores, complete, 61 days") << "Caf___n_-0123456789abcdef" << "marked" << 61 * day << false;
        QTest::newRow("underscores, complete, new") << "__gig-0123456789abcdef" << "marked" << 0 << true;
        // Another player's unpack, with a short show name and a 16-digit nonce: the form a
        // finished folder would have if the two were told apart by digits alone. Process 1
        // always runs.
        QTest::newRow("unpack in progress") << "s-0123456789abcdef~unpacking-1-0123456789abcdef" << "unmarked" << 10 << true;
        QTest::newRow("unpack in progress, short nonce") << "s-0123456789abcdef~unpacking-1-9f3a" << "unmarked" << 59 << true;
        // No process id reaches 2^22 + 1 on Linux: that player was killed.
        QTest::newRow("unpack of a killed process, just now") << "s-0123456789abcdef~unpacking-4194305-9f3a" << "unmarked" << 0 << false;
        // The number is too big for a process id, so nothing can be concluded about a process. A
        // new folder gets the benefit of the doubt.
        QTest::newRow("unpack with no plausible process, new") << "s-0123456789abcdef~unpacking-123456789012-9f3a" << "unmarked" << 0 << true;
        QTest::newRow("unpack of a dead process") << "s-0123456789abcdef~unpacking-4242-0123456789abcdef" << "unmarked" << 120 << false;
        // A marker does not turn a temporary folder into a finished one; the name decides, and two
        // hours is past the limit for it.
        QTest::newRow("unpack in progress, holding a marker") << "s-0123456789abcdef~unpacking-4242-9f3a" << "marked" << 120 << false;
        // What follows "~unpacking-" has to be a process id and a nonce. This is neither, so the
        // folder is taken for the user's.
        QTest::newRow("temporary-like user folder") << "s-0123456789abcdef~unpacking-x" << "unmarked" << 120 << true;
    }

    void prune()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(int, ageMinutes);
        QFETCH(bool, kept);

        const QString path = root() + QLatin1Char('/') + name;
        // Lies outside the root, so the row can show that removing cache folders does not reach
        // through a link.
        const QString outsideFolder = m_dir.filePath(QStringLiteral("outside-%1").arg(++m_copies));
        if (kind == QLatin1String("file")) {
            QVERIFY(writeFile(path, "mine"));
        } else if (kind == QLatin1String("link")) {
            QVERIFY(writeFile(outsideFolder + QStringLiteral("/precious.txt"), "mine"));
            QVERIFY(QFile::link(outsideFolder, path));
        } else {
            QVERIFY(writeFile(path + QStringLiteral("/content.txt"), "mine"));
            if (kind == QLatin1String("marked"))
                QVERIFY(writeFile(path + QLatin1Char('/') + kMarker, "x\n"));
        }
        // Comes last, since creating files inside a folder would set its time back to now.
        QVERIFY(setModified(path, QDateTime::currentDateTime().addSecs(-60LL * ageMinutes)));

        // Pruning is not called directly; opening another show sets it off.
        const km::UnpackedShow result = km::unpackShowFile(copyShow(QStringLiteral("Gig.obshow")));
        QVERIFY(result.ok);
        // exists() follows a link and would say no if its target had gone, so the link itself is
        // asked for too.
        QCOMPARE(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), kept);
        if (kind == QLatin1String("link"))
            QVERIFY(QFileInfo::exists(outsideFolder + QStringLiteral("/precious.txt")));
        // Pruning must not touch the folder that was made in the same call.
        QVERIFY(QFileInfo::exists(result.folder + QLatin1Char('/') + kMarker));
    }

    void handedOutFolderIsNotPruned()
    {
        const km::UnpackedShow first = km::unpackShowFile(copyShow(QStringLiteral("First.obshow")));
        QVERIFY(first.ok);
        // Old enough to be removed, as the 61-day row of prune shows. It stays because this
        // process has given its path to a caller, who may still be reading from it.
        QVERIFY(setModified(first.folder, QDateTime::currentDateTime().addDays(-61)));
        const km::UnpackedShow second = km::unpackShowFile(copyShow(QStringLiteral("Second.obshow")));
        QVERIFY(second.ok);
        QVERIFY(QFileInfo::exists(first.folder + QStringLiteral("/bundle.json")));
    }

    // A process killed half-way leaves only a temporary folder: the show's own folder never
    // looks complete, the next opening unpacks afresh, and the remains go once stale.
    void killedUnpackLeavesNothingComplete()
    {
        const QString show = copyShow(QStringLiteral("Gig.obshow"));
        const QString folder = root() + QLatin1Char('/') + expectedFolderName(show, QStringLiteral("Gig"));
        // The remains carry the show's own name in front, the form an interrupted unpack of this
        // very file leaves.
        const QString dead = folder + QStringLiteral("~unpacking-999999-1a2b");
        QVERIFY(writeFile(dead + QStringLiteral("/bundle.json"), "{\"format_version\": 1}\n"));
        // Two hours is past the limit for temporary folders, so the outcome does not hang on
        // whether a process with that id exists.
        QVERIFY(setModified(dead, QDateTime::currentDateTime().addSecs(-2 * 3600)));

        const km::UnpackedShow result = km::unpackShowFile(show);
        QVERIFY(result.ok);
        QCOMPARE(result.folder, folder);
        QCOMPARE(readFile(folder + QStringLiteral("/assets/song.txt")), QByteArray(20000, 'x'));
        QCOMPARE(entriesIn(root()), QStringList{QFileInfo(folder).fileName()});
    }

    // A player killed while unpacking a big show leaves its temporary folder: the next opening
    // removes it before it writes anything, so the disk never holds both, even when that
    // opening fails.
    void killedUnpackGoesBeforeTheNextOne()
    {
        const QString show = copyShow(QStringLiteral("Gig.obshow"));
        // Worked out from the good copy. The show is overwritten below and then has another name,
        // so the remains are found without matching the show being opened.
        const QString folder = root() + QLatin1Char('/') + expectedFolderName(show, QStringLiteral("Gig"));
        const QString killed = folder + QStringLiteral("~unpacking-4194305-1a2b");
        // Process 1 is running, so this folder counts as another player's work and has to survive
        // the same opening.
        const QString running = folder + QStringLiteral("~unpacking-1-1a2b");
        QVERIFY(writeFile(killed + QStringLiteral("/assets/clip.bin"), QByteArray(4096, 'k')));
        QVERIFY(writeFile(running + QStringLiteral("/assets/clip.bin"), QByteArray(4096, 'r')));

        // Not a zip, so the opening fails after the old remains have been cleared. That tells
        // clearing beforehand from pruning after a success.
        QVERIFY(writeFile(show, "not a zip at all, and long enough to be looked at"));
        const km::UnpackedShow failed = km::unpackShowFile(show);
        QVERIFY(!failed.ok);
        QVERIFY(!QFileInfo::exists(killed));
        QVERIFY(QFileInfo::exists(running + QStringLiteral("/assets/clip.bin")));
    }

    // Openers racing on one file all get the one folder, and a folder once handed out is never
    // swapped for another opener's copy (each leaves a mark in it that must survive).
    void concurrentOpens()
    {
        // Made by hand because copyShow copies the small show, which unpacks too quickly for the
        // openers to meet.
        const QString show = m_dir.filePath(QStringLiteral("copy-race/Big.obshow"));
        QVERIFY(QDir().mkpath(QFileInfo(show).absolutePath()));
        QVERIFY(QFile::copy(m_bigShow, show));
        constexpr int kThreads = 6;
        km::UnpackedShow results[kThreads];
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                // Each thread writes to its own element, so the array needs no lock; it must
                // outlive the threads, which hold it by reference.
                results[i] = km::unpackShowFile(show);
                // Written at once, while others may still be unpacking: if a later opener swapped
                // the folder, the mark would be lost. Results are checked after the join, as
                // QVERIFY would merely return from the lambda here.
                writeFile(results[i].folder + QStringLiteral("/seen-%1").arg(i), "seen");
            });
        // Join before the first check: a failing QVERIFY leaves the function, and destroying a
        // thread that can still be joined ends the program.
        for (std::thread &t : threads)
            t.join();
        for (int i = 0; i < kThreads; ++i) {
            QVERIFY2(results[i].ok, qPrintable(results[i].messages.join(QLatin1Char('\n'))));
            QCOMPARE(results[i].folder, results[0].folder);
            QVERIFY(QFileInfo::exists(results[i].folder + QStringLiteral("/seen-%1").arg(i)));
        }
        // The openers that lost the race have to clear their temporary folders away as well.
        QCOMPARE(entriesIn(root()), QStringList{QFileInfo(results[0].folder).fileName()});
        // The full size shows that the folder handed out was complete and not one still being
        // filled.
        QCOMPARE(QFileInfo(results[0].folder + QStringLiteral("/assets/clip.bin")).size(), 24 * 1024 * 1024);
        QVERIFY(QFileInfo::exists(results[0].folder + QLatin1Char('/') + kMarker));
    }

    void noShow_data()
    {
        QTest::addColumn<QString>("path");
        // Exists, but is a folder; it gets the same message as a path where nothing is.
        QTest::newRow("a folder") << QDir::tempPath();
        QTest::newRow("nothing") << "no/such/show.obshow";
    }

    void noShow()
    {
        QFETCH(QString, path);
        const km::UnpackedShow result = km::unpackShowFile(path);
        QVERIFY(!result.ok);
        // The message shows the path as the caller gave it, not the absolute form used for the
        // digest.
        QCOMPARE(result.messages, QStringList{QStringLiteral("there is no show at '%1'").arg(path)});
        QVERIFY(result.folder.isEmpty());
    }

    void rootCannotBeMade()
    {
        // A folder cannot be made below a plain file whatever rights the test runs with, while a
        // read-only folder would not stop root.
        const QString blocked = m_show + QStringLiteral("/shows"); // below a file
        qputenv("KELMARRA_SHOW_CACHE", blocked.toLocal8Bit());
        const km::UnpackedShow result = km::unpackShowFile(m_show);
        QVERIFY(!result.ok);
        QCOMPARE(result.messages,
                 QStringList{QStringLiteral("this machine has nowhere to unpack a show: '%1' could not be created. Point KELMARRA_SHOW_CACHE somewhere writable, or hand the player the show folder instead of the file.")
                                 .arg(blocked)});
    }

    // A failed unpack removes the show's own unfinished folder but prunes nothing else.
    void failureLeavesOtherFoldersAlone()
    {
        const QString show = copyShow(QStringLiteral("Broken.obshow"));
        QFile file(show);
        // A zip keeps its directory at the end, so cutting the file in half loses it. This must
        // come before the name is worked out, as it changes size and time.
        QVERIFY(file.resize(file.size() / 2));
        const QString own = root() + QLatin1Char('/') + expectedFolderName(show, QStringLiteral("Broken"));
        // No marker, so this is what an earlier unfinished unpack of the same file would look
        // like.
        QVERIFY(writeFile(own + QStringLiteral("/bundle.json"), "{}"));
        // Also without a marker: after a successful opening pruning would remove it. That it stays
        // shows that a failed one does not prune.
        const QString other = root() + QStringLiteral("/other-0123456789abcdef");
        QVERIFY(writeFile(other + QStringLiteral("/bundle.json"), "{}"));

        const km::UnpackedShow result = km::unpackShowFile(show);
        QVERIFY(!result.ok);
        QCOMPARE(result.messages.size(), 1);
        QVERIFY(result.messages.first().startsWith(QStringLiteral("'Broken.obshow' is not a complete show file.")));
        // Neither the show's own folder nor a temporary one is left, just the other folder.
        QCOMPARE(entriesIn(root()), QStringList{QStringLiteral("other-0123456789abcdef")});
    }
};

// The class is defined in a .cpp file, so its moc output has to be included below, after the
// class.
KM_TEST(ShowCacheTest, "tst_showcache")

#include "tst_showcache.moc"
