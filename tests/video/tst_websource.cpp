/*
 * Drives a WebSource against real shared frame memory, with a separate writer process playing the
 * page engine and a hand-moved clock in place of real time. A FrameMemory makes the block under a
 * fresh name, the Writer opens that name and paints and publishes on command, and the source's
 * update copies the front frame into a texture that the tests read back. The shared WebSourceState
 * carries counts and flags out of the source, which matters most in the wall test, where the wall
 * owns the source and the test cannot reach it. The block must be made before the writer can open
 * it, and the writer must have published before an update can take a picture.
 */
#include "glcontext.h"
#include "testfiles.h"
#include "pagewriter.h"
#include "walltest.h"

#include "platform/framememory.h"
#include "platform/webframeheader.h"
#include "video/websource.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <memory>

using namespace km;
using km::test::freshName;
using km::test::Writer;

namespace {

QString describe(const QColor &c) { return km::test::colourText(c); }

} // namespace

// QtTest runs the private slots as tests and calls a slot's _data partner first, repeating the
// slot for each row it adds. Only accessors runs without a display; the others skip themselves
// then.
class TestWebSource : public QObject {
    Q_OBJECT

private slots:
    void accessors();
    void script_data();
    void script();
    void invalidHeaderRetriesEvery250ms();
    void pageSlot_data();
    void pageSlot();
};

void TestWebSource::accessors()
{
    // A null state is allowed: the source then has no reason to wait and refuses to start, but
    // still describes itself. An empty app name gives the general text "stage app".
    WebSource unnamed(QStringLiteral("x"), QString(), nullptr);
    QCOMPARE(unnamed.describe(), QStringLiteral("web (stage app)"));
    QCOMPARE(unnamed.waitingReason(), QString());
    QCOMPARE(unnamed.durationMs(), -1.0);
    QVERIFY(!unnamed.start(LayerSpec()));
    auto state = std::make_shared<WebSourceState>();
    WebSource named(QStringLiteral("x"), QStringLiteral("quiz"), state);
    QCOMPARE(named.describe(), QStringLiteral("web (quiz)"));
    QVERIFY(state->stale.load()); // stale from creation
    QCOMPARE(named.waitingReason(), QStringLiteral("the app is restarting"));
    // The state is still stale here, so this also fixes the order of the reasons: a missing engine
    // outranks a restarting app.
    state->engineMissing = true;
    QCOMPARE(named.waitingReason(), QStringLiteral("the app engine is not installed"));
    QVERIFY(!named.isLive());
    QString error;
    QVERIFY(!named.open(&error)); // no context on this thread
    QCOMPARE(error, QStringLiteral("no OpenGL context for the page layer"));
}

