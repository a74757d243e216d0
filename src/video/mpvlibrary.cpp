/*
 * Defines libmpv's C functions under their own names and forwards each through a table of pointers
 * that dlopen and dlsym fill on first use. The first call to a wrapper, or to mpvLibraryProblem,
 * loads the library; later calls read the same table. That table is either complete, or has null
 * pointers and a text saying why. So each wrapper tests its own pointer and otherwise gives a
 * harmless result of its return type, or does nothing.
 */
#include "mpvlibrary.h"

#include <QByteArray>

#include <mpv/client.h>
#include <mpv/render.h>

#include <dlfcn.h>

namespace km {

namespace {

// The pointer types come from libmpv's headers, so a forwarding call that does not fit a
// declaration fails to compile. A default-made table is all null, which the wrappers read as not
// loaded.
struct MpvLibrary {
    QString problem; // empty once every function below is found
    decltype(&::mpv_error_string) errorString = nullptr;
    decltype(&::mpv_create) create = nullptr;
    decltype(&::mpv_initialize) initialize = nullptr;
    decltype(&::mpv_destroy) destroy = nullptr;
    decltype(&::mpv_terminate_destroy) terminateDestroy = nullptr;
    decltype(&::mpv_set_option_string) setOptionString = nullptr;
    decltype(&::mpv_command) command = nullptr;
    decltype(&::mpv_command_async) commandAsync = nullptr;
    decltype(&::mpv_set_property) setProperty = nullptr;
    decltype(&::mpv_set_property_string) setPropertyString = nullptr;
    decltype(&::mpv_get_property) getProperty = nullptr;
    decltype(&::mpv_observe_property) observeProperty = nullptr;
    decltype(&::mpv_wait_event) waitEvent = nullptr;
    decltype(&::mpv_set_wakeup_callback) setWakeupCallback = nullptr;
    decltype(&::mpv_render_context_create) renderCreate = nullptr;
    decltype(&::mpv_render_context_set_update_callback) renderSetUpdateCallback = nullptr;
    decltype(&::mpv_render_context_update) renderUpdate = nullptr;
    decltype(&::mpv_render_context_render) renderRender = nullptr;
    decltype(&::mpv_render_context_free) renderFree = nullptr;
};

MpvLibrary openMpv()
{
    MpvLibrary lib;
    // The library of the client interface these headers describe: its major version is the
    // library's.
    const QByteArray file = "libmpv.so." + QByteArray::number(MPV_CLIENT_API_VERSION >> 16);
    // The major version sits above the low 16 bits: for 2.1 the constant is 2 * 65536 + 1 =
    // 131073, and the shift gives 2, hence libmpv.so.2. RTLD_NOW makes an unresolved function fail
    // here rather than in the middle of playback. The handle is not kept, since nothing closes the
    // library while the table points into it.
    void *handle = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror is read straight away, because a later dl call would replace its text.
        lib.problem = QStringLiteral("libmpv could not be loaded (%1); install the libmpv package this "
                                     "player was built for")
                          .arg(QString::fromLocal8Bit(dlerror()));
        return lib;
    }
    QByteArray missing;
    // Looking a name up through the handle searches the library and its dependencies, not the
    // program, so it finds libmpv's function and not the wrapper of the same name below, which
    // would call itself without end.
    const auto find = [handle, &missing](auto &function, const char *name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
        // Only the first name not found is kept, for the message.
        if (!function && missing.isEmpty())
            missing = name;
    };
    // Each field and its string are paired by hand. The cast accepts whatever symbol is found, so
    // a mismatched pair would compile and then call the wrong function.
    find(lib.errorString, "mpv_error_string");
    find(lib.create, "mpv_create");
    find(lib.initialize, "mpv_initialize");
    find(lib.destroy, "mpv_destroy");
    find(lib.terminateDestroy, "mpv_terminate_destroy");
    find(lib.setOptionString, "mpv_set_option_string");
    find(lib.command, "mpv_command");
    find(lib.commandAsync, "mpv_command_async");
    find(lib.setProperty, "mpv_set_property");
    find(lib.setPropertyString, "mpv_set_property_string");
    find(lib.getProperty, "mpv_get_property");
    find(lib.observeProperty, "mpv_observe_property");
    find(lib.waitEvent, "mpv_wait_event");
    find(lib.setWakeupCallback, "mpv_set_wakeup_callback");
    find(lib.renderCreate, "mpv_render_context_create");
    find(lib.renderSetUpdateCallback, "mpv_render_context_set_update_callback");
    find(lib.renderUpdate, "mpv_render_context_update");
    find(lib.renderRender, "mpv_render_context_render");
    find(lib.renderFree, "mpv_render_context_free");
    if (!missing.isEmpty()) {
        // One missing function empties the whole table, so a player cannot be created that could
        // later not be rendered or freed. The reset must come before the text is set, or it would
        // wipe it.
        lib = MpvLibrary{};
        lib.problem = QStringLiteral("the libmpv found (%1) has no %2; install the libmpv package this player "
                                     "was built for")
                          .arg(QString::fromLatin1(file), QString::fromLatin1(missing));
    }
    return lib;
}

const MpvLibrary &mpv()
{
    // Other threads wait here while the first one loads. A failure is kept as well: installing the
    // library later has no effect until the process restarts.
    static const MpvLibrary lib = openMpv(); // once, whichever thread asks first
    return lib;
}

} // namespace

