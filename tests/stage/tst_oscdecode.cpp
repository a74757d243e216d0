/*
 * Checks the OSC packet decoder first against hand-built byte strings and then against randomly
 * damaged ones. The main table pairs a packet with the text describe() gives for its messages, and
 * an empty text stands for a refusal, so one comparison covers addresses, tags, values and order.
 * Separate tables cover the reading of one argument as a number and the position handling of
 * readOscString(). The last test passes mutated packets through FencedPacket, whose unmapped
 * neighbours turn a stray read into a crash.
 */
#include "kmtest.h"

#include "oscpackets.h"

#include "stage/oscdecode.h"

#include <QRandomGenerator>
#include <QTest>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

using km::OscArgument;
using km::OscMessage;
using namespace km::test::osc;

namespace {

// Compared word for word with the error of a refusal, so rewording the decoder's message means
// changing it here too.
const QString NotOsc = QStringLiteral("that packet is not OSC");

// "/a i=-1 s=x b | /b" for tests to compare whole results at once.
QString describe(const QList<OscMessage> &messages)
{
    QStringList parts;
    for (const OscMessage &m : messages) {
        QString line = m.address;
        for (const OscArgument &a : m.arguments) {
            line += QLatin1Char(' ');
            line += QLatin1Char(a.tag);
            if (a.isText())
                line += QLatin1Char('=') + a.text;
            else if (a.number != 0)
                line += QLatin1Char('=') + QString::number(a.number, 'g', 17);
        }
        parts.append(line);
    }
    return parts.join(QStringLiteral(" | "));
}

// The packet as the last bytes of a readable page followed by an unmapped one, or as the first
// bytes after an unmapped one: a read past either end faults even without AddressSanitizer.
class FencedPacket {
public:
    // Reserves three adjoining pages with no access at all and then opens the middle one, so both
    // neighbours stay closed. Either failure leaves base null, which ready() reports.
    FencedPacket()
        : page(size_t(sysconf(_SC_PAGESIZE)))
    {
        void *mapped = mmap(nullptr, 3 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return;
        base = static_cast<char *>(mapped);
        // When the middle page cannot be opened the whole reservation is given back here, and base
        // must return to null or the destructor would unmap it a second time.
        if (mprotect(base + page, page, PROT_READ | PROT_WRITE) != 0) {
            munmap(base, 3 * page);
            base = nullptr;
        }
    }
    ~FencedPacket()
    {
        if (base)
            munmap(base, 3 * page);
    }
    // Ask this before place(), which computes addresses from base without checking it.
    bool ready() const { return base != nullptr; }
    size_t capacity() const { return page; }
    // Copies the packet into the middle page, against one of its two edges; it must not be longer
    // than capacity(). With pages of 4096 bytes a 12-byte packet at the end starts at offset 4084,
    // so the byte after its last is the first of the closed page. An empty packet at the end
    // points at the closed page itself, where reading even one byte faults. The next place() may
    // overwrite what the returned view shows.
    QByteArrayView place(const QByteArray &packet, bool atEnd)
    {
        char *start = base + page + (atEnd ? page - size_t(packet.size()) : 0);
        if (!packet.isEmpty()) // memcpy from a null source is undefined even for no bytes
            std::memcpy(start, packet.constData(), size_t(packet.size()));
        return QByteArrayView(start, packet.size());
    }

private:
    size_t page;
    // Null means there is no mapping, which both ready() and the destructor rely on.
    char *base = nullptr;
};

} // namespace

// Qt Test runs the private slots as tests. A slot named with _data fills the table for its
// partner, which then runs once for each row.
class TestOscDecode : public QObject {
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void refusalEmptiesTheList();
    void numbers_data();
    void numbers();
    void readString_data();
    void readString();
    void mutatedPacketsStayInside();
};

// Literals with zero bytes inside carry an explicit length, because QByteArray would otherwise
// stop at the first zero. That length also decides whether the final zero byte belongs to the
// packet, which several rows depend on.
void TestOscDecode::decode_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("expected"); // describe() of the messages; empty for a refusal

    const QByteArray a = msg("/a", ",i", be32(1));
    const QByteArray b = msg("/b");

