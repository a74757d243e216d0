#pragma once
// Which input method Qt is told to make on a Wayland compositor that offers no seat: no
// keyboard, mouse or touch, as a kiosk's compositor before anything is plugged in, or a
// headless one.
//
// Qt 6.4's Wayland plugin makes the compositor's text input whenever the compositor offers a
// text-input manager, and that text input asks the seat's input device for its state without
// looking whether there is a seat: the first text the screens lay out ends the process with a
// segmentation fault. Told to use Qt's own "compose" input method, it makes none. The screens
// need no keyboard.
//
// The choice is this process's alone: Qt reads QT_IM_MODULE as the application object is
// made, and the setting the player was given is put back straight after, so that a process it
// starts (itself again, the stage app's engine) asks afresh or keeps what the user set.
//
// Main thread, after the display check chose a Wayland platform: made before the application
// object, gone once it is made.

#include <QByteArray>

namespace km {

struct DisplaySetting;

class WaylandInputMethodChoice {
public:
    // Asks the compositor of setting whether it offers a seat (bounded by setting.timeoutMs)
    // and, when it does not, sets QT_IM_MODULE to "compose" in place of a setting that would
    // make the compositor's text input (none, empty, or "wayland"). Replacing the user's own
    // "wayland" is said in one line on standard error. A compositor that cannot say leaves
    // everything as it was.
    explicit WaylandInputMethodChoice(const DisplaySetting &setting);
    // QT_IM_MODULE as it was before.
    ~WaylandInputMethodChoice();
    WaylandInputMethodChoice(const WaylandInputMethodChoice &) = delete;
    WaylandInputMethodChoice &operator=(const WaylandInputMethodChoice &) = delete;

private:
    bool m_chosen = false;
    bool m_wasSet = false;
    QByteArray m_was;
};

} // namespace km
