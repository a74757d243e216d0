#pragma once
// Whether a windowing system is there to put windows on. Qt ends the whole process when a GUI
// application cannot reach its display, so start-up asks here first and falls back to a
// console application, keeping the reason (for example "no display (DISPLAY is not set)") for
// the parts that wanted windows.
//
// The check only connects and lets go: a local or TCP X server, a Wayland compositor's socket.
// Every wait is bounded by the timeout, the host name lookup of a TCP display included, so a
// dead SSH forward costs at most about twice the timeout. Main thread, before any application
// object exists.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace km {

// What the check looks at. processDisplaySetting() fills it from this process; tests make
// their own.
struct DisplaySetting {
    QByteArray platform;          // QT_QPA_PLATFORM: "name[:options]", several separated by ';'
    QByteArray x11Display;        // DISPLAY: [host]:number[.screen]
    QByteArray waylandDisplay;    // WAYLAND_DISPLAY: a socket name in runtimeDir, or a path
    QByteArray runtimeDir;        // XDG_RUNTIME_DIR
    QByteArray x11SocketDir = "/tmp/.X11-unix"; // local X server n listens on <dir>/X<n>, abstract and on disk
    QStringList pluginFolders;    // folders that hold Qt's platform plugins (libq<name>.so)
    int timeoutMs = 500;          // per name lookup and per connect
};

DisplaySetting processDisplaySetting();

struct DisplayCheck {
    bool ok = false;
    // The platform to give Qt: the first entry of QT_QPA_PLATFORM that is usable, or, when it
    // is not set, the display server that answered ("wayland" or "xcb").
    QByteArray platform;
    QString why; // when not ok: "no display (...)"
};

DisplayCheck checkDisplay(const DisplaySetting &setting);

// Where the Wayland compositor of the setting listens: WAYLAND_DISPLAY when it is a path, else
// that name in the runtime folder; empty when it is not set or there is no runtime folder.
QByteArray waylandSocketPath(const DisplaySetting &setting);

} // namespace km
