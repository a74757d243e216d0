/*
 * Checks km::readBoundedFile, which reads a whole file only if it is a regular file within a byte
 * limit. initTestCase lays out one object of each kind in a temporary folder, and the reads table
 * names each with the bytes or the error expected under a limit of 10. The read runs on a second
 * thread, so one that blocks becomes a failed check instead of a hung run. A last test uses a huge
 * sparse file to show that the size is judged before reading.
 */
#include "kmtest.h"

#include "show/boundedfile.h"

#include <QTest>

#include <sys/stat.h>

#include <chrono>
#include <future>

namespace {

// Succeeds only if write took all the bytes. Makes no folders, so the parent must exist.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

class BoundedFileTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("empty")), QByteArray()));
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("ten")), "0123456789"));
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("eleven")), "0123456789A"));
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("ten")), m_dir.filePath(QStringLiteral("link-to-ten"))));
        // Reading /dev/zero never reaches an end, so this link shows that the type check looks at
        // the target and not at the link.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), m_dir.filePath(QStringLiteral("link-to-zero"))));
        QVERIFY(::mkfifo(QFile::encodeName(m_dir.filePath(QStringLiteral("fifo"))).constData(), 0600) == 0);
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("folder"))));
    }

    void reads_data()
    {
        QTest::addColumn<QString>("path"); // relative to the test folder unless absolute
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error"); // %1: the path; empty when the read succeeds
        QTest::addColumn<QString>("reason"); // the cause alone, for callers with their own sentence

        const QString notRegular = QStringLiteral("cannot read '%1': not a regular file");
        const QString notRegularReason = QStringLiteral("not a regular file");
        QTest::newRow("empty") << "empty" << QByteArray() << QString() << QString();
        QTest::newRow("at the limit") << "ten" << QByteArray("0123456789") << QString() << QString();
        QTest::newRow("a link to a file") << "link-to-ten" << QByteArray("0123456789") << QString() << QString();
        // Eleven bytes against a limit of 10: nothing is handed back, not even the first ten.
        QTest::newRow("one byte over") << "eleven" << QByteArray()
                                       << "'%1' is too large to read: 11 bytes, and the limit is 10 bytes"
                                       << "it holds 11 bytes, and the limit is 10 bytes";
        QTest::newRow("FIFO") << "fifo" << QByteArray() << notRegular << notRegularReason;
        QTest::newRow("link to /dev/zero") << "link-to-zero" << QByteArray() << notRegular << notRegularReason;
        QTest::newRow("device") << "/dev/null" << QByteArray() << notRegular << notRegularReason;
        QTest::newRow("folder") << "folder" << QByteArray() << notRegular << notRegularReason;
        QTest::newRow("missing") << "missing" << QByteArray() << "cannot read '%1': No such file or directory"
                                 << "No such file or directory";
    }

    void reads()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QFETCH(QString, reason);
        // "/dev/null" is used as it stands; the other names are placed in the test folder.
        if (!path.startsWith(QLatin1Char('/')))
            path = m_dir.filePath(path);

        // A read that blocks would hang the whole run: give it a few seconds on its own thread.
        QByteArray got("stale");
        QString gotError;
        QString gotReason;
        // The lambda writes to locals of this slot by reference, so the thread must end before the
        // slot returns.
        auto read = std::async(std::launch::async,
                               [&] { return km::readBoundedFile(path, 10, &got, &gotError, &gotReason); });
        const bool blocked = read.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
        if (blocked) {
            // A writer that comes and goes lets a reader stuck on the FIFO finish.
            QFile writer(path);
            writer.open(QIODevice::WriteOnly);
        }
        // Comes before any check that could return early: it waits for the thread, and only then
        // may got and the two texts be read.
        const bool ok = read.get();
        QVERIFY2(!blocked, "the read blocked");
        // An empty expected error doubles as "the read succeeds".
        QCOMPARE(ok, error.isEmpty());
        // got began as "stale", so the rows that expect no bytes also prove that a failed read
        // clears it.
        QCOMPARE(got, bytes);
        QCOMPARE(gotError, error.isEmpty() ? QString() : error.arg(path));
        QCOMPARE(gotReason, reason);
    }

    // The size is judged before anything is read: a sparse file far over the limit costs
    // nothing, and the sentence names its size.
    void sizeComesFromTheFileSystem()
    {
        const QString path = m_dir.filePath(QStringLiteral("sparse"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 1 << 40 is 1099511627776, the number in the sentence below. The qint64 is needed because
        // that shift does not fit an int.
        QVERIFY(file.resize(qint64(1) << 40));
        file.close();
        QByteArray bytes;
        QString error;
        // The fourth output, the bare reason, is left out here: it is optional.
        QVERIFY(!km::readBoundedFile(path, 1024, &bytes, &error));
        QCOMPARE(error, QStringLiteral("'%1' is too large to read: 1099511627776 bytes, and the limit is 1024 bytes").arg(path));
        QVERIFY(bytes.isEmpty());
    }
};

KM_TEST(BoundedFileTest, "tst_boundedfile")

#include "tst_boundedfile.moc"