    // Lengths and padding.
    QTest::newRow("empty datagram") << QByteArray() << QString();
    QTest::newRow("length not a multiple of four") << QByteArray("/x\0", 3) << QString();
    QTest::newRow("bare /x, no type tags") << QByteArray("/x\0\0", 4) << QStringLiteral("/x");
    QTest::newRow("type tags only a comma") << QByteArray("/x\0\0,\0\0\0", 8) << QStringLiteral("/x");
    QTest::newRow("address exactly fills its padding") << QByteArray("/ab\0", 4) << QStringLiteral("/ab");
    // "/abc" and its zero byte make five bytes, which round up to eight; "/ab" in the row above
    // needs exactly four.
    QTest::newRow("address of four bytes takes a second word")
        << QByteArray("/abc\0\0\0\0", 8) << QStringLiteral("/abc");
    QTest::newRow("address without its zero byte") << QByteArray("/abc", 4) << QString();
    QTest::newRow("type tags without a comma") << QByteArray("/x\0\0i\0\0\0\0\0\0\1", 12) << QString();
    // ",iii" fills its word completely, so the packet ends before a zero byte can close the tags.
    QTest::newRow("type tags without their zero byte") << QByteArray("/x\0\0,iii", 8) << QString();
    QTest::newRow("not an address, not a bundle") << QByteArray("x\0\0\0", 4) << QString();
    // A real bundle has a zero as its eighth byte, where this one has an x. The eight bytes that
    // follow keep the length plausible, so the refusal rests on the name.
    QTest::newRow("#bundlex is no bundle") << QByteArray("#bundlex") + be64(1) << QString();
    QTest::newRow("bytes after the last argument ignored")
        << msg("/a", ",i", be32(2)) + be32(0xDEADBEEF) << QStringLiteral("/a i=2");
    QTest::newRow("invalid UTF-8 in the address")
        << QByteArray("/\xff\0\0", 4) << QStringLiteral("/\uFFFD");

    // Numbers, pinned by their bytes.
    QTest::newRow("i FF FF FF FF is -1") << QByteArray("/a\0\0,i\0\0\xff\xff\xff\xff", 12) << QStringLiteral("/a i=-1");
    QTest::newRow("i 7F FF FF FF") << QByteArray("/a\0\0,i\0\0\x7f\xff\xff\xff", 12) << QStringLiteral("/a i=2147483647");
    QTest::newRow("f 3F 80 00 00 is 1") << QByteArray("/a\0\0,f\0\0\x3f\x80\0\0", 12) << QStringLiteral("/a f=1");
    QTest::newRow("f C0 20 00 00 is -2.5") << QByteArray("/a\0\0,f\0\0\xc0\x20\0\0", 12) << QStringLiteral("/a f=-2.5");
    QTest::newRow("h -2") << QByteArray("/a\0\0,h\0\0\xff\xff\xff\xff\xff\xff\xff\xfe", 16) << QStringLiteral("/a h=-2");
    QTest::newRow("h 2^40") << QByteArray("/a\0\0,h\0\0\0\0\x01\0\0\0\0\0", 16) << QStringLiteral("/a h=1099511627776");
    QTest::newRow("d 3F F8 .. is 1.5") << QByteArray("/a\0\0,d\0\0\x3f\xf8\0\0\0\0\0\0", 16) << QStringLiteral("/a d=1.5");
    QTest::newRow("i with no bytes left") << msg("/a", ",i") << QString();
    QTest::newRow("h with four bytes left") << msg("/a", ",h", be32(1)) << QString();
    QTest::newRow("d with four bytes left") << msg("/a", ",d", be32(1)) << QString();
    QTest::newRow("T F N I") << msg("/a", ",TFNI") << QStringLiteral("/a T=1 F N I");
    QTest::newRow("strings s and S") << msg("/a", ",sS", str("red") + str("four")) << QStringLiteral("/a s=red S=four");
    QTest::newRow("empty string") << msg("/a", ",s", str("")) << QStringLiteral("/a s=");
    QTest::newRow("string without its zero byte") << msg("/a", ",s", "abcd") << QString();
    QTest::newRow("string exactly fills its word") << QByteArray("/a\0\0,s\0\0abc\0", 12) << QStringLiteral("/a s=abc");

