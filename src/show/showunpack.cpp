#include "showunpack.h"

#include "showtexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace km {

namespace {

constexpr qint64 kEndRecordSize = 22;
constexpr qint64 kEndSearchWindow = 66560;
constexpr qint64 kZip64LocatorSize = 20;
constexpr qint64 kZip64RecordSize = 56;
constexpr qint64 kCentralHeaderSize = 46;
constexpr qint64 kLocalHeaderSize = 30;
constexpr qint64 kChunk = 1048576;
// The directory is read whole; a real show has a few thousand entries at most, so anything
// this large is a damaged or hostile end record rather than a directory worth allocating for.
constexpr qint64 kMaxDirectorySize = 64 * 1024 * 1024;
// Deflate cannot do better than 1032 to 1 (a 258-byte match in one bit, with its block
// overhead): an entry that claims more comes out of no honest compressor.
constexpr qint64 kMostDeflateRatio = 1032;

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64RecordSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;

constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kZip64ExtraId = 1;

constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// CRC-32 of the zip format, sliced sixteen bytes at a time: a byte-wise loop would be slower
// than the disk for large stored media. The tables are compile-time constants, so threads
// unpacking at the same time share nothing mutable.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 16>;

constexpr CrcTables makeCrcTables()
{
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        t[0][i] = c;
    }
    for (std::size_t i = 0; i < 256; ++i)
        for (std::size_t s = 1; s < 16; ++s)
            t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}

constexpr CrcTables kCrc = makeCrcTables();

