/*
 * Compares the decoder with an independent one by sending the same generated packets to a running
 * oscdump over UDP and parsing the lines it prints. Generator builds packets whose message
 * addresses are unique in the run, so a printed line can be matched to its message by address
 * alone. Marker messages sent between the batches show how far oscdump has read. Once the output
 * is complete, each packet is decoded here as well, and disagreement() checks its messages against
 * the parsed lines.
 */
#include "kmtest.h"
#include "oscpackets.h"
#include "../dmx/loopbacknet.h"

#include "stage/oscdecode.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>
#include <QUdpSocket>

#include <cmath>
#include <cstdio>

using km::OscArgument;
using km::OscMessage;
using namespace km::test::osc;

// A few thousand generated packets, bundles and nesting included, go to liblo's oscdump and to
// our decoder: where both take a message they must agree on its address and every argument,
// and a packet carrying a tag only liblo knows must be refused whole by ours.
class TestOscDumpDiff : public QObject {
    Q_OBJECT

private slots:
    void agreesWithOscdump();
};

namespace {

constexpr quint16 kPort = 9000;
// Also the base of the final threshold: at least 2400 of these must be taken by both sides.
constexpr int kPackets = 3000;

struct Generated {
    QByteArray bytes;
    bool libloOnly = false; // carries a tag our decoder does not take
    // In the order the messages are written, which for nested bundles is depth first; the decoder
    // must return them in that order.
    QStringList addresses;
};

// What oscdump printed for one message: the type tags and the argument texts.
struct Dumped {
    // Holds no leading comma, since it is compared with a string built from our arguments' tags
    // alone.
    QString tags;
    QStringList arguments;
};

// The random stream runs on from packet to packet, so one seed gives one fixed sequence, and an
// extra draw anywhere changes what follows.
class Generator {
public:
    explicit Generator(quint32 seed) : random(seed) {}

    // About one packet in three is a bundle, with at most three levels, which stays within the
    // decoder's limit. A packet holds at least one message, so without a foreign tag our decoder
    // has no reason to refuse it.
    Generated packet(int index)
    {
        Generated made;
        // Numbering restarts with each packet; the packet index in the address keeps addresses
        // apart across the run.
        messageCount = 0;
        made.bytes = random.bounded(3) == 0 ? bundleOf(index, 1 + random.bounded(3), &made)
                                            : message(index, &made);
        return made;
    }

private:
    // The depth counts the levels still allowed, this one included. At 1 the elements are messages
    // only, which ends the recursion.
    QByteArray bundleOf(int index, int depth, Generated *made)
    {
        QList<QByteArray> elements;
        const int count = 1 + random.bounded(4);
        for (int i = 0; i < count; ++i)
            elements << (depth > 1 && random.bounded(3) == 0 ? bundleOf(index, depth - 1, made) : message(index, made));
        return bundle(elements);
    }

    // Symbols are printed without quotes, so theirs leave out the blank.
    QByteArray text(bool blanks = true)
    {
        const QString letters = blanks ? QStringLiteral("abcxyz019 -_.é→") : QStringLiteral("abcxyz019-_.é→");
        QString t;
        // Counts characters, not bytes: two of the letters take two and three bytes in UTF-8, so
        // 11 characters can fill up to 33 bytes.
        const int length = random.bounded(12);
        for (int i = 0; i < length; ++i)
            t += letters.at(random.bounded(int(letters.size())));
        return t.toUtf8();
    }

    QByteArray message(int index, Generated *made)
    {
        const QByteArray address = "/p" + QByteArray::number(index) + "/m" + QByteArray::number(messageCount++);
        made->addresses << QString::fromLatin1(address);
        QByteArray tags = ",";
        QByteArray payload;
        const int count = random.bounded(6);
        static const char ours[] = "ihfdsSTFNIb";
        for (int i = 0; i < count; ++i) {
            char tag = ours[random.bounded(int(sizeof ours - 1))];
            // A rare swap to a foreign tag. One such argument marks the whole packet, even if it
            // sits deep inside a bundle, because the decoder must then refuse everything.
            if (random.bounded(40) == 0) {
                tag = "cmtr"[random.bounded(4)];
                made->libloOnly = true;
            }
            tags += tag;
            switch (tag) {
            case 'i':
                payload += int32(qint32(random.generate()));
                break;
            case 'h':
                // The random shift spreads the values over all magnitudes, so both sides of 2^53
                // occur and both comparisons in disagreement() get used.
                payload += be64(random.generate64() >> random.bounded(64));
                break;
            case 'f':
                // The power runs from 10^-4 to 10^7, so values stay within about 5 million either
                // way and are finite.
                payload += float32(float((random.generateDouble() - 0.5) * std::pow(10.0, random.bounded(12) - 4)));
                break;
            case 'd':
                payload += float64((random.generateDouble() - 0.5) * std::pow(10.0, random.bounded(30) - 10));
                break;
            case 's':
                payload += str(text());
                break;
            case 'S':
                payload += str(text(false));
                break;
            case 'b': {
                // The size field gives the true length while the data is padded: a blob of 5 bytes
                // announces 5 and takes 8.
                const QByteArray blob = text();
                QByteArray padded = blob;
                while (padded.size() % 4)
                    padded.append('\0');
                payload += int32(qint32(blob.size())) + padded;
                break;
            }
            case 'c':
                payload += int32(0x41 + random.bounded(26));
                break;
            case 'm':
            case 'r':
                payload += int32(qint32(random.generate()));
                break;
            case 't':
                payload += be64(random.generate64());
                break;
            default:
                break;
            }
        }
        return msg(address, tags, payload);
    }

