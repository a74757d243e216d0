/*
 * Creates, maps, resets and removes a named POSIX shared-memory block that holds a header followed
 * by two frames. make and remake both go through create, which owns the object it makes, while
 * open maps an existing one without owning it. m_owner decides whether letting go also unlinks the
 * name, and unmap is the shared step that resets the mapping state. The header's magic marks the
 * block as usable: it is written after the other fields and zeroed before clear or remake touches
 * anything else.
 */
#include "framememory.h"

#include "webframeheader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace km {

namespace {

QByteArray objectName(const QString &name) { return "/" + name.toUtf8(); }

bool fail(QString *error, const QString &what)
{
    if (error)
        *error = what;
    return false;
}

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The two frames lie back to back behind the header: with a frameSize of 1000, frameOffset[1] is
// 1000 more than frameOffset[0].
void writeHeader(WebFrameHeader &header, int width, int height)
{
    header.version = webframe::version;
    header.headerSize = webframe::headerSize;
    header.width = std::uint32_t(width);
    header.height = std::uint32_t(height);
    header.stride = std::uint32_t(webframe::stride(std::uint64_t(width)));
    header.pixelFormat = webframe::pixelFormatBgra;
    header.frameSize = webframe::frameSize(std::uint64_t(width), std::uint64_t(height));
    header.frameOffset[0] = webframe::headerSize;
    header.frameOffset[1] = webframe::headerSize + header.frameSize;
    header.sequence = 0;
    header.frontIndex = 0;
    header.dirtyCount = 0;
    header.frameCount = 0;
    header.reserved0 = 0;
    // The magic last, so that a reader never takes a half-written header.
    __atomic_thread_fence(__ATOMIC_RELEASE);
    std::memcpy(header.magic, webframe::magic, 8);
}

// The fence keeps the zeroed magic ahead of the writes that follow it, such as clear wiping the
// frames.
void zeroMagic(WebFrameHeader &header)
{
    std::memset(header.magic, 0, 8);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

} // namespace

FrameMemory::~FrameMemory()
{
    if (m_owner)
        release();
    else
        close();
}

bool FrameMemory::make(const QString &name, int width, int height, QString *error)
{
    // Whatever was held is let go first, even when the new name is then refused; an owned block
    // loses its name as well.
    if (m_owner)
        release();
    else
        close();
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return fail(error, QStringLiteral("\"%1\" cannot name shared memory").arg(name));
    m_name = name;
    return create(width, height, error);
}

// Expects m_name to be set and nothing to be mapped. Every failure clears m_name again, so the
// object ends up closed and nameless.
bool FrameMemory::create(int width, int height, QString *error)
{
    if (!webframe::sizeAllowed(width, height)) {
        m_name.clear();
        return fail(error, QStringLiteral("%1x%2 is outside the frame memory's 1x1 to %3x%4")
                               .arg(width).arg(height).arg(webframe::maxWidth).arg(webframe::maxHeight));
    }
    const QByteArray object = objectName(m_name);
    const std::uint64_t total = webframe::totalSize(std::uint64_t(width), std::uint64_t(height));
    // O_EXCL turns an existing name into an error, so undo can only unlink an object that was made
    // here.
    const int fd = ::shm_open(object.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        const QString why = errnoText();
        const QString name = m_name;
        m_name.clear();
        return fail(error, QStringLiteral("shared memory %1 could not be made: %2").arg(name, why));
    }
    // From here on a failure must also remove the new object. The reason is passed in as text, so
    // errno is read before close and shm_unlink can change it.
    auto undo = [&](const QString &why) {
        ::close(fd);
        ::shm_unlink(object.constData());
        const QString name = m_name;
        m_name.clear();
        return fail(error, QStringLiteral("shared memory %1 could not be made: %2").arg(name, why));
    };
    ::fchmod(fd, 0600); // whatever the umask
    if (::ftruncate(fd, off_t(total)) != 0)
        return undo(errnoText());
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return undo(errnoText());
    if (std::uint64_t(info.st_size) < total)
        return undo(QStringLiteral("it holds %1 bytes where %2 are needed").arg(info.st_size).arg(total));
    void *base = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED)
        return undo(errnoText());
    m_fd = fd;
    m_base = static_cast<unsigned char *>(base);
    m_size = total;
    m_owner = true;
    // A new object reads as zeros already; filled anyway, so every page is there before the
    // first picture.
    std::memset(m_base, 0, total);
    writeHeader(*header(), width, height);
    return true;
}