QString mpvLibraryProblem()
{
    return mpv().problem;
}

} // namespace km

// libmpv's own functions, as its headers declare them: nothing else in the tree changes.

const char *mpv_error_string(int error)
{
    const auto &lib = km::mpv();
    // The fallback is a real string, so callers can put it into a message without a null test.
    return lib.errorString ? lib.errorString(error) : "libmpv is not loaded";
}

mpv_handle *mpv_create(void)
{
    const auto &lib = km::mpv();
    return lib.create ? lib.create() : nullptr;
}

int mpv_initialize(mpv_handle *ctx)
{
    const auto &lib = km::mpv();
    // MPV_ERROR_UNINITIALIZED is negative, so the callers' usual test for a result below 0 takes
    // it as a failure.
    return lib.initialize ? lib.initialize(ctx) : MPV_ERROR_UNINITIALIZED;
}

void mpv_destroy(mpv_handle *ctx)
{
    if (const auto &lib = km::mpv(); lib.destroy)
        lib.destroy(ctx);
}

void mpv_terminate_destroy(mpv_handle *ctx)
{
    if (const auto &lib = km::mpv(); lib.terminateDestroy)
        lib.terminateDestroy(ctx);
}

int mpv_set_option_string(mpv_handle *ctx, const char *name, const char *data)
{
    const auto &lib = km::mpv();
    return lib.setOptionString ? lib.setOptionString(ctx, name, data) : MPV_ERROR_UNINITIALIZED;
}

int mpv_command(mpv_handle *ctx, const char **args)
{
    const auto &lib = km::mpv();
    return lib.command ? lib.command(ctx, args) : MPV_ERROR_UNINITIALIZED;
}

int mpv_command_async(mpv_handle *ctx, uint64_t reply_userdata, const char **args)
{
    const auto &lib = km::mpv();
    return lib.commandAsync ? lib.commandAsync(ctx, reply_userdata, args) : MPV_ERROR_UNINITIALIZED;
}

int mpv_set_property(mpv_handle *ctx, const char *name, mpv_format format, void *data)
{
    const auto &lib = km::mpv();
    return lib.setProperty ? lib.setProperty(ctx, name, format, data) : MPV_ERROR_UNINITIALIZED;
}

int mpv_set_property_string(mpv_handle *ctx, const char *name, const char *data)
{
    const auto &lib = km::mpv();
    return lib.setPropertyString ? lib.setPropertyString(ctx, name, data) : MPV_ERROR_UNINITIALIZED;
}

int mpv_get_property(mpv_handle *ctx, const char *name, mpv_format format, void *data)
{
    const auto &lib = km::mpv();
    // On the fallback path data is left untouched, so a caller must check the result before it
    // trusts the value.
    return lib.getProperty ? lib.getProperty(ctx, name, format, data) : MPV_ERROR_UNINITIALIZED;
}

int mpv_observe_property(mpv_handle *mpv, uint64_t reply_userdata, const char *name, mpv_format format)
{
    // The parameter is also called mpv; the namespace prefix is what still reaches the accessor
    // function.
    const auto &lib = km::mpv();
    return lib.observeProperty ? lib.observeProperty(mpv, reply_userdata, name, format) : MPV_ERROR_UNINITIALIZED;
}

mpv_event *mpv_wait_event(mpv_handle *ctx, double timeout)
{
    const auto &lib = km::mpv();
    if (lib.waitEvent)
        return lib.waitEvent(ctx, timeout);
    // The event is never null, so a caller can read its event_id. This path returns at once
    // whatever the timeout, so a loop that relies on the wait to pace itself would spin.
    static mpv_event none{}; // MPV_EVENT_NONE: what a wait with nothing to say gives
    return &none;
}

void mpv_set_wakeup_callback(mpv_handle *ctx, void (*cb)(void *d), void *d)
{
    if (const auto &lib = km::mpv(); lib.setWakeupCallback)
        lib.setWakeupCallback(ctx, cb, d);
}

int mpv_render_context_create(mpv_render_context **res, mpv_handle *mpv, mpv_render_param *params)
{
    const auto &lib = km::mpv();
    return lib.renderCreate ? lib.renderCreate(res, mpv, params) : MPV_ERROR_UNINITIALIZED;
}

void mpv_render_context_set_update_callback(mpv_render_context *ctx, mpv_render_update_fn callback,
                                            void *callback_ctx)
{
    if (const auto &lib = km::mpv(); lib.renderSetUpdateCallback)
        lib.renderSetUpdateCallback(ctx, callback, callback_ctx);
}

uint64_t mpv_render_context_update(mpv_render_context *ctx)
{
    const auto &lib = km::mpv();
    // Zero has no flag set, so MpvPlayer::frameWaiting reads it as no new picture.
    return lib.renderUpdate ? lib.renderUpdate(ctx) : 0;
}

int mpv_render_context_render(mpv_render_context *ctx, mpv_render_param *params)
{
    const auto &lib = km::mpv();
    return lib.renderRender ? lib.renderRender(ctx, params) : MPV_ERROR_UNINITIALIZED;
}

void mpv_render_context_free(mpv_render_context *ctx)
{
    if (const auto &lib = km::mpv(); lib.renderFree)
        lib.renderFree(ctx);
}