std::uint32_t updateCrc32(std::uint32_t crc, const char *data, qint64 size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    std::uint32_t c = ~crc;
    while (size >= 16) {
        std::uint32_t w[4];
        std::memcpy(w, p, 16);
        const std::uint32_t a = qFromLittleEndian(w[0]) ^ c;
        const std::uint32_t b = qFromLittleEndian(w[1]);
        const std::uint32_t d = qFromLittleEndian(w[2]);
        const std::uint32_t e = qFromLittleEndian(w[3]);
        c = kCrc[15][a & 0xFF] ^ kCrc[14][(a >> 8) & 0xFF] ^ kCrc[13][(a >> 16) & 0xFF] ^ kCrc[12][a >> 24]
            ^ kCrc[11][b & 0xFF] ^ kCrc[10][(b >> 8) & 0xFF] ^ kCrc[9][(b >> 16) & 0xFF] ^ kCrc[8][b >> 24]
            ^ kCrc[7][d & 0xFF] ^ kCrc[6][(d >> 8) & 0xFF] ^ kCrc[5][(d >> 16) & 0xFF] ^ kCrc[4][d >> 24]
            ^ kCrc[3][e & 0xFF] ^ kCrc[2][(e >> 8) & 0xFF] ^ kCrc[1][(e >> 16) & 0xFF] ^ kCrc[0][e >> 24];
        p += 16;
        size -= 16;
    }
    while (size-- > 0)
        c = kCrc[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

std::uint16_t le16(const char *p) { return qFromLittleEndian<quint16>(p); }
std::uint32_t le32(const char *p) { return qFromLittleEndian<quint32>(p); }
std::uint64_t le64(const char *p) { return qFromLittleEndian<quint64>(p); }

// True when [offset, offset + length) lies within a file of the given size, without any sum
// that could overflow.
bool fitsIn(qint64 offset, qint64 length, qint64 size)
{
    return offset >= 0 && length >= 0 && offset <= size && length <= size - offset;
}

bool readExactly(QFile &file, qint64 offset, char *out, qint64 size)
{
    if (!file.seek(offset))
        return false;
    qint64 done = 0;
    while (done < size) {
        const qint64 got = file.read(out + done, size - done);
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

// A write cut short by a full disk reports its error only when tried again, so the rest is
// offered until the system refuses outright.
bool writeAll(QFile &out, const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 done = out.write(data, size);
        if (done <= 0)
            return false;
        data += done;
        size -= done;
    }
    return true;
}

QString decodeName(const char *bytes, qsizetype size, bool utf8)
{
    if (utf8)
        return QString::fromUtf8(bytes, size);
    QString name(size, Qt::Uninitialized);
    QChar *out = name.data();
    for (qsizetype i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[i] = QChar(b < 128 ? char16_t(b) : kCp437High[b - 128]);
    }
    return name;
}

// The relative path an entry may be written to, or an empty text when it could reach
// outside the target folder. A NUL would cut the name short in the file system, so it is
// refused as well.
QString cleanEntryPath(const QString &name)
{
    QString s = name;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (s.isEmpty() || s.startsWith(QLatin1Char('/')) || (s.size() >= 2 && s.at(1) == QLatin1Char(':'))
        || s.contains(QChar(u'\0')))
        return {};
    const QStringList parts = s.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList kept;
    kept.reserve(parts.size());
    for (const QString &part : parts) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return {};
        kept.append(part);
    }
    return kept.join(QLatin1Char('/'));
}

// Takes the 64-bit values of the ZIP64 extended information field for the fields whose
// 32-bit value is saturated, in the order the format gives them.
void applyZip64Extra(const char *extra, qint64 size, ZipEntry &entry, bool wantUncompressed,
                     bool wantCompressed, bool wantOffset)
{
    qint64 pos = 0;
    while (size - pos >= 4) {
        const std::uint16_t id = le16(extra + pos);
        const std::uint16_t length = le16(extra + pos + 2);
        pos += 4;
        if (length > size - pos)
            return;
        if (id == kZip64ExtraId) {
            const char *field = extra + pos;
            qint64 left = length;
            const auto take = [&](std::int64_t &value) {
                if (left >= 8) {
                    value = static_cast<std::int64_t>(le64(field));
                    field += 8;
                    left -= 8;
                }
            };
            if (wantUncompressed)
                take(entry.uncompressedSize);
            if (wantCompressed)
                take(entry.compressedSize);
            if (wantOffset)
                take(entry.localHeaderOffset);
            return;
        }
        pos += length;
    }
}

// The folder whose file system will hold path: path itself or its nearest existing parent.
QString nearestExisting(const QString &path)
{
    QString at = QFileInfo(path).absoluteFilePath();
    while (!QFileInfo::exists(at)) {
        const QString up = QFileInfo(at).path();
        if (up == at)
            break;
        at = up;
    }
    return at;
}

QString sizeText(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes);
}

// How every step of unpacking reports: the one sentence the person at the machine reads, or
// nothing when the step went well. The first failing step ends the unpacking and its sentence
// goes out as it is.
struct Step {
    QString error;
    bool failed() const { return !error.isEmpty(); }
};

Step fail(QString error) { return Step{std::move(error)}; }

Step cannotCreate(const QString &folder) { return fail(QStringLiteral("cannot create '%1'").arg(folder)); }

// One entry on its way to the disk.
struct EntryFile {
    const ZipEntry &entry;
    const QString &target;
    QFile out;
    std::uint32_t crc = 0;
    qint64 written = 0;

    EntryFile(const ZipEntry &e, const QString &t) : entry(e), target(t), out(t) {}
};

// A raw deflate stream that ends with its scope, on every way out.
struct Inflater {
    z_stream zs;
    bool started = false;

    Inflater() { std::memset(&zs, 0, sizeof zs); }
    ~Inflater()
    {
        if (started)
            inflateEnd(&zs);
    }
    bool start() { return started = inflateInit2(&zs, -15) == Z_OK; }
};

class Unpacker {
public:
    // budget: the sum of the sizes the directory declares, the most this show may write.
    Unpacker(QFile &file, const QString &showName, qint64 budget)
        : m_file(file), m_showName(showName), m_fileSize(file.size()), m_budget(budget),
          m_in(new char[kChunk]), m_out(new char[kChunk]) {}

    // Writes the entry to target; a file that fails part way is removed again.
    Step unpackFile(const ZipEntry &entry, const QString &target);

private:
    // Checks the entry's local header and method, and seeks to its data.
    Step findData(const ZipEntry &entry);
    // The data into the open file, then its close, size and CRC-32.
    Step writeData(EntryFile &file, z_stream &zs);
    Step copyStored(EntryFile &file);
    Step inflateEntry(EntryFile &file, z_stream &zs);

    Step incomplete() const { return fail(incompleteShowText(m_showName)); }
    Step damaged(const ZipEntry &entry) const
    {
        return fail(QStringLiteral("'%1' inside '%2' is damaged. Copy the show file across again, or export it from Ostrabell once more.")
                        .arg(entry.path, m_showName));
    }
    static Step cannotWrite(const EntryFile &file)
    {
        return fail(QStringLiteral("cannot write '%1': %2").arg(file.target, file.out.errorString()));
    }

    // Each entry is held to its own declared size; the budget holds the whole show to the
    // total that the free space was judged against, whatever the entries share.
    bool spend(qint64 bytes)
    {
        if (bytes > m_budget)
            return false;
        m_budget -= bytes;
        return true;
    }

    QFile &m_file;
    QString m_showName;
    qint64 m_fileSize;
    qint64 m_budget;
    std::unique_ptr<char[]> m_in;
    std::unique_ptr<char[]> m_out;
};

Step Unpacker::unpackFile(const ZipEntry &entry, const QString &target)
{
    if (const Step step = findData(entry); step.failed())
        return step;
    Inflater inflater;
    if (entry.method == 8 && !inflater.start())
        return fail(QStringLiteral("'%1' inside '%2' could not be unpacked").arg(entry.path, m_showName));
    EntryFile file(entry, target);
    if (!file.out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return cannotWrite(file);
    const Step step = writeData(file, inflater.zs);
    if (step.failed()) {
        file.out.close();
        QFile::remove(target);
    }
    return step;
}

Step Unpacker::findData(const ZipEntry &entry)
{
    // Where the data starts: only the local header's name and extra lengths are trusted.
    char local[kLocalHeaderSize];
    if (!fitsIn(entry.localHeaderOffset, kLocalHeaderSize, m_fileSize)
        || !readExactly(m_file, entry.localHeaderOffset, local, kLocalHeaderSize)
        || le32(local) != kLocalSignature)
        return incomplete();
    const qint64 dataStart = entry.localHeaderOffset + kLocalHeaderSize + le16(local + 26) + le16(local + 28);
    if (!fitsIn(dataStart, entry.compressedSize, m_fileSize) || !m_file.seek(dataStart))
        return incomplete();

    if (entry.method != 0 && entry.method != 8)
        return fail(QStringLiteral("'%1' was squeezed with a method this player does not know. Export the show from Ostrabell instead of zipping the folder yourself.")
                        .arg(m_showName));
    if (entry.method == 0 && entry.compressedSize != entry.uncompressedSize)
        return damaged(entry);
    return {};
}

Step Unpacker::writeData(EntryFile &file, z_stream &zs)
{
    if (const Step step = file.entry.method == 0 ? copyStored(file) : inflateEntry(file, zs); step.failed())
        return step;
    // Data still in the system's hands can fail to reach the disk at close.
    file.out.close();
    if (file.out.error() != QFileDevice::NoError)
        return cannotWrite(file);
    if (file.written != file.entry.uncompressedSize || file.crc != file.entry.crc32)
        return damaged(file.entry);
    return {};
}

Step Unpacker::copyStored(EntryFile &file)
{
    qint64 remaining = file.entry.compressedSize;
    char *buffer = m_in.get();
    while (remaining > 0) {
        const qint64 got = m_file.read(buffer, std::min(remaining, kChunk));
        if (got <= 0)
            return incomplete();
        if (!spend(got))
            return damaged(file.entry);
        file.crc = updateCrc32(file.crc, buffer, got);
        if (!writeAll(file.out, buffer, got))
            return cannotWrite(file);
        file.written += got;
        remaining -= got;
    }
    return {};
}

Step Unpacker::inflateEntry(EntryFile &file, z_stream &zs)
{
    qint64 remaining = file.entry.compressedSize;
    char *in = m_in.get();
    char *outBuffer = m_out.get();
    for (;;) {
        if (zs.avail_in == 0) {
            if (remaining == 0)
                return incomplete(); // the stream needs more than the entry holds
            const qint64 got = m_file.read(in, std::min(remaining, kChunk));
            if (got <= 0)
                return incomplete();
            remaining -= got;
            zs.next_in = reinterpret_cast<Bytef *>(in);
            zs.avail_in = static_cast<uInt>(got);
        }
        do {
            zs.next_out = reinterpret_cast<Bytef *>(outBuffer);
            zs.avail_out = static_cast<uInt>(kChunk);
            const int ret = inflate(&zs, Z_NO_FLUSH);
            if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR)
                return damaged(file.entry);
            const qint64 produced = kChunk - zs.avail_out;
            if (produced > 0) {
                // Never write more than the directory promised: a lying size is damage, and
                // stopping here keeps a crafted entry from filling the disk.
                if (produced > file.entry.uncompressedSize - file.written || !spend(produced))
                    return damaged(file.entry);
                file.crc = updateCrc32(file.crc, outBuffer, produced);
                if (!writeAll(file.out, outBuffer, produced))
                    return cannotWrite(file);
                file.written += produced;
            }
            if (ret == Z_STREAM_END)
                return {}; // bytes left over in the entry are ignored
        } while (zs.avail_out == 0);
        // Without a full output buffer inflate has used up its input; anything else means
        // it cannot move on.
        if (zs.avail_in != 0)
            return damaged(file.entry);
    }
}

// Every way a directory can be wrong reads as a copy cut short.
Step readDirectory(QFile &file, const QString &showName, QList<ZipEntry> &entries)
{
    entries.clear();
    const auto incomplete = [&] { return fail(incompleteShowText(showName)); };

    const qint64 fileSize = file.size();
    if (fileSize < kEndRecordSize)
        return incomplete();

    const qint64 tailSize = std::min(fileSize, kEndSearchWindow);
    QByteArray tail(tailSize, Qt::Uninitialized);
    if (!readExactly(file, fileSize - tailSize, tail.data(), tailSize))
        return incomplete();
    const char *t = tail.constData();
    qint64 endAt = -1;
    for (qint64 i = tailSize - kEndRecordSize; i >= 0; --i) {
        if (t[i] == 'P' && le32(t + i) == kEndSignature) {
            endAt = i;
            break;
        }
    }
    if (endAt < 0)
        return incomplete();

    std::uint64_t count = le16(t + endAt + 10);
    qint64 directorySize = le32(t + endAt + 12);
    qint64 directoryOffset = le32(t + endAt + 16);
    if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        const qint64 locatorAt = endAt - kZip64LocatorSize;
        if (locatorAt < 0 || le32(t + locatorAt) != kZip64LocatorSignature)
            return incomplete();
        const auto recordOffset = static_cast<qint64>(le64(t + locatorAt + 8));
        char record[kZip64RecordSize];
        if (!fitsIn(recordOffset, kZip64RecordSize, fileSize)
            || !readExactly(file, recordOffset, record, kZip64RecordSize)
            || le32(record) != kZip64RecordSignature)
            return incomplete();
        count = le64(record + 32);
        directorySize = static_cast<qint64>(le64(record + 40));
        directoryOffset = static_cast<qint64>(le64(record + 48));
    }
    if (!fitsIn(directoryOffset, directorySize, fileSize) || directorySize > kMaxDirectorySize)
        return incomplete();

    QByteArray directory(directorySize, Qt::Uninitialized);
    if (!readExactly(file, directoryOffset, directory.data(), directorySize))
        return incomplete();

    const char *d = directory.constData();
    entries.reserve(static_cast<qsizetype>(std::min<std::uint64_t>(count, directorySize / kCentralHeaderSize)));
    qint64 pos = 0;
    for (std::uint64_t n = 0; n < count; ++n) {
        if (directorySize - pos < kCentralHeaderSize)
            return incomplete();
        const char *h = d + pos;
        if (le32(h) != kCentralSignature)
            return incomplete();
        const std::uint16_t flags = le16(h + 8);
        const qint64 nameLength = le16(h + 28);
        const qint64 extraLength = le16(h + 30);
        const qint64 commentLength = le16(h + 32);
        if (directorySize - pos - kCentralHeaderSize < nameLength + extraLength + commentLength)
            return incomplete();

        ZipEntry entry;
        entry.method = le16(h + 10);
        entry.crc32 = le32(h + 16);
        const std::uint32_t compressed = le32(h + 20);
        const std::uint32_t uncompressed = le32(h + 24);
        const std::uint32_t offset = le32(h + 42);
        entry.compressedSize = compressed;
        entry.uncompressedSize = uncompressed;
        entry.localHeaderOffset = offset;
        if (compressed == 0xFFFFFFFF || uncompressed == 0xFFFFFFFF || offset == 0xFFFFFFFF)
            applyZip64Extra(h + kCentralHeaderSize + nameLength, extraLength, entry,
                            uncompressed == 0xFFFFFFFF, compressed == 0xFFFFFFFF, offset == 0xFFFFFFFF);
        // 64-bit values past the signed range cannot describe a real file.
        if (entry.compressedSize < 0 || entry.uncompressedSize < 0 || entry.localHeaderOffset < 0)
            return incomplete();

        entry.name = decodeName(h + kCentralHeaderSize, nameLength, flags & kFlagUtf8);
        entry.isFolder = entry.name.endsWith(QLatin1Char('/'));
        entry.path = cleanEntryPath(entry.name);
        entries.append(std::move(entry));
        pos += kCentralHeaderSize + nameLength + extraLength + commentLength;
    }
    return {};
}

