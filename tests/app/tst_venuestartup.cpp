/*
 * Starts the player as a separate process against a temporary configuration folder and checks its
 * exit code, the lines it prints on stderr, the book left on disk and the light levels it sends.
 * Each test first writes a book into a Machine, then starts the player with that machine's
 * environment, so the book is in place before start-up. The wire test also runs a capture script
 * around the player in one network namespace and decodes the capture file once both have ended. It
 * relies on initTestCase having looked for tshark and probed for namespaces, and skips when either
 * is lacking.
 */
#include "kmtest.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace km::test;

// Tonight's venue from the machine's book at start-up, with the real player on the demo show:
// the lines it prints, and what reaches the wire over Art-Net, decoded by tshark inside a
// network namespace of the test's own.
class TestVenueStartup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void tonightIsSaid();
    // Qt Test pairs this with the test of the same name by the _data suffix and runs that test
    // once per row.
    void wireCarriesTonightsRoom_data();
    void wireCarriesTonightsRoom();
    void brokenBookIsKeptAside();
    void libraryModelAfterARestart();

private:
    int loopbackLine();
    QString m_tshark;
    // Stays false unless the probe in initTestCase both finished and exited with 0.
    bool m_namespaces = false;
};

namespace {

// The folder name has spaces in it, so it must travel as one argument through every command built
// here.
const QString kDemoName = QStringLiteral("Demo Night at The Anchor");
QString demoFolder() { return sourceDir() + QStringLiteral("/demo/") + kDemoName; }

// Skipping empty parts keeps the final newline of the output from adding an empty last entry.
QStringList lines(const QByteArray &text) { return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

// Keeps the order and the prefix, so callers compare whole lines and a line that is missing, extra
// or out of place fails.
QStringList startingWith(const QByteArray &text, const QString &prefix)
{
    QStringList out;
    for (const QString &line : lines(text))
        if (line.startsWith(prefix))
            out << line;
    return out;
}

// Creates the parent folders first, since opening a file for writing does not. A short write
// counts as failure, and the file is closed on return, before a player is started.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A missing file reads as empty, which cannot equal the non-empty books it is compared with.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The demo in a room where the first back par is an RGBW par, the fourth is missing, the first
// front par sits on universe 2 at 101, a second singer spot follows the first at universe 2,
// address 201, and the left mover hangs at 5 m.
const QByteArray kTonightsRoom = R"({
  "format": "kelmarra.venues", "version": 1, "tonight": "anchor-late",
  "venues": [{
    "venue_id": "anchor-late", "name": "The Anchor, late show",
    "fixtures": [
      {"rig_id": "the-anchor", "fixture_id": "par-back-1", "profile_id": "par-rgbw-6ch"},
      {"rig_id": "the-anchor", "fixture_id": "par-back-4", "absent": true},
      {"rig_id": "the-anchor", "fixture_id": "par-front-1", "universe": 2, "address": 101},
      {"rig_id": "the-anchor", "fixture_id": "mover-l",
       "pose": {"x": 0.3, "y": 0.85, "height_m": 5, "hung": true, "calibrated": "3-point"}}
    ],
    "clones": [{"rig_id": "the-anchor", "of": "spot-foh", "fixture_id": "spot-foh-2", "universe": 2, "address": 201}]
  }]
})";

// Cut off inside the first venue, with the list and both objects still open.
const QByteArray kBrokenBook = "{\"format\": \"kelmarra.venues\", \"venues\": [ {\"venue_id\": \"club\"";

// Compared whole and in this order by two tests. The front par that only changes address has no
// line here.
const QStringList kTonightLines {
    QStringLiteral("tonight: RGB par, back truss 1: a LED Par RGBW, 6-channel mode tonight"),
    QStringLiteral("tonight: RGB par, back truss 4: not here tonight"),
    QStringLiteral("tonight: Singer spot, front of house (extra) follows Singer spot, front of house tonight"),
    QStringLiteral("tonight: 7 aims re-pointed for the calibrated heads"),
};

