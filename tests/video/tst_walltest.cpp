// The wall test: its film as ffmpeg reads it, a whole run to PASS on a real wall, a tap and a
// second press during a run, a folder that cannot be written, and no film left behind.

#include "walltest.h"

#include "video/walltest.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace km;

namespace {

// The label becomes part of the reported text: the expected lines "wrote a 4 s Motion JPEG film"
// and "640 x 360 Motion JPEG decoded" quote it, so changing it here breaks those patterns.
WallTestFilm motionJpeg() { return WallTestFilm {QStringLiteral("mjpeg"), QStringLiteral("Motion JPEG"), &writeWallTestFilm}; }

// The description is quoted back in the "up in a window on this screen" line that the full run
// matches.
WallTestPlace windowIn(const QString &folder)
{
    return WallTestPlace {folder, QStringLiteral("in a window on this screen"), -1, true};
}

// Returns an empty string on success and otherwise the reason, which the callers hand to QSKIP.
// The output is stored only on success, so on failure the caller's array keeps what it held.
QString runTool(const QString &tool, const QStringList &arguments, QByteArray *out)
{
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        return QStringLiteral("%1 is not installed").arg(tool);
    QProcess process;
    process.start(program, arguments);
    // The wait is false when the program did not start as well as when 60 s run out, so the exit
    // code is consulted only for a process that has ended.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("%1 failed: %2").arg(tool, QString::fromLocal8Bit(process.readAllStandardError()));
    *out = process.readAllStandardOutput();
    return QString();
}

// Finds the wall by its title among the visible top-level windows, and returns null when there is
// none. The title must match the product's exactly.
QWindow *wallWindow()
{
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (window->isVisible() && window->title() == QStringLiteral("Kelmarra Video"))
            return window;
    return nullptr;
}

} // namespace

// Qt Test runs the private slots as tests, except that the one ending in _data supplies the rows
// for the slot it is named after. Q_OBJECT in a .cpp file is why the .moc file is included at the
// end.
class TestWallTest : public QObject {
    Q_OBJECT
private slots:
    void filmHasItsFramesAndMovingBlock_data();
    void filmHasItsFramesAndMovingBlock();
    void runPassesAndLeavesNoFilm();
    void tapStopsItAndSecondPressIsRefused();
    void unwritableFolderSaysWhy();
};

// Frames count from 0, so 99 is the last of 100. The positions follow a straight line cut to whole
// pixels: 568 * 50 / 99 is 286.9, giving 286 for the middle row.
void TestWallTest::filmHasItsFramesAndMovingBlock_data()
{
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("blockX");
    QTest::newRow("first") << 0 << 0;
    QTest::newRow("middle") << 50 << 286;
    QTest::newRow("last") << 99 << 568;
}

void TestWallTest::filmHasItsFramesAndMovingBlock()
{
    QFETCH(int, frame);
    QFETCH(int, blockX);
    QTemporaryDir dir;
    const QString film = dir.filePath(QStringLiteral("film.mjpeg"));
    QString error;
    QVERIFY2(writeWallTestFilm(film, 4, &error), qPrintable(error));

    QByteArray probe;
    // With -count_frames ffprobe decodes the whole stream, so the last number is the count of
    // frames really read and not a figure taken from a header.
    QString why = runTool(QStringLiteral("ffprobe"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                           QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                           QStringLiteral("stream=codec_name,width,height,nb_read_frames"), QStringLiteral("-of"),
                           QStringLiteral("csv=p=0"), film},
                          &probe);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QCOMPARE(QString::fromLatin1(probe).trimmed(), QStringLiteral("mjpeg,640,360,100"));

    // The block's row, 40 rows into it, as ffmpeg decodes that frame.
    QByteArray raw;
    // The comma inside eq() is escaped because a bare one would end the filter. The crop keeps two
    // full-width rows from row 160, and the final "-" sends the pixels to standard output, where
    // runTool collects them.
    why = runTool(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), film, QStringLiteral("-vf"),
                   QStringLiteral("select=eq(n\\,%1),format=rgb24,crop=640:2:0:160").arg(frame), QStringLiteral("-frames:v"),
                   QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                   QStringLiteral("rgb24"), QStringLiteral("-")},
                  &raw);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    // Two rows of 640 pixels at 3 bytes each make 3840 bytes. Checking this first keeps the scan
    // below inside the buffer.
    QCOMPARE(raw.size(), 640 * 3 * 2);
    int first = -1;
    for (int x = 0; x < 640 && first < 0; ++x) {
        const auto *rgb = reinterpret_cast<const uchar *>(raw.constData()) + 3 * x;
        // JPEG is lossy, so the orange is matched with some slack: red from 231, green 116 to 164,
        // blue up to 30. The first match from the left is the block's left edge.
        if (qAbs(rgb[0] - 255) <= 24 && qAbs(rgb[1] - 140) <= 24 && rgb[2] <= 30)
            first = x;
    }
    // Two pixels of slack allow for an edge blurred by the coding; the middle row accepts 284 to
    // 288.
    QVERIFY2(qAbs(first - blockX) <= 2, qPrintable(QString::number(first)));
}

