#pragma once
// The per-user configuration folder, shared by every file the player keeps for the machine
// (band profiles, venue book, fixture library, on-stage setup).

#include <QString>

namespace km {

// The platform's writable per-user configuration location for the application's
// organisation and name (on Linux $XDG_CONFIG_HOME/Kelmarra/kelmarra-player); empty where
// the platform has none.
QString appConfigFolder();

} // namespace km