// What the directory alone says against unpacking: an unsafe path, no bundle at the top, or a
// bundle over its limit.
Step checkEntries(const QList<ZipEntry> &entries, const QString &showName)
{
    bool hasBundle = false;
    for (const ZipEntry &entry : entries) {
        if (entry.path.isEmpty())
            return fail(QStringLiteral("'%1' holds a file with a path that points outside the show ('%2'); it was not unpacked")
                            .arg(showName, entry.name));
        if (!entry.isFolder && entry.path == bundleFileName)
            hasBundle = true;
    }
    if (!hasBundle) {
        // The usual slip: the show folder zipped instead of what is in it.
        for (const ZipEntry &entry : entries) {
            const QStringList parts = entry.path.split(QLatin1Char('/'));
            if (!entry.isFolder && parts.size() == 2 && parts.at(1) == bundleFileName)
                return fail(QStringLiteral("'%1' is not a show: there is no %2 at its top, only '%3' one folder down. Zip what is inside the show folder rather than the folder itself, or export the show from Ostrabell.")
                                .arg(showName, bundleFileName, entry.path));
        }
        return fail(QStringLiteral("'%1' is not a show: there is no %2 inside it").arg(showName, bundleFileName));
    }
    for (const ZipEntry &entry : entries) {
        if (!entry.isFolder && entry.path == bundleFileName && entry.uncompressedSize > bundleMaxBytes)
            return fail(QStringLiteral("'%1' inside '%2' is too large to unpack: %3 bytes, and the limit is %4 bytes. Export the show from Ostrabell once more.")
                            .arg(entry.path, showName, QString::number(entry.uncompressedSize), QString::number(bundleMaxBytes)));
    }
    return {};
}

