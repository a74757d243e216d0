#pragma once
// What fills one slot of the wall: a picture source hands the compositor a GL texture, refreshed
// once per frame, plus what the wall reports about it. LayerSpec is what a layer command tells a
// source to play.
//
// Threading: a source is made, opened, driven and deleted on the compositor's render thread
// only, with the render context current (the factory callable of a spec runs there too). Every
// texture holds premultiplied RGBA with the picture's top row in the texture's low rows.
// Failures come back as a false result with an optional text (open) or through hasFailed and
// lastError; nothing is thrown.

#include "cameradevice.h"

#include <QColor>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace km {

class PictureSource;

using SourceMaker = std::function<std::unique_ptr<PictureSource>()>;

struct LayerSpec {
    QString file;          // image and clip sources
    double startMs = 0;    // clip: where to start
    bool loop = false;     // clip: play it again at its end
    bool hold = true;      // clip: keep the last frame at the end
    // Clip: the steady-clock moment (steadyNowNs) at which startMs, or a seek's seekMs, held by
    // the show clock, so the clip makes up the time it takes to get there; 0: it plays freely.
    std::int64_t clockNs = 0;
    bool paused = false;   // clip with a clock: the show clock stands still, the clip holds
    CameraDevice camera;   // camera command
    CameraSettings capture;
    double seekMs = 0;     // seek command
    QColor colour;         // colour and paced commands
    double periodMs = 33.3;
    bool wait = false;     // paced command: hold the frame loop to the period
    SourceMaker factory;   // factory command; must carry only values usable on the render thread
};

class PictureSource {
public:
    virtual ~PictureSource();

    virtual QString describe() const = 0;
    // Makes the GL resources; needs a current context.
    virtual bool open(QString *error) = 0;
    virtual bool start(const LayerSpec &spec);
    virtual void stop();
    virtual void seek(double ms);
    // Once per frame with the window's pixel size; true while the source holds a picture.
    virtual bool update(const QSize &target) = 0;
    virtual bool hasNewFrame() const = 0;
    virtual unsigned texture() const = 0; // 0 while there is nothing to draw
    virtual QSize size() const;            // the picture's own size; (-1, -1) until known
    virtual bool isReady() const = 0;
    virtual bool isLive() const;
    virtual bool hasEnded() const;
    virtual bool hasFailed() const;
    virtual QString lastError() const;
    virtual QString waitingReason() const;
    virtual double durationMs() const; // -1 for stills and until known

    // When the render thread should next call update without being woken: a time on the
    // steady clock (steadyNowNs, clipclock.h), or 0 when nothing new comes but through a
    // command or the source's wake-up. The default is a look every few milliseconds, for a
    // source that cannot wake the thread.
    virtual std::int64_t nextLookNs(std::int64_t nowNs) const;
    // Given by the render thread before open. A source whose pictures or news come from
    // threads of its own calls wake (from any thread, with no lock of its own held) when it
    // has something for update; wake only rouses the render thread. The default keeps nothing.
    virtual void setWakeUp(std::function<void()> wake);
};

} // namespace km
