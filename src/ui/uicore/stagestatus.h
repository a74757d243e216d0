#pragma once
// The words of the Running screen: the show clock, the armed-song and cue lines, the time-ago
// phrase, the shows-folder count and the four tiles. Plain functions without state; the stage
// controller gathers their inputs and the screens only draw the results.
//
// Any thread; they share nothing.

#include <QString>

#include <cstdint>

namespace km::ui {

// Only Trouble is drawn red: it is kept for what will not work tonight.
enum class Health : std::int32_t {
    Good = 0,
    Waiting = 1,
    Trouble = 2,
};

// "good", "waiting" or "trouble"; the show check rows use the same words.
QString healthWord(Health health);

struct TileWords {
    Health health = Health::Waiting;
    QString headline;
    QString detail;
};

// "m:ss" below an hour, "h:mm:ss" from then on. NaN and negatives read 0:00; +inf and values
// too large for a 64-bit count of seconds read as the largest such count.
QString clockText(double ms);
// A song's length as the set list reads it, never a made-up duration: "by cue" for a song fired
// cue by cue (it has no timeline, whatever its length), its clockText when it has a length,
// else "open" (its last cue holds until stopped). lengthMs 0 or below: no length.
QString songLengthText(bool perCue, double lengthMs);
// ms since something happened; below 0 means it never did.
QString timeAgo(std::int64_t ms);
QString armedLineText(const QString &title, int position, int count);
// index counts from 0, below 0 = no cue yet.
QString cueLineText(int index, int count);
QString showsCountText(int count);
// The Settings screen's count of the shows an iPad holds: "No shows on this iPad yet.", "One
// show on this iPad.", "<count> shows on this iPad.". Below 0 reads as none.
QString iPadShowsText(int count);

TileWords showTileWords(bool loaded, bool running, const QString &title);
// heardMs below 0: nothing heard yet. triggerWords: what the last stage trigger did.
TileWords midiTileWords(bool open, const QString &lineName, std::int64_t heardMs, const QString &triggerWords);
// kind: "null", "artnet" or "dmxusb". nothingLeaving: the send check sees nothing go out.
TileWords lightsTileWords(const QString &kind, bool opened, int universes, bool nothingLeaving);
TileWords wallTileWords(bool up, const QString &playing, const QString &fault);

} // namespace km::ui