    // Blobs.
    QTest::newRow("blob skipped with its padding")
        << msg("/a", ",bi", be32(5) + QByteArray("hello\0\0\0", 8) + be32(7)) << QStringLiteral("/a b i=7");
    QTest::newRow("blob of four bytes, no padding")
        << msg("/a", ",bi", be32(4) + "abcd" + be32(7)) << QStringLiteral("/a b i=7");
    QTest::newRow("blob of no bytes") << msg("/a", ",bi", be32(0) + be32(7)) << QStringLiteral("/a b i=7");
    // Read as a signed number this size is -1, which a plain test against the bytes left would let
    // through.
    QTest::newRow("blob size negative") << msg("/a", ",b", be32(0xFFFFFFFF) + be32(0)) << QString();
    QTest::newRow("blob size most negative") << msg("/a", ",b", be32(0x80000000) + be32(0)) << QString();
    QTest::newRow("blob size 2^31-1") << msg("/a", ",b", be32(0x7FFFFFFF) + be32(0)) << QString();
    // Rounding 0x7FFFFFFD up to a multiple of four gives 0x80000000, which is negative in a signed
    // 32-bit integer. A bounds check on the wrapped result would pass, so the size has to be
    // checked before rounding or in a wider type.
    QTest::newRow("blob size 2^31-3, padded wraps in 32 bits") << msg("/a", ",b", be32(0x7FFFFFFD) + be32(0)) << QString();
    QTest::newRow("blob padding past the end") << msg("/a", ",b", be32(5) + "hell") << QString();
    QTest::newRow("blob size field missing") << msg("/a", ",b") << QString();

    // Tags outside the table refuse the whole packet.
    for (const char tag : {'c', 'r', 'm', 't', '[', ']', 'x', ' '})
        QTest::addRow("unknown tag %c", tag) << msg("/a", QByteArray(",") + tag, be64(0)) << QString();
    // The two bytes are one accented letter in UTF-8. As in the rows above, eight zero bytes
    // follow, so the refusal cannot come from missing argument data.
    QTest::newRow("non-ASCII tag") << msg("/a", ",\xc3\xa9", be64(0)) << QString();

    // Bundles.
    QTest::newRow("empty bundle holds no message") << bundle({}) << QString();
    // A time tag takes eight bytes and only four are here.
    QTest::newRow("bundle without its time tag") << str("#bundle") + be32(0) << QString();
    QTest::newRow("bundle tag alone") << str("#bundle") << QString();
    QTest::newRow("bundle of two in order") << bundle({a, b}) << QStringLiteral("/a i=1 | /b");
    QTest::newRow("nested bundles depth first") << bundle({bundle({b, a}), msg("/c")}) << QStringLiteral("/b | /a i=1 | /c");
    // An empty bundle is refused when it is the whole packet but does no harm beside a message:
    // what counts is whether the packet as a whole yields one.
    QTest::newRow("empty bundle beside a message") << bundle({bundle({}), b}) << QStringLiteral("/b");
    QTest::newRow("second element has an unknown tag") << bundle({a, msg("/m", ",m", be32(0))}) << QString();
    // The bundle is complete before the extra word, so that word is read as the size of another
    // element.
    QTest::newRow("element of size 0") << bundle({a}) + be32(0) << QString();
    QTest::newRow("element size not a multiple of four")
        << bundle({}) + be32(6) + QByteArray("/x\0\0\0\0\0\0", 8) << QString();
    // The size is -4, a multiple of four, so the alignment rule alone does not catch it.
    QTest::newRow("element size negative") << bundle({}) + be32(0xFFFFFFFC) + b << QString();
    // 2^31-1 is not a multiple of four and can fail on that alone. The next row uses 2^31-4, which
    // is one, so there the refusal must come from comparing the size with the bytes left. Added to
    // the 20 bytes before the element, it would also pass the signed 32-bit limit.
    QTest::newRow("element size 2^31-1") << bundle({}) + be32(0x7FFFFFFF) + b << QString();
    QTest::newRow("element size 2^31-4") << bundle({}) + be32(0x7FFFFFFC) + b << QString();
    QTest::newRow("element larger than what is left") << bundle({}) + be32(8) + b << QString();
    QTest::newRow("time tag ignored") << str("#bundle") + be64(0xFFFFFFFFFFFFFFFF) + element(b) << QStringLiteral("/b");
    // Four levels are the deepest a message may sit; the next row goes one further and loses the
    // whole packet.
    QTest::newRow("message at depth 4") << nested(a, 4) << QStringLiteral("/a i=1");
    QTest::newRow("message at depth 5") << nested(a, 5) << QString();
    // The limit holds for bundles without messages as well, and at depth 4 such a bundle is still
    // accepted.
    QTest::newRow("empty bundle at depth 4 beside a message")
        << bundle({b, nested(bundle({}), 3)}) << QStringLiteral("/b");
    // The outer bundle adds a level to the four of nested(), which makes five. The good first
    // element does not save the packet.
    QTest::newRow("depth 5 deep in the second element") << bundle({a, nested(b, 4)}) << QString();
}

