/*
 * Checks the shared memory block through which web frames are passed: a 256-byte header followed
 * by two frames of equal size. One group of tests makes, clears, remakes and releases blocks
 * through km::FrameMemory, and looks at them from a second mapping, from a separate Python process
 * or through /dev/shm. The other group feeds damaged headers and rectangles to the km::webframe
 * checks, which decide how much of a header may be believed. The maker owns the name: it lasts
 * until the maker releases it or is destroyed, while readers come and go without touching it.
 */
#include "kmtest.h"
#include "testfiles.h"

#include "platform/framememory.h"
#include "platform/webframeheader.h"

#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QCoreApplication>
#include <QTest>

#include <memory>

#include <cstring>

namespace {

// The process number keeps test runs side by side apart, and the random part, padded to eight hex
// digits, keeps the tests within one run apart. Making a block refuses a name that exists, so a
// repeated name would fail the test.
QString freshName()
{
    return QStringLiteral("kelmarra-web-test-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

// Linux shows POSIX shared memory objects as files here, which lets the tests check existence and
// mode without going through the class under test.
QString shmPath(const QString &name) { return QStringLiteral("/dev/shm/") + name; }

} // namespace

class TestFrameMemory : public QObject {
    Q_OBJECT

private slots:
    void sizeRule_data();
    void sizeRule();
    void sizeLimits_data();
    void sizeLimits();
    void layoutAsAnotherReaderSeesIt();
    void clearOrder();
    void remakeLeavesOldMappingsReadable();
    void releaseRemovesTheObject();
    void headerBounds_data();
    void headerBounds();
    void dirtyRectangles_data();
    void dirtyRectangles();
};

// A row takes 4 bytes per pixel, rounded up to a multiple of 64. For 1366 pixels that is 5464
// bytes, which becomes 86 x 64 = 5504; 1920 pixels give 7680, already a multiple, and stay as they
// are.
void TestFrameMemory::sizeRule_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<quint64>("stride");
    QTest::addColumn<quint64>("frame");
    // Frames worked out by hand: stride x height.
    QTest::newRow("1 wide") << 1 << 1 << quint64(64) << quint64(64);
    QTest::newRow("1366 wide") << 1366 << 768 << quint64(5504) << quint64(5504 * 768);
    QTest::newRow("1920 x 1080") << 1920 << 1080 << quint64(7680) << quint64(8294400);
    QTest::newRow("3840 x 2160") << 3840 << 2160 << quint64(15360) << quint64(33177600);
}

void TestFrameMemory::sizeRule()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(quint64, stride);
    QFETCH(quint64, frame);
    QCOMPARE(quint64(km::webframe::stride(width)), stride);
    QCOMPARE(quint64(km::webframe::frameSize(width, height)), frame);
    // The header's 256 bytes come once and the frame twice: 1920 x 1080 gives 256 + 2 x 8294400 =
    // 16589056.
    QCOMPARE(quint64(km::webframe::totalSize(width, height)), 256 + 2 * frame);
}

// The largest size is accepted, and one pixel more in either direction is refused, as is a zero on
// either side.
void TestFrameMemory::sizeLimits_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("made");
    QTest::newRow("largest") << 3840 << 2160 << true;
    QTest::newRow("too wide") << 3841 << 2160 << false;
    QTest::newRow("too high") << 3840 << 2161 << false;
    QTest::newRow("zero wide") << 0 << 10 << false;
    QTest::newRow("zero high") << 10 << 0 << false;
}

void TestFrameMemory::sizeLimits()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, made);
    const QString name = freshName();
    km::FrameMemory memory;
    QString error;
    QCOMPARE(memory.make(name, width, height, &error), made);
    // A refused size must leave no object behind under the name, not just return false.
    QCOMPARE(QFileInfo::exists(shmPath(name)), made);
    if (made) {
        // Width times 4 stands in for the stride without rounding. That holds for 3840, whose
        // 15360 bytes are a multiple of 64; an accepted row with a width that is not a multiple of
        // 16 would need the rounded stride.
        QCOMPARE(memory.mappedSize(), quint64(256) + 2 * quint64(width) * 4 * height);
    } else {
        QVERIFY(!memory.isOpen());
        QVERIFY(memory.name().isEmpty());
        QVERIFY(!error.isEmpty());
    }
}

