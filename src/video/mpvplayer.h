#pragma once
// The libmpv plumbing that the clip and camera sources share: one player with its OpenGL render
// context, and a framebuffer, no larger than the picture or the wall, that each new picture is
// rendered into with its top row in the low rows.
//
// Owned by one source; render thread (or the camera test's main thread) only, with the source's
// context current. The process's numeric locale must already be "C": create refuses otherwise.

#include <QSize>
#include <QString>

#include <functional>
#include <memory>

struct mpv_handle;
struct mpv_render_context;
class QOpenGLFramebufferObject;

namespace km {

class MpvPlayer {
public:
    MpvPlayer();
    ~MpvPlayer();
    MpvPlayer(const MpvPlayer &) = delete;
    MpvPlayer &operator=(const MpvPlayer &) = delete;

    // Makes the player with the base options and then the given ones in order (a refused one
    // is logged once, never fatal),
    // initialises it, observes "dwidth" and "dheight", and makes the render context. name is
    // the owner's name in the failure texts, kind what it plays ("clips", "cameras"). On
    // failure nothing is left behind.
    bool create(const QString &name, const char *kind, const char *const (*options)[2], int optionCount,
                QString *error);
    // Render context first, then the player.
    void destroy();
    // Called from libmpv's own threads when the player has an event or a picture for the
    // owner; it must call nothing of libmpv's. Set before create; none by default.
    void setWakeUp(std::function<void()> wake) { m_wake = std::move(wake); }

    mpv_handle *handle() const { return m_player; }
    bool isCreated() const { return m_player && m_render; }
    // Whether libmpv has a new picture to render.
    bool frameWaiting();
    // A framebuffer for a picture of the given size on a target of the given size (either side
    // 0 or less: unknown), scaled down only. -1: none could be made (or no picture size);
    // 0: the one held fits; 1: a new one was made.
    int ensureFramebuffer(QSize picture, QSize target);
    // Clears the framebuffer to transparent and renders the new picture into it.
    bool render();
    unsigned texture() const;
    QSize framebufferSize() const;

    static void *glProcAddress(void *context, const char *name);
    static int playersMade();
    // A refused option is logged once per name for the life of the process; true when this
    // call logged it.
    static bool noteRefusedOption(const char *name, int code, const char *kind);

private:
    static void wakeUp(void *player);

    std::function<void()> m_wake;
    mpv_handle *m_player = nullptr;
    mpv_render_context *m_render = nullptr;
    std::unique_ptr<QOpenGLFramebufferObject> m_framebuffer;
};

} // namespace km