// A machine of its own: a configuration folder holding the book, and no display.
struct Machine {
    // Must stay the first member: config is built from it, and book and environment from config,
    // in declaration order. The folder and everything in it go when the Machine does.
    QTemporaryDir dir;
    QString config = dir.filePath(QStringLiteral("config"));
    QString book = config + QStringLiteral("/Kelmarra/kelmarra-player/venues.json");
    QStringList environment {QStringLiteral("XDG_CONFIG_HOME=") + config, QStringLiteral("DISPLAY"),
                             QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("QT_QPA_PLATFORM")};
};

// The defaults describe a failure, so a Run nobody filled in cannot pass for a good one.
struct Run {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// command run by `unshare -rn` under the environment, loopback brought up first.
Run inOwnNetwork(const QStringList &command, const QStringList &environment, int timeoutMs)
{
    // With sh -c, the first word after the script becomes $0 and the rest $@, so the quoted exec
    // passes the command on without splitting arguments at spaces. A new network namespace starts
    // with loopback down; if it cannot be brought up, the command is not run and the exit code is
    // non-zero. exec makes the command's own exit code the one returned. Each call gets a fresh
    // namespace, so processes that must hear each other have to share one call.
    const ProcessResult result = runCommand(QStringList {QStringLiteral("unshare"), QStringLiteral("-rn"),
                                                         QStringLiteral("sh"), QStringLiteral("-c"),
                                                         QStringLiteral("ip link set lo up && exec \"$0\" \"$@\"")}
                                                + command,
                                            environment, timeoutMs);
    Run run;
    // Says nothing about success: a command that exits with 1 has still finished, so callers check
    // exitCode as well.
    run.finished = result.notRun.isEmpty() && !result.crashed;
    run.exitCode = result.exitCode;
    run.out = result.out;
    run.err = result.err;
    return run;
}

// One ArtDmx packet as tshark decodes it: the universe as the show counts it (Port-Address + 1)
// and the slots.
struct WireFrame {
    int universe = 0;
    QByteArray data;
};

// Appends one frame per decoded packet in capture order. On false, tshark failed or the capture
// held no matching packet.
bool decodeCapture(const QString &tshark, const QString &capture, QList<WireFrame> *frames, QString *error)
{
    QProcess process;
    process.start(tshark, {QStringLiteral("-r"), capture, QStringLiteral("-Y"), QStringLiteral("artnet.output"),
                           QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                           QStringLiteral("artnet.output.universe"), QStringLiteral("-e"),
                           QStringLiteral("artnet.output.length"), QStringLiteral("-e"), QStringLiteral("udp.payload")});
    // False from the wait covers both a tshark that did not start and one still running after two
    // minutes.
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        *error = QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    constexpr int kArtDmxHeader = 18; // the slots follow it
    for (const QString &line : lines(process.readAllStandardOutput())) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() != 3)
            continue;
        WireFrame frame;
        // Port-Address 0 on the wire becomes universe 1, matching the numbers in the book.
        frame.universe = fields.at(0).toInt() + 1;
        // The payload is the whole packet in hex, so the header is cut off and the length field
        // bounds the rest: for 512 slots, bytes 18 to 529.
        frame.data = QByteArray::fromHex(fields.at(2).toLatin1()).mid(kArtDmxHeader, fields.at(1).toInt());
        frames->append(frame);
    }
    // An empty capture is an error, since otherwise every check that something never lit would
    // hold for want of data.
    if (frames->isEmpty())
        *error = QStringLiteral("no ArtDmx packet in the capture");
    return !frames->isEmpty();
}

// Slots first..first+count-1 (counted from 1) of a frame.
QByteArray slotsAt(const WireFrame &frame, int first, int count) { return frame.data.mid(first - 1, count); }

