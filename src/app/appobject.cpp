#include "appobject.h"

#include "platform/display/display.h"
#include "platform/ending/displaylosscrash.h"
#include "platform/display/x11hold.h"
#include "waylandinputmethod.h"

#include <QGuiApplication>
#include <QString>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <clocale>
#include <cstring>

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
QByteArray waylandSocket;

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
            // A compositor without a seat must not get Qt's text input, which crashes without one.
            if (display.platform.startsWith("wayland"))
                chooseWaylandInputMethod(setting);
            // A player started again by its old self must not meet the X server's reset as the
            // old self lets go: held until Qt's own connection is made.
            X11ConnectionHold hold(display.platform.startsWith("xcb") ? setting.x11Display : QByteArray());
            auto gui = std::make_unique<QGuiApplication>(argc, argv);
            if (const auto *x11 = gui->nativeInterface<QNativeInterface::QX11Application>())
                x11Connection = x11->connection();
            if (display.platform.startsWith("wayland"))
                waylandSocket = waylandSocketPath(setting);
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
    // Qt's Wayland plugin keeps its connection to itself; a compositor that has gone no longer
    // answers on its socket, whereas one that dropped this client for an error still does.
    return !waylandSocket.isEmpty() && !displayServerListening(waylandSocket.constData());
}

} // namespace km