// Every row starts from a 64 x 32 block (or the width given) whose writer has published red
// twice (sequence 4), taken whole by one update. Then the script runs: writer commands as they
// are, and the test's own steps:
//   !update            one update
//   !taken / !skipped  whether that update took a new picture
//   !whole / !rects    how it was uploaded
//   !pixel X Y R G B A the texture's pixel (as the sampler sees it)
//   !advance MS        the source's clock moves on
//   !probe0 / !probe1 CMD;CMD  writer commands run once inside the next update (see setReadProbe)
//   !remake W H        the player remakes the block; the writer opens it again
//   !stale 0|1, !stop, !size W H
void TestWebSource::script_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("es");
    QTest::addColumn<QStringList>("script");
    const QStringList greenNext = {"fill 0 255 0 255", "publish"};
    auto rows = [](std::initializer_list<const char *> lines) {
        QStringList list;
        for (const char *line : lines)
            list << QString::fromLatin1(line);
        return list;
    };
    // Green is published before the field is broken, so a good new picture is waiting and only the
    // bad header can hold it back. The red pixel then shows that the old picture stays up.
    auto invalid = [&](const char *field) {
        return rows({"fill 0 255 0 255", "publish"}) << QStringLiteral("set %1").arg(QLatin1String(field))
                                                     << QStringLiteral("!update") << QStringLiteral("!skipped")
                                                     << QStringLiteral("!pixel 5 5 255 0 0 255");
    };
    QTest::newRow("red is taken") << 64 << false << rows({"!pixel 0 0 255 0 0 255", "!pixel 63 31 255 0 0 255", "!size 64 32"});
    QTest::newRow("version 2") << 64 << false << invalid("version 2");
    QTest::newRow("header size 128") << 64 << false << invalid("headersize 128");
    QTest::newRow("format 0") << 64 << false << invalid("format 0");
    QTest::newRow("width 0") << 64 << false << invalid("width 0");
    // A row of 64 pixels at 4 bytes each needs 256 bytes, so a stride of 200 cannot hold one.
    QTest::newRow("short stride") << 64 << false << invalid("stride 200");
    // A header that would send the copy past the mapping is let go, as an invalid one.
    QTest::newRow("frame 0 elsewhere") << 64 << false << invalid("offset0 4096");
    // Two publishes bring the front index back to its start and the script's third makes frame 1
    // the front. This row therefore breaks the offset the copy would use, while the row before
    // breaks that of the back frame; either one is enough to refuse the header.
    QTest::newRow("frame 1 past the end") << 64 << false << invalid("offset1 16640");
    // With rows of at least 256 bytes, 4000 of them need 1,024,000 bytes or more, while the frames
    // were made for 32 rows.
    QTest::newRow("height past the frames") << 64 << false << invalid("height 4000");
    // 32 rows of 65,536 bytes would span 2 MiB.
    QTest::newRow("wide stride past the frames") << 64 << false << invalid("stride 65536");
    // An odd sequence means the writer is in the middle of a publish. The header is otherwise
    // good, so the block is kept and the very next update, 16 ms later, takes the picture, with no
    // 250 ms wait.
    QTest::newRow("odd sequence held")
        << 64 << false
        << rows({"fill 0 255 0 255", "publish", "set sequence 5", "!update", "!skipped", "!pixel 5 5 255 0 0 255",
                 "set sequence 6", "!update", "!taken", "!pixel 5 5 0 255 0 255"});
    // There are only frames 0 and 1. A front index of 2 is waited out like an odd sequence: once
    // it is 1 again, the next update takes the picture.
    QTest::newRow("front index 2")
        << 64 << false
        << rows({"fill 0 255 0 255", "publish", "set front 2", "!update", "!skipped", "set front 1", "!update", "!taken",
                 "!pixel 5 5 0 255 0 255"});
    // The update starts at sequence 6 and finds 7 after the probe, so what it was reading can no
    // longer be trusted and the red picture stays. At 8 the sequence is even again and the picture
    // is taken.
    QTest::newRow("sequence changes mid-read")
        << 64 << false
        << rows({"fill 0 255 0 255", "publish", "!probe0 set sequence 7", "!update", "!skipped",
                 "!pixel 5 5 255 0 0 255", "set sequence 8", "!update", "!taken", "!pixel 5 5 0 255 0 255"});
    // A publish normally adds 2, so going from 4 to 10 means pictures in between were missed. The
    // rectangle only tells what changed since the last of those, hence the full upload: (40, 20)
    // lies outside 0,0,8,8 and must still turn green.
    QTest::newRow("4 then 10: whole")
        << 64 << false
        << rows({"fill 0 255 0 255", "publish 6 0,0,8,8", "!update", "!taken", "!whole", "!pixel 40 20 0 255 0 255"});
    // The writer paints everything but names one rectangle: only that rectangle reaches the wall.
    QTest::newRow("4 then 6: rectangles only")
        << 64 << false
        << rows({"fill 0 255 0 255", "publish 0,0,8,8 16,16,4,4", "!update", "!taken", "!rects",
                 "!pixel 2 2 0 255 0 255", "!pixel 17 17 0 255 0 255", "!pixel 40 20 255 0 0 255",
                 "!pixel 8 8 255 0 0 255"});
    // The second rectangle runs from 60 to 68 in a picture 64 wide. One bad rectangle drops the
    // whole list, and the full frame goes up instead.
    QTest::newRow("rectangle past the edge")
        << 64 << false
        << rows({"fill 0 255 0 255", "publish 0,0,8,8 60,0,8,8", "!update", "!taken", "!whole", "!pixel 40 20 0 255 0 255"});
    // The header has room for eight rectangles. The writer stores the first eight but still sets
    // the count to 9, and a count over the limit must lead to a full upload.
    QTest::newRow("nine rectangles")
        << 64 << false
        << rows({"fill 0 255 0 255", "publish 0,0,1,1 0,0,1,1 0,0,1,1 0,0,1,1 0,0,1,1 0,0,1,1 0,0,1,1 0,0,1,1 0,0,1,1",
                 "!update", "!whole", "!pixel 40 20 0 255 0 255"});
    // The writer publishes again while the copy runs and may paint into the frame being
    // copied: the next picture goes up whole, though it names one rectangle.
    QTest::newRow("torn copy is mended")
        << 64 << false
        << rows({"fill 0 255 0 255", "publish 0,0,8,8", "!probe1 fill 0 0 255 255;publish 0,0,1,1", "!update", "!taken",
                 "!rects", "!update", "!taken", "!whole", "!pixel 40 20 0 0 255 255"});
    for (bool es : {false, true}) {
        // 60 pixels take 240 bytes, and whatever the stride has beyond that is filled with 200. A
        // copy that took rows as tightly packed would drift further with each row, so row 31 is
        // checked as well as row 0. Columns 29 and 59 are the last green and the last blue one.
        QTest::addRow("padded stride%s", es ? ", ES" : "")
            << 60 << es
            << rows({"fill 0 255 0 255", "rect 0 0 255 255 30 0 30 32", "pad 200", "publish", "!update", "!taken",
                     "!whole", "!pixel 10 0 0 255 0 255", "!pixel 45 0 0 0 255 255", "!pixel 10 31 0 255 0 255",
                     "!pixel 59 31 0 0 255 255", "!pixel 29 17 0 255 0 255"});
    }
    // The same publish on desktop GL would leave (40, 20) red. On ES one changed rectangle still
    // sends up the full frame, so it turns green.
    QTest::newRow("ES: rectangles go up whole")
        << 64 << true
        << rows({"fill 0 255 0 255", "publish 0,0,8,8", "!update", "!taken", "!whole", "!pixel 40 20 0 255 0 255"});
    // The first update after the remake lets the old block go and takes nothing. The name is
    // opened again only after the retry wait, which the 300 ms step covers, and the texture then
    // takes the new size.
    QTest::newRow("size change")
        << 64 << false
        << rows({"!remake 32 16", "fill 0 0 255 255", "publish", "!update", "!skipped", "!advance 300", "!update", "!taken",
                 "!whole", "!size 32 16", "!pixel 31 15 0 0 255 255"});
    // The two updates come 1916 ms and 2132 ms after the first picture, one on each side of the 2
    // s limit. The count command raises the frame count without publishing, so a page that stands
    // still but keeps counting is live.
    QTest::newRow("stale after 2 s")
        << 64 << false
        << rows({"!stale 0", "!advance 1900", "!update", "!stale 0", "!advance 200", "!update", "!stale 1", "count",
                 "!update", "!stale 0"});
    // Stopping is not final: after the retry wait an update opens the block again and takes the
    // red picture that is still in it, though nothing new was published.
    QTest::newRow("stop turns it transparent")
        << 64 << false << rows({"!stop", "!pixel 5 5 0 0 0 0", "!advance 300", "!update", "!taken", "!pixel 5 5 255 0 0 255"});
}