// True if at least one byte is non-zero. An empty range counts as dark, because 0 zeros equals
// size 0.
bool lit(const QByteArray &bytes) { return bytes.count('\0') != bytes.size(); }

} // namespace

void TestVenueStartup::initTestCase()
{
    m_tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    // Runs a command that does nothing, so a failure here can only come from making the namespace
    // or raising loopback.
    const Run probe = inOwnNetwork({QStringLiteral("true")}, {}, 10000);
    m_namespaces = probe.finished && probe.exitCode == 0;
}

// Asks the player for its own numbering, inside a namespace like the one the wire test uses,
// because the host's interfaces could be numbered differently. Returns -1 if the listing failed or
// has no such line.
int TestVenueStartup::loopbackLine()
{
    const Run listing = inOwnNetwork({playerPath(), demoFolder(), QStringLiteral("--list")}, {}, 30000);
    static const QRegularExpression line(QStringLiteral("^  line (\\d+)  127\\.0\\.0\\.1$"));
    // Tracks the section being read. An unindented line other than the Art-Net heading ends it, so
    // a loopback line listed under another heading is not taken.
    bool inArtNet = false;
    for (const QString &text : lines(listing.out)) {
        if (text == QLatin1String("Art-Net lines:"))
            inArtNet = true;
        else if (!text.startsWith(QLatin1Char(' ')))
            inArtNet = false;
        else if (inArtNet && line.match(text).hasMatch())
            return line.match(text).captured(1).toInt();
    }
    return -1;
}

void TestVenueStartup::tonightIsSaid()
{
    Machine m;
    QVERIFY(writeFile(m.book, kTonightsRoom));
    const ProcessResult run = runPlayer({QStringLiteral("--ui"), demoFolder(), QStringLiteral("--exit-after"),
                                         QStringLiteral("1000")},
                                        m.environment);
    KM_SKIP_UNLESS_RUN(run);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(startingWith(run.err, QStringLiteral("tonight: ")), kTonightLines);
    // Lines with this prefix are where a book that does not parse is reported, so none may appear
    // for a good one.
    QCOMPARE(startingWith(run.err, QStringLiteral("venues: ")), QStringList());
    QCOMPARE(readFile(m.book), kTonightsRoom); // read, never written back at start

    // Headless, the book is not read and the show plays as written.
    const ProcessResult headless = runPlayer({demoFolder(), QStringLiteral("--exit-after"), QStringLiteral("300")},
                                             m.environment);
    // The same machine and book are used again, so the silence comes from leaving out --ui and not
    // from a missing book.
    QCOMPARE(headless.exitCode, 0);
    QCOMPARE(startingWith(headless.err, QStringLiteral("tonight: ")), QStringList());
    QCOMPARE(startingWith(headless.err, QStringLiteral("venues: ")), QStringList());
}

void TestVenueStartup::wireCarriesTonightsRoom_data()
{
    QTest::addColumn<bool>("screens");
    QTest::addColumn<QByteArray>("book");
    QTest::addColumn<bool>("roomApplied");
    // The second row differs from this one only in the mode and the third only in the book, so
    // each isolates one reason for the room not being applied.
    QTest::newRow("screens mode: tonight's room") << true << kTonightsRoom << true;
    QTest::newRow("headless: the show as written") << false << kTonightsRoom << false;
    QTest::newRow("a book that does not parse: the show as written") << true << kBrokenBook << false;
}