Step bombText(const QString &showName)
{
    return fail(QStringLiteral("'%1' is not a sound show file: its entries claim more than the file can hold, as a file "
                               "made to fill the disk would. Nothing was unpacked; export the show from Ostrabell once "
                               "more, or ask whoever sent it for a new copy.")
                    .arg(showName));
}

// Where one entry's bytes lie in the archive: its local header and its data.
struct DataRange {
    qint64 start = 0;
    qint64 end = 0;
};

// Each entry must own its bytes. Entries that share one compressed stream (a few kilobytes
// that each unpack to hundreds of megabytes) pass every size and CRC check, so the archive is
// refused before anything is written when two ranges overlap, or when an entry claims more
// than deflate can make of its data. An entry whose header cannot be read is left to the
// unpacking, which says so when it reaches it, after the entries before it.
Step checkDataRanges(QFile &file, const QString &showName, const QList<ZipEntry> &entries)
{
    const qint64 fileSize = file.size();
    std::vector<DataRange> ranges;
    ranges.reserve(std::size_t(entries.size()));
    for (const ZipEntry &entry : entries) {
        if (entry.isFolder)
            continue;
        char local[kLocalHeaderSize];
        if (!fitsIn(entry.localHeaderOffset, kLocalHeaderSize, fileSize)
            || !readExactly(file, entry.localHeaderOffset, local, kLocalHeaderSize) || le32(local) != kLocalSignature)
            continue;
        const qint64 dataStart = entry.localHeaderOffset + kLocalHeaderSize + le16(local + 26) + le16(local + 28);
        if (!fitsIn(dataStart, entry.compressedSize, fileSize))
            continue;
        if (entry.method == 8 && entry.uncompressedSize / kMostDeflateRatio > entry.compressedSize)
            return bombText(showName);
        ranges.push_back({entry.localHeaderOffset, dataStart + entry.compressedSize});
    }
    std::sort(ranges.begin(), ranges.end(), [](const DataRange &a, const DataRange &b) { return a.start < b.start; });
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].start < ranges[i - 1].end)
            return bombText(showName);
    }
    return {};
}