    QRandomGenerator random;
    int messageCount = 0;
};

// One line of oscdump: "<time tag> <address> <tags> <arguments>", strings in double quotes,
// symbols after a single quote.
bool parseDumpLine(const QString &line, QString *address, Dumped *dumped)
{
    // Used for the first three fields only, since strings among the arguments may contain blanks
    // themselves.
    const QStringList head = line.split(QLatin1Char(' '));
    if (head.size() < 3)
        return false;
    *address = head.at(1);
    dumped->tags = head.at(2);
    // Keeps the arguments as one piece and eats them from the left, guided by the tags. For the
    // tags "si" and the rest "a b" 5, the closing quote is at index 4, the text is a b, and
    // continuing at index 6 leaves 5.
    QString rest = line.section(QLatin1Char(' '), 3);
    dumped->arguments.clear();
    for (const QChar tag : std::as_const(dumped->tags)) {
        if (tag == QLatin1Char('s')) {
            // "text" then a blank or the end; our texts hold no double quote.
            const qsizetype close = rest.indexOf(QLatin1Char('"'), 1);
            if (!rest.startsWith(QLatin1Char('"')) || close < 0)
                return false;
            dumped->arguments << rest.mid(1, close - 1);
            rest = rest.mid(close + 2);
        } else if (tag == QLatin1Char('b')) {
            // A blob is printed with blanks inside, so its end is the bracket. It must be consumed
            // correctly even though its content is not compared, or the arguments after it would
            // shift.
            const qsizetype close = rest.indexOf(QLatin1Char(']'));
            if (close < 0)
                return false;
            dumped->arguments << rest.left(close + 1);
            rest = rest.mid(close + 2);
        } else {
            // The remaining types print as one word. A symbol keeps its leading quote here, and
            // disagreement() expects it.
            dumped->arguments << rest.section(QLatin1Char(' '), 0, 0);
            rest = rest.section(QLatin1Char(' '), 1);
        }
    }
    return true;
}

QString printed(const char *format, double value)
{
    // The largest finite double needs 309 digits, a point, six decimals and perhaps a sign, 317
    // characters, so the buffer is ample.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, value);
    return QString::fromLatin1(buffer);
}

// Compares one of our messages with oscdump's; empty when they agree.
QString disagreement(const OscMessage &ours, const Dumped &theirs)
{
    QString tags;
    for (const OscArgument &a : ours.arguments)
        tags += QLatin1Char(a.tag);
    // Equal tags also mean equal counts, so the arguments below can be matched by index.
    if (tags != theirs.tags)
        return QStringLiteral("tags %1 against %2").arg(tags, theirs.tags);
    const QStringList &rest = theirs.arguments;
    for (qsizetype i = 0; i < ours.arguments.size(); ++i) {
        const OscArgument &a = ours.arguments.at(i);
        // Gives an empty string instead of failing when the parsed line had too few arguments, and
        // the comparison then reports it.
        const QString their = rest.value(i);
        QString expected;
        switch (a.tag) {
        case 'i':
        case 'h':
            expected = QString::number(qint64(a.number));
            break;
        case 'f':
        case 'd':
            expected = printed("%f", a.number);
            break;
        case 's':
            expected = a.text;
            break;
        case 'S':
            expected = QLatin1Char('\'') + a.text;
            break;
        case 'T':
            expected = QStringLiteral("#T");
            break;
        case 'F':
            expected = QStringLiteral("#F");
            break;
        case 'N':
            expected = QStringLiteral("Nil");
            break;
        case 'I':
            expected = QStringLiteral("Infinitum");
            break;
        case 'b':
            continue; // ours skips the bytes
        default:
            return QStringLiteral("tag %1 should not have been taken").arg(QLatin1Char(a.tag));
        }
        // For example, 9007199254740993 is held here as 9007199254740992, so the texts would
        // differ although both sides read the same bytes. Converting oscdump's integer to double
        // applies the same rounding.
        if (a.tag == 'h' && std::abs(a.number) >= 9007199254740992.0) {
            // Beyond 2^53 ours keeps the double only: compare as doubles.
            if (double(their.toLongLong()) != a.number)
                return QStringLiteral("h %1 against %2").arg(a.number, 0, 'g', 17).arg(their);
            continue;
        }
        if (their != expected)
            return QStringLiteral("argument %1 (%2): %3 against %4").arg(i).arg(QLatin1Char(a.tag)).arg(expected, their);
    }
    return QString();
}

} // namespace