void TestVenueStartup::wireCarriesTonightsRoom()
{
    QFETCH(bool, screens);
    QFETCH(QByteArray, book);
    QFETCH(bool, roomApplied);
    if (!m_namespaces)
        QSKIP("no network namespace with loopback up can be made here (unshare -rn)");
    if (m_tshark.isEmpty())
        QSKIP("tshark is not installed");
    const int line = loopbackLine();
    QVERIFY2(line >= 0, "the player lists no loopback line inside the namespace");

    Machine m;
    QVERIFY(writeFile(m.book, book));
    // Lives in the machine's folder, so it has to be decoded before m goes out of scope.
    const QString capture = m.dir.filePath(QStringLiteral("artnet.pcap"));
    QStringList player {playerPath()};
    if (screens)
        player << QStringLiteral("--ui");
    player << demoFolder() << QStringLiteral("--output") << QStringLiteral("artnet") << QStringLiteral("--line")
           << QString::number(line) << QStringLiteral("--output-ip") << QStringLiteral("127.0.0.2")
           << QStringLiteral("--song") << QStringLiteral("2") << QStringLiteral("--autoplay")
           << QStringLiteral("--exit-after") << QStringLiteral("3000");
    // The script receives the capture path first and then the full player command as its remaining
    // arguments.
    const Run run = inOwnNetwork(QStringList {QStringLiteral("sh"), sourceDir() + QStringLiteral("/tests/peers/artnet_capture.sh"),
                                              capture} + player,
                                 m.environment, 180000);
    QVERIFY2(run.finished, run.err.constData());
    // Only exit code 91 together with a permission message skips the test; 91 for another reason
    // falls through to the failure below.
    if (run.exitCode == 91 && run.err.toLower().contains("permission"))
        QSKIP(qPrintable(QStringLiteral("tshark may not capture here: ") + QString::fromLocal8Bit(run.err).trimmed()));
    QVERIFY2(run.exitCode == 0, qPrintable(QStringLiteral("exit %1\n%2").arg(run.exitCode).arg(QString::fromLocal8Bit(run.err))));
    QCOMPARE(startingWith(run.err, QStringLiteral("tonight: ")), roomApplied ? kTonightLines : QStringList());

    QList<WireFrame> frames;
    QString error;
    QVERIFY2(decodeCapture(m_tshark, capture, &frames, &error), qPrintable(error));

    // The second song opens with a wash that lights the pars and the singer spot (the first
    // opens with both dark). Universe 1: the first back par (address 11) and the first front par (31); universe 2: the
    // singer spot (1), the moved front par (101) and the extra spot (201).
    bool backParLit = false, frontParHomeLit = false, frontParMovedLit = false, extraLit = false, spotLit = false;
    bool absentParLit = false;
    int extraMismatches = 0;
    QSet<int> universes;
    // The flags gather over the whole run: one lit frame sets them, and a flag still false means
    // dark in every captured frame.
    for (const WireFrame &frame : std::as_const(frames)) {
        // Full frames also guarantee that the slots read below exist, so dark means zeros and not
        // missing data.
        QCOMPARE(frame.data.size(), 512);
        universes.insert(frame.universe);
        if (frame.universe == 1) {
            backParLit |= lit(slotsAt(frame, 11, 3));
            absentParLit |= lit(slotsAt(frame, 20, 3));
            frontParHomeLit |= lit(slotsAt(frame, 31, 6));
        } else if (frame.universe == 2) {
            spotLit |= lit(slotsAt(frame, 1, 5));
            frontParMovedLit |= lit(slotsAt(frame, 101, 6));
            extraLit |= lit(slotsAt(frame, 201, 5));
            // Both ranges come from the same packet, so timing between packets cannot cause a
            // mismatch.
            extraMismatches += slotsAt(frame, 201, 5) == slotsAt(frame, 1, 5) ? 0 : 1;
        }
    }
    // An exact match: a universe that is missing fails, and so does one beyond these two.
    QCOMPARE(universes, (QSet<int> {1, 2}));
    // This and the spot check hold in every row. They show that light was being sent, which gives
    // the checks for darkness their meaning.
    QVERIFY(backParLit);
    QVERIFY2(spotLit, "the singer spot never lit in the run: nothing to follow");
    if (roomApplied) {
        QVERIFY2(frontParMovedLit, "the moved front par never lit universe 2 from slot 101");
        QVERIFY2(!frontParHomeLit, "the moved front par still lit its written address");
        QVERIFY2(!absentParLit, "the absent par was sent light");
        QVERIFY2(extraLit, "the extra spot never lit at its address");
        // As the spot is known to have lit, zero mismatches cannot come from two ranges that were
        // dark throughout.
        QCOMPARE(extraMismatches, 0); // it follows the spot frame by frame
    } else {
        // The mirror image: the written addresses light, and the ones only the book mentions stay
        // dark.
        QVERIFY(frontParHomeLit);
        QVERIFY(absentParLit);
        QVERIFY(!frontParMovedLit);
        QVERIFY(!extraLit);
    }
}

