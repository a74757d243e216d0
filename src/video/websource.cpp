/*
 * Copies pictures from a named memory mapping into one GL texture without making the writer wait.
 * Each update() attaches if needed, judges staleness by the frame count, then copies the header
 * between two reads of the sequence number and goes on only if both agree; a third read after the
 * upload decides whether the next one must be whole. Losing the mapping keeps the last picture,
 * while stop() blanks it. The wanted size, upload counts and staleness go out through the shared
 * WebSourceState.
 */
#include "websource.h"

#include "platform/framememory.h"
#include "platform/webframeheader.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <chrono>
#include <cstring>
#include <vector>

namespace km {

namespace {

constexpr std::int64_t attachPaceNs = 250'000'000;
constexpr std::int64_t staleAfterNs = 2'000'000'000;

constexpr GLenum bgra = 0x80E1;           // GL_BGRA
constexpr GLint rgba8 = 0x8058;           // GL_RGBA8
constexpr GLenum unpackRowLength = 0x0CF2;
constexpr GLenum unpackSkipRows = 0x0CF3;
constexpr GLenum unpackSkipPixels = 0x0CF4;
constexpr GLenum swizzleR = 0x8E42;       // GL_TEXTURE_SWIZZLE_R
constexpr GLenum swizzleB = 0x8E44;       // GL_TEXTURE_SWIZZLE_B

QOpenGLFunctions *currentFunctions()
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? context->functions() : nullptr;
}

} // namespace

WebSource::WebSource(const QString &mappingName, const QString &label, std::shared_ptr<WebSourceState> state)
    : m_mappingName(mappingName), m_label(label), m_state(std::move(state)), m_memory(std::make_unique<FrameMemory>())
{
}

WebSource::~WebSource()
{
    if (m_texture) {
        if (QOpenGLFunctions *gl = currentFunctions())
            gl->glDeleteTextures(1, &m_texture);
    }
    m_memory->close();
}

std::int64_t WebSource::now() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString WebSource::describe() const
{
    return QStringLiteral("web (%1)").arg(m_label.isEmpty() ? QStringLiteral("stage app") : m_label);
}

bool WebSource::isLive() const { return m_hasPicture && m_state && !m_state->stale.load(); }

QString WebSource::waitingReason() const
{
    if (!m_state)
        return QString();
    // Asked first, because stale starts out true and a missing engine would otherwise be reported
    // as restarting.
    if (m_state->engineMissing)
        return QStringLiteral("the app engine is not installed");
    if (m_state->restarting || m_state->stale.load())
        return QStringLiteral("the app is restarting");
    return QString();
}

bool WebSource::open(QString *error)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context) {
        if (error)
            *error = QStringLiteral("no OpenGL context for the page layer");
        return false;
    }
    m_es = context->isOpenGLES();
    QOpenGLFunctions *gl = context->functions();
    gl->glGenTextures(1, &m_texture);
    if (!m_texture) {
        if (error)
            *error = QStringLiteral("could not make a texture for the page layer");
        return false;
    }
    gl->glBindTexture(GL_TEXTURE_2D, m_texture);
    // The texture has a single level; the default minifying filter expects mipmaps and would leave
    // it incomplete.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (m_es) {
        // ES takes no BGRA into RGBA storage: the bytes go in as RGBA and the sampler swaps
        // red and blue back.
        gl->glTexParameteri(GL_TEXTURE_2D, swizzleR, GL_BLUE);
        gl->glTexParameteri(GL_TEXTURE_2D, swizzleB, GL_RED);
    }
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    m_lastChangeAt = now();
    return true;
}

void WebSource::detach()
{
    m_memory->close();
}