// The sizes the directory declares for its files, added up; saturates rather than wraps.
qint64 declaredTotalOf(const QList<ZipEntry> &entries)
{
    qint64 total = 0;
    for (const ZipEntry &entry : entries) {
        if (!entry.isFolder)
            total = entry.uncompressedSize > std::numeric_limits<qint64>::max() - total
                ? std::numeric_limits<qint64>::max()
                : total + entry.uncompressedSize;
    }
    return total;
}

Step checkFreeSpace(const QString &showName, const QString &targetFolder, qint64 declaredTotal)
{
    const QString hostFolder = nearestExisting(targetFolder);
    const QStorageInfo storage(hostFolder);
    if (storage.isValid() && storage.bytesAvailable() >= 0 && declaredTotal > storage.bytesAvailable())
        return fail(QStringLiteral("'%1' needs %2 to unpack, but only %3 is free in '%4'. Make room on that disk and open the show again.")
                        .arg(showName, sizeText(declaredTotal), sizeText(storage.bytesAvailable()), hostFolder));
    return {};
}

Step writeEntries(QFile &file, const QString &showName, const QList<ZipEntry> &entries,
                  const QString &targetFolder, qint64 declaredTotal)
{
    QDir dir;
    if (!dir.mkpath(targetFolder))
        return cannotCreate(targetFolder);

    const QString base = QDir::cleanPath(targetFolder) + QLatin1Char('/');
    Unpacker unpacker(file, showName, declaredTotal);
    QString madeParent;
    for (const ZipEntry &entry : entries) {
        const QString target = base + entry.path;
        if (entry.isFolder) {
            if (!dir.mkpath(target))
                return cannotCreate(target);
            continue;
        }
        const QString parent = QFileInfo(target).absolutePath();
        if (parent != madeParent) {
            if (!dir.mkpath(parent))
                return cannotCreate(parent);
            madeParent = parent;
        }
        if (const Step step = unpacker.unpackFile(entry, target); step.failed())
            return step;
    }
    return {};
}

