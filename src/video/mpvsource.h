#pragma once
// A clip on a slot: one libmpv player per slot, driven through libmpv's client API, its frames
// drawn through libmpv's render API into a framebuffer no larger than the clip or the wall.
// The compositor reuses the source for every later clip command on its slot.
//
// Render thread only, with the render context current (see picturesource.h); libmpv's own
// threads decode. Every command is sent asynchronously and events are drained without waiting.
// The process's numeric locale must already be "C" (the application object sets it once on
// the main thread); open refuses to make a player otherwise.

#include "clipclock.h"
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
    // A spec with a clock starts where the show clock says the clip is by now, and keeps it
    // there (see clipclock.h).
    bool start(const LayerSpec &spec) override;
    // Forgets the file, its picture and its failure.
    void stop() override;
    void seek(double ms) override;
    // A jump or a change of pace of the show clock: the new anchor, then a seek there.
    void follow(const LayerSpec &spec);
    bool update(const QSize &target) override;
    // libmpv says when it has a picture or an event; on its own the source only needs a look
    // when a clip on the show clock is due its next comparison.
    std::int64_t nextLookNs(std::int64_t nowNs) const override;
    void setWakeUp(std::function<void()> wake) override;
    bool hasNewFrame() const override { return m_newFrame; }
    // The last rendered frame of the file playing now; 0 until its first picture (another
    // file's last one never shows), once stopped, and once a file that was not held has ended.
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
    void setPaused(bool paused);
    void setPace(double speed);
    void seekTo(double ms);
    // Puts the clip back on its clock when it has strayed past the bound: a little faster or
    // slower for a small stray, a seek for a large one; at most once per check period and
    // never while a seek is under way.
    void keepTime(std::int64_t nowNs);
    // Ends a hold early: a new start, jump or seek decides the pause itself.
    void endHold() { m_holdUntilNs = 0; }
    // Whether libmpv holds a picture of this file that it handed over unseen (see update).
    bool pictureHandedOverUnseen() const;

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
    bool m_gone = false; // stopped, ended without hold, or no picture yet: nothing is shown
    int m_startsPending = 0; // files asked for whose start libmpv has not said yet
    bool m_restarted = false; // this file plays: libmpv has its first picture
    QString m_error;
    ClipClock m_clock;
    std::int64_t m_seekSentNs = 0; // a seek under way since then; 0: none
    double m_seekCostMs = 0;       // what the last seeks took, sought ahead by as much
    std::int64_t m_nextCheckNs = 0;
    std::int64_t m_holdUntilNs = 0; // held on its picture until then, for being ahead; 0: not held
    double m_pace = 1;
};

} // namespace km