void TestFrameMemory::layoutAsAnotherReaderSeesIt()
{
    const QString name = freshName();
    km::FrameMemory memory;
    QString error;
    QVERIFY2(memory.make(name, 1366, 2, &error), qPrintable(error));
    // Publishing fields as an engine would leave them, so every offset carries a telling value.
    km::WebFrameHeader &h = *memory.header();
    // The last rectangle is filled although the count is 2, so a reader with a wrong array length
    // or element size reads it wrongly. Its negative x shows that the coordinates are signed.
    h.sequence = 6;
    h.frontIndex = 1;
    h.dirtyCount = 2;
    h.dirty[0] = {1, 2, 3, 4};
    h.dirty[7] = {-5, 6, 7, 8};
    h.frameCount = 77;
    const quint8 bgra0[4] = {10, 20, 30, 255};
    const quint8 bgra1[4] = {40, 50, 60, 128};
    std::memcpy(memory.data() + 256, bgra0, 4);
    // Frame 1 starts after the header and one whole frame: 256 + 5504 x 2 = 11264, the offset1
    // expected below.
    std::memcpy(memory.data() + 256 + 5504 * 2, bgra1, 4);

    QProcess reader;
    // The script gets nothing but the name and reads the block from outside, so the layout is not
    // checked against the same C++ struct that wrote it. The memory object has to stay alive until
    // the script ends, as its destruction would remove the name.
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {km::test::sourceDir() + QStringLiteral("/tests/platform/framememory_reader.py"), name});
    QVERIFY(reader.waitForFinished(20000));
    QCOMPARE(reader.exitCode(), 0);
    const QByteArray seen = reader.readAllStandardOutput();
    const QByteArray expected = "total=22272\n" // 256 + 2 x 5504 x 2
                                "mode=600\n"
                                "magic=KMWEBSHM\n"
                                "version=1\n"
                                "header_size=256\n"
                                "width=1366\n"
                                "height=2\n"
                                "stride=5504\n"
                                "pixel_format=1\n"
                                "frame_size=11008\n"
                                "offset0=256\n"
                                "offset1=11264\n"
                                "sequence=6\n"
                                "front=1\n"
                                "dirty_count=2\n"
                                "frame_count=77\n"
                                "reserved208=0\n"
                                "rect0=1,2,3,4\n"
                                "rect1=0,0,0,0\n"
                                "rect2=0,0,0,0\n"
                                "rect3=0,0,0,0\n"
                                "rect4=0,0,0,0\n"
                                "rect5=0,0,0,0\n"
                                "rect6=0,0,0,0\n"
                                "rect7=-5,6,7,8\n"
                                "reserved212=zero\n"
                                "pixel0=10,20,30,255\n"
                                "pixel1=40,50,60,128\n";
    // The whole output is compared as one text, so the script's line order and spelling are part
    // of the test.
    QCOMPARE(seen, expected);
}

void TestFrameMemory::clearOrder()
{
    const QString name = freshName();
    km::FrameMemory memory;
    QString error;
    QVERIFY(memory.make(name, 8, 2, &error));
    km::WebFrameHeader &h = *memory.header();
    // Both frames get non-zero bytes, so that the callback can tell whether they have been cleared
    // yet.
    std::memset(memory.data() + 256, 0xAB, memory.mappedSize() - 256);
    h.sequence = 42;
    h.frontIndex = 1;
    h.dirtyCount = 3;
    h.frameCount = 9;

    QStringList steps;
    // The callback runs after each step of the clearing and records the state at that moment. The
    // magic goes first and comes back last, so a reader checking it does not find a valid block
    // while the frames or the sequence are half cleared.
    memory.clear([&] {
        bool framesZero = true;
        for (quint64 i = 256; i < memory.mappedSize(); ++i)
            framesZero = framesZero && memory.data()[i] == 0;
        // "other" would mean a magic that neither matches nor starts with zero, which no step may
        // leave.
        steps << QStringLiteral("%1 frames %2 seq %3")
                     .arg(km::webframe::magicMatches(h) ? QStringLiteral("magic")
                                                        : (h.magic[0] == 0 ? QStringLiteral("zero") : QStringLiteral("other")))
                     .arg(framesZero ? QStringLiteral("zero") : QStringLiteral("set"))
                     .arg(h.sequence);
    });
    QCOMPARE(steps, QStringList({QStringLiteral("zero frames set seq 42"), QStringLiteral("zero frames zero seq 42"),
                                 QStringLiteral("zero frames zero seq 0"), QStringLiteral("magic frames zero seq 0")}));
    QCOMPARE(h.frontIndex, 0u);
    QCOMPARE(h.dirtyCount, 0u);
    QCOMPARE(h.frameCount, quint64(0));
    // The fixed fields stay.
    QCOMPARE(h.width, 8u);
    QCOMPARE(h.stride, 64u);
    QVERIFY(km::webframe::headerValid(h));
}