void TestOscDumpDiff::agreesWithOscdump()
{
    const QString oscdump = QStandardPaths::findExecutable(QStringLiteral("oscdump"));
    if (oscdump.isEmpty())
        QSKIP("oscdump (liblo-tools) is not installed");
    QString why;
    // Has to come before the process and the socket are created, so that both live in the private
    // network, where the fixed port does not clash with another program.
    if (!km::test::enterOwnNetwork(&why))
        QSKIP(qPrintable(QStringLiteral("no network namespace of our own here: ") + why));

    QProcess dump;
    // With -L oscdump flushes line by line. Output to a pipe would otherwise arrive in blocks, and
    // sync() could wait for a marker already printed but still buffered.
    dump.start(oscdump, {QStringLiteral("-L"), QString::number(kPort)});
    QVERIFY(dump.waitForStarted(10000));
    QByteArray output;
    QUdpSocket sender;
    const QHostAddress target(QStringLiteral("127.0.0.1"));
    // Sends a marker and waits until oscdump has printed it, so that it has read all before it.
    const auto sync = [&](const QByteArray &marker, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        // Far enough in the past that the first pass sends at once; later ones repeat every 500
        // ms, because a datagram sent before oscdump listens is lost.
        qint64 lastSend = -1000;
        while (timer.elapsed() < timeoutMs) {
            if (timer.elapsed() - lastSend >= 500) {
                sender.writeDatagram(msg(marker, ","), target, kPort);
                lastSend = timer.elapsed();
            }
            dump.waitForReadyRead(50);
            output += dump.readAllStandardOutput();
            // Searches everything gathered so far, as a line may arrive in two reads. The blanks
            // on both sides stop a marker from matching a longer one that begins the same way.
            if (output.contains(" " + marker + " "))
                return true;
        }
        return false;
    };
    // No packet may go out before oscdump is known to be listening.
    QVERIFY2(sync("/ready", 20000), dump.readAllStandardError().constData());

    Generator generator(20261212);
    QList<Generated> packets;
    for (int i = 0; i < kPackets; ++i) {
        packets << generator.packet(i);
        sender.writeDatagram(packets.last().bytes, target, kPort);
        // Waiting after every 50 packets bounds what is queued in the socket, since UDP drops
        // datagrams silently when the receive buffer is full.
        if (i % 50 == 49)
            QVERIFY2(sync("/sync" + QByteArray::number(i), 20000), "oscdump stopped answering");
    }
    // Once this marker is printed the earlier lines have been collected too, so the process can be
    // killed without losing output.
    QVERIFY(sync("/done", 20000));
    dump.kill();
    dump.waitForFinished(5000);

    QHash<QString, Dumped> theirs;
    for (const QString &line : QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QString address;
        Dumped dumped;
        // The prefix drops the markers, as /ready, /sync and /done do not begin with /p. A line
        // that cannot be parsed is dropped as well and counts as not taken by oscdump.
        if (parseDumpLine(line, &address, &dumped) && address.startsWith(QLatin1String("/p")))
            theirs.insert(address, dumped);
    }

    int bothTook = 0;
    int oursOnly = 0;
    int libloOnlyRefused = 0;
    int compared = 0;
    for (const Generated &packet : std::as_const(packets)) {
        QList<OscMessage> ours;
        QString error;
        const bool taken = km::decodeOscPacket(packet.bytes, &ours, &error);
        if (packet.libloOnly) {
            QVERIFY2(!taken && ours.isEmpty(), qPrintable(packet.addresses.first()));
            ++libloOnlyRefused;
            continue;
        }
        QVERIFY2(taken, qPrintable(packet.addresses.first() + QStringLiteral(": ") + error));
        QCOMPARE(ours.size(), packet.addresses.size());
        bool libloTook = true;
        for (qsizetype k = 0; k < ours.size(); ++k) {
            QCOMPARE(ours.at(k).address, packet.addresses.at(k)); // depth first, in order
            // One missing message is enough to leave the whole packet out of the comparison.
            libloTook = libloTook && theirs.contains(ours.at(k).address);
        }
        if (!libloTook) {
            // Not an error in itself, as a datagram may be lost, but the threshold at the end
            // limits how often it may happen.
            ++oursOnly;
            continue;
        }
        ++bothTook;
        for (const OscMessage &m : std::as_const(ours)) {
            const QString problem = disagreement(m, theirs.value(m.address));
            QVERIFY2(problem.isEmpty(), qPrintable(m.address + QStringLiteral(": ") + problem));
            ++compared;
        }
    }
    qInfo("%d packets: %d taken by both (%d messages compared), %d by ours alone, %d with liblo's own tags refused "
          "by ours",
          kPackets, bothTook, compared, oursOnly, libloOnlyRefused);
    // Packets refused for a foreign tag count against the 80 percent too, so together with those
    // taken by ours alone they may be at most 600 of 3000.
    QVERIFY2(bothTook >= kPackets * 8 / 10, "too few packets taken by both to compare");
    // Without one such packet the refusal of foreign tags would not have been tested.
    QVERIFY(libloOnlyRefused > 0);
}

KM_TEST(TestOscDumpDiff, "tst_oscdumpdiff")
#include "tst_oscdumpdiff.moc"
