/*
 * Unpacks show files, which are ZIP archives, and checks the files, the messages and what is left
 * on disk. initTestCase() has to run first: it builds the archives in m_dir with a Python script
 * and Info-ZIP's zip, and the tests then pick them by name. The code under test has three layers:
 * readZipDirectory() lists the entries, unzipShow() extracts them and returns its messages, none
 * meaning success, and unpackShowFile() unpacks into a cache whose root is set through
 * KELMARRA_SHOW_CACHE. The program also replaces close() for the whole process, so that
 * failingClose() can make one chosen file fail there.
 */
#include "kmtest.h"
#include "systempython.h"
#include "testfiles.h"

#include "show/showcache.h"
#include "show/showunpack.h"

#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

// The texts as the person at the machine reads them, written out here rather than taken
// from the code under test.
QString incomplete(const QString &name)
{
    // failures_data() passes "%1" itself as the name, so the placeholder survives and failures()
    // can put the real file name in later.
    return QStringLiteral("'%1' is not a complete show file. It looks like the copy stopped part way - copy it across again, or export the show from Ostrabell once more.")
        .arg(name);
}

QString damaged(const QString &entry, const QString &name)
{
    return QStringLiteral("'%1' inside '%2' is damaged. Copy the show file across again, or export it from Ostrabell once more.")
        .arg(entry, name);
}

QString outside(const QString &name, const QString &entry)
{
    // One arg() call with both values fills the text in a single pass. With two chained calls, the
    // "%1" that failures_data() passes as the name would be taken for a placeholder and replaced
    // by the entry.
    return QStringLiteral("'%1' holds a file with a path that points outside the show ('%2'); it was not unpacked")
        .arg(name, entry);
}

QString notAShow(const QString &name)
{
    return QStringLiteral("'%1' is not a show: there is no bundle.json inside it").arg(name);
}

QString nestedBundle(const QString &name, const QString &found)
{
    return QStringLiteral("'%1' is not a show: there is no bundle.json at its top, only '%2' one folder down. Zip what is inside the show folder rather than the folder itself, or export the show from Ostrabell.")
        .arg(name, found);
}

QString squeezed(const QString &name)
{
    return QStringLiteral("'%1' was squeezed with a method this player does not know. Export the show from Ostrabell instead of zipping the folder yourself.")
        .arg(name);
}

// Every file below root (relative path to content); folders show up through their files.
QMap<QString, QByteArray> readTree(const QString &root)
{
    // The map sorts by path, so two trees compare equal whatever order the disk lists them in.
    QMap<QString, QByteArray> files;
    // Without QDir::Hidden a stray file whose name starts with a dot would go unnoticed in a
    // comparison.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // A file that cannot be opened is left out, so comparing with the full tree fails on it.
        if (file.open(QIODevice::ReadOnly))
            files.insert(QDir(root).relativeFilePath(path), file.readAll());
    }
    return files;
}

