/*
 * Feeds hand-built Wayland byte streams to km::decodeWaylandGlobals and checks its verdict, the
 * bytes it consumed and the globals it gathered. The decoder adds to the WaylandGlobals it is
 * handed: after NeedMore the caller drops the consumed bytes and calls again with the same object
 * and the rest of the stream, as decodeInPieces does at each possible cut. The event builders come
 * from waylandwire.h, and listed() flattens the result so that whole lists compare in one step.
 * The request that provokes such a stream is checked byte for byte.
 */
#include "kmtest.h"

#include "platform/display/waylandglobals.h"
#include "waylandwire.h"

#include <QTest>

using km::WaylandGlobals;
using km::WaylandGlobalsVerdict;

// A test data column needs its type known to Qt's meta-type system, and the macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(km::WaylandGlobalsVerdict)

using namespace km::test::wayland;

namespace {

// What westonLike() decodes to, in stream order; a change to either has to be made in both. The
// numbers have gaps because they are the compositor's names, not positions. decodeInPieces relies
// on wl_seat being absent here.
const QStringList kWestonLike {"1 wl_compositor 4", "10 wl_shm 1", "12 wl_output 3", "14 zwp_text_input_manager_v1 1",
                               "15 xdg_wm_base 3"};

// Keeps the decoder's order, so a comparison also fails when the right globals come in the wrong
// order.
QStringList listed(const WaylandGlobals &globals)
{
    QStringList out;
    for (const km::WaylandGlobal &g : globals.globals)
        out << QStringLiteral("%1 %2 %3").arg(g.name).arg(QString::fromLatin1(g.interface)).arg(g.version);
    return out;
}

} // namespace

class TestWaylandGlobals : public QObject {
    Q_OBJECT
private slots:
    void request();
    void decode_data();
    void decode();
    void decodeInPieces();
    void globalsAreBounded();
};

// The sync goes right behind get_registry: requests are handled in order, so the callback's event
// arrives after the globals and marks the end of the list.
void TestWaylandGlobals::request()
{
    // Object 1 (the display), size 12 and opcode 1 (get_registry), new id 2; then object 1,
    // size 12 and opcode 0 (sync), new id 3.
    const QByteArray expected = word(1) + word(0x000c0001) + word(2) + word(1) + word(0x000c0000) + word(3);
    QCOMPARE(km::waylandGlobalsRequest(), expected);
}

void TestWaylandGlobals::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<WaylandGlobalsVerdict>("verdict");
    QTest::addColumn<int>("consumed"); // -1: all of bytes
    QTest::addColumn<QStringList>("globals"); // "name interface version"

    using V = WaylandGlobalsVerdict;
    const QStringList none;
    const QByteArray two = global(1, "wl_compositor", 4) + global(2, "wl_seat", 7);
    const QStringList twoListed {"1 wl_compositor 4", "2 wl_seat 7"};

    QTest::newRow("nothing yet") << QByteArray() << V::NeedMore << 0 << none;
    QTest::newRow("half a header") << word(2) << V::NeedMore << 0 << none;
    QTest::newRow("a list, no callback yet") << two << V::NeedMore << -1 << twoListed;
    QTest::newRow("a whole header, half its body") << two + global(3, "wl_output", 3).left(14) << V::NeedMore
                                                   << int(two.size()) << twoListed;
    // The stream closes with a delete_id for the callback. Decoding stops at the callback's own
    // event, so those last bytes stay unconsumed.
    QTest::newRow("weston-like, ended by the callback") << westonLike() << V::Done
                                                        << int(westonLike().size() - deleteId(3).size()) << kWestonLike;
    // "wl_seat" and its NUL fill exactly 8 bytes, two whole words; a decoder that added padding
    // regardless would read the version from the wrong place.
    QTest::newRow("a string that needs no padding") << global(4, "wl_seat", 1) + done() << V::Done << -1
                                                    << QStringList {"4 wl_seat 1"};
    QTest::newRow("an id freed on the way is passed over") << deleteId(9) + two + done() << V::Done << -1 << twoListed;
    QTest::newRow("a global taken back") << two + globalRemove(1) + done() << V::Done << -1
                                         << QStringList {"2 wl_seat 7"};
    QTest::newRow("taking back one never listed") << two + globalRemove(5) + done() << V::Done << -1 << twoListed;
    QTest::newRow("a size past the bytes so far waits") << message(2, 0, word(1), 4000) << V::NeedMore << 0 << none;

    // The compositor refused: its fields are read.
    QTest::newRow("an error") << error(2, 1, "invalid object 2") + done() << V::DisplayError << 40 << none;

    // Not these requests' answer.
    QTest::newRow("size below a header") << message(2, 0, QByteArray(), 4) + word(0) << V::Malformed << 0 << none;
    // 14 covers the header and a word and a half; taking it would leave every later event
    // misaligned.
    QTest::newRow("size not a whole word") << message(3, 0, word(1) + word(0), 14) << V::Malformed << 0 << none;
    QTest::newRow("string without its NUL") << message(2, 0, word(1) + text("wl_seat", 7) + word(1)) << V::Malformed << 0
                                            << none;
    QTest::newRow("NUL inside a string") << message(2, 0, word(1) + text(QByteArray("wl_\0seat\0", 9), 9) + word(1))
                                         << V::Malformed << 0 << none;
    QTest::newRow("a null interface") << message(2, 0, word(1) + word(0) + word(1)) << V::Malformed << 0 << none;
    QTest::newRow("string longer than its message") << message(2, 0, word(1) + word(200) + QByteArray("wl_seat\0", 8))
                                                    << V::Malformed << 0 << none;
    // A callback event carries one word and this one has two. The events ahead of it stay consumed
    // and listed: a bad event does not undo the good ones.
    QTest::newRow("message longer than its arguments") << two + message(3, 0, word(1) + word(0)) << V::Malformed
                                                       << int(two.size()) << twoListed;
    QTest::newRow("message shorter than its arguments") << message(2, 0, word(1) + text("wl_seat")) << V::Malformed << 0
                                                        << none;
    // Only 1 (display), 2 (registry) and 3 (callback) exist after the two requests.
    QTest::newRow("an object never made") << message(4, 0, word(1)) << V::Malformed << 0 << none;
    QTest::newRow("an unknown event of the registry") << message(2, 2, word(1)) << V::Malformed << 0 << none;
    QTest::newRow("an unknown event of the display") << message(1, 2, word(1)) << V::Malformed << 0 << none;
}

