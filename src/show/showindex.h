#pragma once
// Lookups over a parsed show: looks and profiles by id, its rigs, a song's rig, and the
// trigger codes that bank 127 keeps for the stage app.

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>

namespace km {

struct FixtureProfile;
struct Look;
struct Rig;
struct Show;
struct Song;

// Copies: an index does not follow later changes to the show. The last of equal ids wins.
using LookIndex = QHash<QString, Look>;
using ProfileIndex = QHash<QString, FixtureProfile>;

enum class TriggerCodeKind : std::int32_t { None = 0, After = 1, AppCue = 2, ShowStart = 3 };

LookIndex lookIndex(const Show &show);
ProfileIndex profileIndex(const Show &show);
// The main rig, then each variant rig whose id no earlier listed rig has. The pointers live
// as long as the show keeps its rigs.
QList<const Rig *> showRigs(const Show &show);
// The listed rig with the song's "rig_id"; the main rig when it is empty or unmatched.
const Rig &rigForSong(const Show &show, const Song &song);
// Cue codes from here up are stage-app triggers (MIDI bank 127), not cues of the song.
inline constexpr int kFirstStageTriggerCode = 127 * 128;
// appCueIndex (may be null) is written only for TriggerCodeKind::AppCue.
TriggerCodeKind decodeTriggerCode(int code, int *appCueIndex);

} // namespace km