QStringList entriesIn(const QString &folder)
{
    // Hidden and System bring in dot files, broken links and special files too, so an empty list
    // really means that nothing was left behind.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool run(const QString &program, const QStringList &arguments, const QString &workingFolder, QByteArray *output)
{
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    // Error output is merged in, so that a failing tool's own words end up in the test's message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // False when the program did not start or is still running after 60 seconds. A crash or a
    // non-zero exit code is caught below, and the output is handed over in each case.
    const bool done = process.waitForFinished(60000);
    *output = process.readAll();
    return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Makes the next close() of a descriptor whose file name ends in the given text fail with EIO
// (the descriptor is still released), for as long as the object lives. Files written through
// Qt close through this process's close(), which the definition below takes over.
std::atomic<bool> g_closeFaultArmed{false};
// Lets a test prove that the fault was reached, and not merely that it was armed.
std::atomic<bool> g_closeFaultFired{false};
QByteArray g_closeFaultSuffix;

// Use one at a time. The objects share the globals above, so a new one resets fired() for an older
// one still in scope, and the destructor of either disarms the fault.
class CloseFault {
public:
    explicit CloseFault(const QByteArray &suffix)
    {
        g_closeFaultSuffix = suffix;
        g_closeFaultFired = false;
        // Armed last: once this is set, a close() on any thread may read the suffix, which has to
        // be complete by then.
        g_closeFaultArmed = true;
    }
    ~CloseFault() { g_closeFaultArmed = false; }
    bool fired() const { return g_closeFaultFired; }
};

bool closeShouldFail(int fd)
{
    // The way out for nearly all calls in the process. It also keeps the suffix from being read
    // while no fault is armed.
    if (!g_closeFaultArmed.load())
        return false;
    char link[64];
    // Linux shows each open descriptor as a link in this folder that leads to the file's path. For
    // a descriptor that is not open, readlink() fails and the call goes through as usual.
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char name[4096];
    // readlink() writes no terminating zero, so the name is used with this length and never as a C
    // string.
    const ssize_t length = ::readlink(link, name, sizeof name);
    if (length <= 0 || !QByteArray::fromRawData(name, length).endsWith(g_closeFaultSuffix))
        return false;
    bool armed = true;
    // The exchange from true to false succeeds for one caller only, so a single close() fails even
    // if two threads reach this point together.
    return g_closeFaultArmed.compare_exchange_strong(armed, false);
}

} // namespace

// A close() exported by the program is found before the C library's when Qt's shared libraries
// look the symbol up. That takes the C name and default visibility; without them Qt's files would
// close past this function.
extern "C" __attribute__((visibility("default"))) int close(int fd)
{
    // The system call is made directly, since calling close() here would come straight back to
    // this function. The descriptor is really released, so the simulated failure does not leak it.
    if (closeShouldFail(fd)) {
        ::syscall(SYS_close, fd);
        g_closeFaultFired = true;
        // Set after the system call, which could otherwise overwrite it.
        errno = EIO;
        return -1;
    }
    // syscall() returns -1 and sets errno by itself, so genuine failures reach the caller
    // unchanged.
    return static_cast<int>(::syscall(SYS_close, fd));
}

class ShowUnpackTest : public QObject {
    Q_OBJECT

private:
    // Holds the archives, the reference tree "ref" and the targets, and removes them all when the
    // test object goes.
    QTemporaryDir m_dir;
    int m_targets = 0;

    QString archive(const QString &name) const { return m_dir.filePath(name + QStringLiteral(".obshow")); }
    // Only makes up a new path, "out-1" first, and does not create the folder. Tests rely on that
    // when they check that a refused archive left no target behind.
    QString freshTarget() { return m_dir.filePath(QStringLiteral("out-%1").arg(++m_targets)); }

private slots:
    void initTestCase()
    {
        // A failed check in this method makes Qt Test skip all the tests, which could do nothing
        // without the archives.
        QVERIFY(m_dir.isValid());
        const QString python = km::test::systemPython();
        const QString zip = QStandardPaths::findExecutable(QStringLiteral("zip"));
        QVERIFY2(!python.isEmpty(), "python3 is needed to build the test archives");
        QVERIFY2(!zip.isEmpty(), "Info-ZIP zip is needed to build the test archives (apt-get install zip)");

        QByteArray output;
        // Has to come before the zip runs, which pack the "ref" folder found in m_dir afterwards.
        QVERIFY2(run(python, {km::test::sourceDir() + QStringLiteral("/tests/peers/make_show_archives.py"), m_dir.path()},
                     m_dir.path(), &output),
                 output.constData());
        const QString ref = m_dir.filePath(QStringLiteral("ref"));
        // -0 stores, -9 deflates and -fz forces ZIP64 records even for small files. zip runs
        // inside "ref" and packs ".", so bundle.json lands at the top of the archive.
        const QList<QStringList> zips = {
            {QStringLiteral("-0"), archive(QStringLiteral("zip-stored")), QStringLiteral(".")},
            {QStringLiteral("-9"), archive(QStringLiteral("zip-deflated")), QStringLiteral(".")},
            {QStringLiteral("-fz"), archive(QStringLiteral("zip-zip64")), QStringLiteral(".")},
        };
        for (const QStringList &arguments : zips)
            QVERIFY2(run(zip, QStringList{QStringLiteral("-q"), QStringLiteral("-r")} + arguments, ref, &output),
                     output.constData());
        // The show folder itself zipped instead of its contents: everything sits one level down.
        QVERIFY2(run(zip, {QStringLiteral("-q"), QStringLiteral("-r"), archive(QStringLiteral("zip-nested")), QStringLiteral("ref")},
                     m_dir.path(), &output),
                 output.constData());
    }

    void goodArchives_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("notesMethod"); // how the fixture squeezed assets/notes.json

        // In a ZIP, method 0 is stored data and 8 is deflate.
        QTest::newRow("zip stored") << "zip-stored" << 0;
        QTest::newRow("zip deflated") << "zip-deflated" << 8;
        QTest::newRow("zip forced ZIP64") << "zip-zip64" << 8;
        QTest::newRow("zipfile stored") << "py-stored" << 0;
        QTest::newRow("zipfile deflated") << "py-deflated" << 8;
        // With data descriptors the sizes and the CRC-32 follow the data instead of standing in
        // the local header, so a reader has to take them from the directory.
        QTest::newRow("zipfile data descriptors") << "py-descriptors" << 8;
        QTest::newRow("zipfile ZIP64 records") << "py-zip64" << 8;
        // The comment's length field has 16 bits, so this is the longest one possible and puts the
        // end record as far from the end of the file as it can be.
        QTest::newRow("zipfile 65535-byte comment") << "py-comment" << 8;
    }

    void goodArchives()
    {
        QFETCH(QString, name);
        QFETCH(int, notesMethod);

        QFile file(archive(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<km::ZipEntry> entries;
        QString error;
        // Reading the directory first proves that the archive uses the method its row names.
        // Otherwise a tool that chose to store a small file would leave inflating untested without
        // a sign.
        QVERIFY2(km::readZipDirectory(file, file.fileName(), entries, &error), qPrintable(error));
        const auto notes = std::find_if(entries.cbegin(), entries.cend(),
                                        [](const km::ZipEntry &e) { return e.path == QLatin1String("assets/notes.json"); });
        QVERIFY(notes != entries.cend());
        QCOMPARE(int(notes->method), notesMethod);

        const QString target = freshTarget();
        QCOMPARE(km::unzipShow(archive(name), target), QStringList());
        // Equal maps mean the same paths with the same bytes, and no file too many.
        QCOMPARE(readTree(target), readTree(m_dir.filePath(QStringLiteral("ref"))));
        // readTree() sees files only, so a folder has to be checked on its own.
        QVERIFY(QFileInfo(target + QStringLiteral("/assets/app")).isDir());
    }

    // The ZIP64 extra field replaces every saturated 32-bit value; the same show without
    // ZIP64 records must read the same.
    void zip64FieldsMatchPlainDirectory()
    {
        QList<km::ZipEntry> wide;
        QList<km::ZipEntry> plain;
        // The lists are passed as pointers so that the loop fills wide and plain themselves and
        // not copies.
        for (auto [name, list] : {std::pair{QStringLiteral("py-zip64"), &wide}, std::pair{QStringLiteral("py-deflated"), &plain}}) {
            QFile file(archive(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QString error;
            QVERIFY2(km::readZipDirectory(file, name, *list, &error), qPrintable(error));
        }
        // Has to hold before the loop, which uses one index for both lists.
        QCOMPARE(wide.size(), plain.size());
        for (qsizetype i = 0; i < wide.size(); ++i) {
            QCOMPARE(wide[i].path, plain[i].path);
            QCOMPARE(wide[i].method, plain[i].method);
            QCOMPARE(wide[i].crc32, plain[i].crc32);
            QCOMPARE(wide[i].compressedSize, plain[i].compressedSize);
            QCOMPARE(wide[i].uncompressedSize, plain[i].uncompressedSize);
            // Offsets may differ between the two archives because ZIP64 records take up room, so
            // they are not compared. A value of 0xFFFFFFFF would be the saturated mark, left
            // unreplaced.
            QVERIFY(wide[i].localHeaderOffset < 0xFFFFFFFF);
        }
        // The loop would also pass if both lists were wrong in the same way; this ties one entry
        // to known values.
        QCOMPARE(wide.at(3).path, QStringLiteral("assets/clip.bin"));
        QCOMPARE(wide.at(3).uncompressedSize, 300000);
    }

    // A directory that cannot be read gives the one text and no entries, also when some
    // entries were read before the fault, and whatever the list held before.
    void directoryFailures_data()
    {
        QTest::addColumn<QString>("name");
        // The record that ends a ZIP takes at least 22 bytes, so 21 cannot hold one.
        QTest::newRow("21 bytes") << "f-tiny";
        QTest::newRow("directory past the end") << "f-cd-past-end";
        QTest::newRow("first entry's signature") << "f-cd-signature";
        // Three entries are read before this fault, and they have to be taken back as well.
        QTest::newRow("fourth entry's ZIP64 size") << "f-zip64-negative-size";
    }

    void directoryFailures()
    {
        QFETCH(QString, name);
        QFile file(archive(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Differs from the archive's real name, which shows that the message uses the name passed
        // in and not the file's own.
        const QString showName = QStringLiteral("Friday.obshow");
        km::ZipEntry stale;
        // With an entry in the list beforehand, a size of 0 proves that the call emptied it; a
        // list that began empty would prove nothing.
        stale.name = stale.path = QStringLiteral("left/over.txt");

        QList<km::ZipEntry> entries{stale};
        QString error = QStringLiteral("untouched");
        QVERIFY(!km::readZipDirectory(file, showName, entries, &error));
        QCOMPARE(entries.size(), 0);
        QCOMPARE(error, incomplete(showName));

        // The first call emptied the list, so it needs its old entry again.
        entries = {stale};
        QVERIFY(!km::readZipDirectory(file, showName, entries, nullptr)); // the text is optional
        QCOMPARE(entries.size(), 0);
    }

    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");

        // Byte 130 is é in code page 437; the table covers the whole upper half.
        QTest::newRow("code page 437") << "py-cp437"
                                       << QStringList{QStringLiteral("Caf\u00e9.txt"), QStringLiteral("\u00dcn\u00f6 \u00bd/\u03b1\u2591.txt")};
        // With the flag set, names are read as UTF-8. The last one lies beyond 16 bits: four bytes
        // in UTF-8 and two units in a QString.
        QTest::newRow("UTF-8 flag") << "py-utf8"
                                    << QStringList{QStringLiteral("Z\u00fcrich/Caf\u00e9.txt"), QStringLiteral("\u65e5\u672c/\u6b4c.txt"),
                                                   QString::fromUtf8("\xF0\x9F\x8E\xB8.txt")};
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);

        QFile file(archive(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<km::ZipEntry> entries;
        QString error;
        QVERIFY(km::readZipDirectory(file, name, entries, &error));
        QStringList names;
        for (const km::ZipEntry &entry : entries)
            names.append(entry.name);
        // The order counts too: entries come in the order of the directory, with bundle.json
        // first.
        QCOMPARE(names, QStringList{QStringLiteral("bundle.json")} + expected);

        // Each entry holds its own name in UTF-8, so the file found under the decoded name
        // proves the bytes on disk as well.
        const QString target = freshTarget();
        QCOMPARE(km::unzipShow(archive(name), target), QStringList());
        for (const QString &entry : expected) {
            QFile unpacked(target + QLatin1Char('/') + entry);
            QVERIFY2(unpacked.open(QIODevice::ReadOnly), qPrintable(entry));
            QCOMPARE(unpacked.readAll(), entry.toUtf8());
        }
    }

    // Paths that stay inside the show are tidied, not refused: "." segments and doubled slashes
    // vanish, and a backslash counts as a slash, so "dir\file.txt" becomes file.txt in the folder
    // dir. The f-hostile rows of failures_data() hold names that lead outside or name nothing, and
    // those are refused.
    void pathsAreCleaned()
    {
        const QString target = freshTarget();
        QCOMPARE(km::unzipShow(archive(QStringLiteral("py-paths")), target), QStringList());
        // Each file holds the name it was stored under.
        QMap<QString, QByteArray> expected{
            {QStringLiteral("bundle.json"), readTree(m_dir.filePath(QStringLiteral("ref"))).value(QStringLiteral("bundle.json"))},
            {QStringLiteral("a/b.txt"), "a/./b.txt"},
            {QStringLiteral("c/d.txt"), "c//d.txt"},
            {QStringLiteral("dir/file.txt"), "dir\\file.txt"},
            {QStringLiteral("trail"), "trail\\"}, // a trailing backslash makes no folder
            {QStringLiteral("e.txt"), "./e.txt"},
        };
        QCOMPARE(readTree(target), expected);
    }

    // When two entries have the same path the later one wins, and the repeat is not reported as a
    // problem.
    void duplicateKeepsLater()
    {
        const QString target = freshTarget();
        QCOMPARE(km::unzipShow(archive(QStringLiteral("py-duplicate")), target), QStringList());
        QFile file(target + QStringLiteral("/dup.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("second"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message"); // %1 is the show file's name
        // True where the archive is refused before the target folder is made. False where
        // unpacking has begun by the time the fault is met; the bzip2 row is one of these,
        // although the method already stands in the directory.
        QTest::addColumn<bool>("writesNothing");

        const QString cut = incomplete(QStringLiteral("%1"));
        QTest::newRow("21 bytes") << "f-tiny" << cut << true;
        QTest::newRow("copy cut short") << "f-cut" << cut << true;
        QTest::newRow("directory past the end") << "f-cd-past-end" << cut << true;
        QTest::newRow("directory too large to read") << "f-cd-huge" << cut << true;
        // Nothing is wrong with this directory except its size: over 64 MiB it is refused with the
        // same text as a damaged one.
        QTest::newRow("sound directory over 64 MiB") << "f-cd-over-cap" << cut << true;
        QTest::newRow("ZIP64 count without locator") << "f-zip64-no-locator" << cut << true;
        QTest::newRow("bad directory signature") << "f-cd-signature" << cut << true;
        QTest::newRow("bad local signature") << "f-local-signature" << cut << false;
        QTest::newRow("data past the end") << "f-data-past-end" << cut << false;
        QTest::newRow("deflate stream cut short") << "f-deflate-short" << cut << false;
        // So close to the top of a signed 64-bit number, adding even a short length would
        // overflow. The bounds check has to see an offset that is too far, not a sum that wrapped
        // round.
        QTest::newRow("ZIP64 offset near 2^63") << "f-zip64-offset-overflow" << cut << false;
        QTest::newRow("ZIP64 size near 2^63") << "f-zip64-size-overflow" << cut << false;
        // directoryFailures() shows that this one already fails while the directory is read, which
        // is why nothing is written here, unlike for the two rows above.
        QTest::newRow("ZIP64 size negative") << "f-zip64-negative-size" << cut << true;

        const QString clip = damaged(QStringLiteral("assets/clip.bin"), QStringLiteral("%1"));
        const QString notes = damaged(QStringLiteral("assets/notes.json"), QStringLiteral("%1"));
        QTest::newRow("wrong CRC-32") << "f-wrong-crc" << clip << false;
        QTest::newRow("stored sizes differ") << "f-stored-sizes" << clip << false;
        QTest::newRow("corrupt deflate data") << "f-corrupt-deflate" << notes << false;
        QTest::newRow("more data than declared") << "f-size-small" << notes << false;
        QTest::newRow("less data than declared") << "f-size-large" << notes << false;
        // The archive brings its own entry named like the cache's marker, ahead of the damage.
        // failures() then checks that the cache keeps no folder which that file could make look
        // finished.
        QTest::newRow("marker entry, then damage") << "f-marker-then-damage" << notes << false;

        const QString bomb = QStringLiteral(
            "'%1' is not a sound show file: its entries claim more than the file can hold, as a file made to fill the "
            "disk would. Nothing was unpacked; export the show from Ostrabell once more, or ask whoever sent it for a new "
            "copy.");
        QTest::newRow("entries share one stream") << "f-shared-stream" << bomb << true;
        // Deflate cannot shrink data by much more than 1000 to 1, so a claim beyond that can be
        // refused without inflating anything.
        QTest::newRow("more than deflate can make") << "f-claims-too-much" << bomb << true;

        QTest::newRow("bzip2") << "f-bzip2" << squeezed(QStringLiteral("%1")) << false;
        QTest::newRow("zipped one level too deep") << "zip-nested" << nestedBundle(QStringLiteral("%1"), QStringLiteral("ref/bundle.json")) << true;
        // The hint about zipping the folder's contents is given for one level only; a bundle.json
        // further down gets the plain text.
        QTest::newRow("bundle.json two folders down") << "f-bundle-two-down" << notAShow(QStringLiteral("%1")) << true;
        // One byte over the limit of 256 x 1024 x 1024 = 268435456.
        QTest::newRow("packed bundle.json over 256 MiB")
            << "f-bundle-over-cap"
            << "'bundle.json' inside '%1' is too large to unpack: 268435457 bytes, and the limit is 268435456 bytes. Export the show from Ostrabell once more."
            << true;
        QTest::newRow("bundle.json as a folder") << "f-bundle-folder" << notAShow(QStringLiteral("%1")) << true;

        const QString h = QStringLiteral("%1");
        QTest::newRow("../") << "f-hostile-parent" << outside(h, QStringLiteral("../evil.txt")) << true;
        QTest::newRow("absolute") << "f-hostile-absolute" << outside(h, QStringLiteral("/abs.txt")) << true;
        // Refused on every system, though Linux would take "C:" for an ordinary folder name.
        QTest::newRow("drive letter") << "f-hostile-drive" << outside(h, QStringLiteral("C:/x.txt")) << true;
        // The message quotes the name as it is stored, with its backslash, although the check
        // treats that as a slash.
        QTest::newRow("..\\") << "f-hostile-backslash" << outside(h, QStringLiteral("..\\evil.txt")) << true;
        // One folder down and two up: the path starts inside the target and ends one level above
        // it.
        QTest::newRow("climbs out midway") << "f-hostile-deep-parent" << outside(h, QStringLiteral("a/../../x.txt")) << true;
        QTest::newRow("empty name") << "f-hostile-empty" << outside(h, QString()) << true;
        // System calls stop reading a name at the NUL, so this would create "a" and not the file
        // the archive lists.
        QTest::newRow("NUL in name") << "f-hostile-nul" << outside(h, QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b.txt")) << true;
        // After tidying, nothing is left to name a file. "./e.txt" in pathsAreCleaned() passes
        // because a name remains.
        QTest::newRow("dot alone") << "f-hostile-dot" << outside(h, QStringLiteral(".")) << true;
        QTest::newRow("dot slash") << "f-hostile-dot-slash" << outside(h, QStringLiteral("./")) << true;
    }

    void failures()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(bool, writesNothing);
        const QString showName = name + QStringLiteral(".obshow");
        // Substituted by hand: arg() would also eat a %1 that an entry name might carry.
        message.replace(QStringLiteral("'%1'"), QLatin1Char('\'') + showName + QLatin1Char('\''));

        const QString target = freshTarget();
        // Exactly one message: unpacking ends at the first problem.
        QCOMPARE(km::unzipShow(archive(name), target), QStringList{message});
        if (writesNothing)
            QVERIFY(!QFileInfo::exists(target));
        else
            QVERIFY(QFileInfo(target).isDir()); // what came before the bad entry stays

        // Through the show cache: the same one message, and nothing left in the cache.
        QTemporaryDir root;
        // Gives the cache an empty root of its own. The variable is unset right after the call,
        // before the checks, since a failed check returns at once and would leave the setting to
        // the tests that follow.
        qputenv("KELMARRA_SHOW_CACHE", root.path().toLocal8Bit());
        const km::UnpackedShow result = km::unpackShowFile(archive(name));
        qunsetenv("KELMARRA_SHOW_CACHE");
        QVERIFY(!result.ok);
        QCOMPARE(result.messages, QStringList{message});
        QVERIFY(result.folder.isEmpty());
        // The list includes hidden entries, so a forgotten temporary folder would show up as well.
        QCOMPARE(entriesIn(root.path()), QStringList());
    }

    void damagedEntryIsDeleted()
    {
        const QString target = freshTarget();
        // The entries come in the order bundle.json, clip.bin, notes.json. The first is complete
        // and stays, the second has the wrong CRC-32 and is deleted, and the third is never begun.
        QCOMPARE(km::unzipShow(archive(QStringLiteral("f-wrong-crc")), target).size(), 1);
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/bundle.json")));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/assets/clip.bin")));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/assets/notes.json"))); // stopped there
    }

    // An entry that inflates to more than it declares is stopped before the excess is
    // written (seen through a link that outlives the deleted target).
    void inflateStopsAtDeclaredSize()
    {
        const QString target = freshTarget();
        const QString sink = target + QStringLiteral("-sink");
        QVERIFY(QDir().mkpath(target + QStringLiteral("/assets")));
        QFile file(sink);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // With a link waiting at the entry's path, the data goes through it into the sink.
        // Deleting the damaged entry removes the link, while the sink keeps whatever was written.
        QVERIFY(QFile::link(sink, target + QStringLiteral("/assets/notes.json")));

        QCOMPARE(km::unzipShow(archive(QStringLiteral("f-size-small")), target),
                 QStringList{damaged(QStringLiteral("assets/notes.json"), QStringLiteral("f-size-small.obshow"))});
        // Fewer bytes are fine too, since how much is written before the stop is left open; only
        // the excess must not arrive.
        QVERIFY(QFileInfo(sink).size() <= 1000);
    }

    // A full disk is a failure with its message, for copied and for inflated data alike.
    void fullDisk_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("stored") << "py-stored";
        QTest::newRow("deflated") << "py-deflated";
    }

    void fullDisk()
    {
        QFETCH(QString, name);
        // A Linux device that refuses each write as if the disk were full.
        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            QSKIP("needs /dev/full");
        const QString target = freshTarget();
        QVERIFY(QDir().mkpath(target + QStringLiteral("/assets")));
        const QString clip = target + QStringLiteral("/assets/clip.bin");
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), clip));

        const QStringList problems = km::unzipShow(archive(name), target);
        QCOMPARE(problems.size(), 1);
        // Only the start is fixed, because the reason after it is the system's own text. The size
        // check below makes sure there is one.
        const QString prefix = QStringLiteral("cannot write '%1': ").arg(clip);
        QVERIFY2(problems.first().startsWith(prefix) && problems.first().size() > prefix.size(), qPrintable(problems.first()));
        // The link has to go, as any half-written entry does, but the deletion must not follow it
        // to the device, which the next line checks.
        QVERIFY(!QFileInfo(clip).isSymLink());
        QVERIFY(QFileInfo::exists(QStringLiteral("/dev/full")));
    }

    // Entries that share one stream and each claim 2^48 bytes add up to 1 PiB: refused on the
    // directory alone, before anything is written.
    void moreThanTheDiskHolds()
    {
        const QString target = freshTarget();
        const QStringList problems = km::unzipShow(archive(QStringLiteral("f-overlap")), target);
        QCOMPARE(problems.size(), 1);
        // 1 PiB is 2^50, so four claims of 2^48. The free space differs between machines, so the
        // pattern leaves the figure open. The folder named is m_dir, since the target below it
        // does not exist yet, and escape() keeps dots in its path from matching any character.
        const QRegularExpression expected(
            QStringLiteral("^'f-overlap\\.obshow' needs 1\\.00 PiB to unpack, but only [0-9.]+ (bytes|[KMGTPE]iB) is free in '%1'\\. Make room on that disk and open the show again\\.$")
                .arg(QRegularExpression::escape(m_dir.path())));
        QVERIFY2(expected.match(problems.first()).hasMatch(), qPrintable(problems.first()));
        QVERIFY(!QFileInfo::exists(target));

        QTemporaryDir root;
        qputenv("KELMARRA_SHOW_CACHE", root.path().toLocal8Bit());
        const km::UnpackedShow result = km::unpackShowFile(archive(QStringLiteral("f-overlap")));
        qunsetenv("KELMARRA_SHOW_CACHE");
        QVERIFY(!result.ok);
        QCOMPARE(result.messages.size(), 1);
        // Through the cache, the folder named is the cache's root, where the room would be needed.
        QVERIFY2(result.messages.first().endsWith(QStringLiteral(" is free in '%1'. Make room on that disk and open the show again.").arg(root.path())),
                 qPrintable(result.messages.first()));
        QCOMPARE(entriesIn(root.path()), QStringList());
    }

    // A stored entry is copied for its declared size and not a byte further, though its data
    // runs on in the file.
    void storedEntryStopsAtDeclaredSize()
    {
        const QString target = freshTarget();
        QCOMPARE(km::unzipShow(archive(QStringLiteral("py-stored-overrun")), target), QStringList());
        const QByteArray clip = readTree(m_dir.filePath(QStringLiteral("ref"))).value(QStringLiteral("assets/clip.bin"));
        // Makes sure the whole clip is longer than the 1000 bytes expected below, so that left()
        // really cuts something off.
        QCOMPARE(clip.size(), 300000);
        QCOMPARE(readTree(target).value(QStringLiteral("assets/clip.bin")), clip.left(1000));
    }

    // An archive's own entry named like the cache's marker, file or folder, never stands in
    // for the marker: the one in a finished folder is the cache's, naming the show file.
    void markerNamedEntries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("a file") << "py-marker-file";
        QTest::newRow("a folder") << "py-marker-folder";
    }

    void markerNamedEntries()
    {
        QFETCH(QString, name);
        QTemporaryDir root;
        qputenv("KELMARRA_SHOW_CACHE", root.path().toLocal8Bit());
        const km::UnpackedShow result = km::unpackShowFile(archive(name));
        qunsetenv("KELMARRA_SHOW_CACHE");
        QVERIFY2(result.ok, qPrintable(result.messages.join(QLatin1Char('\n'))));
        const QString marker = result.folder + QStringLiteral("/.unpacked");
        // In the folder row, an entry that had kept its place would make this a folder.
        QVERIFY(QFileInfo(marker).isFile());
        QFile file(marker);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The marker holds the show file's absolute path in UTF-8 and a line break.
        QCOMPARE(file.readAll(), QFileInfo(archive(name)).absoluteFilePath().toUtf8() + '\n');
        // The finished folder is all the cache holds; no temporary one is left beside it.
        QCOMPARE(entriesIn(root.path()), QStringList{QFileInfo(result.folder).fileName()});
    }

    // The system can refuse a file at close, after every write was taken; the entry is then
    // a failure like a short write, and its file goes.
    void failingClose()
    {
        const QString target = freshTarget();
        // Only the end of the path is given, so the same fault also works further down, where the
        // cache writes into a temporary folder with another name.
        CloseFault fault(QByteArrayLiteral("/assets/clip.bin"));
        const QStringList problems = km::unzipShow(archive(QStringLiteral("py-stored")), target);
        // Comes first, so that a fault that was never reached is reported as that and not as a
        // wrong message.
        QVERIFY(fault.fired());
        const QString clip = QFileInfo(target).absoluteFilePath() + QStringLiteral("/assets/clip.bin");
        // Asks Qt for the text of the same error code, so the comparison does not depend on the
        // system's language.
        QCOMPARE(problems, QStringList{QStringLiteral("cannot write '%1': %2").arg(clip, qt_error_string(EIO))});
        QVERIFY(!QFileInfo::exists(clip));

        QTemporaryDir root;
        qputenv("KELMARRA_SHOW_CACHE", root.path().toLocal8Bit());
        // The first fault was used up by one close(), so the second run needs a new one.
        CloseFault again(QByteArrayLiteral("/assets/clip.bin"));
        const km::UnpackedShow result = km::unpackShowFile(archive(QStringLiteral("py-stored")));
        qunsetenv("KELMARRA_SHOW_CACHE");
        QVERIFY(again.fired());
        QVERIFY(!result.ok);
        // The message names the show's final folder, the file's base name with a dash and 16 hex
        // digits, and not the temporary one the data was written to.
        const QRegularExpression expected(QStringLiteral("^cannot write '%1/py-stored-[0-9a-f]{16}/assets/clip\\.bin': %2$")
                                              .arg(QRegularExpression::escape(root.path()), QRegularExpression::escape(qt_error_string(EIO))));
        QCOMPARE(result.messages.size(), 1);
        QVERIFY2(expected.match(result.messages.first()).hasMatch(), qPrintable(result.messages.first()));
        QCOMPARE(entriesIn(root.path()), QStringList());
    }

    void folderInTheWay()
    {
        const QString target = freshTarget();
        // The message names the folder that could not be made, not the entry that needed it.
        QCOMPARE(km::unzipShow(archive(QStringLiteral("f-conflict")), target),
                 QStringList{QStringLiteral("cannot create '%1'").arg(QFileInfo(target).absoluteFilePath() + QStringLiteral("/assets"))});

        // The cache unpacks into a temporary folder first; its messages still name the
        // show's cache folder.
        QTemporaryDir root;
        qputenv("KELMARRA_SHOW_CACHE", root.path().toLocal8Bit());
        const km::UnpackedShow result = km::unpackShowFile(archive(QStringLiteral("f-conflict")));
        qunsetenv("KELMARRA_SHOW_CACHE");
        QCOMPARE(result.messages.size(), 1);
        const QRegularExpression expected(QStringLiteral("^cannot create '%1/f-conflict-[0-9a-f]{16}/assets'$")
                                              .arg(QRegularExpression::escape(root.path())));
        QVERIFY2(expected.match(result.messages.first()).hasMatch(), qPrintable(result.messages.first()));
        QCOMPARE(entriesIn(root.path()), QStringList());
    }

    void targetCannotBeMade()
    {
        // The path runs through a regular file, so no folder can be made there, whatever rights
        // the tests run with. Removing write permission instead would not stop the superuser.
        const QString target = archive(QStringLiteral("py-stored")) + QStringLiteral("/inside");
        QCOMPARE(km::unzipShow(archive(QStringLiteral("py-stored")), target),
                 QStringList{QStringLiteral("cannot create '%1'").arg(target)});
    }

    void showFileCannotBeRead()
    {
        // No archive of this name is built, so opening it fails.
        const QString path = m_dir.filePath(QStringLiteral("missing.obshow"));
        const QStringList problems = km::unzipShow(path, freshTarget());
        QCOMPARE(problems.size(), 1);
        // As in fullDisk(), the system's reason follows this prefix and only has to be present.
        const QString prefix = QStringLiteral("cannot read '%1': ").arg(path);
        QVERIFY2(problems.first().startsWith(prefix) && problems.first().size() > prefix.size(), qPrintable(problems.first()));
    }
};

KM_TEST(ShowUnpackTest, "tst_showunpack")

#include "tst_showunpack.moc"
