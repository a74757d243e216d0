/*
 * Runs the show loader on folders whose bundle.json is a pipe, a link, a directory, absent, very
 * large or of a newer format, and on one sample show that must load. Test rows give a kind and an
 * expected message; the kind decides what is put on disk, and the message is checked against the
 * loader's single answer. All made folders live in one temporary directory and take their names
 * from a shared counter, so no test sees another's files.
 */
#include "kmtest.h"
#include "testfiles.h"

#include "show/loadshow.h"
#include "show/showtexts.h"

#include <QTest>

#include <sys/stat.h>

#include <chrono>
#include <future>

namespace {

// A file that cannot be opened and an empty one both give an empty array, so callers can only test
// for content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is closed on return, so buffered bytes are flushed before the loader opens the same
// path.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Sets the length without writing data; the added bytes read back as zeros, which is no valid
// JSON.
bool makeSparse(const QString &path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

} // namespace

class LoadShowTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Incremented before use, so the first folder is show-1 and each data row gets a new one.
    int m_shows = 0;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Whatever stands at bundle.json, the loader neither blocks nor reads without end.
    void bundleKinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message"); // %1: the bundle path; a prefix when it ends in ": "

        const QString notRegular = QStringLiteral("cannot read '%1': not a regular file");
        QTest::newRow("FIFO") << "fifo" << notRegular;
        QTest::newRow("link to /dev/zero") << "zero" << notRegular;
        QTest::newRow("folder") << "folder" << notRegular;
        QTest::newRow("missing") << "missing" << "cannot read '%1': No such file or directory";
        QTest::newRow("one byte over 256 MiB") << "over"
                                               << "'%1' is too large to read: 268435457 bytes, and the limit is 268435456 bytes";
        // Read whole, then refused by the JSON reader: the limit itself is allowed.
        QTest::newRow("256 MiB exactly") << "at" << "'%1' is not valid JSON: ";
    }

    void bundleKinds()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);

        const QString folder = m_dir.filePath(QStringLiteral("show-%1").arg(++m_shows));
        QVERIFY(QDir().mkpath(folder));
        const QString bundle = folder + QStringLiteral("/bundle.json");
        // The "missing" kind matches no branch: its folder exists but holds no bundle.json.
        if (kind == QLatin1String("fifo"))
            QVERIFY(::mkfifo(QFile::encodeName(bundle).constData(), 0600) == 0);
        else if (kind == QLatin1String("zero"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), bundle));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(bundle));
        else if (kind == QLatin1String("over"))
            QVERIFY(makeSparse(bundle, 256 * 1024 * 1024 + 1));
        else if (kind == QLatin1String("at"))
            QVERIFY(makeSparse(bundle, 256 * 1024 * 1024));

        // Loading runs on its own thread so that a hang shows up as a timeout after 20 seconds.
        auto load = std::async(std::launch::async, [&] { return km::loadShow(folder); });
        const bool blocked = load.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
        // This must come before get() and before any check that can return: get() waits for the
        // thread, and so does the destructor of a future from std::async. Opening the write end
        // releases a reader waiting in open, and closing it at the end of this block gives that
        // reader end-of-file.
        if (blocked) {
            QFile writer(bundle); // lets a reader stuck on the FIFO finish
            writer.open(QIODevice::WriteOnly);
        }
        const km::LoadedShow result = load.get();
        QVERIFY2(!blocked, "loading blocked");
        QVERIFY(!result.ok);
        QCOMPARE(result.folder, folder);
        QCOMPARE(result.messages.size(), 1);
        const QString expected = message.arg(bundle);
        if (expected.endsWith(QLatin1String(": ")))
            QVERIFY2(result.messages.first().startsWith(expected), qPrintable(result.messages.first()));
        else
            QCOMPARE(result.messages.first(), expected);
    }

    // The banner and the loader share one number: a bundle one format past it is refused
    // with that number.
    void newerFormat()
    {
        const QString folder = m_dir.filePath(QStringLiteral("show-%1").arg(++m_shows));
        QVERIFY(QDir().mkpath(folder));
        // Format 2 is one past the maximum of 1 pinned below; raising that maximum means changing
        // this document and the expected message too.
        QVERIFY(writeFile(folder + QStringLiteral("/bundle.json"), "{\"format_version\": 2}"));
        QCOMPARE(km::bundleFormatMax, 1);
        const km::LoadedShow result = km::loadShow(folder);
        QCOMPARE(result.messages, QStringList{QStringLiteral(
                                      "this show was made with a newer Ostrabell (bundle format 2, this reader understands up to 1)")});
    }

    void minimalShowLoads()
    {
        const QString folder = km::test::dataPath(QStringLiteral("shows/minimal"));
        // Fails here when the sample itself is absent or empty, which keeps that apart from a
        // loader failure.
        QVERIFY(!readFile(folder + QStringLiteral("/bundle.json")).isEmpty());
        const km::LoadedShow result = km::loadShow(folder);
        QVERIFY2(result.ok, qPrintable(result.messages.join(QLatin1Char('\n'))));
        QCOMPARE(result.folder, folder);
    }
};

KM_TEST(LoadShowTest, "tst_loadshow")

#include "tst_loadshow.moc"