void TestOscDecode::decode()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, expected);

    QList<OscMessage> messages;
    QString error;
    const bool ok = km::decodeOscPacket(packet, &messages, &error);
    // An accepted message starts with a slash, so its description cannot be empty, and an empty
    // expectation can safely stand for refusal.
    QCOMPARE(ok, !expected.isEmpty());
    // For a refused packet this also proves that no messages were left in the list.
    QCOMPARE(describe(messages), expected);
    QCOMPARE(error, ok ? QString() : NotOsc);
}

void TestOscDecode::refusalEmptiesTheList()
{
    // A good first element is not kept when a later one is bad, nor is an earlier result.
    QList<OscMessage> messages{OscMessage{QStringLiteral("/old"), {}}};
    QString error;
    // The first message is well formed and the second has a tag the decoder does not take, so the
    // failure comes after something has already been decoded.
    const QByteArray bad = bundle({msg("/a"), msg("/b", ",m", be32(0))});
    QVERIFY(!km::decodeOscPacket(bad, &messages, &error));
    QVERIFY(messages.isEmpty());
    QCOMPARE(error, NotOsc);

    // Without a list there is nothing to report into.
    QString untouched = QStringLiteral("as before");
    // The packet itself is good here, so the refusal is due to the null list alone, and the error
    // text must stay as it was.
    QVERIFY(!km::decodeOscPacket(msg("/a"), nullptr, &untouched));
    QCOMPARE(untouched, QStringLiteral("as before"));

    // No error text wanted.
    QVERIFY(!km::decodeOscPacket(QByteArray(), &messages, nullptr));
}

void TestOscDecode::numbers_data()
{
    QTest::addColumn<QByteArray>("tagAndBytes"); // one tag, then its bytes
    QTest::addColumn<bool>("isNumber");
    QTest::addColumn<double>("number");
    QTest::addColumn<bool>("isText");

    // Fills the number column where there is no number; numbers() does not look at it in those
    // rows.
    const double none = 0;
    QTest::newRow("i") << QByteArray("i") + be32(0xFFFFFFF9) << true << -7.0 << false;
    // The bytes hold 2^53+1, which a double cannot represent. The tie rounds to the even neighbour
    // 2^53, so the expected value is one lower.
    QTest::newRow("h") << QByteArray("h") + be64(9007199254740993ULL) << true << 9007199254740992.0 << false;
    QTest::newRow("f") << QByteArray("f") + be32(0x3F000000) << true << 0.5 << false;
    QTest::newRow("d") << QByteArray("d") + be64(0xC000000000000000ULL) << true << -2.0 << false;
    QTest::newRow("T") << QByteArray("T") << true << 1.0 << false;
    QTest::newRow("F") << QByteArray("F") << true << 0.0 << false;
    QTest::newRow("I") << QByteArray("I") << false << none << false;
    QTest::newRow("N") << QByteArray("N") << false << none << false;
    // The text "7" looks like a number but must not be converted to one.
    QTest::newRow("s") << QByteArray("s") + str("7") << false << none << true;
    QTest::newRow("S") << QByteArray("S") + str("7") << false << none << true;
    QTest::newRow("b") << QByteArray("b") + be32(4) + be32(7) << false << none << false;
    // Non-finite numbers count as no number at all.
    QTest::newRow("f NaN") << QByteArray("f") + be32(0x7FC00000) << false << none << false;
    QTest::newRow("f +inf") << QByteArray("f") + be32(0x7F800000) << false << none << false;
    QTest::newRow("f -inf") << QByteArray("f") + be32(0xFF800000) << false << none << false;
    QTest::newRow("d NaN") << QByteArray("d") + be64(0x7FF8000000000000ULL) << false << none << false;
    QTest::newRow("d +inf") << QByteArray("d") + be64(0x7FF0000000000000ULL) << false << none << false;
    QTest::newRow("d -inf") << QByteArray("d") + be64(0xFFF0000000000000ULL) << false << none << false;
    QTest::newRow("d 1e300 stays a number") << QByteArray("d") + be64(0x7E37E43C8800759CULL) << true << 1e300 << false;
}

