#include "appobject.h"

#include "platform/display/compositorwatch.h"
#include "platform/display/display.h"
#include "platform/display/x11hold.h"
#include "waylandinputmethod.h"

#include <QGuiApplication>
#include <QString>
#include <QtGui/qguiapplication_platform.h>
#include <qpa/qplatformnativeinterface.h>

#include <xcb/xcb.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <dlfcn.h>
#include <optional>

struct wl_display;

namespace km {

bool argumentsWantWindows(int argc, const char *const *argv)
{
    if (argc <= 1)
        return true;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--video") == 0 || std::strcmp(arg, "--ui") == 0
            || std::strncmp(arg, "--camera-test", 13) == 0)
            return true;
    }
    return false;
}

namespace {

// The display the application object was made for, set on the main thread as it is made and
// read from any thread after.
xcb_connection_t *x11Connection = nullptr;
struct WaylandConnection {
    wl_display *display = nullptr; // Qt's
    int (*error)(wl_display *) = nullptr; // libwayland's wl_display_get_error
};
WaylandConnection waylandConnection;
CompositorWatch compositorWatch;
// A compositor that goes hangs up on all its clients at once; on a machine under load its last
// ones may close a good moment after Qt's. A compositor that only dropped Qt's connection costs
// the words this wait.
constexpr int kCompositorHangUpMs = 2000;

// Qt's connection to its compositor and libwayland's reader of that connection's error, had
// while Qt's Wayland plugin is surely loaded. The library is found among those loaded rather
// than linked, so that a player on X11 needs no Wayland library at all.
WaylandConnection qtWaylandConnection()
{
    WaylandConnection connection;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    void *library = ::dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!native || !library)
        return connection;
    connection.display = static_cast<wl_display *>(native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")));
    connection.error = reinterpret_cast<int (*)(wl_display *)>(::dlsym(library, "wl_display_get_error"));
    if (!connection.display || !connection.error)
        connection = WaylandConnection();
    return connection;
}

// The application object sets the locale from the environment; libmpv reads numbers only in
// the "C" form. Set once here, on the main thread, before any other thread can print.
std::unique_ptr<QCoreApplication> withNumericC(std::unique_ptr<QCoreApplication> app)
{
    std::setlocale(LC_NUMERIC, "C");
    return app;
}

} // namespace

std::unique_ptr<QCoreApplication> makeApplication(int &argc, char **argv, QString *noDisplay)
{
    noDisplay->clear();
    if (argumentsWantWindows(argc, argv)) {
        const DisplaySetting setting = processDisplaySetting();
        const DisplayCheck display = checkDisplay(setting);
        if (display.ok) {
            // Qt gets the platform that was found to answer, not its own default guess.
            qputenv("QT_QPA_PLATFORM", display.platform);
            const bool wayland = display.platform.startsWith("wayland");
            // A compositor without a seat must not get Qt's text input, which crashes without one.
            std::optional<WaylandInputMethodChoice> inputMethod;
            if (wayland)
                inputMethod.emplace(setting);
            // A player started again by its old self must not meet the X server's reset as the
            // old self lets go: held until Qt's own connection is made.
            X11ConnectionHold hold(display.platform.startsWith("xcb") ? setting.x11Display : QByteArray());
            auto gui = std::make_unique<QGuiApplication>(argc, argv);
            inputMethod.reset(); // read; what the player starts gets the setting it was given
            if (const auto *x11 = gui->nativeInterface<QNativeInterface::QX11Application>())
                x11Connection = x11->connection();
            if (wayland) {
                waylandConnection = qtWaylandConnection();
                compositorWatch.open(waylandSocketPath(setting));
            }
            return withNumericC(std::move(gui));
        }
        *noDisplay = display.why;
    }
    return withNumericC(std::make_unique<QCoreApplication>(argc, argv));
}

bool displayConnectionBroken()
{
    if (x11Connection)
        return xcb_connection_has_error(x11Connection) != 0;
    // libwayland keeps the first error Qt's connection met. A protocol error (EPROTO, or
    // EINVAL and ENOMEM for the compositor's own object) is a library's end: the compositor may
    // well run on. A hang-up (a broken pipe, or a reset) is the display's only when the
    // compositor hung up on the player's own connection too; libwayland may have read the
    // hang-up that follows a protocol error before the error itself.
    if (waylandConnection.display) {
        const int error = waylandConnection.error(waylandConnection.display);
        if (error != EPIPE && error != ECONNRESET)
            return false;
        return !compositorWatch.isOpen() || compositorWatch.hungUp(kCompositorHangUpMs);
    }
    return compositorWatch.hungUp(kCompositorHangUpMs);
}

} // namespace km
