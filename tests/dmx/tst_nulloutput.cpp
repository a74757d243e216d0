/*
 * Runs the null output, which drives nothing and prints a hash of the current frame for each
 * universe at most once a second. The tests capture standard output around calls to open and write
 * and compare the printed lines exactly, so a changed wording breaks them. Timing is tested
 * through a subclass whose clock is a plain field, set before each write, so nothing has to wait.
 */
#include "kmtest.h"

#include "dmx/nulloutput.h"

#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

namespace {

// A null output on a clock the test sets.
class SteppedNullOutput : public km::NullOutput {
public:
    // Milliseconds, returned as they are by elapsedMs; a test moves this forward between writes.
    std::int64_t now = 0;

protected:
    std::int64_t elapsedMs() const override { return now; }
};

// Standard output of the block, as lines.
template <typename F>
QList<QByteArray> captureStdout(F &&run)
{
    // Text buffered earlier has to go out before descriptor 1 is redirected, or it would end up in
    // the captured lines.
    std::fflush(stdout);
    QTemporaryFile file;
    if (!file.open())
        qFatal("no temporary file");
    // Keeps the real standard output open under another descriptor, so that it can be put back
    // after the run.
    const int saved = ::dup(1);
    ::dup2(file.handle(), 1);
    run();
    // Pushes buffered text into the file while descriptor 1 still points there; after the switch
    // back it would go to the real output.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    // Descriptor 1 was a duplicate of the file's handle and shared its position, which now stands
    // behind the written text.
    file.seek(0);
    QList<QByteArray> lines = file.readAll().split('\n');
    // The newline after the last line leaves an empty piece at the end. With nothing printed, that
    // piece is the whole list and the result is empty.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

class TestNullOutput : public QObject {
    Q_OBJECT

private slots:
    void hash_data();
    void hash();
    void interface();
    void firstWritePrints();
    void oncePerSecond();
    void universesApart();
};

void TestNullOutput::hash_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<quint64>("expected");
    QTest::newRow("blank frame") << QByteArray(512, '\0') << quint64(0x218035740d3f1b83ull);
    // With no bytes to mix in, the hash is its start value. The 0xff row that follows also catches
    // sign extension: a byte widened as a signed char would flip all 64 bits instead of the lowest
    // eight.
    QTest::newRow("empty") << QByteArray() << quint64(0x14650fb0739d0383ull);
    // One step by hand: (start ^ 0xff) * prime.
    QTest::newRow("one byte 0xff") << QByteArray(1, char(0xff)) << quint64((0x14650fb0739d0383ull ^ 0xffull) * 0x100000001b3ull);
}

void TestNullOutput::hash()
{
    QFETCH(QByteArray, frame);
    QFETCH(quint64, expected);
    QCOMPARE(quint64(km::NullOutput::frameHash(frame)), expected);
}

void TestNullOutput::interface()
{
    km::NullOutput output;
    QCOMPARE(output.name(), QStringLiteral("null"));
    QCOMPARE(output.sendingFlag(), nullptr);
    QString error = QStringLiteral("untouched");
    bool opened = false;
    // Assertions stay outside the captured block, since a failure message written to standard
    // output would land in the file.
    const QList<QByteArray> lines = captureStdout([&] { opened = output.open({1, 2}, &error); });
    QVERIFY(opened);
    QCOMPARE(error, QStringLiteral("untouched"));
    QCOMPARE(lines, QList<QByteArray>{"null output: no gear driven, frame hashes below at 1 Hz"});
    // No place for an error text is fine too.
    QCOMPARE(captureStdout([&] { opened = output.open({}, nullptr); }).size(), 1);
    QVERIFY(opened);
    output.close();
}

void TestNullOutput::firstWritePrints()
{
    // The real clock: a first write prints at once.
    km::NullOutput output;
    const QList<QByteArray> lines = captureStdout([&] { output.write(1, QByteArray(512, '\0'), false); });
    QCOMPARE(lines, QList<QByteArray>{"universe 1 frame hash 218035740d3f1b83 (1 writes)"});
}

void TestNullOutput::oncePerSecond()
{
    SteppedNullOutput output;
    QByteArray frame(512, '\0');
    // 81 writes 25 ms apart cover 0 to 2000 ms. Lines are due at i = 0, 40 and 80, and the count
    // in them is the total so far: 1, 41, 81.
    const QList<QByteArray> lines = captureStdout([&] {
        for (int i = 0; i < 81; ++i) {
            output.now = i * 25;
            if (i == 40)
                frame[0] = 1; // the line shows the frame current when the second has passed
            output.write(1, frame, i == 40);
        }
    });
    // QByteArray::number drops leading zeros, while the printed hash has 16 digits.
    const QByteArray changed = QByteArray::number(km::NullOutput::frameHash(frame), 16).rightJustified(16, '0');
    QCOMPARE(lines, QList<QByteArray>({"universe 1 frame hash 218035740d3f1b83 (1 writes)",
                                       "universe 1 frame hash " + changed + " (41 writes)",
                                       "universe 1 frame hash " + changed + " (81 writes)"}));

    // 999 ms after a print is too soon, 1000 is not.
    SteppedNullOutput edge;
    // The clock starts at 5000 so that the interval is measured from the last print, not from
    // zero. The write at 5999 prints nothing but is counted, hence 3 at 6000.
    const QList<QByteArray> edgeLines = captureStdout([&] {
        edge.now = 5000;
        edge.write(7, QByteArray(), false);
        edge.now = 5999;
        edge.write(7, QByteArray(), false);
        edge.now = 6000;
        edge.write(7, QByteArray(), false);
    });
    QCOMPARE(edgeLines, QList<QByteArray>({"universe 7 frame hash 14650fb0739d0383 (1 writes)",
                                           "universe 7 frame hash 14650fb0739d0383 (3 writes)"}));
}

void TestNullOutput::universesApart()
{
    SteppedNullOutput output;
    const QByteArray frame(512, '\0');
    // Even steps go to universe 1 and odd ones to universe 2, so each gets a write every 50 ms and
    // reaches its 21st after 1000 ms. Universe 2 starts at 25 ms and prints at 1025 and 2025,
    // which shows that timer and count are kept per universe.
    const QList<QByteArray> lines = captureStdout([&] {
        for (int i = 0; i < 100; ++i) {
            output.now = i * 25;
            output.write(i % 2 ? 2 : 1, frame, false);
        }
    });
    QCOMPARE(lines, QList<QByteArray>({"universe 1 frame hash 218035740d3f1b83 (1 writes)",
                                       "universe 2 frame hash 218035740d3f1b83 (1 writes)",
                                       "universe 1 frame hash 218035740d3f1b83 (21 writes)",
                                       "universe 2 frame hash 218035740d3f1b83 (21 writes)",
                                       "universe 1 frame hash 218035740d3f1b83 (41 writes)",
                                       "universe 2 frame hash 218035740d3f1b83 (41 writes)"}));
}

KM_TEST(TestNullOutput, "tst_nulloutput")
#include "tst_nulloutput.moc"
