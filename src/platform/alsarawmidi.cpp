#include "alsarawmidi.h"

#include "midiframer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace km {

// Stands in for the system's MIDI callback thread: waits on the open node and hands each
// whole message to the callback from here. A plain thread joined on stop, so that closing is
// plainly ordered after the last callback.
class AlsaRawMidiReader {
public:
    AlsaRawMidiReader(int fd, MidiBackend::ByteCallback onBytes) : fd(fd), onBytes(std::move(onBytes)) {}

    ~AlsaRawMidiReader() { stop(); }

    AlsaRawMidiReader(const AlsaRawMidiReader &) = delete;
    AlsaRawMidiReader &operator=(const AlsaRawMidiReader &) = delete;

    // Returns 0, or the errno of what failed.
    int start()
    {
        wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0)
            return errno;
        const int failed = ::pthread_create(&thread, nullptr, &AlsaRawMidiReader::main, this);
        if (failed != 0) {
            ::close(wake);
            wake = -1;
            return failed;
        }
        running = true;
        return 0;
    }

    // Afterwards no callback runs any more.
    void stop()
    {
        if (!running)
            return;
        const std::uint64_t one = 1;
        while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) {
        }
        ::pthread_join(thread, nullptr);
        running = false;
        ::close(wake);
        wake = -1;
    }