// A book that does not parse is said, kept byte for byte beside it, and the show plays as written.
void TestVenueStartup::brokenBookIsKeptAside()
{
    Machine m;
    QVERIFY(writeFile(m.book, kBrokenBook));
    const ProcessResult run = runPlayer({QStringLiteral("--ui"), demoFolder(), QStringLiteral("--exit-after"),
                                         QStringLiteral("500")},
                                        m.environment);
    KM_SKIP_UNLESS_RUN(run);
    // An unreadable book must not stop the player from starting or ending normally.
    QCOMPARE(run.exitCode, 0);
    // At least one line must match and carry some text after the colon; other lines with this
    // prefix are allowed.
    const QStringList said = startingWith(run.err, QStringLiteral("venues: "));
    QVERIFY2(!said.filter(QRegularExpression(QStringLiteral("^venues: venues\\.json did not parse: .+"))).isEmpty(),
             run.err.constData());
    // The suffix goes after the full name, giving venues.json.broken.
    QCOMPARE(readFile(m.book + QStringLiteral(".broken")), kBrokenBook);
    QCOMPARE(startingWith(run.err, QStringLiteral("tonight: ")), QStringList());
}

// A swap to a model only the shipped fixture library has plays that model from the first run
// on, not the show's own with the wrong channel layout.
void TestVenueStartup::libraryModelAfterARestart()
{
    Machine m;
    const QString program = m.dir.filePath(QStringLiteral("bin/kelmarra-player"));
    QVERIFY(QDir().mkpath(QFileInfo(program).path()));
    // The player is copied so that a catalogue can be put beside it without touching the build's
    // own folder. The bin folder is made first because QFile::copy does not create it.
    QVERIFY(QFile::copy(playerPath(), program));
    QVERIFY(writeFile(QFileInfo(program).path() + QStringLiteral("/fixtures_catalog.json"),
                      R"({"format":"ostrabell.fixture_catalog","content_sha256":"s1","profiles":[
                         {"profile_id":"house-par-7","name":"House Par 7ch","manufacturer":"Acme",
                          "channels":["dim","red","green","blue","white","amber","strobe"]}]})"));
    // Has no format or version field, unlike the other well-formed book, and must still be
    // accepted. It names the model by id only.
    QVERIFY(writeFile(m.book, R"({"tonight":"house","venues":[{"venue_id":"house","fixtures":[
        {"rig_id":"the-anchor","fixture_id":"par-back-1","profile_id":"house-par-7"}]}]})"));
    const ProcessResult run = runPlayerAt(program, m.dir.path(),
                                          {QStringLiteral("--ui"), demoFolder(), QStringLiteral("--exit-after"),
                                           QStringLiteral("300")},
                                          m.environment);
    QCOMPARE(run.exitCode, 0);
    // The words "House Par 7ch" stand only in the catalogue written above, so this line shows that
    // the id was looked up there. One changed fixture gives exactly one line.
    QCOMPARE(startingWith(run.err, QStringLiteral("tonight: ")),
             QStringList {QStringLiteral("tonight: RGB par, back truss 1: a House Par 7ch tonight")});
}

KM_TEST(TestVenueStartup, "tst_venuestartup")
#include "tst_venuestartup.moc"

