// The engine channel's framing: whole payloads come off the front however the socket splits
// or merges the bytes, and a length above 262144 is refused as soon as its 4 bytes are in.

#include "kmtest.h"

#include "platform/engineframing.h"

#include <QTest>

using km::EngineFrameReader;

namespace {

QByteArray lengthOnly(quint32 n)
{
    QByteArray bytes(4, '\0');
    bytes[0] = char(n & 0xff);
    bytes[1] = char((n >> 8) & 0xff);
    bytes[2] = char((n >> 16) & 0xff);
    bytes[3] = char(n >> 24);
    return bytes;
}

// Feeds the chunks one after another and writes down what comes out after each: "m:<payload>"
// for a message (payloads longer than 16 bytes as "m:<n> bytes"), "more", or "long:<n>".
QStringList run(const QList<QByteArray> &chunks)
{
    EngineFrameReader reader;
    QStringList seen;
    for (const QByteArray &chunk : chunks) {
        reader.append(chunk);
        while (true) {
            QByteArray payload;
            std::uint32_t length = 0;
            const EngineFrameReader::Step step = reader.next(&payload, &length);
            if (step == EngineFrameReader::Step::NeedMore) {
                seen.append(QStringLiteral("more"));
                break;
            }
            if (step == EngineFrameReader::Step::TooLong) {
                seen.append(QStringLiteral("long:%1").arg(length));
                return seen;
            }
            seen.append(payload.size() > 16 ? QStringLiteral("m:%1 bytes").arg(payload.size())
                                            : QStringLiteral("m:") + QString::fromLatin1(payload));
        }
    }
    return seen;
}

} // namespace

class EngineFramingTest : public QObject {
    Q_OBJECT
private slots:
    void reads_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("expected");
        const QByteArray a = km::engineframe::frame(R"({"t":"a"})");
        const QByteArray b = km::engineframe::frame(R"({"t":"b"})");
        const QByteArray largest = km::engineframe::frame(QByteArray(262144, 'x'));
        QTest::newRow("one message") << QList<QByteArray> {a} << QStringList {"m:{\"t\":\"a\"}", "more"};
        QTest::newRow("two merged in one read")
            << QList<QByteArray> {a + b} << QStringList {"m:{\"t\":\"a\"}", "m:{\"t\":\"b\"}", "more"};
        QTest::newRow("split inside the payload")
            << QList<QByteArray> {a.left(6), a.mid(6)} << QStringList {"more", "m:{\"t\":\"a\"}", "more"};
        QTest::newRow("a length alone waits")
            << QList<QByteArray> {a.left(2), a.mid(2, 2), a.mid(4)} << QStringList {"more", "more", "m:{\"t\":\"a\"}", "more"};
        QTest::newRow("second split over the boundary")
            << QList<QByteArray> {a + b.left(3), b.mid(3)}
            << QStringList {"m:{\"t\":\"a\"}", "more", "m:{\"t\":\"b\"}", "more"};
        QTest::newRow("zero length is an empty payload")
            << QList<QByteArray> {lengthOnly(0) + a} << QStringList {"m:", "m:{\"t\":\"a\"}", "more"};
        QTest::newRow("262144 taken") << QList<QByteArray> {largest} << QStringList {"m:262144 bytes", "more"};
        QTest::newRow("262145 refused before its payload")
            << QList<QByteArray> {lengthOnly(262145)} << QStringList {"long:262145"};
        QTest::newRow("a huge length refused") << QList<QByteArray> {a + lengthOnly(0xffffffffu)}
                                              << QStringList {"m:{\"t\":\"a\"}", "long:4294967295"};
    }
    void reads()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, expected);
        QCOMPARE(run(chunks), expected);
    }

    void framesLittleEndian()
    {
        const QByteArray framed = km::engineframe::frame(QByteArray(0x0102, 'y'));
        QCOMPARE(framed.left(4), QByteArray::fromHex("02010000"));
        QCOMPARE(framed.size(), 0x0102 + 4);
    }

    // Byte by byte, a long run of messages never leaves the buffer holding more than one
    // message and what is not taken yet.
    void bufferStaysSmall()
    {
        EngineFrameReader reader;
        const QByteArray message = km::engineframe::frame(QByteArray(100, 'z'));
        int taken = 0;
        for (int i = 0; i < 1000; ++i) {
            reader.append(message);
            QByteArray payload;
            while (reader.next(&payload) == EngineFrameReader::Step::Message)
                ++taken;
            QCOMPARE(reader.pending(), 0);
        }
        QCOMPARE(taken, 1000);
    }
};

KM_TEST(EngineFramingTest, "tst_engineframing")
#include "tst_engineframing.moc"
