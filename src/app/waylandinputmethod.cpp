#include "waylandinputmethod.h"

#include "platform/console.h"
#include "platform/display/display.h"
#include "platform/display/waylandregistry.h"

namespace km {

WaylandInputMethodChoice::WaylandInputMethodChoice(const DisplaySetting &setting)
{
    const QByteArray asked = qgetenv("QT_IM_MODULE");
    // Qt 6.4 makes the compositor's text input when QT_IM_MODULE is unset, empty or "wayland".
    if (!asked.isEmpty() && asked != "wayland")
        return;
    const WaylandRegistryAnswer answer = askWaylandRegistry(waylandSocketPath(setting), setting.timeoutMs);
    // A compositor that does not answer in time will hardly take Qt's connection either; one
    // that lists a seat keeps its text input, and with it an on-screen keyboard it may offer.
    if (!answer.ok || answer.globals.offers("wl_seat"))
        return;
    // Whatever text-input manager the compositor offers or leaves out: without a seat it has
    // nothing to type with. A seat plugged in later gets no compositor text input until the
    // next start, which is why this is done only when there is none.
    m_chosen = true;
    m_wasSet = qEnvironmentVariableIsSet("QT_IM_MODULE");
    m_was = asked;
    qputenv("QT_IM_MODULE", "compose");
    if (!asked.isEmpty())
        errLine("QT_IM_MODULE=wayland set aside: the compositor offers no seat (keyboard, mouse or touch) yet, "
                "and Qt's Wayland text input crashes without one; using compose");
}

WaylandInputMethodChoice::~WaylandInputMethodChoice()
{
    if (!m_chosen)
        return;
    if (m_wasSet)
        qputenv("QT_IM_MODULE", m_was);
    else
        qunsetenv("QT_IM_MODULE");
}

} // namespace km