// True only with a mapped header that passed both checks; they run again on each update because
// the writer can change the header at any time.
bool WebSource::ensureMapping(std::int64_t at)
{
    if (m_memory->isOpen()) {
        const WebFrameHeader &header = *m_memory->header();
        if (webframe::headerValid(header) && webframe::framesInside(header, m_memory->mappedSize()))
            return true;
        detach(); // the last picture stays on the wall
    }
    // After a try at 1000 ms the next one waits until 1250 ms; a mapping that opens but fails its
    // checks uses up a try as well.
    if (m_attempted && at - m_lastAttemptAt < attachPaceNs)
        return false;
    m_attempted = true;
    m_lastAttemptAt = at;
    if (!m_memory->open(m_mappingName, false, nullptr))
        return false;
    const WebFrameHeader &header = *m_memory->header();
    if (!webframe::headerValid(header) || !webframe::framesInside(header, m_memory->mappedSize())) {
        detach();
        return false;
    }
    // A new mapping may come from a restarted writer that counts from the beginning, so its
    // numbers must not be compared with the old ones; clearing m_allocated also makes the first
    // upload a whole one.
    m_lastChangeAt = at;
    m_allocated = false;
    m_textureSize = QSize(int(header.width), int(header.height));
    m_lastSequence = 0;
    m_lastFrameCount = 0;
    return true;
}

// Any change in the frame count is a sign of life; exactly 2 s without one is not yet stale.
void WebSource::checkStale(std::int64_t at)
{
    const std::uint64_t count = webframe::loadFrameCount(*m_memory->header());
    if (count == m_lastFrameCount) {
        if (at - m_lastChangeAt > staleAfterNs && m_state)
            m_state->stale.store(true);
        return;
    }
    m_lastFrameCount = count;
    m_lastChangeAt = at;
    if (m_state)
        m_state->stale.store(false);
}

// The result says whether there is a picture to show, old or new; hasNewFrame() tells whether this
// call uploaded one. The early returns thus leave the last picture standing.
bool WebSource::update(const QSize &target)
{
    m_newFrame = false;
    const std::int64_t at = now();
    if (m_state && target.width() > 0 && target.height() > 0) {
        m_state->wantWidth.store(target.width());
        m_state->wantHeight.store(target.height());
    }
    if (!ensureMapping(at)) {
        if (at - m_lastChangeAt > staleAfterNs && m_state)
            m_state->stale.store(true);
        return m_hasPicture;
    }
    checkStale(at);

    const WebFrameHeader &shared = *m_memory->header();
    const std::uint64_t sequence = webframe::loadSequence(shared);
    // 0 means nothing published yet and an odd number a change under way: 6 is read, 7 is left for
    // a later update.
    if (sequence == 0 || (sequence & 1))
        return m_hasPicture;
    // A copy of the header, checked as a whole: the writer may change it under us, and the
    // sequence read below tells whether it did.
    WebFrameHeader header;
    std::memcpy(&header, &shared, sizeof header);
    if (!webframe::headerValid(header) || !webframe::framesInside(header, m_memory->mappedSize()))
        return m_hasPicture;
    if (header.frontIndex > 1)
        return m_hasPicture;
    const int width = int(header.width);
    const int height = int(header.height);
    const int stride = int(header.stride);
    const std::uint32_t dirty = webframe::validDirtyCount(header.dirtyCount, header.dirty, header.width, header.height);
    const unsigned char *frame = m_memory->data() + header.frameOffset[header.frontIndex];
    if (m_probe)
        m_probe(0);
    // Keeps the header reads above from drifting past the second sequence read, which would let a
    // mixed header through.
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (webframe::loadSequence(shared) != sequence)
        return m_hasPicture;
    if (sequence == m_lastSequence)
        return m_hasPicture;
    QOpenGLFunctions *gl = currentFunctions();
    if (!gl || !m_texture)
        return m_hasPicture;

    const bool needsStorage = !m_allocated || m_textureSize != QSize(width, height);
    m_textureSize = QSize(width, height);
    // A finished picture moves the sequence on by 2. From 6 to 8 the listed rectangles are enough;
    // at 10 the picture at 8 was missed and its changes may not be among them, so the whole
    // picture is needed.
    const bool next = m_lastSequence == 0 || sequence == m_lastSequence + 2;
    gl->glBindTexture(GL_TEXTURE_2D, m_texture);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (needsStorage) {
        // Storage made without data has undefined content, so a whole upload has to follow.
        gl->glTexImage2D(GL_TEXTURE_2D, 0, rgba8, width, height, 0, m_es ? GL_RGBA : bgra, GL_UNSIGNED_BYTE, nullptr);
        m_allocated = true;
        uploadWhole(frame, width, height, stride);
        m_lastUpload = Upload::Whole;
    } else if (next && !m_torn && dirty > 0 && !m_es) {
        // frame stays at the picture's start and the skips find the rectangle: with a stride of
        // 2560, x 10 and y 20 start at byte 20 * 2560 + 10 * 4 = 51240.
        gl->glPixelStorei(unpackRowLength, stride / 4);
        for (std::uint32_t i = 0; i < dirty; ++i) {
            const WebFrameRect &r = header.dirty[i];
            gl->glPixelStorei(unpackSkipPixels, r.x);
            gl->glPixelStorei(unpackSkipRows, r.y);
            gl->glTexSubImage2D(GL_TEXTURE_2D, 0, r.x, r.y, r.w, r.h, bgra, GL_UNSIGNED_BYTE, frame);
        }
        // This state belongs to the context; left set, it would shift the reads of later uploads.
        gl->glPixelStorei(unpackRowLength, 0);
        gl->glPixelStorei(unpackSkipPixels, 0);
        gl->glPixelStorei(unpackSkipRows, 0);
        m_lastUpload = Upload::Rectangles;
    } else {
        uploadWhole(frame, width, height, stride);
        m_lastUpload = Upload::Whole;
    }
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    if (m_probe)
        m_probe(1);
    // Once the writer has published again it may be painting the frame just copied: that copy
    // may be torn, and rectangles alone would never mend it.
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    m_torn = webframe::loadSequence(shared) != sequence;
    m_lastSequence = sequence;
    m_hasPicture = true;
    m_newFrame = true;

    if (m_state) {
        m_state->frames.fetch_add(1);
        const std::int64_t done = now();
        m_state->lastFrameAt.store(done);
        ++m_fpsCount;
        if (m_fpsWindowStart == 0)
            m_fpsWindowStart = done;
        // Worked out only when a picture is uploaded: 30 uploads over 1.5 s give 20, and the last
        // value stands when uploads cease.
        if (done - m_fpsWindowStart >= 1'000'000'000) {
            m_state->fps.store(m_fpsCount / (double(done - m_fpsWindowStart) / 1e9));
            m_fpsWindowStart = done;
            m_fpsCount = 0;
        }
    }
    return true;
}

