#pragma once
// The stage app's page on the wall: the web engine paints each picture into the frame memory
// (platform/webframeheader.h), and this source copies the newest complete one, or only its
// changed rectangles, into a texture of the page slot. It never shows a half-written picture:
// a header in the middle of a change is skipped, and a frame that the writer touched while it
// was being copied is copied whole again next time.
//
// Threading: the source is made, opened, updated, stopped and deleted on the compositor's
// render thread with the render context current (see picturesource.h). WebSourceState is read
// by the stage app host's thread without a lock: every field it reads is atomic.

#include "picturesource.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace km {

class FrameMemory;

struct WebSourceState {
    bool engineMissing = false;     // the web engine is not installed
    bool restarting = false;        // the web engine is restarting
    std::atomic<bool> stale {true}; // no new frame count for more than 2 s
    std::atomic<std::int64_t> frames {0};      // pictures uploaded
    std::atomic<std::int64_t> lastFrameAt {0}; // steady clock ns at the end of the last upload
    std::atomic<double> fps {0};               // uploads a second over the last window of 1 s
    std::atomic<int> wantWidth {0};            // the wall window's pixel size; 0 until known
    std::atomic<int> wantHeight {0};
};

class WebSource : public PictureSource {
public:
    WebSource(const QString &mappingName, const QString &label, std::shared_ptr<WebSourceState> state);
    ~WebSource() override;

    QString describe() const override;
    bool open(QString *error) override;
    void stop() override;
    bool update(const QSize &target) override;
    bool hasNewFrame() const override { return m_newFrame; }
    unsigned texture() const override { return m_hasPicture ? m_texture : 0; }
    QSize size() const override { return m_textureSize; }
    bool isReady() const override { return m_hasPicture; }
    bool isLive() const override;
    QString waitingReason() const override;

    // How the last upload went, for tests and the benchmark.
    enum class Upload { None, Whole, Rectangles };
    Upload lastUpload() const { return m_lastUpload; }

    // Tests: runs between reading the header and reading the sequence again (step 0), and
    // after a picture was copied, before the sequence is checked once more (step 1).
    void setReadProbe(std::function<void(int step)> probe) { m_probe = std::move(probe); }
    // Tests: the clock in nanoseconds that staleness and the attach pace run on.
    void setClock(std::function<std::int64_t()> clock) { m_clock = std::move(clock); }

private:
    bool ensureMapping(std::int64_t now);
    void checkStale(std::int64_t now);
    void detach();
    void uploadWhole(const unsigned char *frame, int width, int height, int stride);
    void blankTexture();
    std::int64_t now() const;

    QString m_mappingName;
    QString m_label;
    std::shared_ptr<WebSourceState> m_state;
    std::unique_ptr<FrameMemory> m_memory;
    unsigned m_texture = 0;
    QSize m_textureSize {-1, -1};
    bool m_allocated = false;
    bool m_hasPicture = false;
    bool m_newFrame = false;
    bool m_es = false;
    bool m_torn = false; // the last copy may hold parts of a later picture: next one whole
    bool m_attempted = false;
    std::uint64_t m_lastSequence = 0;
    std::uint64_t m_lastFrameCount = 0;
    std::int64_t m_lastChangeAt = 0;
    std::int64_t m_lastAttemptAt = 0;
    std::int64_t m_fpsWindowStart = 0;
    int m_fpsCount = 0;
    Upload m_lastUpload = Upload::None;
    std::function<void(int)> m_probe;
    std::function<std::int64_t()> m_clock;
};

} // namespace km