void TestWaylandGlobals::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(WaylandGlobalsVerdict, verdict);
    QFETCH(int, consumed);
    QFETCH(QStringList, globals);

    WaylandGlobals decoded;
    // Starts at a value no row expects, so a verdict returned without setting it fails the next
    // comparison.
    qsizetype used = -1;
    QCOMPARE(km::decodeWaylandGlobals(bytes, &decoded, &used), verdict);
    QCOMPARE(used, consumed < 0 ? bytes.size() : qsizetype(consumed));
    QCOMPARE(listed(decoded), globals);
    // The error fields mean something under this verdict alone. That row's event takes 40 bytes: 8
    // of header, 4 each for object, code and length, and 17 of text with its NUL, padded to 20.
    if (verdict == WaylandGlobalsVerdict::DisplayError) {
        QCOMPARE(decoded.errorObject, 2u);
        QCOMPARE(decoded.errorCode, 1u);
        QCOMPARE(decoded.errorMessage, QByteArray("invalid object 2"));
    }
}

void TestWaylandGlobals::decodeInPieces()
{
    // However the stream is cut, the first piece's whole events are taken, the rest waits, and
    // the two calls together give the one list.
    const QByteArray all = westonLike();
    // Both ends count: cut 0 gives an empty first piece, and the last cut gives the whole stream
    // at once.
    for (qsizetype cut = 0; cut <= all.size(); ++cut) {
        WaylandGlobals decoded;
        qsizetype used = -1;
        const WaylandGlobalsVerdict first = km::decodeWaylandGlobals(all.left(cut), &decoded, &used);
        QVERIFY2(used <= cut, qPrintable(QString::number(cut)));
        // Reached once the cut lies at or past the callback's end; there is then no second piece
        // to decode.
        if (first == WaylandGlobalsVerdict::Done) {
            QCOMPARE(listed(decoded), kWestonLike);
            continue;
        }
        QCOMPARE(first, WaylandGlobalsVerdict::NeedMore);
        qsizetype more = -1;
        // Resumes at used, not at cut: the bytes between them belong to an event that was only
        // partly there and has to be read again from its header.
        QCOMPARE(km::decodeWaylandGlobals(all.mid(used), &decoded, &more), WaylandGlobalsVerdict::Done);
        QCOMPARE(listed(decoded), kWestonLike);
        QVERIFY(decoded.offers("wl_shm") && !decoded.offers("wl_seat"));
    }
}

void TestWaylandGlobals::globalsAreBounded()
{
    QByteArray bytes;
    // One interface under ever new names: the limit counts entries, not distinct interfaces.
    for (int i = 0; i < km::kWaylandGlobalsLimit; ++i)
        bytes += global(quint32(i + 1), "wl_output", 3);
    WaylandGlobals decoded;
    qsizetype used = -1;
    // As many as the limit are a list.
    QCOMPARE(km::decodeWaylandGlobals(bytes + done(), &decoded, &used), WaylandGlobalsVerdict::Done);
    QCOMPARE(decoded.globals.size(), km::kWaylandGlobalsLimit);
    // One more is not, and is not kept.
    decoded = {};
    // Starts from an emptied list, since the decoder would otherwise add to the full one left by
    // the first call. The extra global has an interface of its own so that offers() can tell
    // whether it slipped in.
    QCOMPARE(km::decodeWaylandGlobals(bytes + global(9999, "wl_seat", 7) + done(), &decoded, &used),
             WaylandGlobalsVerdict::TooManyGlobals);
    QCOMPARE(decoded.globals.size(), km::kWaylandGlobalsLimit);
    QVERIFY(!decoded.offers("wl_seat"));
}

KM_TEST(TestWaylandGlobals, "tst_waylandglobals")
#include "tst_waylandglobals.moc"