// Expects the texture bound, with storage of this size. Rows without padding go in one call (width
// 640, stride 2560); a stride of 2624 is given to desktop GL as a row length of 656, while ES gets
// one call per row.
void WebSource::uploadWhole(const unsigned char *frame, int width, int height, int stride)
{
    QOpenGLFunctions *gl = currentFunctions();
    const GLenum format = m_es ? GL_RGBA : bgra;
    if (stride == width * 4) {
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, frame);
    } else if (!m_es) {
        gl->glPixelStorei(unpackRowLength, stride / 4);
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, frame);
        gl->glPixelStorei(unpackRowLength, 0);
    } else {
        for (int row = 0; row < height; ++row)
            gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, width, 1, format, GL_UNSIGNED_BYTE,
                                frame + std::size_t(row) * std::size_t(stride));
    }
}

// Zero bytes are transparent black; at 1920 x 1080 this takes a buffer of 8,294,400 bytes.
void WebSource::blankTexture()
{
    QOpenGLFunctions *gl = currentFunctions();
    if (!gl || !m_texture || !m_allocated || m_textureSize.width() <= 0 || m_textureSize.height() <= 0)
        return;
    const std::vector<unsigned char> zeros(std::size_t(m_textureSize.width()) * std::size_t(m_textureSize.height()) * 4, 0);
    gl->glBindTexture(GL_TEXTURE_2D, m_texture);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_textureSize.width(), m_textureSize.height(), m_es ? GL_RGBA : bgra,
                        GL_UNSIGNED_BYTE, zeros.data());
    gl->glBindTexture(GL_TEXTURE_2D, 0);
}

// The texture object is kept, so a later update() can attach again and carry on.
void WebSource::stop()
{
    blankTexture();
    detach();
    m_hasPicture = false;
    m_newFrame = false;
    m_torn = false;
    m_lastSequence = 0;
    m_lastFrameCount = 0;
}

} // namespace km
