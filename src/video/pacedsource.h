#pragma once
// A flat colour that makes a new frame once per period: it paces the wall in tests and
// benchmarks. Without the wait flag it only reports a new frame once the period has passed;
// with it, update holds the render thread until the frame is due. After a stall it makes one
// frame and goes on a period later, never a burst. Render thread only (see picturesource.h).

#include "picturesource.h"

#include <QElapsedTimer>

namespace km {

class PacedSource : public PictureSource {
public:
    // A period below 0.1 ms becomes 0.1 ms.
    PacedSource(const QColor &colour, double periodMs, bool wait);
    ~PacedSource() override;

    QString describe() const override; // "paced #aarrggbb every 33.3 ms (polled)"
    bool open(QString *error) override;
    bool update(const QSize &target) override;
    bool hasNewFrame() const override { return m_newFrame; }
    unsigned texture() const override { return m_texture; }
    bool isReady() const override { return m_texture != 0; }
    bool isLive() const override { return true; }

    double periodMs() const { return m_periodMs; }

private:
    double nowMs() const;

    QColor m_colour;
    double m_periodMs;
    bool m_wait;
    unsigned m_texture = 0;
    bool m_uploaded = false;
    bool m_newFrame = false;
    double m_dueMs = 0;
    QElapsedTimer m_clock;
};

} // namespace km
