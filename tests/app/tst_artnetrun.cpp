#include "kmtest.h"
#include "testfiles.h"

#include "engine/channelvalues.h"
#include "engine/cuecompiler.h"
#include "engine/cuetimeline.h"
#include "engine/frames.h"
#include "show/loadshow.h"
#include "show/showindex.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace km::test;

// The real player sending the demo show over Art-Net, each run in a network namespace of its
// own where only loopback exists: what reaches the wire is captured with tshark and held
// against the cue compiler's own renders, and a firewall that refuses every send must bring
// the player's warning.
class TestArtNetRun : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void demoShowReachesTheWire();
    void refusedSendsWarnOnce();
    void screensRunSendsTheSamePayloads();
    void endsDark_data();
    void endsDark();
    // The same with the screens up on a display of the row's own (display_gone.sh), mostly
    // taken away under the player. A test case of its own: each row starts a display as well
    // as the player, and with the rows above they outlast one case's time on a loaded machine.
    void endsDarkWithItsScreens_data();
    void endsDarkWithItsScreens() { endsDark(); }

private:
    int loopbackLine();

    // The ArtDmx packets of one demo run with the arguments added, per universe, in order.
    bool captureArtDmx(int line, const QStringList &extra, QHash<int, QList<QByteArray>> *packets);

    QString tshark;
    QString iptables;
};