void TestWallTest::runPassesAndLeavesNoFilm()
{
    KM_SKIP_UNLESS_GUI();
    QTemporaryDir dir;
    // Someone else's link under the film's plain name in the shared folder: the film goes into
    // a private folder of its own, and what the link points at stays as it was.
    const QString victim = dir.filePath(QStringLiteral("victim"));
    QFile keep(victim);
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.write("keep");
    keep.close();
    QVERIFY(QFile::link(victim, dir.filePath(QStringLiteral("wall-test.mjpeg"))));
    WallTest test;
    QStringList lines;
    int done = 0;
    QVERIFY(test.start(windowIn(dir.path()), motionJpeg(), [&lines](const QString &line) { lines << line; },
                       [&done] { ++done; }));
    // The wait keeps the event loop turning, so the run can go on while the test waits for its
    // done callback.
    QTRY_COMPARE_WITH_TIMEOUT(done, 1, 30000);
    const QString all = lines.join(QLatin1Char('\n'));
    // value() gives an empty string past the end of the list, so a report that is too short fails
    // the comparison here instead of stopping the program.
    QCOMPARE(lines.value(0), QStringLiteral("wall test: button pressed"));
    QVERIFY2(QRegularExpression(QStringLiteral("^wall test: wrote a 4 s Motion JPEG film in \\d+ ms$")).match(lines.value(1)).hasMatch(),
             qPrintable(all));
    QVERIFY2(QRegularExpression(QStringLiteral("^wall test: up in a window on this screen \\(OpenGL [^)]+\\); colour bars, a "
                                               "moving block and a counter for 6 s - tap the picture to stop it$"))
                 .match(lines.value(2))
                 .hasMatch(),
             qPrintable(all));
    // Taken from the end of the list, so further lines may come between the start of the run and
    // its figures.
    QVERIFY2(QRegularExpression(QStringLiteral("^wall test: \\d+ frames in \\d+ ms \\(\\d+\\.\\d/s\\), \\d+ late; per frame: "
                                               "sources \\d+\\.\\d\\d ms, compositing \\d+\\.\\d\\d ms, present \\d+\\.\\d\\d ms$"))
                 .match(lines.value(lines.size() - 2))
                 .hasMatch(),
             qPrintable(all));
    QVERIFY2(QRegularExpression(QStringLiteral("^wall test: PASS, 640 x 360 Motion JPEG decoded and \\d+ frames reached the wall$"))
                 .match(lines.last())
                 .hasMatch(),
             qPrintable(all));
    QVERIFY(!test.isRunning());
    // The list is exact and includes hidden entries, so a private folder left behind under any
    // name fails it. It is sorted by name, which puts the file before the link.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             (QStringList {QStringLiteral("victim"), QStringLiteral("wall-test.mjpeg")}));
    QVERIFY(keep.open(QIODevice::ReadOnly));
    QCOMPARE(keep.readAll(), QByteArray("keep"));
}

void TestWallTest::tapStopsItAndSecondPressIsRefused()
{
    KM_SKIP_UNLESS_GUI();
    QTemporaryDir dir;
    WallTest test;
    QStringList first;
    QStringList second;
    int firstDone = 0;
    int secondDone = 0;
    QVERIFY(test.start(windowIn(dir.path()), motionJpeg(), [&first](const QString &line) { first << line; },
                       [&firstDone] { ++firstDone; }));
    // A second press while it runs is refused; the run goes on and reports to the second caller.
    QVERIFY(!test.start(windowIn(dir.path()), motionJpeg(), [&second](const QString &line) { second << line; },
                        [&secondDone] { ++secondDone; }));
    // Compared with no wait in between, so both lines must have been delivered before start()
    // returned.
    QCOMPARE(second, (QStringList {QStringLiteral("wall test: button pressed"), QStringLiteral("wall test: already running")}));
    QVERIFY(test.isRunning());

    // Gives the wall time to appear, and sets the lower bound for the elapsed time checked below.
    QTest::qWait(2000);
    QWindow *window = wallWindow();
    QVERIFY(window);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTRY_COMPARE_WITH_TIMEOUT(secondDone, 1, 30000);
    // The second caller took over the reporting, so the first one's done callback must stay silent
    // even at the end.
    QCOMPARE(firstDone, 0);
    const QRegularExpression stopped(QStringLiteral("^wall test: stopped after (\\d+) ms; the numbers above are for that much of the run$"));
    const QRegularExpressionMatch match = stopped.match(second.last());
    QVERIFY2(match.hasMatch(), qPrintable(second.join(QLatin1Char('\n'))));
    const int ms = match.captured(1).toInt();
    QVERIFY2(ms >= 1900 && ms < 15000, qPrintable(QString::number(ms)));
    // A stopped run gives no verdict, neither PASS nor FAIL.
    QVERIFY(second.filter(QStringLiteral("PASS")).isEmpty() && second.filter(QStringLiteral("FAIL")).isEmpty());
    QVERIFY(!test.isRunning());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void TestWallTest::unwritableFolderSaysWhy()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("plain"));
    QFile plain(file);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    WallTest test;
    QStringList lines;
    int done = 0;
    // A path beneath a plain file cannot be created by any user, whereas a folder with its write
    // permission removed would still let root in.
    const QString folder = file + QStringLiteral("/sub");
    // The failure is reported before start() returns false, and done is not called because no run
    // began.
    QVERIFY(!test.start(windowIn(folder), motionJpeg(), [&lines](const QString &line) { lines << line; }, [&done] { ++done; }));
    QCOMPARE(lines, (QStringList {QStringLiteral("wall test: button pressed"),
                                  QStringLiteral("wall test: could not write the test film: could not write %1/wall-test.mjpeg")
                                      .arg(folder)}));
    QCOMPARE(done, 0);
    // This test also runs without a GUI, so that is asked first and the window list is read only
    // when there is one.
    QVERIFY(!km::test::haveGui() || !wallWindow());
    QVERIFY(!test.isRunning());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {QStringLiteral("plain")});
}

KM_TEST(TestWallTest, "tst_walltest")
#include "tst_walltest.moc"