Step unpackShow(const QString &showPath, const QString &targetFolder)
{
    QFile file(showPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(QStringLiteral("cannot read '%1': %2").arg(showPath, file.errorString()));
    const QString showName = QFileInfo(showPath).fileName();

    QList<ZipEntry> entries;
    if (const Step step = readDirectory(file, showName, entries); step.failed())
        return step;
    // Judged on the directory, before anything is written.
    if (const Step step = checkEntries(entries, showName); step.failed())
        return step;
    const qint64 declaredTotal = declaredTotalOf(entries);
    if (const Step step = checkFreeSpace(showName, targetFolder, declaredTotal); step.failed())
        return step;
    if (const Step step = checkDataRanges(file, showName, entries); step.failed())
        return step;
    return writeEntries(file, showName, entries, targetFolder, declaredTotal);
}

} // namespace

QString incompleteShowText(const QString &showName)
{
    return QStringLiteral("'%1' is not a complete show file. It looks like the copy stopped part way - copy it across again, or export the show from Ostrabell once more.")
        .arg(showName);
}

bool readZipDirectory(QFile &file, const QString &showName, QList<ZipEntry> &entries,
                      QString *error)
{
    const Step step = readDirectory(file, showName, entries);
    if (!step.failed())
        return true;
    entries.clear();
    if (error)
        *error = step.error;
    return false;
}

QStringList unzipShow(const QString &showPath, const QString &targetFolder)
{
    const Step step = unpackShow(showPath, targetFolder);
    return step.failed() ? QStringList{step.error} : QStringList{};
}

} // namespace km