// Needs a writable mapping; with nothing mapped it returns without running afterStep. The block
// keeps its size, name and layout fields, so readers can stay mapped.
void FrameMemory::clear(const std::function<void()> &afterStep)
{
    if (!m_base || m_size < webframe::headerSize)
        return;
    WebFrameHeader &h = *header();
    auto step = [&] {
        if (afterStep)
            afterStep();
    };
    // The magic goes first and comes back last, so the wiping in between happens while the block
    // is marked unusable.
    zeroMagic(h);
    step();
    std::memset(m_base + webframe::headerSize, 0, m_size - webframe::headerSize);
    step();
    webframe::storeSequence(h, 0);
    h.frontIndex = 0;
    h.dirtyCount = 0;
    __atomic_store_n(&h.frameCount, std::uint64_t(0), __ATOMIC_RELEASE);
    step();
    __atomic_thread_fence(__ATOMIC_RELEASE);
    std::memcpy(h.magic, webframe::magic, 8);
    step();
}

bool FrameMemory::remake(int width, int height, QString *error)
{
    if (m_name.isEmpty())
        return fail(error, QStringLiteral("there is no frame memory to remake"));
    if (!webframe::sizeAllowed(width, height))
        return fail(error, QStringLiteral("%1x%2 is outside the frame memory's 1x1 to %3x%4")
                               .arg(width).arg(height).arg(webframe::maxWidth).arg(webframe::maxHeight));
    // Processes that still map the old block keep it after the unlink; the zeroed magic is what
    // tells them it is finished.
    if (m_base && m_size >= webframe::headerSize)
        zeroMagic(*header());
    // release clears m_name, so the name is saved and put back for create.
    const QString name = m_name;
    release();
    m_name = name;
    return create(width, height, error);
}

void FrameMemory::release()
{
    // Read before unmap, which resets m_owner; otherwise the name would never be unlinked.
    const bool owner = m_owner;
    const QByteArray object = objectName(m_name);
    unmap();
    if (owner && !m_name.isEmpty())
        ::shm_unlink(object.constData());
    m_name.clear();
}

bool FrameMemory::open(const QString &name, bool writable, QString *error)
{
    if (m_owner)
        release();
    else
        close();
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return fail(error, QStringLiteral("\"%1\" cannot name shared memory").arg(name));
    const int fd = ::shm_open(objectName(name).constData(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (fd < 0)
        return fail(error, QStringLiteral("shared memory %1 could not be opened: %2").arg(name, errnoText()));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < off_t(webframe::headerSize)) {
        const QString why = info.st_size < off_t(webframe::headerSize) ? QStringLiteral("it is too small") : errnoText();
        ::close(fd);
        return fail(error, QStringLiteral("shared memory %1 could not be opened: %2").arg(name, why));
    }
    // The length comes from fstat, not from the header, so the mapping matches the object's real
    // size.
    void *base = ::mmap(nullptr, std::size_t(info.st_size), writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        const QString why = errnoText();
        ::close(fd);
        return fail(error, QStringLiteral("shared memory %1 could not be mapped: %2").arg(name, why));
    }
    // Members are set only once the mapping exists, so a failed open leaves the object closed.
    m_name = name;
    m_fd = fd;
    m_base = static_cast<unsigned char *>(base);
    m_size = std::uint64_t(info.st_size);
    m_owner = false;
    return true;
}

void FrameMemory::close()
{
    unmap();
    m_name.clear();
}

// Resetting every field makes a second call do nothing, so close and release may be repeated.
void FrameMemory::unmap()
{
    if (m_base)
        ::munmap(m_base, m_size);
    if (m_fd >= 0)
        ::close(m_fd);
    m_base = nullptr;
    m_fd = -1;
    m_size = 0;
    m_owner = false;
}

} // namespace km
