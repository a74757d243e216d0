#pragma once
// A clip on a slot: one libmpv player per slot, driven through libmpv's client API, its frames
// drawn through libmpv's render API into a framebuffer no larger than the clip or the wall.
// The compositor reuses the source for every later clip command on its slot.
//
// Render thread only, with the render context current (see picturesource.h); libmpv's own
// threads decode. Every command is sent asynchronously and events are drained without waiting.
// The process's numeric locale must already be "C" (the application object sets it once on
// the main thread); open refuses to make a player otherwise.

#include "picturesource.h"

#include <memory>

namespace km {

class MpvPlayer;

class MpvSource : public PictureSource {
public:
    explicit MpvSource(const QString &name);
    ~MpvSource() override;

    QString describe() const override;
    bool open(QString *error) override;
    bool start(const LayerSpec &spec) override;
    void stop() override;
    void seek(double ms) override;
    bool update(const QSize &target) override;
    bool hasNewFrame() const override { return m_newFrame; }
    // The last rendered frame, kept while another file loads or after a file fails; 0 once
    // stopped or once a file that was not held has ended.
    unsigned texture() const override;
    QSize size() const override { return QSize(m_clipWidth, m_clipHeight); }
    bool isReady() const override { return m_loaded; }
    bool isLive() const override { return m_loaded && !m_ended && !m_failed; }
    bool hasEnded() const override { return m_ended; }
    bool hasFailed() const override { return m_failed; }
    QString lastError() const override { return m_error; }
    double durationMs() const override { return m_durationMs; }

    // libmpv's address lookup: the current context's, null without one.
    static void *glProcAddress(void *context, const char *name);
    // Players made so far in this process, for telling reuse from a new player.
    static int playersMade();
    // A refused option is logged once per name for the life of the process and is never
    // fatal; true when this call logged it.
    static bool noteRefusedOption(const char *name, int code);
    // Seconds as libmpv's options read them: max(ms, 0) / 1000 with three decimals.
    static QByteArray secondsText(double ms);

private:
    void pumpEvents();
    void pollVideoInfo();

    QString m_name;
    QString m_file;
    std::unique_ptr<MpvPlayer> m_mpv;
    int m_clipWidth = -1;
    int m_clipHeight = -1;
    double m_durationMs = -1;
    bool m_loaded = false;
    bool m_ended = false;
    bool m_failed = false;
    bool m_hasPicture = false;
    bool m_newFrame = false;
    bool m_gone = false; // stopped, or ended without hold: the last frame is not shown
    QString m_error;
};

} // namespace km
