#pragma once
// The layout of the web frame memory: the block that the web engine paints the stage app's pages
// into and the wall copies them out of. One header at offset 0, then two frames of stride x
// height bytes each. Every reader and writer takes its offsets from here.
//
// Fixed fields (magic .. offsets) are written by the player only, when it makes, clears or
// remakes the block. Publishing fields (sequence .. frame count) are written by the engine
// under the sequence protocol: odd while a frame is being published, even and non-zero when
// the front frame is complete, raised by exactly 2 per picture. All numbers little-endian.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace km {

struct WebFrameRect {
    std::int32_t x;
    std::int32_t y;
    std::int32_t w;
    std::int32_t h;
};

struct WebFrameHeader {
    char magic[8];              // "KMWEBSHM", no terminator; zero while the block is cleared
    std::uint32_t version;      // 1
    std::uint32_t headerSize;   // 256
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t stride;       // bytes from one row to the next, a multiple of 64
    std::uint32_t pixelFormat;  // 1: blue, green, red, alpha
    std::uint64_t frameSize;    // stride x height
    std::uint64_t frameOffset[2]; // 256 and 256 + frame size
    std::uint64_t sequence;
    std::uint32_t frontIndex;   // 0 or 1
    std::uint32_t dirtyCount;   // 1..8 rectangles are valid; anything else: the whole frame
    WebFrameRect dirty[8];
    std::uint64_t frameCount;   // frames painted by the engine
    std::uint32_t reserved0;
    std::uint8_t reserved[44];
};

static_assert(sizeof(WebFrameHeader) == 256);
static_assert(offsetof(WebFrameHeader, version) == 8);
static_assert(offsetof(WebFrameHeader, headerSize) == 12);
static_assert(offsetof(WebFrameHeader, width) == 16);
static_assert(offsetof(WebFrameHeader, height) == 20);
static_assert(offsetof(WebFrameHeader, stride) == 24);
static_assert(offsetof(WebFrameHeader, pixelFormat) == 28);
static_assert(offsetof(WebFrameHeader, frameSize) == 32);
static_assert(offsetof(WebFrameHeader, frameOffset) == 40);
static_assert(offsetof(WebFrameHeader, sequence) == 56);
static_assert(offsetof(WebFrameHeader, frontIndex) == 64);
static_assert(offsetof(WebFrameHeader, dirtyCount) == 68);
static_assert(offsetof(WebFrameHeader, dirty) == 72);
static_assert(offsetof(WebFrameHeader, frameCount) == 200);
static_assert(offsetof(WebFrameHeader, reserved0) == 208);
static_assert(offsetof(WebFrameHeader, reserved) == 212);

namespace webframe {

inline constexpr char magic[8] = {'K', 'M', 'W', 'E', 'B', 'S', 'H', 'M'};
inline constexpr std::uint32_t version = 1;
inline constexpr std::uint32_t headerSize = 256;
inline constexpr std::uint32_t pixelFormatBgra = 1;
inline constexpr int maxWidth = 3840;
inline constexpr int maxHeight = 2160;
inline constexpr std::uint32_t maxDirty = 8;

// W x 4 brought up to the next multiple of 64.
constexpr std::uint64_t stride(std::uint64_t width) { return (width * 4 + 63) & ~std::uint64_t(63); }
constexpr std::uint64_t frameSize(std::uint64_t width, std::uint64_t height) { return stride(width) * height; }
constexpr std::uint64_t totalSize(std::uint64_t width, std::uint64_t height)
{
    return headerSize + 2 * frameSize(width, height);
}
constexpr bool sizeAllowed(int width, int height)
{
    return width >= 1 && width <= maxWidth && height >= 1 && height <= maxHeight;
}

inline bool magicMatches(const WebFrameHeader &header) { return std::memcmp(header.magic, magic, 8) == 0; }

// The fixed fields that make a picture usable at all.
inline bool headerValid(const WebFrameHeader &header)
{
    return magicMatches(header) && header.version == version && header.headerSize == headerSize
        && header.pixelFormat == pixelFormatBgra && header.width != 0 && header.height != 0
        && std::uint64_t(header.stride) >= std::uint64_t(header.width) * 4;
}

// Whether both frames, as the header places them, lie inside mappedSize bytes: frame offsets
// other than 256 and 256 + frame size, or a frame size below stride x height, are refused, so a
// bad header can never send a reader past the mapping.
inline bool framesInside(const WebFrameHeader &header, std::uint64_t mappedSize)
{
    const std::uint64_t frame = std::uint64_t(header.stride) * header.height;
    if (header.frameSize < frame || header.frameSize > mappedSize)
        return false;
    if (header.frameOffset[0] != headerSize || header.frameOffset[1] != headerSize + header.frameSize)
        return false;
    return header.frameOffset[1] <= mappedSize && mappedSize - header.frameOffset[1] >= header.frameSize;
}

// The dirty rectangles that count, or 0 when the whole frame counts as changed.
inline std::uint32_t validDirtyCount(std::uint32_t count, const WebFrameRect *rects, std::uint32_t width,
                                     std::uint32_t height)
{
    if (count < 1 || count > maxDirty)
        return 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const WebFrameRect &r = rects[i];
        if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0 || std::int64_t(r.x) + r.w > std::int64_t(width)
            || std::int64_t(r.y) + r.h > std::int64_t(height))
            return 0;
    }
    return count;
}

// The sequence is the one word that orders the two processes: read and written whole, with
// acquire and release so that the fields around it are seen in order.
inline std::uint64_t loadSequence(const WebFrameHeader &header)
{
    return __atomic_load_n(&header.sequence, __ATOMIC_ACQUIRE);
}
inline void storeSequence(WebFrameHeader &header, std::uint64_t value)
{
    __atomic_store_n(&header.sequence, value, __ATOMIC_RELEASE);
}
inline std::uint64_t loadFrameCount(const WebFrameHeader &header)
{
    return __atomic_load_n(&header.frameCount, __ATOMIC_ACQUIRE);
}

} // namespace webframe

} // namespace km