private:
    static void *main(void *self)
    {
        ::pthread_setname_np(::pthread_self(), "midi-in");
        static_cast<AlsaRawMidiReader *>(self)->run();
        return nullptr;
    }

    void run()
    {
        pollfd watched[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        for (;;) {
            const int ready = ::poll(watched, 2, -1);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (watched[1].revents != 0)
                return;
            const short events = watched[0].revents;
            if (events == 0)
                continue;
            // End of file, or the interface was unplugged: the node would report itself ready
            // for ever, so stop watching it (poll skips a negative fd). Closing cleans up.
            if ((events & POLLIN) ? !readAvailable() : (events & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                watched[0].fd = -1;
        }
    }

    // False once the node has nothing more to give.
    bool readAvailable()
    {
        std::uint8_t buffer[256];
        // A bounded number of full reads, so that a flooding sender cannot keep stop() waiting.
        for (int round = 0; round < 16;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                deliver(buffer, got);
                if (static_cast<size_t>(got) < sizeof buffer)
                    return true;
                ++round;
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        return true;
    }

    void deliver(const std::uint8_t *bytes, ssize_t length)
    {
        std::uint8_t message[3];
        for (ssize_t i = 0; i < length; ++i) {
            const int size = framer.push(bytes[i], message);
            if (size > 0 && onBytes)
                onBytes(QByteArray(reinterpret_cast<const char *>(message), size));
        }
    }

    const int fd;
    const MidiBackend::ByteCallback onBytes;
    MidiFramer framer;
    int wake = -1;
    pthread_t thread {};
    bool running = false;
};

namespace {

struct NodeNumber {
    int card = 0;
    int device = 0;
};

// Card number -> the name people know the card by: the short name from "cards", else the
// card's id.
QHash<int, QString> cardNames(const QString &soundInfoFolder)
{
    QHash<int, QString> names;
    QFile cards(soundInfoFolder + QStringLiteral("/cards"));
    if (cards.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // " 1 [UM1            ]: USB-Audio - UM-ONE"
        static const QRegularExpression header(QStringLiteral(R"(^\s*(\d+)\s+\[([^\]]*)\]:\s*(.*)$)"));
        const QStringList lines = QString::fromUtf8(cards.readAll()).split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            const QRegularExpressionMatch match = header.match(line);
            if (!match.hasMatch())
                continue;
            const QString rest = match.captured(3);
            const qsizetype dash = rest.indexOf(QLatin1String(" - "));
            QString name = dash >= 0 ? rest.mid(dash + 3).trimmed() : QString();
            if (name.isEmpty())
                name = match.captured(2).trimmed();
            if (!name.isEmpty())
                names.insert(match.captured(1).toInt(), name);
        }
    }
    return names;
}

QString cardId(const QString &soundInfoFolder, int card)
{
    QFile file(soundInfoFolder + QStringLiteral("/card%1/id").arg(card));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace

AlsaRawMidiBackend::AlsaRawMidiBackend(QString deviceFolder, QString soundInfoFolder)
    : deviceFolder(std::move(deviceFolder)), soundInfoFolder(std::move(soundInfoFolder))
{
}

AlsaRawMidiBackend::~AlsaRawMidiBackend() { close(); }

QString AlsaRawMidiBackend::name() const { return QStringLiteral("alsa"); }

QList<AlsaRawMidiBackend::Line> AlsaRawMidiBackend::lines() const
{
    static const QRegularExpression nodeName(QStringLiteral(R"(^midiC(\d+)D(\d+)$)"));
    const QStringList entries = QDir(deviceFolder).entryList({QStringLiteral("midiC*D*")},
                                                              QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    QList<std::pair<NodeNumber, QString>> nodes;
    for (const QString &entry : entries) {
        const QRegularExpressionMatch match = nodeName.match(entry);
        if (match.hasMatch())
            nodes.append({NodeNumber{match.captured(1).toInt(), match.captured(2).toInt()}, entry});
    }
    // By number, so that card 10 follows card 9 rather than card 1.
    std::sort(nodes.begin(), nodes.end(), [](const auto &a, const auto &b) {
        return a.first.card != b.first.card ? a.first.card < b.first.card : a.first.device < b.first.device;
    });

    QList<Line> out;
    if (nodes.isEmpty())
        return out;
    const QHash<int, QString> names = cardNames(soundInfoFolder);
    out.reserve(nodes.size());
    for (const auto &[number, entry] : std::as_const(nodes)) {
        QString card = names.value(number.card);
        if (card.isEmpty())
            card = cardId(soundInfoFolder, number.card);
        // Devices count from 1 in the names, as the card's own port names do.
        const QString name = card.isEmpty() ? QStringLiteral("MIDI input %1").arg(out.size())
                                            : QStringLiteral("%1 MIDI %2").arg(card, QString::number(number.device + 1));
        out.append({deviceFolder + QLatin1Char('/') + entry, name});
    }
    return out;
}

QStringList AlsaRawMidiBackend::lineNames() const
{
    QStringList names;
    for (const Line &line : lines())
        names.append(line.name);
    return names;
}

bool AlsaRawMidiBackend::open(int line, ByteCallback callback, QString *error)
{
    close();
    const QList<Line> list = lines();
    if (line < 0 || line >= list.size()) {
        if (error)
            *error = QStringLiteral("MIDI input line %1 went away").arg(line);
        return false;
    }
    onBytes = std::move(callback);

    const QByteArray path = QFile::encodeName(list.at(line).path);
    // A FIFO opened for reading alone reads end-of-file whenever no writer is attached, and
    // would wake the reader for ever; holding its write end as well keeps it quiet.
    struct stat info {};
    const bool fifo = ::stat(path.constData(), &info) == 0 && S_ISFIFO(info.st_mode);
    const int flags = (fifo ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
    int opened = -1;
    do {
        opened = ::open(path.constData(), flags);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        const int code = errno;
        onBytes = nullptr;
        if (error)
            *error = QStringLiteral("Could not open MIDI input \"%1\". Is another program using it? (error %2)")
                         .arg(list.at(line).name, QString::number(code));
        return false;
    }
    reader = new AlsaRawMidiReader(opened, onBytes);
    if (const int code = reader->start(); code != 0) {
        delete reader;
        reader = nullptr;
        ::close(opened);
        onBytes = nullptr;
        if (error)
            *error = QStringLiteral("Could not open MIDI input \"%1\". Is another program using it? (error %2)")
                         .arg(list.at(line).name, QString::number(code));
        return false;
    }
    fd = opened;
    return true;
}

void AlsaRawMidiBackend::close()
{
    if (reader) {
        delete reader; // stops and joins the thread
        reader = nullptr;
    }
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    onBytes = nullptr;
}

bool AlsaRawMidiBackend::isOpen() const { return fd >= 0; }

QString AlsaRawMidiBackend::noLinesMessage() const
{
    return QStringLiteral("No MIDI input device found. Plug in the MIDI interface and start the player again.");
}

std::unique_ptr<MidiBackend> makePlatformMidiBackend() { return std::make_unique<AlsaRawMidiBackend>(); }

} // namespace km