void TestOscDecode::numbers()
{
    QFETCH(QByteArray, tagAndBytes);
    QFETCH(bool, isNumber);
    QFETCH(double, number);
    QFETCH(bool, isText);

    QList<OscMessage> messages;
    // The first byte becomes the type tag and the rest its payload, so the row "i" is sent as ",i"
    // followed by four bytes.
    QVERIFY(km::decodeOscPacket(msg("/n", QByteArray(",") + tagAndBytes.left(1), tagAndBytes.mid(1)), &messages, nullptr));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].arguments.size(), 1);
    const OscArgument &argument = messages[0].arguments[0];
    QCOMPARE(argument.tag, tagAndBytes[0]);
    // A value no row expects, so a write on refusal would show.
    double out = -123;
    QCOMPARE(argument.toNumber(&out), isNumber);
    QCOMPARE(out, isNumber ? number : -123.0); // a refusal leaves the output alone
    QCOMPARE(argument.isText(), isText);
    QCOMPARE(argument.text, isText ? QStringLiteral("7") : QString());
    // The output pointer may be null when only the answer is wanted, and the answer must be the
    // same.
    QCOMPARE(argument.toNumber(nullptr), isNumber);
}

void TestOscDecode::readString_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    // Where the position must stand after the call. In refused rows it equals the starting
    // position, since a failed read must not advance.
    QTest::addColumn<int>("after");

    const QByteArray two = str("red") + str("blue"); // 4 + 8 bytes
    QTest::newRow("first") << two << 0 << true << QStringLiteral("red") << 4;
    // "blue" and its zero byte need five bytes and so take eight, moving the position from 4 to
    // 12.
    QTest::newRow("second, padded to twelve") << two << 4 << true << QStringLiteral("blue") << 12;
    QTest::newRow("at the end") << two << 12 << false << QString() << 12;
    QTest::newRow("past the end") << two << 40 << false << QString() << 40;
    QTest::newRow("negative position") << two << -4 << false << QString() << -4;
    // The zero at position 9 ends an empty string at once, but its four-byte word would reach 13
    // in a buffer of 12.
    QTest::newRow("inside padding: empty string") << two << 9 << false << QString() << 9; // 3 bytes left, needs 4
    QTest::newRow("empty string in a word") << QByteArray(4, '\0') << 0 << true << QString() << 4;
    QTest::newRow("no zero byte") << QByteArray("abcdefgh") << 0 << false << QString() << 0;
    // The zero byte is present, yet five bytes round up to eight and only five exist.
    QTest::newRow("zero byte, padding cut off") << QByteArray("abcd\0", 5) << 0 << false << QString() << 0;
}

void TestOscDecode::readString()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, position);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    QFETCH(int, after);

    // Starts with other text where success is expected, so the row for an empty string passes only
    // if the function really writes its result.
    QString out = ok ? QStringLiteral("unset") : QString();
    QCOMPARE(km::readOscString(bytes, &position, &out), ok);
    QCOMPARE(out, text);
    QCOMPARE(position, after);
}