void TestWebSource::script()
{
    KM_SKIP_UNLESS_GUI();
    QFETCH(int, width);
    QFETCH(bool, es);
    QFETCH(QStringList, script);

    // Declared before the source, so the source is destroyed first, while its context still
    // exists.
    km::test::TestContext gl;
    if (es) {
        const QSurfaceFormat format = Compositor::surfaceFormat(false, true);
        gl.surface = std::make_unique<QOffscreenSurface>();
        gl.surface->setFormat(format);
        gl.surface->create();
        gl.context = std::make_unique<QOpenGLContext>();
        gl.context->setFormat(format);
        QVERIFY(gl.context->create() && gl.context->makeCurrent(gl.surface.get()));
        // A driver may hand out another kind of context than the one asked for, and the ES rows
        // would then prove nothing.
        QVERIFY(gl.context->isOpenGLES());
    } else {
        QVERIFY(gl.make());
    }

    const QString name = freshName();
    FrameMemory maker;
    QString error;
    QVERIFY2(maker.make(name, width, 32, &error), qPrintable(error));
    Writer writer;
    QVERIFY(writer.start());
    // A fill paints only the back frame and a publish swaps the two, so it takes two rounds to
    // make both frames red.
    for (const QByteArray &command : {QByteArray("open ") + name.toUtf8(), QByteArray("fill 255 0 0 255"),
                                      QByteArray("publish"), QByteArray("fill 255 0 0 255"), QByteArray("publish")})
        QCOMPARE(writer.send(command), QByteArray("ok"));

    auto state = std::make_shared<WebSourceState>();
    WebSource source(name, QStringLiteral("test"), state);
    // In nanoseconds. Only the script moves it, so the 250 ms and 2 s limits are tested exactly
    // and without waiting.
    std::int64_t clock = 1'000'000'000'000;
    source.setClock([&clock] { return clock; });
    QVERIFY2(source.open(&error), qPrintable(error));
    // The size passed in is what the wall would like the page to be, handed on through wantWidth.
    // The texture keeps the block's own size, here 64 or 60 wide.
    QVERIFY(source.update(QSize(640, 360)));
    QVERIFY(source.hasNewFrame());
    QCOMPARE(state->frames.load(), std::int64_t(1));
    QCOMPARE(state->wantWidth.load(), 640);

    QStringList probes[2];
    source.setReadProbe([&](int step) {
        const QStringList commands = probes[step];
        // Cleared before sending, so the commands run in one update only. Each send waits for the
        // writer's answer, which means the block has already changed when the update goes on.
        probes[step].clear();
        for (const QString &command : commands)
            QCOMPARE(writer.send(command.toUtf8()), QByteArray("ok"));
    });
    bool lastTaken = false;
    for (const QString &line : std::as_const(script)) {
        const QStringList words = line.split(QLatin1Char(' '));
        const QString verb = words.value(0);
        if (!verb.startsWith(QLatin1Char('!'))) {
            QCOMPARE(writer.send(line.toUtf8()), QByteArray("ok"));
        } else if (verb == QLatin1String("!update")) {
            clock += 16'000'000;
            source.update(QSize(640, 360));
            lastTaken = source.hasNewFrame();
        } else if (verb == QLatin1String("!taken") || verb == QLatin1String("!skipped")) {
            QVERIFY2(lastTaken == (verb == QLatin1String("!taken")), qPrintable(line));
        } else if (verb == QLatin1String("!whole")) {
            QVERIFY(source.lastUpload() == WebSource::Upload::Whole);
        } else if (verb == QLatin1String("!rects")) {
            QVERIFY(source.lastUpload() == WebSource::Upload::Rectangles);
        } else if (verb == QLatin1String("!advance")) {
            clock += words.value(1).toLongLong() * 1'000'000;
        } else if (verb == QLatin1String("!probe0") || verb == QLatin1String("!probe1")) {
            // Only the first space is cut at, so the commands keep their own: "!probe1 fill 0 0
            // 255 255;publish 0,0,1,1" stores "fill 0 0 255 255" and "publish 0,0,1,1" for step 1.
            probes[verb.endsWith(QLatin1Char('1')) ? 1 : 0] = line.section(QLatin1Char(' '), 1).split(QLatin1Char(';'));
        } else if (verb == QLatin1String("!remake")) {
            QVERIFY2(maker.remake(words.value(1).toInt(), words.value(2).toInt(), &error), qPrintable(error));
            // The writer must map the name again, or its commands would not reach the remade
            // block.
            QCOMPARE(writer.send("open " + name.toUtf8()), QByteArray("ok"));
        } else if (verb == QLatin1String("!stale")) {
            QCOMPARE(state->stale.load(), words.value(1) == QLatin1String("1"));
            QCOMPARE(source.isLive(), words.value(1) == QLatin1String("0"));
            QCOMPARE(source.waitingReason(),
                     words.value(1) == QLatin1String("1") ? QStringLiteral("the app is restarting") : QString());
        } else if (verb == QLatin1String("!stop")) {
            // Fetched before the stop, since the source reports texture 0 afterwards.
            const unsigned texture = source.isReady() ? source.texture() : 0;
            source.stop();
            QCOMPARE(source.texture(), 0u);
            QVERIFY(!source.isReady());
            QVERIFY(texture != 0);
            // The texture itself is blank, so a draw that still holds it shows nothing.
            const QImage blank = gl.readTexture(texture, source.size());
            QCOMPARE(blank.pixelColor(5, 5), QColor(0, 0, 0, 0));
        } else if (verb == QLatin1String("!size")) {
            QCOMPARE(source.size(), QSize(words.value(1).toInt(), words.value(2).toInt()));
            QCOMPARE(gl.textureSize(source.texture()), source.size());
        } else if (verb == QLatin1String("!pixel")) {
            if (!source.texture())
                continue; // stopped: nothing to read, checked by !stop
            const QImage image = gl.readTexture(source.texture(), source.size());
            QColor want(words.value(3).toInt(), words.value(4).toInt(), words.value(5).toInt(), words.value(6).toInt());
            QColor seen = image.pixelColor(words.value(1).toInt(), words.value(2).toInt());
            // A pixel painted blue is stored blue byte first, so it reads back here as (255, 0, 0)
            // and becomes (0, 0, 255) after the swap.
            if (es) // stored as the writer's bytes; the sampler's swizzle swaps red and blue back
                seen = QColor(seen.blue(), seen.green(), seen.red(), seen.alpha());
            QVERIFY2(seen == want, qPrintable(line + QStringLiteral(": saw ") + describe(seen)));
        } else {
            // A mistyped step must fail, or its check would silently be left out.
            QFAIL(qPrintable(QStringLiteral("unknown step ") + line));
        }
    }
}

