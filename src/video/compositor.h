#pragma once
// The wall's compositor: one window on the chosen screen, its own OpenGL context and render
// thread, and a fixed number of layer slots, each showing at most one picture source, composited
// bottom to top with their opacity, key, fit and corner placement on the design canvas.
//
// Threading: every member below is called on the owner's thread, which is the GUI thread (the
// window's). The render thread does all GL work and owns every source. The two share one state
// block under one mutex that is held for copies only; the owner waits on the render thread only
// while start brings it up and while stop joins it. Commands are queued by value and applied by
// the render thread at its next pass; statuses, statistics and the read-back frame are copies.
// The window's exposure and pixel size reach the render thread through the same block, published
// from the window's events on the owner's thread.
//
// Call order: start, then any of the others, then stop (or the destructor). start on a running
// compositor returns true and changes nothing; stop twice is harmless.

#include "picturesource.h"
#include "placement.h"
#include "show/bandoverlay.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

class QWindow;
class QSurfaceFormat;

namespace km {

struct CompositorSetup {
    bool windowed = false;  // a framed 640 x 360 window instead of the screen's full geometry
    int screen = -1;        // out of range (-1, 99): the last screen
    int layerCount = 1;     // below 1: one slot
    QString title;          // empty: "Kelmarra Video"
    bool vsync = false;     // swap interval 1 and frames spaced by the display's interval
    bool timing = false;    // measure sources, compositing and present times per frame
    bool glEs = false;      // OpenGL ES 3.0 instead of desktop OpenGL 3.3 core
    int canvasWidth = 0;    // the design size; 0 by 0 fills the window
    int canvasHeight = 0;
};

struct LayerCommand {
    enum Kind : std::int32_t {
        Clip = 0,
        Camera = 1,
        Remove = 2,
        Seek = 3,
        Colour = 4,
        Paced = 5,
        Factory = 6,
    };
    Kind kind = Clip;
    int slot = 0;
    LayerSpec spec;
};

struct LayerLook {
    double opacity = 0;     // above 1 draws as 1; 0 or less hides the slot
    bool visible = false;
    int order = 0;          // lower draws further back; equal orders keep slot order
    OverlayKey key;         // mode 0 opaque, 1 the picture's alpha, 2 matte; others act as 1
    OverlayPlacement placement; // a corner puts the picture where BandOverlay::rect says
    FitMode fit = FitContain;   // used for full frame; unknown values fit

    bool operator==(const LayerLook &other) const = default;
};

struct LayerStatus {
    QString what;           // the file of the last clip, camera or factory command
    bool ready = false;
    bool failed = false;    // latched with the first error until the next command resets it
    QString error;
    QString waiting;
    double durationMs = -1;
    QSize size {-1, -1};
};

struct CompositorStats {
    std::int64_t frames = 0;
    double frameMsAvg = 0;       // end of one drawn frame to the end of the next
    double sourcesMsAvg = 0;     // timing only
    double compositingMsAvg = 0; // timing only, GPU finish included
    double presentMsAvg = 0;     // timing and GUI-thread presentation only
    bool timed = false;
    int layersDrawn = 0;
    std::int64_t lateFrames = 0; // longer than 1.5 intervals; vsync only, never the first
    double intervalMs = 0;       // 1000 / refresh rate with vsync, else 0
};

class Compositor {
public:
    Compositor();
    ~Compositor();
    Compositor(const Compositor &) = delete;
    Compositor &operator=(const Compositor &) = delete;

    // Brings up window, context and render thread. False leaves the compositor idle with the
    // reason in *error (when given).
    bool start(const CompositorSetup &setup, QString *error);
    void stop();
    bool isRunning() const;

    // Slots outside 0..layerCount-1 are ignored.
    void setLayer(const LayerCommand &command);
    // Replaces the first min(given, layerCount) looks; the rest keep theirs.
    void setLayerLooks(const QList<LayerLook> &looks);
    LayerStatus layerStatus(int slot) const; // out of range: the default record
    CompositorStats stats() const;
    QString glVersionText() const;           // empty until the context is up
    QSize pixelSize() const;                 // (-1, -1) without a window
    QWindow *window() const;
    int layerCount() const;

    // The next drawn frame is read back (top row first, RGBA8888); takeFrameImage hands it over
    // once: false without a request, before that frame, and after it was taken.
    void requestFrameImage();
    bool takeFrameImage(QImage *out);

    // "OpenGL 4.5 core", "OpenGL ES 3.2".
    static QString glVersionOf(const QSurfaceFormat &format);
    static QSurfaceFormat surfaceFormat(bool vsync, bool es);
    // Whether this machine gives a context of the kind the wall needs; false with the reason.
    static bool probeGl(bool es, QString *error);

    struct Private;

private:
    static void presentOnGuiThread(Private *d, unsigned texture, QSize size, void *fence);
    static void publishSourceStates(Private *d, const QList<PictureSource *> &sources);
    std::unique_ptr<Private> d;
};

} // namespace km