void TestFrameMemory::remakeLeavesOldMappingsReadable()
{
    const QString name = freshName();
    km::FrameMemory maker;
    QString error;
    QVERIFY(maker.make(name, 1920, 1080, &error));
    km::FrameMemory reader;
    QVERIFY2(reader.open(name, false, &error), qPrintable(error));
    // Taken before the remake, because the check below must touch the last byte of the large
    // block: 16589056 bytes against 1843456 for 640 x 360.
    const quint64 oldSize = reader.mappedSize();
    QVERIFY2(maker.remake(640, 360, &error), qPrintable(error));

    // The old mapping is whole to its last byte (a truncated one would fault here) and says,
    // by its zeroed magic, that it is no longer the block.
    volatile unsigned char last = reader.data()[oldSize - 1];
    (void)last;
    // The reader still maps the old object, so the zeroed magic is its sign to open the name
    // again.
    QVERIFY(!km::webframe::magicMatches(*reader.header()));
    QVERIFY(!km::webframe::headerValid(*reader.header()));

    // Opening the same name now reaches the new object, with its own size and a sequence that
    // starts at 0.
    km::FrameMemory again;
    QVERIFY(again.open(name, false, &error));
    QCOMPARE(again.mappedSize(), km::webframe::totalSize(640, 360));
    QVERIFY(km::webframe::headerValid(*again.header()));
    QCOMPARE(again.header()->width, 640u);
    QCOMPARE(again.header()->sequence, quint64(0));
    // Qt reports the owner's bits and the current user's bits separately, and here both are the
    // same user, so both pairs appear. The mask also covers group and others, which must have no
    // access.
    QCOMPARE(QFileInfo(shmPath(name)).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // A refused size leaves the block as it was.
    QVERIFY(!maker.remake(4000, 360, &error));
    QVERIFY(maker.isOpen());
}

void TestFrameMemory::releaseRemovesTheObject()
{
    const QString name = freshName();
    {
        km::FrameMemory memory;
        QString error;
        QVERIFY(memory.make(name, 4, 4, &error));
        QVERIFY(QFileInfo::exists(shmPath(name)));
        km::FrameMemory other;
        QVERIFY(!other.make(name, 4, 4, &error)); // never two makers of one name
        QVERIFY(error.contains(name));
        // The refused maker must not take away the name that belongs to the first one.
        QVERIFY(QFileInfo::exists(shmPath(name)));
        memory.release();
        QVERIFY(!QFileInfo::exists(shmPath(name)));
        QVERIFY(!memory.isOpen());
        QVERIFY(!memory.open(name, false, &error));
        QVERIFY(error.startsWith(QStringLiteral("shared memory %1 could not be opened").arg(name)));
    }
    {
        // A destroyed maker removes its name too; a destroyed reader does not.
        QString error;
        auto memory = std::make_unique<km::FrameMemory>();
        QVERIFY(memory->make(name, 4, 4, &error));
        {
            // The inner scope destroys the reader while the maker still lives, so the next check
            // shows what a reader's end does to the name.
            km::FrameMemory reader;
            QVERIFY(reader.open(name, false, &error));
        }
        QVERIFY(QFileInfo::exists(shmPath(name)));
        memory.reset();
        QVERIFY(!QFileInfo::exists(shmPath(name)));
    }
}

void TestFrameMemory::headerBounds_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("inside");
    QTest::newRow("as made") << QString() << true;
    QTest::newRow("frame 0 elsewhere") << QStringLiteral("offset0") << false;
    QTest::newRow("frame 1 past the end") << QStringLiteral("offset1") << false;
    QTest::newRow("frame size too large") << QStringLiteral("framesize") << false;
    QTest::newRow("height past the frame") << QStringLiteral("height") << false;
    QTest::newRow("stride past the frame") << QStringLiteral("stride") << false;
}