void TestWebSource::invalidHeaderRetriesEvery250ms()
{
    KM_SKIP_UNLESS_GUI();
    km::test::TestContext gl;
    QVERIFY(gl.make());
    const QString name = freshName();
    auto state = std::make_shared<WebSourceState>();
    WebSource source(name, QString(), state);
    std::int64_t clock = 5'000'000'000;
    source.setClock([&clock] { return clock; });
    QString error;
    // Opening succeeds although no block has this name: looking for it is left to update.
    QVERIFY(source.open(&error));
    QVERIFY(!source.update(QSize(64, 32))); // nothing by that name yet

    FrameMemory maker;
    QVERIFY(maker.make(name, 16, 16, &error));
    Writer writer;
    QVERIFY(writer.start());
    QCOMPARE(writer.send("open " + name.toUtf8()), QByteArray("ok"));
    QCOMPARE(writer.send("fill 1 2 3 255"), QByteArray("ok"));
    QCOMPARE(writer.send("publish"), QByteArray("ok"));
    clock += 200'000'000;
    QVERIFY(!source.update(QSize(64, 32))); // 200 ms after the last try: not tried again
    clock += 60'000'000;
    // 260 ms after the failed try, just past the limit.
    QVERIFY(source.update(QSize(64, 32)));

    // Zeroed magic, as a clear or a remake leaves it: let go, keep the picture, and open the
    // name again no sooner than 250 ms after that.
    QCOMPARE(writer.send("set magic 0"), QByteArray("ok"));
    clock += 16'000'000;
    // True means there is a picture to show, not that it is new; hasNewFrame tells that.
    QVERIFY(source.update(QSize(64, 32)));
    QVERIFY(!source.hasNewFrame());
    QVERIFY(source.texture() != 0);
    maker.clear();
    QCOMPARE(writer.send("fill 4 5 6 255"), QByteArray("ok"));
    QCOMPARE(writer.send("publish"), QByteArray("ok"));
    // The wait counts from the update that let the block go: 200 ms is too soon, and the further
    // 60 ms make it 260.
    clock += 200'000'000;
    source.update(QSize(64, 32));
    QVERIFY(!source.hasNewFrame());
    clock += 60'000'000;
    source.update(QSize(64, 32));
    QVERIFY(source.hasNewFrame());
}

