#pragma once
// The state block that the compositor's owner and its render thread share, and the render
// thread itself. Everything under "shared" is read and written only with the mutex held, and
// only to copy or swap values. The pointers above it are set by start before the thread runs
// and cleared by stop after it has been joined.

#include "compositor.h"

#include <QThread>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QOffscreenSurface;
class QOpenGLBuffer;
class QOpenGLContext;
class QOpenGLShaderProgram;
class QOpenGLVertexArrayObject;
class QWindow;

namespace km {

class WindowWatcher;

struct Compositor::Private {
    class Thread;

    CompositorSetup setup;
    int layerCount = 1;
    bool es = false;
    bool presentOnGui = false;
    double refreshRate = 0; // of the window's screen, read when the window is made

    QWindow *window = nullptr;
    WindowWatcher *watcher = nullptr;
    QOpenGLContext *renderContext = nullptr; // owned by the render thread once it runs
    Thread *thread = nullptr;
    QOffscreenSurface *surface = nullptr;    // GUI-thread presentation only
    QOpenGLContext *guiContext = nullptr;
    unsigned readFramebuffer = 0;
    bool readFramebufferMade = false;

    // Standard ones rather than Qt's, so that ThreadSanitizer sees every hand-over.
    std::mutex mutex;
    std::condition_variable wake;
    // shared
    bool started = false;
    bool ok = false;
    QString startError;
    bool stopRequested = false;
    QString glVersion;
    QList<LayerCommand> queue;
    QList<LayerLook> looks;
    QList<LayerStatus> statuses;
    CompositorStats stats;
    std::int64_t changes = 0;
    bool sourceNews = false; // a source woke the thread (libmpv's threads set it)
    bool frameImageRequested = false;
    QImage frameImage;
    bool exposed = false; // published from the window's events
    QSize windowPixels {-1, -1};
};

class Compositor::Private::Thread : public QThread {
public:
    explicit Thread(Private *d);
    ~Thread() override;

protected:
    void run() override;

private:
    // What one pass of the loop works from, copied out of the shared block.
    struct Pass {
        bool stop = false;
        bool exposed = false;
        QList<LayerLook> looks;
        std::int64_t changes = 0;
        bool frameRequested = false;
        QSize size;
    };
    struct FrameTimes {
        int drawn = 0;
        double frameMs = 0;
        double sourcesMs = 0;
        double compositingMs = 0;
        double presentMs = 0;
    };

    // Makes the context current and builds the pipeline, then tells start how it went; on
    // failure everything is released and the context deleted.
    bool bringUp();
    // Waits at most rest for a change since lastChanges, a source's news or a stop.
    Pass waitForPass(std::int64_t lastChanges, std::chrono::nanoseconds rest);
    // How long the loop may rest before a source wants its next look (see
    // PictureSource::nextLookNs), at most kIdleRest.
    std::chrono::nanoseconds restForSources() const;
    // Whether any source has a new picture.
    bool updateSources(QSize size);
    // False when the frame could not be made or shown (or a stop came while showing it).
    bool drawFrame(const Pass &pass, FrameTimes *times);
    void readBack(QSize size);
    bool present(QSize size);
    void recordFrame(const FrameTimes &times, bool first);
    bool buildPipeline(QString *error);
    bool ensurePresentTarget(QSize size);
    void releaseGl();
    void applyCommands();
    void applyOne(const LayerCommand &command);
    void replaceSource(int slot, std::unique_ptr<PictureSource> source);
    void resetStatus(int slot, const QString &what);
    void setStatusFailure(int slot, const QString &error);
    QList<PictureSource *> sources() const;
    // Draws one frame into the bound target; the count of slots drawn.
    int drawSlots(const QList<LayerLook> &looks, QSize window);

    Private *d;
    std::function<void()> m_wakeUp; // handed to every source: marks news and wakes the loop
    std::vector<std::unique_ptr<PictureSource>> m_slots;
    std::unique_ptr<QOpenGLShaderProgram> m_program;
    std::unique_ptr<QOpenGLVertexArrayObject> m_vertexArray;
    std::unique_ptr<QOpenGLBuffer> m_quad;
    int m_rect = -1;
    int m_opacity = -1;
    int m_picture = -1;
    int m_keyMode = -1;
    int m_keyColour = -1;
    int m_keyTolerance = -1;
    int m_keySoftness = -1;
    unsigned m_frameTexture = 0;
    unsigned m_frameBuffer = 0;
    QSize m_frameSize {-1, -1};
};

} // namespace km
