// A stand-in for the web engine in the page source's tests: it opens the frame memory by name
// and follows the writer's protocol on command, or breaks it on request. One command a line on
// standard input, each answered "ok" (or "error <why>") on standard output:
//
//   open NAME                   map the block (again, after a remake)
//   fill R G B A                paint the whole back frame
//   rect R G B A X Y W H        paint a rectangle of the back frame
//   pad B                       fill every row's padding bytes of the back frame with B
//   publish [STEP] [X,Y,W,H ...] make the back frame the front: sequence odd, front index and
//                               rectangles, sequence even (STEP above the old one, default 2),
//                               frame count + 1
//   set FIELD VALUE             write one header field as it stands (fields as in the header)
//   count                       raise the frame count alone
//   stamp                       print the steady clock in ns, then "ok"
//   quit

#include "platform/framememory.h"
#include "platform/webframeheader.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

km::FrameMemory memory;

std::uint32_t backIndex() { return memory.header()->frontIndex == 0 ? 1u : 0u; }

unsigned char *frameAt(std::uint32_t index)
{
    return memory.data() + memory.header()->frameOffset[index];
}

void paint(int r, int g, int b, int a, int x, int y, int w, int h)
{
    const km::WebFrameHeader &header = *memory.header();
    unsigned char *frame = frameAt(backIndex());
    for (int row = y; row < y + h && row < int(header.height); ++row) {
        unsigned char *p = frame + std::size_t(row) * header.stride + std::size_t(x) * 4;
        for (int column = x; column < x + w && column < int(header.width); ++column, p += 4) {
            p[0] = static_cast<unsigned char>(b);
            p[1] = static_cast<unsigned char>(g);
            p[2] = static_cast<unsigned char>(r);
            p[3] = static_cast<unsigned char>(a);
        }
    }
}

bool setField(const QByteArray &field, quint64 value)
{
    km::WebFrameHeader &h = *memory.header();
    if (field == "magic")
        std::memset(h.magic, int(value), 8);
    else if (field == "version")
        h.version = std::uint32_t(value);
    else if (field == "headersize")
        h.headerSize = std::uint32_t(value);
    else if (field == "width")
        h.width = std::uint32_t(value);
    else if (field == "height")
        h.height = std::uint32_t(value);
    else if (field == "stride")
        h.stride = std::uint32_t(value);
    else if (field == "format")
        h.pixelFormat = std::uint32_t(value);
    else if (field == "framesize")
        h.frameSize = value;
    else if (field == "offset0")
        h.frameOffset[0] = value;
    else if (field == "offset1")
        h.frameOffset[1] = value;
    else if (field == "sequence")
        km::webframe::storeSequence(h, value);
    else if (field == "front")
        h.frontIndex = std::uint32_t(value);
    else if (field == "dirty")
        h.dirtyCount = std::uint32_t(value);
    else if (field == "framecount")
        h.frameCount = value;
    else
        return false;
    return true;
}

QByteArray run(const QList<QByteArray> &words)
{
    const QByteArray verb = words.value(0);
    if (verb == "open") {
        QString error;
        return memory.open(QString::fromUtf8(words.value(1)), true, &error) ? "ok" : "error " + error.toUtf8();
    }
    if (!memory.isOpen())
        return "error no block open";
    km::WebFrameHeader &h = *memory.header();
    if (verb == "fill" && words.size() == 5) {
        paint(words[1].toInt(), words[2].toInt(), words[3].toInt(), words[4].toInt(), 0, 0, int(h.width), int(h.height));
        return "ok";
    }
    if (verb == "rect" && words.size() == 9) {
        paint(words[1].toInt(), words[2].toInt(), words[3].toInt(), words[4].toInt(), words[5].toInt(),
              words[6].toInt(), words[7].toInt(), words[8].toInt());
        return "ok";
    }
    if (verb == "pad" && words.size() == 2) {
        unsigned char *frame = frameAt(backIndex());
        for (std::uint32_t row = 0; row < h.height; ++row)
            std::memset(frame + std::size_t(row) * h.stride + std::size_t(h.width) * 4, words[1].toInt(),
                        h.stride - h.width * 4);
        return "ok";
    }
    if (verb == "publish") {
        int next = 1;
        quint64 step = 2;
        if (words.size() > 1 && !words[1].contains(',')) {
            step = words[1].toULongLong();
            next = 2;
        }
        const std::uint64_t sequence = km::webframe::loadSequence(h);
        km::webframe::storeSequence(h, sequence + 1);
        h.frontIndex = backIndex();
        h.dirtyCount = std::uint32_t(words.size() - next);
        for (int i = next; i < words.size() && i - next < 8; ++i) {
            const QList<QByteArray> r = words[i].split(',');
            h.dirty[i - next] = {r.value(0).toInt(), r.value(1).toInt(), r.value(2).toInt(), r.value(3).toInt()};
        }
        km::webframe::storeSequence(h, sequence + step);
        __atomic_fetch_add(&h.frameCount, std::uint64_t(1), __ATOMIC_RELEASE);
        return "ok";
    }
    if (verb == "set" && words.size() == 3)
        return setField(words[1], words[2].toULongLong()) ? "ok" : "error no such field";
    if (verb == "count") {
        __atomic_fetch_add(&h.frameCount, std::uint64_t(1), __ATOMIC_RELEASE);
        return "ok";
    }
    if (verb == "stamp") {
        const auto ns = std::chrono::steady_clock::now().time_since_epoch();
        return QByteArray::number(qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(ns).count())) + "\nok";
    }
    return "error unknown command";
}

} // namespace

int main()
{
    char line[512];
    while (std::fgets(line, sizeof line, stdin)) {
        const QList<QByteArray> words = QByteArray(line).simplified().split(' ');
        if (words.value(0) == "quit")
            break;
        std::printf("%s\n", run(words).constData());
        std::fflush(stdout);
    }
    return 0;
}
