#include "kmtest.h"

#include "stage/remote/wsmaskguard.h"

#include <QByteArrayView>
#include <QTest>

using km::ClientFrameHeads;
using Verdict = ClientFrameHeads::Verdict;

Q_DECLARE_METATYPE(ClientFrameHeads::Verdict)

namespace {

// A client frame built from RFC 6455's layout on its own: FIN and opcode, the mask bit and
// length (7 bits, or 126/127 and 2/8 more bytes), the key when masked, then the payload.
QByteArray frame(const QByteArray &payload, bool masked = true, int opcode = 0x1)
{
    QByteArray out(1, char(0x80 | opcode));
    const quint64 n = quint64(payload.size());
    const char mask = masked ? char(0x80) : char(0);
    if (n < 126) {
        out.append(char(mask | char(n)));
    } else if (n < 65536) {
        out.append(char(mask | 126)).append(char(n >> 8)).append(char(n & 0xFF));
    } else {
        out.append(char(mask | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.append(char((n >> shift) & 0xFF));
    }
    if (masked)
        out.append("\x11\x22\x33\x44", 4); // the payload's bytes matter to nobody here
    return out + payload;
}

} // namespace

class TestWsMaskGuard : public QObject {
    Q_OBJECT

private slots:
    void heads_data();
    void heads();
    void bytesAlreadyTakenCannotBeRead();
};

void TestWsMaskGuard::heads_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<Verdict>("verdict");
    // Where the scan stands once every byte was given, when it stays Fine: past the last whole
    // frame and the head bytes of the next that came.
    QTest::addColumn<qint64>("wantFrom");

    const QByteArray ping = frame(R"({"cmd":"ping"})");
    const QByteArray longer = frame(QByteArray(300, 'x'));
    const QByteArray huge = frame(QByteArray(70000, 'y'));
    // Payload that reads like an unmasked head if the scan lost its place.
    const QByteArray lookalike = frame(QByteArray("\x81\x05hello", 7));
    QTest::newRow("one masked frame") << ping << Verdict::Fine << qint64(ping.size());
    QTest::newRow("16-bit length") << longer << Verdict::Fine << qint64(longer.size());
    QTest::newRow("64-bit length") << huge << Verdict::Fine << qint64(huge.size());
    QTest::newRow("payload that looks like a head") << lookalike + ping << Verdict::Fine
                                                    << qint64(lookalike.size() + ping.size());
    QTest::newRow("masked close and pong") << frame("\x03\xe8", true, 0x8) + frame("", true, 0xA) << Verdict::Fine
                                           << qint64(frame("\x03\xe8").size() + frame("").size());
    QTest::newRow("a frame cut short waits") << longer.left(3) << Verdict::Fine << qint64(3);
    QTest::newRow("unmasked first") << frame("hi", false) << Verdict::Unmasked << qint64(-1);
    QTest::newRow("unmasked after good ones") << ping + longer + frame("hi", false) << Verdict::Unmasked << qint64(-1);
    QTest::newRow("unmasked with a 16-bit length") << ping + frame(QByteArray(200, 'z'), false) << Verdict::Unmasked
                                                   << qint64(-1);
    QByteArray topBit = frame(QByteArray(70000, 'y'));
    topBit[2] = char(0x80);
    QTest::newRow("length with its top bit set") << topBit.left(14) << Verdict::Broken << qint64(-1);
}

// Every stream is given three ways: whole, a byte at a time, and as a socket's buffer would
// show it (each look from the start of what waits, which the scan has partly read before).
void TestWsMaskGuard::heads()
{
    QFETCH(QByteArray, stream);
    QFETCH(Verdict, verdict);
    QFETCH(qint64, wantFrom);
    constexpr qint64 start = 1000; // the upgrade's head came first

    ClientFrameHeads whole(start);
    QCOMPARE(whole.feed(start, stream), verdict);

    ClientFrameHeads bytewise(start);
    Verdict last = Verdict::Fine;
    for (qsizetype i = 0; i < stream.size() && last == Verdict::Fine; ++i)
        last = bytewise.feed(start + i, QByteArrayView(stream).sliced(i, 1));
    QCOMPARE(last, verdict);

    ClientFrameHeads buffered(start);
    last = Verdict::Fine;
    qsizetype taken = 0;
    for (qsizetype end = 5; last == Verdict::Fine; end += 5) {
        end = qMin(end, stream.size());
        last = buffered.feed(start + taken, QByteArrayView(stream).sliced(taken, end - taken));
        // The reader behind takes whole heads and payloads, never bytes the scan still needs.
        taken = qMin(end, qsizetype(buffered.wantFrom() - start));
        if (end == stream.size())
            break;
    }
    QCOMPARE(last, verdict);
    if (verdict == Verdict::Fine) {
        QCOMPARE(whole.wantFrom(), start + wantFrom);
        QCOMPARE(bytewise.wantFrom(), start + wantFrom);
        QCOMPARE(buffered.wantFrom(), start + wantFrom);
    }
}

void TestWsMaskGuard::bytesAlreadyTakenCannotBeRead()
{
    const QByteArray stream = frame("ab") + frame("cd");
    ClientFrameHeads heads(0);
    QCOMPARE(heads.feed(0, QByteArrayView(stream).first(1)), Verdict::Fine);
    // The head's second byte was taken by somebody else before the scan saw it.
    QCOMPARE(heads.feed(2, QByteArrayView(stream).sliced(2)), Verdict::LostStep);
    QCOMPARE(heads.feed(0, stream), Verdict::LostStep); // and it stays so
}

KM_TEST(TestWsMaskGuard, "tst_wsmaskguard")
#include "tst_wsmaskguard.moc"
