#pragma once
// The web frame memory as a POSIX shared-memory object (/dev/shm/<name>): the player makes,
// clears, remakes and releases it; the engine and the wall open it by name. The layout is in
// webframeheader.h.
//
// A mapped object is never truncated: a process that still maps it would fault on its next
// read. A remake therefore zeroes the old block's magic (readers let go at that), unlinks the
// name and makes a new object under it; readers open the name again.
//
// One thread per object; different objects on any threads. Failures answer false with a
// sentence in *error (when given) and leave nothing open.

#include <QString>

#include <cstdint>
#include <functional>

namespace km {

struct WebFrameHeader;

class FrameMemory {
public:
    FrameMemory() = default;
    ~FrameMemory();
    FrameMemory(const FrameMemory &) = delete;
    FrameMemory &operator=(const FrameMemory &) = delete;

    // Player side. make: a new object under name (which must not exist yet), mode 0600, zero
    // filled, with its header written and the magic last.
    bool make(const QString &name, int width, int height, QString *error);
    // Zeroes the magic, both frames and the publishing fields, then writes the magic back.
    // afterStep (tests) runs after each of the four steps.
    void clear(const std::function<void()> &afterStep = {});
    // The same name at a new size, as a new object (see above). On failure nothing is held and
    // the name is gone.
    bool remake(int width, int height, QString *error);
    // Unmaps, closes and removes the name, without clearing.
    void release();

    // Engine and wall side: maps the whole object that the name holds, at the size the system
    // reports for it.
    bool open(const QString &name, bool writable, QString *error);
    // Unmaps and closes without touching the name.
    void close();

    bool isOpen() const { return m_base != nullptr; }
    QString name() const { return m_name; }
    std::uint64_t mappedSize() const { return m_size; }
    unsigned char *data() const { return m_base; }
    WebFrameHeader *header() const { return reinterpret_cast<WebFrameHeader *>(m_base); }

private:
    bool create(int width, int height, QString *error);
    void unmap();

    QString m_name;
    int m_fd = -1;
    unsigned char *m_base = nullptr;
    std::uint64_t m_size = 0;
    bool m_owner = false; // made here: release removes the name
};

} // namespace km