// At 100 x 50 the stride is 448, a frame 22400 bytes and the block 45056. A height of 51 needs
// 22848 bytes, more than a frame holds. Moving frame 0 to 512 would still end inside the block,
// but it would run into frame 1 at 22656, and it is refused too.
void TestFrameMemory::headerBounds()
{
    QFETCH(QString, change);
    QFETCH(bool, inside);
    const QString name = freshName();
    km::FrameMemory memory;
    QString error;
    QVERIFY(memory.make(name, 100, 50, &error));
    km::WebFrameHeader &h = *memory.header();
    if (change == QLatin1String("offset0"))
        h.frameOffset[0] = 512;
    else if (change == QLatin1String("offset1"))
        h.frameOffset[1] = memory.mappedSize();
    else if (change == QLatin1String("framesize"))
        h.frameSize = memory.mappedSize();
    else if (change == QLatin1String("height"))
        h.height = 51;
    else if (change == QLatin1String("stride"))
        h.stride = 1 << 20;
    QCOMPARE(km::webframe::framesInside(h, memory.mappedSize()), inside);
}

// The frame is 100 x 50. A rectangle may touch the edge, as 90 + 10 = 100 does, but 95 + 6 = 101
// is past it. One bad rectangle, or a count above 8, brings the whole count down to 0 rather than
// to the good ones before it. In the overflowing row x plus width does not fit in 32 signed bits,
// so a plain int sum could not be relied on to show that it is too large.
void TestFrameMemory::dirtyRectangles_data()
{
    QTest::addColumn<quint32>("count");
    QTest::addColumn<QList<int>>("rect"); // the last counted rectangle
    QTest::addColumn<quint32>("taken");
    QTest::newRow("one") << 1u << QList<int>{0, 0, 10, 10} << 1u;
    QTest::newRow("eight") << 8u << QList<int>{90, 40, 10, 10} << 8u;
    QTest::newRow("none") << 0u << QList<int>{0, 0, 1, 1} << 0u;
    QTest::newRow("nine") << 9u << QList<int>{0, 0, 1, 1} << 0u;
    QTest::newRow("past the right") << 2u << QList<int>{95, 0, 6, 1} << 0u;
    QTest::newRow("past the bottom") << 2u << QList<int>{0, 45, 1, 6} << 0u;
    QTest::newRow("negative x") << 2u << QList<int>{-1, 0, 2, 2} << 0u;
    QTest::newRow("empty") << 2u << QList<int>{0, 0, 0, 2} << 0u;
    QTest::newRow("overflowing") << 2u << QList<int>{0x7fffffff, 0, 0x7fffffff, 1} << 0u;
}

void TestFrameMemory::dirtyRectangles()
{
    QFETCH(quint32, count);
    QFETCH(QList<int>, rect);
    QFETCH(quint32, taken);
    km::WebFrameRect rects[8] = {};
    for (auto &r : rects)
        r = {0, 0, 1, 1};
    // The other entries are valid 1 x 1 rectangles, so the one placed here decides the result. The
    // bounds keep the index inside the array: a count of 0 gives index 0, and 9 gives index 7.
    const quint32 last = qBound(1u, count, 8u) - 1;
    rects[last] = {rect[0], rect[1], rect[2], rect[3]};
    QCOMPARE(km::webframe::validDirtyCount(count, rects, 100, 50), taken);
}

KM_TEST(TestFrameMemory, "tst_framememory")
#include "tst_framememory.moc"