void TestWebSource::pageSlot_data()
{
    QTest::addColumn<bool>("es");
    QTest::newRow("desktop") << false;
    QTest::newRow("ES") << true;
}

// On the wall itself: the writer's colours come out as painted, on desktop GL and on ES.
void TestWebSource::pageSlot()
{
    KM_SKIP_UNLESS_GUI();
    QFETCH(bool, es);
    const QString name = freshName();
    FrameMemory maker;
    QString error;
    // The block has the size of the wall, so a point on the wall is the same point in the picture.
    QVERIFY(maker.make(name, 320, 180, &error));
    Writer writer;
    QVERIFY(writer.start());
    QCOMPARE(writer.send("open " + name.toUtf8()), QByteArray("ok"));

    Compositor wall;
    CompositorSetup setup;
    setup.glEs = es;
    QVERIFY2(km::test::startWall(wall, QSize(320, 180), setup, &error), qPrintable(error));
    wall.setLayerLooks({km::test::shownLook()});
    auto state = std::make_shared<WebSourceState>();
    LayerCommand command;
    command.kind = LayerCommand::Factory;
    // The wall makes the source itself. The lambda holds its own copy of the name and a share of
    // the state, through which the test can still see the source's counts.
    command.spec.factory = [name, state] { return std::make_unique<WebSource>(name, QStringLiteral("page"), state); };
    wall.setLayer(command);
    // Nothing has been published yet, so this shows the layer is in place and waiting before the
    // first picture arrives.
    QTRY_COMPARE(wall.layerStatus(0).waiting, QStringLiteral("the app is restarting"));

    QColor last;
    QCOMPARE(writer.send("fill 255 0 0 255"), QByteArray("ok"));
    QCOMPARE(writer.send("publish"), QByteArray("ok"));
    QVERIFY2(km::test::waitForPixel(wall, QPoint(20, 20), QColor(255, 0, 0), 8000, &last), qPrintable(describe(last)));
    // Uneven channels reveal a red and blue swap: (60, 200, 10) would be 50 off in two channels,
    // far beyond the 12 that waitForPixel allows.
    QCOMPARE(writer.send("fill 10 200 60 255"), QByteArray("ok"));
    QCOMPARE(writer.send("rect 0 0 255 255 160 90 160 90"), QByteArray("ok"));
    QCOMPARE(writer.send("publish"), QByteArray("ok"));
    QVERIFY2(km::test::waitForPixel(wall, QPoint(20, 20), QColor(10, 200, 60), 8000, &last), qPrintable(describe(last)));
    // Blue fills only the lower right quarter, so a picture turned upside down would show green
    // here.
    QVERIFY2(km::test::waitForPixel(wall, QPoint(300, 170), QColor(0, 0, 255), 8000, &last), qPrintable(describe(last)));
    QTRY_COMPARE(wall.layerStatus(0).waiting, QString());
    QVERIFY(state->frames.load() >= 2);
    QVERIFY(state->lastFrameAt.load() > 0);
}

// The class with Q_OBJECT is defined in a .cpp file, so the code moc generates for it has to be
// included after it.
KM_TEST(TestWebSource, "tst_websource")
#include "tst_websource.moc"
