#include "kmtest.h"
#include "capture.h"

#include "app/stdinreader.h"

#include <QTest>

using namespace km;

class TestStdinReader : public QObject {
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
    void overlongLineIsDropped();
};

void TestStdinReader::lines_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("crlf") << QList<QByteArray> {"play\r\n"} << QStringList {"play"};
    QTest::newRow("cr cr lf") << QList<QByteArray> {"stop\r\r\n"} << QStringList {"stop"};
    QTest::newRow("split over reads") << QList<QByteArray> {"so", "ng 3\nc", "ue 1\n"} << QStringList {"song 3", "cue 1"};
    QTest::newRow("last line without a feed") << QList<QByteArray> {"play\nquit"} << QStringList {"play", "quit"};
    QTest::newRow("last fragment of returns") << QList<QByteArray> {"play\n\r\r"} << QStringList {"play"};
    QTest::newRow("empty lines queue") << QList<QByteArray> {"\n\nx\n"} << QStringList {"", "", "x"};
    QTest::newRow("return inside a line stays") << QList<QByteArray> {"a\rb\n"} << QStringList {"a\rb"};
    QTest::newRow("ten lines at once") << QList<QByteArray> {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n"}
                                       << QStringList {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    QTest::newRow("bad utf-8 replaced") << QList<QByteArray> {"caf\xff\n"} << QStringList {QStringLiteral("caf\uFFFD")};
}

void TestStdinReader::lines()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QStringList, lines);
    StdinReader reader;
    for (const QByteArray &read : reads)
        reader.feed(read.constData(), read.size());
    reader.finish();
    QCOMPARE(reader.takeLines(), lines);
    QVERIFY(reader.takeLines().isEmpty());
}

void TestStdinReader::overlongLineIsDropped()
{
    km::test::StreamCapture err(stderr);
    StdinReader reader;
    const QByteArray chunk(4096, 'x');
    for (int i = 0; i < 40; ++i) // 160 KiB without a line feed
        reader.feed(chunk.constData(), chunk.size());
    reader.feed("\nplay\n", 6);
    QCOMPARE(reader.takeLines(), QStringList {"play"});
    QCOMPARE(err.takeLines(), QStringList {"console: a line longer than 65536 bytes was dropped"});
}

KM_TEST(TestStdinReader, "tst_stdinreader")
#include "tst_stdinreader.moc"