namespace {

constexpr int kTickMs = 25; // the player's default 40 frames a second
constexpr int kRunMs = 3000;
const char kWarning[] =
    "Art-Net: nothing is leaving this machine. The system is refusing every send: on a Mac allow Kelmarra "
    "under System Settings > Privacy & Security > Local Network; otherwise check the network connection "
    "and any firewall.";

QString demoFolder() { return sourceDir() + QStringLiteral("/demo/Demo Night at The Anchor"); }

// The player playing the demo over Art-Net from line to the node at 127.0.0.2 until exitAfterMs.
QStringList demoOverArtNet(int line, int exitAfterMs)
{
    return {playerPath(), demoFolder(), QStringLiteral("--output"), QStringLiteral("artnet"),
            QStringLiteral("--line"), QString::number(line), QStringLiteral("--output-ip"),
            QStringLiteral("127.0.0.2"), QStringLiteral("--autoplay"), QStringLiteral("--exit-after"),
            QString::number(exitAfterMs)};
}

QStringList lines(const QByteArray &text) { return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

// The arguments for unshare that run command in a new network namespace, once loopback is up
// and the setup commands (shell text, may be empty) have succeeded.
QStringList inOwnNetwork(const QString &setup, const QStringList &command)
{
    QString script = QStringLiteral("ip link set lo up");
    if (!setup.isEmpty())
        script += QStringLiteral(" && ") + setup;
    script += QStringLiteral(" && exec \"$0\" \"$@\"");
    return QStringList {QStringLiteral("-rn"), QStringLiteral("sh"), QStringLiteral("-c"), script} + command;
}

struct Run {
    int exitCode = -1;
    bool finished = false;
    QByteArray out;
    QByteArray err;
};

Run runUnshare(const QStringList &arguments, int timeoutMs)
{
    const ProcessResult result = runCommand(QStringList {QStringLiteral("unshare")} + arguments, {}, timeoutMs);
    Run run;
    run.finished = result.notRun.isEmpty() && !result.crashed;
    run.exitCode = result.exitCode;
    run.out = result.out;
    run.err = result.err;
    return run;
}

quint32 le32(const uchar *p) { return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24; }
quint16 be16(const uchar *p) { return quint16(p[0] << 8 | p[1]); }

struct Datagram {
    double ms = 0; // capture time
    quint32 destination = 0; // IPv4, host order
    QByteArray payload;
};

// The UDP payloads of an IPv4 capture in classic pcap form, as tshark writes it with -F pcap.
bool readPcap(const QString &path, QList<Datagram> &datagrams, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray all = file.readAll();
    const auto *bytes = reinterpret_cast<const uchar *>(all.constData());
    if (all.size() < 24) {
        *error = QStringLiteral("no pcap header");
        return false;
    }
    const quint32 magic = le32(bytes);
    double fractionMs = 0;
    if (magic == 0xa1b2c3d4)
        fractionMs = 1e-3;
    else if (magic == 0xa1b23c4d)
        fractionMs = 1e-6;
    else {
        *error = QStringLiteral("not a little-endian pcap file (magic %1)").arg(magic, 8, 16);
        return false;
    }
    // Bytes in front of the IPv4 header, by link type: Ethernet (loopback on Linux), cooked v1, v2, raw.
    const quint32 linkType = le32(bytes + 20);
    int linkHeader = -1;
    switch (linkType) {
    case 1: linkHeader = 14; break;
    case 113: linkHeader = 16; break;
    case 276: linkHeader = 20; break;
    case 101: linkHeader = 0; break;
    default:
        *error = QStringLiteral("unexpected link type %1").arg(linkType);
        return false;
    }
    qsizetype at = 24;
    while (at + 16 <= all.size()) {
        const double ms = double(le32(bytes + at)) * 1000.0 + double(le32(bytes + at + 4)) * fractionMs;
        const quint32 length = le32(bytes + at + 8);
        at += 16;
        if (at + qsizetype(length) > all.size()) {
            *error = QStringLiteral("the capture ends inside a packet");
            return false;
        }
        const uchar *packet = bytes + at;
        at += length;
        if (int(length) < linkHeader + 20)
            continue;
        const uchar *ip = packet + linkHeader;
        const int ipHeader = (ip[0] & 0x0F) * 4;
        if ((ip[0] >> 4) != 4 || ip[9] != 17 || int(length) < linkHeader + ipHeader + 8)
            continue;
        const uchar *udp = ip + ipHeader;
        const int payload = int(be16(udp + 4)) - 8;
        if (payload < 0 || int(length) < linkHeader + ipHeader + 8 + payload)
            continue;
        const quint32 destination = quint32(be16(ip + 16)) << 16 | be16(ip + 18);
        datagrams.append({ms, destination, QByteArray(reinterpret_cast<const char *>(udp + 8), payload)});
    }
    return true;
}

// An ArtDmx packet's universe (Port-Address + 1, as the show counts them) and its slots.
bool readArtDmx(const QByteArray &packet, int *universe, QByteArray *data)
{
    if (packet.size() < 18 || std::memcmp(packet.constData(), "Art-Net\0", 8) != 0)
        return false;
    const auto *p = reinterpret_cast<const uchar *>(packet.constData());
    if (p[8] != 0x00 || p[9] != 0x50)
        return false;
    const int length = be16(p + 16);
    if (packet.size() < 18 + length)
        return false;
    *universe = ((p[15] & 0x7F) << 8 | p[14]) + 1;
    *data = packet.mid(18, length);
    return true;
}

struct WireFrame {
    double ms = 0; // since the first ArtDmx of the run
    int universe = 0;
    QByteArray data;
};

} // namespace

void TestArtNetRun::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        QSKIP("unshare is not installed");
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
        QSKIP("ip (iproute2) is not installed");
    const Run probe = runUnshare(inOwnNetwork(QString(), {QStringLiteral("true")}), 10000);
    if (!probe.finished || probe.exitCode != 0)
        QSKIP(qPrintable(QStringLiteral("no network namespace with loopback up here: ")
                         + QString::fromLocal8Bit(probe.err).trimmed()));
    tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    iptables = QStandardPaths::findExecutable(QStringLiteral("iptables"));
    if (iptables.isEmpty())
        iptables = QStandardPaths::findExecutable(QStringLiteral("iptables"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

// The line that is loopback inside a fresh namespace, as the player's own listing names it.
int TestArtNetRun::loopbackLine()
{
    const Run listing = runUnshare(inOwnNetwork(QString(), {playerPath(), demoFolder(), QStringLiteral("--list")}), 30000);
    if (!listing.finished || listing.exitCode != 0)
        return -1;
    static const QRegularExpression line(QStringLiteral("^  line (\\d+)  127\\.0\\.0\\.1$"));
    bool inArtNet = false;
    for (const QString &text : lines(listing.out)) {
        if (text == QLatin1String("Art-Net lines:"))
            inArtNet = true;
        else if (!text.startsWith(QLatin1Char(' ')))
            inArtNet = false;
        else if (inArtNet) {
            const QRegularExpressionMatch match = line.match(text);
            if (match.hasMatch())
                return match.captured(1).toInt();
        }
    }
    return -1;
}

void TestArtNetRun::demoShowReachesTheWire()
{
    if (tshark.isEmpty())
        QSKIP("tshark is not installed");
    const int line = loopbackLine();
    QVERIFY2(line >= 0, "the player lists no loopback line inside the namespace");

    // What the compiler renders for the first song, every millisecond of the run and a margin.
    const km::LoadedShow loaded = km::loadShow(demoFolder());
    QVERIFY(loaded.ok);
    const km::Show &show = loaded.show;
    const km::Song &song = show.songs.first();
    const km::CueTimeline timeline = km::CueTimeline::build(song);
    const km::LookIndex looks = km::lookIndex(show);
    const km::ProfileIndex profiles = km::profileIndex(show);
    const km::Rig &rig = km::rigForSong(show, song);
    const std::vector<int> universes = km::showUniverses(show);
    QCOMPARE(universes, (std::vector<int> {1, 2}));
    constexpr int gridMs = kRunMs + 1000;
    std::vector<km::FrameSet> renders;
    renders.reserve(gridMs + 1);
    for (int t = 0; t <= gridMs; ++t) {
        km::FrameSet frames = km::blankFrames(universes);
        km::writeChannels(km::compileCues(timeline, looks, rig, profiles, double(t), QStringLiteral("linear")), frames);
        renders.push_back(std::move(frames));
    }
    // The opening fade must move both universes, or matching frames to moments proves little.
    for (int u : universes)
        QVERIFY2(renders.front().value(u) != renders.at(2000).value(u), qPrintable(QString::number(u)));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString capture = dir.filePath(QStringLiteral("artnet.pcap"));
    const QStringList player = demoOverArtNet(line, kRunMs);
    const Run run = runUnshare(QStringList {QStringLiteral("-rn"), QStringLiteral("sh"),
                                            sourceDir() + QStringLiteral("/tests/peers/artnet_capture.sh"), capture}
                                   + player,
                               180000);
    QVERIFY2(run.finished, run.err.constData());
    if (run.exitCode == 91 && run.err.toLower().contains("permission"))
        QSKIP(qPrintable(QStringLiteral("tshark may not capture here: ") + QString::fromLocal8Bit(run.err).trimmed()));
    QVERIFY2(run.exitCode == 0, qPrintable(QStringLiteral("exit %1\n%2").arg(run.exitCode).arg(QString::fromLocal8Bit(run.err))));
    const QString sending = QStringLiteral("Art-Net: sending on line %1 (127.0.0.1) to 127.0.0.2").arg(line);
    QVERIFY2(lines(run.out).contains(sending), run.out.constData());

    QList<Datagram> datagrams;
    QString error;
    QVERIFY2(readPcap(capture, datagrams, &error), qPrintable(error));

    // The ArtDmx frames, each universe's repeats (the periodic resends) left out.
    QList<WireFrame> frames;
    QHash<int, QByteArray> last;
    QHash<int, int> packets;
    double firstMs = -1;
    for (const Datagram &datagram : std::as_const(datagrams)) {
        int universe = 0;
        QByteArray data;
        if (!readArtDmx(datagram.payload, &universe, &data))
            continue;
        QVERIFY2(std::find(universes.begin(), universes.end(), universe) != universes.end(),
                 qPrintable(QStringLiteral("a frame for universe %1, which the rig does not use").arg(universe)));
        QCOMPARE(data.size(), 512);
        QCOMPARE(datagram.destination, quint32(0x7F000002)); // the target, not the line's broadcast
        if (firstMs < 0)
            firstMs = datagram.ms;
        ++packets[universe];
        const auto previous = last.constFind(universe);
        if (previous != last.cend() && *previous == data)
            continue;
        last.insert(universe, data);
        frames.append({datagram.ms - firstMs, universe, data});
    }
    QVERIFY2(!frames.isEmpty(), qPrintable(QStringLiteral("%1 datagrams, no ArtDmx").arg(datagrams.size())));

    // Stopping sends each universe dark once; the lit run before it is what the renders judge.
    const QByteArray dark(512, '\0');
    for (int u : universes) {
        auto it = std::find_if(frames.rbegin(), frames.rend(), [u](const WireFrame &f) { return f.universe == u; });
        QVERIFY2(it != frames.rend(), qPrintable(QStringLiteral("nothing arrived for universe %1").arg(u)));
        QVERIFY2(it->data == dark, qPrintable(QStringLiteral("universe %1 was not sent dark at the end").arg(u)));
        frames.erase(std::next(it).base());
    }

    // Which grid moments render each frame exactly.
    std::vector<std::vector<char>> matches(size_t(frames.size()), std::vector<char>(size_t(gridMs + 1), 0));
    for (qsizetype k = 0; k < frames.size(); ++k) {
        for (int t = 0; t <= gridMs; ++t)
            matches[size_t(k)][size_t(t)] = renders[size_t(t)].value(frames.at(k).universe) == frames.at(k).data;
    }

    // The player's clock runs in fractions of a millisecond, so a fast step can show a frame that
    // no whole millisecond renders. Only for such frames, search the moments in between.
    constexpr int slackMs = 10;
    constexpr int maxOffsetMs = 500;
    int refined = 0;
    for (qsizetype k = 0; k < frames.size(); ++k) {
        auto &hit = matches[size_t(k)];
        const int from = std::max(0, int(std::floor(frames.at(k).ms)) - slackMs);
        const int to = std::min(gridMs, int(std::ceil(frames.at(k).ms)) + maxOffsetMs + slackMs);
        if (std::find(hit.begin() + from, hit.begin() + to + 1, char(1)) != hit.begin() + to + 1)
            continue;
        QVERIFY2(++refined <= 16, "too many frames match no whole millisecond: the render is off, not the clock");
        for (int step = from * 20; step <= to * 20; ++step) {
            const double t = step / 20.0;
            km::FrameSet fine = km::blankFrames(universes);
            km::writeChannels(km::compileCues(timeline, looks, rig, profiles, t, QStringLiteral("linear")), fine);
            if (fine.value(frames.at(k).universe) == frames.at(k).data)
                hit[size_t(std::lround(t))] = 1;
        }
    }
    if (refined > 0)
        qInfo("%d frame(s) matched only between whole milliseconds", refined);

    // One clock offset must put every frame on a moment whose render it equals: the song time of
    // the first frame, a little after playing starts. The slack covers the send after the render:
    // within slackMs on a machine that gives the player its turn, which is a figure; a loaded
    // machine may hold a send back longer, so the verdict allows a quarter of a second.
    constexpr int loadedSlackMs = 250;
    const auto matchesNear = [&](qsizetype k, int offset, int slack) {
        const int centre = int(std::lround(frames.at(k).ms)) + offset;
        for (int t = std::max(0, centre - slack); t <= std::min(gridMs, centre + slack); ++t) {
            if (matches[size_t(k)][size_t(t)])
                return true;
        }
        return false;
    };
    int bestOffset = -1;
    qsizetype fewest = frames.size() + 1;
    const auto findOffset = [&](int slack) {
        bestOffset = -1;
        fewest = frames.size() + 1;
        for (int offset = 0; offset <= maxOffsetMs; ++offset) {
            qsizetype misses = 0;
            for (qsizetype k = 0; k < frames.size(); ++k)
                misses += matchesNear(k, offset, slack) ? 0 : 1;
            if (misses < fewest) {
                fewest = misses;
                bestOffset = offset;
            }
        }
    };
    findOffset(slackMs);
    km::test::figure("frames sent more than 10 ms from their render", double(fewest), "", "0", fewest == 0);
    int slack = slackMs;
    if (fewest != 0) {
        slack = loadedSlackMs;
        findOffset(slack);
    }
    if (fewest != 0) {
        QString report;
        int listed = 0;
        for (qsizetype k = 0; k < frames.size() && listed < 20; ++k) {
            if (matchesNear(k, bestOffset, slack))
                continue;
            ++listed;
            const auto &hit = matches[size_t(k)];
            const auto first = std::find(hit.cbegin(), hit.cend(), char(1));
            report += QStringLiteral("universe %1 at song time %2 ms: %3\n")
                          .arg(frames.at(k).universe)
                          .arg(frames.at(k).ms + bestOffset, 0, 'f', 1)
                          .arg(first == hit.cend() ? QStringLiteral("no render matches")
                                                   : QStringLiteral("first rendered at %1 ms").arg(first - hit.cbegin()));
        }
        QFAIL(qPrintable(QStringLiteral("%1 of %2 frames match no render near their time\n%3")
                             .arg(fewest)
                             .arg(frames.size())
                             .arg(report)));
    }
    // The first frames are the opening cue as the compiler renders it at the start of the song.
    for (int u : universes) {
        const auto first = std::find_if(frames.cbegin(), frames.cend(), [u](const WireFrame &f) { return f.universe == u; });
        QVERIFY(first != frames.cend());
        QVERIFY2(first->ms + bestOffset <= 200, qPrintable(QStringLiteral("universe %1 first at song time %2 ms")
                                                               .arg(u)
                                                               .arg(first->ms + bestOffset)));
    }

    // A changed frame on every tick: the ticks of the run, at the player's rate from the first
    // frame, give each universe so many changes; nearly all of them must be on the wire.
    const double lastMs = frames.last().ms;
    for (int u : universes) {
        int expected = 0;
        QByteArray previous;
        for (double t = 0; t <= lastMs; t += kTickMs) {
            const QByteArray render = renders[size_t(std::min<long>(gridMs, std::lround(t) + bestOffset))].value(u);
            if (render != previous)
                ++expected;
            previous = render;
        }
        const auto seen = std::count_if(frames.cbegin(), frames.cend(), [u](const WireFrame &f) { return f.universe == u; });
        QVERIFY2(expected >= 20, qPrintable(QStringLiteral("universe %1 changes only %2 times").arg(u).arg(expected)));
        QVERIFY2(seen * 10 >= expected * 8, qPrintable(QStringLiteral("universe %1: %2 of %3 changed frames arrived")
                                                           .arg(u)
                                                           .arg(seen)
                                                           .arg(expected)));
        qInfo("universe %d: %d packets, %d changed frames of %d expected, the first at song time %d ms", u,
              packets.value(u), int(seen), expected, bestOffset);
    }
}

void TestArtNetRun::refusedSendsWarnOnce()
{
    if (iptables.isEmpty())
        QSKIP("iptables is not installed");
    const QString drop = iptables + QStringLiteral(" -A OUTPUT -p udp --dport 6454 -j DROP");
    const Run probe = runUnshare(inOwnNetwork(drop, {QStringLiteral("true")}), 10000);
    if (!probe.finished || probe.exitCode != 0)
        QSKIP(qPrintable(QStringLiteral("no firewall inside a network namespace here: ")
                         + QString::fromLocal8Bit(probe.err).trimmed()));
    const int line = loopbackLine();
    QVERIFY2(line >= 0, "the player lists no loopback line inside the namespace");

    QProcess player;
    QElapsedTimer clock;
    qint64 sendingAt = -1;
    QList<qint64> warnings;
    int recovered = 0;
    int errLines = 0;
    int dmxFailures = 0;
    int pollFailures = 0;
    QByteArray out;
    QByteArray err;
    const auto take = [&](QByteArray &buffer, const QByteArray &more, bool isErr) {
        buffer += more;
        qsizetype end;
        while ((end = buffer.indexOf('\n')) >= 0) {
            const QByteArray text = buffer.left(end);
            buffer.remove(0, end + 1);
            // The once-a-second status lines come whatever the network does.
            errLines += isErr && !text.startsWith("status: ") ? 1 : 0;
            if (isErr && text == "sendDmx failed")
                ++dmxFailures;
            if (isErr && text.startsWith("Unable to send Poll packet"))
                ++pollFailures;
            if (!isErr && text.startsWith("Art-Net: sending on line"))
                sendingAt = clock.elapsed();
            else if (isErr && text == kWarning)
                warnings.append(clock.elapsed());
            else if (isErr && text == "Art-Net: light is leaving this machine again.")
                ++recovered;
        }
    };
    QByteArray allErr;
    connect(&player, &QProcess::readyReadStandardOutput, this, [&] { take(out, player.readAllStandardOutput(), false); });
    connect(&player, &QProcess::readyReadStandardError, this, [&] {
        const QByteArray more = player.readAllStandardError();
        allErr += more.left(4096 - allErr.size());
        take(err, more, true);
    });
    clock.start();
    player.start(QStringLiteral("unshare"),
                 inOwnNetwork(drop, {playerPath(), demoFolder(), QStringLiteral("--output"), QStringLiteral("artnet"),
                                     QStringLiteral("--line"), QString::number(line), QStringLiteral("--output-ip"),
                                     QStringLiteral("127.0.0.2"), QStringLiteral("--autoplay"),
                                     QStringLiteral("--exit-after"), QStringLiteral("10000")}));
    player.closeWriteChannel();
    QVERIFY(player.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(player.state() == QProcess::NotRunning, 60000);
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QVERIFY2(player.exitCode() == 0, allErr.constData());
    QVERIFY2(sendingAt >= 0, "no sending line");
    QVERIFY2(warnings.size() == 1, qPrintable(QStringLiteral("%1 warnings\n%2").arg(warnings.size()).arg(QString::fromLocal8Bit(allErr))));
    const qint64 after = warnings.first() - sendingAt;
    QVERIFY2(after >= 4900 && after <= 6500, qPrintable(QStringLiteral("the warning came %1 ms after opening").arg(after)));
    QCOMPARE(recovered, 0);
    // Ten seconds of refused frames for two universes and of refused polls: each universe's
    // failure and the polls' are written once, so the warning above stays easy to find.
    QCOMPARE(dmxFailures, 2);
    QCOMPARE(pollFailures, 1);
    QVERIFY2(errLines <= 30, qPrintable(QStringLiteral("%1 lines on standard error besides the status\n%2")
                                            .arg(errLines)
                                            .arg(QString::fromLocal8Bit(allErr))));
    qInfo("the warning came %lld ms after opening; %d lines on standard error besides the status", after, errLines);
}

bool TestArtNetRun::captureArtDmx(int line, const QStringList &extra, QHash<int, QList<QByteArray>> *packets)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return false;
    const QString capture = dir.filePath(QStringLiteral("artnet.pcap"));
    // No display, and a configuration folder of its own: screens mode reads and writes there.
    const QStringList player = QStringList {QStringLiteral("env"), QStringLiteral("-u"), QStringLiteral("DISPLAY"),
                                            QStringLiteral("-u"), QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("-u"),
                                            QStringLiteral("QT_QPA_PLATFORM"),
                                            QStringLiteral("XDG_CONFIG_HOME=") + dir.filePath(QStringLiteral("config"))}
        + demoOverArtNet(line, kRunMs) + extra;
    const Run run = runUnshare(QStringList {QStringLiteral("-rn"), QStringLiteral("sh"),
                                            sourceDir() + QStringLiteral("/tests/peers/artnet_capture.sh"), capture}
                                   + player,
                               180000);
    if (!run.finished || run.exitCode != 0) {
        qWarning("exit %d: %s", run.exitCode, run.err.constData());
        return false;
    }
    QList<Datagram> datagrams;
    QString error;
    if (!readPcap(capture, datagrams, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    for (const Datagram &datagram : std::as_const(datagrams)) {
        int universe = 0;
        QByteArray data;
        if (readArtDmx(datagram.payload, &universe, &data))
            (*packets)[universe].append(datagram.payload);
    }
    return true;
}

void TestArtNetRun::screensRunSendsTheSamePayloads()
{
    if (tshark.isEmpty())
        QSKIP("tshark is not installed");
    const int line = loopbackLine();
    QVERIFY2(line >= 0, "the player lists no loopback line inside the namespace");
    QHash<int, QList<QByteArray>> headless;
    QHash<int, QList<QByteArray>> screens;
    QVERIFY(captureArtDmx(line, {}, &headless));
    QVERIFY(captureArtDmx(line, {QStringLiteral("--ui")}, &screens));

    // The opening fade is sampled wherever each run's ticks fall; once it has settled (the cue
    // holds until 8 s) both runs send the compiler's render, then each universe dark, in packets
    // that differ only in their sequence number.
    const km::LoadedShow loaded = km::loadShow(demoFolder());
    QVERIFY(loaded.ok);
    const km::Show &show = loaded.show;
    const km::Song &song = show.songs.first();
    const std::vector<int> universes = km::showUniverses(show);
    km::FrameSet settled = km::blankFrames(universes);
    km::writeChannels(km::compileCues(km::CueTimeline::build(song), km::lookIndex(show), km::rigForSong(show, song),
                                      km::profileIndex(show), double(kRunMs), QStringLiteral("linear")),
                      settled);
    QCOMPARE(QList<int>(screens.keyBegin(), screens.keyEnd()).size(), int(universes.size()));
    const auto withoutSequence = [](QByteArray packet) { return packet.size() > 12 ? packet.replace(12, 1, "\0", 1) : packet; };
    for (int u : universes) {
        const QList<QByteArray> &a = headless.value(u);
        const QList<QByteArray> &b = screens.value(u);
        QVERIFY2(a.size() >= 2 && b.size() >= 2, qPrintable(QStringLiteral("universe %1").arg(u)));
        QCOMPARE(withoutSequence(b.last()), withoutSequence(a.last()));
        QCOMPARE(b.last().mid(18), QByteArray(512, '\0'));
        // The last lit packet of each run.
        const auto lastLit = [](const QList<QByteArray> &list) {
            for (auto it = list.crbegin(); it != list.crend(); ++it) {
                if (it->mid(18) != QByteArray(512, '\0'))
                    return *it;
            }
            return QByteArray();
        };
        QCOMPARE(withoutSequence(lastLit(b)), withoutSequence(lastLit(a)));
        QCOMPARE(lastLit(b).mid(18), settled.value(u));
    }
}

namespace {

// How the run is ended from outside, as the wrapper (shell text run with the player's command
// line as its arguments) does it; the run may not last until --exit-after.
void addEndingColumns()
{
    QTest::addColumn<QString>("shell");
    QTest::addColumn<QString>("wrapper");
    QTest::addColumn<QString>("notice");  // lines of which the player says one, or empty
    QTest::addColumn<QList<int>>("codes");
}

} // namespace

void TestArtNetRun::endsDark_data()
{
    addEndingColumns();
    // The player sent a signal a second after it starts to play.
    const QString signalled = QStringLiteral("ulimit -c 0; out=$(mktemp); trap 'rm -f \"$out\"' EXIT; "
                                             "\"$@\" >\"$out\" & p=$!; n=0; "
                                             "until grep -q 'playing from the top' \"$out\"; do "
                                             "kill -0 $p 2>/dev/null && [ $n -lt 300 ] || break; sleep 0.1; n=$((n+1)); done; "
                                             "sleep 1; kill -%1 $p; wait $p");
    QTest::newRow("hang-up") << QStringLiteral("sh") << signalled.arg(QStringLiteral("HUP")) << QString()
                             << QList<int> {0};
    // A crash and an abort end the process by their signal, as they should (a core where cores
    // are kept), but the Art-Net lines are sent dark first.
    QTest::newRow("crash") << QStringLiteral("sh") << signalled.arg(QStringLiteral("SEGV")) << QString()
                           << QList<int> {128 + 11};
    QTest::newRow("abort") << QStringLiteral("sh") << signalled.arg(QStringLiteral("ABRT")) << QString()
                           << QList<int> {128 + 6};
    QTest::newRow("closed pipe") << QStringLiteral("bash") << QStringLiteral("set -o pipefail; \"$@\" | head -3")
                                 << QStringLiteral("Standard output was closed; stopping the show and darkening the stage.")
                                 << QList<int> {0};
}

void TestArtNetRun::endsDarkWithItsScreens_data()
{
    addEndingColumns();
    // The screens' display ends under the playing show: its X server or Wayland compositor
    // killed, as when it or its driver dies, or told to end, as when a desktop session closes.
    // Qt ends the process then; the player sends the stage dark first, says so and ends with
    // code 5, by no signal.
    // The end may come first on a drawing thread (the screens' or the wall's) while the main
    // thread waits on that very thread: then the player cannot stop in order, and a last
    // resort sends the Art-Net lines dark. Either sentence will do; the stage must end dark.
    const QString displayLost = QStringLiteral(
        "The display went away, and the screens and the video wall with it. The stage has been sent dark and the "
        "player is stopping. Start it again once the display is back, or without --ui and --video to run the "
        "lights alone.");
    const QString atOnce = QStringLiteral(
        "The player had to end at once, before it could stop in order (the display went away, or a library ended "
        "it). The Art-Net lines were sent dark; check the stage, then start the player again.");
    const QString eitherEnd = displayLost + QLatin1Char('\n') + atOnce;
    QString script = sourceDir() + QStringLiteral("/tests/peers/display_gone.sh");
    script = QLatin1Char('\'') + script.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
    const auto gone = [&script](const char *kind, const char *how, const char *options) {
        return QStringLiteral("exec sh %1 %2 %3 \"$@\" %4")
            .arg(script, QLatin1String(kind), QLatin1String(how), QLatin1String(options));
    };
    QTest::newRow("display killed") << QStringLiteral("sh") << gone("x11", "KILL", "--ui") << eitherEnd
                                    << QList<int> {5};
    QTest::newRow("display ended") << QStringLiteral("sh") << gone("x11", "TERM", "--ui") << eitherEnd
                                   << QList<int> {5};
    QTest::newRow("display killed under the wall")
        << QStringLiteral("sh") << gone("x11", "KILL", "--ui --video --video-windowed") << eitherEnd
        << QList<int> {5};
    QTest::newRow("compositor killed") << QStringLiteral("sh") << gone("wayland", "KILL", "--ui") << eitherEnd
                                       << QList<int> {5};
    QTest::newRow("compositor ended") << QStringLiteral("sh") << gone("wayland", "TERM", "--ui") << eitherEnd
                                      << QList<int> {5};
    // A compositor that drops the player for a protocol error runs on: the display has not
    // gone, a library ended the player. The player is loaded with a library that has Qt send a
    // request no compositor takes once it is sent SIGUSR2, which a wrapper sends it in place of
    // the polite end's SIGTERM.
    QString probes = binaryDir() + QStringLiteral("/tests");
    probes = QLatin1Char('\'') + probes.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
    const QString dropped = QStringLiteral(
        "exec sh %1 wayland none sh -c 'd=$1; shift; exec 3<&0; "
        "LD_LIBRARY_PATH=\"$d\" LD_PRELOAD=libkm_bad_request_probe.so "
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" \"$@\" <&3 3<&- & p=$!; "
        "trap \"kill -USR2 \\$p\" TERM; wait $p; wait $p' sh %2 \"$@\" --ui").arg(script, probes);
    const QString libraryEnded = QStringLiteral(
        "A library the player uses ended it (exit status 1). The stage has been sent dark and the player is "
        "stopping. Start it again.");
    // Never the display's sentence. Where the main thread waits on a drawing thread as Qt's
    // connection ends, the player ends at once (the race the logout rows meet), and says so.
    QTest::newRow("compositor drops the player") << QStringLiteral("sh") << dropped
                                                 << libraryEnded + QLatin1Char('\n') + atOnce << QList<int> {1, 5};
    // A logout hangs the player up as it takes the display: the stop in order that the hang-up
    // began runs to its end, whichever of the two the player meets first, and a drawing thread
    // that meets the display's end while the player stops (and waits for that thread) does
    // not cut it short. The display may still end while the main thread waits on a drawing
    // thread within its loop, the race above: either sentence, or none for a stop that was
    // over first.
    QTest::newRow("logout") << QStringLiteral("sh") << gone("x11", "logout", "--ui") << QString()
                            << QList<int> {0, 5};
    QTest::newRow("display gone while stopping") << QStringLiteral("sh") << gone("x11", "late-logout", "--ui")
                                                 << QString() << QList<int> {0, 5};
    // A compositor with no seat (no keyboard, mouse or touch yet): the screens come up all the
    // same, and the show ends as any polite end does.
    QTest::newRow("compositor without a seat") << QStringLiteral("sh") << gone("seatless", "none", "--ui") << QString()
                                               << QList<int> {0};
}

void TestArtNetRun::endsDark()
{
    QFETCH(QString, shell);
    QFETCH(QString, wrapper);
    QFETCH(QString, notice);
    QFETCH(QList<int>, codes);
    if (tshark.isEmpty())
        QSKIP("tshark is not installed");
    const int line = loopbackLine();
    QVERIFY2(line >= 0, "the player lists no loopback line inside the namespace");

    // Long enough for the screens to come up on a loaded machine before the display goes.
    constexpr int kSafetyMs = 30000;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString capture = dir.filePath(QStringLiteral("artnet.pcap"));
    const QStringList player = demoOverArtNet(line, kSafetyMs);
    const Run run = runUnshare(QStringList {QStringLiteral("-rn"), QStringLiteral("sh"),
                                            sourceDir() + QStringLiteral("/tests/peers/artnet_capture.sh"), capture,
                                            shell, QStringLiteral("-c"), wrapper, shell}
                                   + player,
                               180000);
    QVERIFY2(run.finished, run.err.constData());
    if (run.exitCode == 91 && run.err.toLower().contains("permission"))
        QSKIP(qPrintable(QStringLiteral("tshark may not capture here: ") + QString::fromLocal8Bit(run.err).trimmed()));
    for (const char *cannot : {"display_gone: Xvfb did not start", "display_gone: weston is not installed",
                               "display_gone: weston did not start",
                               "display_gone: no mount and process namespace of its own here",
                               "display_gone: no /tmp/.X11-unix of its own", "display_gone: no /var/lib/xkb of its own",
                               "display_gone: no /dev/shm of its own"}) {
        if (run.exitCode == 92 && run.err.contains(cannot))
            QSKIP(qPrintable(QStringLiteral("no display of the test's own: ") + QString::fromLocal8Bit(run.err).trimmed()));
    }
    // A failure message is cut short; the player's own words are what tell why.
    const QStringList said = lines(run.err);
    const auto showWords = [&said] {
        for (const QString &line : said) {
            if (!line.contains(QStringLiteral("frame hash")))
                qWarning("player: %s", qPrintable(line));
        }
    };
    if (!codes.contains(run.exitCode))
        showWords();
    QVERIFY2(codes.contains(run.exitCode), qPrintable(QStringLiteral("exit %1 (the player's words are above)").arg(run.exitCode)));
    if (!notice.isEmpty()) {
        // Any one of the notice's lines.
        const QStringList wanted = notice.split(QLatin1Char('\n'));
        const bool told = std::any_of(wanted.cbegin(), wanted.cend(), [&said](const QString &line) { return said.contains(line); });
        if (!told)
            showWords();
        QVERIFY2(told, "the player did not say why it stopped (its words are above)");
    }
    // Code 5 is the display's going, and the player says so.
    if (run.exitCode == 5) {
        const bool told = !said.filter(QStringLiteral("The display went away")).isEmpty()
            || !said.filter(QStringLiteral("The player had to end at once")).isEmpty();
        if (!told)
            showWords();
        QVERIFY2(told, "the player ended with code 5 but did not say the display went (its words are above)");
    }

    QList<Datagram> datagrams;
    QString error;
    QVERIFY2(readPcap(capture, datagrams, &error), qPrintable(error));
    QHash<int, QByteArray> last;
    QHash<int, bool> lit;
    double firstMs = -1;
    double lastMs = -1;
    for (const Datagram &datagram : std::as_const(datagrams)) {
        int universe = 0;
        QByteArray data;
        if (!readArtDmx(datagram.payload, &universe, &data))
            continue;
        if (firstMs < 0)
            firstMs = datagram.ms;
        lastMs = datagram.ms;
        last.insert(universe, data);
        if (data.count('\0') != data.size())
            lit[universe] = true;
    }
    QVERIFY2(firstMs >= 0, "no ArtDmx on the wire");
    QVERIFY2(lastMs - firstMs < kSafetyMs - 5000,
             qPrintable(QStringLiteral("frames went out for %1 ms: the run lasted until --exit-after").arg(lastMs - firstMs)));
    for (int u : {1, 2}) {
        QVERIFY2(lit.value(u), qPrintable(QStringLiteral("universe %1 was never lit").arg(u)));
        QVERIFY2(last.value(u) == QByteArray(512, '\0'), qPrintable(QStringLiteral("universe %1 did not end dark").arg(u)));
    }
}

KM_TEST(TestArtNetRun, "tst_artnetrun")
#include "tst_artnetrun.moc"
