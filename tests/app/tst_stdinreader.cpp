/*
 * Feeds bytes straight into a StdinReader and checks the lines that come out: line ends, split
 * reads, bad text, a line that grows too long, and a queue that is full. feed() takes the bytes,
 * finish() ends the input and takeLines() hands out a limited number of lines per call. The first
 * two tests use one thread, which works because their few lines do not fill the queue; the last
 * needs a second thread, since feed() waits while the queue is full.
 */
#include "kmtest.h"
#include "capture.h"

#include "app/stdinreader.h"

#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <thread>

using namespace km;

class TestStdinReader : public QObject {
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
    void overlongLineIsDropped();
    void floodWaitsForTheMainThread();
};

void TestStdinReader::lines_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("crlf") << QList<QByteArray> {"play\r\n"} << QStringList {"play"};
    QTest::newRow("cr cr lf") << QList<QByteArray> {"stop\r\r\n"} << QStringList {"stop"};
    QTest::newRow("split over reads") << QList<QByteArray> {"so", "ng 3\nc", "ue 1\n"} << QStringList {"song 3", "cue 1"};
    QTest::newRow("last line without a feed") << QList<QByteArray> {"play\nquit"} << QStringList {"play", "quit"};
    // Only returns are left after the last feed, and they are stripped to nothing, so no line is
    // queued; an empty line that ends in a feed does count, as the next row shows.
    QTest::newRow("last fragment of returns") << QList<QByteArray> {"play\n\r\r"} << QStringList {"play"};
    QTest::newRow("empty lines queue") << QList<QByteArray> {"\n\nx\n"} << QStringList {"", "", "x"};
    QTest::newRow("return inside a line stays") << QList<QByteArray> {"a\rb\n"} << QStringList {"a\rb"};
    // lines() calls takeLines() once and then expects nothing more, so one poll must be able to
    // hand out all ten.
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
    // The first 16 chunks make exactly 65536 bytes, so the 17th passes the limit and 23 more
    // follow; still only one message is expected.
    for (int i = 0; i < 40; ++i) // 160 KiB without a line feed
        reader.feed(chunk.constData(), chunk.size());
    // The first feed ends the dropped line, and "play" shows that the reader recovers after it.
    reader.feed("\nplay\n", 6);
    QCOMPARE(reader.takeLines(), QStringList {"play"});
    QCOMPARE(err.takeLines(), QStringList {"console: a line longer than 65536 bytes was dropped"});
}

void TestStdinReader::floodWaitsForTheMainThread()
{
    // A thousand lines in one go, as `yes` gives them: the reader must stop at a full queue
    // rather than hold them all, and each poll takes only a few, yet every line arrives.
    constexpr int kLines = 1000;
    QByteArray flood;
    QStringList expected;
    for (int i = 0; i < kLines; ++i) {
        flood += QByteArray::number(i) + '\n';
        expected << QString::number(i);
    }
    StdinReader reader;
    std::atomic<bool> done {false};
    std::thread feeder([&] {
        // The flood is 3890 bytes, fed as seven pieces of 512 and one of 306, so numbers are cut
        // in the middle and must be joined again.
        for (qsizetype at = 0; at < flood.size(); at += 512)
            reader.feed(flood.constData() + at, std::min<qsizetype>(512, flood.size() - at));
        reader.finish();
        done = true;
    });
    // On a failed check, drain the queue so the feeder can end before it is joined.
    const auto joinFeeder = qScopeGuard([&] {
        while (!done)
            reader.takeLines();
        feeder.join();
    });

    QTRY_COMPARE(reader.queuedCount(), StdinReader::kMaxQueuedLines);
    // The count has to stay the same over this pause, which tells a waiting feeder from one that
    // merely happened to be seen at the limit.
    QTest::qWait(100);
    QCOMPARE(reader.queuedCount(), StdinReader::kMaxQueuedLines);
    QVERIFY(!done);

    QStringList taken;
    // Both conditions are needed: the feeder can finish with lines still queued, and the queue can
    // be empty for a moment while the feeder is still working.
    while (!done || reader.queuedCount() > 0) {
        const QStringList some = reader.takeLines();
        QVERIFY(some.size() <= StdinReader::kLinesPerPoll);
        QVERIFY(reader.queuedCount() <= StdinReader::kMaxQueuedLines);
        taken += some;
        if (some.isEmpty())
            std::this_thread::yield();
    }
    QCOMPARE(taken, expected);
}

KM_TEST(TestStdinReader, "tst_stdinreader")
#include "tst_stdinreader.moc"
