// Builds the demo show file: a zip of the files named on the command line, in that order,
// stored without compression, with one fixed time and fixed permissions and no extra fields,
// so that every checkout of the same files gives the same bytes.
//
// Usage: zipfolder OUTPUT FILE... (the files relative to the current folder)

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// 2025-01-01 00:00:00 in MS-DOS form.
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = ((2025 - 1980) << 9) | (1 << 5) | 1;

void put16(std::string &out, std::uint16_t value)
{
    out += char(value & 0xFF);
    out += char(value >> 8);
}

void put32(std::string &out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += char((value >> shift) & 0xFF);
}

struct Entry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zipfolder OUTPUT FILE...\n");
        return 1;
    }
    std::string zip;
    std::vector<Entry> entries;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "zipfolder: cannot read %s\n", argv[i]);
            return 1;
        }
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (data.size() > 0x7FFFFFFF || zip.size() > 0x7FFFFFFF) {
            std::fprintf(stderr, "zipfolder: %s is too big for a demo show\n", argv[i]);
            return 1;
        }
        Entry entry;
        entry.name = argv[i];
        entry.crc = std::uint32_t(crc32(0L, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size())));
        entry.size = std::uint32_t(data.size());
        entry.offset = std::uint32_t(zip.size());
        put32(zip, 0x04034b50);
        put16(zip, 10);     // version needed: 1.0, stored
        put16(zip, 0x0800); // names in UTF-8
        put16(zip, 0);      // stored
        put16(zip, kDosTime);
        put16(zip, kDosDate);
        put32(zip, entry.crc);
        put32(zip, entry.size);
        put32(zip, entry.size);
        put16(zip, std::uint16_t(entry.name.size()));
        put16(zip, 0);
        zip += entry.name;
        zip += data;
        entries.push_back(entry);
    }
    const std::uint32_t directoryStart = std::uint32_t(zip.size());
    for (const Entry &entry : entries) {
        put32(zip, 0x02014b50);
        put16(zip, (3 << 8) | 20); // made on Unix
        put16(zip, 10);
        put16(zip, 0x0800);
        put16(zip, 0);
        put16(zip, kDosTime);
        put16(zip, kDosDate);
        put32(zip, entry.crc);
        put32(zip, entry.size);
        put32(zip, entry.size);
        put16(zip, std::uint16_t(entry.name.size()));
        put16(zip, 0); // extra
        put16(zip, 0); // comment
        put16(zip, 0); // disk
        put16(zip, 0); // internal attributes
        put32(zip, 0100644u << 16);
        put32(zip, entry.offset);
        zip += entry.name;
    }
    const std::uint32_t directorySize = std::uint32_t(zip.size()) - directoryStart;
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, std::uint16_t(entries.size()));
    put16(zip, std::uint16_t(entries.size()));
    put32(zip, directorySize);
    put32(zip, directoryStart);
    put16(zip, 0);

    const std::string partial = std::string(argv[1]) + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(zip.data(), std::streamsize(zip.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "zipfolder: cannot write %s\n", partial.c_str());
            return 1;
        }
    }
    if (std::rename(partial.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "zipfolder: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