void TestOscDecode::mutatedPacketsStayInside()
{
    FencedPacket fence;
    if (!fence.ready())
        QSKIP("cannot map guard pages around the packet");

    // Valid packets to start from, covering plain messages, nearly all argument types, nested
    // bundles, the deepest permitted nesting and an empty bundle beside a message. Damage to these
    // gets further into the decoder than random bytes would.
    const QList<QByteArray> seeds = {
        msg("/a", ",i", be32(1)),
        msg("/km/score/red/add", ",ifsbhdTFNI",
            be32(2) + be32(0x3F800000) + str("text") + be32(5) + QByteArray("12345\0\0\0", 8) + be64(3) + be64(0)),
        bundle({msg("/x"), msg("/y", ",s", str("abc")), bundle({msg("/z", ",b", be32(0))})}),
        nested(msg("/deep", ",d", be64(0x3FF0000000000000ULL)), 4),
        bundle({bundle({}), msg("/b", ",S", str("longer string here"))}),
    };
    // Sizes at the edges of the checks: zero, values around one word, the largest signed 32-bit
    // values, and -4 and -1 when read as signed. 0x7FFFFFFD is the one that wraps when rounded up
    // to a multiple of four.
    const quint32 interesting[] = {0, 1, 3, 4, 8, 0x7FFFFFFC, 0x7FFFFFFD, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFC, 0xFFFFFFFF};
    // Mixes tags the decoder takes with ones it refuses, and adds the characters that open a
    // bundle name, a tag list and an address.
    const char tags[] = "ifsbhdTFNISmc[]#,/";

    // Fixed, so that a failure can be repeated. The rounds share one random stream, so reaching a
    // failing round means running those before it too.
    const quint32 seed = 20261212;
    QRandomGenerator random(seed);
    int accepted = 0;
    int refused = 0;
    for (int round = 0; round < 100000; ++round) {
        QByteArray packet = seeds[random.bounded(int(seeds.size()))];
        const int edits = 1 + random.bounded(4);
        // A cut at position 0 leaves nothing to edit, and the choice of a position below needs at
        // least one byte.
        for (int e = 0; e < edits && !packet.isEmpty(); ++e) {
            const int at = random.bounded(int(packet.size()));
            switch (random.bounded(6)) {
            case 0: // one random byte
                packet[at] = char(random.bounded(256));
                break;
            case 1: { // a size-like word on a word boundary
                // Clears the two low bits, so position 7 becomes 4. After an uneven cut the last
                // word may be incomplete, and then the packet is left alone.
                const int word = at & ~3;
                if (word + 4 <= packet.size())
                    packet.replace(word, 4, be32(interesting[random.bounded(int(std::size(interesting)))]));
                break;
            }
            case 2: // a tag character
                // The array's closing zero is left out of the choice.
                packet[at] = tags[random.bounded(int(sizeof tags - 1))];
                break;
            case 3: // cut short
                packet.truncate(at);
                break;
            case 4: // grow
                // Adds zero to eight copies of one byte, so the length often stops being a
                // multiple of four.
                packet.append(QByteArray(random.bounded(9), char(random.bounded(256))));
                break;
            default: // splice another seed in
                // The cut falls on a word boundary, so the spliced seed stays aligned if the start
                // was.
                packet = packet.left(at & ~3) + seeds[random.bounded(int(seeds.size()))];
                break;
            }
        }
        // place() subtracts the packet's size from the page size, so a longer packet would begin
        // before the open page.
        if (size_t(packet.size()) > fence.capacity())
            packet.truncate(int(fence.capacity()));

        // A packet can touch only one closed page at a time. Even rounds catch reads past the end
        // and odd rounds reads before the start.
        const QByteArrayView view = fence.place(packet, round % 2 == 0);
        QList<OscMessage> messages;
        QString error;
        const bool ok = km::decodeOscPacket(view, &messages, &error);
        // Acceptance must come with at least one message and no error, refusal with no message and
        // an error. Any mixture fails, whatever the packet was.
        if (ok == messages.isEmpty() || ok != error.isEmpty())
            QFAIL(qPrintable(QStringLiteral("seed %1, round %2: %3 with %4 messages and error \"%5\"")
                                 .arg(seed).arg(round).arg(ok).arg(messages.size()).arg(error)));
        (ok ? accepted : refused) += 1;
    }
    // Both paths well exercised, or the loop proves little.
    QVERIFY2(accepted > 5000, qPrintable(QString::number(accepted)));
    QVERIFY2(refused > 5000, qPrintable(QString::number(refused)));
}

KM_TEST(TestOscDecode, "tst_oscdecode")
#include "tst_oscdecode.moc"
